// Whom a context's pages trust: page calls only from trusted origins, and a navigation
// policy that blocks and reports, redirects included. Two loopback ports are two origins.
#include <gtest/gtest.h>

#include <algorithm>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class TrustTest : public HostSuite<TrustTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(200)); }

    static std::pair<int, std::string> request(const std::string& json) { return callJs(0, json); }

    // Whether any event of `code` for `wv` came after event number `from`.
    static bool anyEventSince(size_t from, int code, int wv) {
        events_.collect();
        const auto& all = events_.all();
        return std::any_of(all.begin() + static_cast<long>(from), all.end(), [&](const Event& e) {
            return e.code == code && integerMember(e.value, "wv") == wv;
        });
    }
};

// The page every server of the test shows: it calls the program at once and keeps the
// outcome, and it posts.
const char* const kCallerPage =
    "<script>"
    "window.outcome = window.vyn.call('secretAction', 1).then(v => 'ran ' + v, e => e.message);"
    "window.vyn.post('posted from ' + location.origin);"
    "</script><p>caller</p>";

TEST_F(TrustTest, OnlyTrustedOriginsReachTheProgram) {
    TempDir root;
    root.write("call.html", kCallerPage);
    LoopbackServer other(root.path());
    ASSERT_GT(other.port(), 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(other.port());
    const std::string target = origin + "/call.html";

    // A trusted page (given as text) links to the other origin; the link is followed.
    events_.collect();
    const size_t before = events_.all().size();
    int wv = windowWith("<a id=go href='" + target + "'>go</a>");
    ASSERT_EQ(vyn_webview_run_js(wv, "document.getElementById('go').click()"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv,
                                [&](const JSON& v) { return member(v, "url") == target; }));
    auto [code, text] = callJs(wv, "window.outcome");
    EXPECT_EQ(code, VYN_OK);
    EXPECT_NE(text.find("not trusted"), std::string::npos) << text;
    EXPECT_NE(text.find(origin), std::string::npos) << text;
    // Neither the call nor the post reached the program.
    EXPECT_FALSE(anyEventSince(before, VYN_EVENT_CALL, wv));

    // Trusted from now on: the reloaded page's call arrives, naming its origin.
    auto [trustCode, trustText] = request(R"({"op":"trust","ctx":)" + std::to_string(context_) +
                                          R"(,"origin":")" + origin + "/\"}");
    ASSERT_EQ(trustCode, VYN_OK) << trustText;
    EXPECT_NE(trustText.find("\"origin\":\"" + origin + "\""), std::string::npos) << trustText;
    ASSERT_EQ(vyn_webview_run_js(wv, "location.reload()"), VYN_OK);
    auto call = events_.waitFor(VYN_EVENT_CALL, wv);
    ASSERT_TRUE(call);
    EXPECT_EQ(member(call->value, "name"), "secretAction");
    EXPECT_EQ(member(call->value, "origin"), origin);
    EXPECT_EQ(member(call->value, "url"), target);
    ASSERT_EQ(vyn_webview_run_js(wv, ("window.vyn.reply(" +
                                      std::to_string(integerMember(call->value, "id")) + ", 'yes')")
                                         .c_str()),
              VYN_OK);
    EXPECT_EQ(callJs(wv, "window.outcome"), std::make_pair(VYN_OK, std::string("\"ran yes\"")));
    // The first post that reached the program is the trusted document's.
    auto posted = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(posted);
    EXPECT_EQ(member(posted->value, "text"), "posted from " + origin);
    EXPECT_EQ(member(posted->value, "url"), target);
    vyn_webview_close(wv);
}

// An IPv6 address is an origin like any other, written as the page's location.origin.
TEST_F(TrustTest, AnIpv6OriginCanBeTrusted) {
    TempDir root;
    root.write("call.html", kCallerPage);
    LoopbackServer server(root.path(), "", "", "::1");
    ASSERT_GT(server.port(), 0);
    const std::string origin = "http://[::1]:" + std::to_string(server.port());
    auto [code, text] = request(R"({"op":"trust","ctx":)" + std::to_string(context_) +
                                R"(,"origin":")" + origin + "\"}");
    ASSERT_EQ(code, VYN_OK) << text;
    EXPECT_NE(text.find("\"origin\":\"" + origin + "\""), std::string::npos) << text;
    int wv = vyn_webview_create(context_, 0);
    ASSERT_EQ(vyn_webview_set_url(wv, (origin + "/call.html").c_str()), VYN_OK);
    auto call = events_.waitFor(VYN_EVENT_CALL, wv);
    ASSERT_TRUE(call) << "the trusted page's call did not arrive";
    EXPECT_EQ(member(call->value, "origin"), origin);
    vyn_webview_close(wv);
}

