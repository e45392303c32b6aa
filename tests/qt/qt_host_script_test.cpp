// Script calls: promises awaited, pages that forbid eval, calls from the page answered by
// the caller, and results too large for the segment, through the C interface against the
// real host under a display.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class ScriptTest : public HostSuite<ScriptTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(240)); }
};

struct Case {
    const char* js;
    int code;
    const char* text;  // the whole text for VYN_OK, a part of it otherwise
};

void expectCases(int wv, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        auto [code, text] = callJs(wv, c.js);
        EXPECT_EQ(code, c.code) << c.js << ": " << text;
        if (c.code == VYN_OK) {
            EXPECT_EQ(text, c.text) << c.js;
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << c.js << ": " << text;
        }
    }
}

TEST_F(ScriptTest, StringValuesAreTheirJsonText) {
    int wv = windowWith("<p>strings</p>");
    // A string comes to the host as itself and the host writes its JSON text; inside an
    // array the page's JSON.stringify writes it: the two must be the same bytes.
    for (const char* js :
         {"''", "'plain'", "'q\\\"b\\\\c/'", "'\\b\\f\\n\\r\\t'", "'\\u0000\\u0001\\u001f\\u007f'",
          "'\\u00e9\\u4e2d\\u2028\\u2029'", "'a\\ud83d\\ude00'", "'a\\ud800b'",
          "'x'.repeat(100000) + '\\n\"'",
          "String.fromCharCode.apply(null, Array.from({length: 128}, (_, i) => i))"}) {
        auto alone = callJs(wv, js);
        auto inArray = callJs(wv, std::string("[") + js + "]");
        ASSERT_EQ(alone.first, VYN_OK) << js << ": " << alone.second;
        ASSERT_EQ(inArray.first, VYN_OK) << js << ": " << inArray.second;
        ASSERT_GE(inArray.second.size(), 2u);
        EXPECT_EQ(alone.second, inArray.second.substr(1, inArray.second.size() - 2)) << js;
    }
    vyn_webview_close(wv);
}

TEST_F(ScriptTest, PromisesAreAwaited) {
    int wv = windowWith("<p>promises</p>");
    expectCases(wv, {
                        {"Promise.resolve(5)", VYN_OK, "5"},
                        {"new Promise(r => setTimeout(() => r({a: [1, 'b']}), 50))", VYN_OK,
                         "{\"a\":[1,\"b\"]}"},
                        {"(async () => { await null; return 'later'; })()", VYN_OK, "\"later\""},
                        {"Promise.resolve(undefined)", VYN_OK, "null"},
                        {"Promise.reject(new Error('nope'))", VYN_ERROR_SCRIPT, "Error: nope"},
                        {"new Promise((r, reject) => setTimeout(() => reject('late no'), 20))",
                         VYN_ERROR_SCRIPT, "late no"},
                        // Plain values, statements and exceptions as before.
                        {"({then: 1})", VYN_OK, "{\"then\":1}"},
                        {"var n = 4; n * n", VYN_OK, "16"},
                        {"function twice(x) { return 2 * x; }", VYN_OK, "null"},
                        {"twice(21)", VYN_OK, "42"},
                        {"throw new TypeError('bad type')", VYN_ERROR_SCRIPT, "bad type"},
                    });
    vyn_webview_close(wv);
}

// Window 0 is the host itself: its call_js is a request, answered without any page.
TEST_F(ScriptTest, HostRequestsAreAnsweredByTheHost) {
    auto [code, text] = callJs(0, R"({"op":"hello"})");
    EXPECT_EQ(code, VYN_OK) << text;
    EXPECT_EQ(text.rfind(R"({"ops":["hello")", 0), 0u) << text;
    EXPECT_NE(text.find(R"("version":1)"), std::string::npos) << text;
    expectCases(0,
                {
                    {R"({"op":"no-such-op"})", VYN_ERROR_BAD_ARGUMENT, "unknown op \"no-such-op\""},
                    {"6*7", VYN_ERROR_BAD_ARGUMENT, "must be a JSON object"},
                    {R"({"op":null})", VYN_ERROR_BAD_ARGUMENT, "\"op\" member"},
                });
}

