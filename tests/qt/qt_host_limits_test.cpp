// What the host holds a program and its pages to: every way of sizing a window keeps to one
// range, window options and cookies refuse what they would not apply, a page's console
// flood is held to the host's pace, and a page that hangs its renderer is reported and
// replaced, through the C interface against the real host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class LimitsTest : public HostSuite<LimitsTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(240)); }

    // A host request's code and its answer, parsed (an empty Object when refused).
    static std::pair<int, JSON> request(const std::string& text) {
        auto [code, answer] = callJs(0, text);
        return {code, JSON::Load(code == VYN_OK ? answer : "{}", [](const std::string&) {})};
    }

    static std::pair<long, long> pair(const JSON& value, const char* key) {
        if (!value.hasKey(key) || value.at(key).length() != 2) {
            return {-1, -1};
        }
        return {value.at(key).at(0u).toInt(), value.at(key).at(1u).toInt()};
    }

    // Gives window wv a page of the text `text` and checks that it loads within a few
    // seconds, printing how long it took.
    static void replaceWith(int wv, const std::string& text, const char* what) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(vyn_webview_set_html(wv, ("<p>" + text + "</p>").c_str()), VYN_OK);
        ASSERT_TRUE(events_.waitFor(
            VYN_EVENT_LOAD_FINISHED, wv, [](const JSON& v) { return boolMember(v, "ok"); }, 10s))
            << what;
        const auto took = std::chrono::steady_clock::now() - asked;
        std::fprintf(stderr, "%s loaded %lld ms after it was given\n", what,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(took, 6s) << what;
        EXPECT_EQ(callJs(wv, "document.body.textContent"),
                  std::make_pair(VYN_OK, "\"" + text + "\""));
    }

    // Floods the console `console` (a script's expression) of a page for 5 s.
    static void floodConsole(const std::string& console);
};

