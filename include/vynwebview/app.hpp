// vyn::App: one run of the host, its contexts and windows, the functions its pages call and
// the loop that handles their events. The methods of the handles are defined here too.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert.hpp"
#include "detail/core.hpp"
#include "errors.hpp"
#include "events.hpp"
#include "handles.hpp"
#include "options.hpp"

namespace vyn {

namespace detail {

// The callable's parameters from the page's arguments, its result back to the page. A first
// parameter `const vyn::Call&` gets the call itself; a last parameter vyn::Reply makes the
// callable answer when it likes (its own result is then ignored).
template <class F>
class BoundCallable {
    using Params = typename signature<std::decay_t<F>>::args;
    using Result = typename signature<std::decay_t<F>>::result;
    static constexpr std::size_t kCount = std::tuple_size_v<Params>;
    template <std::size_t I>
    using Param = std::decay_t<std::tuple_element_t<I, Params>>;

    static constexpr bool takes_call() {
        if constexpr (kCount > 0) {
            return std::is_same_v<Param<0>, Call>;
        } else {
            return false;
        }
    }
    static constexpr bool takes_reply() {
        if constexpr (kCount > (takes_call() ? 1 : 0)) {
            return std::is_same_v<Param<kCount - 1>, Reply>;
        } else {
            return false;
        }
    }
    static constexpr std::size_t kFirst = takes_call() ? 1 : 0;
    static constexpr std::size_t kArguments = kCount - kFirst - (takes_reply() ? 1 : 0);

  public:
    BoundCallable(std::string name, F function)
        : name_(std::move(name)), function_(std::move(function)) {}

    void operator()(const Call& call, Reply reply) {
        try {
            invoke(call, reply, std::make_index_sequence<kArguments>{});
        } catch (const std::exception& error) {
            reply.reject(error.what());
        } catch (...) {
            reply.reject(name_ + ": the function threw something that is not a std::exception");
        }
    }

  private:
    template <std::size_t... I>
    void invoke(const Call& call, Reply& reply, std::index_sequence<I...>) {
        constexpr std::size_t optional =
            optional_tail<std::tuple<Param<kFirst + I>...>, kArguments>();
        std::size_t given = call.args.size();
        if (given > kArguments || given + optional < kArguments) {
            std::string wanted = optional == 0 ? std::to_string(kArguments)
                                               : std::to_string(kArguments - optional) + " to " +
                                                     std::to_string(kArguments);
            throw ArgumentError(name_ + " takes " + wanted + " argument" +
                                (kArguments == 1 && optional == 0 ? "" : "s") + ", not " +
                                std::to_string(given));
        }
        // Braced initialisation converts the arguments in order, first to last.
        std::tuple<Param<kFirst + I>...> values{
            from_page<Param<kFirst + I>>(I < given ? call.args[I] : nlohmann::json(),
                                         name_ + ": argument " + std::to_string(I + 1))...};
        auto run = [&]() -> decltype(auto) {
            if constexpr (takes_call() && takes_reply()) {
                return function_(call, std::move(std::get<I>(values))..., reply);
            } else if constexpr (takes_call()) {
                return function_(call, std::move(std::get<I>(values))...);
            } else if constexpr (takes_reply()) {
                return function_(std::move(std::get<I>(values))..., reply);
            } else {
                return function_(std::move(std::get<I>(values))...);
            }
        };
        (void)values;
        if constexpr (takes_reply()) {
            run();
        } else if constexpr (std::is_void_v<Result>) {
            run();
            reply.resolve(nullptr);
        } else {
            reply.resolve(nlohmann::json(run()));
        }
    }

