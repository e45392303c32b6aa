// The watch on one run's host that every blocking wait of the run asks: a wait ends when the
// host has ended, when a cleanup from another thread closes the run, or when the bound of
// the cleanup's own farewell wait has run out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "library_locks.h"
#include "peer_process.h"

class RunWatch : public PeerWatch {
  public:
    RunWatch(ChildProcess& host, const std::atomic<bool>& inCleanup)
        : host_(host), inCleanup_(inCleanup) {}

    bool alive() override { return !abandoned() && host_.alive(); }

    bool abandoned() override {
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

  private:
    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    ChildProcess& host_;
    const std::atomic<bool>& inCleanup_;
    std::atomic<int64_t> deadlineNs_{0};
};
