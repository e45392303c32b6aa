// The command functions: each renders one JSON payload straight into the segment (no JSON
// value is built and nothing is allocated), sends it with its command code and, for all
// but close and set_ou_token, returns the host's result code.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "api_guard.h"
#include "channel.h"
#include "handle.h"
#include "json_writer.h"
#include "library_locks.h"
#include "log.h"
#include "protocol.h"
#include "records.h"
#include "vynwebview.h"

namespace {

constexpr int kWindowNotReady = VYN_NOT_READY;

// One argument member of a payload: a text or an integer under its key.
struct Arg {
    // Only pointers are held, so the caller's key and text must stay alive until the command has
    // been sent.
    const char* key;
    const char* text;
    int number;
    bool isText;
};

Arg text(const char* key, const char* value) {
    return {key, value, 0, true};
}
Arg number(const char* key, int value) {
    return {key, nullptr, value, false};
}

// A null text cannot become a JSON string: such a call is refused before anything is sent.
bool hasNullText(const char* function, std::initializer_list<Arg> args) {
    for (const Arg& arg : args) {
        // The isText test is needed because number() also leaves text null. The search stops at
        // the first null text, so a refused call logs one line, which names the key.
        if (arg.isText && arg.text == nullptr) {
            logMessage(kLogError, "%s: argument %s is null, nothing sent\n", function, arg.key);
            return true;
        }
    }
    return false;
}

JSONMember member(const Arg& arg) {
    if (arg.isText) {
        return JSONMember::text(arg.key, arg.text);
    }
    return JSONMember::integer(arg.key, arg.number);
}

// A window command's payload: "wv" and four argument slots; the slots the command does not
// use are filled with "nil<slot>": "none". Rendered in place when it is sent.
JSONFlatObject windowPayload(int wv, std::initializer_list<Arg> args) {
    // The index is the slot's position, not a count of fillers: a command with two arguments gets
    // nil2 and nil3. The literals have static storage, so they outlive the returned payload.
    static const char* const kFillers[] = {"nil0", "nil1", "nil2", "nil3"};
    JSONFlatObject payload;
    payload.set(JSONMember::integer("wv", wv));
    size_t slot = 0;
    for (const Arg& arg : args) {
        payload.set(member(arg));
        ++slot;
    }
    // Starts where the arguments ended. For set_url, slot is 1 here, so the object becomes wv,
    // url, nil1, nil2, nil3. With four arguments the loop adds nothing. A fifth argument would not
    // be stopped here, so callers keep to four.
    for (; slot < 4; ++slot) {
        payload.set(JSONMember::text(kFillers[slot], std::string_view("none")));
    }
    return payload;
}

// A payload of exactly the given members.
JSONFlatObject plainPayload(std::initializer_list<Arg> args) {
    JSONFlatObject payload;
    for (const Arg& arg : args) {
        payload.set(member(arg));
    }
    return payload;
}

// A waiting window command: its result code, or 18 when not ready or not delivered.
int windowCommand(protocol::CommandCode code, int wv, std::initializer_list<Arg> args) {
    // The lookup result is dereferenced at once, so a code passed to windowCommand needs an entry
    // in the command table. The name found there appears in the null-argument line.
    const char* function = protocol::findCommand(code)->function;
    return commandCall(function, kWindowNotReady, [&] {
        // The order matters: ensureReady() runs first and may initialise the library, even when a
        // null text then refuses the call. If it fails, the texts are not examined and no
        // null-argument line is written.
        if (!ensureReady() || hasNullText(function, args)) {
            return kWindowNotReady;
        }
        int result = kWindowNotReady;
        // The payload is a temporary that CommandPayload only points to. It lives until the end of
        // this full expression, which covers both the rendering into the segment and the wait for
        // the result. A failure returns the constant and not result, so whatever the receive left
        // there is ignored.
        if (!roundTrip(code, windowPayload(wv, args), result)) {
            return kWindowNotReady;
        }
        return result;
    });
}

// Sends the host log level and returns the host's code, 18 when not ready. The public
// header gives the function's result type per platform: the caller sees the code or not.
int setLogLevelCommand(int level) {
    return commandCall("vyn_webview_set_loglevel", kWindowNotReady, [&] {
        if (!ensureReady()) {
            return kWindowNotReady;
        }
        int result = kWindowNotReady;
        // The level travels in the "wv" member and all four slots are fillers: level 3 gives "wv":
        // 3 with nil0 to nil3 set to "none".
        if (!roundTrip(protocol::kSetLogLevel, windowPayload(level, {}), result)) {
            return kWindowNotReady;
        }
        return result;
    });
}

}  // namespace

