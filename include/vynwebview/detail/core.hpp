// The engine under App, Context and Window: one run of the host, driven through the 33 C
// functions only, its windows, the page calls' functions, the answers that come later as
// events, and the loop that collects and dispatches the events.
//
// Who collects: the thread running the App's loop (run, run_for, pump), or, when no loop
// runs in another thread, a thread waiting for an answer (evaluate, a dialog), which then
// dispatches what it collects as the loop would. One thread collects at a time; answers are
// handed to their waiters as soon as they are collected. An idle collector sleeps on the
// host's event semaphore, so it wakes when an event comes, when quit(), post() or close()
// wake it, and otherwise every two seconds to ask whether the host still runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <vynwebview.h>
#include "../convert.hpp"
#include "../errors.hpp"
#include "../events.hpp"
#include "../handles.hpp"
#include "../options.hpp"
#include "../platform/host_event_semaphore.hpp"

namespace vyn {

// How an App starts and what every context of it gets.
struct AppOptions {
    std::optional<std::string> host{};  // else $VYN_WEBVIEW_PRG, else the installed host
    // The library's own log level, given through $VYN_WEBVIEW_LOG_LEVEL unless the
    // environment names one; 2 keeps its quit trace off standard error. None: its default.
    std::optional<int> log_level = 2;
    std::optional<std::string> assets{};         // a folder every context serves (Context::serve)
    std::vector<std::string> trusted_origins{};  // may call bound functions and post
    std::optional<std::vector<std::string>> allowed_origins{};  // the only places to go
    // The lowest level of the page's console that is reported: "info", "warning", "error"
    // or "off"; none leaves the host's default ("warning").
    std::optional<std::string> console{};
    // Where the host's event semaphore cannot be waited on: the pause between two checks.
    std::chrono::milliseconds poll_interval{4};
};

namespace detail {

struct RecordFree {
    void operator()(vyn_data_t* data) const { vyn_webview_free_data(data); }
};
// Every record of the library goes back exactly once.
using Record = std::unique_ptr<vyn_data_t, RecordFree>;

constexpr int kEveryEvent = std::numeric_limits<int>::min();
constexpr const char* kPageOrigin = "vyn://page";
// How long an idle collector sleeps at most: it asks that often whether the host runs.
constexpr std::chrono::milliseconds kIdleSlice{2000};
// Answers nobody has asked for yet are kept up to this many.
constexpr std::size_t kAnswersKept = 256;

// The handlers of one window or of the App, by event code.
class Handlers {
  public:
    HandlerId add(int code, Handler handler) {
        static std::atomic<HandlerId> next{1};
        HandlerId id = next++;
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back({id, code, std::move(handler)});
        return id;
    }
    void remove(HandlerId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.id == id; }),
                       entries_.end());
    }
    // Those of the code first, then those of every event, each in the order added.
    std::vector<Handler> of(int code) const {
        std::vector<Handler> found;
        std::lock_guard<std::mutex> hold(mutex_);
        for (int wanted : {code, kEveryEvent}) {
            for (const Entry& entry : entries_) {
                if (entry.code == wanted) {
                    found.push_back(entry.handler);
                }
            }
        }
        return found;
    }
    bool has(int code) const {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.code == code; });
    }

  private:
    struct Entry {
        HandlerId id;
        int code;
        Handler handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_{};
};

inline void report(const std::string& line) {
    std::cerr << "vynwebview: " << line << std::endl;
}

// A handler of one typed kind: the event is read into its struct first; one whose text
// does not fit the kind reaches the handlers of vyn::Event only.
template <class E, class F>
HandlerId subscribe(Handlers& handlers, F handler) {
    if constexpr (std::is_same_v<E, Event>) {
        return handlers.add(kEveryEvent, Handler(std::move(handler)));
    } else {
        return handlers.add(E::code, [handler = std::move(handler)](const Event& event) mutable {
            std::optional<E> typed;
            try {
                typed.emplace(E::from(event));
            } catch (const BadEvent& error) {
                report(std::string(error.what()) + "; not given to its typed handlers");
                return;
            }
            handler(*typed);
        });
    }
}

using Bound = std::function<void(const Call&, Reply)>;

struct BoundFunction {
    Bound function;
    std::optional<std::set<std::string>> origins{};  // only these may call it, when given
};

struct ContextData {
    std::weak_ptr<Core> core;
    int number = 0;
    mutable std::mutex mutex;
    std::set<std::string> trusted{kPageOrigin};
    std::optional<std::string> origin{};
};

