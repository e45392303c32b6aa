#include "host_requests.h"

#include <exception>

#include "host_codes.h"
#include "host_ops.h"
#include "json.h"
#include "shm_queue.h"

namespace {

// The ops this host answers; hello lists them.
constexpr protocol::HostOp kOffered[] = {protocol::HostOp::Hello};

std::string quoted(const std::string& text) {
    return "\"" + json_escape(text) + "\"";
}

}  // namespace

void StubHostRequests::handle(const std::string& text, int& code, std::string& answer) {
    code = VYN_ERROR_BAD_ARGUMENT;
    JSON request;
    bool wellFormed = true;
    try {
        request = JSON::Load(text, [&](const std::string&) { wellFormed = false; });
    } catch (const std::exception&) {
        wellFormed = false;
    }
    if (!wellFormed || request.JSONType() != JSON::Class::Object) {
        answer = "a host request must be a JSON object with an \"op\" member";
        return;
    }
    const std::string* op = request.hasKey("op") ? request.at("op").heldText() : nullptr;
    if (op == nullptr) {
        answer = "a host request must have an \"op\" member, a string";
        return;
    }
    const protocol::HostOpInfo* row = protocol::findHostOp(*op);
    bool offered = false;
    for (protocol::HostOp each : kOffered) {
        offered = offered || (row != nullptr && row->op == each);
    }
    if (!offered) {
        answer = "unknown op " + quoted(*op);
        return;
    }
    switch (row->op) {
        case protocol::HostOp::Hello: {
            std::string ops;
            for (protocol::HostOp each : kOffered) {
                ops += (ops.empty() ? "" : ",") + quoted(protocol::hostOpName(each));
            }
            code = VYN_OK;
            answer = "{\"version\":" + std::to_string(protocol::kHostRequestsVersion) +
                     ",\"ops\":[" + ops + "]}";
            return;
        }
        default:
            break;
    }
    (void)events_;
}
