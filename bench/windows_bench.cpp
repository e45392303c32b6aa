// Many windows through the Qt host: the memory of the host's process tree and the call_js
// round trip with N windows open, with the engine's default of one renderer per page and
// with the host's renderer limit (VYN_HOST_RENDERER_LIMIT).
//
//     xvfb-run -a taskset -c 4-9 build/bench/bench/windows_bench [--rounds 3] [--limit 4]
//         [--counts 1,10,32,100] [--unlimited-up-to 32] [--memory-bound-mb 2560]
//
// Every configuration (N windows, limit or none) runs in a fresh child process with a host
// of its own; the configurations of a round run one after the other in an order that
// alternates from round to round, and the table gives the median of the rounds. A child
// opens N windows in one context, gives each a small page and waits until all are loaded,
// then reads the memory of the host and every process below it (resident and proportional
// set sizes from /proc/PID/smaps_rollup; the proportional one counts a page shared by k
// processes as 1/k in each, so their sum is what the tree takes), and times call_js("1+1")
// round robin over the windows and then on the first window alone, and last the CPU the
// tree takes over 3 s in which nothing is asked of it.
//
// Memory stays bounded on a shared machine: without a limit only counts up to
// --unlimited-up-to run (each window then has a renderer of its own), and a child stops
// opening windows once the tree's proportional set passes --memory-bound-mb or the
// machine's available memory falls under 2 GiB; its row then says where it stopped.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vynwebview.h"

namespace {

using bench::nowNs;

constexpr long long kMiB = 1024 * 1024;
constexpr long long kLeastAvailable = 2048 * kMiB;
constexpr int kReplyLimitMs = 30000;
constexpr unsigned kIdleSeconds = 3;

struct Options {
    int rounds = 3;
    int limit = 4;
    std::vector<int> counts{1, 10, 32, 100};
    int unlimitedUpTo = 32;
    long long memoryBound = 2560 * kMiB;
};

// What one child measured.
struct Result {
    bool ok = false;
    std::string error;  // why it was not measured, or where the memory bound stopped it
    int windows = 0;    // windows open when measured (fewer when the bound stopped it)
    double openMs = 0;  // opening and loading all of them
    long long rss = 0;  // summed over the tree
    long long pss = 0;
    int processes = 0;        // in the tree, the host included
    double roundRobinUs = 0;  // median call_js round trip, one window after the other
    double firstUs = 0;       // median call_js round trip, the first window only
    double idlePercent = 0;   // CPU of the tree while nothing is asked, % of one CPU
};

// ---- the process tree --------------------------------------------------------------

// `root` and every process below it.
std::vector<int> tree(int root) {
    const std::map<pid_t, bench::ProcessEntry> table = bench::processTable();
    std::vector<int> found;
    for (const auto& entry : table) {
        for (pid_t pid = entry.first; pid > 1;
             pid = table.count(pid) != 0 ? table.at(pid).parent : 0) {
            if (pid == root) {
                found.push_back(entry.first);
                break;
            }
        }
    }
    return found;
}

// A "Name:   N kB" line of a /proc file, in bytes (0 when missing).
long long kilobytesLine(const std::string& path, const char* name) {
    std::ifstream in(path);
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, length, name) == 0) {
            return std::atoll(line.c_str() + length) * 1024;
        }
    }
    return 0;
}

void treeMemory(int root, Result& result) {
    result.rss = result.pss = 0;
    const std::vector<int> pids = tree(root);
    result.processes = static_cast<int>(pids.size());
    for (int pid : pids) {
        const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
        result.rss += kilobytesLine(path, "Rss:");
        result.pss += kilobytesLine(path, "Pss:");
    }
}

