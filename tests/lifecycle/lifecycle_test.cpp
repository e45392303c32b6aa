// Lifecycle of the library against the stand-in host: lazy start, ping, launch, log file,
// environment, quit handshake, restart, and a host that dies.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "handle.h"
#include "log.h"
#include "stub_host.h"
#include "vynwebview.h"

namespace {

using testsupport::messages;

// Builds the path where the log is expected. An unset HOME counts as empty, because a std::string
// must not be built from a null pointer, and the path then starts at the root directory.
std::string homeLogPath() {
    return std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "") +
           "/.vyn-webview.log";
}

class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journalPath_ =
            stubhost::useStubHost(::testing::UnitTest::GetInstance()->current_test_info()->name());
        setLogLevel(kLogInfo);
    }
    void TearDown() override {
        // Runs even when the test has already cleaned up, so a repeated cleanup has to be
        // harmless.
        vyn_webview_cleanup();
        // The level outlives a test, and one test lowers it to 0, so it is put back here as well
        // as in SetUp.
        setLogLevel(kLogInfo);
        EXPECT_EQ(handler, nullptr);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    }
    // Reads the file again at each call. Tests call it after cleanup, when the host has recorded
    // its quit.
    stubhost::Journal journal() const { return stubhost::readJournal(journalPath_); }

    std::string journalPath_;
};

TEST_F(LifecycleTest, StartsLazilyAndCountsLaterCalls) {
    // Asking for the version, the waiting events or the next event must not start the host, which
    // the null handler below confirms.
    vyn_webview_free_data(vyn_webview_version());
    EXPECT_EQ(vyn_webview_events_waiting(), 0);
    EXPECT_EQ(vyn_webview_get_event(), nullptr);
    EXPECT_EQ(handler, nullptr);

    vyn_data_t* first = vyn_webview_info();
    ASSERT_NE(first, nullptr);
    // The call that starts the library is not counted. The explicit init then makes the count 1
    // and the second info makes it 2.
    EXPECT_EQ(first->info.initCount, 0);
    ASSERT_NE(handler, nullptr);
    const std::string name = handler->name;
    vyn_webview_init();
    vyn_data_t* second = vyn_webview_info();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->info.initCount, 2);
    // The later calls join the running session, so the segment name stays the same and no second
    // set of objects appears.
    EXPECT_EQ(handler->name, name);
    EXPECT_EQ(stubhost::namedObjectsOfThisProcess().size(), 5u);  // segment and 4 semaphores
    vyn_webview_free_data(first);
    vyn_webview_free_data(second);
}

TEST_F(LifecycleTest, ValidIsTrueOnlyForAPingAnsweredWithZero) {
    const std::pair<const char*, bool> cases[] = {{"0", true}, {"1", false}, {"18", false}};
    for (const auto& [answer, expected] : cases) {
        // The host gets its answer from the environment, so the variable has to be set before the
        // call that starts it.
        setenv("VYN_STUB_PING", answer, 1);
        EXPECT_EQ(vyn_webview_valid(), expected) << answer;
        // Without this the first host would stay up and go on giving its old answer in the next
        // round.
        vyn_webview_cleanup();
    }
}

TEST_F(LifecycleTest, StartsTheHostWithSixArguments) {
    ASSERT_TRUE(vyn_webview_valid());
    const std::string name = segmentNameForThisProcess();
    // The journal is read only after the shutdown, so that the quit command is in it too.
    vyn_webview_cleanup();
    stubhost::Journal j = journal();
    // The count of six includes the program path in argv[0], so five real arguments follow.
    const std::vector<std::string> expected = {"argc=6",
                                               std::string("argv[0]=") + STUB_HOST,
                                               std::string("argv[1]=") + name,
                                               "argv[2]=10485760",
                                               "argv[3]=1",
                                               "argv[4]=2",
                                               "argv[5]=3"};
    for (const std::string& line : expected) {
        EXPECT_TRUE(j.hasLine(line)) << line;
    }
    // Exactly two commands are expected: code 1 with an empty payload from the validity check,
    // then code 2 from the cleanup. The assertion also guards the indexing below.
    ASSERT_EQ(j.commands.size(), 2u);
    EXPECT_EQ(j.commands[0].code, 1);
    EXPECT_EQ(j.commands[0].payload, "");
    EXPECT_EQ(j.commands[1].code, 2);
}