    std::string name_;
    F function_;
};

inline void ReplyData::send_failure(const std::string& message) {
    nlohmann::json text = message;
    send("window.vyn.fail(" + std::to_string(id) + ", " +
         text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")");
}

inline void ReplyData::send_value(const nlohmann::json& value) {
    std::string literal;
    try {
        literal = value.dump();
    } catch (const nlohmann::json::exception& error) {
        send_failure(
            name + ": the result cannot be given to the page: " + plain_json_message(error.what()));
        return;
    }
    std::string script = "window.vyn.reply(" + std::to_string(id) + ", " + literal + ")";
    if (send(script) != VYN_NOT_READY) {
        return;
    }
    // The reply did not fit in the shared segment; a short rejection does, unless the host
    // is gone (then nothing can be sent at all).
    std::shared_ptr<Core> app = core.lock();
    if (app != nullptr && app->ready()) {
        std::string message = name + ": the result is too large for the shared segment: " +
                              std::to_string(script.size()) + " bytes";
        report(message + "; the call was rejected");
        send_failure(message);
    }
}

}  // namespace detail

namespace detail {

// What `read` makes of a host's answer; an answer of another shape is a vyn::Error.
template <class Read>
auto read_answer(const char* function, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const nlohmann::json::exception& error) {
        throw Error(function, std::string(function) + ": the host's answer cannot be read: " +
                                  plain_json_message(error.what()));
    }
}

}  // namespace detail

// ---- Reply --------------------------------------------------------------------------------

inline bool Reply::resolve(const nlohmann::json& value) {
    if (!data_->claim()) {
        return false;
    }
    data_->send_value(value);
    return true;
}

inline bool Reply::reject(const std::string& message) {
    if (!data_->claim()) {
        return false;
    }
    data_->send_failure(message);
    return true;
}

inline bool Reply::settled() const {
    return data_->done;
}

// ---- Evaluation ---------------------------------------------------------------------------

inline void Evaluation::cancel() {
    std::shared_ptr<detail::Core> core = core_.lock();
    if (core == nullptr || core->closed()) {
        return;
    }
    core->request("cancel", "cancel", {{"id", id_}});
}

inline void Evaluation::wait() {
    wait_for(std::chrono::hours(24 * 365));
}

template <class Rep, class Period>
std::future_status Evaluation::wait_for(const std::chrono::duration<Rep, Period>& timeout) {
    auto settled = [this] {
        return std::future<nlohmann::json>::wait_for(std::chrono::seconds(0)) ==
               std::future_status::ready;
    };
    std::shared_ptr<detail::Core> core = core_.lock();
    if (core != nullptr && !settled()) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
        try {
            core->wait_until("evaluate", settled, deadline);
        } catch (const AppClosed&) {
            // The App's close settled this evaluation too.
        }
    }
    return std::future<nlohmann::json>::wait_for(std::chrono::seconds(0));
}

inline nlohmann::json Evaluation::get() {
    wait();
    return std::future<nlohmann::json>::get();
}

// ---- Context ------------------------------------------------------------------------------

inline std::shared_ptr<detail::Core> Context::core(const char* function) const {
    if (data_ == nullptr) {
        throw std::logic_error(std::string(function) + ": an empty Context handle");
    }
    std::shared_ptr<detail::Core> core = data_->core.lock();
    if (core == nullptr || core->closed()) {
        throw AppClosed(function);
    }
    return core;
}

inline int Context::number() const {
    return data_ ? data_->number : 0;
}

inline Window Context::window(WindowOptions options) {
    return core("window")->create_window(data_, options, nullptr);
}

inline Window Context::window(WindowOptions options, const Window& parent) {
    return core("window")->create_window(data_, options, &parent);
}

inline std::string Context::serve(const std::string& folder) {
    std::error_code error;
    std::filesystem::path root = std::filesystem::absolute(folder, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        throw std::invalid_argument("serve: not a directory: " + folder);
    }
    nlohmann::json answer =
        core("serve")->request("serve", "serve", {{"ctx", data_->number}, {"root", root.string()}});
    std::string origin = answer.value("origin", "");
    std::lock_guard<std::mutex> hold(data_->mutex);
    data_->origin = origin;
    data_->trusted.insert(origin);
    return origin;
}

