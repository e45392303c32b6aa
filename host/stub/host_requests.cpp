#include "host_requests.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "host_codes.h"
#include "host_ops.h"
#include "json.h"
#include "peer_process.h"
#include "shm_queue.h"

namespace {

// The ops this host answers; hello lists them.
constexpr protocol::HostOp kOffered[] = {protocol::HostOp::Hello, protocol::HostOp::Evaluate,
                                         protocol::HostOp::Cancel, protocol::HostOp::Console};

std::string quoted(const std::string& text) {
    return "\"" + json_escape(text) + "\"";
}

bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string head = prefix;
    if (text.compare(0, head.size(), head) != 0) {
        return false;
    }
    rest = text.substr(head.size());
    return true;
}

// Whether a text is one JSON value (a scalar too: it is read inside an array).
bool isJson(const std::string& text) {
    bool wellFormed = true;
    try {
        JSON::Load("[" + text + "]", [&](const std::string&) { wellFormed = false; });
    } catch (const std::exception&) {
        wellFormed = false;
    }
    return wellFormed;
}

// A member of the request of the given class, or the message that names what is wrong.
const JSON* member(const JSON& request, const std::string& op, const char* name, JSON::Class type,
                   const char* typeName, std::string& error) {
    if (!request.hasKey(name)) {
        error = op + ": member " + quoted(name) + " is missing";
        return nullptr;
    }
    const JSON& value = request.at(name);
    if (value.JSONType() != type) {
        error = op + ": member " + quoted(name) + " must be " + typeName;
        return nullptr;
    }
    return &value;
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
                     ",\"ops\":[" + ops + "],\"pid\":" + std::to_string(currentProcessId()) + "}";
            return;
        }
        case protocol::HostOp::Evaluate: {
            const JSON* wv = member(request, *op, "wv", JSON::Class::Integer, "an integer", answer);
            const JSON* js =
                wv == nullptr ? nullptr
                              : member(request, *op, "js", JSON::Class::String, "a string", answer);
            if (js != nullptr) {
                evaluate(static_cast<int>(wv->toInt()), *js->heldText(), code, answer);
            }
            return;
        }
        case protocol::HostOp::Cancel: {
            const JSON* id = member(request, *op, "id", JSON::Class::Integer, "an integer", answer);
            if (id != nullptr) {
                bool pending = pending_.count(static_cast<int>(id->toInt())) != 0;
                if (pending) {
                    fail(static_cast<int>(id->toInt()), "cancelled",
                         "the evaluation was cancelled");
                }
                code = VYN_OK;
                answer = std::string("{\"cancelled\":") + (pending ? "true" : "false") + "}";
            }
            return;
        }
        case protocol::HostOp::Console: {
            if (request.hasKey("level")) {
                const JSON* level =
                    member(request, *op, "level", JSON::Class::String, "a string", answer);
                if (level == nullptr) {
                    return;
                }
                const std::string& name = *level->heldText();
                if (name != "info" && name != "warning" && name != "error" && name != "off") {
                    answer =
                        "console: member \"level\" must be \"info\", \"warning\", \"error\" "
                        "or \"off\", not " +
                        quoted(name);
                    return;
                }
                consoleLevel_ = name;
            }
            code = VYN_OK;
            answer = "{\"level\":" + quoted(consoleLevel_) + "}";
            return;
        }
        case protocol::HostOp::TakeValue:
        case protocol::HostOp::Serve:
        case protocol::HostOp::Trust:
        case protocol::HostOp::NavigationPolicy:
            break;  // not offered: they need a browser's pages
        case protocol::HostOp::NextWindow:
        case protocol::HostOp::SetWindow:
        case protocol::HostOp::WindowInfo:
        case protocol::HostOp::Cookies:
        case protocol::HostOp::SetCookie:
        case protocol::HostOp::DeleteCookies:
        case protocol::HostOp::Screens:
            break;  // not offered: they need a browser's windows
        case protocol::HostOp::Menu:
        case protocol::HostOp::ContextMenu:
        case protocol::HostOp::MenuItem:
            break;  // not offered: menus belong to windows
        case protocol::HostOp::NextContext:
            break;  // not offered: a browser's profiles keep the storage
        case protocol::HostOp::ClipboardGet:
        case protocol::HostOp::ClipboardSet:
        case protocol::HostOp::PrintPdf:
        case protocol::HostOp::Screenshot:
        case protocol::HostOp::Notify:
        case protocol::HostOp::Tray:
            break;  // not offered: they need the desktop and a browser's pages
    }
}

