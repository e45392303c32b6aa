// Bounded polling before a blocking wait. A peer that answers within a few microseconds is
// then met without the cost of falling asleep and being woken, which dominates a round
// trip between two processes.
//
// How the poll waits between tries depends on where the peer can run:
// - with two or more usable CPUs the peer runs on another CPU, so the poller only relaxes
//   its CPU (a pause instruction) and tries again. It never yields inside the budget: a
//   yield costs about a microsecond during which the answer goes unseen, and on busy CPUs
//   it hands the CPU to another program for a whole time slice;
// - with one usable CPU the peer can only run when this process gives the CPU up, so the
//   poller yields between tries: the peer runs at once, answers, and the poller takes the
//   answer without either side sleeping on the semaphore or being woken through it.
//
// The budget comes from VYN_WEBVIEW_SPIN_US (microseconds, 0 turns polling off, for both
// kinds); unset, it is kDefaultPauseUs or kDefaultYieldUs. The platform backend reads the
// setting once and passes in how many CPUs the process may use.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace spinwait {

constexpr unsigned kDefaultPauseUs = 10;
// A hand-over is about a microsecond each way, and the peer's work on a command a few: a
// budget of some tens of microseconds covers a small command's whole round trip.
constexpr unsigned kDefaultYieldUs = 50;
constexpr unsigned kMaxBudgetUs = 10000;

enum class Between { Pause, Yield };

struct Budget {
    unsigned us = 0;  // 0: no polling
    Between between = Between::Pause;
};

// The polling budget of a process that may use `usableCpus` CPUs, given the setting.
inline Budget budgetFor(const char* setting, unsigned usableCpus) {
    Budget budget;
    budget.between = usableCpus < 2 ? Between::Yield : Between::Pause;
    const unsigned fallback = usableCpus < 2 ? kDefaultYieldUs : kDefaultPauseUs;
    budget.us = fallback;
    if (setting == nullptr || *setting == '\0' || *setting == '-') {
        return budget;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(setting, &end, 10);
    if (*end != '\0') {
        return budget;
    }
    budget.us = value > kMaxBudgetUs ? kMaxBudgetUs : static_cast<unsigned>(value);
    return budget;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Calls tryTake until it succeeds (true) or the budget is spent (false), pausing or
// yielding between tries as the budget says.
template <typename TryTake>
bool pollFor(Budget budget, TryTake&& tryTake) {
    if (budget.us == 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(budget.us);
    if (budget.between == Between::Yield) {
        for (;;) {
            std::this_thread::yield();
            if (tryTake()) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
        }
    }
    for (unsigned round = 1;; ++round) {
        relax();
        if (tryTake()) {
            return true;
        }
        // Reading the clock costs more than a try; every eighth try is often enough.
        if ((round & 7) == 0 && Clock::now() >= deadline) {
            return false;
        }
    }
}

}  // namespace spinwait
