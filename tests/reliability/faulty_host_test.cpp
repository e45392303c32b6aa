// Hosts that misbehave at the end of a run or while the caller polls: cleanup always returns
// and leaves no host behind, polls never block on a host that holds the segment lock, the
// event count read from the segment is never taken at face value, and a result answering no
// command never answers a later one.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

#include "killed_start.h"
#include "library_fixture.h"

namespace reliability {
namespace {

class FaultyHostTest : public LibraryTest {};

void waitUntilStopped(pid_t host) {
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(host), &info, WSTOPPED | WNOWAIT), 0);
}

TEST_F(FaultyHostTest, CleanupReturnsAndEndsAHostThatNeverSaysFarewell) {
    const struct {
        const char* label;
        const char* mode;
        bool stop;
    } cases[] = {{"never answers quit", "quit-silent", false},
                 {"answers quit with other codes", "quit-other", false},
                 {"answers quit with other codes every 1 ms", "quit-chatter-1", false},
                 {"answers quit with other codes every 50 ms", "quit-chatter-50", false},
                 {"stopped", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setenv("VYN_STUB_MODE", c.mode, 1);
        ASSERT_TRUE(vyn_webview_valid());
        const pid_t host = handler->hostPid;
        if (c.stop) {
            ASSERT_EQ(kill(host, SIGSTOP), 0);
            waitUntilStopped(host);
        }
        ::testing::internal::CaptureStderr();
        const auto start = Clock::now();
        vyn_webview_cleanup();
        const double took = secondsSince(start);
        const std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        std::printf("[ figure   ] cleanup with a host that %s: %.3f s\n", c.label, took);
        EXPECT_LT(took, 8.0);
        EXPECT_EQ(handler, nullptr);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
        expectCollected(host);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("no farewell"), std::string::npos) << lines[0];
    }
}

// A host that lives but never opens the segment: the first call gives up at the start bound,
// says so in one line, ends the host and leaves the library not ready until cleanup.
TEST_F(FaultyHostTest, HostThatNeverAttachesIsEndedAtTheStartBound) {
    setenv("VYN_STUB_MODE", "never-attach", 1);
    setenv("VYN_WEBVIEW_START_TIMEOUT_MS", "500", 1);
    ::testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_FALSE(vyn_webview_valid());
    const double took = secondsSince(start);
    ASSERT_NE(handler, nullptr);
    const pid_t host = handler->hostPid;
    EXPECT_EQ(vyn_webview_set_url(1, "u"), VYN_NOT_READY);
    const std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    std::printf("[ figure   ] first call with a host that never attaches, 500 ms bound: %.3f s\n",
                took);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 5.0);
    expectCollected(host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("did not answer within 500 ms"), std::string::npos) << lines[0];
    vyn_webview_cleanup();
    unsetenv("VYN_STUB_MODE");
    unsetenv("VYN_WEBVIEW_START_TIMEOUT_MS");
    EXPECT_TRUE(vyn_webview_valid());
}

