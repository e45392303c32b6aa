// Shared pieces of the tests that drive the Qt host through the C interface: the
// environment the host needs, a watchdog, event collection, a loopback server and
// temporary files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "vynwebview.h"

namespace qttest {

using namespace std::chrono_literals;

// Ends the whole test program after `limit`, so that a hung host cannot stall the run
// (the host ends by itself once this process is gone).
void startWatchdog(std::chrono::seconds limit);

// Points the library at the built host and sets what the engine needs under Xvfb. Call
// before the first library call.
void prepareHostEnvironment();

struct Event {
    int code = 0;
    std::string text;
    JSON value;  // the text parsed; an Object for every event of the host
};

// Collects events and hands out the ones a test waits for; events not yet asked for stay
// available to later waits.
class Events {
  public:
    using Match = std::function<bool(const JSON&)>;
    // Any window's event, for waitFor.
    static constexpr int kAnyWindow = -1000000;
    // The first event of `code` for window wv (or kAnyWindow) that `match` accepts,
    // waiting up to `limit`.
    std::optional<Event> waitFor(int code, int wv, const Match& match = {},
                                 std::chrono::milliseconds limit = 20s);
    // Everything received so far, in order (asked for or not).
    const std::vector<Event>& all() const { return all_; }
    void collect();

  private:
    std::vector<Event> all_;
    std::vector<bool> taken_;
};

// One run of the host for a whole suite, with the suite's context and its events. Suite is
// the deriving class, so that every suite has statics of its own.
template <typename Suite>
class HostSuite : public ::testing::Test {
  protected:
    // Starts the watchdog and the host, after `beforeStart` (which may hand the host
    // environment entries), and makes the suite's context with `boilerplate`.
    static void startHost(std::chrono::seconds limit, const char* boilerplate = "",
                          const std::function<void()>& beforeStart = {}) {
        startWatchdog(limit);
        prepareHostEnvironment();
        if (beforeStart) {
            beforeStart();
        }
        ASSERT_TRUE(vyn_webview_valid());
        context_ = vyn_webview_new_context(boilerplate, nullptr);
    }
    static void TearDownTestSuite() { vyn_webview_cleanup(); }

    // A window of the suite's context showing `html`, loaded.
    static int windowWith(const std::string& html) {
        int wv = vyn_webview_create(context_, 0);
        EXPECT_GT(wv, 0);
        EXPECT_EQ(vyn_webview_set_html(wv, html.c_str()), VYN_OK);
        EXPECT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, wv));
        return wv;
    }

    inline static int context_ = 0;
    inline static Events events_;
};

// The text of a string member in its escaped form ("" when missing or not a string).
std::string member(const JSON& value, const char* key);
long integerMember(const JSON& value, const char* key, long fallback = -999);
bool boolMember(const JSON& value, const char* key);

// The result of call_js as (code, text); code -999 when no record came back.
std::pair<int, std::string> callJs(int wv, const std::string& js);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

// The project's loopback server on 127.0.0.1 (or ::1) serving `root`; HTTPS when a certificate and
// key are given. Stopped when the object goes, and by itself after two minutes.
class LoopbackServer {
  public:
    // `host` is "127.0.0.1" or "::1".
    explicit LoopbackServer(const std::string& root, const std::string& cert = "",
                            const std::string& key = "", const std::string& host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return port_; }

  private:
    int pid_ = -1;
    int port_ = 0;
};

// Makes a self-signed certificate for 127.0.0.1 in `dir`; false when openssl failed.
bool makeSelfSignedCertificate(const std::string& dir, const std::string& stem);

std::string readFile(const std::string& path);

// The resident memory of every process below this one (the host and the engine's
// processes), in bytes, read from /proc.
long long descendantsRss();

// The renderer processes below this one (of the host's engine): those started as renderers,
// and those forked from a zygote process, which keep the zygote's command line.
std::vector<int> rendererProcesses();

// The colour of the screen at (x, y) as "#RRGGBB", from a capture of the whole display
// ("" when the capture failed).
std::string screenPixel(int x, int y);

}  // namespace qttest