// One unusable host path together with the single diagnostic line it must produce.
struct BadHost {
    const char* label;
    std::string path;  // empty: variable unset
    std::string line;
};

TEST_F(LifecycleTest, UnusableHostPathIsReportedOnceAndLeavesTheLibraryNotReady) {
    std::string notExecutable = std::string(TEST_TMP_DIR) + "/not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    // Sets the mode explicitly, so the file exists and is readable but has no execute bit.
    chmod(notExecutable.c_str(), 0644);
    // The directory row matters because directories usually carry execute bits, so a permission
    // check alone would accept one.
    const std::vector<BadHost> cases = {
        {"unset", "", "VYN_WEBVIEW_PRG environment variable not set, cannot start webview program"},
        {"missing", "/nonexistent/vynwebview_prg",
         "/nonexistent/vynwebview_prg does not exist or is not executable"},
        {"not executable", notExecutable, notExecutable + " does not exist or is not executable"},
        {"directory", TEST_TMP_DIR,
         std::string(TEST_TMP_DIR) + " does not exist or is not executable"},
    };
    for (const BadHost& c : cases) {
        if (c.path.empty()) {
            unsetenv("VYN_WEBVIEW_PRG");
        } else {
            setenv("VYN_WEBVIEW_PRG", c.path.c_str(), 1);
        }
        ::testing::internal::CaptureStderr();
        // The first call tries to start the host, fails and prints the line. The calls after it
        // run under a second capture that must stay empty, so they fail quietly with their own
        // values: 0, false and null.
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY) << c.label;
        EXPECT_EQ(messages(::testing::internal::GetCapturedStderr()),
                  std::vector<std::string>{c.line})
            << c.label;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vyn_webview_create(1, 0), 0);
        EXPECT_FALSE(vyn_webview_valid());
        EXPECT_EQ(vyn_webview_info(), nullptr);
        // No host exists to answer a quit message, so cleanup must not wait for one.
        auto start = std::chrono::steady_clock::now();
        // Cleanup also clears the failed start. The next row therefore tries again and gets its
        // own diagnostic.
        vyn_webview_cleanup();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
    }
}

TEST_F(LifecycleTest, LogFileIsRecreatedAtEveryStart) {
    const std::string path = homeLogPath();
    // Plants old content, so that appending to the file could be told from creating it anew.
    std::ofstream(path) << "left over from an earlier run\n";
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(handler->logFile, path);
    // Shuts the host down before the file is read, so that its output is there to be found.
    vyn_webview_cleanup();
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().find("left over"), std::string::npos);
    EXPECT_NE(content.str().find("stand-in host started"), std::string::npos);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path would fail the regular file
    // check even if it pointed to a regular file.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read or write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LifecycleTest, EnvironmentEntriesReachTheHostUpToTheFirstEmptyOne) {
    // Static storage keeps these strings alive after the test body returns.
    static char a[] = "VYN_TEST_ENV_A=1";
    static char empty[] = "";
    static char b[] = "VYN_TEST_ENV_B=2";
    // The list has two kinds of end: the null pointer closes it, but the empty string in second
    // place already stops the reading, so B is never passed on.
    char* entries[] = {a, empty, b, nullptr};
    unsetenv("VYN_TEST_ENV_A");
    unsetenv("VYN_TEST_ENV_B");
    vyn_webview_env(entries);
    // Handing over the entries does not start the host. They take effect at the later start.
    EXPECT_EQ(handler, nullptr);
    // Names the variables the host should write to its journal. It must be set before the host
    // starts.
    setenv("VYN_STUB_ENV", "VYN_TEST_ENV_A,VYN_TEST_ENV_B", 1);
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    stubhost::Journal j = journal();
    EXPECT_TRUE(j.hasLine("env VYN_TEST_ENV_A=1"));
    EXPECT_TRUE(j.hasLine("env VYN_TEST_ENV_B unset"));
    unsetenv("VYN_TEST_ENV_A");
}