// A cleanup from another thread while the first call waits for a host that never attaches:
// no host ever answered, so there is nobody to say farewell, and the cleanup ends the host at
// once instead of waiting out the farewell bound. It starts before the start bound ends and
// after it.
TEST_F(FaultyHostTest, CleanupDuringAStartThatNeverBeganDoesNotWaitForAFarewell) {
    setenv("VYN_STUB_MODE", "never-attach", 1);
    for (int cleanupAtMs : {100, 700}) {
        SCOPED_TRACE(cleanupAtMs);
        ::testing::internal::CaptureStderr();
        std::thread start([] { EXPECT_FALSE(vyn_webview_valid()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(cleanupAtMs));
        const auto begun = Clock::now();
        vyn_webview_cleanup();
        const double took = secondsSince(begun);
        start.join();
        ::testing::internal::GetCapturedStderr();
        std::printf("[ figure   ] cleanup %d ms into a start that never began: %.3f s\n",
                    cleanupAtMs, took);
        EXPECT_LT(took, 2.0);
        EXPECT_EQ(handler, nullptr);
        EXPECT_TRUE(killedstart::hostsOfSegment(segmentNameForThisProcess()).empty());
    }
    unsetenv("VYN_STUB_MODE");
    unsetenv("VYN_WEBVIEW_START_TIMEOUT_MS");
    EXPECT_TRUE(vyn_webview_valid());
}

TEST_F(FaultyHostTest, HostThatEndsLateAfterItsFarewellIsCollectedByTheNextCleanup) {
    setenv("VYN_STUB_LINGER_MS", "1500", 1);
    ASSERT_TRUE(vyn_webview_valid());
    const pid_t host = handler->hostPid;
    vyn_webview_cleanup();
    // Said farewell: left to end by itself, not ended by force.
    EXPECT_EQ(waitpid(host, nullptr, WNOHANG), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    unsetenv("VYN_STUB_LINGER_MS");
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    expectCollected(host);
}

TEST_F(FaultyHostTest, PollsLeaveTheEventsWhileAStoppedHostHoldsTheSegmentLock) {
    ASSERT_EQ(vyn_webview_run_js(1, "@stub events 2 10"), 8);
    ASSERT_EQ(vyn_webview_run_js(1, "@stub hold-lock 1000"), 8);
    const pid_t host = handler->hostPid;
    // Once the host holds the lock, stop it there.
    const auto asked = Clock::now();
    while (segment().tryLock(0)) {
        segment().unlock();
        ASSERT_LT(secondsSince(asked), 5.0) << "the host never took the lock";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(host, SIGSTOP), 0);
    waitUntilStopped(host);
    // Should a poll block, this lets it return after 3 s, so that the test fails instead of
    // hanging.
    std::thread rescue([host] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(host, SIGCONT);
    });
    auto start = Clock::now();
    const int waiting = vyn_webview_events_waiting();
    const double countTook = secondsSince(start);
    start = Clock::now();
    vyn_data_t* event = vyn_webview_get_event();
    const double eventTook = secondsSince(start);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(event, nullptr);
    EXPECT_LT(countTook, 0.05);
    EXPECT_LT(eventTook, 0.05);
    std::printf("[ figure   ] polls with a stopped host holding the lock: %.3f ms, %.3f ms\n",
                countTook * 1000, eventTook * 1000);
    rescue.join();
    // Continued, the host lets go of the lock in time: both events are still there.
    start = Clock::now();
    while (vyn_webview_events_waiting() < 2 && secondsSince(start) < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int code : {100, 101}) {
        vyn_data_t* kept = vyn_webview_get_event();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->event.code, code);
        vyn_webview_free_data(kept);
    }
    EXPECT_TRUE(vyn_webview_valid());
}

TEST_F(FaultyHostTest, EventCountReadFromTheSegmentIsClampedToWhatCanBeTrue) {
    ASSERT_TRUE(vyn_webview_valid());
    const int32_t count = queueHeader(protocol::kEventQueue) + shmlayout::kQueueCount;
    setWord(count, INT_MAX);
    EXPECT_EQ(vyn_webview_events_waiting(), 0);  // no first event: nothing waits
    setWord(count, 0);
    ASSERT_EQ(vyn_webview_run_js(1, "@stub events 2 10"), 8);
    for (int32_t damaged : {-7, INT_MIN, INT_MAX}) {
        setWord(count, damaged);
        const int waiting = vyn_webview_events_waiting();
        EXPECT_GE(waiting, 1) << damaged;
        EXPECT_LE(waiting, static_cast<int>(protocol::kSegmentSize / 32)) << damaged;
    }
    setWord(count, 2);
    EXPECT_EQ(vyn_webview_events_waiting(), 2);
}

TEST_F(FaultyHostTest, ResultThatAnswersNoCommandIsDroppedWithOneWarning) {
    setenv("VYN_STUB_MODE", "answer-twice-on-6", 1);
    ASSERT_TRUE(vyn_webview_valid());
    setLogLevel(kLogWarning);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(vyn_webview_set_url(1, "https://example.org/"), 6);
    const int32_t results = queueHeader(protocol::kResultQueue) + shmlayout::kQueueCount;
    const auto start = Clock::now();
    while (word(results) < 1 && secondsSince(start) < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(vyn_webview_window_state(1), 19);
    EXPECT_EQ(vyn_webview_hide(1), 13);
    const std::vector<std::string> warnings =
        linesOfLevel(::testing::internal::GetCapturedStderr(), "WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("code 6"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace reliability