// CPU time of `root` and every process below it, from the scheduler's counts of every thread.
long long treeCpuNs(int root) {
    long long total = 0;
    for (int pid : tree(root)) {
        const std::string task = "/proc/" + std::to_string(pid) + "/task";
        DIR* threads = opendir(task.c_str());
        if (threads == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(threads)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream schedstat(task + "/" + entry->d_name + "/schedstat");
            long long ns = 0;
            if (schedstat >> ns) {
                total += ns;
            }
        }
        closedir(threads);
    }
    return total;
}

long long availableMemory() {
    return kilobytesLine("/proc/meminfo", "MemAvailable:");
}

// ---- one configuration, in a child process -------------------------------------------

// Waits until every window in `waiting` has loaded its page; false with `error` otherwise.
bool awaitLoads(std::vector<bool>& waiting, int count, std::string& error) {
    int left = count;
    const int64_t deadline = nowNs() + static_cast<int64_t>(kReplyLimitMs) * 1000000;
    while (left > 0 && nowNs() < deadline) {
        vyn_data_t* event = vyn_webview_get_event();
        if (event == nullptr) {
            timespec pause{0, 200000};
            nanosleep(&pause, nullptr);
            continue;
        }
        if (event->event.code == VYN_EVENT_LOAD_FINISHED) {
            const char* wv = std::strstr(event->event.text, "\"wv\":");
            int number = wv != nullptr ? std::atoi(wv + 5) : 0;
            if (std::strstr(event->event.text, "\"ok\":true") == nullptr) {
                error = std::string("a load failed: ") + event->event.text;
                vyn_webview_free_data(event);
                return false;
            }
            if (number > 0 && number < static_cast<int>(waiting.size()) && waiting[number]) {
                waiting[number] = false;
                --left;
            }
        }
        vyn_webview_free_data(event);
    }
    if (left > 0) {
        error = std::to_string(left) + " windows did not load within 30 s";
        return false;
    }
    return true;
}

double median(std::vector<int64_t> ns) {
    if (ns.empty()) {
        return 0;
    }
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[ns.size() / 2]) / 1000.0;
}

bool timeCalls(const std::vector<int>& windows, int calls, std::vector<int64_t>& ns,
               std::string& error) {
    for (int i = 0; i < calls; ++i) {
        const int wv = windows[static_cast<size_t>(i) % windows.size()];
        const int64_t t0 = nowNs();
        vyn_data_t* answer = vyn_webview_call_js(wv, "1+1");
        const int64_t t1 = nowNs();
        const bool two = answer != nullptr && answer->jsResult.code == VYN_OK &&
                         std::strcmp(answer->jsResult.text, "2") == 0;
        if (!two) {
            error = "call_js(1+1) in window " + std::to_string(wv) + " answered " +
                    (answer == nullptr ? std::string("nothing")
                                       : std::to_string(answer->jsResult.code) + " " +
                                             (answer->jsResult.text ? answer->jsResult.text : ""));
        }
        vyn_webview_free_data(answer);
        if (!two) {
            return false;
        }
        ns.push_back(t1 - t0);
    }
    return true;
}

