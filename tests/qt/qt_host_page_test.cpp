// Pages, scripts, the page bridge, load events and certificates, through the C interface
// against the real host under a display.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class PageTest : public HostSuite<PageTest> {
  protected:
    static void SetUpTestSuite() {
        startHost(std::chrono::seconds(240), "window.fromBoilerplate = 'bp-' + (1 + 1);");
    }
};

TEST_F(PageTest, ContextAndWindowAreNumbered) {
    EXPECT_GT(context_, 0);
    int first = vyn_webview_create(context_, 0);
    int second = vyn_webview_create(context_, first);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
    // A context or owner that does not exist gives no window.
    EXPECT_EQ(vyn_webview_create(context_ + 100, 0), 0);
    EXPECT_EQ(vyn_webview_create(context_, 9999), 0);
    vyn_webview_close(first);
    // The owned window goes with its owner, each reporting its closing.
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_CLOSED, second));
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_CLOSED, first));
    EXPECT_EQ(vyn_webview_window_state(second), VYN_ERROR_NO_WINDOW);
}

TEST_F(PageTest, CallJsGivesTheValueAsJsonText) {
    int wv = windowWith("<p>calc</p>");
    struct Case {
        const char* js;
        const char* json;
    } cases[] = {
        {"6*7", "42"},
        {"'a' + 'b'", "\"ab\""},
        {"({x: [1, true, null], s: 'q\"'})", "{\"x\":[1,true,null],\"s\":\"q\\\"\"}"},
        {"undefined", "null"},
        {"var declared = 5; declared * 2", "10"},
        {"declared + 1", "6"},  // declarations of an earlier call stay in the page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callJs(wv, c.js), std::make_pair(VYN_OK, std::string(c.json))) << c.js;
    }
    vyn_webview_close(wv);
}

TEST_F(PageTest, ScriptExceptionGivesErrorCodeAndMessage) {
    int wv = windowWith("<p>throws</p>");
    auto [code, text] = callJs(wv, "throw new Error('boom here')");
    EXPECT_EQ(code, VYN_ERROR_SCRIPT);
    EXPECT_NE(text.find("boom here"), std::string::npos) << text;
    std::tie(code, text) = callJs(wv, "noSuchName + 1");
    EXPECT_EQ(code, VYN_ERROR_SCRIPT);
    EXPECT_NE(text.find("ReferenceError"), std::string::npos) << text;
    // A syntax error is an exception too, and the window still answers afterwards.
    EXPECT_EQ(callJs(wv, "1 +* 2").first, VYN_ERROR_SCRIPT);
    EXPECT_EQ(callJs(wv, "1 + 2"), std::make_pair(VYN_OK, std::string("3")));
    vyn_webview_close(wv);
}

TEST_F(PageTest, CallJsRightAfterSetHtmlSeesTheNewDocument) {
    int wv = vyn_webview_create(context_, 0);
    for (const char* word : {"first", "second"}) {
        std::string html = std::string("<p id=w>") + word + "</p>";
        ASSERT_EQ(vyn_webview_set_html(wv, html.c_str()), VYN_OK);
        // No waiting for events in between: the call waits for the load itself.
        EXPECT_EQ(callJs(wv, "document.getElementById('w').textContent"),
                  std::make_pair(VYN_OK, "\"" + std::string(word) + "\""));
    }
    vyn_webview_close(wv);
}

// Pages given as text are served by the host itself: pages of several MiB load and are
// painted, and every event names the page by a short address of the host's scheme.
TEST_F(PageTest, LargePagesLoadFromTheHostsScheme) {
    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(vyn_webview_move(wv, 0, 0), VYN_OK);
    // The largest first: a smaller page reuses its block of the segment.
    for (size_t mib : {8, 4}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        // A red page whose size is mostly a hidden paragraph of words and tags (nothing
        // that the command's JSON text escapes, so that 8 MiB stay 8 MiB on the way).
        const std::string unit = "lorem ipsum <b>dolor</b> sit amet ";
        const size_t unitText = unit.size() - 7;  // without <b></b>
        const size_t units = mib * 1024 * 1024 / unit.size();
        std::string html = "<body style='margin:0;background:#ff0000'><p id=w hidden>";
        html.reserve(units * unit.size() + 100);
        for (size_t i = 0; i < units; ++i) {
            html += unit;
        }
        ASSERT_EQ(vyn_webview_set_html(wv, html.c_str()), VYN_OK);
        auto finished = events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, {}, 60s);
        ASSERT_TRUE(finished);
        EXPECT_TRUE(boolMember(finished->value, "ok"));
        const std::string url = member(finished->value, "url");
        EXPECT_EQ(url.rfind("vyn://page/", 0), 0u) << url.substr(0, 100);
        EXPECT_LT(url.size(), 40u);
        EXPECT_EQ(callJs(wv, "document.getElementById('w').textContent.length"),
                  std::make_pair(VYN_OK, std::to_string(units * unitText)));
    }
    // The last page is on the screen (the capture needs the window painted once more).
    std::string colour;
    for (int i = 0; i < 50 && colour != "#FF0000"; ++i) {
        std::this_thread::sleep_for(100ms);
        colour = screenPixel(400, 300);
    }
    EXPECT_EQ(colour, "#FF0000");
    vyn_webview_close(wv);
}

