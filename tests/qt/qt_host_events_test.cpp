// Events under load, the bridge against frames of other origins, and commands that must
// not stall behind the page (javascript: URLs, the page's own dialogs), through the C
// interface against the real host under a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class EventsTest : public HostSuite<EventsTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(240)); }
};

// 100,000 messages while the caller collects nothing for 2 s: every one arrives, in
// order, and a script call during the flood is answered meanwhile. The page posts again
// what the bridge refused while the host was behind.
TEST_F(EventsTest, FloodOfMessagesIsDeliveredWholeAndInOrder) {
    constexpr int kMessages = 100000;
    int wv = windowWith(
        "<script>"
        "function flood(total) {"
        "  var sent = 0;"
        "  (function batch() {"
        // A refused message (the host is behind) is posted again in the next batch.
        "    for (var end = Math.min(total, sent + 2000); sent < end; ++sent) {"
        "      if (!window.vyn.post(String(sent))) { break; }"
        "    }"
        "    if (sent < total) { setTimeout(batch, 0); }"
        "  })();"
        "}"
        "</script>");
    events_.collect();
    const size_t before = events_.all().size();
    ASSERT_EQ(vyn_webview_run_js(wv, ("flood(" + std::to_string(kMessages) + ")").c_str()), VYN_OK);
    // Asked while the page still posts, and again after 2 s without collecting anything.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            std::this_thread::sleep_for(2s);
        }
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(callJs(wv, "'still answering'"),
                  std::make_pair(VYN_OK, std::string("\"still answering\"")));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "round " << round;
    }

    std::vector<long> received;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    size_t seen = before;
    bool lost = false;
    while (received.size() < kMessages && std::chrono::steady_clock::now() < deadline) {
        events_.collect();
        const auto& all = events_.all();
        for (; seen < all.size(); ++seen) {
            if (all[seen].code == VYN_EVENT_EVENTS_LOST) {
                lost = true;
            }
            if (all[seen].code == VYN_EVENT_MESSAGE && integerMember(all[seen].value, "wv") == wv) {
                received.push_back(std::stol(member(all[seen].value, "text")));
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(lost);
    ASSERT_EQ(received.size(), static_cast<size_t>(kMessages));
    for (long i = 0; i < kMessages; ++i) {
        ASSERT_EQ(received[i], i) << "out of order at " << i;
    }
    vyn_webview_close(wv);
}

// A frame of another origin inside the page writes what the bridge writes; only the main
// frame's own bridge reaches the caller.
TEST_F(EventsTest, OnlyTheMainFramesBridgeProducesMessagesAndCalls) {
    TempDir root;
    root.write("frame.html",
               "<script>"
               "var head = '\\u0001vyn\\u0001';"
               "console.log(head + '00112233445566778899aabbccddeeff:post:forged guess');"
               "console.log(head + ':post:forged empty');"
               "console.log(head + 'x:call:{\"id\":5,\"name\":\"forged\",\"args\":[]}');"
               "console.log('\\u0001vyn.post\\u0001forged old prefix');"
               "var reach = 'no';"
               "try { parent.vyn.post('forged through parent'); reach = 'yes'; } catch (e) {}"
               "parent.postMessage('frame ran, parent reachable: ' + reach, '*');"
               "</script>");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    const std::string frame = "http://127.0.0.1:" + std::to_string(server.port()) + "/frame.html";
    int wv = windowWith(
        "<script>"
        "addEventListener('message', function (e) { window.vyn.post(String(e.data)); });"
        "</script><iframe src='" +
        frame + "'></iframe>");
    auto ran = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(ran);
    EXPECT_EQ(member(ran->value, "text"), "frame ran, parent reachable: no");
    // Whatever the frame wrote has been handled by now: a message of the main frame that
    // came later has arrived.
    ASSERT_EQ(vyn_webview_run_js(wv, "window.vyn.post('genuine')"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_MESSAGE, wv,
                                [](const JSON& v) { return member(v, "text") == "genuine"; }));
    for (const Event& e : events_.all()) {
        EXPECT_EQ(e.text.find("forged"), std::string::npos) << e.text;
        EXPECT_NE(e.code, VYN_EVENT_CALL) << e.text;
    }
    vyn_webview_close(wv);
}

TEST_F(EventsTest, JavascriptUrlDoesNotHoldTheNextCall) {
    int wv = windowWith("<p>page</p>");
    ASSERT_EQ(vyn_webview_set_url(wv, "javascript:window.fromUrl = 'ran'; void 0"), VYN_OK);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(callJs(wv, "window.fromUrl"), std::make_pair(VYN_OK, std::string("\"ran\"")));
    // Far below the 30 s call limit that waiting for a navigation would have run into.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    vyn_webview_close(wv);
}

// The page's own dialogs are answered at once and reported; they never hold the page.
TEST_F(EventsTest, PageDialogsAreAnsweredAtOnceAndReported) {
    int wv = windowWith("<p>dialogs</p>");
    EXPECT_EQ(callJs(wv, "alert('hello there'); [confirm('sure?'), prompt('name?', 'def')]"),
              std::make_pair(VYN_OK, std::string("[false,null]")));
    struct Expected {
        const char* kind;
        const char* message;
    } expected[] = {{"alert", "hello there"}, {"confirm", "sure?"}, {"prompt", "name?"}};
    for (const Expected& e : expected) {
        auto dialog = events_.waitFor(VYN_EVENT_PAGE_DIALOG, wv);
        ASSERT_TRUE(dialog) << e.kind;
        EXPECT_EQ(member(dialog->value, "kind"), e.kind);
        EXPECT_EQ(member(dialog->value, "message"), e.message);
    }
    // An alert raised from a page script, not from the caller: the window answers on.
    ASSERT_EQ(vyn_webview_run_js(wv, "setTimeout(function () { alert('later'); }, 0)"), VYN_OK);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_PAGE_DIALOG, wv,
                                [](const JSON& v) { return member(v, "message") == "later"; }));
    EXPECT_EQ(callJs(wv, "2 + 2"), std::make_pair(VYN_OK, std::string("4")));
    vyn_webview_close(wv);
}

}  // namespace
