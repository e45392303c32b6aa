// The C++ App against the stand-in host: the run's lifecycle and its records, page calls
// answered by bound callables, evaluation, typed and generic events, and the loop's wake.
//
// The stand-in settles an evaluation "@stub call NAME ARGS" with the page's answer to the
// CALL event it posts (window.vyn.reply / fail), so a bound callable's answer comes back as
// the evaluation's value or its ScriptError; a run_js line "@stub event CODE TEXT" posts an
// event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <vynwebview.hpp>

#include "item.h"

#include "stub_host.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CppApp : public ::testing::Test {
  protected:
    void SetUp() override {
        stubhost::useStubHost(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty()); }

    // Posts an event of the window's own number through the stand-in host.
    static void post_event(vyn::Window& window, int code, const std::string& members) {
        window.run("@stub event " + std::to_string(code) + " {\"wv\":" +
                   std::to_string(window.number()) + (members.empty() ? "" : "," + members) + "}");
    }
};

TEST_F(CppApp, AnAppStartsTheHostOnFirstUseAndEndsTheRunWhenDestroyed) {
    vyn::Window kept;
    {
        vyn::App app;
        app.bind("f", [] { return 1; }, {std::vector<std::string>{"https://example.org"}});
        app.on<vyn::Resized>([](const vyn::Resized&) {});
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());  // nothing until used
        kept = app.window(vyn::WindowOptions{}.set_title("first").set_html("<p>x</p>"));
        EXPECT_FALSE(kept.closed());
        EXPECT_EQ(app.windows().size(), 1u);
        EXPECT_EQ(kept.title(), "first");
        EXPECT_FALSE(stubhost::namedObjectsOfThisProcess().empty());
        // One App at a time: a second would share the one host.
        vyn::App second;
        EXPECT_THROW(second.window(), vyn::Error);
    }
    EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    EXPECT_TRUE(kept.closed());
    try {
        kept.navigate("https://example.org/");
        FAIL() << "a window of a closed App took a command";
    } catch (const vyn::WindowClosed& error) {
        EXPECT_STREQ(error.what(), "navigate: window 101 belongs to an App that is closed");
    }
    // The next App starts a run of its own.
    vyn::App again;
    EXPECT_EQ(again.window().number(), 101);
}

TEST_F(CppApp, AClosedWindowRefusesCommandsAndAMissingHostIsNamed) {
    vyn::App app;
    vyn::Window window = app.window();
    window.close();
    window.close();  // twice is allowed
    EXPECT_TRUE(window.closed());
    EXPECT_TRUE(app.windows().empty());
    EXPECT_THROW(window.resize(10, 10), vyn::WindowClosed);
    EXPECT_THROW(window.evaluate("1"), vyn::WindowClosed);
    // The stand-in has no window options: only title, size and position can be had.
    try {
        app.window(vyn::WindowOptions{}.set_on_top());
        FAIL() << "the stand-in took window options it does not have";
    } catch (const vyn::HostError& error) {
        EXPECT_EQ(error.code(), VYN_ERROR_UNKNOWN_COMMAND);
        EXPECT_EQ(error.detail(), "this host has no window options (on_top)");
    }
    app.close();
    vyn::AppOptions options;
    options.host = "/nonexistent/vynwebview_prg";
    vyn::App missing(options);
    EXPECT_THROW(missing.start(), vyn::HostNotFound);
}

TEST_F(CppApp, PageCallsReachBoundCallablesWithConvertedArgumentsAndAnswer) {
    vyn::App app;
    app.bind("add", [](int a, int b) { return a + b; });
    app.bind("greet", [](const std::string& name) { return "Hello, " + name; });
    app.bind("restock", [](Item item, int more) {
        item.count += more;
        return item;
    });
    app.bind("fail", [](int) -> int { throw std::runtime_error("no luck"); });
    vyn::Window window = app.window();
    window.bind("add", [](int a, int b) { return a * b; }, {});  // the window's own first
    vyn::Window other = app.window();

    EXPECT_EQ(window.evaluate("@stub call add [6,7]"), json(42));
    EXPECT_EQ(other.evaluate("@stub call add [6,7]"), json(13));
    EXPECT_EQ(other.evaluate("@stub call greet [\"page\"]"), json("Hello, page"));
    EXPECT_EQ(other.evaluate(R"(@stub call restock [{"name":"pen","count":2},3])"),
              json::parse(R"({"name":"pen","count":5})"));

    struct Case {
        std::string script;
        std::string message;
    };
    const Case refused[] = {
        {"@stub call fail [1]", "Error: no luck"},
        {"@stub call add [1,\"2\"]", "Error: add: argument 2 must be an integer, not string \"2\""},
        {"@stub call add [1]", "Error: add takes 2 arguments, not 1"},
        {R"(@stub call restock [{"name":"pen"},1])",
         "Error: restock: argument 1: key 'count' not found"},
        {"@stub call nothing []", "Error: no C++ function named \"nothing\" is bound"},
    };
    for (const Case& c : refused) {
        try {
            other.evaluate(c.script);
            ADD_FAILURE() << c.script << " was answered";
        } catch (const vyn::ScriptError& error) {
            EXPECT_EQ(error.message(), c.message) << c.script;
        }
    }
}