// A new window's first, empty document has no bridge; its promises are awaited too.
TEST_F(ScriptTest, PromiseInANewWindowsFirstDocumentIsAwaited) {
    int wv = vyn_webview_create(context_, 0);
    EXPECT_EQ(callJs(wv, "typeof window.vyn"),
              std::make_pair(VYN_OK, std::string("\"undefined\"")));
    EXPECT_EQ(callJs(wv, "Promise.resolve(7)"), std::make_pair(VYN_OK, std::string("7")));
    vyn_webview_close(wv);
}

// There a promise's outcome goes through the page's own console, which a page script may
// have replaced to read it; what it reads must not let it answer a later call.
TEST_F(ScriptTest, AnOutcomeSeenByThePageDoesNotLetItAnswerALaterCall) {
    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(callJs(wv,
                     "window.seen = []; var write = console.log.bind(console);"
                     " console.log = function (t) { seen.push(String(t)); write(t); }; 1"),
              std::make_pair(VYN_OK, std::string("1")));
    ASSERT_EQ(callJs(wv, "Promise.resolve('first')"),
              std::make_pair(VYN_OK, std::string("\"first\"")));
    // The page makes the next call's number predictable and answers it under what it saw.
    const char* forger =
        "(function () {"
        "  var seen = window.seen[0], key = seen.slice(5, seen.indexOf(':'));"
        "  Math.random = function () { return 0; };"
        "  setTimeout(function () {"
        "    console.log('\\u0001vyn\\u0001' + key + ':result:0:o\"forged\"'); }, 0);"
        "  return 1; })()";
    ASSERT_EQ(callJs(wv, forger), std::make_pair(VYN_OK, std::string("1")));
    EXPECT_EQ(callJs(wv, "new Promise(r => setTimeout(() => r('true'), 200))"),
              std::make_pair(VYN_OK, std::string("\"true\"")));
    vyn_webview_close(wv);
}

TEST_F(ScriptTest, PromiseOfAServedResourceIsAwaited) {
    TempDir root;
    root.write("data.txt", "served text");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/data.txt";
    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
    EXPECT_EQ(callJs(wv, "fetch('/data.txt').then(r => r.text())"),
              std::make_pair(VYN_OK, std::string("\"served text\"")));
    vyn_webview_close(wv);
}

// A page whose policy forbids eval still answers values, statements and exceptions.
TEST_F(ScriptTest, PageThatForbidsEvalStillAnswers) {
    int wv = windowWith(
        "<meta http-equiv='Content-Security-Policy' content=\"script-src 'self'\">"
        "<p id=p>strict</p>");
    expectCases(wv, {
                        {"eval('1')", VYN_ERROR_SCRIPT, "EvalError"},  // the policy holds
                        {"6 * 7", VYN_OK, "42"},
                        {"document.getElementById('p').textContent", VYN_OK, "\"strict\""},
                        {"var kept = 3; kept + 1", VYN_OK, "4"},
                        {"kept", VYN_OK, "3"},
                        {"Promise.resolve([kept])", VYN_OK, "[3]"},
                        {"throw new Error('in strict page')", VYN_ERROR_SCRIPT, "in strict page"},
                        {"var a = 1; throw new Error('after statements')", VYN_ERROR_SCRIPT,
                         "after statements"},
                        {"1 +* 2", VYN_ERROR_SCRIPT, "SyntaxError"},
                    });
    vyn_webview_close(wv);
}

