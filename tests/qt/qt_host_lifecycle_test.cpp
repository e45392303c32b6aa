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