inline std::string Context::trust(const std::string& origin) {
    nlohmann::json answer = core("trust")->request(
        "trust", "trust", {{"ctx", data_->number}, {"origin", detail::normal_origin(origin)}});
    std::string trusted = answer.value("origin", "");
    std::lock_guard<std::mutex> hold(data_->mutex);
    data_->trusted.insert(trusted);
    return trusted;
}

inline void Context::allow_navigation(std::optional<std::vector<std::string>> origins) {
    nlohmann::json allowed;
    if (origins) {
        std::set<std::string> normal;
        for (const std::string& origin : *origins) {
            normal.insert(detail::normal_origin(origin));
        }
        allowed = normal;
    }
    core("allow_navigation")
        ->request("allow_navigation", "navigation_policy",
                  {{"ctx", data_->number}, {"allowed", allowed}});
}

inline std::set<std::string> Context::trusted_origins() const {
    std::lock_guard<std::mutex> hold(data_->mutex);
    return data_->trusted;
}

inline std::optional<std::string> Context::origin() const {
    std::lock_guard<std::mutex> hold(data_->mutex);
    return data_->origin;
}

inline std::vector<Cookie> Context::cookies(std::optional<std::string> domain) {
    nlohmann::json members = {{"context", data_->number}};
    if (domain) {
        members["domain"] = *domain;
    }
    nlohmann::json answer = core("cookies")->request("cookies", "cookies", members);
    return detail::read_answer("cookies", [&] {
        std::vector<Cookie> found;
        for (const nlohmann::json& cookie : answer.value("cookies", nlohmann::json::array())) {
            found.push_back(detail::cookie_of(cookie));
        }
        return found;
    });
}

inline Cookie Context::set_cookie(const NewCookie& cookie) {
    if (cookie.url.has_value() == cookie.domain.has_value()) {
        throw std::invalid_argument("set_cookie: give url or domain, one of them");
    }
    nlohmann::json members = {{"context", data_->number}, {"name", cookie.name},
                              {"value", cookie.value},    {"path", cookie.path},
                              {"secure", cookie.secure},  {"http_only", cookie.http_only}};
    if (cookie.url) {
        members["url"] = *cookie.url;
    }
    if (cookie.domain) {
        members["domain"] = *cookie.domain;
    }
    if (cookie.expires) {
        members["expires"] = *cookie.expires;
    }
    nlohmann::json answer = core("set_cookie")->request("set_cookie", "set_cookie", members);
    return detail::read_answer("set_cookie",
                               [&] { return detail::cookie_of(answer.at("cookie")); });
}

inline int Context::delete_cookies(std::optional<std::string> name,
                                   std::optional<std::string> domain) {
    nlohmann::json members = {{"context", data_->number}};
    if (name) {
        members["name"] = *name;
    }
    if (domain) {
        members["domain"] = *domain;
    }
    return core("delete_cookies")
        ->request("delete_cookies", "delete_cookies", members)
        .value("deleted", 0);
}

// ---- Window -------------------------------------------------------------------------------

namespace detail {

// Changes of one member, for the window's setters.
template <class T>
WindowChanges one_change(std::optional<T> WindowChanges::*member, T value) {
    WindowChanges changes;
    changes.*member = value;
    return changes;
}

}  // namespace detail

inline int Window::number() const {
    return data_ ? data_->number : 0;
}

inline bool Window::closed() const {
    if (data_ == nullptr || data_->closed) {
        return true;
    }
    std::shared_ptr<detail::Core> core = data_->core.lock();
    return core == nullptr || core->closed();
}

inline Context Window::context() const {
    return data_ ? Context(data_->context) : Context();
}

inline std::shared_ptr<detail::Core> Window::check(const char* function) const {
    if (data_ == nullptr) {
        throw WindowClosed(function, "the Window handle is empty");
    }
    std::shared_ptr<detail::Core> core = data_->core.lock();
    std::string number = std::to_string(data_->number);
    if (core == nullptr || core->closed()) {
        throw WindowClosed(function, "window " + number + " belongs to an App that is closed");
    }
    if (data_->closed) {
        throw WindowClosed(function, "window " + number + " is closed");
    }
    core->start(function);
    return core;
}

