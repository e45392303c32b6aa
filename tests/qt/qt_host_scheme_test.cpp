// What pages may ask of the host's own scheme: byte ranges of every form are answered
// right and none ends the host, and no document of another origin reads the program's
// pages or files or opens them, through the C interface against the real host.
#include <gtest/gtest.h>

#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

// Answers "STATUS|CONTENT-RANGE|LENGTH|FIRST 12 CHARACTERS" for an XMLHttpRequest of
// `url` with the Range header `range` (null: none), or "error" when the request fails.
const char* const kRequester =
    "<script>window.ranged = function (url, range) {"
    "  return new Promise(function (ok) {"
    "    var x = new XMLHttpRequest(); x.open('GET', url);"
    "    if (range !== null) { x.setRequestHeader('Range', range); }"
    "    x.onload = function () { ok(x.status + '|' + (x.getResponseHeader('Content-Range') ||"
    "      '') + '|' + x.responseText.length + '|' + x.responseText.slice(0, 12)); };"
    "    x.onerror = function () { ok('error'); };"
    "    x.send(); }); };</script>";

class SchemeTest : public HostSuite<SchemeTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(150)); }

    static std::string serve(const std::string& root) {
        auto [code, text] = callJs(0, R"({"op":"serve","ctx":)" + std::to_string(context_) +
                                          R"(,"root":")" + root + "\"}");
        EXPECT_EQ(code, VYN_OK) << text;
        return member(JSON::Load(text, [](const std::string&) {}), "origin");
    }

    static int windowAt(const std::string& url) {
        int wv = vyn_webview_create(context_, 0);
        EXPECT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
        auto loaded = events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv);
        EXPECT_TRUE(loaded && boolMember(loaded->value, "ok")) << url;
        return wv;
    }

    static std::string ranged(int wv, const std::string& url, const char* range) {
        std::string js = "ranged('" + url + "', " +
                         (range != nullptr ? "'" + std::string(range) + "'" : "null") + ")";
        auto [code, text] = callJs(wv, js);
        return code == VYN_OK ? text : "code " + std::to_string(code) + ": " + text;
    }
};

// The answer `ranged` gives for a whole resource (first < 0), bytes first..last of it, or
// a failed request (last < first).
std::string answer(const std::string& content, long first, long last) {
    if (first >= 0 && last < first) {
        return "\"error\"";
    }
    const std::string size = std::to_string(content.size());
    if (first < 0) {
        return "\"200||" + size + "|" + content.substr(0, 12) + "\"";
    }
    const long length = last - first + 1;
    return "\"206|bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size + "|" +
           std::to_string(length) + "|" +
           content.substr(static_cast<size_t>(first), static_cast<size_t>(std::min(12L, length))) +
           "\"";
}

// Every form of range for a file of the served folder and for a page given as text: one
// that starts at or past the end fails the request, one inside is answered with exactly its
// bytes (suffix ranges included), and anything the engine does not take as one range
// gives the whole resource. The host lives through all of them.
TEST_F(SchemeTest, EveryByteRangeIsAnsweredRightAndNoneEndsTheHost) {
    TempDir dir;
    std::string data;
    while (data.size() < 1000) {
        data += "0123456789abcdefghijklmnopqrstuvwxyz"[data.size() % 36];
    }
    dir.write("data.txt", data);
    dir.write("index.html", kRequester);
    const std::string origin = serve(dir.path());
    int wv = windowAt(origin + "/index.html");
    const long n = static_cast<long>(data.size());
    const std::string past = "bytes=" + std::to_string(n) + "-";
    const std::string farPast = "bytes=2000000-2000010";
    const std::string longSuffix = "bytes=-" + std::to_string(n + 1000);
    const std::string lastByte = "bytes=" + std::to_string(n - 1) + "-";
    const std::string overEnd = "bytes=990-" + std::to_string(n + 1000);
    const std::string pastAndInside = past + ",0-1";
    struct Case {
        const char* range;  // null: no Range header
        long first, last;   // -1, 0: the whole file; last < first: a failed request
    } cases[] = {
        {past.c_str(), 0, -1},
        {farPast.c_str(), 0, -1},
        {"bytes=1000-1000", 0, -1},
        {nullptr, -1, 0},
        {"bytes=0-9", 0, 9},
        {"bytes=0-", 0, n - 1},
        {lastByte.c_str(), n - 1, n - 1},
        {overEnd.c_str(), 990, n - 1},
        {"bytes=-10", n - 10, n - 1},
        {longSuffix.c_str(), 0, n - 1},
        {"BYTES = 1-2", 1, 2},
        {"bytes=+5-7", 5, 7},
        // Not one range the engine takes: the whole file.
        {"bytes=0-1,4-5", -1, 0},
        {pastAndInside.c_str(), -1, 0},
        {"bytes=5-2", -1, 0},
        {"bytes=-0", -1, 0},
        {"bytes=abc-", -1, 0},
        {"bytes=", -1, 0},
        {"items=0-9", -1, 0},
        {"bytes=99999999999999999999-", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ranged(wv, "data.txt", c.range), answer(data, c.first, c.last))
            << (c.range != nullptr ? c.range : "(no range)");
    }
    // An empty file has no range to give.
    dir.write("empty.txt", "");
    EXPECT_EQ(ranged(wv, "empty.txt", nullptr), answer("", -1, 0));
    EXPECT_EQ(ranged(wv, "empty.txt", "bytes=0-"), answer("", 0, -1));
    EXPECT_EQ(ranged(wv, "empty.txt", "bytes=-5"), answer("", 0, -1));
    // A page given as text, asking for its own address.
    std::string page = std::string(kRequester) + "<p>";
    page += std::string(1500 - page.size(), 'p');
    int textWindow = windowWith(page);
    auto url = callJs(textWindow, "location.href");
    ASSERT_EQ(url.first, VYN_OK);
    const std::string self = url.second.substr(1, url.second.size() - 2);
    EXPECT_EQ(ranged(textWindow, self, "bytes=1500-"), answer(page, 0, -1));
    EXPECT_EQ(ranged(textWindow, self, farPast.c_str()), answer(page, 0, -1));
    EXPECT_EQ(ranged(textWindow, self, "bytes=-5"), answer(page, 1495, 1499));
    EXPECT_EQ(ranged(textWindow, self, "bytes=0-7"), answer(page, 0, 7));
    EXPECT_EQ(ranged(textWindow, self, "bytes=1-2,3-4"), answer(page, -1, 0));
    // Every window of the context is still there and answers.
    EXPECT_EQ(vyn_webview_window_state(wv), VYN_STATE_NORMAL);
    EXPECT_EQ(callJs(wv, "1 + 1"), std::make_pair(VYN_OK, std::string("2")));
    EXPECT_EQ(callJs(textWindow, "2 + 2"), std::make_pair(VYN_OK, std::string("4")));
    vyn_webview_close(textWindow);
    vyn_webview_close(wv);
}

