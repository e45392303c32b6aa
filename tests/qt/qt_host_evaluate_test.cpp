// The host's own requests against the real host: evaluation that answers at once and
// reports its outcome as an event, its settling by cancel, navigation and closing, a
// renderer process that is killed, and the page's console as events.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class EvaluateTest : public HostSuite<EvaluateTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(200)); }

    static std::optional<Event> scriptResult(int wv, int id,
                                             std::chrono::milliseconds limit = 20s) {
        return events_.waitFor(
            VYN_EVENT_SCRIPT_RESULT, wv,
            [id](const JSON& value) { return integerMember(value, "id") == id; }, limit);
    }

    // Runs `js` in the page, then a last console.error with `mark`, and returns the CONSOLE
    // events of the window up to the mark.
    static std::vector<Event> consoleOf(int wv, const std::string& js, const std::string& mark) {
        EXPECT_EQ(vyn_webview_run_js(
                      wv, (js + "; setTimeout(() => console.error('" + mark + "'), 50)").c_str()),
                  VYN_OK);
        std::vector<Event> found;
        while (std::optional<Event> event = events_.waitFor(VYN_EVENT_CONSOLE, wv, {}, 10s)) {
            if (member(event->value, "message") == mark) {
                return found;
            }
            found.push_back(*event);
        }
        ADD_FAILURE() << "no mark " << mark;
        return found;
    }
};

// The number of the evaluation that `evaluate` started ({"id": N}), -1 when refused.
int evaluate(int wv, const std::string& js) {
    std::string request = "{\"op\":\"evaluate\",\"wv\":" + std::to_string(wv) + ",\"js\":\"" +
                          json_escape(js) + "\"}";
    auto [code, text] = callJs(0, request);
    EXPECT_EQ(code, VYN_OK) << text;
    JSON answer = JSON::Load(text, [](const std::string&) {});
    return code == VYN_OK ? static_cast<int>(integerMember(answer, "id", -1)) : -1;
}

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A page that never settles its promise, so that an evaluation stays pending.
const char* const kForever = "new Promise(() => {})";

TEST_F(EvaluateTest, OutcomesComeAsEventsWhileOtherWindowsAreServed) {
    int slow = windowWith("<p>slow</p>");
    int other = windowWith("<p id=p>other</p>");
    auto start = Clock::now();
    int pending = evaluate(slow, "new Promise(r => setTimeout(() => r({late: [1, 'b']}), 1500))");
    ASSERT_GT(pending, 0);
    // The commands behind the evaluation are served while it waits in the page.
    EXPECT_EQ(callJs(other, "document.getElementById('p').textContent"),
              std::make_pair(VYN_OK, std::string("\"other\"")));
    EXPECT_EQ(vyn_webview_move(other, 40, 40), VYN_OK);
    int quick = evaluate(other, "6 * 7");
    std::optional<Event> answered = scriptResult(other, quick, 5s);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(boolMember(answered->value, "ok")) << answered->text;
    EXPECT_EQ(integerMember(answered->value, "value"), 42) << answered->text;
    // The slow one has not settled meanwhile: the quick one overtook it.
    EXPECT_FALSE(scriptResult(slow, pending, 0ms));
    EXPECT_LT(msSince(start), 1400) << "the quick evaluation waited behind the slow one";
    std::optional<Event> late = scriptResult(slow, pending);
    ASSERT_TRUE(late);
    EXPECT_TRUE(boolMember(late->value, "ok")) << late->text;
    EXPECT_EQ(late->value.at("value").at("late").at(1).toString(), "b") << late->text;

    // The page's errors, as call_js gives them.
    struct Failure {
        const char* js;
        const char* error;
    };
    for (const Failure& f : {Failure{"throw new TypeError('bad type')", "TypeError: bad type"},
                             Failure{"Promise.reject(new Error('nope'))", "Error: nope"},
                             Failure{"1 +* 2", "SyntaxError"}}) {
        std::optional<Event> failed = scriptResult(other, evaluate(other, f.js));
        ASSERT_TRUE(failed) << f.js;
        EXPECT_FALSE(boolMember(failed->value, "ok")) << failed->text;
        EXPECT_EQ(member(failed->value, "reason"), "script") << failed->text;
        EXPECT_NE(member(failed->value, "error").find(f.error), std::string::npos) << failed->text;
    }
    vyn_webview_close(slow);
    vyn_webview_close(other);
}

