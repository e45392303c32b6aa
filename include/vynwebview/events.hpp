// Typed host events: one struct per event code, read from the event's JSON text. Every event
// is also a vyn::Event (its code and JSON object): handlers of vyn::Event get all of them,
// those of a code no struct knows yet included (Window::on(code, handler) takes one code).
// A new kind is one struct here with its code, members and from(); until it has one, its
// events reach the generic handlers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <vynwebview.h>
#include "handles.hpp"

namespace vyn {

struct Event {
    Window window;  // the window it names; empty when the App knows no such window
    int code = 0;
    nlohmann::json data;  // the event's JSON object (null when its text is not JSON)
    std::string text;     // the event's text as the host sent it
};

namespace detail {

// An event whose text lacks a member of its kind, or has one of the wrong type.
class BadEvent : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the members of one event; a required member that is missing or of another type
// throws BadEvent, an optional one that is missing gives its default.
class EventReader {
  public:
    explicit EventReader(const Event& event) : event_(event) {}
    template <class T>
    T get(const char* name) const {
        if (!event_.data.is_object() || !event_.data.contains(name)) {
            throw BadEvent("event " + std::to_string(event_.code) + ": member \"" + name +
                           "\" is missing");
        }
        return read<T>(name);
    }
    template <class T>
    T get(const char* name, T fallback) const {
        if (!event_.data.is_object() || !event_.data.contains(name)) {
            return fallback;
        }
        return read<T>(name);
    }

  private:
    template <class T>
    T read(const char* name) const {
        const nlohmann::json& value = event_.data[name];
        bool fits = std::is_same_v<T, nlohmann::json> ||
                    (std::is_same_v<T, bool> ? value.is_boolean()
                     : std::is_integral_v<T> ? value.is_number_integer()
                     : std::is_same_v<T, std::string>
                         ? value.is_string()
                         : value.is_array());  // a list of strings, checked by get
        if (!fits) {
            throw BadEvent("event " + std::to_string(event_.code) + ": member \"" + name +
                           "\" is a " + value.type_name());
        }
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception&) {
            throw BadEvent("event " + std::to_string(event_.code) + ": member \"" + name +
                           "\" has the wrong type");
        }
    }
    const Event& event_;
};

}  // namespace detail

struct LoadStarted {
    static constexpr int code = VYN_EVENT_LOAD_STARTED;
    Window window;
    std::string url;
    static LoadStarted from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("url")};
    }
};

struct LoadFinished {
    static constexpr int code = VYN_EVENT_LOAD_FINISHED;
    Window window;
    std::string url;
    bool ok = false;
    std::string error;  // "" when ok, "stopped" when cut short
    static LoadFinished from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("url"), r.get<bool>("ok"),
                r.get("error", std::string())};
    }
};

struct UrlChanged {
    static constexpr int code = VYN_EVENT_URL_CHANGED;
    Window window;
    std::string url;
    static UrlChanged from(const Event& e) {
        return {e.window, detail::EventReader(e).get<std::string>("url")};
    }
};

struct TitleChanged {
    static constexpr int code = VYN_EVENT_TITLE_CHANGED;
    Window window;
    std::string title;
    static TitleChanged from(const Event& e) {
        return {e.window, detail::EventReader(e).get<std::string>("title")};
    }
};

// Text the page posted with window.vyn.post(text).
struct Message {
    static constexpr int code = VYN_EVENT_MESSAGE;
    Window window;
    std::string url;
    std::string text;
    static Message from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get("url", std::string()), r.get<std::string>("text")};
    }
};

struct Moved {
    static constexpr int code = VYN_EVENT_MOVED;
    Window window;
    int x = 0;
    int y = 0;
    static Moved from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("x"), r.get<int>("y")};
    }
};

struct Resized {
    static constexpr int code = VYN_EVENT_RESIZED;
    Window window;
    int width = 0;
    int height = 0;
    static Resized from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("w"), r.get<int>("h")};
    }
};

