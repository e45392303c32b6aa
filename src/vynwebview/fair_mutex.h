// A mutex that hands the lock over in the order it was asked for (a ticket lock), so that a
// thread that releases it and asks again at once never overtakes threads that already wait.
// Uncontended it costs two atomic increments. Each waiter sleeps on a condition variable of
// its own, listed under its ticket's slot, so that a release wakes exactly the thread whose
// turn it is, however many wait.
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
        Waiter waiter(*this, ticket);
        waiter.turn.wait(hold, [&] { return serving_.load() == ticket; });
    }

    void unlock() {
        const uint32_t now = serving_.fetch_add(1) + 1;
        // Both counters are sequentially consistent: a waiter that took its ticket before the
        // increment is seen here, and one that took it after sees its turn without sleeping.
        // A waiter not listed yet checks its turn under mutex_ before it sleeps.
        if (next_.load() != now) {
            std::lock_guard<std::mutex> hold(mutex_);
            for (Waiter* waiter = slots_[now % kSlots]; waiter != nullptr; waiter = waiter->next) {
                if (waiter->ticket == now) {
                    waiter->turn.notify_one();
                    break;
                }
            }
        }
    }

    // How many turns were asked for so far (served, held or awaited).
    uint32_t turnsAsked() const { return next_.load(); }

    // Makes the mutex free again with nobody waiting. Only for a forked child, in which the
    // threads that held or awaited it do not exist.
    void resetInForkedChild() {
        next_.store(0);
        serving_.store(0);
        new (&mutex_) std::mutex();
        for (Waiter*& slot : slots_) {
            slot = nullptr;
        }
    }

  private:
    // A thread waiting for its ticket, listed in its slot while it waits (under mutex_).
    struct Waiter {
        Waiter(FairMutex& owner, uint32_t ticket)
            : slot(owner.slots_[ticket % kSlots]), ticket(ticket), next(slot) {
            slot = this;
        }
        ~Waiter() {
            Waiter** link = &slot;
            while (*link != this) {
                link = &(*link)->next;
            }
            *link = next;
        }
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

        Waiter*& slot;
        const uint32_t ticket;
        Waiter* next;
        std::condition_variable turn;
    };

    // Slots keep the lists short: a release searches only the waiters whose tickets share
    // its slot, one of them while fewer than kSlots threads wait.
    static constexpr uint32_t kSlots = 64;

    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::mutex mutex_;
    Waiter* slots_[kSlots] = {};
};