TEST_F(LifecycleTest, QuitHandshakeDropsEarlierResultsAndTracesAtLevelThree) {
    // Makes the host send the results 0 and 5 ahead of its final quit answer.
    setenv("VYN_STUB_QUIT_EXTRA", "0,5", 1);
    ASSERT_TRUE(vyn_webview_valid());
    ::testing::internal::CaptureStderr();
    vyn_webview_cleanup();
    // Cleanup keeps reading until it gets 36379. The 0 and the 5 are each traced and dropped,
    // which gives three pairs of lines after the two for sending.
    const std::vector<std::string> expected = {"Sending quit message",           "Message sent",
                                               "Getting result of quit message", "got 0",
                                               "Getting result of quit message", "got 5",
                                               "Getting result of quit message", "got 36379"};
    EXPECT_EQ(messages(::testing::internal::GetCapturedStderr()), expected);

    // At level 0 the same exchange runs without a trace. The capture begins after the start, so
    // only cleanup's output is judged.
    setLogLevel(0);
    ASSERT_TRUE(vyn_webview_valid());
    ::testing::internal::CaptureStderr();
    vyn_webview_cleanup();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LifecycleTest, RunAfterCleanupStartsANewHostUnderTheSameNames) {
    ASSERT_TRUE(vyn_webview_valid());
    const std::string name = handler->name;
    // Saved now because the handler is null after cleanup.
    const pid_t firstHost = handler->hostPid;
    vyn_webview_cleanup();
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(handler->name, name);
    EXPECT_NE(handler->hostPid, firstHost);
    // The new session counts from zero again and does not continue the old count.
    EXPECT_EQ(handler->initCount, 0);
    vyn_webview_cleanup();
    stubhost::Journal j = journal();
    // Both runs write to one journal, so two starts, two uses of the same name and two quits show
    // that each host was started and ended in turn.
    EXPECT_EQ(j.count("start pid="), 2);
    EXPECT_EQ(j.count("argv[1]=" + name), 2);
    EXPECT_EQ(j.count("quit"), 2);
}

TEST_F(LifecycleTest, HostIsReapedAfterItsFarewell) {
    ASSERT_TRUE(vyn_webview_valid());
    const pid_t host = handler->hostPid;
    vyn_webview_cleanup();
    // Cleared first, so that the ECHILD below can only come from this waitpid call.
    errno = 0;
    // A result of -1 with ECHILD means the process is no longer a child to wait for. A host still
    // running would give 0, and one that had ended without being reaped would give its pid.
    EXPECT_EQ(waitpid(host, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A host that dies must not hang the caller: each case ends in the not-ready value well
// within the bound, with one diagnostic line, and a prompt cleanup.
TEST_F(LifecycleTest, DeadHostGivesNotReadyInsteadOfAHang) {
    for (const testsupport::HostDeath& c : testsupport::kHostDeaths) {
        // A row with a mode makes the host end by itself. A row without one has the test kill it
        // from outside.
        if (c.mode != nullptr) {
            setenv("VYN_STUB_MODE", c.mode, 1);
        } else {
            unsetenv("VYN_STUB_MODE");
        }
        // The host must answer a ping first, so what follows is a death in mid-session and not a
        // failed start.
        ASSERT_TRUE(vyn_webview_valid()) << c.label;
        if (c.mode == nullptr) {
            // SIGKILL cannot be caught, so the host gets no chance to say farewell or tidy up.
            ASSERT_EQ(kill(handler->hostPid, SIGKILL), 0);
        }
        ::testing::internal::CaptureStderr();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.label;
        // These calls must find the session already marked as dead. If they ran into the loss
        // again, there would be more than the one diagnostic line.
        EXPECT_FALSE(vyn_webview_valid());
        EXPECT_EQ(vyn_webview_info(), nullptr);
        std::vector<std::string> lines = messages(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_NE(lines[0].find("has ended"), std::string::npos) << lines[0];
        start = std::chrono::steady_clock::now();
        vyn_webview_cleanup();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.label;
        // The dead host cannot remove the segment and semaphores, so the library has to do it
        // alone.
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty()) << c.label;
    }
}

}  // namespace