TEST_F(EvaluateTest, ValuesComeAsThePagesJsonTextAndLargeOnesOnRequest) {
    int wv = windowWith("<p>values</p>");
    // Text that needs escapes, in a nested value, reads back as the page gave it.
    std::optional<Event> exact =
        scriptResult(wv, evaluate(wv, "({a: [{s: 'q\"\\\\\\n\\u00e9'}], n: -1.5e-7})"));
    ASSERT_TRUE(exact);
    EXPECT_TRUE(boolMember(exact->value, "ok")) << exact->text;
    const std::string* text = exact->value.at("value").at("a").at(0).at("s").heldText();
    ASSERT_NE(text, nullptr) << exact->text;
    EXPECT_EQ(*text, "q\"\\\n\u00e9") << exact->text;
    EXPECT_EQ(exact->value.at("value").at("n").toFloat(), -1.5e-7) << exact->text;
    // A value of 3 MiB comes whole; one of 5 MiB is more than an event carries: it waits in
    // the host and comes, once, as the answer of take_value, as large as call_js allows.
    std::optional<Event> large = scriptResult(wv, evaluate(wv, "'x'.repeat(3 * 1024 * 1024)"));
    ASSERT_TRUE(large);
    EXPECT_TRUE(boolMember(large->value, "ok")) << large->text.substr(0, 200);
    EXPECT_EQ(large->value.at("value").toString().size(), 3u * 1024 * 1024);
    const int heldId = evaluate(wv, "'y'.repeat(5 * 1024 * 1024)");
    std::optional<Event> held = scriptResult(wv, heldId);
    ASSERT_TRUE(held);
    EXPECT_TRUE(boolMember(held->value, "ok")) << held->text;
    EXPECT_EQ(integerMember(held->value, "held"), 5 * 1024 * 1024 + 2) << held->text;
    EXPECT_FALSE(held->value.hasKey("value")) << held->text;
    const std::string take = R"({"op":"take_value","id":)" + std::to_string(heldId) + "}";
    auto taken = callJs(0, take);
    ASSERT_EQ(taken.first, VYN_OK) << taken.second.substr(0, 200);
    EXPECT_EQ(taken.second, "{\"value\":\"" + std::string(5 * 1024 * 1024, 'y') + "\"}");
    auto again = callJs(0, take);
    EXPECT_EQ(again.first, VYN_ERROR_BAD_ARGUMENT);
    EXPECT_NE(again.second.find("holds no value"), std::string::npos) << again.second;
    vyn_webview_close(wv);
}

