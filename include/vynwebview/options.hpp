// Plain values of the C++ API: window options and descriptions, screens, cookies, dialog
// filters, and the origins a context trusts. Options are aggregates, so that C++20 code can
// write vyn::WindowOptions{.title = "Hi", .size = {800, 600}}; C++17 code chains setters:
// vyn::WindowOptions{}.set_title("Hi").set_size(800, 600).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn {

// A window's size; 0 x 0 in the options means none given.
struct Size {
    int width = 0;
    int height = 0;
    bool given() const { return width != 0 || height != 0; }
    bool operator==(const Size& other) const {
        return width == other.width && height == other.height;
    }
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class WindowState { normal = 0, maximized = 1, minimized = 2, fullscreen = 3, hidden = 4 };

// The options of a new window, applied before it is first shown (on a host without window
// options only title, size and position, as commands after it).
struct WindowOptions {
    std::optional<std::string> title{};
    Size size{};  // none: the host's default
    std::optional<Point> position{};
    bool resizable = true;
    bool frameless = false;  // no title bar or border
    bool on_top = false;     // kept above other windows
    Size min_size{};
    Size max_size{};
    std::optional<std::string> background_color{};  // "#1e1e1e": before and behind the page
    bool hidden = false;                            // not shown until show()
    bool minimized = false;                         // the first state: at most one of three
    bool maximized = false;
    bool fullscreen = false;
    double zoom = 1.0;  // 0.25 to 5
    bool text_select = true;
    std::optional<std::string> url{};  // relative: in the context's served folder
    std::optional<std::string> html{};

    WindowOptions& set_title(std::string text) { return set(title, std::move(text)); }
    WindowOptions& set_size(int width, int height) { return set(size, Size{width, height}); }
    WindowOptions& set_position(int x, int y) { return set(position, Point{x, y}); }
    WindowOptions& set_resizable(bool on = true) { return set(resizable, on); }
    WindowOptions& set_frameless(bool on = true) { return set(frameless, on); }
    WindowOptions& set_on_top(bool on = true) { return set(on_top, on); }
    WindowOptions& set_min_size(int width, int height) {
        return set(min_size, Size{width, height});
    }
    WindowOptions& set_max_size(int width, int height) {
        return set(max_size, Size{width, height});
    }
    WindowOptions& set_background_color(std::string colour) {
        return set(background_color, std::move(colour));
    }
    WindowOptions& set_hidden(bool on = true) { return set(hidden, on); }
    WindowOptions& set_minimized(bool on = true) { return set(minimized, on); }
    WindowOptions& set_maximized(bool on = true) { return set(maximized, on); }
    WindowOptions& set_fullscreen(bool on = true) { return set(fullscreen, on); }
    WindowOptions& set_zoom(double factor) { return set(zoom, factor); }
    WindowOptions& set_text_select(bool on = true) { return set(text_select, on); }
    WindowOptions& set_url(std::string address) { return set(url, std::move(address)); }
    WindowOptions& set_html(std::string page) { return set(html, std::move(page)); }

  private:
    template <class Member, class Value>
    WindowOptions& set(Member& member, Value&& value) {
        member = std::forward<Value>(value);
        return *this;
    }
};

// Changes to an open window (Window::configure): only the members given change.
struct WindowChanges {
    std::optional<std::string> title{};
    std::optional<Size> size{};
    std::optional<Point> position{};
    std::optional<bool> resizable{};
    std::optional<bool> frameless{};
    std::optional<bool> on_top{};
    std::optional<Size> min_size{};
    std::optional<Size> max_size{};
    std::optional<std::string> background_color{};
    std::optional<bool> hidden{};
    std::optional<bool> minimized{};
    std::optional<bool> maximized{};
    std::optional<bool> fullscreen{};
    std::optional<double> zoom{};
    std::optional<bool> text_select{};
};

// What a window is now (Window::info).
struct WindowInfo {
    std::string title;
    Point position;
    Size size;
    WindowState state = WindowState::normal;
    bool resizable = true;
    bool frameless = false;
    bool on_top = false;
    std::optional<Size> min_size{};
    std::optional<Size> max_size{};
    std::optional<std::string> background_color{};
    double zoom = 1.0;
    bool text_select = true;
    nlohmann::json raw;  // the host's whole description
};

struct Screen {
    std::string name;
    Rect geometry;
    Rect available;  // without panels and docks
    double scale = 1.0;
    bool primary = false;
};

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires{};  // seconds since the epoch; none: a session cookie
};

// A cookie to set: for `url` (its host) or for `domain` (and its subdomains), one of them.
struct NewCookie {
    std::string name;
    std::string value;
    std::optional<std::string> url{};
    std::optional<std::string> domain{};
    std::string path = "/";
    std::optional<std::int64_t> expires{};
    bool secure = false;
    bool http_only = false;
};

enum class MessageBoxType {
    information = 0,  // OK
    warning = 1,      // OK
    error = 2,        // OK
    yes_no = 3,
    ok_cancel = 4,
    yes_no_cancel = 5,
};