struct WindowData {
    std::weak_ptr<Core> core;
    int number = 0;
    std::shared_ptr<ContextData> context;
    std::atomic<bool> closed{false};
    Handlers handlers;
    std::mutex mutex;  // guards the members below
    std::map<std::string, BoundFunction> bound;
    std::vector<std::weak_ptr<WindowData>> children{};
    std::optional<std::string> title{};
};

// One call of the page: settled once, by the bound function, or on its behalf.
struct ReplyData {
    std::function<int(const std::string&)> sender;  // runs a script in the calling page
    std::weak_ptr<Core> core;
    long long id = 0;
    std::string name;
    std::atomic<bool> done{false};

    ~ReplyData() {
        if (!done) {
            send_failure(name + ": the program dropped the reply without answering");
        }
    }
    static Reply reply(std::shared_ptr<ReplyData> data) { return Reply(std::move(data)); }
    bool claim() { return !done.exchange(true); }
    void send_value(const nlohmann::json& value);
    void send_failure(const std::string& message);
    int send(const std::string& script) { return sender ? sender(script) : VYN_OK; }
};

// Waking an idle collector without polling: on the host's semaphore where it can be opened
// (see HostEventSemaphore), else on a condition with short sleeps. wake() posts the semaphore
// once; the woken waiter keeps that count instead of giving it back (or takes it, when its
// wait ended otherwise meanwhile), so that the count stays that of the queued events.
class EventSignal {
  public:
    void open(std::chrono::milliseconds poll_interval) {
        std::lock_guard<std::mutex> hold(mutex_);
        poll_interval_ = poll_interval;
        blocking_ = semaphore_.open();
    }
    // Only when no thread waits (the caller holds the App's collect lock).
    void close() {
        std::lock_guard<std::mutex> hold(mutex_);
        semaphore_.close();
        blocking_ = false;
    }
    bool blocking() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return blocking_;
    }
    // Ends the wait in progress, or else the next one, at once; any thread may call it.
    void wake() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (sleeping_ && blocking_) {
            if (!posted_) {
                semaphore_.post();
                posted_ = true;
            }
        } else {
            woken_ = true;
            condition_.notify_all();
        }
    }
    void wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (woken_) {
            woken_ = false;
            return;
        }
        if (!blocking_) {
            condition_.wait_for(hold, std::min(timeout, poll_interval_), [&] { return woken_; });
            woken_ = false;
            return;
        }
        sleeping_ = true;
        hold.unlock();
        bool taken = semaphore_.wait_until(std::chrono::system_clock::now() + timeout);
        hold.lock();
        sleeping_ = false;
        bool posted = posted_;
        posted_ = false;
        if (taken && !posted) {
            semaphore_.post();  // the count goes back to the library's taker
        } else if (posted && !taken) {
            semaphore_.try_take();  // wake()'s count, posted as this wait was ending
        }
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    HostEventSemaphore semaphore_;
    std::chrono::milliseconds poll_interval_{4};
    bool blocking_ = false;
    bool sleeping_ = false;
    bool posted_ = false;
    bool woken_ = false;
};

// Installs NAME=value into the environment through the library; the text stays alive.
inline void set_environment(const std::string& name, const std::string& value) {
    static std::mutex mutex;
    static std::deque<std::string> kept;
    std::lock_guard<std::mutex> hold(mutex);
    kept.push_back(name + "=" + value);
    char* entries[] = {kept.back().data(), nullptr};
    vyn_webview_env(entries);
}

class Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(AppOptions options) : options_(std::move(options)) {
        if (options_.console && *options_.console != "info" && *options_.console != "warning" &&
            *options_.console != "error" && *options_.console != "off") {
            throw std::invalid_argument("App: console must be info, warning, error or off, not " +
                                        *options_.console);
        }
        if (options_.poll_interval.count() <= 0) {
            throw std::invalid_argument("App: poll_interval must be positive");
        }
        for (const std::string& origin : options_.trusted_origins) {
            trusted_origins_.push_back(normal_origin(origin));
        }
        if (options_.allowed_origins) {
            allowed_origins_.emplace();
            for (const std::string& origin : *options_.allowed_origins) {
                allowed_origins_->push_back(normal_origin(origin));
            }
        }
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool closed() const { return closed_; }

    // ---- the run ------------------------------------------------------------------------