// A large page is kept from rendering while its text arrives, and shown once parsed: a
// picture that never comes must not keep it hidden.
TEST_F(PageTest, LargePageIsShownOnceParsedWhileItsPicturesStillLoad) {
    int silent = socket(AF_INET, SOCK_STREAM, 0);  // accepts connections, never answers
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(vyn_webview_set_html(wv, "<p>first</p>"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
    std::string html =
        "<script>document.addEventListener('visibilitychange', function () {"
        " window.vyn.post(document.visibilityState + ' ' + document.readyState); });</script>"
        "<img src='http://127.0.0.1:" +
        port + "/never.png'><p>";
    while (html.size() < 1024 * 1024) {
        html += "words and <i>more</i> words ";
    }
    ASSERT_EQ(vyn_webview_set_html(wv, html.c_str()), VYN_OK);
    auto shown = events_.waitFor(VYN_EVENT_MESSAGE, wv, {}, 20s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(member(shown->value, "text"), "visible interactive");
    vyn_webview_close(wv);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_CLOSED, wv));
    close(silent);
}

TEST_F(PageTest, PageOfNonAsciiTextLoadsAsUtf8) {
    // Runs of one script at a time: the engine lays out text that changes script on every
    // character very slowly.
    const std::string unit = std::string(30, 'x') + [] {
        std::string run;
        for (int i = 0; i < 30; ++i) {
            run += "\xc3\xa9";  // é
        }
        for (int i = 0; i < 30; ++i) {
            run += "\xe5\xad\x97";  // 字
        }
        return run;
    }();
    const size_t units = 1024 * 1024 / unit.size() + 1;
    std::string html = "<meta charset=utf-8><p id=w>";
    for (size_t i = 0; i < units; ++i) {
        html += unit;
    }
    int wv = windowWith(html + "</p>");
    EXPECT_EQ(callJs(wv, "document.getElementById('w').textContent.length"),
              std::make_pair(VYN_OK, std::to_string(units * 90)));
    EXPECT_EQ(callJs(wv, "document.getElementById('w').textContent.slice(29, 32)"),
              std::make_pair(VYN_OK, std::string("\"x\xc3\xa9\xc3\xa9\"")));
    vyn_webview_close(wv);
}

// A page given as text has the origin vyn://page and is a secure context; its relative
// URLs resolve inside that origin, where nothing else is found.
TEST_F(PageTest, PageGivenAsTextHasTheHostsOrigin) {
    int wv = windowWith("<p>origin</p>");
    EXPECT_EQ(callJs(wv, "[location.origin, isSecureContext]"),
              std::make_pair(VYN_OK, std::string("[\"vyn://page\",true]")));
    auto [code, text] = callJs(wv, "new URL('pic.png', location.href).href");
    EXPECT_EQ(code, VYN_OK);
    EXPECT_EQ(text.rfind("\"vyn://page/", 0), 0u) << text;
    EXPECT_EQ(callJs(wv, "fetch('pic.png').then(r => r.status)").first, VYN_ERROR_SCRIPT);
    vyn_webview_close(wv);
}

TEST_F(PageTest, BoilerplateRunsBeforeThePageScripts) {
    int wv = windowWith("<script>document.title = 'seen ' + window.fromBoilerplate;</script>");
    EXPECT_EQ(callJs(wv, "window.fromBoilerplate"),
              std::make_pair(VYN_OK, std::string("\"bp-2\"")));
    auto title = events_.waitFor(VYN_EVENT_TITLE_CHANGED, wv,
                                 [](const JSON& v) { return member(v, "title") == "seen bp-2"; });
    EXPECT_TRUE(title);
    // Another context has its own start-up script: none here.
    int bare = vyn_webview_new_context("", nullptr);
    int other = vyn_webview_create(bare, 0);
    ASSERT_EQ(vyn_webview_set_html(other, "<p>bare</p>"), VYN_OK);
    EXPECT_EQ(callJs(other, "typeof window.fromBoilerplate"),
              std::make_pair(VYN_OK, std::string("\"undefined\"")));
    vyn_webview_close(other);
    vyn_webview_close(wv);
}

TEST_F(PageTest, PageScriptMessagesArriveAsEvents) {
    int wv =
        windowWith("<script>window.vyn.post('hello from page'); window.vyn.post(12);</script>");
    auto first = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    auto second = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(member(first->value, "text"), "hello from page");
    EXPECT_EQ(member(second->value, "text"), "12");
    // Ordinary console output is not a message.
    ASSERT_EQ(vyn_webview_run_js(wv, "console.log('just logging'); window.vyn.post('after')"),
              VYN_OK);
    auto third = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(third);
    EXPECT_EQ(member(third->value, "text"), "after");
    vyn_webview_close(wv);
}

TEST_F(PageTest, NavigationReportsLoadUrlAndTitle) {
    TempDir root;
    root.write("page.html", "<title>Served page</title><p id=p>served</p>");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/page.html";
    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
    auto byUrl = [&url](const JSON& v) { return member(v, "url") == url; };
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_STARTED, wv, byUrl));
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_URL_CHANGED, wv, byUrl));
    auto title = events_.waitFor(VYN_EVENT_TITLE_CHANGED, wv,
                                 [](const JSON& v) { return member(v, "title") == "Served page"; });
    EXPECT_TRUE(title);
    auto finished = events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, byUrl);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(boolMember(finished->value, "ok"));
    EXPECT_EQ(callJs(wv, "document.getElementById('p').textContent"),
              std::make_pair(VYN_OK, std::string("\"served\"")));

    // A port nobody listens on: the load finishes, unsuccessfully.
    std::string refused = "http://127.0.0.1:9/none.html";
    ASSERT_EQ(vyn_webview_set_url(wv, refused.c_str()), VYN_OK);
    auto failed = events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, [&refused](const JSON& v) {
        return member(v, "url") == refused;
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(boolMember(failed->value, "ok"));
    EXPECT_NE(member(failed->value, "error"), "");
    vyn_webview_close(wv);
}

