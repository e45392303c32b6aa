// The Windows launch against the stand-in host: names, command line, quoting, working
// directory, log file, environment, refused paths, a host that dies, and the host of an
// earlier run that still holds the named objects.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "handle.h"
#include "journal.h"
#include "log.h"
#include "names.h"
#include "path.h"
#include "peer_process.h"
#include "vynwebview.h"
#include "win_support.h"

using wintest::messages;
using wintest::semaphoreCount;
using wintest::setEnv;

namespace {

// Kept in backslash form because the tests compare it, character by character, with the argv[0]
// and cwd lines the host writes.
const std::string kStubHost = wintest::winPath(STUB_HOST);

std::string segmentName() {
    return segmentNameForThisProcess();
}

// Gives each test a directory named after it, holding the journal and, through TEMP, the log.
// Environment entries belong to the whole process and are inherited by every host, so a test's
// settings last until set-up or tear-down resets them.
class Win32LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* temp = std::getenv("TEMP");
        // Copied at once, since changing the environment can invalidate the pointer from getenv.
        // Empty stands for "not set": setEnv with an empty text removes the entry again in
        // TearDown.
        savedTemp_ = temp != nullptr ? temp : "";
        // Emptied of old files because the journal grows across the runs of one test, and
        // leftovers would spoil counts such as "start pid=".
        dir_ = wintest::freshDirectory(
            wintest::winPath(TEST_TMP_DIR) + "\\" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        journalPath_ = dir_ + "\\journal";
        setEnv("VYN_WEBVIEW_PRG", kStubHost.c_str());
        setEnv("VYN_STUB_JOURNAL", journalPath_.c_str());
        // Some tests leave these switches set, VYN_STUB_MODE after its last case for example, so
        // each test starts with all of them removed.
        for (const char* name : {"VYN_STUB_ENV", "VYN_STUB_PING", "VYN_STUB_QUIT_EXTRA",
                                 "VYN_STUB_MODE", "VYN_STUB_LINGER_MS"}) {
            setEnv(name, nullptr);
        }
        setEnv("TEMP", dir_.c_str());
        setLogLevel(kLogInfo);
    }
    void TearDown() override {
        // Runs even after tests that already cleaned up, so a repeated cleanup has to be harmless.
        vyn_webview_cleanup();
        EXPECT_EQ(handler, nullptr);
        setLogLevel(kLogInfo);
        setEnv("TEMP", savedTemp_.c_str());
        // Once no host holds them any more, every object of the run is gone.
        EXPECT_TRUE(earlierHostEnded(10000));
        // Checked after the wait above because a lingering host would still hold the objects, and
        // the next test in this process uses the same names.
        EXPECT_FALSE(wintest::objectExists(segmentName()));
        EXPECT_FALSE(wintest::objectExists(protocol::lockName(segmentName())));
    }
    stubhost::Journal journal() const { return stubhost::readJournal(journalPath_); }

    std::string savedTemp_;
    std::string dir_;
    std::string journalPath_;
};

TEST_F(Win32LaunchTest, StartsTheHostWithItsArgumentsInItsOwnDirectory) {
    // This first call launches the host; no separate start call is needed.
    ASSERT_TRUE(vyn_webview_valid());
    const std::string name = segmentName();
    EXPECT_EQ(handler->name, name);
    // The mapping is 400 bytes longer than 10485760, and the length is counted in whole pages:
    // 10486160 rounds up to 2561 * 4096 = 10489856.
    EXPECT_EQ(wintest::mappingLength(name), 10489856u);
    // One unit means the lock is free; zero on a queue means no message waits unclaimed.
    EXPECT_EQ(semaphoreCount(protocol::lockName(name)), 1);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(semaphoreCount(protocol::queueSemaphoreName(name, n)), 0) << n;
    }
    vyn_webview_cleanup();

    stubhost::Journal j = journal();
    // Six arguments are the program itself, the segment name, the size and the queue numbers 1 to
    // 3.
    const std::vector<std::string> expected = {"argc=6",          "argv[0]=" + kStubHost,
                                               "argv[1]=" + name, "argv[2]=10485760",
                                               "argv[3]=1",       "argv[4]=2",
                                               "argv[5]=3",       "cwd=" + basedir(kStubHost)};
    for (const std::string& line : expected) {
        EXPECT_TRUE(j.hasLine(line)) << line;
    }
    // Must stop the test on a wrong size, as the lines below index both entries.
    ASSERT_EQ(j.commands.size(), 2u);
    EXPECT_EQ(j.commands[0].code, 1);
    EXPECT_EQ(j.commands[1].code, 2);
}

