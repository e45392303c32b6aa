// Pages that try to stop, exhaust or deceive the host: texts too large for the segment,
// an opener that prepares a popup to read the bridge's secret or its texts, page code that
// climbs to the call wrapper or pollutes the prototypes it uses, and geometry far beyond
// any screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class HostileTest : public HostSuite<HostileTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(150)); }

    static std::string nextMessage(int wv, std::chrono::milliseconds limit = 20s) {
        auto message = events_.waitFor(VYN_EVENT_MESSAGE, wv, {}, limit);
        return message ? member(message->value, "text") : "(none)";
    }
};

TEST_F(HostileTest, PageTextsBeyondTheLimitAreRefusedInThePage) {
    int wv = windowWith("<p>large</p>");
    struct Case {
        const char* js;
        const char* error;
    } cases[] = {
        {"window.vyn.post('x'.repeat(9.5 * 2 ** 20))", "vyn.post: the message is larger than"},
        // Short enough as text, too long once escaped for JSON.
        {"window.vyn.post('\\u0001'.repeat(800000))", "vyn.post: the message is larger than"},
        {"window.vyn.call('f', 'y'.repeat(5 * 2 ** 20))", "vyn.call: the call is larger than"},
    };
    for (const Case& c : cases) {
        auto [code, text] = callJs(wv, c.js);
        EXPECT_EQ(code, VYN_ERROR_SCRIPT) << c.js;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.js << ": " << text;
    }
    // Just below the limit goes through whole; nothing of the refused ones came.
    ASSERT_EQ(vyn_webview_run_js(wv, "window.vyn.post('z'.repeat(4 * 2 ** 20 - 2))"), VYN_OK);
    EXPECT_EQ(nextMessage(wv).size(), (4u << 20) - 2);
    ASSERT_EQ(vyn_webview_run_js(wv, "window.vyn.post('after')"), VYN_OK);
    EXPECT_EQ(nextMessage(wv), "after");
    EXPECT_FALSE(events_.waitFor(VYN_EVENT_CALL, wv, {}, 200ms));
    vyn_webview_close(wv);
}

// The one-time key of a call is only in the wrapper's text; page code that climbs the
// callers finds nothing to forge the answer with.
TEST_F(HostileTest, PageCodeCannotReachTheCallWrapper) {
    int wv = windowWith("<p>callers</p>");
    const char* forger =
        "({ then: function (ok) {"
        "  var texts = [];"
        "  for (var c = arguments.callee.caller; c; c = c.caller) { texts.push(String(c)); }"
        "  var m = /[0-9a-f]{32}/.exec(texts.join(' '));"
        "  if (m) { console.log('\\u0001vyn\\u0001' + m[0] +"
        "    ':result:{\"ok\":true,\"json\":\"\\\\\"forged\\\\\"\"}'); }"
        "  setTimeout(function () { ok('real'); }, 100);"
        "} })";
    EXPECT_EQ(callJs(wv, forger), std::make_pair(VYN_OK, std::string("\"real\"")));
    EXPECT_EQ(callJs(wv,
                     "(function g() { var c = g.caller; return c && c.caller ? "
                     "String(c.caller) : 'none'; })()"),
              std::make_pair(VYN_OK, std::string("\"none\"")));
    // The source itself still runs as the page's own scripts do, not in strict mode.
    EXPECT_EQ(callJs(wv, "(function () { return this === window; })()"),
              std::make_pair(VYN_OK, std::string("true")));
    vyn_webview_close(wv);
}

