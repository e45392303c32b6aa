// Everyday page features: new windows, downloads, fullscreen, permissions and the user
// agent, through the C interface against the real host under a display. The host gets a
// download directory and a user agent through its environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "qt_fixture.h"

using namespace qttest;

namespace {

// The last test compares this text with navigator.userAgent between plain JSON quotes, so it must
// hold nothing that JSON would escape, such as a quote or a backslash.
const char kUserAgent[] = "VynFeatureTest/1.0 (test)";

// One host serves the whole suite, so its environment is fixed once and the download directory is
// shared by the tests. A file saved by one test still takes up its name in the next, which is why
// each test downloads under names of its own.
class FeaturesTest : public HostSuite<FeaturesTest> {
  protected:
    // The download directory has to exist before the host starts, because the host's environment
    // names its path. The served files and their server are needed only once a test opens a page.
    static void SetUpTestSuite() {
        downloads_ = new TempDir();
        startHost(std::chrono::seconds(200), "", [] {
            // The strings and the array are static so that the pointers given to vyn_webview_env
            // stay valid after the lambda returns. Being static, they are also built only once,
            // from the directory of the first call.
            static std::string dirEntry = "VYN_HOST_DOWNLOAD_DIR=" + downloads_->path();
            static std::string agentEntry = std::string("VYN_HOST_USER_AGENT=") + kUserAgent;
            // The null pointer ends the list, since no count is passed along.
            static char* entries[] = {dirEntry.data(), agentEntry.data(), nullptr};
            vyn_webview_env(entries);
        });
        // Kept apart from the download directory: otherwise the served data.bin would already hold
        // the name that the first download is to get.
        files_ = new TempDir();
        files_->write("popup.html", "<title>Popup</title><p>popup</p>");
        files_->write("data.bin", "downloaded bytes\n");
        server_ = new LoopbackServer(files_->path());
    }
    static void TearDownTestSuite() {
        // The host goes first, while the directories and the server it may still be using exist.
        // The server goes before the directory it was given to serve.
        vyn_webview_cleanup();
        delete server_;
        delete files_;
        delete downloads_;
    }

    static std::string served(const std::string& name) {
        // The port is known only once the server runs. The name is appended unescaped, so it must
        // be usable in a URL as it stands.
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + name;
    }

    static TempDir* downloads_;
    static TempDir* files_;
    static LoopbackServer* server_;
};

TempDir* FeaturesTest::downloads_ = nullptr;
TempDir* FeaturesTest::files_ = nullptr;
LoopbackServer* FeaturesTest::server_ = nullptr;

TEST_F(FeaturesTest, PageOpensWindowsTheCallerCanDrive) {
    ASSERT_GT(server_->port(), 0);
    const std::string url = served("popup.html");
    int wv = windowWith("<a id=link target=_blank href='" + url + "'>link</a>");
    struct Case {
        const char* name;
        std::string js;
    } cases[] = {
        {"window.open", "window.open('" + url + "')"},
        {"link to _blank", "document.getElementById('link').click()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vyn_webview_run_js(wv, c.js.c_str()), VYN_OK);
        // The new window's handle is not known beforehand, so the wait accepts an event of any
        // window and picks the one whose opener is wv.
        auto opened =
            events_.waitFor(VYN_EVENT_NEW_WINDOW, Events::kAnyWindow,
                            [wv](const JSON& v) { return integerMember(v, "opener") == wv; });
        ASSERT_TRUE(opened);
        const int child = static_cast<int>(integerMember(opened->value, "wv"));
        EXPECT_GT(child, wv);
        EXPECT_EQ(member(opened->value, "url"), url);
        // Without this wait the title could be read from the document that was there before
        // popup.html had loaded.
        EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, child));
        EXPECT_EQ(callJs(child, "document.title"),
                  std::make_pair(VYN_OK, std::string("\"Popup\"")));
        // Each case closes its child before the next opens one, so the two cases do not mix their
        // windows.
        vyn_webview_close(child);
        EXPECT_TRUE(events_.waitFor(VYN_EVENT_CLOSED, child));
    }
    vyn_webview_close(wv);
}

