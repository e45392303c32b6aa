// The watch on one run's host that every blocking wait of the run asks: a wait ends when the
// host has ended, when a cleanup from another thread closes the run, when the bound of the
// cleanup's own farewell wait has run out, or when the host's first result has not come
// within the start bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "library_locks.h"
#include "peer_process.h"

class RunWatch : public PeerWatch {
  public:
    // The host's first result must come within startTimeoutMs of the first wait for one: a
    // host that never attaches to the segment is given up then.
    RunWatch(ChildProcess& host, const std::atomic<bool>& inCleanup, int startTimeoutMs)
        : host_(host), inCleanup_(inCleanup), startTimeoutMs_(startTimeoutMs) {}

    bool alive() override { return !abandoned() && host_.alive(); }

    bool abandoned() override {
        if (startTimedOut()) {
            return true;
        }
        const int64_t deadline = deadlineNs_.load();
        if (deadline != 0 && nowNs() >= deadline) {
            return true;
        }
        // Waits of calls on other threads give up for a pending cleanup; the cleanup's own
        // waits (once it holds the run) do not.
        return libraryLocks().cleanupsPending.load() > 0 && !inCleanup_.load();
    }

    // Every wait from now on ends after timeoutMs.
    void boundWaits(int timeoutMs) {
        deadlineNs_.store(nowNs() + static_cast<int64_t>(timeoutMs) * 1000000);
    }

    // A wait for a result begins: the first one starts the start bound.
    void noteWaiting() {
        int64_t none = 0;
        if (!answered_.load() && answerDeadlineNs_.load() == 0) {
            answerDeadlineNs_.compare_exchange_strong(
                none, nowNs() + static_cast<int64_t>(startTimeoutMs_) * 1000000);
        }
    }
    // A result came: the host is attached, and the start bound no longer applies.
    void noteAnswered() { answered_.store(true); }
    // The start bound ran out before the host's first result.
    bool startTimedOut() const {
        const int64_t deadline = answerDeadlineNs_.load();
        return deadline != 0 && !answered_.load() && nowNs() >= deadline;
    }

  private:
    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    ChildProcess& host_;
    const std::atomic<bool>& inCleanup_;
    std::atomic<int64_t> deadlineNs_{0};
    const int startTimeoutMs_;
    std::atomic<int64_t> answerDeadlineNs_{0};
    std::atomic<bool> answered_{false};
};