TEST_F(TrustTest, OpsRefuseWhatIsNotAnOrigin) {
    const std::string ctx = std::to_string(context_);
    struct Case {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"op":"trust","ctx":)" + ctx + R"(,"origin":"http://127.0.0.1:1/path"})",
         "must hold origins"},
        {R"({"op":"trust","ctx":)" + ctx + R"(,"origin":"not an origin"})", "must hold origins"},
        {R"({"op":"trust","ctx":)" + ctx + R"(,"origin":7})", "must hold origins"},
        {R"({"op":"trust","origin":"http://a.example"})", "\"ctx\" is missing"},
        {R"({"op":"navigation_policy","ctx":)" + ctx + R"(,"allowed":"http://a.example"})",
         "a list"},
        {R"({"op":"navigation_policy","ctx":)" + ctx + R"(,"allowed":["file:///etc"]})",
         "must hold origins"},
        {R"({"op":"navigation_policy","ctx":424242,"allowed":null})", "no context 424242"},
    };
    for (const Case& c : cases) {
        auto [code, text] = request(c.request);
        EXPECT_EQ(code, VYN_ERROR_BAD_ARGUMENT) << c.request;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.request << ": " << text;
    }
}

// A context that may go only to one origin: links, redirects (at every step) and new
// windows to another origin are refused and reported; the allowed origin still loads.
TEST_F(TrustTest, NavigationPolicyBlocksReportsAndFollowsRedirects) {
    TempDir root;
    root.write("page.html", "<p>page</p>");
    LoopbackServer allowedServer(root.path());
    LoopbackServer otherServer(root.path());
    ASSERT_GT(allowedServer.port(), 0);
    ASSERT_GT(otherServer.port(), 0);
    const std::string allowed = "http://127.0.0.1:" + std::to_string(allowedServer.port());
    const std::string other = "http://127.0.0.1:" + std::to_string(otherServer.port());

    int context = vyn_webview_new_context("", nullptr);
    ASSERT_GT(context, 0);
    auto [code, text] = request(R"({"op":"navigation_policy","ctx":)" + std::to_string(context) +
                                R"(,"allowed":[")" + allowed + "\"]}");
    ASSERT_EQ(code, VYN_OK) << text;
    int wv = vyn_webview_create(context, 0);
    ASSERT_EQ(vyn_webview_set_html(wv, "<p>start</p>"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));

    auto blocked = [&](const std::string& url, const char* kind) {
        auto event = events_.waitFor(VYN_EVENT_NAVIGATION_BLOCKED, wv,
                                     [&](const JSON& v) { return member(v, "url") == url; });
        return event && member(event->value, "kind") == kind;
    };
    auto go = [&](const std::string& url) {
        ASSERT_EQ(vyn_webview_run_js(wv, ("location.href = '" + url + "'").c_str()), VYN_OK);
    };
    const std::string escaped = other + "/page.html";
    go(escaped);
    EXPECT_TRUE(blocked(escaped, "navigation"));

    // A redirect from the allowed origin to itself is followed to its end.
    const std::string inside = allowed + "/page.html";
    go(allowed + "/redirect?to=" + inside);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, [&](const JSON& v) {
        return member(v, "url") == inside && boolMember(v, "ok");
    }));
    // One that leads out is stopped at the step that leaves, two redirects deep.
    go(allowed + "/redirect?to=" + allowed + "/redirect?to=" + escaped);
    EXPECT_TRUE(blocked(escaped, "redirect"));
    EXPECT_EQ(callJs(wv, "location.href"), std::make_pair(VYN_OK, "\"" + inside + "\""));

    // A new window for another origin is not opened.
    events_.collect();
    const size_t before = events_.all().size();
    ASSERT_EQ(vyn_webview_run_js(wv, ("window.open('" + escaped + "')").c_str()), VYN_OK);
    EXPECT_TRUE(blocked(escaped, "new_window"));
    events_.collect();
    EXPECT_TRUE(std::none_of(events_.all().begin() + static_cast<long>(before), events_.all().end(),
                             [](const Event& e) { return e.code == VYN_EVENT_NEW_WINDOW; }));

    // Everything again, once the policy is lifted.
    ASSERT_EQ(request(R"({"op":"navigation_policy","ctx":)" + std::to_string(context) +
                      R"(,"allowed":null})")
                  .first,
              VYN_OK);
    go(escaped);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, [&](const JSON& v) {
        return member(v, "url") == escaped && boolMember(v, "ok");
    }));
    vyn_webview_close(wv);
}

}  // namespace