TEST_F(FeaturesTest, DownloadsAreSavedIntoTheGivenDirectory) {
    ASSERT_GT(server_->port(), 0);
    int wv = vyn_webview_create(context_, 0);
    std::vector<std::string> paths;
    // The same file is fetched twice: round 0 finds its name free, round 1 finds data.bin already
    // in the directory.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vyn_webview_set_url(wv, served("data.bin").c_str()), VYN_OK);
        auto started = events_.waitFor(
            VYN_EVENT_DOWNLOAD, wv, [](const JSON& v) { return member(v, "state") == "started"; });
        ASSERT_TRUE(started);
        EXPECT_EQ(member(started->value, "name"), "data.bin");
        const long id = integerMember(started->value, "id");
        // The id ties the end to the start just seen. Accepting whatever state is not "started"
        // lets a failed download end the wait at once, so that the check below shows its text
        // instead of a timeout.
        auto finished = events_.waitFor(VYN_EVENT_DOWNLOAD, wv, [id](const JSON& v) {
            return integerMember(v, "id") == id && member(v, "state") != "started";
        });
        ASSERT_TRUE(finished);
        EXPECT_EQ(member(finished->value, "state"), "finished") << finished->text;
        const std::string path = member(finished->value, "path");
        EXPECT_EQ(std::filesystem::path(path).parent_path(), downloads_->path());
        EXPECT_EQ(readFile(path), "downloaded bytes\n");
        paths.push_back(path);
        // The window answers scripts meanwhile: the download is no navigation to wait for.
        EXPECT_EQ(callJs(wv, "1").first, VYN_OK);
        // A download is no failed load either.
        EXPECT_FALSE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv, {}, 300ms));
    }
    // A second file of the same name does not overwrite the first.
    EXPECT_NE(paths[0], paths[1]);
    // The number goes before the extension and counts from 2, the first file being the one without
    // a number.
    EXPECT_EQ(std::filesystem::path(paths[1]).filename(), "data (2).bin");
    vyn_webview_close(wv);
}

// A page that saves texts as downloads of the names it chooses.
const char kSavingPage[] =
    "<script>function save(name, text) {"
    "  var a = document.createElement('a');"
    "  a.href = URL.createObjectURL(new Blob([text]));"
    "  a.download = name; document.body.appendChild(a); a.click(); a.remove();"
    "}</script><p>saving</p>";

// The event that ends each of `count` downloads of window wv, by id.
std::vector<Event> endsOfDownloads(Events& events, int wv, size_t count) {
    // Relies on waitFor handing out each event once. If an end fails to come, the shorter list is
    // returned, so callers must check its size.
    std::vector<Event> ends;
    while (ends.size() < count) {
        auto end = events.waitFor(VYN_EVENT_DOWNLOAD, wv,
                                  [](const JSON& v) { return member(v, "state") != "started"; });
        if (!end) {
            break;
        }
        ends.push_back(*end);
    }
    return ends;
}

TEST_F(FeaturesTest, DownloadsOfOneNameEachGetAFileOfTheirOwn) {
    int wv = windowWith(kSavingPage);
    // A link planted under one of the names, leading out of the directory.
    const std::string outside = files_->path() + "/outside.txt";
    // The target does not exist, so the link dangles: a check that follows links would call the
    // name free, and writing through it would create outside.txt. The end of the test looks for
    // exactly that file.
    std::filesystem::create_symlink(outside, downloads_->path() + "/planted.txt");
    ASSERT_EQ(vyn_webview_run_js(wv, "save('planted.txt', 'P')"), VYN_OK);
    std::vector<Event> ends = endsOfDownloads(events_, wv, 1);
    // All eight are started by one script run, so names have to be chosen while earlier downloads
    // may still be under way.
    ASSERT_EQ(vyn_webview_run_js(wv, "for (var i = 0; i < 8; i++) save('same.txt', 'c' + i)"),
              VYN_OK);
    // The engine takes ten downloads from one page without a gesture; eight stay below.
    std::vector<Event> burst = endsOfDownloads(events_, wv, 8);
    ends.insert(ends.end(), burst.begin(), burst.end());
    ASSERT_EQ(ends.size(), 9u);
    // Sets drop duplicates: if two downloads shared a file, both would name one path and read back
    // one text, leaving 8 entries instead of 9. The nine texts are P and c0 to c7.
    std::set<std::string> paths, contents;
    for (const Event& end : ends) {
        EXPECT_EQ(member(end.value, "state"), "finished") << end.text;
        std::string path = member(end.value, "path");
        paths.insert(path);
        contents.insert(readFile(path));
    }
    EXPECT_EQ(paths.size(), 9u);
    EXPECT_EQ(contents.size(), 9u);
    EXPECT_TRUE(contents.count("c7"));
    // The planted link counts as a taken name although it leads nowhere, so the download moves on
    // to number 2.
    EXPECT_TRUE(paths.count(downloads_->path() + "/planted (2).txt"));
    EXPECT_FALSE(std::filesystem::exists(outside));
    vyn_webview_close(wv);
}