// A page of any other origin, at the top or in a frame of the program's own page, gets a
// failed request for the program's pages and files, and neither a window nor a frame of
// its own can show them: what it opens cannot be driven on its behalf. The program's own
// documents still read what is theirs.
TEST_F(SchemeTest, OtherOriginsNeitherReadNorOpenTheProgramsDocuments) {
    const std::string listener =
        "<script>window.heard = [];"
        "addEventListener('message', function (e) { heard.push(String(e.data)); });</script>";
    TempDir site;
    site.write("probe.html", std::string(kRequester) + listener + "<p>untrusted</p>");
    site.write("frame.html", std::string(kRequester) +
                                 "<script>addEventListener('message', function (e) {"
                                 "  ranged(e.data, null).then(function (r) {"
                                 "    parent.postMessage(r, '*'); }); });</script>");
    LoopbackServer server(site.path());
    ASSERT_GT(server.port(), 0);
    const std::string other = "http://127.0.0.1:" + std::to_string(server.port());

    // A page of the program that tells whoever shows it that it was shown.
    int program = windowWith(
        "<p>secret 7731</p><script>var to = window.opener || (window.parent !== window &&"
        " window.parent); if (to) { to.postMessage('replayed', '*'); }</script>");
    auto address = callJs(program, "location.href");
    ASSERT_EQ(address.first, VYN_OK);
    const std::string page = address.second.substr(1, address.second.size() - 2);
    TempDir dir;
    dir.write("data.txt", "secret file");
    dir.write("index.html", std::string(kRequester) + listener + "<iframe id=f src='" + other +
                                "/frame.html'></iframe>");
    const std::string folder = serve(dir.path());
    const std::string file = folder + "/data.txt";

    int untrusted = windowAt(other + "/probe.html");
    EXPECT_EQ(ranged(untrusted, page, nullptr), "\"error\"");
    EXPECT_EQ(ranged(untrusted, file, nullptr), "\"error\"");

    int trusted = windowAt(folder + "/index.html");
    for (const std::string& url : {page, file}) {
        ASSERT_EQ(callJs(trusted, "document.getElementById('f').contentWindow.postMessage('" + url +
                                      "', '*'); heard = []; 1")
                      .first,
                  VYN_OK);
        std::pair<int, std::string> heard;
        for (int i = 0; i < 50 && (heard = callJs(trusted, "heard.join()")).second == "\"\""; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(heard, std::make_pair(VYN_OK, std::string("\"error\""))) << url;
    }
    // The program's own documents read their own and each other's.
    EXPECT_EQ(ranged(trusted, "data.txt", nullptr), "\"200||11|secret file\"");
    EXPECT_EQ(ranged(trusted, page, nullptr).substr(0, 5), "\"200|");

    // Neither a new window nor a frame of the untrusted page shows the program's page.
    ASSERT_EQ(callJs(untrusted, "window.open('" + page + "'); 1").first, VYN_OK);
    auto blocked = events_.waitFor(VYN_EVENT_NAVIGATION_BLOCKED, untrusted);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(member(blocked->value, "kind"), "new_window");
    EXPECT_EQ(member(blocked->value, "url"), page);
    ASSERT_EQ(callJs(untrusted, "var f = document.createElement('iframe'); f.src = '" + page +
                                    "'; document.body.appendChild(f); 1")
                  .first,
              VYN_OK);
    blocked = events_.waitFor(VYN_EVENT_NAVIGATION_BLOCKED, untrusted);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(member(blocked->value, "url"), page);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(callJs(untrusted, "heard.join()"), std::make_pair(VYN_OK, std::string("\"\"")));
    EXPECT_FALSE(events_.waitFor(VYN_EVENT_NEW_WINDOW, Events::kAnyWindow, {}, 200ms));
    vyn_webview_close(trusted);
    vyn_webview_close(untrusted);
    vyn_webview_close(program);
}

}  // namespace
