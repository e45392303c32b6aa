// Start-up and shutdown of the real host: refusing a missing segment, and quit ending the
// host and its engine processes with nothing of the run left in /dev/shm.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "killed_start.h"
#include "names.h"
#include "qt_fixture.h"

using namespace qttest;

namespace {

// Process ids whose parent is `parent`, from /proc.
std::set<int> childrenOf(int parent) {
    std::set<int> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.insert(pid);
        }
    }
    closedir(proc);
    return children;
}

// True once the process is gone or only a zombie waiting to be collected.
bool ended(int pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

bool waitUntilEnded(int pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::vector<std::string> shmEntriesContaining(const std::string& word) {
    std::vector<std::string> found;
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).find(word) != std::string::npos) {
            found.push_back(entry->d_name);
        }
    }
    closedir(dir);
    return found;
}

// Runs the host directly and gives its exit status and output.
std::pair<int, std::string> runHost(const std::string& arguments) {
    std::string command = std::string("'") + VYN_QT_HOST_PATH + "' " + arguments + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char buffer[512];
    while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) {
        text += buffer;
    }
    int status = out != nullptr ? pclose(out) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(QtHostStart, RefusesAMissingSegment) {
    std::string name = "vynwebview-missing-" + std::to_string(getpid());
    auto [status, output] = runHost(name + " 10485760 1 2 3");
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("cannot open the segment " + name), std::string::npos) << output;
    // An opener creates nothing.
    EXPECT_TRUE(shmEntriesContaining(name).empty());

    std::tie(status, output) = runHost("only-one-argument");
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("usage:"), std::string::npos) << output;
}

// Voluntary context switches so far of the thread of process `pid` named `name`; -1 when
// it has none of that name.
long wakesOfThread(int pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long wakes = -1;
    while (dirent* entry = readdir(dir)) {
        const std::string task = tasks + "/" + entry->d_name;
        if (entry->d_name[0] == '.' || readFile(task + "/comm") != name + "\n") {
            continue;
        }
        const std::string status = readFile(task + "/status");
        const std::string key = "\nvoluntary_ctxt_switches:";
        size_t at = status.find(key);
        if (at != std::string::npos) {
            wakes = std::atol(status.c_str() + at + key.size());
        }
    }
    closedir(dir);
    return wakes;
}

TEST(QtHostParent, SleepsWhileIdleAndEndsWithTheLibrarysProcess) {
    startWatchdog(std::chrono::seconds(150));
    prepareHostEnvironment();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t library = fork();
    ASSERT_GE(library, 0);
    if (library == 0) {
        // The library's process: starts a host, tells its id, and waits to be killed.
        close(report[0]);
        std::set<int> before = childrenOf(getpid());
        int host = 0;
        if (vyn_webview_valid()) {
            for (int pid : childrenOf(getpid())) {
                host = before.count(pid) == 0 ? pid : host;
            }
        }
        _exit(write(report[1], &host, sizeof host) == sizeof host ? (pause(), 0) : 1);
    }
    close(report[1]);
    int host = 0;
    ASSERT_EQ(read(report[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    close(report[0]);
    ASSERT_GT(host, 0);

    // Idle, the thread that waits for commands sleeps until one comes or the library's
    // process ends; a timer that asks after that process would wake it ten times a second.
    const long before = wakesOfThread(host, "vyn-commands");
    ASSERT_GE(before, 0) << "no command thread in host " << host;
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(wakesOfThread(host, "vyn-commands") - before, 2);

    kill(library, SIGKILL);
    waitpid(library, nullptr, 0);
    EXPECT_TRUE(waitUntilEnded(host, std::chrono::seconds(20)));
}

// A caller killed while the library starts the host, before the host watches it or after:
// every host it started ends, whether an orphan goes to init or to a subreaper.
TEST(QtHostParent, HostOfACallerKilledDuringTheStartEnds) {
    startWatchdog(std::chrono::seconds(180));
    prepareHostEnvironment();
    killedstart::expectEveryHostEnds({0, 5, 20, 50, 100}, 1, std::chrono::seconds(15));
}

TEST(QtHostQuit, EndsTheHostAndLeavesNothingInDevShm) {
    startWatchdog(std::chrono::seconds(150));
    prepareHostEnvironment();
    std::set<int> before = childrenOf(getpid());
    ASSERT_TRUE(vyn_webview_valid());
    std::set<int> hosts;
    for (int pid : childrenOf(getpid())) {
        if (before.count(pid) == 0) {
            hosts.insert(pid);
        }
    }
    ASSERT_EQ(hosts.size(), 1u);
    int host = *hosts.begin();

    int context = vyn_webview_new_context("", nullptr);
    int wv = vyn_webview_create(context, 0);
    ASSERT_GT(wv, 0);
    const char* secret = "secret-token-7f3a9";
    vyn_webview_set_loglevel(4);  // the token must stay out of even the most verbose log
    vyn_webview_set_ou_token(wv, secret);
    ASSERT_EQ(vyn_webview_set_html(wv, "<p>about to quit</p>"), VYN_OK);
    EXPECT_EQ(callJs(wv, "1 + 1"), std::make_pair(VYN_OK, std::string("2")));
    std::set<int> engine = childrenOf(host);
    EXPECT_FALSE(engine.empty());  // the engine's own processes
    vyn_data_t* info = vyn_webview_info();
    ASSERT_NE(info, nullptr);
    std::string logFile = info->info.logFile;
    vyn_webview_free_data(info);

    const std::string segment =
        protocol::segmentName(static_cast<unsigned long>(getpid()), protocol::PidFormat::Hex);
    EXPECT_FALSE(shmEntriesContaining(segment).empty());
    vyn_webview_cleanup();

    EXPECT_TRUE(waitUntilEnded(host, std::chrono::seconds(20)));
    waitpid(host, nullptr, WNOHANG);
    for (int pid : engine) {
        EXPECT_TRUE(waitUntilEnded(pid, std::chrono::seconds(20))) << "engine process " << pid;
    }
    EXPECT_EQ(shmEntriesContaining(segment), std::vector<std::string>());

    // The log file is shared by every run of the user; judge it only if it is this run's.
    std::string log = readFile(logFile);
    if (log.find(std::string("host started for segment ") + segment) == std::string::npos) {
        GTEST_SKIP() << "the host log was replaced by another run; token check skipped";
    }
    EXPECT_NE(log.find("command 24"), std::string::npos);  // the debug level took effect
    EXPECT_EQ(log.find(secret), std::string::npos);
}

}  // namespace
