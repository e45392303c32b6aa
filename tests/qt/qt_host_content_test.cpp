// A folder of the program's own files served through the host's scheme: relative URLs,
// modules, fetched JSON, images and byte ranges work, and nothing outside the folder is
// ever served, through the C interface against the real host under a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "qt_fixture.h"

using namespace qttest;

namespace {

namespace fs = std::filesystem;

// A 3 × 2 red PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x41\x0c\x70\x16\x00\x41\xd2\x05\xfb\x87\xf0\xb9\x48\x00\x00\x00\x00\x49"
    "\x45\x4e\x44\xae\x42\x60\x82",
    73);

class ContentTest : public HostSuite<ContentTest> {
  protected:
    static void SetUpTestSuite() { startHost(std::chrono::seconds(200)); }

    // The context's folder is `root`; the origin the host answers.
    static std::string serve(int context, const std::string& root) {
        auto [code, text] = callJs(
            0, R"({"op":"serve","ctx":)" + std::to_string(context) + R"(,"root":")" + root + "\"}");
        EXPECT_EQ(code, VYN_OK) << text;
        JSON answer = JSON::Load(text, [](const std::string&) {});
        return member(answer, "origin");
    }

    // Navigates a new window to `url` and answers its LOAD_FINISHED.
    static std::optional<Event> load(int wv, const std::string& url) {
        EXPECT_EQ(vyn_webview_set_url(wv, url.c_str()), VYN_OK);
        return events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv);
    }
};

// A large page of the folder is kept from rendering while it is parsed, as a large page
// given as text is, and shown once it is; a small one is never hidden.
TEST_F(ContentTest, LargeFolderPageIsShownOnceParsed) {
    TempDir dir;
    std::string large = "<script>window.early = document.visibilityState;</script>";
    while (large.size() < (1u << 20)) {
        large += "<p>lorem ipsum dolor sit amet, consectetur adipiscing elit</p>\n";
    }
    dir.write("large.html", large);
    dir.write("small.html", "<script>window.early = document.visibilityState;</script><p>s");
    const std::string origin = serve(context_, dir.path());
    int wv = vyn_webview_create(context_, 0);
    // The small page first: a window is kept from rendering only once it is shown.
    for (auto [name, early] : {std::pair{"small", "visible"}, std::pair{"large", "hidden"}}) {
        auto loaded = load(wv, origin + "/" + name + ".html");
        ASSERT_TRUE(loaded) << name;
        EXPECT_TRUE(boolMember(loaded->value, "ok")) << loaded->text;
        EXPECT_EQ(callJs(wv, "[window.early, document.visibilityState].join(' ')"),
                  std::make_pair(VYN_OK, "\"" + std::string(early) + " visible\""))
            << name;
    }
    vyn_webview_close(wv);
}

// An app of several files: its stylesheet, a module importing another, a JSON file it
// fetches and an image all load relative to the page, and the page may call the program.
TEST_F(ContentTest, FolderAppLoadsItsOwnResources) {
    TempDir dir;
    fs::create_directories(dir.path() + "/lib");
    fs::create_directories(dir.path() + "/data");
    dir.write("index.html",
              "<!doctype html><link rel=stylesheet href=style.css>"
              "<p id=t>styled</p><img id=i src=img/red.png>"
              "<script type=module src=main.mjs></script>");
    dir.write("style.css", "#t { color: rgb(1, 2, 3); }");
    dir.write("main.mjs",
              "import { answer } from './lib/answer.js';"
              "window.report = (async () => {"
              "  const data = await (await fetch('data/info.json')).json();"
              "  const img = document.getElementById('i');"
              "  await img.decode();"
              "  return { color: getComputedStyle(document.getElementById('t')).color,"
              "           answer, name: data.name, w: img.naturalWidth, h: img.naturalHeight,"
              "           secure: isSecureContext, origin: location.origin };"
              "})();");
    dir.write("lib/answer.js", "export const answer = 42;");
    dir.write("data/info.json", R"({"name": "served"})");
    fs::create_directories(dir.path() + "/img");
    dir.write("img/red.png", kPng);

    const std::string origin = serve(context_, dir.path());
    EXPECT_EQ(origin, "vyn://app-" + std::to_string(context_));
    int wv = vyn_webview_create(context_, 0);
    auto loaded = load(wv, origin + "/");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(boolMember(loaded->value, "ok")) << loaded->text;
    auto [code, text] = callJs(wv, "window.report");
    ASSERT_EQ(code, VYN_OK) << text;
    JSON report = JSON::Load(text, [](const std::string&) {});
    EXPECT_EQ(member(report, "color"), "rgb(1, 2, 3)") << text;
    EXPECT_EQ(integerMember(report, "answer"), 42) << text;
    EXPECT_EQ(member(report, "name"), "served") << text;
    EXPECT_EQ(integerMember(report, "w"), 3) << text;
    EXPECT_EQ(integerMember(report, "h"), 2) << text;
    EXPECT_TRUE(boolMember(report, "secure")) << text;
    EXPECT_EQ(member(report, "origin"), origin) << text;

    // Byte ranges, as a video element asks for them; the media type from the extension.
    EXPECT_EQ(callJs(wv,
                     "fetch('data/info.json', {headers: {Range: 'bytes=2-5'}})"
                     ".then(async r => [r.status, r.headers.get('content-type'), await r.text()])"),
              std::make_pair(VYN_OK, std::string("[206,\"application/json\",\"name\"]")));
    // A missing file fails the request; the page learns it. Other URLs still go to the
    // engine's own fetch.
    EXPECT_EQ(callJs(wv, "fetch('no-such.json').then(r => r.status, e => e.name)"),
              std::make_pair(VYN_OK, std::string("\"TypeError\"")));
    EXPECT_EQ(callJs(wv, "fetch('data:text/plain,engine').then(r => r.text())"),
              std::make_pair(VYN_OK, std::string("\"engine\"")));

    // The folder's own origin is trusted: its calls reach the program, naming it.
    ASSERT_EQ(vyn_webview_run_js(wv, "window.vyn.call('fromFolder', 1)"), VYN_OK);
    auto call = events_.waitFor(VYN_EVENT_CALL, wv);
    ASSERT_TRUE(call);
    EXPECT_EQ(member(call->value, "origin"), origin);
    EXPECT_EQ(member(call->value, "url"), origin + "/");
    vyn_webview_close(wv);
}