    void start(const std::string& function) {
        if (closed_) {
            throw AppClosed(function);
        }
        if (started_) {
            return;
        }
        {
            std::lock_guard<std::mutex> hold(open_mutex());
            if (started_) {
                return;
            }
            if (open_app() != nullptr && open_app() != this) {
                throw Error(function,
                            function + ": another App of this process is open; close it first");
            }
            std::string host = find_host(function);
            set_environment("VYN_WEBVIEW_PRG", host);
            if (options_.log_level && std::getenv("VYN_WEBVIEW_LOG_LEVEL") == nullptr) {
                set_environment("VYN_WEBVIEW_LOG_LEVEL", std::to_string(*options_.log_level));
            }
            if (!vyn_webview_valid()) {
                vyn_webview_cleanup();
                throw NotReady(function, "the host program " + host +
                                             " did not answer; see the line on standard error "
                                             "and the host's log ~/.vyn-webview.log");
            }
            open_app() = this;
            signal_.open(options_.poll_interval);
            started_ = true;
        }
        if (options_.console) {
            request("App", "console", {{"level", *options_.console}});
        }
    }

    void close() {
        closed_ = true;
        quit_ = true;
        signal_.wake();
        notify();
        std::lock_guard<std::mutex> closing(close_mutex_);
        if (ended_) {
            return;
        }
        std::vector<std::shared_ptr<WindowData>> windows;
        std::vector<std::function<void(const Event*)>> waiting;
        {
            std::lock_guard<std::mutex> hold(state_mutex_);
            for (auto& entry : windows_) {
                windows.push_back(entry.second);
            }
            windows_.clear();
            for (auto& entry : answers_) {
                if (entry.second.on_answer) {
                    waiting.push_back(std::move(entry.second.on_answer));
                }
            }
            answers_.clear();
            posted_.clear();
            pending_.clear();
        }
        for (auto& window : windows) {
            window->closed = true;
        }
        for (auto& on_answer : waiting) {
            on_answer(nullptr);
        }
        {
            // Taken so that no collector waits on the semaphore while it goes.
            std::lock_guard<std::mutex> collecting(collect_mutex_);
            std::lock_guard<std::mutex> hold(open_mutex());
            signal_.close();
            if (started_) {
                vyn_webview_cleanup();
            }
            if (open_app() == this) {
                open_app() = nullptr;
            }
        }
        ended_ = true;
        notify();
    }

    bool ready() const { return !closed_ && Record(vyn_webview_info()) != nullptr; }

    bool waits_without_polling() {
        start("waits_without_polling");
        return signal_.blocking();
    }

    // ---- host requests ------------------------------------------------------------------

    // A request to the host itself: call_js on window 0 with {"op": op, ...members}.
    nlohmann::json request(const std::string& function, const std::string& op,
                           nlohmann::json members = nlohmann::json::object()) {
        start(function);
        members["op"] = op;
        std::string text;
        try {
            text = members.dump();
        } catch (const nlohmann::json::exception& error) {
            throw std::invalid_argument(function + ": " + plain_json_message(error.what()));
        }
        Record result(vyn_webview_call_js(0, text.c_str()));
        if (result == nullptr) {
            throw NotReady(function);
        }
        int code = result->jsResult.code;
        std::string answer = result->jsResult.text;
        if (code != 0) {
            throw HostError(function, code, answer);
        }
        nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
        if (!parsed.is_object()) {
            throw Error(function, function + ": the host's answer is not a JSON object: " +
                                      answer.substr(0, 200));
        }
        return parsed;
    }

    // Whether the host answers the request `op` (asked once per run with hello).
    bool offers(const std::string& op) {
        std::unique_lock<std::mutex> hold(state_mutex_);
        if (!host_ops_) {
            hold.unlock();
            std::set<std::string> ops;
            try {
                for (const auto& name : request("hello", "hello").value("ops", nlohmann::json())) {
                    if (name.is_string()) {
                        ops.insert(name.get<std::string>());
                    }
                }
            } catch (const HostError&) {
            }
            hold.lock();
            host_ops_ = std::move(ops);
        }
        return host_ops_->count(op) != 0;
    }

    // A window command's code, or the exception it stands for.
    int window_code(const std::string& function, int code, WindowData& window,
                    const std::string& detail = "") {
        if (code == VYN_ERROR_NO_WINDOW) {
            mark_closed(window);
            throw WindowClosed(function, "the host has no window " + std::to_string(window.number));
        }
        if (code == VYN_ERROR_SCRIPT) {
            throw ScriptError(function, detail);
        }
        if (code < 0) {
            throw HostError(function, code, detail);
        }
        if (code == VYN_NOT_READY && !ready()) {
            throw NotReady(function);
        }
        return code;
    }

    // ---- contexts and windows -------------------------------------------------------------