// File filters of open_file and save_file: the host's text ("txt, md" or
// "Images (*.png);;Text (*.txt)"), a list of extensions, or named groups of extensions.
class Filters {
  public:
    Filters() = default;
    Filters(const char* text) : text_(text) {}
    Filters(std::string text) : text_(std::move(text)) {}
    Filters(std::initializer_list<std::string> extensions) {
        for (const std::string& extension : extensions) {
            text_ += (text_.empty() ? "" : ", ") + bare(extension);
        }
    }
    Filters(std::vector<std::pair<std::string, std::vector<std::string>>> groups) {
        for (const auto& [name, extensions] : groups) {
            std::string patterns;
            for (const std::string& extension : extensions) {
                patterns += (patterns.empty() ? "*." : " *.") + bare(extension);
            }
            text_ += (text_.empty() ? "" : ";;") + name + " (" + patterns + ")";
        }
    }
    const std::string& text() const { return text_; }

  private:
    static std::string bare(const std::string& extension) {
        std::size_t start = extension.find_first_not_of("*.");
        return start == std::string::npos ? "" : extension.substr(start);
    }
    std::string text_;
};

namespace detail {

// The host's window members for options; std::invalid_argument naming the option.
class OptionMembers {
  public:
    explicit OptionMembers(std::string function) : function_(std::move(function)) {}

    void title(const std::optional<std::string>& value) {
        if (value) {
            members_["title"] = *value;
        }
    }
    void size(const char* name, const Size& value) {
        if (value.given()) {
            size(name, std::optional<Size>(value));
        }
    }
    void size(const char* name, const std::optional<Size>& value) {
        if (value) {
            if (value->width < 1 || value->height < 1) {
                fail(std::string(name) + " must have a positive width and height, not (" +
                     std::to_string(value->width) + ", " + std::to_string(value->height) + ")");
            }
            members_[name] = {value->width, value->height};
        }
    }
    void position(const std::optional<Point>& value) {
        if (value) {
            members_["position"] = {value->x, value->y};
        }
    }
    void colour(const std::optional<std::string>& value) {
        if (value) {
            if (!is_colour(*value)) {
                fail("background_color must be a colour such as \"#1e1e1e\", not \"" + *value +
                     "\"");
            }
            members_["background_color"] = *value;
        }
    }
    void zoom(std::optional<double> value, bool always) {
        if (value) {
            if (!(*value >= 0.25 && *value <= 5.0)) {
                fail("zoom must be from 0.25 to 5, not " + std::to_string(*value));
            }
            if (always || *value != 1.0) {
                members_["zoom"] = *value;
            }
        }
    }
    // A flag sent when it differs from its default (new window) or whenever given (change).
    void flag(const char* name, std::optional<bool> value, std::optional<bool> default_value) {
        if (value && (!default_value || *value != *default_value)) {
            members_[name] = *value;
        }
    }
    nlohmann::json finish() {
        int states = 0;
        std::string named;
        for (const char* name : {"minimized", "maximized", "fullscreen"}) {
            if (members_.value(name, false)) {
                ++states;
                named += (named.empty() ? "" : " and ") + std::string(name);
            }
        }
        if (states > 1) {
            fail("at most one of minimized, maximized and fullscreen, not " + named);
        }
        if (members_.contains("min_size") && members_.contains("max_size")) {
            const nlohmann::json& low = members_["min_size"];
            const nlohmann::json& high = members_["max_size"];
            if (low[0] > high[0] || low[1] > high[1]) {
                fail("min_size (" + low[0].dump() + ", " + low[1].dump() +
                     ") is larger than max_size (" + high[0].dump() + ", " + high[1].dump() + ")");
            }
        }
        return members_;
    }

  private:
    static bool is_colour(const std::string& text) {
        std::size_t digits = text.size() - 1;
        if (text.empty() || text[0] != '#' || (digits != 3 && digits != 6 && digits != 8)) {
            return false;
        }
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
                return false;
            }
        }
        return true;
    }
    [[noreturn]] void fail(const std::string& text) {
        throw std::invalid_argument(function_ + ": " + text);
    }

    std::string function_;
    nlohmann::json members_ = nlohmann::json::object();
};

inline nlohmann::json window_members(const WindowOptions& options) {
    OptionMembers m("window");
    m.title(options.title);
    m.size("size", options.size);
    m.position(options.position);
    m.flag("resizable", options.resizable, true);
    m.flag("frameless", options.frameless, false);
    m.flag("on_top", options.on_top, false);
    m.size("min_size", options.min_size);
    m.size("max_size", options.max_size);
    m.colour(options.background_color);
    m.flag("hidden", options.hidden, false);
    m.flag("minimized", options.minimized, false);
    m.flag("maximized", options.maximized, false);
    m.flag("fullscreen", options.fullscreen, false);
    m.zoom(options.zoom, false);
    m.flag("text_select", options.text_select, true);
    return m.finish();
}