template <class Command>
int Window::command(const char* function, Command&& send) {
    std::shared_ptr<detail::Core> core = check(function);
    return core->window_code(function, send(data_->number), *data_);
}

inline nlohmann::json Window::window_request(const char* function, const char* op,
                                             nlohmann::json members) {
    std::shared_ptr<detail::Core> core = check(function);
    members["wv"] = data_->number;
    try {
        return core->request(function, op, std::move(members));
    } catch (const HostError& error) {
        std::string number = std::to_string(data_->number);
        if (error.code() == VYN_ERROR_NO_WINDOW ||
            error.detail().find("no window " + number) != std::string::npos) {
            core->mark_closed(*data_);
            throw WindowClosed(function, "the host has no window " + number);
        }
        throw;
    }
}

inline void Window::navigate(const std::string& url) {
    std::string resolved = detail::resolve_url(url, context().origin());
    command("navigate", [&](int wv) { return vyn_webview_set_url(wv, resolved.c_str()); });
}

inline void Window::set_html(const std::string& html) {
    command("set_html", [&](int wv) { return vyn_webview_set_html(wv, html.c_str()); });
}

inline void Window::run(const std::string& js) {
    command("run", [&](int wv) { return vyn_webview_run_js(wv, js.c_str()); });
}

inline nlohmann::json Window::evaluate(const std::string& js) {
    return evaluate_async(js).get();
}

