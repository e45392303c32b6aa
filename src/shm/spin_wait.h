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
// How long a wait may poll depends on what it waits for (Awaited): the segment lock is held
// for microseconds, while a command's answer or a peer's next command in a run of commands
// can take a few hundred microseconds when a page's script is involved, and its waiter
// has nothing else to do meanwhile.
//
// The budget comes from VYN_WEBVIEW_SPIN_US (microseconds for every wait, 0 turns polling
// off); unset, it is the default of the wait's kind. The platform backend reads the
// setting once and passes in how many CPUs the process may use.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace spinwait {

constexpr unsigned kDefaultPauseUs = 10;
// An answer to a page's script comes 150-300 µs after its command on an idle engine; a
// budget above that meets it while the waiter's CPU is still awake, which also keeps the
// waiter's next steps from paying a wake-up.
constexpr unsigned kDefaultAnswerPauseUs = 500;
// A hand-over is about a microsecond each way, and the peer's work on a command a few: a
// budget of some tens of microseconds covers a small command's whole round trip.
constexpr unsigned kDefaultYieldUs = 50;
constexpr unsigned kMaxBudgetUs = 10000;

enum class Between { Pause, Yield };

enum class Awaited {
    Short,   // the segment lock, or anything held for microseconds
    Answer,  // the answer to a command this thread has just sent
    Burst,   // a peer's next command while it sends commands in quick succession
};

struct Budget {
    unsigned us = 0;  // 0: no polling
    Between between = Between::Pause;
};

// The polling budget of a wait for `what` in a process that may use `usableCpus` CPUs,
// given the setting.
inline Budget budgetFor(const char* setting, unsigned usableCpus, Awaited what = Awaited::Short) {
    Budget budget;
    budget.between = usableCpus < 2 ? Between::Yield : Between::Pause;
    const unsigned pauseUs = what == Awaited::Short ? kDefaultPauseUs : kDefaultAnswerPauseUs;
    const unsigned fallback = usableCpus < 2 ? kDefaultYieldUs : pauseUs;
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

// The budget of each wait for a peer's next message: the burst budget while the peer's
// messages come within that budget of each other, so that a run of commands is met by a
// poll instead of a wake-up each; the base budget otherwise, so that a peer that pauses
// costs one unsuccessful poll at the end of its run and nothing while it is idle.
class BurstBudget {
  public:
    using Clock = std::chrono::steady_clock;

    BurstBudget(Budget base, Budget burst) : base_(base), burst_(burst) {}

    // Called as each message is taken; returns the budget of the wait for the next one.
    Budget afterMessage(Clock::time_point now) {
        inBurst_ = taken_ && burst_.us > 0 && now - last_ <= std::chrono::microseconds(burst_.us);
        last_ = now;
        taken_ = true;
        return inBurst_ ? burst_ : base_;
    }
    // Whether the last message came within the burst budget of the one before.
    bool inBurst() const { return inBurst_; }

  private:
    Budget base_;
    Budget burst_;
    Clock::time_point last_{};
    bool taken_ = false;
    bool inBurst_ = false;
};

}  // namespace spinwait