Result measure(int count, int limit, long long memoryBound) {
    Result result;
    std::string limitEntry = "VYN_HOST_RENDERER_LIMIT=" + std::to_string(limit);
    char* entries[] = {limitEntry.data(), nullptr};
    if (limit > 0) {
        vyn_webview_env(entries);
    }
    if (!vyn_webview_valid()) {
        result.error = "no host (VYN_WEBVIEW_PRG, a display?)";
        return result;
    }
    const int host = bench::hostPid();
    const int context = vyn_webview_new_context("", nullptr);
    std::vector<int> windows;
    std::vector<bool> waiting(static_cast<size_t>(count) + 64, false);
    const int64_t t0 = nowNs();
    // Opened in batches, so that the memory bound is checked before it is passed by much.
    constexpr int kBatch = 8;
    while (static_cast<int>(windows.size()) < count) {
        const int batch = std::min(kBatch, count - static_cast<int>(windows.size()));
        for (int i = 0; i < batch; ++i) {
            const int wv = vyn_webview_create(context, 0);
            const std::string page =
                "<!DOCTYPE html><title>w" + std::to_string(wv) + "</title><p>window</p>";
            if (wv <= 0 || wv >= static_cast<int>(waiting.size()) ||
                vyn_webview_set_html(wv, page.c_str()) != VYN_OK) {
                result.error = "cannot open window " + std::to_string(windows.size() + 1);
                return result;
            }
            waiting[static_cast<size_t>(wv)] = true;
            windows.push_back(wv);
        }
        if (!awaitLoads(waiting, batch, result.error)) {
            return result;
        }
        treeMemory(host, result);
        if (result.pss > memoryBound || availableMemory() < kLeastAvailable) {
            result.error = "stopped at " + std::to_string(windows.size()) +
                           " windows: the host tree takes " + std::to_string(result.pss / kMiB) +
                           " MiB, the machine has " + std::to_string(availableMemory() / kMiB) +
                           " MiB available";
            break;
        }
    }
    result.openMs = static_cast<double>(nowNs() - t0) / 1e6;
    result.windows = static_cast<int>(windows.size());
    // Let the engine finish what the loads started before memory is read.
    sleep(1);
    treeMemory(host, result);
    std::vector<int64_t> warm, roundRobin, first;
    const int calls = std::max(400, std::min(1000, 10 * count));
    if (!timeCalls(windows, static_cast<int>(windows.size()), warm, result.error) ||
        !timeCalls(windows, calls, roundRobin, result.error) ||
        !timeCalls({windows.front()}, 400, first, result.error)) {
        return result;
    }
    result.roundRobinUs = median(roundRobin);
    result.firstUs = median(first);
    // What the open windows cost while the program asks nothing.
    const long long cpu0 = treeCpuNs(host);
    const int64_t idle0 = nowNs();
    sleep(kIdleSeconds);
    result.idlePercent =
        100.0 * static_cast<double>(treeCpuNs(host) - cpu0) / static_cast<double>(nowNs() - idle0);
    result.ok = true;
    return result;
}

// ---- the driver ----------------------------------------------------------------------