// A page that calls the program: each outcome of a call comes back as a message.
const char* const kCallingPage =
    "<script>"
    "function ask(name, ...args) {"
    "  window.vyn.call(name, ...args).then("
    "    v => window.vyn.post(name + ' ok ' + JSON.stringify(v)),"
    "    e => window.vyn.post(name + ' err ' + e.message));"
    "}"
    "</script><p>calling</p>";

// One text for equal values, however they were written.
std::string jsonText(const JSON& value) {
    return value.dump(1, " ");
}
std::string parsedText(const std::string& text) {
    return jsonText(JSON::Load(text, [](const std::string&) {}));
}

class CallTest : public ScriptTest {
  protected:
    // The page calls `name` with `args`; the CALL event that arrives.
    std::optional<Event> ask(int wv, const std::string& name, const std::string& args) {
        std::string js = "ask('" + name + "'" + (args.empty() ? "" : ", " + args) + ")";
        EXPECT_EQ(vyn_webview_run_js(wv, js.c_str()), VYN_OK);
        return events_.waitFor(VYN_EVENT_CALL, wv,
                               [&name](const JSON& v) { return member(v, "name") == name; });
    }
    void answer(int wv, const std::string& script) {
        ASSERT_EQ(vyn_webview_run_js(wv, script.c_str()), VYN_OK);
    }
    std::string nextMessage(int wv, std::chrono::milliseconds limit = 20s) {
        auto message = events_.waitFor(VYN_EVENT_MESSAGE, wv, {}, limit);
        return message ? member(message->value, "text") : "(none)";
    }
};

TEST_F(CallTest, CallsFromThePageAreAnsweredByTheCaller) {
    int wv = windowWith(kCallingPage);
    auto add = ask(wv, "add", "2, 3.5, 'x', [true, null], {k: 1}");
    ASSERT_TRUE(add);
    long id = integerMember(add->value, "id");
    EXPECT_GT(id, 0);
    ASSERT_EQ(add->value.at("args").JSONType(), JSON::Class::Array);
    EXPECT_EQ(jsonText(add->value.at("args")), parsedText("[2,3.5,\"x\",[true,null],{\"k\":1}]"));
    answer(wv, "window.vyn.reply(" + std::to_string(id) + ", {\"sum\": 5.5})");
    EXPECT_EQ(nextMessage(wv), "add ok {\\\"sum\\\":5.5}");  // escaped as in the event
    // Settled: a second answer to the same call, or one to a call never made, does nothing.
    answer(wv, "window.vyn.reply(" + std::to_string(id) + ", 'again')");
    answer(wv, "window.vyn.fail(" + std::to_string(id + 7) + ", 'unknown')");

    auto divide = ask(wv, "divide", "1, 0");
    ASSERT_TRUE(divide);
    EXPECT_NE(integerMember(divide->value, "id"), id);
    answer(wv, "window.vyn.fail(" + std::to_string(integerMember(divide->value, "id")) +
                   ", 'division by zero')");
    EXPECT_EQ(nextMessage(wv), "divide err division by zero");

    // No arguments give an empty list; arguments that have no JSON text fail at once.
    auto none = ask(wv, "none", "");
    ASSERT_TRUE(none);
    EXPECT_EQ(jsonText(none->value.at("args")), parsedText("[]"));
    answer(wv, "window.vyn.reply(" + std::to_string(integerMember(none->value, "id")) + ")");
    EXPECT_EQ(nextMessage(wv), "none ok undefined");
    ASSERT_EQ(vyn_webview_run_js(wv, "ask('big', 1n)"), VYN_OK);
    std::string big = nextMessage(wv);
    EXPECT_EQ(big.rfind("big err ", 0), 0u) << big;
    vyn_webview_close(wv);
}