TEST_F(EvaluateTest, CancelNavigationAndClosingSettleAtOnce) {
    int wv = windowWith("<p>pending</p>");
    int cancelled = evaluate(wv, kForever);
    int navigated = evaluate(wv, kForever);
    auto start = Clock::now();
    EXPECT_EQ(callJs(0, "{\"op\":\"cancel\",\"id\":" + std::to_string(cancelled) + "}"),
              std::make_pair(VYN_OK, std::string(R"({"cancelled":true})")));
    EXPECT_EQ(callJs(0, "{\"op\":\"cancel\",\"id\":" + std::to_string(cancelled) + "}"),
              std::make_pair(VYN_OK, std::string(R"({"cancelled":false})")));
    EXPECT_EQ(vyn_webview_set_html(wv, "<p>next</p>"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    int closed = evaluate(wv, kForever);
    vyn_webview_close(wv);
    const std::pair<int, const char*> expected[] = {
        {cancelled, "cancelled"}, {navigated, "navigated"}, {closed, "closed"}};
    for (const auto& [id, reason] : expected) {
        std::optional<Event> settled = scriptResult(wv, id, 5s);
        ASSERT_TRUE(settled) << reason;
        EXPECT_FALSE(boolMember(settled->value, "ok")) << settled->text;
        EXPECT_EQ(member(settled->value, "reason"), reason) << settled->text;
    }
    EXPECT_LT(msSince(start), 5000);
    // Nothing is left pending on a window that is gone.
    auto [code, text] =
        callJs(0, "{\"op\":\"evaluate\",\"wv\":" + std::to_string(wv) + ",\"js\":\"1\"}");
    EXPECT_EQ(code, VYN_ERROR_NO_WINDOW) << text;
    EXPECT_EQ(text, "evaluate: no window " + std::to_string(wv));
}

TEST_F(EvaluateTest, AKilledRendererIsReportedAndTheWindowRecovers) {
    int wv = windowWith("<p>doomed</p>");
    int pending = evaluate(wv, kForever);
    std::pair<int, std::string> waiting;
    long waited = 0;
    std::thread caller([&] {
        auto start = Clock::now();
        waiting = callJs(wv, kForever);
        waited = msSince(start);
    });
    std::this_thread::sleep_for(500ms);
    std::vector<int> renderers = rendererProcesses();
    EXPECT_FALSE(renderers.empty());
    for (int pid : renderers) {
        kill(pid, SIGKILL);
    }
    caller.join();
    EXPECT_EQ(waiting.first, VYN_ERROR_SCRIPT_LOST) << waiting.second;
    EXPECT_NE(waiting.second.find("renderer process"), std::string::npos) << waiting.second;
    EXPECT_LT(waited, 10000) << "call_js waited for its limit";
    std::optional<Event> gone = events_.waitFor(VYN_EVENT_RENDERER_GONE, wv);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(member(gone->value, "reason").empty()) << gone->text;
    EXPECT_TRUE(gone->value.hasKey("exit_code")) << gone->text;
    std::optional<Event> settled = scriptResult(wv, pending, 5s);
    ASSERT_TRUE(settled);
    EXPECT_EQ(member(settled->value, "reason"), "renderer") << settled->text;
    // Until it is given a page again, scripts fail at once.
    auto start = Clock::now();
    EXPECT_EQ(callJs(wv, "1").first, VYN_ERROR_SCRIPT_LOST);
    std::optional<Event> late = scriptResult(wv, evaluate(wv, "1"), 5s);
    ASSERT_TRUE(late);
    EXPECT_EQ(member(late->value, "reason"), "renderer") << late->text;
    EXPECT_LT(msSince(start), 5000);
    // A new page brings a new renderer.
    EXPECT_EQ(vyn_webview_set_html(wv, "<p id=p>again</p>"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    EXPECT_EQ(callJs(wv, "document.getElementById('p').textContent"),
              std::make_pair(VYN_OK, std::string("\"again\"")));
    vyn_webview_close(wv);
}

std::string messages(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        text += member(e.value, "level") + ": " + member(e.value, "message") + "\n";
    }
    return text;
}

TEST_F(EvaluateTest, ConsoleMessagesAtTheChosenLevelBecomeEvents) {
    int wv = windowWith("<p>console</p>\n<script>\nfunction broken() { null.x; }\n</script>");
    const std::string page =
        "console.log('plain log'); console.warn('a warning'); console.error('an error');"
        "window.vyn.post('bridge post'); window.vyn.call('bridge_call');"
        "setTimeout(broken, 0); Promise.reject(new Error('unhandled'));";
    std::vector<Event> seen = consoleOf(wv, page, "mark-default");
    std::string text = messages(seen);
    EXPECT_EQ(text.find("plain log"), std::string::npos) << text;
    EXPECT_NE(text.find("warning: a warning"), std::string::npos) << text;
    EXPECT_NE(text.find("error: an error"), std::string::npos) << text;
    EXPECT_NE(text.find("error: Uncaught TypeError"), std::string::npos) << text;
    EXPECT_NE(text.find("Uncaught (in promise) Error: unhandled"), std::string::npos) << text;
    EXPECT_EQ(text.find("vyn"), std::string::npos) << "bridge traffic as console: " << text;
    for (const Event& e : seen) {
        if (member(e.value, "message").find("TypeError") != std::string::npos) {
            EXPECT_EQ(integerMember(e.value, "line"), 3) << e.text;
            EXPECT_NE(member(e.value, "source").find("vyn://page/"), std::string::npos) << e.text;
        }
    }

    EXPECT_EQ(callJs(0, R"({"op":"console","level":"info"})"),
              std::make_pair(VYN_OK, std::string(R"({"level":"info"})")));
    EXPECT_NE(
        messages(consoleOf(wv, "console.log('now seen')", "mark-info")).find("info: now seen"),
        std::string::npos);
    EXPECT_EQ(callJs(0, R"({"op":"console","level":"error"})").first, VYN_OK);
    EXPECT_EQ(messages(consoleOf(wv, "console.warn('hidden warning')", "mark-error")), "");
    EXPECT_EQ(callJs(0, R"({"op":"console","level":"warning"})").first, VYN_OK);
    // The program's own scripts in statement form, and one that does not parse at all, are
    // tried as an expression first: no failed try reads as an error of the page.
    for (const char* js : {"var q = 6; q * 7", "if (true) { 1 }", "this is no script"}) {
        callJs(wv, js);
    }
    EXPECT_EQ(messages(consoleOf(wv, "", "mark-tries")), "");
    // A page may write any amount: the event carries the start of it.
    std::vector<Event> long_ = consoleOf(wv, "console.error('x'.repeat(100000))", "mark-long");
    ASSERT_EQ(long_.size(), 1u);
    EXPECT_EQ(member(long_[0].value, "message"), std::string(16384, 'x') + "...");
    vyn_webview_close(wv);
}

TEST_F(EvaluateTest, RequestsNameTheUnknownOpOrTheBadMember) {
    auto [code, text] = callJs(0, R"({"op":"hello"})");
    EXPECT_EQ(code, VYN_OK);
    for (const char* op : {"\"hello\"", "\"evaluate\"", "\"cancel\"", "\"console\""}) {
        EXPECT_NE(text.find(op), std::string::npos) << text;
    }
    struct Refusal {
        const char* request;
        const char* message;
    };
    for (
        const Refusal& r : {
            Refusal{R"({"op":"evaluat"})", R"(unknown op "evaluat")"},
            Refusal{R"({"op":"evaluate","js":"1"})", R"(evaluate: member "wv" is missing)"},
            Refusal{R"({"op":"evaluate","wv":1.5,"js":"1"})",
                    R"(evaluate: member "wv" must be an integer)"},
            Refusal{R"({"op":"cancel","id":"7"})", R"(cancel: member "id" must be an integer)"},
            Refusal{R"({"op":"cancel","id":1e20})", R"(cancel: member "id" must be an integer)"},
            Refusal{R"({"op":"cancel","id":-2147483649})",
                    R"(cancel: member "id" must be an integer)"},
            Refusal{
                R"({"op":"console","level":"loud"})",
                R"(console: member "level" must be "info", "warning", "error" or "off", not "loud")"},
        }) {
        EXPECT_EQ(callJs(0, r.request),
                  std::make_pair(VYN_ERROR_BAD_ARGUMENT, std::string(r.message)))
            << r.request;
    }
}

}  // namespace