TEST_F(FeaturesTest, DownloadsThatCannotBeSavedAreReportedFailed) {
    int wv = windowWith(kSavingPage);
    // Folds state and error into one string, so a single comparison covers both; a download that
    // never ends gives "(no end)". The name is pasted into a script literal and must not contain a
    // single quote.
    auto failure = [&](const char* name) {
        std::string js = std::string("save('") + name + "', 'x')";
        EXPECT_EQ(vyn_webview_run_js(wv, js.c_str()), VYN_OK);
        std::vector<Event> ends = endsOfDownloads(events_, wv, 1);
        return ends.empty()
                   ? std::string("(no end)")
                   : member(ends[0].value, "state") + ": " + member(ends[0].value, "error");
    };
    const std::string moved = downloads_->path() + ".away";
    // The directory vanishes while the host runs, so its absence has to be noticed at the download
    // itself. The check before the rename back is an EXPECT, which lets the test go on and restore
    // the directory for the rest of the suite.
    std::filesystem::rename(downloads_->path(), moved);
    EXPECT_EQ(failure("gone.txt"), "failed: the download directory does not exist");
    std::filesystem::rename(moved, downloads_->path());
    if (geteuid() != 0) {  // the superuser writes into a read-only directory all the same
        std::filesystem::permissions(downloads_->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        std::string readOnly = failure("locked.txt");
        // Write permission returns before the result is checked, so a failed check cannot leave
        // the directory read-only.
        std::filesystem::permissions(downloads_->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        // Only the beginning is compared; whatever follows the file name in the error is left
        // open.
        EXPECT_EQ(readOnly.rfind("failed: cannot create locked.txt", 0), 0u) << readOnly;
    }
    EXPECT_FALSE(std::filesystem::exists(downloads_->path() + "/locked.txt"));
    vyn_webview_close(wv);
}

TEST_F(FeaturesTest, PermissionRequestsAreDeniedAtOnceAndReported) {
    int wv = windowWith("<p>permissions</p>");
    // The answers are JSON texts, hence the inner quotes. The geolocation promise resolves from
    // either callback, so a refusal comes back as a value: code 1 is PERMISSION_DENIED.
    struct Case {
        const char* feature;
        const char* js;
        const char* answer;
    } cases[] = {
        {"notifications", "Notification.requestPermission()", "\"denied\""},
        {"geolocation",
         "new Promise(r => navigator.geolocation.getCurrentPosition(() => r('granted'),"
         " e => r('refused ' + e.code)))",
         "\"refused 1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        EXPECT_EQ(callJs(wv, c.js), std::make_pair(VYN_OK, std::string(c.answer)));
        auto asked = events_.waitFor(VYN_EVENT_PERMISSION, wv, [&c](const JSON& v) {
            return member(v, "feature") == c.feature;
        });
        ASSERT_TRUE(asked);
        EXPECT_FALSE(boolMember(asked->value, "granted"));
        EXPECT_EQ(member(asked->value, "url").rfind("vyn://page", 0), 0u) << asked->text;
    }
    // Reading the clipboard is refused by the engine's settings; the promise settles.
    EXPECT_EQ(callJs(wv, "navigator.clipboard.readText().then(() => 'read', e => e.name)").first,
              VYN_OK);
    vyn_webview_close(wv);
}

bool haveClicker() {
    // The shell's command -v exits with 0 only if it finds the program.
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

// A person's click into window wv, made on the virtual display: some features need one.
void clickInto(int wv) {
    // The click below uses screen coordinates, so the window is put at the corner to have the
    // point 200,200 inside it. A failed ASSERT here leaves only this helper; the calling test runs
    // on.
    ASSERT_EQ(vyn_webview_move(wv, 0, 0), VYN_OK);
    ASSERT_EQ(vyn_webview_present(wv), VYN_OK);
    std::this_thread::sleep_for(300ms);  // mapped and painted before the click
    ASSERT_EQ(std::system("xdotool mousemove 200 200 click 1"), 0);
}

TEST_F(FeaturesTest, FullscreenRequestIsGrantedAsAState) {
    if (!haveClicker()) {
        GTEST_SKIP() << "xdotool is missing (scripts/setup-debian qt installs it)";
    }
    // The body fills the window's height, so the click lands on its handler. The page posts "in"
    // or the text of the error, which makes a refusal readable in the failed comparison.
    int wv = windowWith(
        "<body style='margin:0;height:100vh' "
        "onclick='document.documentElement.requestFullscreen()"
        ".then(() => window.vyn.post(\"in\"), e => window.vyn.post(String(e)))'>");
    clickInto(wv);
    auto reply = events_.waitFor(VYN_EVENT_MESSAGE, wv);
    ASSERT_TRUE(reply);
    EXPECT_EQ(member(reply->value, "text"), "in");
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_STATE_CHANGED, wv, [](const JSON& v) {
        return integerMember(v, "state") == VYN_STATE_FULLSCREEN;
    }));
    // The state is checked twice, as the event reports it and as the host answers when asked.
    EXPECT_EQ(vyn_webview_window_state(wv), VYN_STATE_FULLSCREEN);
    EXPECT_EQ(callJs(wv, "document.exitFullscreen().then(() => 'out')"),
              std::make_pair(VYN_OK, std::string("\"out\"")));
    EXPECT_TRUE(events_.waitFor(VYN_EVENT_STATE_CHANGED, wv, [](const JSON& v) {
        return integerMember(v, "state") == VYN_STATE_NORMAL;
    }));
    vyn_webview_close(wv);
}

// A page that asks before it is left (which the engine allows only after a person used
// it) is let go at once, and the question is reported.
TEST_F(FeaturesTest, QuestionBeforeLeavingIsAnsweredAndReported) {
    if (!haveClicker()) {
        GTEST_SKIP() << "xdotool is missing (scripts/setup-debian qt installs it)";
    }
    int wv = windowWith(
        "<body style='margin:0;height:100vh' onclick='window.vyn.post(\"used\")'><script>"
        "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });"
        "</script>");
    clickInto(wv);
    // The post proves that the click reached the page. Replacing the page sooner could leave it
    // unused in the engine's eyes, and then no question would be raised.
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_MESSAGE, wv));
    ASSERT_EQ(vyn_webview_set_html(wv, "<p id=next>next</p>"), VYN_OK);
    auto asked = events_.waitFor(VYN_EVENT_PAGE_DIALOG, wv);
    ASSERT_TRUE(asked);
    EXPECT_EQ(member(asked->value, "kind"), "beforeunload");
    // Finding the new document's text shows that the page was left although its handler asked to
    // stay.
    EXPECT_EQ(callJs(wv, "document.getElementById('next').textContent"),
              std::make_pair(VYN_OK, std::string("\"next\"")));
    vyn_webview_close(wv);
}

TEST_F(FeaturesTest, UserAgentComesFromTheHostsEnvironment) {
    int wv = windowWith("<p>agent</p>");
    EXPECT_EQ(callJs(wv, "navigator.userAgent"),
              std::make_pair(VYN_OK, "\"" + std::string(kUserAgent) + "\""));
    vyn_webview_close(wv);
}

}  // namespace