    Context context(const std::string& boilerplate_js, const std::optional<std::string>& pem) {
        start("context");
        int number = vyn_webview_new_context(boilerplate_js.c_str(), pem ? pem->c_str() : nullptr);
        if (number == 0) {
            if (!ready()) {
                throw NotReady("new_context");
            }
            throw HostError("new_context", 0,
                            "the host refused the context (is pem_cert one PEM certificate?)");
        }
        auto data = std::make_shared<ContextData>();
        data->core = weak_from_this();
        data->number = number;
        Context context(data);
        if (options_.assets) {
            context.serve(*options_.assets);
        }
        for (const std::string& origin : trusted_origins_) {
            context.trust(origin);
        }
        if (allowed_origins_) {
            context.allow_navigation(allowed_origins_);
        }
        for (const std::string& origin :
             offers("trust") ? function_origins() : std::vector<std::string>()) {
            request("bind", "trust", {{"ctx", number}, {"origin", origin}});
        }
        std::lock_guard<std::mutex> hold(state_mutex_);
        contexts_.push_back(data);
        return context;
    }

    Context default_context() {
        std::lock_guard<std::mutex> creating(default_context_mutex_);
        if (!default_context_) {
            default_context_ = context("", std::nullopt);
        }
        return *default_context_;
    }

    Window create_window(const std::shared_ptr<ContextData>& context, const WindowOptions& options,
                         const Window* parent) {
        if (options.url && options.html) {
            throw std::invalid_argument("window: give url or html, not both");
        }
        nlohmann::json members = window_members(options);
        start("window");
        if (parent != nullptr) {
            parent->check("window");
        }
        bool before_show = offers("next_window");
        std::string beyond;
        for (const auto& member : members.items()) {
            if (member.key() != "title" && member.key() != "size" && member.key() != "position") {
                beyond += (beyond.empty() ? "" : ", ") + member.key();
            }
        }
        if (!beyond.empty() && !before_show) {
            throw HostError("window", VYN_ERROR_UNKNOWN_COMMAND,
                            "this host has no window options (" + beyond + ")");
        }
        int number = 0;
        {
            std::lock_guard<std::mutex> creating(create_mutex_);
            if (before_show && !members.empty()) {
                members["context"] = context->number;
                request("window", "next_window", members);
            }
            number = vyn_webview_create(context->number, parent != nullptr ? parent->number() : 0);
            if (number == 0) {
                if (!ready()) {
                    throw NotReady("create");
                }
                throw HostError(
                    "create", 0,
                    "the host refused a window in context " + std::to_string(context->number));
            }
        }
        Window window(adopt(number, context));
        if (parent != nullptr) {
            std::lock_guard<std::mutex> hold(parent->data_->mutex);
            parent->data_->children.push_back(window.data_);
        }
        if (options.title) {
            std::lock_guard<std::mutex> hold(window.data_->mutex);
            window.data_->title = options.title;
        }
        if (!before_show) {
            // A host without window options gets them as commands, after the first show.
            if (options.title) {
                window.title(*options.title);
            }
            if (options.size.given()) {
                window.resize(options.size.width, options.size.height);
            }
            if (options.position) {
                window.move(options.position->x, options.position->y);
            }
        }
        if (options.html) {
            window.set_html(*options.html);
        } else if (options.url) {
            window.navigate(*options.url);
        }
        return window;
    }

    std::vector<Window> windows() const {
        std::lock_guard<std::mutex> hold(state_mutex_);
        std::vector<Window> open;
        for (const auto& entry : windows_) {
            open.push_back(Window(entry.second));
        }
        return open;
    }

    void mark_closed(WindowData& window) {
        window.closed = true;
        std::vector<std::weak_ptr<WindowData>> children;
        {
            std::lock_guard<std::mutex> hold(window.mutex);
            children.swap(window.children);
        }
        {
            std::lock_guard<std::mutex> hold(state_mutex_);
            auto found = windows_.find(window.number);
            if (found != windows_.end() && found->second.get() == &window) {
                windows_.erase(found);
            }
        }
        notify();
        for (auto& child : children) {
            if (auto open = child.lock()) {
                mark_closed(*open);
            }
        }
    }

    // ---- functions the pages call ---------------------------------------------------------