// Runs one configuration in a fresh child and reads its result line.
Result runChild(const char* self, int count, int limit, long long memoryBound) {
    Result result;
    int out[2];
    if (pipe(out) != 0) {
        result.error = "no pipe";
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string n = std::to_string(count), l = std::to_string(limit),
                          b = std::to_string(memoryBound);
        execl(self, self, "--one", n.c_str(), l.c_str(), b.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t at = text.rfind("@@ ");
    if (at == std::string::npos) {
        result.error = "the child gave no result (status " + std::to_string(status) + ")";
        return result;
    }
    std::istringstream line(text.substr(at + 3));
    int ok = 0;
    line >> ok >> result.windows >> result.openMs >> result.rss >> result.pss >> result.processes >>
        result.roundRobinUs >> result.firstUs >> result.idlePercent;
    std::getline(line, result.error);
    if (!result.error.empty() && result.error.front() == ' ') {
        result.error.erase(0, 1);
    }
    result.ok = ok == 1;
    return result;
}

int childMain(int count, int limit, long long memoryBound) {
    Result r = measure(count, limit, memoryBound);
    vyn_webview_cleanup();
    std::printf("@@ %d %d %.3f %lld %lld %d %.3f %.3f %.4f %s\n", r.ok ? 1 : 0, r.windows, r.openMs,
                r.rss, r.pss, r.processes, r.roundRobinUs, r.firstUs, r.idlePercent,
                r.error.c_str());
    return r.ok ? 0 : 1;
}

std::vector<int> parseCounts(const char* text) {
    std::vector<int> counts;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (std::atoi(item.c_str()) > 0) {
            counts.push_back(std::atoi(item.c_str()));
        }
    }
    return counts;
}

std::string allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return "?";
    }
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
        }
    }
    return list;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("VYN_WEBVIEW_PRG", VYN_BENCH_REAL_HOST, 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        return childMain(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    }
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rounds") {
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--limit") {
            options.limit = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--counts") {
            options.counts = parseCounts(argv[i + 1]);
        } else if (name == "--unlimited-up-to") {
            options.unlimitedUpTo = std::atoi(argv[i + 1]);
        } else if (name == "--memory-bound-mb") {
            options.memoryBound = std::atoll(argv[i + 1]) * kMiB;
        } else {
            std::fprintf(stderr, "windows_bench: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    struct Config {
        int count;
        int limit;
    };
    std::vector<Config> configs;
    for (int count : options.counts) {
        if (count <= options.unlimitedUpTo) {
            configs.push_back({count, 0});
        }
        configs.push_back({count, options.limit});
    }
    std::vector<std::vector<Result>> results(configs.size());
    std::printf("machine: %ld CPUs, this run on CPUs %s; load at start %s",
                sysconf(_SC_NPROCESSORS_ONLN), allowedCpus().c_str(), [] {
                    static char load[64] = "?\n";
                    FILE* f = std::fopen("/proc/loadavg", "r");
                    if (f != nullptr) {
                        if (std::fgets(load, sizeof load, f) == nullptr) {
                            std::strcpy(load, "?\n");
                        }
                        std::fclose(f);
                    }
                    return load;
                }());
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t k = 0; k < configs.size(); ++k) {
            const size_t index = round % 2 == 0 ? k : configs.size() - 1 - k;
            const Config& c = configs[index];
            std::fprintf(stderr, "windows_bench: round %d, %d windows, limit %s\n", round + 1,
                         c.count, c.limit > 0 ? std::to_string(c.limit).c_str() : "none");
            results[index].push_back(runChild(argv[0], c.count, c.limit, options.memoryBound));
            if (!results[index].back().error.empty()) {
                std::fprintf(stderr, "windows_bench:   %s\n", results[index].back().error.c_str());
            }
        }
    }
    std::printf(
        "rounds: %d; medians over the rounds; memory of the host and every process below it\n",
        options.rounds);
    std::printf("%-10s %8s %9s %11s %11s %10s %9s %13s %13s %10s %12s\n", "renderers", "windows",
                "opened", "tree RSS", "tree PSS", "processes", "open/win", "call_js r-r",
                "call_js 1st", "idle CPU", "ok rounds");
    for (size_t index = 0; index < configs.size(); ++index) {
        std::vector<double> opened, rss, pss, processes, rr, first, windows, idle;
        int good = 0;
        std::string error;
        for (const Result& r : results[index]) {
            if (r.ok) {
                ++good;
                opened.push_back(r.openMs);
                rss.push_back(static_cast<double>(r.rss) / kMiB);
                pss.push_back(static_cast<double>(r.pss) / kMiB);
                processes.push_back(r.processes);
                rr.push_back(r.roundRobinUs);
                first.push_back(r.firstUs);
                windows.push_back(r.windows);
                idle.push_back(r.idlePercent);
            }
            if (error.empty()) {
                error = r.error;
            }
        }
        const Config& c = configs[index];
        const std::string limit = c.limit > 0 ? "limit " + std::to_string(c.limit) : "one/page";
        if (good == 0) {
            std::printf("%-10s %8d   failed: %s\n", limit.c_str(), c.count, error.c_str());
            continue;
        }
        std::printf(
            "%-10s %8.0f %7.0f ms %7.0f MiB %7.0f MiB %10.0f %6.1f ms %10.0f us %10.0f us "
            "%8.2f %% %9d/%d%s%s\n",
            limit.c_str(), medianOf(windows), medianOf(opened), medianOf(rss), medianOf(pss),
            medianOf(processes), medianOf(opened) / medianOf(windows), medianOf(rr),
            medianOf(first), medianOf(idle), good, static_cast<int>(results[index].size()),
            error.empty() ? "" : "  ", error.c_str());
    }
    return 0;
}