extern "C" {

// Failure is 0 here and in vyn_webview_create, not the 18 of the window commands. A null
// boilerplate_js refuses the call, but a null pem_cert is a valid argument.
VYN_API int vyn_webview_new_context(const char* boilerplate_js, const char* pem_cert) {
    return commandCall("vyn_webview_new_context", 0, [&] {
        if (!ensureReady() ||
            hasNullText("vyn_webview_new_context", {text("boilerplate_js", boilerplate_js)})) {
            return 0;
        }
        JSONFlatObject payload;
        payload.set(JSONMember::text("boilerplate_js", boilerplate_js));
        // Tells a missing certificate from an empty one, since both send "" as pem_cert.
        payload.set(JSONMember::boolean("has_pem_cert", pem_cert != nullptr));
        payload.set(JSONMember::text("pem_cert", pem_cert != nullptr ? pem_cert : ""));
        int result = 0;
        if (!roundTrip(protocol::kNewContext, payload, result)) {
            return 0;
        }
        return result;
    });
}

VYN_API int vyn_webview_create(int context, int parent) {
    return commandCall("vyn_webview_create", 0, [&] {
        if (!ensureReady()) {
            return 0;
        }
        int result = 0;
        // plainPayload adds no fillers, so the object holds just context and parent.
        if (!roundTrip(protocol::kCreate,
                       plainPayload({number("context", context), number("parent", parent)}),
                       result)) {
            return 0;
        }
        return result;
    });
}

VYN_API void vyn_webview_close(int wv) {
    commandCall("vyn_webview_close", [&] {
        if (ensureReady()) {
            // Nothing is awaited, so the call returns once the command is queued. The result of
            // the send is not passed on; a send that fails on an unusable segment has already
            // cleared readiness through recordLink.
            sendCommand(protocol::kClose, plainPayload({number("wv", wv)}));
        }
    });
}

VYN_API int vyn_webview_set_url(int wv, const char* url) {
    return windowCommand(protocol::kSetUrl, wv, {text("url", url)});
}

VYN_API int vyn_webview_set_html(int wv, const char* html) {
    return windowCommand(protocol::kSetHtml, wv, {text("html", html)});
}

VYN_API int vyn_webview_run_js(int wv, const char* js) {
    return windowCommand(protocol::kRunJs, wv, {text("js", js)});
}

VYN_API vyn_data_t* vyn_webview_call_js(int wv, const char* js) {
    // The lambda names its return type because it returns both nullptr and a vyn_data_t*, from
    // which no single type could be deduced.
    return commandCall(
        "vyn_webview_call_js", static_cast<vyn_data_t*>(nullptr), [&]() -> vyn_data_t* {
            if (!ensureReady() || hasNullText("vyn_webview_call_js", {text("js", js)})) {
                return nullptr;
            }
            int result = 0;
            vyn_data_t* record = nullptr;
            // The receive runs only after a successful send; otherwise the thread would wait for
            // an answer to a command that the host never got. The callback builds the record while
            // the reply still lies in the segment, which saves an intermediate copy of the text.
            if (!sendCommand(protocol::kCallJs, plainPayload({number("wv", wv), text("js", js)})) ||
                !receiveResultWith(result, [&](const char* reply, size_t length) {
                    record = newMessageRecord(VYN_DATA_JS_RESULT, 0, reply, length);
                })) {
                return nullptr;
            }
            if (record != nullptr) {
                // The callback receives only the text and its length, so the result code is added
                // after the receive has returned.
                record->jsResult.code = result;
            }
            return record;
        });
}

VYN_API int vyn_webview_open_devtools(int wv) {
    // Fills the first slot itself under the key "nil", so the payload carries nil, nil1, nil2 and
    // nil3 and has no nil0.
    return windowCommand(protocol::kOpenDevtools, wv, {text("nil", "none")});
}

VYN_API int vyn_webview_move(int wv, int x, int y) {
    // The numbers go out as given, without a range check, so negative coordinates reach the host
    // unchanged.
    return windowCommand(protocol::kMove, wv, {number("x", x), number("y", y)});
}

VYN_API int vyn_webview_resize(int wv, int w, int h) {
    return windowCommand(protocol::kResize, wv, {number("w", w), number("h", h)});
}

VYN_API int vyn_webview_hide(int wv) {
    // An empty argument list still sends four slots, nil0 to nil3, as do the other commands here
    // that take only a window.
    return windowCommand(protocol::kHide, wv, {});
}
VYN_API int vyn_webview_show(int wv) {
    return windowCommand(protocol::kShow, wv, {});
}

VYN_API int vyn_webview_present(int wv) {
    return windowCommand(protocol::kPresent, wv, {});
}

VYN_API int vyn_webview_maximize(int wv) {
    return windowCommand(protocol::kMaximize, wv, {});
}

VYN_API int vyn_webview_minimize(int wv) {
    return windowCommand(protocol::kMinimize, wv, {});
}

VYN_API int vyn_webview_show_normal(int wv) {
    return windowCommand(protocol::kShowNormal, wv, {});
}

VYN_API int vyn_webview_window_state(int wv) {
    return windowCommand(protocol::kWindowState, wv, {});
}

VYN_API int vyn_webview_set_title(int wv, const char* title) {
    return windowCommand(protocol::kSetTitle, wv, {text("title", title)});
}

VYN_API int vyn_webview_choose_dir(int wv, const char* title, const char* base_dir) {
    return windowCommand(protocol::kChooseDir, wv,
                         {text("title", title), text("base_dir", base_dir)});
}

VYN_API int vyn_webview_file_open(int wv, const char* title, const char* base_dir,
                                  const char* permitted_exts) {
    // All three texts must be non-null. A caller without a start directory or filter has to pass
    // "", since a single null makes the call return 18 with nothing sent.
    return windowCommand(
        protocol::kFileOpen, wv,
        {text("title", title), text("base_dir", base_dir), text("permitted_exts", permitted_exts)});
}

VYN_API int vyn_webview_file_save(int wv, const char* title, const char* base_dir,
                                  const char* permitted_exts) {
    return windowCommand(
        protocol::kFileSave, wv,
        {text("title", title), text("base_dir", base_dir), text("permitted_exts", permitted_exts)});
}

VYN_API void vyn_webview_set_ou_token(int wv, const char* token) {
    commandCall("vyn_webview_set_ou_token", [&] {
        // This function returns nothing, so a null token shows up only as the line hasNullText
        // logs, and a failed send is not reported to the caller.
        if (ensureReady() && !hasNullText("vyn_webview_set_ou_token", {text("token", token)})) {
            sendCommand(protocol::kSetOuToken,
                        plainPayload({number("wv", wv), text("token", token)}));
        }
    });
}

VYN_API int vyn_webview_message_box(int wv, const char* title, const char* message,
                                    const char* submessage, int type) {
    // Uses all four slots, three texts and a number, so no filler is added.
    return windowCommand(protocol::kMessageBox, wv,
                         {text("title", title), text("message", message),
                          text("submessage", submessage), number("type", type)});
}

VYN_API vyn_loglevel_result_t vyn_webview_set_loglevel(int level) {
    // The cast also compiles where the platform's result type is void: a void function may return
    // a void expression, and the host's code is then discarded.
    return static_cast<vyn_loglevel_result_t>(setLogLevelCommand(level));
}

}  // extern "C"
