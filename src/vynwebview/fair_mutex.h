// A mutex that hands the lock over in the order it was asked for (a ticket lock), so that a
// thread that releases it and asks again at once never overtakes threads that already wait.
// Uncontended it costs two atomic increments; waiters sleep on a condition variable.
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
        turn_.wait(hold, [&] { return serving_.load() == ticket; });
    }

    void unlock() {
        serving_.fetch_add(1);
        // Both counters are sequentially consistent: a waiter that took its ticket before the
        // increment is seen here, and one that took it after sees its turn without sleeping.
        if (next_.load() != serving_.load()) {
            std::lock_guard<std::mutex> hold(mutex_);
            turn_.notify_all();
        }
    }

    // Makes the mutex free again with nobody waiting. Only for a forked child, in which the
    // threads that held or awaited it do not exist.
    void resetInForkedChild() {
        next_.store(0);
        serving_.store(0);
        new (&mutex_) std::mutex();
        new (&turn_) std::condition_variable();
    }

  private:
    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::mutex mutex_;
    std::condition_variable turn_;
};