// Unquoted, the path would start "<dir>\dir" and run the decoy dir.exe instead.
TEST_F(Win32LaunchTest, HostPathWithSpacesStartsExactlyThatProgram) {
    const std::string spaced = dir_ + "\\dir with spaces";
    // The result is ignored: freshDirectory deletes plain files only, so on a repeated run this
    // directory is already there.
    CreateDirectoryA(spaced.c_str(), nullptr);
    const std::string host = spaced + "\\vynwebview_prg.exe";
    ASSERT_TRUE(CopyFileA(kStubHost.c_str(), host.c_str(), FALSE));
    // The decoy is a working stub too, so a wrong launch would succeed and write to the same
    // journal. Only its content gives it away: the path split at its two spaces would yield argc=8
    // instead of 6, if dir_ itself has none.
    ASSERT_TRUE(CopyFileA(kStubHost.c_str(), (dir_ + "\\dir.exe").c_str(), FALSE));
    setEnv("VYN_WEBVIEW_PRG", host.c_str());
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    stubhost::Journal j = journal();
    EXPECT_EQ(j.count("start pid="), 1);
    EXPECT_TRUE(j.hasLine("argv[0]=" + host));
    EXPECT_TRUE(j.hasLine("argc=6"));
    EXPECT_TRUE(j.hasLine("cwd=" + spaced));
}

TEST_F(Win32LaunchTest, LogFileIsInTempAndEmptiedByEveryRun) {
    const std::string logPath = dir_ + "\\vynwebview.log";
    ASSERT_TRUE(vyn_webview_valid());
    // A copy, because handler is null after cleanup and the name is compared again in the second
    // run.
    const std::string name = handler->name;
    EXPECT_EQ(handler->logFile, logPath);
    vyn_data_t* info = vyn_webview_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->info.logFile), logPath);
    vyn_webview_free_data(info);
    vyn_webview_cleanup();
    const std::string first = wintest::readFile(logPath);
    EXPECT_NE(first.find("stand-in host started"), std::string::npos) << first;

    // A second run in this process: same names, and a log without the first run's lines.
    { std::ofstream(logPath, std::ios::app) << "left over\n"; }
    ASSERT_TRUE(vyn_webview_valid());
    EXPECT_EQ(handler->name, name);
    vyn_webview_cleanup();
    const std::string second = wintest::readFile(logPath);
    EXPECT_EQ(second.find("left over"), std::string::npos) << second;
    EXPECT_NE(second.find("stand-in host started"), std::string::npos) << second;
    EXPECT_EQ(journal().count("start pid="), 2);

    // Without TEMP the log goes to the root of drive C:.
    setEnv("TEMP", nullptr);
    ASSERT_TRUE(vyn_webview_valid());
    // The literal stands for two backslashes after "C:". Windows reads a repeated separator as
    // one, so the single-backslash path below deletes the same file.
    EXPECT_EQ(handler->logFile, "C:\\\\vynwebview.log");
    vyn_webview_cleanup();
    DeleteFileA("C:\\vynwebview.log");
}

TEST_F(Win32LaunchTest, EnvironmentEntriesReachTheHostUpToTheFirstEmptyOne) {
    static char a[] = "VYN_TEST_ENV_A=1";
    static char empty[] = "";
    static char b[] = "VYN_TEST_ENV_B=2";
    char* entries[] = {a, empty, b, nullptr};
    // Both are removed first, so a value the host reports can only have come from the list.
    setEnv("VYN_TEST_ENV_A", nullptr);
    setEnv("VYN_TEST_ENV_B", nullptr);
    vyn_webview_env(entries);
    // Passing entries does not launch anything. They have to be in place earlier, as a process
    // receives its environment when it is created.
    EXPECT_EQ(handler, nullptr);
    setEnv("VYN_STUB_ENV", "VYN_TEST_ENV_A,VYN_TEST_ENV_B");
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    stubhost::Journal j = journal();
    EXPECT_TRUE(j.hasLine("env VYN_TEST_ENV_A=1"));
    EXPECT_TRUE(j.hasLine("env VYN_TEST_ENV_B unset"));
    setEnv("VYN_TEST_ENV_A", nullptr);
}