// Window options size a window as resize does, and the answer says the size given; a far
// larger size costs no more than a large window.
TEST_F(LimitsTest, WindowOptionsHoldSizesToTheRangeOfResize) {
    int first = windowWith("<p>resize</p>");
    ASSERT_EQ(vyn_webview_resize(first, 4000, 4000), VYN_OK);
    auto resized = events_.waitFor(VYN_EVENT_RESIZED, first,
                                   [](const JSON& v) { return integerMember(v, "w") > 800; });
    ASSERT_TRUE(resized);
    const std::pair<long, long> held{integerMember(resized->value, "w"),
                                     integerMember(resized->value, "h")};
    ASSERT_LT(held.first, 4000);
    vyn_webview_close(first);

    const std::string context = std::to_string(context_);
    auto next = request(R"({"op":"next_window","context":)" + context +
                        R"(,"size":[4000,4000],"min_size":[4000,4000]})");
    ASSERT_EQ(next.first, VYN_OK);
    ASSERT_EQ(pair(next.second, "size"), held) << next.second.dump(1, " ");
    EXPECT_EQ(pair(next.second, "min_size"), held);
    int wv = vyn_webview_create(context_, 0);
    ASSERT_GT(wv, 0);
    auto info = request(R"({"op":"window_info","wv":)" + std::to_string(wv) + "}");
    ASSERT_EQ(info.first, VYN_OK);
    EXPECT_EQ(pair(info.second, "size"), held);

    std::this_thread::sleep_for(500ms);
    const long long before = descendantsRss();
    auto set = request(R"({"op":"set_window","wv":)" + std::to_string(wv) +
                       R"(,"size":[100000,100000],"min_size":[100000,100000]})");
    ASSERT_EQ(set.first, VYN_OK);
    EXPECT_EQ(pair(set.second, "size"), held);
    EXPECT_EQ(pair(set.second, "min_size"), held);
    long long most = 0;
    for (int i = 0; i < 20 && most <= (300LL << 20); ++i) {
        most = std::max(most, descendantsRss() - before);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(most, 300LL << 20) << "the host's processes grew by " << (most >> 20) << " MiB";
    vyn_webview_close(wv);
}

// Options that would not be applied as written are refused, naming what is wrong, whole.
TEST_F(LimitsTest, WindowOptionsRefuseWhatTheyWouldNotApply) {
    int wv = windowWith("<p>options</p>");
    const std::string target = R"({"op":"set_window","wv":)" + std::to_string(wv) + ",";
    struct Case {
        std::string members;
        const char* error;  // nullptr: taken
    } cases[] = {
        {R"("sise":[300,200])", "set_window: \"sise\" is not a window option"},
        {R"("ti\u0000tle":"x")", "set_window: \"ti\\u0000tle\" is not a window option"},
        {R"("background_color":"#11223344")", "member \"background_color\" must be"},
        {R"("background_color":"#223344")", nullptr},
        {R"("background_color":"teal")", nullptr},
    };
    for (const Case& c : cases) {
        auto [code, text] = callJs(0, target + c.members + "}");
        if (c.error == nullptr) {
            EXPECT_EQ(code, VYN_OK) << c.members << ": " << text;
        } else {
            EXPECT_EQ(code, VYN_ERROR_BAD_ARGUMENT) << c.members;
            EXPECT_NE(text.find(c.error), std::string::npos) << c.members << ": " << text;
        }
    }
    auto next = callJs(
        0, R"({"op":"next_window","context":)" + std::to_string(context_) + R"(,"on_tpo":true})");
    EXPECT_EQ(next.first, VYN_ERROR_BAD_ARGUMENT);
    EXPECT_NE(next.second.find("\"on_tpo\" is not a window option"), std::string::npos)
        << next.second;
    vyn_webview_close(wv);
}

// A page that never yields is reported, and the page the program gives next replaces it
// within seconds: the host ends the renderer that holds it back.
TEST_F(LimitsTest, AHungPageIsReportedAndTheNextPageReplacesIt) {
    int wv = windowWith("<p>about to hang</p>");
    ASSERT_EQ(vyn_webview_run_js(wv, "setTimeout(function () { while (true) {} }, 0)"), VYN_OK);
    auto hung = events_.waitFor(VYN_EVENT_RENDERER_UNRESPONSIVE, wv, {}, 10s);
    ASSERT_TRUE(hung) << "no event told that the renderer stopped answering";
    replaceWith(wv, "next", "a page given to a hung window");
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_RENDERER_GONE, wv, {}, 5s));
    // A page that is only busy for a moment is reported as answering again, and left alone.
    ASSERT_EQ(vyn_webview_run_js(wv, "var end = Date.now() + 4500; while (Date.now() < end) {}"),
              VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_RENDERER_UNRESPONSIVE, wv, {}, 10s));
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_RENDERER_RESPONSIVE, wv, {}, 10s));
    EXPECT_EQ(callJs(wv, "document.body.textContent"),
              std::make_pair(VYN_OK, std::string("\"next\"")));
    EXPECT_FALSE(events_.waitFor(VYN_EVENT_RENDERER_GONE, wv, {}, 200ms));
    // A page given while the hang is still unnoticed replaces it as well.
    ASSERT_EQ(vyn_webview_run_js(wv, "while (true) {}"), VYN_OK);
    std::this_thread::sleep_for(300ms);
    replaceWith(wv, "third", "a page given 300 ms into a hang");
    vyn_webview_close(wv);
}

// A page that hangs on its own in a window the program asks nothing of: its renderer is
// asked less often then, yet the hang is reported within 14 s, and a page given to such a
// window before any probe could have noticed the hang still replaces it.
TEST_F(LimitsTest, AHangInAQuietWindowIsReportedAndReplaced) {
    const std::string hangsSoon =
        "<p>quiet</p><script>setTimeout(function () { while (true) {} }, 2000)</script>";
    int wv = windowWith(hangsSoon);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_RENDERER_UNRESPONSIVE, wv, {}, 16s))
        << "a hang in a quiet window was not reported within 14 s of its start";
    vyn_webview_close(wv);
    wv = windowWith(hangsSoon);
    std::this_thread::sleep_for(2300ms);
    replaceWith(wv, "given 300 ms in", "a page given 300 ms into a hang in a quiet window");
    vyn_webview_close(wv);
}