TEST_F(PageTest, SelfSignedServerIsTrustedOnlyWithItsOwnCertificate) {
    TempDir dir;
    ASSERT_TRUE(makeSelfSignedCertificate(dir.path(), "server"));
    ASSERT_TRUE(makeSelfSignedCertificate(dir.path(), "other"));
    dir.write("secure.html", "<title>Secure page</title><p>tls</p>");
    LoopbackServer server(dir.path(), dir.path() + "/server.pem", dir.path() + "/server.key");
    ASSERT_GT(server.port(), 0);
    std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/secure.html";
    std::string serverPem = readFile(dir.path() + "/server.pem");
    std::string otherPem = readFile(dir.path() + "/other.pem");

    struct Case {
        const char* name;
        const char* pem;
        bool loads;
    } cases[] = {
        {"own certificate", serverPem.c_str(), true},
        {"no certificate", nullptr, false},
        {"another certificate", otherPem.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int context = vyn_webview_new_context("", c.pem);
        ASSERT_GT(context, 0);
        int wv = vyn_webview_create(context, 0);
        ASSERT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
        auto error = events_.waitFor(VYN_EVENT_CERTIFICATE_ERROR, wv);
        ASSERT_TRUE(error);
        EXPECT_EQ(boolMember(error->value, "accepted"), c.loads);
        auto finished = events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv,
                                        [&url](const JSON& v) { return member(v, "url") == url; });
        ASSERT_TRUE(finished);
        EXPECT_EQ(boolMember(finished->value, "ok"), c.loads);
        if (c.loads) {
            EXPECT_EQ(callJs(wv, "document.title"),
                      std::make_pair(VYN_OK, std::string("\"Secure page\"")));
        }
        vyn_webview_close(wv);
    }
    // A text that is not a certificate gives no context.
    EXPECT_EQ(vyn_webview_new_context("", "not a certificate"), 0);
}

TEST_F(PageTest, UnknownWindowAnswersOneErrorCode) {
    const int missing = 4242;
    EXPECT_EQ(vyn_webview_set_url(missing, "about:blank"), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_set_html(missing, "<p>"), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_run_js(missing, "1"), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(callJs(missing, "1").first, VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_move(missing, 1, 2), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_window_state(missing), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_set_title(missing, "t"), VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_message_box(missing, "t", "m", "s", VYN_MSGBOX_INFO),
              VYN_ERROR_NO_WINDOW);
    EXPECT_EQ(vyn_webview_file_open(missing, "t", "/", ""), VYN_ERROR_NO_WINDOW);
    // Close and the token read no result: the next command gets its own answer.
    vyn_webview_close(missing);
    vyn_webview_set_ou_token(missing, "secret");
    EXPECT_TRUE(vyn_webview_valid());
}

}  // namespace
