// Window geometry and state, titles, the token, and dialogs answered by the host's test
// hook, through the C interface against the real host under a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class WindowTest : public HostSuite<WindowTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(180)); }

    void SetUp() override {
        wv_ = vyn_webview_create(context_, 0);
        ASSERT_GT(wv_, 0);
        ASSERT_EQ(vyn_webview_set_html(wv_, "<title>w</title><p>window</p>"), VYN_OK);
    }
    void TearDown() override { vyn_webview_close(wv_); }

    int wv_ = 0;
};

TEST_F(WindowTest, MoveAndResizeAreReportedAsEvents) {
    ASSERT_EQ(vyn_webview_move(wv_, 120, 80), VYN_OK);
    auto moved = events_.waitFor(VYN_EVENT_MOVED, wv_, [](const JSON& v) {
        return integerMember(v, "x") == 120 && integerMember(v, "y") == 80;
    });
    EXPECT_TRUE(moved);
    ASSERT_EQ(vyn_webview_resize(wv_, 640, 400), VYN_OK);
    auto resized = events_.waitFor(VYN_EVENT_RESIZED, wv_, [](const JSON& v) {
        return integerMember(v, "w") == 640 && integerMember(v, "h") == 400;
    });
    EXPECT_TRUE(resized);
    // The page sees its new size.
    EXPECT_EQ(callJs(wv_, "window.innerWidth + 'x' + window.innerHeight"),
              std::make_pair(VYN_OK, std::string("\"640x400\"")));
    EXPECT_EQ(vyn_webview_resize(wv_, 0, 400), VYN_ERROR_BAD_ARGUMENT);
}

TEST_F(WindowTest, StateFollowsTheStateCommands) {
    EXPECT_EQ(vyn_webview_window_state(wv_), VYN_STATE_NORMAL);
    struct Step {
        const char* name;
        int (*command)(int);
        int state;
    } steps[] = {
        {"maximize", vyn_webview_maximize, VYN_STATE_MAXIMIZED},
        {"show_normal", vyn_webview_show_normal, VYN_STATE_NORMAL},
        {"minimize", vyn_webview_minimize, VYN_STATE_MINIMIZED},
        {"present", vyn_webview_present, VYN_STATE_NORMAL},
        {"hide", vyn_webview_hide, VYN_STATE_HIDDEN},
        {"show", vyn_webview_show, VYN_STATE_NORMAL},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(step.command(wv_), VYN_OK);
        EXPECT_EQ(vyn_webview_window_state(wv_), step.state);
        EXPECT_TRUE(events_.waitFor(VYN_EVENT_STATE_CHANGED, wv_, [&step](const JSON& v) {
            return integerMember(v, "state") == step.state;
        }));
    }
}

TEST_F(WindowTest, CallerTitleWinsOverThePageTitle) {
    ASSERT_EQ(vyn_webview_set_title(wv_, "Caller's title"), VYN_OK);
    ASSERT_EQ(vyn_webview_run_js(wv_, "document.title = 'page title'"), VYN_OK);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_TITLE_CHANGED, wv_,
                                [](const JSON& v) { return member(v, "title") == "page title"; }));
    EXPECT_EQ(callJs(wv_, "document.title"), std::make_pair(VYN_OK, std::string("\"page title\"")));
}

TEST_F(WindowTest, PageAskingToCloseLeavesTheDecisionToTheCaller) {
    ASSERT_EQ(vyn_webview_run_js(wv_, "window.close()"), VYN_OK);
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_CLOSE_REQUESTED, wv_));
    EXPECT_EQ(vyn_webview_window_state(wv_), VYN_STATE_NORMAL);
}

