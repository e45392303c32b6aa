// A mutex that hands the lock over in the order it was asked for (a ticket lock), so that a
// thread that releases it and asks again at once never overtakes threads that already wait.
// Uncontended it costs two atomic increments. Waiters sleep on the condition variable of their
// ticket's slot, so that a release wakes only the thread whose turn it is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

class FairMutex {
  public:
    void lock() {
        const uint32_t ticket = next_.fetch_add(1);
        if (serving_.load() == ticket) {
            return;
        }
        std::unique_lock<std::mutex> hold(mutex_);
        slot(ticket).wait(hold, [&] { return serving_.load() == ticket; });
    }

    void unlock() {
        const uint32_t now = serving_.fetch_add(1) + 1;
        // Both counters are sequentially consistent: a waiter that took its ticket before the
        // increment is seen here, and one that took it after sees its turn without sleeping.
        if (next_.load() != now) {
            std::lock_guard<std::mutex> hold(mutex_);
            slot(now).notify_all();
        }
    }

    // Makes the mutex free again with nobody waiting. Only for a forked child, in which the
    // threads that held or awaited it do not exist.
    void resetInForkedChild() {
        next_.store(0);
        serving_.store(0);
        new (&mutex_) std::mutex();
        for (std::condition_variable& turn : turns_) {
            new (&turn) std::condition_variable();
        }
    }

  private:
    // More slots than threads that wait at once in any real program; should more wait, a
    // slot is shared and its waiters that are not next go back to sleep.
    static constexpr uint32_t kSlots = 64;
    std::condition_variable& slot(uint32_t ticket) { return turns_[ticket % kSlots]; }

    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::mutex mutex_;
    std::condition_variable turns_[kSlots];
};