inline nlohmann::json change_members(const WindowChanges& changes) {
    OptionMembers m("configure");
    m.title(changes.title);
    m.size("size", changes.size);
    m.position(changes.position);
    m.flag("resizable", changes.resizable, std::nullopt);
    m.flag("frameless", changes.frameless, std::nullopt);
    m.flag("on_top", changes.on_top, std::nullopt);
    m.size("min_size", changes.min_size);
    m.size("max_size", changes.max_size);
    m.colour(changes.background_color);
    m.flag("hidden", changes.hidden, std::nullopt);
    m.flag("minimized", changes.minimized, std::nullopt);
    m.flag("maximized", changes.maximized, std::nullopt);
    m.flag("fullscreen", changes.fullscreen, std::nullopt);
    m.zoom(changes.zoom, true);
    m.flag("text_select", changes.text_select, std::nullopt);
    return m.finish();
}

inline std::optional<Size> size_of(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2) {
        return std::nullopt;
    }
    return Size{value[0].get<int>(), value[1].get<int>()};
}

inline WindowInfo window_info(const nlohmann::json& answer) {
    WindowInfo info;
    info.title = answer.value("title", "");
    const nlohmann::json& position = answer.value("position", nlohmann::json::array({0, 0}));
    info.position = {position.at(0).get<int>(), position.at(1).get<int>()};
    info.size = size_of(answer.value("size", nlohmann::json())).value_or(Size{});
    info.state = static_cast<WindowState>(answer.value("state", 0));
    info.resizable = answer.value("resizable", true);
    info.frameless = answer.value("frameless", false);
    info.on_top = answer.value("on_top", false);
    info.min_size = size_of(answer.value("min_size", nlohmann::json()));
    info.max_size = size_of(answer.value("max_size", nlohmann::json()));
    if (answer.contains("background_color") && answer["background_color"].is_string()) {
        info.background_color = answer["background_color"].get<std::string>();
    }
    info.zoom = answer.value("zoom", 1.0);
    info.text_select = answer.value("text_select", true);
    info.raw = answer;
    return info;
}

inline Cookie cookie_of(const nlohmann::json& value) {
    Cookie cookie;
    cookie.name = value.value("name", "");
    cookie.value = value.value("value", "");
    cookie.domain = value.value("domain", "");
    cookie.path = value.value("path", "/");
    cookie.secure = value.value("secure", false);
    cookie.http_only = value.value("http_only", false);
    if (value.contains("expires") && value["expires"].is_number()) {
        cookie.expires = value["expires"].get<std::int64_t>();
    }
    return cookie;
}

inline std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// `text` written as a page's location.origin is ("http://127.0.0.1:8000");
// std::invalid_argument when it is not an origin (a path, a query, no host).
inline std::string normal_origin(const std::string& text) {
    auto refuse = [&]() -> std::string {
        throw std::invalid_argument("not an origin: \"" + text + "\" (give scheme://host[:port])");
    };
    std::size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) {
        return refuse();
    }
    std::string scheme = lower(text.substr(0, colon));
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return refuse();
        }
    }
    std::string rest = text.substr(colon + 3);
    std::size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if ((end != std::string::npos && rest.substr(end) != "/") || authority.empty() ||
        authority.find('@') != std::string::npos) {
        return refuse();
    }
    std::string host = authority;
    std::string port;
    std::size_t port_at = authority.rfind(':');
    if (port_at != std::string::npos && authority.find(']', port_at) == std::string::npos) {
        host = authority.substr(0, port_at);
        port = authority.substr(port_at + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
            return refuse();
        }
        port = std::to_string(std::stoi(port));
    }
    if (host.empty()) {
        return refuse();
    }
    const char* default_port = scheme == "http" || scheme == "ws"     ? "80"
                               : scheme == "https" || scheme == "wss" ? "443"
                                                                      : "";
    std::string origin = scheme + "://" + lower(host);
    return port.empty() || port == default_port ? origin : origin + ":" + port;
}

// A URL without a scheme resolves against the served folder's origin, when there is one;
// every other URL stays as it is.
inline std::string resolve_url(const std::string& url, const std::optional<std::string>& origin) {
    std::size_t scheme_end = url.find(':');
    bool has_scheme = scheme_end != std::string::npos && scheme_end > 0 &&
                      url.find_first_of("/?#") > scheme_end &&
                      std::isalpha(static_cast<unsigned char>(url[0]));
    if (!origin || has_scheme || url.rfind("//", 0) == 0) {
        return url;
    }
    std::size_t tail_at = url.find_first_of("?#");
    std::string path = url.substr(0, tail_at);
    std::string tail = tail_at == std::string::npos ? "" : url.substr(tail_at);
    // Dot segments are resolved as a browser does, never above the folder's root.
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    bool folder = last.empty() || last == "." || last == "..";
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += "/" + part;
    }
    joined += folder && !parts.empty() ? "/" : "";
    return *origin + (joined.empty() ? "/" : joined) + tail;
}

}  // namespace detail
}  // namespace vyn
