// The host's own request channel: call_js on window 0, which is never a window, reaches the
// host itself. The script text is a JSON object {"op": NAME, ...members}; the result is a
// JSON object (code 0), or -2 with a message that names the unknown op or the bad member.
// The library and the wire are those of any call_js. Written out once for both hosts, the
// bindings' tests and the host reference, which a test checks against this table.
#pragma once

#include <string_view>

// One row per op: X(Name, "name") for protocol::HostOp::Name.
#define VYN_HOST_OP_MAP(X)                   \
    X(Hello, "hello")                        \
    X(Evaluate, "evaluate")                  \
    X(Cancel, "cancel")                      \
    X(TakeValue, "take_value")               \
    X(Console, "console")                    \
    X(Serve, "serve")                        \
    X(Trust, "trust")                        \
    X(NavigationPolicy, "navigation_policy") \
    X(NextWindow, "next_window")             \
    X(SetWindow, "set_window")               \
    X(WindowInfo, "window_info")             \
    X(Cookies, "cookies")                    \
    X(SetCookie, "set_cookie")               \
    X(DeleteCookies, "delete_cookies")       \
    X(Screens, "screens")                    \
    X(Menu, "menu")                          \
    X(ContextMenu, "context_menu")           \
    X(MenuItem, "menu_item")                 \
    X(NextContext, "next_context")

namespace protocol {

// The window number whose call_js is a request to the host.
constexpr int kHostWindow = 0;

// Version of the request channel, answered by hello; it grows when an op changes meaning.
constexpr int kHostRequestsVersion = 1;

enum class HostOp : int {
#define VYN_HOST_OP_ENUM(Name, name) Name,
    VYN_HOST_OP_MAP(VYN_HOST_OP_ENUM)
#undef VYN_HOST_OP_ENUM
};

struct HostOpInfo {
    HostOp op;
    const char* name;
};

constexpr HostOpInfo kHostOps[] = {
#define VYN_HOST_OP_INFO(Name, name) {HostOp::Name, name},
    VYN_HOST_OP_MAP(VYN_HOST_OP_INFO)
#undef VYN_HOST_OP_INFO
};

// The row of an op name; null for a name no row has.
constexpr const HostOpInfo* findHostOp(std::string_view name) {
    for (const HostOpInfo& row : kHostOps) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

constexpr const char* hostOpName(HostOp op) {
    for (const HostOpInfo& row : kHostOps) {
        if (row.op == op) {
            return row.name;
        }
    }
    return "";
}

}  // namespace protocol