// A WAV file of `seconds` seconds of silence: 8 kHz, mono, 8 bits.
std::string silence(int seconds) {
    const uint32_t samples = 8000u * static_cast<uint32_t>(seconds);
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return out;
    };
    return "RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(samples, 4) +
           std::string(samples, '\x80');
}

// A media element plays from the folder: it reads the file's length and seeks in it
// (media elements ask for byte ranges).
TEST_F(ContentTest, MediaOfTheFolderLoadsAndSeeks) {
    TempDir dir;
    dir.write("tone.wav", silence(3));
    dir.write("media.html", "<audio id=a preload=auto src=tone.wav></audio>");
    const std::string origin = serve(context_, dir.path());
    int wv = vyn_webview_create(context_, 0);
    auto loaded = load(wv, origin + "/media.html");
    ASSERT_TRUE(loaded);
    auto [code, text] = callJs(
        wv,
        "new Promise((done, failed) => {"
        "  const a = document.getElementById('a');"
        "  a.onerror = () => failed(new Error('media error ' + (a.error && a.error.code)));"
        "  const seek = () => { a.onseeked = () => done([Math.round(a.duration), a.currentTime]);"
        "                       a.currentTime = 2; };"
        "  if (a.readyState >= 1) { seek(); } else { a.onloadedmetadata = seek; }"
        "})");
    EXPECT_EQ(code, VYN_OK) << text;
    EXPECT_EQ(text, "[3,2]");
    vyn_webview_close(wv);
}

// Every way out of the folder is refused (denied, not merely missing), and so is every
// file that is not a regular one; the secret beside the folder is never served.
TEST_F(ContentTest, NothingOutsideTheFolderIsServed) {
    TempDir outer;
    outer.write("secret.txt", "secret");
    const std::string root = outer.path() + "/app";
    fs::create_directories(root + "/sub");
    std::ofstream(root + "/sub/inside.txt") << "inside";
    fs::create_symlink(outer.path() + "/secret.txt", root + "/link-out.txt");
    fs::create_symlink("..", root + "/up");
    fs::create_symlink("sub/inside.txt", root + "/link-in.txt");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

    const std::string origin = serve(context_, root);
    int wv = vyn_webview_create(context_, 0);
    const char* const kDenied = "ACCESS_DENIED";
    const char* const kMissing = "FILE_NOT_FOUND";
    struct Case {
        std::string path;
        const char* error;  // null: served
    } cases[] = {
        {"/sub/inside.txt", nullptr},
        {"/link-in.txt", nullptr},  // a link that stays inside
        {"/sub/..%2fsecret.txt", kDenied},
        {"/sub%2f..%2f..%2fsecret.txt", kDenied},
        {"/%2e%2e/secret.txt", kMissing},  // resolved by the engine to /secret.txt
        {"/sub/%5c..%5c..%5csecret.txt", kDenied},
        {"/link-out.txt", kDenied},
        {"/up/secret.txt", kDenied},
        {"/up/app/sub/inside.txt", nullptr},  // out and back in: resolved inside
        {"//" + outer.path().substr(1) + "/secret.txt", kMissing},  // absolute: under the root
        {"/pipe", kDenied},
        {"/sub", kMissing},  // a directory
        {"/no-such.txt", kMissing},
    };
    for (const Case& c : cases) {
        auto loaded = load(wv, origin + c.path);
        ASSERT_TRUE(loaded) << c.path;
        EXPECT_EQ(boolMember(loaded->value, "ok"), c.error == nullptr)
            << c.path << " " << loaded->text;
        if (c.error != nullptr) {
            EXPECT_NE(loaded->text.find(c.error), std::string::npos)
                << c.path << " " << loaded->text;
        } else {
            EXPECT_EQ(callJs(wv, "document.body.textContent"),
                      std::make_pair(VYN_OK, std::string("\"inside\"")))
                << c.path;
        }
        EXPECT_NE(callJs(wv, "document.body ? document.body.textContent : ''").second, "\"secret\"")
            << c.path;
    }
    vyn_webview_close(wv);
}

TEST_F(ContentTest, ServeRefusesWhatIsNotAFolder) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    const std::string ctx = std::to_string(context_);
    struct Case {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"op":"serve","ctx":)" + ctx + R"(,"root":"relative/dir"})", "absolute path"},
        {R"({"op":"serve","ctx":)" + ctx + R"(,"root":")" + file + "\"}", "not a directory"},
        {R"({"op":"serve","ctx":)" + ctx + "}", "\"root\" is missing"},
        {R"({"op":"serve","ctx":9999,"root":"/tmp"})", "no context 9999"},
    };
    for (const Case& c : cases) {
        auto [code, text] = callJs(0, c.request);
        EXPECT_EQ(code, VYN_ERROR_BAD_ARGUMENT) << c.request;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.request << ": " << text;
    }
}

}  // namespace