TEST_F(WindowTest, DialogsAnswerAtOnceAndDeliverTheChoiceLater) {
    TempDir base, saveBase;
    std::filesystem::create_directory(base.path() + "/yes");
    int box = vyn_webview_message_box(wv_, "Question", "Go on?", "details", VYN_MSGBOX_YES_NO);
    ASSERT_GT(box, 0);
    auto answer = events_.waitFor(VYN_EVENT_MESSAGE_BOX_ANSWER, wv_,
                                  [box](const JSON& v) { return integerMember(v, "id") == box; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(member(answer->value, "button"), "yes");
    EXPECT_EQ(vyn_webview_message_box(wv_, "t", "m", "s", 77), VYN_ERROR_BAD_ARGUMENT);

    // The hook types "yes" in every file dialog; the dialogs resolve it in the base dir,
    // and a save dialog adds the first permitted extension.
    struct Case {
        const char* kind;
        int id;
        std::string path;
    } cases[] = {
        {"choose_dir", vyn_webview_choose_dir(wv_, "Pick a folder", base.path().c_str()),
         base.path() + "/yes"},
        {"file_save", vyn_webview_file_save(wv_, "Save as", saveBase.path().c_str(), "txt, md"),
         saveBase.path() + "/yes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_GT(c.id, 0);
        EXPECT_NE(c.id, box);
        auto chosen = events_.waitFor(VYN_EVENT_DIALOG_ANSWER, wv_, [&c](const JSON& v) {
            return integerMember(v, "id") == c.id;
        });
        ASSERT_TRUE(chosen);
        EXPECT_EQ(member(chosen->value, "kind"), c.kind);
        EXPECT_TRUE(boolMember(chosen->value, "accepted"));
        ASSERT_EQ(chosen->value.at("paths").length(), 1);
        EXPECT_EQ(chosen->value.at("paths").at(0u).toString(), c.path);
    }
}

// A dialog's number is the command's result, so it never reads as "not ready" (18) or as
// a failure, however many dialogs came before.
TEST_F(WindowTest, DialogNumbersNeverLookLikeNotReady) {
    std::vector<int> ids;
    for (int i = 0; i < 25; ++i) {
        int id = i % 2 == 0 ? vyn_webview_message_box(wv_, "t", "m", "", VYN_MSGBOX_INFO)
                            : vyn_webview_choose_dir(wv_, "t", "/");
        EXPECT_GT(id, 0);
        EXPECT_NE(id, VYN_NOT_READY);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
        ids.push_back(id);
    }
    EXPECT_GT(*std::max_element(ids.begin(), ids.end()), VYN_NOT_READY);
}

// This host was given no download directory: a download is refused, and said so.
TEST_F(WindowTest, DownloadWithoutDirectoryIsRefused) {
    TempDir root;
    root.write("file.bin", "bytes");
    LoopbackServer server(root.path());
    ASSERT_GT(server.port(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file.bin";
    ASSERT_EQ(vyn_webview_set_url(wv_, url.c_str()), VYN_OK);
    auto refused = events_.waitFor(VYN_EVENT_DOWNLOAD, wv_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(member(refused->value, "state"), "refused");
    EXPECT_EQ(member(refused->value, "name"), "file.bin");
    EXPECT_EQ(member(refused->value, "path"), "");
    EXPECT_NE(member(refused->value, "error"), "");
    EXPECT_EQ(callJs(wv_, "1").first, VYN_OK);
}

TEST_F(WindowTest, TokenAndLogLevelTakeEffectQuietly) {
    // Neither reads a result of its own, so the following command must get its answer.
    vyn_webview_set_ou_token(wv_, "token-value");
    vyn_webview_set_loglevel(2);
    EXPECT_EQ(vyn_webview_window_state(wv_), VYN_STATE_NORMAL);
    vyn_data_t* info = vyn_webview_info();
    ASSERT_NE(info, nullptr);
    EXPECT_GE(info->info.hostResult, 1);  // open windows
    vyn_webview_free_data(info);
    vyn_webview_set_loglevel(3);
}

}  // namespace

namespace {

struct RequestCase {
    std::string request;
    int code;
    std::string text;  // a part of the answer
};

// The window, cookie and screen ops through the C interface: each refusal names the member
// or the thing that is missing, and an option given for the next window is taken by it.
TEST_F(WindowTest, WindowRequestsTakeOptionsAndNameWhatIsWrong) {
    const std::string context = std::to_string(context_);
    const std::string wv = std::to_string(wv_);
    const RequestCase cases[] = {
        {R"({"op":"next_window"})", VYN_ERROR_BAD_ARGUMENT, R"(member "context" is missing)"},
        {R"({"op":"next_window","context":999})", VYN_ERROR_BAD_ARGUMENT, "no context 999"},
        {R"({"op":"next_window","context":)" + context + R"(,"size":800})", VYN_ERROR_BAD_ARGUMENT,
         R"(member "size" must be a pair of integers [width, height])"},
        {R"({"op":"next_window","context":)" + context + R"(,"min_size":[0,5]})",
         VYN_ERROR_BAD_ARGUMENT, R"("min_size" must be)"},
        {R"({"op":"next_window","context":)" + context + R"(,"zoom":7})", VYN_ERROR_BAD_ARGUMENT,
         R"(member "zoom" must be a number from 0.25 to 5)"},
        {R"({"op":"next_window","context":)" + context + R"(,"background_color":"nope"})",
         VYN_ERROR_BAD_ARGUMENT, R"("background_color" must be a colour)"},
        {R"({"op":"next_window","context":)" + context + R"(,"on_top":1})", VYN_ERROR_BAD_ARGUMENT,
         R"(member "on_top" must be true or false)"},
        {R"({"op":"next_window","context":)" + context + R"(,"maximized":true,"fullscreen":true})",
         VYN_ERROR_BAD_ARGUMENT, "at most one of minimized, maximized and fullscreen"},
        {R"({"op":"next_window","context":)" + context +
             R"(,"min_size":[500,500],"max_size":[400,400]})",
         VYN_ERROR_BAD_ARGUMENT, "min_size is larger than max_size"},
        {R"({"op":"set_window","wv":999,"on_top":true})", VYN_ERROR_BAD_ARGUMENT,
         "set_window: no window 999"},
        {R"({"op":"window_info","wv":)" + wv + "}", VYN_OK, R"("resizable":true)"},
        {R"({"op":"set_window","wv":)" + wv + R"(,"zoom":1.25,"resizable":false})", VYN_OK,
         R"("resizable":false)"},
        {R"({"op":"window_info","wv":)" + wv + "}", VYN_OK, R"("zoom":1.25)"},
        {R"({"op":"cookies","context":999})", VYN_ERROR_BAD_ARGUMENT, "cookies: no context 999"},
        {R"({"op":"set_cookie","context":)" + context + R"(,"name":"a","value":"1"})",
         VYN_ERROR_BAD_ARGUMENT, R"(give "url" (an http or https URL) or "domain")"},
        {R"({"op":"set_cookie","context":)" + context + R"(,"value":"1","domain":"a.b"})",
         VYN_ERROR_BAD_ARGUMENT, R"(member "name" is missing)"},
        {R"({"op":"set_cookie","context":)" + context +
             R"(,"name":"n","value":"v","domain":"example.org"})",
         VYN_OK, R"({"cookie":{"domain":)"},
        // A cookie is stored as asked or refused: the browser would cut it at a line break.
        {R"({"op":"set_cookie","context":)" + context +
             R"(,"name":"n","value":"a\r\nSet-Cookie: evil=1","domain":"example.org"})",
         VYN_ERROR_BAD_ARGUMENT, "a value without ';' or control characters"},
        {R"({"op":"set_cookie","context":)" + context +
             R"(,"name":"n\u0000m","value":"v","domain":"example.org"})",
         VYN_ERROR_BAD_ARGUMENT, "a value without ';' or control characters"},
        {R"({"op":"set_cookie","context":)" + context +
             R"(,"name":"n","value":"v","domain":"example.org","path":"x"})",
         VYN_ERROR_BAD_ARGUMENT, R"(member "path" must start with '/')"},
        {R"({"op":"delete_cookies","context":)" + context + R"(,"domain":"example.org"})", VYN_OK,
         R"({"deleted":1})"},
        {R"({"op":"screens"})", VYN_OK, R"("primary":true)"},
    };
    for (const RequestCase& c : cases) {
        auto [code, text] = callJs(0, c.request);
        EXPECT_EQ(code, c.code) << c.request << ": " << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.request << ": " << text;
    }
    // Options wait for the next window of their context only, which takes them once.
    auto [code, text] =
        callJs(0, R"({"op":"next_window","context":)" + context + R"(,"title":"from options"})");
    ASSERT_EQ(code, VYN_OK) << text;
    int first = vyn_webview_create(context_, 0);
    int second = vyn_webview_create(context_, 0);
    EXPECT_NE(callJs(0, R"({"op":"window_info","wv":)" + std::to_string(first) + "}")
                  .second.find(R"("title":"from options")"),
              std::string::npos);
    EXPECT_EQ(callJs(0, R"({"op":"window_info","wv":)" + std::to_string(second) + "}")
                  .second.find(R"("title":"from options")"),
              std::string::npos);
    vyn_webview_close(first);
    vyn_webview_close(second);
}

}  // namespace
