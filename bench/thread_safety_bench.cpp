// What the thread safety costs and how fairly it shares the library, against the stand-in
// host:
//   turns       uncontended cost of a command turn and of an event turn (ns), next to an
//               empty loop, rounds interleaved
//   round trip  ping through vyn_webview_valid (with its turn) and the same exchange without
//               the turn, rounds interleaved A B A B; median per call
//   fairness    threads pinging for a few seconds: calls per thread, spread of the counts
// Usage: thread_safety_bench [seconds for each fairness run, default 3] [thread counts of
//        the fairness runs, e.g. 8,65,300; default 8]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "channel.h"
#include "handle.h"
#include "library_locks.h"
#include "log.h"
#include "protocol.h"
#include "vynwebview.h"

namespace {

// Gives the average over the whole run, with the clock read just twice, so the cost of the loop
// and of calling the body stays in the result. The count must be above zero because it is the
// divisor.
double nsPerIteration(long iterations, void (*body)()) {
    const int64_t start = bench::nowNs();
    for (long i = 0; i < iterations; ++i) {
        body();
    }
    return static_cast<double>(bench::nowNs() - start) / static_cast<double>(iterations);
}

// The clobber keeps the compiler from removing the loop as having no effect, which makes this a
// usable baseline for the two turn bodies.
void emptyBody() {
    benchmark::ClobberMemory();
}
// The turn lives until the closing brace, so one iteration covers both its construction and its
// destruction.
void commandTurnBody() {
    CommandTurn turn;
    benchmark::ClobberMemory();
}
void eventTurnBody() {
    EventTurn turn;
    benchmark::DoNotOptimize(turn);
    benchmark::ClobberMemory();
}

// The exchange of vyn_webview_valid without the command turn.
bool pingWithoutTurn() {
    return guardedCall("ping", false, [] {
        // The && chain stops at the first step that fails, so no answer is awaited for a command
        // that was not sent. The code starts at -1 and must become 0 for the ping to count as
        // good.
        int code = -1;
        return ensureReady() && sendCommand(protocol::kPing, std::string()) &&
               receiveResult(code) && code == 0;
    });
}

// Sorts the caller's vector in place and needs at least one sample. With an even count it takes
// the upper middle value: for 3000 samples that is index 1500.
double medianNs(std::vector<int64_t>& samples) {
    std::sort(samples.begin(), samples.end());
    return static_cast<double>(samples[samples.size() / 2]);
}

void turns() {
    constexpr long kIterations = 5000000;
    double empty = 1e9, command = 1e9, event = 1e9;
    // Keeping the smallest of five averages drops rounds slowed by other work on the machine. The
    // three bodies alternate so that a drift in clock speed touches them alike.
    for (int round = 0; round < 5; ++round) {
        empty = std::min(empty, nsPerIteration(kIterations, emptyBody));
        command = std::min(command, nsPerIteration(kIterations, commandTurnBody));
        event = std::min(event, nsPerIteration(kIterations, eventTurnBody));
    }
    std::printf(
        "turns       empty loop %.1f ns; command turn %.1f ns; event turn %.1f ns "
        "(best of 5 interleaved rounds, loop included)\n",
        empty, command, event);
}

void roundTrip() {
    constexpr int kCalls = 3000;
    std::vector<double> with, without;
    for (int round = 0; round < 8; ++round) {
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<int64_t> samples;
            samples.reserve(kCalls);
            for (int i = 0; i < kCalls; ++i) {
                const int64_t start = bench::nowNs();
                const bool ok = variant == 0 ? vyn_webview_valid() : pingWithoutTurn();
                // The clock is read before the sample is stored and before the check of the
                // answer, so neither adds to the measured time.
                samples.push_back(bench::nowNs() - start);
                if (!ok) {
                    std::fprintf(stderr, "ping failed\n");
                    std::exit(1);
                }
            }
            (variant == 0 ? with : without).push_back(medianNs(samples));
        }
    }
    // Sorting makes the first and last entries the printed range and index 4 of the 8 round
    // medians the printed middle value.
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    std::vector<double> differences;
    for (size_t i = 0; i < with.size(); ++i) {
        differences.push_back(with[i] - without[i]);
    }
    std::printf(
        "round trip  ping with turn: median of round medians %.0f ns (range %.0f..%.0f); "
        "without: %.0f ns (range %.0f..%.0f); difference %.0f ns\n",
        with[with.size() / 2], with.front(), with.back(), without[without.size() / 2],
        without.front(), without.back(), with[with.size() / 2] - without[without.size() / 2]);
}

void fairness(double seconds, int threadCount) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(threadCount, 0);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < threadCount; ++t) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Threads wait here until all have been created, so the early ones gain no head start.
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Counting in a local keeps the threads from writing to neighbouring vector slots
            // during the run; each stores its total once, at the end.
            long n = 0;
            while (!stop.load()) {
                if (vyn_webview_window_state(t + 1) != protocol::kWindowState) {
                    ++failures;
                }
                ++n;
            }
            counts[t] = n;
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    // Joining comes before the counts are read, since they are plain longs. A call under way when
    // stop is set still finishes and is counted.
    for (std::thread& thread : threads) {
        thread.join();
    }
    long total = 0;
    for (long n : counts) {
        total += n;
    }
    const long least = *std::min_element(counts.begin(), counts.end());
    const long most = *std::max_element(counts.begin(), counts.end());
    // Counts of 90, 100 and 110 give a mean of 100, printed as least 90% and most 110%.
    const double mean = static_cast<double>(total) / threadCount;
    std::printf("fairness    %d threads, %.1f s: %ld calls (%.0f/s), per thread", threadCount,
                seconds, total, static_cast<double>(total) / seconds);
    // Each thread's count while they fit on a line.
    for (long n : threadCount <= 16 ? counts : std::vector<long>()) {
        std::printf(" %ld", n);
    }
    std::printf("; least %.1f%%, most %.1f%% of the mean; %d wrong answers\n",
                100.0 * static_cast<double>(least) / mean, 100.0 * static_cast<double>(most) / mean,
                failures.load());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::vector<int> threadCounts;
    // For "8,65,300" strtol stops at each comma and the scan resumes after it. An empty argument
    // yields no counts and so no fairness runs.
    for (const char* at = argc > 2 ? argv[2] : "8"; *at != '\0';) {
        char* end = nullptr;
        threadCounts.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        at = *end == ',' ? end + 1 : end;
        // This also ends the loop on text that is not a number: in "8x" the second pass starts at
        // x, reads 0 without advancing, and exits with status 2.
        if (threadCounts.back() <= 0) {
            std::fprintf(stderr, "thread counts are positive numbers separated by commas\n");
            return 2;
        }
    }
    // Must come before the first library call, which needs the variable to find the host.
    setenv("VYN_WEBVIEW_PRG", VYN_BENCH_STUB_HOST, 1);
    setLogLevel(kLogError);
    // Pinging once here keeps the host's start-up out of the timings below.
    if (!vyn_webview_valid()) {
        std::fprintf(stderr, "the stand-in host did not start\n");
        return 1;
    }
    turns();
    roundTrip();
    for (int threads : threadCounts) {
        fairness(seconds, threads);
    }
    vyn_webview_cleanup();
    return 0;
}
