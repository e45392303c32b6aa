// Handles of the C++ API: Context, Window, the Reply of a page call and the Evaluation of a
// script. Handles are cheap to copy; copies name the same object, which knows when it is
// closed. Their methods are defined in app.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.hpp"

namespace vyn {

namespace detail {
class Core;
struct WindowData;
struct ContextData;
struct ReplyData;
}  // namespace detail

class Window;
struct Event;

// Which origins may call a bound function: by default, every origin its window's context
// trusts (the host's own pages, the served folder, those trusted since).
struct BindOptions {
    std::optional<std::vector<std::string>> origins{};  // only these, when given
};

// The answer to one call of the page, for a bound callable that answers later: resolve or
// reject it once, from any thread. A reply dropped unanswered rejects the page's promise,
// so that the page never waits for ever.
class Reply {
  public:
    // True when this settled the call; false when it was settled already.
    bool resolve(const nlohmann::json& value = nullptr);
    bool reject(const std::string& message);
    bool settled() const;

  private:
    friend struct detail::ReplyData;
    explicit Reply(std::shared_ptr<detail::ReplyData> data) : data_(std::move(data)) {}
    std::shared_ptr<detail::ReplyData> data_;
};

// The outcome of a script started with Window::evaluate_async: a std::future of its value.
// Its own get() and wait() collect the App's events meanwhile when no loop of the App runs
// in another thread (a plain std::future's get() would then wait for ever).
class Evaluation : public std::future<nlohmann::json> {
  public:
    Evaluation() = default;
    int id() const { return id_; }
    // Settles the evaluation in the host; its get() then throws vyn::Cancelled. A script that
    // had settled already keeps its outcome.
    void cancel();
    nlohmann::json get();
    void wait();
    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout);

  private:
    friend class Window;
    Evaluation(std::future<nlohmann::json> future, std::weak_ptr<detail::Core> core, int id)
        : std::future<nlohmann::json>(std::move(future)), core_(std::move(core)), id_(id) {}
    std::weak_ptr<detail::Core> core_;
    int id_ = 0;
};

// The callback form of evaluate_async gets the value, or the exception in its place.
class Outcome {
  public:
    Outcome(nlohmann::json value, std::exception_ptr error)
        : value_(std::move(value)), error_(std::move(error)) {}
    bool ok() const { return error_ == nullptr; }
    // The value; rethrows the exception (vyn::ScriptError, ...) when there was one.
    const nlohmann::json& value() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return value_;
    }
    const std::exception_ptr& error() const { return error_; }

  private:
    nlohmann::json value_;
    std::exception_ptr error_;
};

using Handler = std::function<void(const Event&)>;
using HandlerId = std::size_t;

// A browser context (an off-the-record profile) of an App.
class Context {
  public:
    Context() = default;
    int number() const;
    Window window(WindowOptions options = {});
    Window window(WindowOptions options, const Window& parent);
    // Serves `folder` to this context's windows through the host's scheme (no port) and
    // answers its origin, "vyn://app-N", which is trusted; relative URLs resolve against it.
    std::string serve(const std::string& folder);
    // Lets pages of `origin` call bound functions and post; answers it as the host writes it.
    std::string trust(const std::string& origin);
    // Lets the windows go only to `origins` (and the trusted ones); none: anywhere.
    void allow_navigation(std::optional<std::vector<std::string>> origins);
    std::set<std::string> trusted_origins() const;
    std::optional<std::string> origin() const;  // of the served folder
    std::vector<Cookie> cookies(std::optional<std::string> domain = std::nullopt);
    Cookie set_cookie(const NewCookie& cookie);
    int delete_cookies(std::optional<std::string> name = std::nullopt,
                       std::optional<std::string> domain = std::nullopt);
    bool operator==(const Context& other) const { return data_ == other.data_; }

  private:
    friend class detail::Core;
    friend class Window;
    explicit Context(std::shared_ptr<detail::ContextData> data) : data_(std::move(data)) {}
    std::shared_ptr<detail::Core> core(const char* function) const;
    std::shared_ptr<detail::ContextData> data_;
};

// A browser window. Every method throws vyn::WindowClosed once the window (or its App) is
// closed and vyn::HostError when the host refuses.
class Window {
  public:
    Window() = default;
    int number() const;
    bool closed() const;
    Context context() const;
    explicit operator bool() const { return data_ != nullptr; }
    bool operator==(const Window& other) const { return data_ == other.data_; }
    bool operator!=(const Window& other) const { return data_ != other.data_; }

    // ---- the page
    void navigate(const std::string& url);
    void set_html(const std::string& html);
    void run(const std::string& js);  // without waiting for a value
    // The script's value (a promise's once it settles); vyn::ScriptError with the page's
    // message when it throws. Nothing else waits for the page meanwhile, and the App's events
    // (and the page's calls) are handled while it waits.
    nlohmann::json evaluate(const std::string& js);
    Evaluation evaluate_async(const std::string& js,
                              std::function<void(const Outcome&)> on_outcome = {});
    void open_devtools();
    void load_css(const std::string& css);  // into the page shown now
    template <class F>
    void bind(const std::string& name, F function, BindOptions options = {});
    void unbind(const std::string& name);
    template <class E, class F>
    HandlerId on(F handler);
    HandlerId on(int code, Handler handler);  // events of one code, typed or not
    void off(HandlerId id);

    // ---- the window
    void move(int x, int y);
    void resize(int width, int height);
    void minimize();
    void maximize();
    void restore();  // back to normal from maximized, minimized or full screen
    void fullscreen(bool on = true);
    void toggle_fullscreen();
    void hide();
    void show();
    void present();  // shows it and brings it to the front
    WindowState state();
    std::optional<std::string> title();
    void title(const std::string& text);
    WindowInfo info();
    WindowInfo configure(const WindowChanges& changes);
    bool on_top();
    void on_top(bool on);
    double zoom();
    void zoom(double factor);
    bool resizable();
    void resizable(bool on);
    void close();  // and the windows it owns; closing twice is allowed

    // ---- dialogs: the answer, none when cancelled
    std::optional<std::vector<std::string>> open_file(const std::string& title = "Open",
                                                      const std::string& directory = "",
                                                      const Filters& filters = {});
    std::optional<std::string> save_file(const std::string& title = "Save",
                                         const std::string& directory = "",
                                         const Filters& filters = {});
    std::optional<std::string> choose_directory(const std::string& title = "Choose a folder",
                                                const std::string& directory = "");
    // The button pressed: "ok", "yes", "no" or "cancel" (also when dismissed or closed).
    std::string message_box(const std::string& title, const std::string& message,
                            const std::string& detail = "",
                            MessageBoxType type = MessageBoxType::information);

  private:
    friend class detail::Core;
    friend class Context;
    explicit Window(std::shared_ptr<detail::WindowData> data) : data_(std::move(data)) {}
    std::shared_ptr<detail::Core> check(const char* function) const;
    template <class Command>
    int command(const char* function, Command&& send);
    nlohmann::json window_request(const char* function, const char* op,
                                  nlohmann::json members = nlohmann::json::object());
    std::shared_ptr<detail::WindowData> data_;
};

}  // namespace vyn
