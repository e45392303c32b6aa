// Threads and fork against the stand-in host: every caller gets its own answer, polling never
// waits for a command, a cleanup from another thread ends a waiting call cleanly, calls racing
// with cleanups never crash, and a forked child runs a library of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace reliability {
namespace {

class ConcurrencyTest : public LibraryTest {};

// Calls per thread of the mixed workload; VYN_TEST_CALLS_PER_THREAD lowers it for slow builds.
int callsPerThread() {
    const char* setting = std::getenv("VYN_TEST_CALLS_PER_THREAD");
    return setting != nullptr ? std::atoi(setting) : 5000;
}

bool contains(const char* text, const std::string& part) {
    return text != nullptr && std::string(text).find(part) != std::string::npos;
}

// One call of the mixed workload with arguments no other call uses. Against the echoing host
// the answer names them: true when it is this call's own answer, or (when notReadyAllowed)
// the function's not-ready value.
bool mixedCall(int thread, int i, bool notReadyAllowed) {
    const int wv = 1000 + thread * 100000 + i;
    const std::string tag = "t" + std::to_string(thread) + "-" + std::to_string(i);
    switch (i % 4) {
        case 0: {
            const int code = vyn_webview_set_url(wv, ("https://example.org/" + tag).c_str());
            return code == wv || (notReadyAllowed && code == VYN_NOT_READY);
        }
        case 1: {
            vyn_data_t* result = vyn_webview_call_js(wv, tag.c_str());
            if (result == nullptr) {
                return notReadyAllowed;
            }
            const bool own = result->kind == VYN_DATA_JS_RESULT && result->jsResult.code == 0 &&
                             contains(result->jsResult.text, "\"" + tag + "\"") &&
                             contains(result->jsResult.text, std::to_string(wv));
            vyn_webview_free_data(result);
            return own;
        }
        case 2: {
            vyn_data_t* info = vyn_webview_info();
            if (info == nullptr) {
                return notReadyAllowed;
            }
            const bool own = info->kind == VYN_DATA_INFO && info->info.hostResult == 27;
            vyn_webview_free_data(info);
            return own;
        }
        default: {
            const int code = vyn_webview_window_state(wv);
            return code == wv || (notReadyAllowed && code == VYN_NOT_READY);
        }
    }
}

TEST_F(ConcurrencyTest, EightThreadsOfMixedCallsEachGetTheirOwnAnswers) {
    setenv("VYN_STUB_MODE", "echo", 1);
    ASSERT_TRUE(vyn_webview_valid());
    const int calls = callsPerThread();
    std::atomic<int> mismatches{0};
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, calls, &mismatches] {
            for (int i = 0; i < calls; ++i) {
                if (!mixedCall(t, i, false)) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(errorLines(captured).empty()) << captured;
    EXPECT_TRUE(vyn_webview_valid());
}

TEST_F(ConcurrencyTest, PollsReturnAtOnceWhileAnotherThreadWaitsForASlowResult) {
    ASSERT_EQ(vyn_webview_run_js(1, "@stub events 3 10"), 8);
    vyn_data_t* slow = nullptr;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        slow = vyn_webview_call_js(1, "@stub sleep 2000");
        done = true;
    });
    double longest = 0;
    int collected = 0;
    long polls = 0;
    while (!done.load()) {
        const auto start = Clock::now();
        const int waiting = vyn_webview_events_waiting();
        vyn_data_t* event = vyn_webview_get_event();
        const double took = secondsSince(start);
        longest = took > longest ? took : longest;
        ++polls;
        EXPECT_GE(waiting, event != nullptr ? 1 : 0);
        if (event != nullptr) {
            EXPECT_EQ(event->event.code, 100 + collected);
            ++collected;
            vyn_webview_free_data(event);
        }
    }
    caller.join();
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->jsResult.code, 0);
    vyn_webview_free_data(slow);
    EXPECT_EQ(collected, 3);
    // A poll that waited for the command would take the rest of its 2 s.
    EXPECT_LT(longest, 0.1);
    std::printf("[ figure   ] longest of %ld polls during a 2 s call_js: %.3f ms\n", polls,
                longest * 1000);
}