TEST_F(CppApp, OnlyTheOriginsAFunctionIsBoundForReachIt) {
    vyn::App app;
    vyn::Window window = app.window();
    // The stand-in names no origin; a function limited to origins refuses such a caller,
    // while one open to the context's trusted origins takes it (the host has checked).
    window.bind("open", []() { return 1; });
    window.bind("limited", []() { return 2; }, {std::vector<std::string>{"https://example.org"}});
    EXPECT_EQ(window.evaluate("@stub call open []"), json(1));
    try {
        window.evaluate("@stub call limited []");
        FAIL() << "a caller of unknown origin reached a function limited to origins";
    } catch (const vyn::ScriptError& error) {
        EXPECT_EQ(error.message(), "Error: limited cannot be called from a page of unknown origin");
    }
}

TEST_F(CppApp, ADeferredReplyAnswersFromAnotherThreadWhileTheLoopGoesOn) {
    vyn::App app;
    std::vector<std::thread> workers;
    std::thread::id loop_thread;
    app.bind("later", [&](int a, vyn::Reply reply) {
        loop_thread = std::this_thread::get_id();
        workers.emplace_back([a, reply]() mutable {
            std::this_thread::sleep_for(50ms);
            reply.resolve(json{{"twice", a * 2}});
        });
    });
    app.bind("dropped", [](vyn::Reply) {});
    vyn::Window window = app.window();
    std::promise<void> running;
    app.post([&] { running.set_value(); });
    std::thread loop([&] { app.run(); });
    running.get_future().wait();
    // The loop runs in another thread: the bound callables run there, not here.
    EXPECT_EQ(window.evaluate("@stub call later [21]"), json::parse(R"({"twice":42})"));
    EXPECT_EQ(loop_thread, loop.get_id());
    EXPECT_THROW(
        {
            try {
                window.evaluate("@stub call dropped []");
            } catch (const vyn::ScriptError& error) {
                EXPECT_EQ(error.message(),
                          "Error: dropped: the program dropped the reply without answering");
                throw;
            }
        },
        vyn::ScriptError);
    app.quit();
    loop.join();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

TEST_F(CppApp, EvaluationsGiveValuesErrorsAndCanBeCancelled) {
    vyn::App app;
    vyn::Window window = app.window();
    EXPECT_EQ(window.evaluate(R"(@stub answer 0 {"a":[1,2]})"), json::parse(R"({"a":[1,2]})"));
    try {
        window.evaluate("@stub answer -3 TypeError: x is undefined");
        FAIL() << "a script that threw gave a value";
    } catch (const vyn::ScriptError& error) {
        EXPECT_EQ(error.message(), "TypeError: x is undefined");
        EXPECT_STREQ(error.what(), "evaluate: the script threw: TypeError: x is undefined");
    }
    vyn::Evaluation pending = window.evaluate_async("@stub pending");
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    pending.cancel();
    EXPECT_THROW(pending.get(), vyn::Cancelled);

    // The callback form runs on the loop's thread, after the outcome came.
    std::promise<std::thread::id> ran;
    vyn::Evaluation called =
        window.evaluate_async(R"(@stub answer 0 "v")", [&](const vyn::Outcome& outcome) {
            EXPECT_EQ(outcome.value(), json("v"));
            ran.set_value(std::this_thread::get_id());
            app.quit();
        });
    app.run();
    EXPECT_EQ(ran.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(called.get(), json("v"));

    // An evaluation of a window that closes, and one of an App that closes, end too.
    vyn::Evaluation of_closed = window.evaluate_async("@stub pending");
    window.close();
    EXPECT_THROW(of_closed.get(), vyn::WindowClosed);
    vyn::Window last = app.window();
    vyn::Evaluation of_app = last.evaluate_async("@stub pending");
    app.close();
    EXPECT_THROW(of_app.get(), vyn::AppClosed);
}

TEST_F(CppApp, CallersWaitingAtOnceWithoutALoopEachGetTheirOwnAnswer) {
    vyn::App app;
    vyn::Window window = app.window();
    app.bind("echo", [](int n) { return n; });
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                int n = t * 100 + i;
                // One collects while the others wait for what it hands them.
                json value = i % 2 == 0
                                 ? window.evaluate("@stub answer 0 " + std::to_string(n))
                                 : window.evaluate("@stub call echo [" + std::to_string(n) + "]");
                right += value == json(n) ? 1 : 0;
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(right, 80);
}

TEST_F(CppApp, AHostThatDiesMakesCommandsAndTheLoopNotReady) {
    setenv("VYN_STUB_MODE", "die-on-6", 1);  // the stand-in ends at set_url
    vyn::App app;
    vyn::Window window = app.window();
    EXPECT_THROW(window.navigate("https://example.org/"), vyn::NotReady);
    EXPECT_THROW(app.run(), vyn::NotReady);
}

TEST_F(CppApp, EventsReachTypedHandlersAndUnknownCodesComeAsGenericEvents) {
    vyn::App app;
    vyn::Window window = app.window();
    std::vector<std::string> seen;
    window.on<vyn::Resized>([&](const vyn::Resized& e) {
        EXPECT_EQ(e.window, window);
        seen.push_back("window resized " + std::to_string(e.width) + "x" +
                       std::to_string(e.height));
    });
    app.on<vyn::Resized>(
        [&](const vyn::Resized& e) { seen.push_back("app resized " + std::to_string(e.width)); });
    app.on<vyn::Event>(
        [&](const vyn::Event& e) { seen.push_back("any " + std::to_string(e.code)); });
    window.on(31,
              [&](const vyn::Event& e) { seen.push_back("code 31: " + e.data.value("x", "")); });

    post_event(window, VYN_EVENT_RESIZED, R"("w":800,"h":600)");
    post_event(window, 31, R"("x":"new kind")");
    post_event(window, VYN_EVENT_RESIZED, R"("w":1)");  // no "h": generic handlers only
    while (app.pump(200ms) != 0) {
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"window resized 800x600", "app resized 800", "any 7",
                                              "code 31: new kind", "any 31", "any 7"}));
}