TEST_F(CallTest, CallsOfALeftPageAreRejectedAndTheirRepliesIgnored) {
    int wv = windowWith(kCallingPage);
    auto first = ask(wv, "first", "1");
    ASSERT_TRUE(first);
    ASSERT_EQ(vyn_webview_set_html(wv, kCallingPage), VYN_OK);
    // Leaving the page rejected its pending call, which the page saw as it went.
    std::string left = nextMessage(wv);
    EXPECT_EQ(left.rfind("first err the page was left", 0), 0u) << left;
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    auto second = ask(wv, "second", "2");
    ASSERT_TRUE(second);
    EXPECT_NE(integerMember(second->value, "id"), integerMember(first->value, "id"));
    // The answer to the earlier document's call finds nothing in the new one.
    answer(wv,
           "window.vyn.reply(" + std::to_string(integerMember(first->value, "id")) + ", 'stale')");
    answer(wv,
           "window.vyn.reply(" + std::to_string(integerMember(second->value, "id")) + ", 'fresh')");
    EXPECT_EQ(nextMessage(wv), "second ok \\\"fresh\\\"");
    vyn_webview_close(wv);
}

TEST_F(ScriptTest, ResultTooLargeForTheSegmentGivesAShortError) {
    int wv = windowWith("<p>large</p>");
    // A value larger than the segment gets the short error; a 6 MiB value after a 5 MiB one
    // arrives whole, in the room the first one's blocks leave once they are merged.
    struct Step {
        const char* js;
        int code;
        size_t length;  // of the JSON text when it arrives
    } steps[] = {
        {"'x'.repeat(12 * 1024 * 1024)", VYN_ERROR_BAD_ARGUMENT, 0},
        {"'y'.repeat(5 * 1024 * 1024)", VYN_OK, 5 * 1024 * 1024 + 2},
        {"'z'.repeat(6 * 1024 * 1024)", VYN_OK, 6 * 1024 * 1024 + 2},
    };
    for (const Step& step : steps) {
        auto [code, text] = callJs(wv, step.js);
        EXPECT_EQ(code, step.code) << step.js;
        if (step.code == VYN_OK) {
            EXPECT_EQ(text.size(), step.length) << step.js;
        } else {
            EXPECT_NE(text.find("too large"), std::string::npos) << text;
            EXPECT_NE(text.find("bytes"), std::string::npos) << text;
        }
    }
    // The host goes on answering.
    EXPECT_EQ(callJs(wv, "1 + 1"), std::make_pair(VYN_OK, std::string("2")));
    vyn_webview_close(wv);
}

// A result that would fit the segment but finds its room taken by page messages nobody has
// collected is refused with a text that says so; once the caller collects them, the same
// call gets its value.
TEST_F(ScriptTest, ResultWithoutRoomBesideWaitingMessagesSaysSo) {
    int wv = windowWith("<p>messages</p>");
    events_.collect();
    ASSERT_EQ(
        vyn_webview_run_js(
            wv, "var m = 'm'.repeat(8192); for (var i = 0; i < 1200; ++i) window.vyn.post(m);"),
        VYN_OK);
    // The host posts what fits and keeps a reserve for results; wait until it is done.
    int waiting = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(300ms);
        const int now = vyn_webview_events_waiting();
        if (now > 500 && now == waiting) {
            break;
        }
        waiting = now;
    }
    ASSERT_GT(waiting, 500);
    const char* js = "'r'.repeat(3 * 1024 * 1024)";
    auto [code, text] = callJs(wv, js);
    std::printf("[ measured ] %d events waiting: %d %s\n", waiting, code, text.c_str());
    EXPECT_EQ(code, VYN_ERROR_BAD_ARGUMENT);
    EXPECT_NE(text.find("no room for 3145730 bytes now: the segment holds "), std::string::npos)
        << text;
    EXPECT_NE(text.find(" messages waiting to be read"), std::string::npos) << text;
    events_.collect();
    auto retried = callJs(wv, js);
    EXPECT_EQ(retried.first, VYN_OK);
    EXPECT_EQ(retried.second.size(), 3u * 1024 * 1024 + 2);
    vyn_webview_close(wv);
}

}  // namespace