TEST_F(ConcurrencyTest, CleanupFromAnotherThreadEndsTheWaitingCallWithItsNotReadyValue) {
    vyn_data_t* before = vyn_webview_call_js(1, "handed out before");
    ASSERT_NE(before, nullptr);
    vyn_data_t* waiting = nullptr;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        waiting = vyn_webview_call_js(1, "@stub sleep 2000");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(returned.load());
    const auto start = Clock::now();
    vyn_webview_cleanup();
    const double took = secondsSince(start);
    // The host answers the call only after 2 s: the call gave up its wait for the cleanup.
    EXPECT_TRUE(returned.load()) << "the waiting call outlived the cleanup";
    caller.join();
    EXPECT_EQ(waiting, nullptr) << "the waiting call got code " << waiting->jsResult.code;
    EXPECT_EQ(handler, nullptr);
    EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    EXPECT_TRUE(contains(before->jsResult.text, "handed out before"));
    vyn_webview_free_data(before);
    EXPECT_LT(took, 5.0);
    std::printf("[ figure   ] cleanup while another thread waits for a 2 s call_js: %.3f s\n",
                took);
    // The next call starts a new run.
    EXPECT_TRUE(vyn_webview_valid());
}

TEST_F(ConcurrencyTest, CallsRacingWithCleanupsCompleteOrStartANewRun) {
    setenv("VYN_STUB_MODE", "echo", 1);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                if (!mixedCall(t, i, true)) {
                    ++wrong;
                }
                ++answered;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            vyn_webview_free_data(vyn_webview_get_event());
            vyn_webview_events_waiting();
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vyn_webview_cleanup();
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 20);
}

// Waits up to timeoutS for the child; its exit status, or -1 when it did not end (it is
// killed then).
int childStatus(pid_t child, double timeoutS) {
    const auto start = Clock::now();
    int status = 0;
    while (secondsSince(start) < timeoutS) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// call_js answers carrying the tag; the number of answers that did not. Window 0 is the
// host's own request channel, so the calls go to windows 1 and up.
int foreignAnswers(const char* who, int calls) {
    int foreign = 0;
    for (int i = 1; i <= calls; ++i) {
        const std::string tag = std::string(who) + "-" + std::to_string(i);
        vyn_data_t* result = vyn_webview_call_js(i, tag.c_str());
        foreign += contains(result != nullptr ? result->jsResult.text : nullptr, "\"" + tag + "\"")
                       ? 0
                       : 1;
        vyn_webview_free_data(result);
    }
    return foreign;
}

TEST_F(ConcurrencyTest, ForkedChildRunsItsOwnHostAndLeavesTheParentsRunAlone) {
    ASSERT_TRUE(vyn_webview_valid());
    const pid_t parentHost = handler->hostPid;
    const std::string parentName = handler->name;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(60);
        const std::string journal = journalPath_ + ".child";
        setenv("VYN_STUB_JOURNAL", journal.c_str(), 1);
        int status = foreignAnswers("child", 200) > 0 ? 1 : 0;
        if (handler == nullptr || handler->name == parentName || handler->hostPid == parentHost) {
            status |= 2;
        }
        vyn_webview_cleanup();
        std::_Exit(status);
    }
    const int foreign = foreignAnswers("parent", 200);
    EXPECT_EQ(childStatus(child, 60), 0);
    EXPECT_EQ(foreign, 0);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->hostPid, parentHost);
    EXPECT_TRUE(vyn_webview_valid());
    EXPECT_EQ(journal().count("quit"), 0) << "the child's cleanup reached the parent's host";
    const stubhost::Journal childJournal = stubhost::readJournal(journalPath_ + ".child");
    EXPECT_EQ(childJournal.count("quit"), 1);
    std::remove((journalPath_ + ".child").c_str());
}

TEST_F(ConcurrencyTest, ChildForkedWhileAThreadWaitsInACallIsNeverBlocked) {
    std::atomic<bool> returned{false};
    vyn_data_t* slow = nullptr;
    std::thread caller([&] {
        slow = vyn_webview_call_js(1, "@stub sleep 1500");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(returned.load());
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(30);
        int status = 0;
        vyn_data_t* version = vyn_webview_version();
        status |= version == nullptr ? 1 : 0;
        vyn_webview_free_data(version);
        status |= vyn_webview_events_waiting() != 0 || vyn_webview_get_event() != nullptr ? 2 : 0;
        setenv("VYN_STUB_JOURNAL", (journalPath_ + ".child").c_str(), 1);
        status |= vyn_webview_valid() ? 0 : 4;
        vyn_webview_cleanup();
        std::_Exit(status);
    }
    EXPECT_EQ(childStatus(child, 30), 0);
    caller.join();
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->jsResult.code, 0);
    vyn_webview_free_data(slow);
    EXPECT_EQ(journal().count("quit"), 0);
    std::remove((journalPath_ + ".child").c_str());
}

}  // namespace
}  // namespace reliability
