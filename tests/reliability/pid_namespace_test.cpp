// Two programs of one process id, each in a pid namespace of its own, sharing /dev/shm: they
// start at the same moment under the same names, and each either runs with its own host or
// is refused with one line. Neither hangs, and no command reaches the other one's host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "library_fixture.h"

namespace reliability {
namespace {

constexpr int kCommands = 100;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeResult(const char* path, const std::string& text) {
    std::ofstream(path) << text;
}

// One side of a pair, started by the test below inside its namespace: waits for the start
// signal, runs, and writes what it saw: "ok", "refused" or what went wrong.
TEST(PidNamespacePeer, Run) {
    const char* result = std::getenv("VYN_TEST_PIDNS_RESULT");
    if (result == nullptr) {
        GTEST_SKIP() << "one side of PidNamespaceTest, started by it";
    }
    const std::string go = std::getenv("VYN_TEST_PIDNS_GO");
    const std::string host = std::getenv("VYN_TEST_PIDNS_HOST");
    for (int i = 0; i < 10000 && access(go.c_str(), F_OK) != 0; ++i) {
        usleep(1000);
    }
    setLogLevel(kLogError);
    ::testing::internal::CaptureStderr();
    const bool ready = vyn_webview_valid();
    int wrong = 0;
    for (int i = 0; ready && i < kCommands; ++i) {
        const std::string url = "https://" + host + ".example/" + std::to_string(i);
        wrong += vyn_webview_set_url(1000 + i, url.c_str()) == 1000 + i ? 0 : 1;
    }
    vyn_webview_cleanup();
    const std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    if (ready) {
        writeResult(result, wrong == 0 && lines.empty() ? "ok" : "wrong answers");
    } else if (lines.size() == 1 && lines[0].find("in use by a live run") != std::string::npos) {
        writeResult(result, "refused");
    } else {
        std::string text = "not ready:";
        for (const std::string& line : lines) {
            text += " " + line;
        }
        writeResult(result, text);
    }
}

bool pidNamespacesAvailable() {
    return geteuid() == 0 && std::system("unshare --pid --fork true 2>/dev/null") == 0;
}

// Starts one side in a new pid namespace, where it is process 1; ended with it when the
// unshare process is killed.
pid_t startSide(const std::string& host, const std::string& dir, const std::string& go) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    setenv("VYN_TEST_PIDNS_RESULT", (dir + "/" + host + ".result").c_str(), 1);
    setenv("VYN_TEST_PIDNS_HOST", host.c_str(), 1);
    setenv("VYN_TEST_PIDNS_GO", go.c_str(), 1);
    setenv("VYN_STUB_JOURNAL", (dir + "/" + host + ".journal").c_str(), 1);
    setenv("VYN_STUB_MODE", "echo", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        _exit(127);
    }
    execlp("unshare", "unshare", "--pid", "--kill-child", self,
           "--gtest_filter=PidNamespacePeer.Run", static_cast<char*>(nullptr));
    _exit(127);
}

// Waits for a side until the deadline; kills it (and so its namespace) when it is late.
bool endedInTime(pid_t side, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        if (waitpid(side, &status, WNOHANG) == side) {
            return true;
        }
        if (Clock::now() >= deadline) {
            kill(side, SIGKILL);
            waitpid(side, &status, 0);
            return false;
        }
        usleep(2000);
    }
}

int commandsFor(const stubhost::Journal& journal, const std::string& host) {
    int n = 0;
    for (const stubhost::Command& command : journal.commands) {
        n += command.payload.find(host + ".example") != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(PidNamespaceTest, TwoRunsOfOnePidNeverTakeOverEachOther) {
    if (!pidNamespacesAvailable()) {
        GTEST_SKIP() << "needs root and unshare --pid";
    }
    stubhost::useStubHost("PidNamespaceTest");
    const std::string dir = std::string(TEST_TMP_DIR) + "/pidns";
    mkdir(dir.c_str(), 0700);
    const std::string go = dir + "/go";
    int hangs = 0, crossed = 0, refused = 0, bothRan = 0;
    std::string failures;
    constexpr int kTrials = 20;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::remove(go.c_str());
        for (const char* host : {"a", "b"}) {
            std::remove((dir + "/" + host + ".result").c_str());
            std::remove((dir + "/" + host + ".journal").c_str());
        }
        const pid_t a = startSide("a", dir, go);
        const pid_t b = startSide("b", dir, go);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        // Both are started before either may go on.
        usleep(100000);
        std::ofstream(go) << "go";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        hangs += endedInTime(a, deadline) ? 0 : 1;
        hangs += endedInTime(b, deadline) ? 0 : 1;
        int ran = 0;
        for (const char* host : {"a", "b"}) {
            const std::string result = readAll(dir + "/" + host + ".result");
            const stubhost::Journal journal = stubhost::readJournal(dir + "/" + host + ".journal");
            const std::string other = host[0] == 'a' ? "b" : "a";
            crossed += commandsFor(journal, other) > 0 ? 1 : 0;
            if (result == "ok") {
                ++ran;
                crossed += commandsFor(journal, host) == kCommands ? 0 : 1;
            } else if (result == "refused") {
                ++refused;
            } else {
                failures += "trial " + std::to_string(trial) + " " + host + ": " +
                            (result.empty() ? "no result" : result) + "\n";
            }
        }
        bothRan += ran == 2 ? 1 : 0;
    }
    std::printf(
        "[ figure   ] %d paired trials: %d hangs, %d crossed runs, %d refused starts, both ran "
        "in %d\n",
        kTrials, hangs, crossed, refused, bothRan);
    EXPECT_EQ(hangs, 0);
    EXPECT_EQ(crossed, 0);
    EXPECT_EQ(failures, "");
    std::remove(go.c_str());
    for (const char* host : {"a", "b"}) {
        std::remove((dir + "/" + host + ".result").c_str());
        std::remove((dir + "/" + host + ".journal").c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace reliability