TEST_F(Win32LaunchTest, UnusableHostPathIsReportedOnceAndLeavesTheLibraryNotReady) {
    // The file exists and so passes the path check; only creating the process fails.
    const std::string notAProgram = dir_ + "\\not-a-program.exe";
    { std::ofstream(notAProgram) << "plain text\n"; }
    const std::string logPath = dir_ + "\\vynwebview.log";
    struct Case {
        const char* label;
        std::string path;  // empty: variable unset
        std::string line;  // regular expression of the one message
        // Shows how far the launch got: a path refused by the check leaves no log, while a failed
        // process creation comes after the log was made.
        bool logCreated;
    };
    // Puts a backslash before each character of the set, so "a.exe" becomes "a\.exe" and the dot
    // matches only a dot.
    auto quoted = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([\\.\[\]()])"), R"(\$&)");
    };
    const std::vector<Case> cases = {
        {"unset", "", "VYN_WEBVIEW_PRG environment variable not set, cannot start webview program",
         false},
        {"missing", dir_ + "\\missing.exe",
         quoted(dir_ + "\\missing.exe") + " does not exist or is not executable", false},
        {"directory", dir_, quoted(dir_) + " does not exist or is not executable", false},
        {"not a program", notAProgram,
         "Cannot create process '\"" + quoted(notAProgram) + "\" " + segmentName() +
             " 10485760 1 2 3' \\(error = [0-9]+\\)",
         true},
    };
    for (const Case& c : cases) {
        setEnv("VYN_WEBVIEW_PRG", c.path.empty() ? nullptr : c.path.c_str());
        // Removes the previous case's log, so that its presence below speaks for this case alone.
        DeleteFileA(logPath.c_str());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY) << c.label;
        std::vector<std::string> lines = messages(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.line))) << lines[0];
        EXPECT_EQ(GetFileAttributesA(logPath.c_str()) != INVALID_FILE_ATTRIBUTES, c.logCreated)
            << c.label;

        ::testing::internal::CaptureStderr();
        // The failure is remembered: later calls return their not-ready values without another
        // launch message. Cleanup forgets it, which is why the next case reports again.
        EXPECT_EQ(vyn_webview_create(1, 0), 0);
        EXPECT_FALSE(vyn_webview_valid());
        EXPECT_EQ(vyn_webview_info(), nullptr);
        EXPECT_EQ(vyn_webview_set_loglevel(2), VYN_NOT_READY);
        vyn_webview_cleanup();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
    }
}

// A host that dies must not hang the caller: each case ends in the not-ready value well
// within the bound, with one diagnostic line, and a prompt cleanup.
TEST_F(Win32LaunchTest, DeadHostGivesNotReadyInsteadOfAHang) {
    for (const testsupport::HostDeath& c : testsupport::kHostDeaths) {
        setEnv("VYN_STUB_MODE", c.mode);
        ASSERT_TRUE(vyn_webview_valid()) << c.label;
        // A null mode leaves the stub running normally, and the test ends it from outside.
        if (c.mode == nullptr) {
            HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                      static_cast<DWORD>(handler->hostPid));
            ASSERT_NE(host, nullptr);
            TerminateProcess(host, 9);
            // TerminateProcess only starts the termination; without this wait the call under test
            // could still meet a living host.
            WaitForSingleObject(host, INFINITE);
            CloseHandle(host);
        }
        ::testing::internal::CaptureStderr();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.label;
        EXPECT_FALSE(vyn_webview_valid());
        EXPECT_EQ(vyn_webview_info(), nullptr);
        std::vector<std::string> lines = messages(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_NE(lines[0].find("has ended"), std::string::npos) << lines[0];
        start = std::chrono::steady_clock::now();
        vyn_webview_cleanup();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.label;
        // A timeout of 0 allows no waiting: cleanup must already have left no host behind, since
        // the next case reuses the names.
        EXPECT_TRUE(earlierHostEnded(0)) << c.label;
    }
}

// Names outlive a run while its host holds the objects. The next run waits for that host
// and then starts on fresh objects, or refuses when it does not end in time.
TEST_F(Win32LaunchTest, NextRunWaitsForTheHostOfThePreviousRun) {
    const std::string name = segmentName();
    setEnv("VYN_STUB_LINGER_MS", "2000");
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    EXPECT_TRUE(wintest::objectExists(name));  // the host lingers past the reap bound
    // The running host keeps its own copy of the environment, so this affects only the next one.
    setEnv("VYN_STUB_LINGER_MS", nullptr);
    ASSERT_TRUE(vyn_webview_valid());
    // Fresh counts show that nothing of the previous run was carried over.
    EXPECT_EQ(semaphoreCount(protocol::lockName(name)), 1);
    EXPECT_EQ(semaphoreCount(protocol::queueSemaphoreName(name, 2)), 0);
    vyn_webview_cleanup();

    // Longer than the library is willing to wait, whereas the 2000 above is within it.
    setEnv("VYN_STUB_LINGER_MS", "7000");
    ASSERT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    setEnv("VYN_STUB_LINGER_MS", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(vyn_webview_valid());
    EXPECT_EQ(
        messages(::testing::internal::GetCapturedStderr()),
        std::vector<std::string>{"the webview program of the previous run still holds " + name});
    // Drops the remembered refusal. Once the old host has gone, within a wait that outlasts its
    // 7000 ms, the same process can start again.
    vyn_webview_cleanup();
    ASSERT_TRUE(earlierHostEnded(10000));
    EXPECT_TRUE(vyn_webview_valid());
}

}  // namespace