    void bind(std::map<std::string, BoundFunction>& table, std::mutex& mutex,
              const std::string& name, Bound function, const BindOptions& options,
              const std::vector<std::shared_ptr<ContextData>>& contexts) {
        if (name.empty()) {
            throw std::invalid_argument("bind: the name is empty");
        }
        BoundFunction entry{std::move(function), std::nullopt};
        if (options.origins) {
            entry.origins.emplace();
            for (const std::string& origin : *options.origins) {
                entry.origins->insert(normal_origin(origin));
            }
            // The host passes calls from these origins on; which function they may call is
            // checked here. A host without trust passes none of them (safe, if useless).
            bool trusting = !contexts.empty() && offers("trust");
            for (const auto& context :
                 trusting ? contexts : std::vector<std::shared_ptr<ContextData>>()) {
                for (const std::string& origin : *entry.origins) {
                    request("bind", "trust", {{"ctx", context->number}, {"origin", origin}});
                }
            }
        }
        std::lock_guard<std::mutex> hold(mutex);
        table[name] = std::move(entry);
    }

    void bind_for_app(const std::string& name, Bound function, const BindOptions& options) {
        std::vector<std::shared_ptr<ContextData>> contexts;
        if (options.origins && started_) {
            std::lock_guard<std::mutex> hold(state_mutex_);
            contexts = contexts_;
        }
        bind(bound_, bound_mutex_, name, std::move(function), options, contexts);
    }

    void unbind_for_app(const std::string& name) {
        std::lock_guard<std::mutex> hold(bound_mutex_);
        bound_.erase(name);
    }

    Handlers handlers;

    // ---- answers that come later as events ------------------------------------------------

    // Calls on_answer with the event of `code` whose "id" is `id` as soon as it is collected
    // (at once when it was already), or with null when the App closes first.
    void expect(int code, long long id, std::function<void(const Event*)> on_answer) {
        std::optional<Event> answer;
        {
            std::lock_guard<std::mutex> hold(state_mutex_);
            if (closed_) {
                answer.reset();
            } else {
                Slot& slot = answers_[{code, id}];
                if (slot.event) {
                    answer = std::move(slot.event);
                    answers_.erase({code, id});
                } else {
                    slot.on_answer = std::move(on_answer);
                    return;
                }
            }
        }
        on_answer(answer ? &*answer : nullptr);
    }