TEST_F(CppApp, ACloseRequestClosesTheWindowUnlessAHandlerKeepsIt) {
    vyn::App app;
    vyn::Window kept = app.window();
    vyn::Window plain = app.window();
    int asked = 0;
    kept.on<vyn::CloseRequested>([&](const vyn::CloseRequested&) { ++asked; });
    post_event(kept, VYN_EVENT_CLOSE_REQUESTED, "");
    post_event(plain, VYN_EVENT_CLOSE_REQUESTED, "");
    while (app.pump(200ms) != 0) {
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(kept.closed());
    EXPECT_TRUE(plain.closed());
    EXPECT_EQ(app.windows(), std::vector<vyn::Window>{kept});
    // run() returns once the last window is closed.
    post_event(kept, VYN_EVENT_CLOSED, "");
    app.run();
    EXPECT_TRUE(kept.closed());
}

TEST_F(CppApp, TheLoopSleepsAndWakesAtOnceForQuitAndPostedWork) {
    vyn::App app;
    vyn::Window window = app.window();
    EXPECT_TRUE(app.waits_without_polling());
    std::thread::id ran_on;
    std::thread other([&] {
        std::this_thread::sleep_for(100ms);
        app.post([&] { ran_on = std::this_thread::get_id(); });
        std::this_thread::sleep_for(100ms);
        app.quit();
    });
    auto start = std::chrono::steady_clock::now();
    app.run();  // idle, it would sleep 2 s at a time
    auto took = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_LT(took, 1500ms);
    // An event the host posts wakes the loop as well.
    std::atomic<bool> got{false};
    window.on<vyn::Moved>([&](const vyn::Moved&) {
        got = true;
        app.quit();
    });
    std::thread poster([&] {
        std::this_thread::sleep_for(100ms);
        post_event(window, VYN_EVENT_MOVED, R"("x":1,"y":2)");
    });
    start = std::chrono::steady_clock::now();
    app.run_for(10s);
    took = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_TRUE(got);
    EXPECT_LT(took, 1500ms);
    // run_for ends when its time is up.
    start = std::chrono::steady_clock::now();
    app.run_for(150ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

}  // namespace