struct StateChanged {
    static constexpr int code = VYN_EVENT_STATE_CHANGED;
    Window window;
    WindowState state = WindowState::normal;
    static StateChanged from(const Event& e) {
        int state = detail::EventReader(e).get<int>("state");
        if (state < 0 || state > 4) {
            throw detail::BadEvent("event 8: member \"state\" is not a window state");
        }
        return {e.window, static_cast<WindowState>(state)};
    }
};

// The user or the page asked to close. Without a handler of its own (the window's or the
// App's) the App closes the window; a handler decides itself (window.close(), or not).
struct CloseRequested {
    static constexpr int code = VYN_EVENT_CLOSE_REQUESTED;
    Window window;
    static CloseRequested from(const Event& e) { return {e.window}; }
};

struct Closed {
    static constexpr int code = VYN_EVENT_CLOSED;
    Window window;
    static Closed from(const Event& e) { return {e.window}; }
};

struct DialogAnswer {
    static constexpr int code = VYN_EVENT_DIALOG_ANSWER;
    Window window;
    int id = 0;
    std::string dialog;  // "choose_dir", "file_open" or "file_save"
    bool accepted = false;
    std::vector<std::string> paths;
    static DialogAnswer from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("id"), r.get<std::string>("kind"), r.get<bool>("accepted"),
                r.get<std::vector<std::string>>("paths")};
    }
};

struct MessageBoxAnswer {
    static constexpr int code = VYN_EVENT_MESSAGE_BOX_ANSWER;
    Window window;
    int id = 0;
    std::string button;  // "ok", "yes", "no" or "cancel"
    static MessageBoxAnswer from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("id"), r.get<std::string>("button")};
    }
};

struct CertificateError {
    static constexpr int code = VYN_EVENT_CERTIFICATE_ERROR;
    Window window;
    std::string url;
    int error = 0;
    std::string description;
    bool accepted = false;
    static CertificateError from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("url"), r.get<int>("error"),
                r.get("description", std::string()), r.get<bool>("accepted")};
    }
};

// The page called window.vyn.call(name, ...args); the App answers it with the bound function.
struct Call {
    static constexpr int code = VYN_EVENT_CALL;
    Window window;
    long long id = 0;
    std::string name;
    nlohmann::json args = nlohmann::json::array();
    std::string origin;  // of the calling document; "" when the host does not say
    std::string url;
    static Call from(const Event& e) {
        detail::EventReader r(e);
        nlohmann::json args = r.get<nlohmann::json>("args");
        if (!args.is_array()) {
            throw detail::BadEvent("event 14: member \"args\" is not an array");
        }
        return {e.window,        r.get<long long>("id"),         r.get<std::string>("name"),
                std::move(args), r.get("origin", std::string()), r.get("url", std::string())};
    }
};

// The host dropped `lost` events because they were not collected in time.
struct EventsLost {
    static constexpr int code = VYN_EVENT_EVENTS_LOST;
    Window window;
    int lost = 0;
    std::string reason;
    static EventsLost from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("lost"), r.get("reason", std::string())};
    }
};

// The page opened alert, confirm, prompt or a before-unload question; the host answered it.
struct PageDialog {
    static constexpr int code = VYN_EVENT_PAGE_DIALOG;
    Window window;
    std::string dialog;
    std::string message;
    static PageDialog from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("kind"), r.get("message", std::string())};
    }
};

// The page of `opener` opened a window: `window` is the new one.
struct NewWindow {
    static constexpr int code = VYN_EVENT_NEW_WINDOW;
    Window window;
    int opener = 0;
    std::string url;
    static NewWindow from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<int>("opener"), r.get("url", std::string())};
    }
};

