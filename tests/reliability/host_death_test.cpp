// A host that dies at any point of the exchange: the caller gets not-ready values within a
// bounded time instead of a hang, and cleanup returns promptly, removes every named object
// and collects the dead host.
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "killed_start.h"
#include "library_fixture.h"

namespace reliability {
namespace {

class HostDeathTest : public LibraryTest {};

TEST_F(HostDeathTest, CommandEndsNotReadyWithinTheBound) {
    const struct {
        const char* label;
        const char* mode;
    } cases[] = {{"dies before answering", "die-on-6"},
                 {"dies holding the segment lock", "die-locked-on-6"},
                 {"dies in the middle of enqueuing its result", "die-mid-enqueue-on-6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setenv("VYN_STUB_MODE", c.mode, 1);
        ASSERT_TRUE(vyn_webview_valid());
        const pid_t host = handler->hostPid;
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY);
        const double waited = secondsSince(start);
        EXPECT_EQ(vyn_webview_events_waiting(), 0);
        EXPECT_EQ(vyn_webview_get_event(), nullptr);
        EXPECT_EQ(vyn_webview_call_js(1, "x"), nullptr);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_LT(waited, 5.0);
        std::printf("[ bound    ] %s: not ready after %.3f s\n", c.label, waited);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("has ended"), std::string::npos) << lines[0];
        start = Clock::now();
        vyn_webview_cleanup();
        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
        expectCollected(host);
    }
}

std::atomic<int> alarms{0};

// A process that takes a signal far more often than the liveness interval (a profiler's
// timer) still notices that its host died, whether the handler asks for restarted calls
// or not.
TEST_F(HostDeathTest, DeathIsNoticedUnderAFastIntervalTimer) {
    for (int flags : {0, SA_RESTART}) {
        SCOPED_TRACE(flags == 0 ? "without SA_RESTART" : "with SA_RESTART");
        setenv("VYN_STUB_MODE", "die-on-6", 1);
        ASSERT_TRUE(vyn_webview_valid());
        struct sigaction counting {
        }, previous{};
        counting.sa_handler = [](int) { ++alarms; };
        counting.sa_flags = flags;
        ASSERT_EQ(sigaction(SIGALRM, &counting, &previous), 0);
        // The watchdog blocks the signal, so every one lands on the waiting thread. Should
        // the wait never notice the death, the watchdog stops the timer after 3 s, so the
        // test fails on the time instead of hanging.
        sigset_t alarm, old;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &old);
        std::atomic<bool> done{false};
        std::thread watchdog([&done] {
            auto start = Clock::now();
            while (!done && secondsSince(start) < 3.0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            itimerval off{};
            setitimer(ITIMER_REAL, &off, nullptr);
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        alarms = 0;
        itimerval every100us{{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &every100us, nullptr);
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY);
        const double waited = secondsSince(start);
        done = true;
        watchdog.join();
        sigaction(SIGALRM, &previous, nullptr);
        ::testing::internal::GetCapturedStderr();
        std::printf("[ measured ] 100 us timer, %s: death noticed after %.3f s, %d signals\n",
                    flags == 0 ? "no SA_RESTART" : "SA_RESTART", waited, alarms.load());
        EXPECT_LT(waited, 0.5);
        EXPECT_GT(alarms.load(), 100);
        vyn_webview_cleanup();
    }
}

// The same deaths during the quit handshake: cleanup must not wait for a farewell that
// cannot come.
TEST_F(HostDeathTest, CleanupEndsPromptlyWhenTheHostDiesOnQuit) {
    for (const char* mode : {"die-on-2", "die-locked-on-2", "die-mid-enqueue-on-2"}) {
        SCOPED_TRACE(mode);
        setenv("VYN_STUB_MODE", mode, 1);
        ASSERT_TRUE(vyn_webview_valid());
        const pid_t host = handler->hostPid;
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        vyn_webview_cleanup();
        const double waited = secondsSince(start);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_LT(waited, 5.0);
        std::printf("[ bound    ] quit, %s: cleanup returned after %.3f s\n", mode, waited);
        EXPECT_EQ(handler, nullptr);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
        expectCollected(host);
        EXPECT_TRUE(journal().commands.size() >= 2u);
    }
}

// A caller killed while the library starts its host, in the first milliseconds as well as
// later: every host it started ends, whether an orphan goes to init or to a subreaper.
TEST_F(HostDeathTest, HostOfACallerKilledDuringTheStartEnds) {
    killedstart::expectEveryHostEnds({0, 1, 2, 3, 5, 10, 20, 50, 100}, 2, std::chrono::seconds(3));
}

// A host started through a script that runs it without exec has the script for its parent,
// not the library: it still takes the library for alive and serves after waiting idle.
TEST_F(HostDeathTest, HostBehindAWrapperScriptKeepsServing) {
    const std::string wrapper = std::string(TEST_TMP_DIR) + "/host-wrapper";
    FILE* script = std::fopen(wrapper.c_str(), "w");
    ASSERT_NE(script, nullptr);
    std::fprintf(script, "#!/bin/sh\n'%s' \"$@\"\n", STUB_HOST);
    std::fclose(script);
    chmod(wrapper.c_str(), 0700);
    setenv("VYN_WEBVIEW_PRG", wrapper.c_str(), 1);
    ASSERT_TRUE(vyn_webview_valid());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), 6);
    EXPECT_TRUE(vyn_webview_valid());
}

// A program that is no host: it exits at once or cannot be run at all. Each start that
// fails says why in one line, followed by the last lines of what the program wrote.
TEST_F(HostDeathTest, HostThatExitsAtOnceGivesNotReady) {
    auto writeProgram = [](const std::string& path, const char* content) {
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fputs(content, f);
            std::fclose(f);
        }
        chmod(path.c_str(), 0700);
    };
    const std::string garbage = std::string(TEST_TMP_DIR) + "/not-a-program";
    const std::string orphanScript = std::string(TEST_TMP_DIR) + "/script-without-interpreter";
    writeProgram(garbage,
                 "\x7f"
                 "ELF garbage\n");
    writeProgram(orphanScript, "#!/nonexistent/interpreter\nexit 0\n");
    const struct {
        const char* label;
        std::string program;
        const char* mode;
        const char* reason;                 // what the line says, when the spawn itself fails
        std::vector<std::string> logLines;  // the host log's lines that follow it
    } cases[] = {{"exits with success", "/bin/true", nullptr, nullptr, {}},
                 {"exits with failure", "/bin/false", nullptr, nullptr, {}},
                 {"stand-in host that exits before attaching",
                  STUB_HOST,
                  "exit",
                  nullptr,
                  {"host log: stand-in host started"}},
                 {"executable file that is no program", garbage, nullptr, "Exec format error", {}},
                 {"script whose interpreter is missing",
                  orphanScript,
                  nullptr,
                  "No such file or directory",
                  {}}};
    // Under valgrind the spawn forks before it executes, so a program that cannot be run
    // shows as a host that ended at once.
    const bool spawnForks = std::getenv("VYN_TEST_SPAWN_FORKS") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setenv("VYN_WEBVIEW_PRG", c.program.c_str(), 1);
        if (c.mode != nullptr) {
            setenv("VYN_STUB_MODE", c.mode, 1);
        } else {
            unsetenv("VYN_STUB_MODE");
        }
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        EXPECT_FALSE(vyn_webview_valid());
        const double waited = secondsSince(start);
        EXPECT_EQ(vyn_webview_set_title(1, "t"), VYN_NOT_READY);
        EXPECT_EQ(vyn_webview_new_context("", nullptr), 0);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_LT(waited, 5.0);
        std::printf("[ bound    ] host %s: not ready after %.3f s\n", c.label, waited);
        ASSERT_EQ(lines.size(), 1u + c.logLines.size());
        for (size_t i = 0; i < c.logLines.size(); ++i) {
            const std::string& line = lines[i + 1];
            EXPECT_EQ(line.substr(line.find(": host log: ") + 2), c.logLines[i]) << line;
        }
        if (c.reason != nullptr && !spawnForks) {
            EXPECT_NE(lines[0].find("cannot start " + c.program + ": " + c.reason),
                      std::string::npos)
                << lines[0];
        }
        start = Clock::now();
        vyn_webview_cleanup();
        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    }
    std::remove(garbage.c_str());
    std::remove(orphanScript.c_str());
}

}  // namespace
}  // namespace reliability
