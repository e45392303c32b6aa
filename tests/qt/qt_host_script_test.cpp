// Script calls: promises awaited, pages that forbid eval, calls from the page answered by
// the caller, and results too large for the segment, through the C interface against the
// real host under a display.
#include <gtest/gtest.h>

#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class ScriptTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        startWatchdog(std::chrono::seconds(240));
        prepareHostEnvironment();
        ASSERT_TRUE(vyn_webview_valid());
        context_ = vyn_webview_new_context("", nullptr);
    }
    static void TearDownTestSuite() { vyn_webview_cleanup(); }

    int windowWith(const std::string& html) {
        int wv = vyn_webview_create(context_, 0);
        EXPECT_GT(wv, 0);
        EXPECT_EQ(vyn_webview_set_html(wv, html.c_str()), VYN_OK);
        EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
        return wv;
    }

    static int context_;
    static Events events_;
};

int ScriptTest::context_ = 0;
Events ScriptTest::events_;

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

TEST_F(ScriptTest, PromisesAreAwaited) {
    int wv = windowWith("<p>promises</p>");
    expectCases(wv, {
                        {"Promise.resolve(5)", VYN_OK, "5"},
                        {"new Promise(r => setTimeout(() => r({a: [1, 'b']}), 50))", VYN_OK,
                         "{\"a\":[1,\"b\"]}"},
                        {"(async () => { await null; return 'later'; })()", VYN_OK,
                         "\"later\""},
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

TEST_F(ScriptTest, ResultTooLargeForTheSegmentGivesAShortError) {
    int wv = windowWith("<p>large</p>");
    struct Step {
        const char* js;
        int code;
    } steps[] = {
        {"'x'.repeat(12 * 1024 * 1024)", VYN_ERROR_BAD_ARGUMENT},
        {"'y'.repeat(5 * 1024 * 1024)", VYN_OK},
        {"'z'.repeat(6 * 1024 * 1024)", VYN_ERROR_BAD_ARGUMENT},
    };
    for (const Step& step : steps) {
        auto [code, text] = callJs(wv, step.js);
        EXPECT_EQ(code, step.code) << step.js;
        if (step.code == VYN_ERROR_BAD_ARGUMENT) {
            EXPECT_NE(text.find("too large"), std::string::npos) << text;
            EXPECT_NE(text.find("bytes"), std::string::npos) << text;
        }
    }
    // The host goes on answering.
    EXPECT_EQ(callJs(wv, "1 + 1"), std::make_pair(VYN_OK, std::string("2")));
    vyn_webview_close(wv);
}

}  // namespace
