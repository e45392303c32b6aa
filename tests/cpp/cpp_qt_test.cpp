// The C++ App end to end against the Qt host: page calls from a real page into bound
// callables, deferred replies, evaluation of promises, window options read back, and a
// close request that a handler answers by keeping the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vynwebview.hpp>

#include "item.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CppQt : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
        vyn::AppOptions options;
        options.host = VYN_QT_HOST_PATH;
        app_ = std::make_unique<vyn::App>(options);
        app_->bind("add", [](int a, int b) { return a + b; });
        app_->bind("greet", [](const std::string& name) { return "Hello, " + name; });
        app_->bind("restock", [](Item item, int more) {
            item.count += more;
            return item;
        });
        app_->bind("fail", [](int) -> int { throw std::runtime_error("no luck"); });
        app_->bind("later", [](int a, vyn::Reply reply) {
            std::thread([a, reply]() mutable {
                std::this_thread::sleep_for(100ms);
                reply.resolve(a * 2);
            }).detach();
        });
    }
    static void TearDownTestSuite() { app_.reset(); }

    // A window showing `html`, once the page has loaded.
    static vyn::Window loaded(vyn::WindowOptions options, const std::string& html,
                              std::optional<vyn::Context> context = std::nullopt) {
        vyn::Window window = context ? context->window(options) : app_->window(options);
        bool done = false;
        vyn::HandlerId id = window.on<vyn::LoadFinished>([&](const vyn::LoadFinished& e) {
            done = e.ok;
            app_->quit();
        });
        window.set_html(html);
        app_->run_for(20s);
        window.off(id);
        EXPECT_TRUE(done) << "the page did not load";
        return window;
    }

    static std::unique_ptr<vyn::App> app_;
};

std::unique_ptr<vyn::App> CppQt::app_;

TEST_F(CppQt, APagesCallsReachBoundCallablesWithTheirTypesAndGetTheirAnswers) {
    vyn::Window window = loaded({}, "<p>calls</p>");
    EXPECT_EQ(window.evaluate("window.vyn.call('add', 2, 3)"), json(5));
    EXPECT_EQ(window.evaluate("window.vyn.call('greet', 'page')"), json("Hello, page"));
    EXPECT_EQ(window.evaluate("window.vyn.call('restock', {name: 'pen', count: 2}, 3)"),
              json::parse(R"({"name":"pen","count":5})"));
    EXPECT_EQ(window.evaluate("window.vyn.call('later', 21)"), json(42));
    struct Case {
        const char* script;
        const char* message;
    };
    const Case refused[] = {
        {"window.vyn.call('fail', 1)", "Error: no luck"},
        {"window.vyn.call('add', 1, 'x')",
         "Error: add: argument 2 must be an integer, not string \"x\""},
        {"window.vyn.call('add', 1.5, 2)",
         "Error: add: argument 1 must be an integer, not number 1.5"},
    };
    for (const Case& c : refused) {
        try {
            window.evaluate(c.script);
            ADD_FAILURE() << c.script << " was answered";
        } catch (const vyn::ScriptError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // A page's click answered while the loop runs: the promise's value reaches the page.
    std::string posted;
    window.on<vyn::Message>([&](const vyn::Message& m) {
        posted = m.text;
        app_->quit();
    });
    window.run("window.vyn.call('add', 40, 2).then(v => window.vyn.post('sum ' + v))");
    app_->run_for(20s);
    EXPECT_EQ(posted, "sum 42");
    window.close();
}

TEST_F(CppQt, EvaluationAwaitsPromisesReportsThePagesErrorsAndCancels) {
    vyn::Window window = loaded({}, "<p>evaluate</p>");
    EXPECT_EQ(window.evaluate("new Promise(r => setTimeout(() => r({n: 42}), 50))"),
              json::parse(R"({"n":42})"));
    try {
        window.evaluate("Promise.reject(new TypeError('nope'))");
        FAIL() << "a rejected promise gave a value";
    } catch (const vyn::ScriptError& error) {
        EXPECT_EQ(error.message(), "TypeError: nope");
    }
    vyn::Evaluation never = window.evaluate_async("new Promise(() => {})");
    EXPECT_EQ(never.wait_for(200ms), std::future_status::timeout);
    never.cancel();
    EXPECT_THROW(never.get(), vyn::Cancelled);
    window.close();
}

TEST_F(CppQt, TypedOptionsAreReadBackWithInfo) {
    vyn::WindowOptions options;
    options.set_title("Options")
        .set_size(640, 420)
        .set_resizable(false)
        .set_on_top()
        .set_min_size(200, 100)
        .set_background_color("#1e1e1e")
        .set_zoom(1.5);
    vyn::Window window = loaded(options, "<p>options</p>");
    vyn::WindowInfo info = window.info();
    EXPECT_EQ(info.title, "Options");
    EXPECT_EQ(info.size, (vyn::Size{640, 420}));
    EXPECT_FALSE(info.resizable);
    EXPECT_TRUE(info.on_top);
    EXPECT_EQ(info.min_size, (vyn::Size{200, 100}));
    EXPECT_EQ(info.background_color, "#1e1e1e");
    EXPECT_DOUBLE_EQ(info.zoom, 1.5);
    EXPECT_EQ(window.title(), "Options");
    window.on_top(false);
    window.zoom(1.0);
    EXPECT_FALSE(window.on_top());
    EXPECT_DOUBLE_EQ(window.zoom(), 1.0);
    window.close();
}

TEST_F(CppQt, ScreensAndCookiesComeAsTypedValues) {
    std::vector<vyn::Screen> screens = app_->screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(std::count_if(screens.begin(), screens.end(),
                            [](const vyn::Screen& s) { return s.primary; }),
              1);
    EXPECT_GT(screens[0].geometry.width, 0);
    EXPECT_GT(screens[0].available.height, 0);

    // The browser keeps a context's cookies once the context has a page.
    vyn::Context context = app_->context();
    vyn::Window window = loaded({}, "<p>cookies</p>", context);
    vyn::NewCookie cookie;
    cookie.name = "flavour";
    cookie.value = "oat";
    cookie.url = "http://127.0.0.1/";
    cookie.expires = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + 1h)
                         .count();
    vyn::Cookie stored = context.set_cookie(cookie);
    EXPECT_EQ(stored.name, "flavour");
    EXPECT_EQ(stored.value, "oat");
    EXPECT_EQ(stored.domain, "127.0.0.1");
    EXPECT_EQ(stored.expires, cookie.expires);
    std::vector<vyn::Cookie> listed = context.cookies("127.0.0.1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].value, "oat");
    EXPECT_EQ(context.delete_cookies("flavour"), 1);
    EXPECT_TRUE(context.cookies().empty());
    window.close();
}

TEST_F(CppQt, ACloseRequestWithAHandlerKeepsTheWindowAndWithoutOneClosesIt) {
    vyn::Window kept = loaded({}, "<p>stay</p>");
    int asked = 0;
    kept.on<vyn::CloseRequested>([&](const vyn::CloseRequested&) {
        ++asked;
        app_->quit();
    });
    kept.run("window.close()");
    app_->run_for(20s);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(kept.closed());
    EXPECT_EQ(kept.evaluate("document.body.textContent"), json("stay"));

    vyn::Window plain = loaded({}, "<p>go</p>");
    kept.close();
    plain.run("window.close()");
    app_->run();  // until the App has closed the last window
    EXPECT_TRUE(plain.closed());
    EXPECT_TRUE(app_->windows().empty());
}

}  // namespace