    // Waits until ready() holds (or `deadline` passes: false), collecting and dispatching the
    // events meanwhile unless a loop of another thread does.
    template <class Ready>
    bool wait_until(const std::string& function, Ready is_ready,
                    std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        while (true) {
            {
                std::unique_lock<std::mutex> hold(state_mutex_);
                if (is_ready()) {
                    return true;
                }
                if (closed_) {
                    throw AppClosed(function);
                }
                if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                    return false;
                }
                bool other_loop = loop_thread_ && *loop_thread_ != std::this_thread::get_id();
                if (other_loop) {
                    state_condition_.wait_for(hold, std::chrono::milliseconds(50));
                    continue;
                }
            }
            std::unique_lock<std::mutex> collecting(collect_mutex_, std::try_to_lock);
            if (!collecting.owns_lock()) {
                // Another waiting thread collects; the answer wakes this one.
                std::unique_lock<std::mutex> hold(state_mutex_);
                if (!is_ready()) {
                    state_condition_.wait_for(hold, std::chrono::milliseconds(50));
                }
                continue;
            }
            auto slice = std::chrono::milliseconds(250);
            if (deadline) {
                slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            *deadline - std::chrono::steady_clock::now()) +
                                            std::chrono::milliseconds(1));
            }
            std::vector<Event> answers = collect(slice, false);
            collecting.unlock();
            settle(answers);
            run_posted();
            dispatch_pending();
        }
    }

    // ---- the loop -----------------------------------------------------------------------

    void run(const char* function, std::optional<std::chrono::steady_clock::time_point> until) {
        start(function);
        LoopGuard guard(*this, function);
        while (true) {
            run_posted();
            dispatch_pending();
            std::chrono::milliseconds wait = kIdleSlice;
            {
                std::lock_guard<std::mutex> hold(state_mutex_);
                if (quit_ || closed_ || (!until && windows_.empty() && pending_.empty())) {
                    return;
                }
            }
            if (until) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *until - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    return;
                }
                wait = std::min(wait, left + std::chrono::milliseconds(1));
            }
            collect_and_settle(wait);
        }
    }

    std::size_t pump(std::chrono::milliseconds timeout) {
        start("pump");
        LoopGuard guard(*this, "pump");
        std::size_t done = run_posted() + dispatch_pending();
        if (done == 0) {
            collect_and_settle(timeout);
            done = run_posted() + dispatch_pending();
        }
        return done;
    }

    void quit() {
        quit_ = true;
        signal_.wake();
        notify();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> hold(state_mutex_);
            if (closed_) {
                return;
            }
            posted_.push_back(std::move(work));
        }
        signal_.wake();
        notify();
    }

    // ---- the App's handling of one event --------------------------------------------------

    void dispatch(const Event& event) {
        std::shared_ptr<WindowData> window = event.window.data_;
        if (window != nullptr && event.code == VYN_EVENT_CLOSED) {
            mark_closed(*window);
        } else if (window != nullptr && event.code == VYN_EVENT_TITLE_CHANGED &&
                   event.data.contains("title") && event.data["title"].is_string()) {
            std::lock_guard<std::mutex> hold(window->mutex);
            window->title = event.data["title"].get<std::string>();
        }
        std::vector<Handler> called =
            window ? window->handlers.of(event.code) : std::vector<Handler>();
        for (Handler& handler : handlers.of(event.code)) {
            called.push_back(std::move(handler));
        }
        for (Handler& handler : called) {
            handler(event);
        }
        bool handled = handlers.has(event.code) || (window && window->handlers.has(event.code));
        if (event.code == VYN_EVENT_CONSOLE && !handled) {
            log_console(event);
        } else if (event.code == VYN_EVENT_CALL) {
            answer_call(event);
        } else if (event.code == VYN_EVENT_CLOSE_REQUESTED && !handled && window &&
                   !window->closed) {
            Window(window).close();
        }
    }

  private:
    friend class vyn::Window;
    friend class vyn::Context;

    struct Slot {
        std::optional<Event> event;                   // collected, not yet asked for
        std::function<void(const Event*)> on_answer;  // asked for, not yet collected
    };

    class LoopGuard {
      public:
        LoopGuard(Core& core, const char* function) : core_(core) {
            std::lock_guard<std::mutex> hold(core_.state_mutex_);
            if (core_.loop_thread_) {
                throw std::logic_error(std::string(function) + ": the App's loop already runs");
            }
            core_.loop_thread_ = std::this_thread::get_id();
        }
        ~LoopGuard() {
            {
                std::lock_guard<std::mutex> hold(core_.state_mutex_);
                core_.loop_thread_.reset();
            }
            core_.quit_ = false;
            core_.notify();
        }
        LoopGuard(const LoopGuard&) = delete;
        LoopGuard& operator=(const LoopGuard&) = delete;

      private:
        Core& core_;
    };

    static std::mutex& open_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static Core*& open_app() {
        static Core* app = nullptr;
        return app;
    }

    std::string find_host(const std::string& function) const {
        auto usable = [&](const std::string& path, const char* named_by) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) {
                throw HostNotFound(
                    function, std::string(named_by) + " names " + path + ", which is not a file");
            }
            return path;
        };
        if (options_.host) {
            return usable(*options_.host, "AppOptions::host");
        }
        const char* from_environment = std::getenv("VYN_WEBVIEW_PRG");
        if (from_environment != nullptr && *from_environment != '\0') {
            return usable(from_environment, "VYN_WEBVIEW_PRG");
        }
        std::string tried;
#ifdef VYNWEBVIEW_INSTALLED_HOST
        std::error_code error;
        if (std::filesystem::is_regular_file(VYNWEBVIEW_INSTALLED_HOST, error)) {
            return VYNWEBVIEW_INSTALLED_HOST;
        }
        tried = ", and the installed host " + std::string(VYNWEBVIEW_INSTALLED_HOST) +
                " does not exist";
