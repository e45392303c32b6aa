// Helpers shared by the benchmarks: per-operation samples with their median and 99th
// percentile, CPU time of this process and of a peer process, and child processes.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The page every page benchmark loads: `size` bytes of short paragraphs, with a line feed
// and two quotation marks, which every encoding escapes, in every 73 bytes.
inline std::string paragraphPage(size_t size) {
    std::string html = "<html><body>\n";
    while (html.size() + 72 < size) {
        html += "<p class=\"t\">lorem ipsum dolor sit amet, consectetur adipiscing elit</p>\n";
    }
    html.resize(size - 14, 'x');
    return html + "</body></html>";
}

inline int64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline int64_t cpuNs(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) {
        return 0;
    }
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of another process (0 when it cannot be read).
inline int64_t processCpuNs(pid_t pid) {
    clockid_t clock;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0) {
        return 0;
    }
    return cpuNs(clock);
}

// The CPU a process last ran on (field 39 of /proc/PID/stat), or -1.
inline int lastCpuOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Fields from the 3rd (state) on; the CPU is the 39th field of the line.
    const char* at = text.c_str() + close + 2;
    for (int field = 3; field < 39 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        at = at != nullptr ? at + 1 : nullptr;
    }
    return at != nullptr ? std::atoi(at) : -1;
}

// Collects one duration per operation and reports median, p99 and CPU time per operation
// (this process plus the peer process) as counters of the benchmark.
class Samples {
  public:
    explicit Samples(benchmark::State& state, pid_t peer = 0) : state_(state), peer_(peer) {
        ns_.reserve(static_cast<size_t>(state.max_iterations));
        cpuSelf_ = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        cpuPeer_ = processCpuNs(peer_);
    }
    void add(int64_t ns) { ns_.push_back(ns); }

    // Counts `perOp` items per sample for throughput figures.
    void report(double perOp = 1) {
        int64_t self = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuSelf_;
        int64_t peer = peer_ > 0 ? processCpuNs(peer_) - cpuPeer_ : 0;
        if (ns_.empty()) {
            return;
        }
        std::sort(ns_.begin(), ns_.end());
        auto at = [&](double q) {
            size_t i = static_cast<size_t>(q * static_cast<double>(ns_.size() - 1));
            return static_cast<double>(ns_[i]);
        };
        double ops = static_cast<double>(ns_.size()) * perOp;
        state_.counters["p50_ns"] = at(0.5) / perOp;
        state_.counters["p99_ns"] = at(0.99) / perOp;
        state_.counters["cpu_self_ns"] = static_cast<double>(self) / ops;
        state_.counters["cpu_peer_ns"] = static_cast<double>(peer) / ops;
        // Where the two processes ran at the end: placement alone moves figures 2-3x.
        state_.counters["ran_on_self"] = sched_getcpu();
        state_.counters["ran_on_peer"] = peer_ > 0 ? lastCpuOf(peer_) : -1;
    }

  private:
    benchmark::State& state_;
    pid_t peer_;
    std::vector<int64_t> ns_;
    int64_t cpuSelf_ = 0;
    int64_t cpuPeer_ = 0;
};

// A forked child that runs `body` and is killed and reaped when this goes out of scope.
class Child {
  public:
    template <typename Body>
    explicit Child(Body&& body) {
        pid_ = fork();
        if (pid_ == 0) {
            body();
            _exit(0);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Every process: its parent and its name (the command of /proc/PID/stat).
struct ProcessEntry {
    pid_t parent = 0;
    std::string name;
};

inline std::map<pid_t, ProcessEntry> processTable() {
    std::map<pid_t, ProcessEntry> table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return table;
    }
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t open = text.find('('), close = text.rfind(')');
        int ppid = 0;
        if (open != std::string::npos && close != std::string::npos && close > open &&
            std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) == 1) {
            table[pid] = {static_cast<pid_t>(ppid), text.substr(open + 1, close - open - 1)};
        }
    }
    closedir(proc);
    return table;
}

// The host program (vynwebview_prg) that the library started as a child of this process.
inline pid_t hostPid() {
    const pid_t self = getpid();
    pid_t found = 0;
    for (const auto& entry : processTable()) {
        if (entry.second.parent == self && entry.second.name == "vynwebview_prg") {
            found = entry.first;
        }
    }
    return found;
}

}  // namespace bench
