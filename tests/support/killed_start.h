// Test support: callers killed while the library starts their host. Each caller is a forked
// process that starts the library (and so its host) and is killed a given time later; the
// hosts left running afterwards are counted by their segment name, so that hosts of other
// runs on the machine are never counted.
#pragma once

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "names.h"
#include "vynwebview.h"

namespace killedstart {

struct Outcome {
    int kills = 0;
    int hostsStarted = 0;  // hosts seen at any time after their caller was killed
    int hostsLeft = 0;     // of those, still running after the settle time
};

// The whole of a file under /proc; "" when it cannot be read (the process may end while it
// is read).
inline std::string procFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return text;
    }
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// Running (not zombie) processes whose first argument is the segment name.
inline std::vector<int> hostsOfSegment(const std::string& segment) {
    std::vector<int> hosts;
    const std::string wanted = std::string(1, '\0') + segment + std::string(1, '\0');
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            const std::string line = procFile("/proc/" + std::to_string(pid) + "/cmdline");
            const size_t first = line.find('\0');
            if (first == std::string::npos || line.compare(first, wanted.size(), wanted) != 0) {
                continue;
            }
            const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = text.rfind(')');
            if (close != std::string::npos && text.compare(close + 2, 1, "Z") != 0) {
                hosts.push_back(pid);
            }
        }
        closedir(proc);
    }
    return hosts;
}

// Collects every child that has ended (the orphaned hosts, when this process reaps them).
inline void reapEnded() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Removes what a killed caller's run left in /dev/shm.
inline void removeNamesOf(const std::string& segment) {
    shm_unlink(segment.c_str());
    sem_unlink(protocol::lockName(segment).c_str());
    for (int queue = 1; queue <= 3; ++queue) {
        sem_unlink(protocol::queueSemaphoreName(segment, queue).c_str());
    }
}

// Kills `rounds` callers at each delay (milliseconds after the caller started), one at a
// time: each caller's host gets up to `settle` to end before the next caller starts, since
// the next start removes what a dead caller left in /dev/shm, and a host that had not
// opened the segment yet would then end for want of it. A host still running after its
// settle time is counted and killed.
inline Outcome killDuringStart(const std::vector<int>& delaysMs, int rounds,
                               std::chrono::milliseconds settle) {
    Outcome outcome;
    for (int round = 0; round < rounds; ++round) {
        for (int delay : delaysMs) {
            std::fflush(stdout);  // nothing buffered is written twice
            const pid_t caller = fork();
            if (caller == 0) {
                vyn_webview_valid();
                for (;;) {
                    pause();
                }
            }
            if (caller < 0) {
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            kill(caller, SIGKILL);
            waitpid(caller, nullptr, 0);
            ++outcome.kills;
            const std::string segment =
                protocol::segmentName(static_cast<unsigned long>(caller), protocol::PidFormat::Hex);
            const auto deadline = std::chrono::steady_clock::now() + settle;
            std::vector<int> running = hostsOfSegment(segment);
            bool seen = !running.empty();
            while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                reapEnded();
                running = hostsOfSegment(segment);
            }
            outcome.hostsStarted += seen ? 1 : 0;
            outcome.hostsLeft += running.empty() ? 0 : 1;
            for (int pid : running) {
                kill(pid, SIGKILL);
            }
            reapEnded();
            removeNamesOf(segment);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reapEnded();
    return outcome;
}

// As killDuringStart, run in a process of its own that is the subreaper of its
// descendants, so that the orphaned hosts become its children rather than init's.
inline Outcome killDuringStartUnderASubreaper(const std::vector<int>& delaysMs, int rounds,
                                              std::chrono::milliseconds settle) {
    int report[2];
    Outcome outcome;
    if (pipe2(report, O_CLOEXEC) != 0) {
        return outcome;
    }
    std::fflush(stdout);
    const pid_t trial = fork();
    if (trial == 0) {
        close(report[0]);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const Outcome inside = killDuringStart(delaysMs, rounds, settle);
        const bool written = write(report[1], &inside, sizeof inside) == sizeof inside;
        _exit(written ? 0 : 1);
    }
    close(report[1]);
    if (trial > 0 && read(report[0], &outcome, sizeof outcome) != sizeof outcome) {
        outcome = Outcome{};
    }
    close(report[0]);
    if (trial > 0) {
        waitpid(trial, nullptr, 0);
    }
    return outcome;
}

// Both ways, orphans going to init and to a subreaper: every host of a killed caller ends.
// VYN_TEST_KILLED_STARTS sets the rounds over the delays (`rounds` without it), for a longer
// trial by hand.
inline void expectEveryHostEnds(const std::vector<int>& delaysMs, int rounds,
                                std::chrono::milliseconds settle) {
    if (const char* asked = std::getenv("VYN_TEST_KILLED_STARTS")) {
        rounds = std::atoi(asked);
    }
    for (bool subreaper : {false, true}) {
        SCOPED_TRACE(subreaper ? "under a subreaper" : "orphans go to init");
        const Outcome outcome = subreaper ? killDuringStartUnderASubreaper(delaysMs, rounds, settle)
                                          : killDuringStart(delaysMs, rounds, settle);
        std::printf("[ measured ] %s: %d callers killed at 0-100 ms, %d hosts started, %d left\n",
                    subreaper ? "subreaper" : "no subreaper", outcome.kills, outcome.hostsStarted,
                    outcome.hostsLeft);
        EXPECT_EQ(outcome.kills, rounds * static_cast<int>(delaysMs.size()));
        EXPECT_GT(outcome.hostsStarted, 0);
        EXPECT_EQ(outcome.hostsLeft, 0);
    }
}

}  // namespace killedstart
