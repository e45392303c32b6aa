// Bounded polling before a blocking wait. A peer that answers within a few microseconds is
// then met without the cost of falling asleep and being woken, which dominates a round
// trip between two processes. Polling only helps while the peer runs on another CPU, so it
// is skipped when this process may use a single CPU only.
//
// The budget comes from VYN_WEBVIEW_SPIN_US (microseconds, 0 turns polling off); the
// platform backend reads it once and passes in how many CPUs the process may use.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace spinwait {

constexpr unsigned kDefaultBudgetUs = 10;
constexpr unsigned kMaxBudgetUs = 10000;

// The polling budget in microseconds for a process that may use `usableCpus` CPUs.
inline unsigned budgetUs(const char* setting, unsigned usableCpus) {
    if (usableCpus < 2) {
        return 0;
    }
    if (setting == nullptr || *setting == '\0') {
        return kDefaultBudgetUs;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(setting, &end, 10);
    if (*end != '\0' || *setting == '-') {
        return kDefaultBudgetUs;
    }
    return value > kMaxBudgetUs ? kMaxBudgetUs : static_cast<unsigned>(value);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Calls tryTake until it succeeds (true) or the budget is spent (false). Between polls the
// CPU is relaxed, and now and then the thread yields, so that a peer waiting for this CPU
// gets it.
template <typename TryTake>
bool pollFor(unsigned budget, TryTake&& tryTake) {
    if (budget == 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(budget);
    for (unsigned round = 1;; ++round) {
        if (tryTake()) {
            return true;
        }
        if ((round & 7) == 0 && Clock::now() >= deadline) {
            return false;
        }
        if ((round & 31) == 0) {
            std::this_thread::yield();
        }
        relax();
    }
}

}  // namespace spinwait