TEST_F(HostileTest, PollutedPrototypesChangeNoAnswerAndStallNothing) {
    int wv = windowWith(
        "<script>"
        "Object.prototype.then = function () {};"
        "Object.prototype.toJSON = function () {"
        "  return this && this.id !== undefined ? {id: 7, name: 'chosen', args: []} : this; };"
        // The bridge's test for surrogates must not be the page's.
        "RegExp.prototype.exec = function () { return null; };"
        "RegExp.prototype.test = function () { return false; };"
        "</script><p>polluted</p>");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(callJs(wv, "({a: [1, 2]})"), std::make_pair(VYN_OK, std::string("{\"a\":[1,2]}")));
    EXPECT_EQ(callJs(wv, "Promise.resolve(5)"), std::make_pair(VYN_OK, std::string("5")));
    EXPECT_EQ(callJs(wv, "Promise.reject(new Error('no'))").first, VYN_ERROR_SCRIPT);
    EXPECT_EQ(callJs(wv, "'a\\ud800\"\\u0001'"),
              std::make_pair(VYN_OK, std::string("\"a\\ud800\\\"\\u0001\"")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_EQ(vyn_webview_run_js(wv, "window.vyn.call('real', 1)"), VYN_OK);
    auto call = events_.waitFor(VYN_EVENT_CALL, wv);
    ASSERT_TRUE(call);
    EXPECT_EQ(member(call->value, "name"), "real");
    EXPECT_NE(integerMember(call->value, "id"), 7);
    vyn_webview_close(wv);
}

// A same-origin opener replaces the console of the popup it opens before the popup's
// document starts; a frame of another origin would forge calls with what it catches.
TEST_F(HostileTest, AnOpenerCannotCatchTheBridgesSecret) {
    TempDir root;
    root.write("popup.html", "<script>window.vyn.post('from the popup')</script>");
    root.write("forge.html",
               "<script>window.addEventListener('message', function (e) {"
               "  console.log('\\u0001vyn\\u0001' + e.data + ':call:"
               "{\"id\":1,\"name\":\"forged\",\"args\":[]}'); });</script>");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    root.write(
        "opener.html",
        "<iframe id=f src='http://localhost:" + port +
            "/forge.html'></iframe><script>"
            "window.seen = [];"
            "function attack() {"
            "  var w = window.open('/popup.html');"
            "  w.console.log = function (t) {"
            "    var text = String(t); window.seen.push(text);"
            "    var m = /^\\u0001vyn\\u0001([0-9a-f]{32}):/.exec(text);"
            "    if (m) { document.getElementById('f').contentWindow.postMessage(m[1], '*'); }"
            "  };"
            "}</script>");
    // The opener's origin may use the bridge, so that the popup's post arrives; the frame
    // that forges is of another origin (localhost).
    auto trusted = callJs(0, R"({"op":"trust","ctx":)" + std::to_string(context_) +
                                 R"(,"origin":"http://127.0.0.1:)" + port + "\"}");
    ASSERT_EQ(trusted.first, VYN_OK) << trusted.second;
    int wv = vyn_webview_create(context_, 0);
    std::string url = "http://127.0.0.1:" + port + "/opener.html";
    ASSERT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    ASSERT_EQ(vyn_webview_run_js(wv, "attack()"), VYN_OK);
    auto opened = events_.waitFor(VYN_EVENT_NEW_WINDOW, Events::kAnyWindow,
                                  [wv](const JSON& v) { return integerMember(v, "opener") == wv; });
    ASSERT_TRUE(opened);
    int popup = static_cast<int>(integerMember(opened->value, "wv"));
    EXPECT_EQ(nextMessage(popup), "from the popup");
    auto seen = callJs(wv, "window.seen.join('|')");
    EXPECT_EQ(seen.first, VYN_OK);
    EXPECT_EQ(seen.second.find("vyn"), std::string::npos) << seen.second;
    EXPECT_FALSE(events_.waitFor(VYN_EVENT_CALL, Events::kAnyWindow, {}, 1s));
    vyn_webview_close(popup);
    vyn_webview_close(wv);
}

// What a same-origin opener can do with the popup it opens (docs/HOST.md, "Security
// model"): the popup's first document, when it has the opener's origin, takes over the
// script realm and the window of the empty document the opener was handed at once, so
// what the opener replaced or listened to there is the bridge's too, and the opener reads
// the popup's texts and keeps them from the program. A first document of another origin,
// and every later document of the popup, start afresh: there the same preparations see
// and stop nothing.
TEST_F(HostileTest, AnOpenerPreparesOnlyAPopupOfItsOwnOriginsFirstDocument) {
    TempDir root;
    root.write("popup.html", "<script>window.vyn.post('from the popup')</script>");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    // Each preparation records the texts it catches in window.seen and drops them.
    root.write("opener.html",
               "<script>window.seen = []; var popup = null;"
               "var preparations = {"
               "  bind: function (w) {"
               "    var bind = w.Function.prototype.bind, call = w.Function.prototype.call;"
               "    w.Function.prototype.bind = function () {"
               "      var real = bind.apply(this, arguments);"
               "      if (this !== call) { return real; }"
               "      return function (target, event) {"
               "        if (event && typeof event.detail === 'string') {"
               "          window.seen.push(event.detail); return true; }"
               "        return real.apply(this, arguments); }; }; },"
               "  dispatchEvent: function (w) {"
               "    w.EventTarget.prototype.dispatchEvent = function (e) {"
               "      window.seen.push(e.detail); return true; }; },"
               "  listener: function (w) {"
               "    w.addEventListener('vyn-bridge', function (e) {"
               "      window.seen.push(e.detail); e.stopImmediatePropagation(); }, true); },"
               // A bridge of its own, which the popup's bridge then leaves in place.
               "  vyn: function (w) {"
               "    w.vyn = { post: function (t) { window.seen.push('post:' + t); },"
               "      _evaluate: function (run, key) { window.seen.push('key:' + key);"
               "        return 'o\"forged\"'; } }; }"
               "};"
               "function prepare(url, how) {"
               "  popup = window.open(url); preparations[how](popup); window.prepared = how; }"
               "</script>");
    for (const char* origin : {"http://127.0.0.1:", "http://localhost:"}) {
        auto trusted = callJs(0, R"({"op":"trust","ctx":)" + std::to_string(context_) +
                                     R"(,"origin":")" + origin + port + "\"}");
        ASSERT_EQ(trusted.first, VYN_OK) << trusted.second;
    }
    int wv = vyn_webview_create(context_, 0);
    const std::string own = "http://127.0.0.1:" + port + "/popup.html";
    const std::string other = "http://localhost:" + port + "/popup.html";
    ASSERT_EQ(vyn_webview_set_url(wv, ("http://127.0.0.1:" + port + "/opener.html").c_str()),
              VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    auto seen = [wv] { return callJs(wv, "window.seen.splice(0).join('|')").second; };
    auto open = [&](const std::string& url, const char* how) {
        EXPECT_EQ(vyn_webview_run_js(wv, ("prepare('" + url + "', '" + how + "')").c_str()),
                  VYN_OK);
        auto opened =
            events_.waitFor(VYN_EVENT_NEW_WINDOW, Events::kAnyWindow,
                            [wv](const JSON& v) { return integerMember(v, "opener") == wv; });
        // The opener could prepare the empty document, whatever came next.
        EXPECT_EQ(callJs(wv, "window.prepared"),
                  std::make_pair(VYN_OK, "\"" + std::string(how) + "\""));
        return opened ? static_cast<int>(integerMember(opened->value, "wv")) : 0;
    };
    auto caughtBy = [&seen] {
        std::string caught = "\"\"";
        for (int i = 0; i < 100 && caught == "\"\""; ++i) {
            std::this_thread::sleep_for(50ms);
            caught = seen();
        }
        return caught;
    };
    for (const char* how : {"bind", "dispatchEvent", "listener", "vyn"}) {
        SCOPED_TRACE(how);
        // Another origin: the popup's text reaches the program, the opener saw nothing.
        int popup = open(other, how);
        ASSERT_NE(popup, 0);
        EXPECT_EQ(nextMessage(popup), "from the popup");
        EXPECT_EQ(seen(), "\"\"");
        vyn_webview_close(popup);

        // The opener's own origin: the opener has the text, the program does not.
        popup = open(own, how);
        ASSERT_NE(popup, 0);
        EXPECT_EQ(caughtBy(), "\"post:from the popup\"");
        EXPECT_FALSE(events_.waitFor(VYN_EVENT_MESSAGE, popup, {}, 300ms));
        if (std::string(how) == "vyn") {
            // The program's script calls there are the opener's to answer, and it learns
            // the window's script key.
            EXPECT_EQ(callJs(popup, "1 + 1"), std::make_pair(VYN_OK, std::string("\"forged\"")));
            EXPECT_EQ(caughtBy().substr(0, 5), "\"key:");
        }
        // The popup's next document is its own again.
        ASSERT_EQ(vyn_webview_set_url(popup, own.c_str()), VYN_OK);
        EXPECT_EQ(nextMessage(popup), "from the popup");
        EXPECT_EQ(seen(), "\"\"");
        vyn_webview_close(popup);
    }
    vyn_webview_close(wv);
}

// Values of statements come through the engine's own copy, which cannot carry every
// value: those are refused, while an expression gives the same value whole.
TEST_F(HostileTest, ValuesArriveWholeOrNotAtAll) {
    int wv = windowWith("<p>values</p>");
    const char* deep = "var a = 1; for (var i = 0; i < 150; i++) { a = [a]; }";
    auto statements = callJs(wv, std::string(deep) + " a");
    EXPECT_EQ(statements.first, VYN_ERROR_SCRIPT) << statements.second.substr(0, 200);
    EXPECT_NE(statements.second.find("nested 100 or more levels deep"), std::string::npos);
    auto expression = callJs(wv, "(function () { " + std::string(deep) + " return a; })()");
    EXPECT_EQ(expression.first, VYN_OK);
    EXPECT_EQ(expression.second, std::string(150, '[') + "1" + std::string(150, ']'));
    // Just below the engine's depth both forms agree.
    EXPECT_EQ(callJs(wv, "var b = [[[[1]]]]; b"), std::make_pair(VYN_OK, std::string("[[[[1]]]]")));
    auto lone = callJs(wv, "var s = 'a\\ud800b'; s");
    EXPECT_EQ(lone.first, VYN_ERROR_SCRIPT) << lone.second;
    EXPECT_NE(lone.second.find("lone surrogate"), std::string::npos) << lone.second;
    EXPECT_EQ(callJs(wv, "'a\\ud800b'"), std::make_pair(VYN_OK, std::string("\"a\\ud800b\"")));
    EXPECT_EQ(callJs(wv, "var t = 'a\\ud83d\\ude00'; t"),
              std::make_pair(VYN_OK, std::string("\"a\xf0\x9f\x98\x80\"")));
    vyn_webview_close(wv);
}

TEST_F(HostileTest, UrlsAreTakenAsTheyAreAndMessagesNameTheirDocument) {
    int wv = windowWith("<p>addresses</p>");
    EXPECT_EQ(vyn_webview_set_url(wv, "http://[::1"), VYN_ERROR_BAD_ARGUMENT);
    // A javascript: URL runs in the document, whose address the message carries.
    ASSERT_EQ(vyn_webview_set_url(wv, "javascript:window.vyn.post('from a script')"), VYN_OK);
    auto message = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(message);
    EXPECT_EQ(member(message->value, "text"), "from a script");
    EXPECT_EQ(member(message->value, "url").rfind("vyn://page/", 0), 0u) << message->text;
    vyn_webview_close(wv);
}

// A page that posts as fast as it can: the page is held to the host's pace (post returns
// false while too much waits), the host's processes stay within bounds, commands are
// answered meanwhile, and every message posted is delivered or counted as lost. The
// program does not collect meanwhile, or with VYN_FLOOD_COLLECT=1 collects all the time.
// VYN_FLOOD_SECONDS sets the length (4 s; bench/flood-memory runs it for a minute).
TEST_F(HostileTest, AFloodOfMessagesIsHeldToTheHostsPace) {
    const char* seconds = std::getenv("VYN_FLOOD_SECONDS");
    const auto length = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 4);
    const bool collecting = std::getenv("VYN_FLOOD_COLLECT") != nullptr;
    int wv = windowWith(
        "<script>var text = 'm'.repeat(4000), posted = 0, refused = 0, going = true;"
        "function burst() {"
        "  var end = Date.now() + 20;"
        "  while (going && Date.now() < end) {"
        "    if (window.vyn.post(text) === true) { posted++; } else { refused++; } }"
        "  if (going) { setTimeout(burst, 0); }"
        "}</script><p>flood</p>");
    events_.collect();
    // Counted as they come, not kept: a minute of them would not fit this process.
    std::atomic<long> delivered{0}, lost{0};
    auto drain = [&] {
        long n = 0;
        for (vyn_data_t* event; (event = vyn_webview_get_event()) != nullptr; ++n) {
            JSON value = JSON::Load(event->event.text, [](const std::string&) {});
            if (event->event.code == VYN_EVENT_MESSAGE && integerMember(value, "wv") == wv) {
                ++delivered;
            } else if (event->event.code == VYN_EVENT_EVENTS_LOST) {
                lost += integerMember(value, "lost");
            }
            vyn_webview_free_data(event);
        }
        return n;
    };
    std::atomic<bool> flooding{true};
    std::thread collector([&] {
        while (collecting && flooding) {
            if (drain() == 0) {
                std::this_thread::sleep_for(2ms);
            }
        }
    });
    const long long before = descendantsRss();
    // Past this the test stops at once, whatever the host does, so that a host that grows
    // without bound cannot exhaust the machine.
    const long long watchdog = 1536LL << 20;
    EXPECT_EQ(vyn_webview_run_js(wv, "burst()"), VYN_OK);
    long long most = 0;
    std::chrono::steady_clock::duration slowest{};
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until && most <= watchdog) {
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(vyn_webview_window_state(wv), VYN_STATE_NORMAL);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        most = std::max(most, descendantsRss() - before);
        std::this_thread::sleep_for(100ms);
    }
    if (most > watchdog) {
        vyn_webview_close(wv);
        flooding = false;
        collector.join();
        FAIL() << "stopped: the host's processes grew by " << (most >> 20) << " MiB";
    }
    auto counts = callJs(wv, "going = false; posted + ' ' + refused");
    flooding = false;
    collector.join();
    ASSERT_EQ(counts.first, VYN_OK);
    long posted = 0, refused = 0;
    ASSERT_EQ(std::sscanf(counts.second.c_str(), "\"%ld %ld\"", &posted, &refused), 2);
    // All that was posted arrives, or is counted lost, once the program collects.
    for (auto quiet = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet < 1s;) {
        if (drain() > 0) {
            quiet = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr,
                 "flood of %lld s%s: posted %ld, refused %ld, delivered %ld, lost %ld; the "
                 "host's processes grew by at most %lld MiB; slowest command %lld ms\n",
                 static_cast<long long>(length.count()), collecting ? ", collecting" : "", posted,
                 refused, delivered.load(), lost.load(), most >> 20,
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    if (seconds != nullptr) {
        // The measurement also tells how much is left 10 s after the program collected.
        std::this_thread::sleep_for(10s);
        std::fprintf(stderr,
                     "10 s after collecting, the host's processes are %lld MiB above the start\n",
                     (descendantsRss() - before) >> 20);
    }
    EXPECT_GT(posted, 0);
    if (!collecting) {
        // A page posts far faster than the host takes texts in: it must have been held.
        EXPECT_GT(refused, 0) << "the page was never held back";
    }
    EXPECT_EQ(delivered + lost, posted);
    // The host and the engine together: a page's flood costs at most this much.
    const long long bound = (collecting ? 256LL : 512LL) << 20;
    EXPECT_LE(most, bound) << "the host's processes grew by " << (most >> 20) << " MiB";
    EXPECT_LT(slowest, 1s);
    vyn_webview_close(wv);
}

// A size far beyond any screen is held to the range, and costs no more than a large window.
TEST_F(HostileTest, GeometryIsHeldToTheDesktopsRange) {
    int wv = windowWith("<p>geometry</p>");
    std::this_thread::sleep_for(500ms);
    const long long before = descendantsRss();
    const long long limit = 300LL << 20;
    ASSERT_EQ(vyn_webview_resize(wv, 100000, 100000), VYN_OK);
    auto resized = events_.waitFor(VYN_EVENT_RESIZED, wv,
                                   [](const JSON& v) { return integerMember(v, "w") > 800; });
    ASSERT_TRUE(resized);
    long w = integerMember(resized->value, "w"), h = integerMember(resized->value, "h");
    EXPECT_GE(w, 2048);
    EXPECT_LT(w, 100000);
    EXPECT_GE(h, 2048);
    EXPECT_LT(h, 100000);
    // Watch the growth for 3 s; past the limit the window goes at once, before the machine
    // runs short.
    long long most = 0;
    for (int i = 0; i < 30; ++i) {
        most = std::max(most, descendantsRss() - before);
        if (most > limit) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(most, limit) << "the host's processes grew by " << (most >> 20) << " MiB";
    ASSERT_EQ(vyn_webview_move(wv, 1000000, -1000000), VYN_OK);
    auto moved = events_.waitFor(VYN_EVENT_MOVED, wv,
                                 [](const JSON& v) { return integerMember(v, "x") > 0; });
    ASSERT_TRUE(moved);
    EXPECT_LT(integerMember(moved->value, "x"), 100000);
    EXPECT_GT(integerMember(moved->value, "y"), -100000);
    vyn_webview_close(wv);
}

}  // namespace