void StubHostRequests::evaluate(int wv, const std::string& js, int& code, std::string& answer) {
    std::string rest;
    long stubCode = 0;
    char* text = nullptr;
    bool scripted = startsWith(js, "@stub answer ", rest);
    if (scripted) {
        stubCode = std::strtol(rest.c_str(), &text, 10);
        text += *text == ' ' ? 1 : 0;
    }
    if (wv <= 0 || (scripted && stubCode == VYN_ERROR_NO_WINDOW)) {
        code = VYN_ERROR_NO_WINDOW;
        answer = "evaluate: no window " + std::to_string(wv);
        return;
    }
    int id = ++lastId_;
    pending_[id] = Pending{wv, 0};
    code = VYN_OK;
    answer = "{\"id\":" + std::to_string(id) + "}";
    if (scripted) {
        if (stubCode == VYN_OK && isJson(text)) {
            succeed(id, text);
        } else if (stubCode == VYN_OK) {
            fail(id, "lost", "the page's value is not JSON");
        } else {
            fail(id, stubCode == VYN_ERROR_SCRIPT ? "script" : "lost", text);
        }
    } else if (startsWith(js, "@stub call ", rest)) {
        size_t space = rest.find(' ');
        std::string name = rest.substr(0, space);
        std::string args = space == std::string::npos ? "[]" : rest.substr(space + 1);
        pending_[id].call = ++lastCall_;
        events_.enqueue(VYN_EVENT_CALL,
                        "{\"wv\":" + std::to_string(wv) + ",\"id\":" + std::to_string(lastCall_) +
                            ",\"name\":" + quoted(name) + ",\"args\":" + args + "}");
    } else if (js.compare(0, 13, "@stub pending") != 0) {
        succeed(id, quoted(js));
    }
}

void StubHostRequests::scriptRun(int wv, const std::string& js) {
    if (js.compare(0, 19, "@stub renderer-gone") == 0) {
        events_.enqueue(VYN_EVENT_RENDERER_GONE, "{\"wv\":" + std::to_string(wv) +
                                                     ",\"reason\":\"killed\",\"exit_code\":9}");
        settleWindow(wv, "renderer", "the page's renderer process ended");
        return;
    }
    // The App's answer to a page call: "window.vyn.reply(ID, VALUE)" or
    // "window.vyn.fail(ID, MESSAGE)".
    std::string rest;
    bool reply = startsWith(js, "window.vyn.reply(", rest);
    if (!reply && !startsWith(js, "window.vyn.fail(", rest)) {
        return;
    }
    char* after = nullptr;
    long call = std::strtol(rest.c_str(), &after, 10);
    std::string value(after);
    value = value.substr(value.find_first_not_of(", "));
    value.resize(value.size() - 1);  // the closing parenthesis
    for (auto& entry : pending_) {
        if (entry.second.wv == wv && entry.second.call == call) {
            if (reply) {
                succeed(entry.first, value);
            } else {
                JSON message = JSON::Load(value, [](const std::string&) {});
                const std::string* text = message.heldText();
                fail(entry.first, "script", "Error: " + (text != nullptr ? *text : value));
            }
            return;
        }
    }
}

void StubHostRequests::windowClosed(int wv) {
    settleWindow(wv, "closed", "the window was closed");
}

void StubHostRequests::windowNavigated(int wv) {
    settleWindow(wv, "navigated", "the window was given another page");
}

void StubHostRequests::settleWindow(int wv, const char* reason, const char* error) {
    std::vector<int> ids;
    for (const auto& entry : pending_) {
        if (entry.second.wv == wv) {
            ids.push_back(entry.first);
        }
    }
    for (int id : ids) {
        fail(id, reason, error);
    }
}

void StubHostRequests::succeed(int id, const std::string& valueJson) {
    auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    events_.enqueue(VYN_EVENT_SCRIPT_RESULT, "{\"wv\":" + std::to_string(found->second.wv) +
                                                 ",\"id\":" + std::to_string(id) +
                                                 ",\"ok\":true,\"value\":" + valueJson + "}");
    pending_.erase(found);
}

void StubHostRequests::fail(int id, const char* reason, const std::string& error) {
    auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    events_.enqueue(VYN_EVENT_SCRIPT_RESULT, "{\"wv\":" + std::to_string(found->second.wv) +
                                                 ",\"id\":" + std::to_string(id) +
                                                 ",\"ok\":false,\"error\":" + quoted(error) +
                                                 ",\"reason\":" + quoted(reason) + "}");
    pending_.erase(found);
}