// Messages the gate lets through keep the text the engine makes of them (its arguments'
// texts; formats are the console's own) and the place the page wrote them from, as
// without the gate.
TEST_F(LimitsTest, ConsoleMessagesKeepTheirTextAndPlace) {
    int wv = windowWith(
        "<p>place</p>\n<script>\nconsole.warn('first', 2);\nconsole.error('%s and %d', 'x', 5);"
        "\nconsole.warn(7, 'apart');\n</script>");
    struct Expected {
        const char* message;
        long line;
    } expected[] = {{"first 2", 3}, {"%s and %d x 5", 4}, {"7 apart", 5}};
    for (const Expected& e : expected) {
        auto seen = events_.waitFor(VYN_EVENT_CONSOLE, wv, [&](const JSON& v) {
            return member(v, "message").find(e.message) != std::string::npos;
        });
        ASSERT_TRUE(seen) << e.message;
        EXPECT_EQ(member(seen->value, "message"), e.message) << seen->text;
        EXPECT_EQ(integerMember(seen->value, "line"), e.line) << seen->text;
        EXPECT_EQ(member(seen->value, "source").rfind("vyn://page/", 0), 0u) << seen->text;
    }
    vyn_webview_close(wv);
}

// A page that logs in a loop: its messages are dropped and counted at their source once it
// writes faster than the host takes them, another window's commands are answered
// meanwhile, the host's processes stay within bounds, and every message logged is
// delivered, counted as dropped or counted as lost.
// The page's own console and the console of a frame it makes (whose document may start
// before the gate does) alike.
TEST_F(LimitsTest, AConsoleFloodIsHeldToTheHostsPace) {
    for (const char* console : {"console",
                                "document.body.appendChild("
                                "document.createElement('iframe')).contentWindow.console"}) {
        SCOPED_TRACE(console);
        floodConsole(console);
    }
}

void LimitsTest::floodConsole(const std::string& console) {
    int other = windowWith("<p>other</p>");
    int wv = windowWith("<p>console flood</p><script>var logged = 0, going = true, c = " + console +
                        ";"
                        "function burst() {"
                        "  var end = Date.now() + 20;"
                        "  while (going && Date.now() < end) { c.warn('flood'); logged++; }"
                        "  if (going) { setTimeout(burst, 0); }"
                        "}</script>");
    events_.collect();
    const size_t firstEvent = events_.all().size();
    const long long before = descendantsRss();
    const long long watchdog = 1536LL << 20;
    ASSERT_EQ(vyn_webview_run_js(wv, "burst()"), VYN_OK);
    long long most = 0;
    std::chrono::steady_clock::duration slowest{};
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until && most <= watchdog) {
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(callJs(other, "1"), std::make_pair(VYN_OK, std::string("1")));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        most = std::max(most, descendantsRss() - before);
        events_.collect();
        std::this_thread::sleep_for(100ms);
    }
    auto counted = callJs(wv, "going = false; logged");
    ASSERT_EQ(counted.first, VYN_OK);
    const long logged = std::atol(counted.second.c_str());
    // The last period's note comes at its end.
    std::this_thread::sleep_for(2500ms);
    events_.collect();
    long delivered = 0, dropped = 0, lost = 0;
    for (size_t i = firstEvent; i < events_.all().size(); ++i) {
        const Event& e = events_.all()[i];
        if (e.code == VYN_EVENT_CONSOLE && integerMember(e.value, "wv") == wv) {
            if (member(e.value, "message") == "flood") {
                ++delivered;
            } else {
                dropped += integerMember(e.value, "dropped", 0);
            }
        } else if (e.code == VYN_EVENT_EVENTS_LOST) {
            lost += integerMember(e.value, "lost", 0);
        }
    }
    std::fprintf(stderr,
                 "console flood of 5 s: logged %ld, delivered %ld, dropped %ld, lost %ld; the "
                 "host's processes grew by at most %lld MiB; slowest command of another window "
                 "%lld ms\n",
                 logged, delivered, dropped, lost, most >> 20,
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    ASSERT_LE(most, watchdog) << "stopped: the host's processes grew by " << (most >> 20) << " MiB";
    EXPECT_GT(dropped, 0) << "the page was never held back";
    EXPECT_EQ(delivered + dropped + lost, logged);
    EXPECT_LE(most, 512LL << 20) << "the host's processes grew by " << (most >> 20) << " MiB";
    EXPECT_LT(slowest, 1s);
    vyn_webview_close(wv);
    vyn_webview_close(other);
}

}  // namespace