inline Evaluation Window::evaluate_async(const std::string& js,
                                         std::function<void(const Outcome&)> on_outcome) {
    const char* function = on_outcome ? "evaluate_async" : "evaluate";
    nlohmann::json answer = window_request(function, "evaluate", {{"js", js}});
    auto id = answer.find("id");
    if (id == answer.end() || !id->is_number_integer()) {
        throw HostError(function, 0, "the host's answer has no evaluation id: " + answer.dump());
    }
    int number = id->get<int>();
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    std::future<nlohmann::json> future = promise->get_future();
    std::shared_ptr<detail::Core> core = check(function);
    std::weak_ptr<detail::Core> weak_core = core;
    std::weak_ptr<detail::WindowData> weak_window = data_;
    core->expect(
        VYN_EVENT_SCRIPT_RESULT, number,
        [weak_core, weak_window, promise, function, number, on_outcome](const Event* event) {
            nlohmann::json value;
            std::exception_ptr error;
            try {
                if (event == nullptr) {
                    throw AppClosed(function);
                }
                ScriptResult result = ScriptResult::from(*event);
                std::shared_ptr<detail::Core> app = weak_core.lock();
                if (result.ok && result.held != 0) {
                    // Too large for an event: the value is the answer of a request of its own.
                    if (app == nullptr) {
                        throw AppClosed(function);
                    }
                    value = app->request(function, "take_value", {{"id", number}})
                                .value("value", nlohmann::json());
                } else if (result.ok) {
                    value = std::move(result.value);
                } else if (result.reason == "script") {
                    throw ScriptError(function, result.error);
                } else if (result.reason == "closed") {
                    std::shared_ptr<detail::WindowData> window = weak_window.lock();
                    if (app != nullptr && window != nullptr) {
                        app->mark_closed(*window);
                    }
                    throw WindowClosed(function, "window " +
                                                     std::to_string(window ? window->number : 0) +
                                                     " was closed while the script ran");
                } else if (result.reason == "renderer") {
                    throw RendererGoneError(function, result.error.empty()
                                                          ? "the page's renderer process ended"
                                                          : result.error);
                } else if (result.reason == "cancelled") {
                    throw Cancelled(function);
                } else {
                    throw HostError(function, VYN_ERROR_SCRIPT_LOST,
                                    result.error.empty() ? result.reason : result.error);
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                promise->set_exception(error);
            } else {
                promise->set_value(value);
            }
            std::shared_ptr<detail::Core> app = weak_core.lock();
            if (on_outcome && app != nullptr) {
                // On the loop's thread, after the events collected with the outcome.
                app->post([on_outcome, outcome = Outcome(value, error)] { on_outcome(outcome); });
            }
        });
    return Evaluation(std::move(future), weak_core, number);
}

inline void Window::open_devtools() {
    command("open_devtools", [](int wv) { return vyn_webview_open_devtools(wv); });
}

inline void Window::load_css(const std::string& css) {
    run("(function(){var s=document.createElement('style');s.textContent=" +
        nlohmann::json(css).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ";(document.head||document.documentElement).appendChild(s);})()");
}

template <class F>
void Window::bind(const std::string& name, F function, BindOptions options) {
    std::shared_ptr<detail::Core> core = check("bind");
    core->bind(data_->bound, data_->mutex, name,
               detail::BoundCallable<F>(name, std::move(function)), options, {data_->context});
}

inline void Window::unbind(const std::string& name) {
    if (data_ != nullptr) {
        std::lock_guard<std::mutex> hold(data_->mutex);
        data_->bound.erase(name);
    }
}

template <class E, class F>
HandlerId Window::on(F handler) {
    check("on");
    return detail::subscribe<E>(data_->handlers, std::move(handler));
}

inline HandlerId Window::on(int code, Handler handler) {
    check("on");
    return data_->handlers.add(code, std::move(handler));
}

inline void Window::off(HandlerId id) {
    if (data_ != nullptr) {
        data_->handlers.remove(id);
    }
}

inline void Window::move(int x, int y) {
    command("move", [&](int wv) { return vyn_webview_move(wv, x, y); });
}

inline void Window::resize(int width, int height) {
    command("resize", [&](int wv) { return vyn_webview_resize(wv, width, height); });
}

inline void Window::minimize() {
    command("minimize", [](int wv) { return vyn_webview_minimize(wv); });
}

inline void Window::maximize() {
    command("maximize", [](int wv) { return vyn_webview_maximize(wv); });
}

inline void Window::restore() {
    command("restore", [](int wv) { return vyn_webview_show_normal(wv); });
}

inline void Window::hide() {
    command("hide", [](int wv) { return vyn_webview_hide(wv); });
}

inline void Window::show() {
    command("show", [](int wv) { return vyn_webview_show(wv); });
}

inline void Window::present() {
    command("present", [](int wv) { return vyn_webview_present(wv); });
}

inline WindowState Window::state() {
    int code = command("state", [](int wv) { return vyn_webview_window_state(wv); });
    if (code < 0 || code > 4) {
        throw HostError("state", code, "not a window state");
    }
    return static_cast<WindowState>(code);
}

inline void Window::fullscreen(bool on) {
    configure(detail::one_change(&WindowChanges::fullscreen, on));
}

inline void Window::toggle_fullscreen() {
    fullscreen(state() != WindowState::fullscreen);
}

inline std::optional<std::string> Window::title() {
    std::shared_ptr<detail::Core> core = check("title");
    if (core->offers("window_info")) {
        return info().title;
    }
    std::lock_guard<std::mutex> hold(data_->mutex);
    return data_->title;
}

inline void Window::title(const std::string& text) {
    command("title", [&](int wv) { return vyn_webview_set_title(wv, text.c_str()); });
    std::lock_guard<std::mutex> hold(data_->mutex);
    data_->title = text;
}

inline WindowInfo Window::info() {
    nlohmann::json answer = window_request("info", "window_info");
    return detail::read_answer("info", [&] { return detail::window_info(answer); });
}

inline WindowInfo Window::configure(const WindowChanges& changes) {
    nlohmann::json members = detail::change_members(changes);
    nlohmann::json answer = window_request("configure", "set_window", members);
    WindowInfo info = detail::read_answer("configure", [&] { return detail::window_info(answer); });
    if (changes.title) {
        std::lock_guard<std::mutex> hold(data_->mutex);
        data_->title = changes.title;
    }
    return info;
}

inline bool Window::on_top() {
    return info().on_top;
}

inline void Window::on_top(bool on) {
    configure(detail::one_change(&WindowChanges::on_top, on));
}

inline double Window::zoom() {
    return info().zoom;
}

inline void Window::zoom(double factor) {
    configure(detail::one_change(&WindowChanges::zoom, factor));
}

inline bool Window::resizable() {
    return info().resizable;
}

inline void Window::resizable(bool on) {
    configure(detail::one_change(&WindowChanges::resizable, on));
}

inline void Window::close() {
    if (closed()) {
        return;
    }
    std::shared_ptr<detail::Core> core = check("close");
    core->mark_closed(*data_);
    vyn_webview_close(data_->number);
}

namespace detail {

// Opens a dialog with `open` (its number) and waits for its answer event.
template <class Open>
Event dialog_answer(const std::shared_ptr<Core>& core, const char* function, int answer_code,
                    Open&& open) {
    int dialog = open();
    auto promise = std::make_shared<std::promise<Event>>();
    std::future<Event> answer = promise->get_future();
    core->expect(answer_code, dialog, [promise, function](const Event* event) {
        if (event != nullptr) {
            promise->set_value(*event);
        } else {
            promise->set_exception(std::make_exception_ptr(AppClosed(function)));
        }
    });
    core->wait_until(function, [&] {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return answer.get();
}

}  // namespace detail

inline std::optional<std::vector<std::string>> Window::open_file(const std::string& title,
                                                                 const std::string& directory,
                                                                 const Filters& filters) {
    DialogAnswer answer = DialogAnswer::from(
        detail::dialog_answer(check("open_file"), "open_file", VYN_EVENT_DIALOG_ANSWER, [&] {
            return command("open_file", [&](int wv) {
                return vyn_webview_file_open(wv, title.c_str(), directory.c_str(),
                                             filters.text().c_str());
            });
        }));
    return answer.accepted ? std::optional(answer.paths) : std::nullopt;
}

inline std::optional<std::string> Window::save_file(const std::string& title,
                                                    const std::string& directory,
                                                    const Filters& filters) {
    DialogAnswer answer = DialogAnswer::from(
        detail::dialog_answer(check("save_file"), "save_file", VYN_EVENT_DIALOG_ANSWER, [&] {
            return command("save_file", [&](int wv) {
                return vyn_webview_file_save(wv, title.c_str(), directory.c_str(),
                                             filters.text().c_str());
            });
        }));
    return answer.accepted && !answer.paths.empty() ? std::optional(answer.paths[0]) : std::nullopt;
}

inline std::optional<std::string> Window::choose_directory(const std::string& title,
                                                           const std::string& directory) {
    DialogAnswer answer = DialogAnswer::from(detail::dialog_answer(
        check("choose_directory"), "choose_directory", VYN_EVENT_DIALOG_ANSWER, [&] {
            return command("choose_directory", [&](int wv) {
                return vyn_webview_choose_dir(wv, title.c_str(), directory.c_str());
            });
        }));
    return answer.accepted && !answer.paths.empty() ? std::optional(answer.paths[0]) : std::nullopt;
}

inline std::string Window::message_box(const std::string& title, const std::string& message,
                                       const std::string& detail, MessageBoxType type) {
    return MessageBoxAnswer::from(
               detail::dialog_answer(
                   check("message_box"), "message_box", VYN_EVENT_MESSAGE_BOX_ANSWER,
                   [&] {
                       return command("message_box", [&](int wv) {
                           return vyn_webview_message_box(wv, title.c_str(), message.c_str(),
                                                          detail.c_str(), static_cast<int>(type));
                       });
                   }))
        .button;
}

// ---- App ----------------------------------------------------------------------------------

// One run of the host: it starts on first use (or start()) and ends when the App is closed
// or destroyed. Only one App of a process may be open at a time: they would share one host.
// Any thread may call any method; handlers, bound callables and posted work run on the
// thread that runs the loop.
class App {
  public:
    explicit App(AppOptions options = {})
        : core_(std::make_shared<detail::Core>(std::move(options))) {}
    ~App() {
        try {
            core_->close();
        } catch (...) {
            // Closing sends nothing that can fail; the host is ended in any case.
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the library and the host now instead of on first use.
    void start() { core_->start("start"); }
    // Quits the host; every window of this App is closed from then on. Any thread may call
    // it; a loop running in another thread returns.
    void close() { core_->close(); }
    bool closed() const { return core_->closed(); }

    // A new browser context; `boilerplate_js` runs in every page before its scripts,
    // `pem_cert` is one PEM certificate the context trusts in addition.
    Context context(const std::string& boilerplate_js = "",
                    std::optional<std::string> pem_cert = std::nullopt) {
        return core_->context(boilerplate_js, pem_cert);
    }
    // A window in the App's default context (made on first use).
    Window window(WindowOptions options = {}) { return core_->default_context().window(options); }
    // The windows of this App that are open.
    std::vector<Window> windows() const { return core_->windows(); }

    // Makes `function` callable from every page: window.vyn.call(name, ...args).
    template <class F>
    void bind(const std::string& name, F function, BindOptions options = {}) {
        core_->bind_for_app(name, detail::BoundCallable<F>(name, std::move(function)), options);
    }
    void unbind(const std::string& name) { core_->unbind_for_app(name); }

    // Handlers of the events of every window: on<vyn::Resized>([](const vyn::Resized& e) {});
    // on<vyn::Event> gets every event, on(code, ...) those of one code.
    template <class E, class F>
    HandlerId on(F handler) {
        return detail::subscribe<E>(core_->handlers, std::move(handler));
    }
    HandlerId on(int code, Handler handler) {
        return core_->handlers.add(code, std::move(handler));
    }
    void off(HandlerId id) { core_->handlers.remove(id); }

    // Handles events until the last window is closed or quit() is called.
    void run() { core_->run("run", std::nullopt); }
    // Handles events for `duration`, or until quit() is called.
    template <class Rep, class Period>
    void run_for(const std::chrono::duration<Rep, Period>& duration) {
        core_->run("run_for",
                   std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    }
    // For a program with a loop of its own: handles what waits, waiting up to `timeout` for
    // something when nothing does; returns how many events and posted calls it handled.
    std::size_t pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        return core_->pump(timeout);
    }
    // Makes the running loop return at once (or the next one, when none runs); any thread.
    void quit() { core_->quit(); }
    // Runs `work` on the loop's thread, at its next turn; any thread.
    void post(std::function<void()> work) { core_->post(std::move(work)); }

    std::vector<Screen> screens() {
        nlohmann::json answer = core_->request("screens", "screens");
        return detail::read_answer("screens", [&] {
            std::vector<Screen> found;
            for (const nlohmann::json& s : answer.value("screens", nlohmann::json::array())) {
                const nlohmann::json& a = s.at("available");
                found.push_back(
                    {s.value("name", ""),
                     {s.value("x", 0), s.value("y", 0), s.value("width", 0), s.value("height", 0)},
                     {a.value("x", 0), a.value("y", 0), a.value("width", 0), a.value("height", 0)},
                     s.value("scale", 1.0),
                     s.value("primary", false)});
            }
            return found;
        });
    }

    // A request to the host itself (docs/HOST.md, "Host requests"), for ops that have no
    // method here; its answer, or vyn::HostError with the host's message.
    nlohmann::json request(const std::string& op,
                           nlohmann::json members = nlohmann::json::object()) {
        return core_->request(op, op, std::move(members));
    }
    // Whether the host answers the request `op`.
    bool offers(const std::string& op) {
        core_->start("offers");
        return core_->offers(op);
    }
    // Whether an idle loop sleeps until the host posts an event (else it polls).
    bool waits_without_polling() { return core_->waits_without_polling(); }

  private:
    std::shared_ptr<detail::Core> core_;
};

}  // namespace vyn