#endif
        throw HostNotFound(
            function, "give AppOptions::host or set VYN_WEBVIEW_PRG to the host program" + tried);
    }

    std::vector<std::string> function_origins() const {
        std::set<std::string> origins;
        std::lock_guard<std::mutex> hold(bound_mutex_);
        for (const auto& entry : bound_) {
            if (entry.second.origins) {
                origins.insert(entry.second.origins->begin(), entry.second.origins->end());
            }
        }
        return {origins.begin(), origins.end()};
    }

    std::shared_ptr<WindowData> adopt(int number, const std::shared_ptr<ContextData>& context) {
        auto data = std::make_shared<WindowData>();
        data->core = weak_from_this();
        data->number = number;
        data->context = context;
        std::lock_guard<std::mutex> hold(state_mutex_);
        windows_[number] = data;
        return data;
    }

    void notify() {
        { std::lock_guard<std::mutex> hold(state_mutex_); }
        state_condition_.notify_all();
    }

    // Reads one event and finds its window; a window the page opened becomes one of the
    // App's windows here, so that the events after it find it.
    Event parse(int code, const char* text) {
        Event event;
        event.code = code;
        event.text = text;
        event.data = nlohmann::json::parse(event.text, nullptr, false);
        if (event.data.is_discarded()) {
            event.data = nullptr;
        }
        auto integer = [&](const char* name) {
            auto found = event.data.is_object() ? event.data.find(name) : event.data.end();
            return event.data.is_object() && found != event.data.end() && found->is_number_integer()
                       ? found->get<int>()
                       : 0;
        };
        int wv = integer("wv");
        std::lock_guard<std::mutex> hold(state_mutex_);
        auto found = windows_.find(wv);
        if (found != windows_.end()) {
            event.window = Window(found->second);
        } else if (code == VYN_EVENT_NEW_WINDOW && wv != 0) {
            auto opener = windows_.find(integer("opener"));
            if (opener != windows_.end()) {
                auto data = std::make_shared<WindowData>();
                data->core = weak_from_this();
                data->number = wv;
                data->context = opener->second->context;
                windows_[wv] = data;
                event.window = Window(data);
            }
        }
        return event;
    }

    bool stop_collecting(bool loop) {
        std::lock_guard<std::mutex> hold(state_mutex_);
        return closed_ || (loop && (quit_ || !posted_.empty()));
    }

    // Takes every waiting event, waiting up to `timeout` for the first; queues them for
    // dispatch and returns those that are answers. The caller holds collect_mutex_.
    std::vector<Event> collect(std::chrono::milliseconds timeout, bool loop) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            std::vector<Event> taken;
            for (Record record; (record = Record(vyn_webview_get_event())) != nullptr;) {
                taken.push_back(parse(record->event.code, record->event.text));
            }
            if (!taken.empty()) {
                std::vector<Event> answers;
                std::lock_guard<std::mutex> hold(state_mutex_);
                for (Event& event : taken) {
                    if (event.code == VYN_EVENT_DIALOG_ANSWER ||
                        event.code == VYN_EVENT_MESSAGE_BOX_ANSWER ||
                        event.code == VYN_EVENT_SCRIPT_RESULT) {
                        answers.push_back(event);
                    }
                    pending_.push_back(std::move(event));
                }
                return answers;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || stop_collecting(loop)) {
                return {};
            }
            if (!ready_cheap()) {
                throw NotReady("App", "the host is gone");
            }
            signal_.wait(std::min(left + std::chrono::milliseconds(1), kIdleSlice));
        }
        return {};
    }

    void collect_and_settle(std::chrono::milliseconds timeout) {
        std::vector<Event> answers;
        {
            std::lock_guard<std::mutex> collecting(collect_mutex_);
            answers = collect(timeout, true);
        }
        settle(answers);
    }

    // Hands answers to those who wait for them; keeps the others for a while.
    void settle(std::vector<Event>& answers) {
        for (Event& event : answers) {
            auto id = event.data.is_object() ? event.data.find("id") : event.data.end();
            if (!event.data.is_object() || id == event.data.end() || !id->is_number_integer()) {
                continue;
            }
            std::pair<int, long long> key{event.code, id->get<long long>()};
            std::function<void(const Event*)> on_answer;
            {
                std::lock_guard<std::mutex> hold(state_mutex_);
                Slot& slot = answers_[key];
                if (slot.on_answer) {
                    on_answer = std::move(slot.on_answer);
                    answers_.erase(key);
                } else {
                    slot.event = event;
                    kept_.push_back(key);
                    while (kept_.size() > kAnswersKept) {
                        auto oldest = answers_.find(kept_.front());
                        if (oldest != answers_.end() && !oldest->second.on_answer) {
                            answers_.erase(oldest);
                        }
                        kept_.pop_front();
                    }
                }
            }
            if (on_answer) {
                on_answer(&event);
            }
        }
        if (!answers.empty()) {
            notify();
        }
    }

    std::size_t dispatch_pending() {
        std::size_t done = 0;
        while (true) {
            Event event;
            {
                std::lock_guard<std::mutex> hold(state_mutex_);
                if (pending_.empty()) {
                    return done;
                }
                event = std::move(pending_.front());
                pending_.pop_front();
            }
            dispatch(event);
            ++done;
        }
    }

    std::size_t run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> hold(state_mutex_);
            work.swap(posted_);
        }
        std::size_t done = 0;
        while (!work.empty()) {
            std::function<void()> next = std::move(work.front());
            work.pop_front();
            try {
                next();
                ++done;
            } catch (...) {
                // What was posted after it still runs, in order, on the next turn.
                std::lock_guard<std::mutex> hold(state_mutex_);
                posted_.insert(posted_.begin(), work.begin(), work.end());
                throw;
            }
        }
        return done;
    }

    // events_waiting tells nothing when the host is gone; the info call does, but costs a
    // round trip, so it is made once per idle slice at most.
    bool ready_cheap() {
        auto now = std::chrono::steady_clock::now();
        if (now - ready_checked_ < kIdleSlice) {
            return true;
        }
        ready_checked_ = now;
        return ready();
    }

    static void log_console(const Event& event) {
        std::string message = event.data.value("message", std::string());
        std::string source = event.data.value("source", std::string());
        while (!source.empty() && source.back() == '/') {
            source.pop_back();
        }
        source = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
        std::cerr << "js: " << message
                  << (source.empty()
                          ? ""
                          : " (" + source + ":" + std::to_string(event.data.value("line", 0)) + ")")
                  << std::endl;
    }

    // Why the calling document may not call a function; none when it may. A function bound
    // with origins answers those only; any other the origins its window's context trusts.
    // A host that does not name the caller's origin is trusted to have checked it, except
    // for functions limited to some origins.
    static std::optional<std::string> refusal(const Call& call, const WindowData& window,
                                              const BoundFunction& function) {
        if (function.origins) {
            if (function.origins->count(call.origin) != 0) {
                return std::nullopt;
            }
        } else {
            std::lock_guard<std::mutex> hold(window.context->mutex);
            if (call.origin.empty() || window.context->trusted.count(call.origin) != 0) {
                return std::nullopt;
            }
        }
        return call.name + " cannot be called from " +
               (call.origin.empty() ? std::string("a page of unknown origin") : call.origin);
    }

    void answer_call(const Event& event) {
        std::shared_ptr<WindowData> window = event.window.data_;
        if (window == nullptr || window->closed) {
            return;
        }
        std::optional<Call> call;
        try {
            call.emplace(Call::from(event));
        } catch (const BadEvent& error) {
            report(std::string(error.what()) + "; the call is not answered");
            return;
        }
        auto data = std::make_shared<ReplyData>();
        data->core = weak_from_this();
        data->id = call->id;
        data->name = call->name;
        data->sender = [core = weak_from_this(), wv = window->number](const std::string& script) {
            std::shared_ptr<Core> app = core.lock();
            // The App that was asked is gone: nobody to answer.
            return app == nullptr || app->closed() ? VYN_OK
                                                   : vyn_webview_run_js(wv, script.c_str());
        };
        Reply reply = ReplyData::reply(data);
        std::optional<BoundFunction> function;
        {
            std::lock_guard<std::mutex> hold(window->mutex);
            auto own = window->bound.find(call->name);
            if (own != window->bound.end()) {
                function = own->second;
            }
        }
        if (!function) {
            std::lock_guard<std::mutex> hold(bound_mutex_);
            auto shared = bound_.find(call->name);
            if (shared != bound_.end()) {
                function = shared->second;
            }
        }
        if (!function) {
            reply.reject("no C++ function named \"" + call->name + "\" is bound");
            return;
        }
        if (auto refused = refusal(*call, *window, *function)) {
            reply.reject(*refused);
            return;
        }
        function->function(*call, std::move(reply));
    }

    AppOptions options_;
    std::vector<std::string> trusted_origins_{};
    std::optional<std::vector<std::string>> allowed_origins_{};
    std::atomic<bool> closed_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> quit_{false};
    bool ended_ = false;
    std::mutex close_mutex_;
    std::mutex create_mutex_;
    std::mutex default_context_mutex_;
    std::optional<Context> default_context_{};
    std::mutex collect_mutex_;
    EventSignal signal_;
    std::chrono::steady_clock::time_point ready_checked_ = std::chrono::steady_clock::now();

    // Guarded by state_mutex_; waiters wait on state_condition_.
    mutable std::mutex state_mutex_;
    std::condition_variable state_condition_;
    std::map<int, std::shared_ptr<WindowData>> windows_;
    std::vector<std::shared_ptr<ContextData>> contexts_{};
    std::map<std::pair<int, long long>, Slot> answers_;
    std::deque<std::pair<int, long long>> kept_;
    std::deque<Event> pending_;
    std::deque<std::function<void()>> posted_;
    std::optional<std::thread::id> loop_thread_{};
    std::optional<std::set<std::string>> host_ops_{};

    mutable std::mutex bound_mutex_;
    std::map<std::string, BoundFunction> bound_;
};

}  // namespace detail
}  // namespace vyn