struct Download {
    static constexpr int code = VYN_EVENT_DOWNLOAD;
    Window window;
    int id = 0;
    std::string state;  // "started", "finished", "failed" or "refused"
    std::string name;
    std::string path;
    std::string error;
    static Download from(const Event& e) {
        detail::EventReader r(e);
        return {e.window,
                r.get<int>("id"),
                r.get<std::string>("state"),
                r.get("name", std::string()),
                r.get("path", std::string()),
                r.get("error", std::string())};
    }
};

struct Permission {
    static constexpr int code = VYN_EVENT_PERMISSION;
    Window window;
    std::string url;
    std::string feature;
    bool granted = false;
    static Permission from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get("url", std::string()), r.get<std::string>("feature"),
                r.get("granted", false)};
    }
};

// The outcome of an evaluation (evaluate and evaluate_async settle on it themselves).
struct ScriptResult {
    static constexpr int code = VYN_EVENT_SCRIPT_RESULT;
    Window window;
    int id = 0;
    bool ok = false;
    nlohmann::json value;
    std::string error;
    std::string reason;  // "script", "cancelled", "closed", "navigated", "renderer", ...
    long long held = 0;  // a value larger than an event: its size, waiting in the host
    static ScriptResult from(const Event& e) {
        detail::EventReader r(e);
        return {e.window,
                r.get<int>("id"),
                r.get<bool>("ok"),
                r.get("value", nlohmann::json()),
                r.get("error", std::string()),
                r.get("reason", std::string()),
                r.get("held", 0LL)};
    }
};

// The page's renderer process ended; the window stays and can be given a page again.
struct RendererGone {
    static constexpr int code = VYN_EVENT_RENDERER_GONE;
    Window window;
    std::string reason;  // "normal", "abnormal", "crashed" or "killed"
    int exit_code = 0;
    static RendererGone from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("reason"), r.get("exit_code", 0)};
    }
};

// A console message or an uncaught error of the page. Without a handler the App writes it
// to standard error as "js: MESSAGE (SOURCE:LINE)".
struct Console {
    static constexpr int code = VYN_EVENT_CONSOLE;
    Window window;
    std::string level;  // "info", "warning" or "error"
    std::string message;
    std::string source;
    int line = 0;
    static Console from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("level"), r.get<std::string>("message"),
                r.get("source", std::string()), r.get("line", 0)};
    }
};

// The context's navigation policy refused where a page wanted to go: `how` is
// "navigation", "redirect" or "new_window" (then the window is the opener).
struct NavigationBlocked {
    static constexpr int code = VYN_EVENT_NAVIGATION_BLOCKED;
    Window window;
    std::string url;
    std::string how;
    static NavigationBlocked from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("url"), r.get<std::string>("kind")};
    }
};

// The page's renderer has not answered for 3 s (a page that never yields); a page the
// program gives next ends it.
struct RendererUnresponsive {
    static constexpr int code = VYN_EVENT_RENDERER_UNRESPONSIVE;
    Window window;
    static RendererUnresponsive from(const Event& e) { return {e.window}; }
};

// The page's renderer answers again.
struct RendererResponsive {
    static constexpr int code = VYN_EVENT_RENDERER_RESPONSIVE;
    Window window;
    static RendererResponsive from(const Event& e) { return {e.window}; }
};

// An item of the program's menu was chosen (window empty: a menu of no window); `checked`
// is its state after the choice.
struct MenuChosen {
    static constexpr int code = VYN_EVENT_MENU;
    Window window;
    std::string id;
    bool checked = false;
    static MenuChosen from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::string>("id"), r.get("checked", false)};
    }
};

// Files were dropped from outside on a page of a trusted origin, at that point of the page.
struct FilesDropped {
    static constexpr int code = VYN_EVENT_FILES_DROPPED;
    Window window;
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;
    static FilesDropped from(const Event& e) {
        detail::EventReader r(e);
        return {e.window, r.get<std::vector<std::string>>("paths"), r.get<int>("x"),
                r.get<int>("y")};
    }
};

}  // namespace vyn
