// The command turn's ticket lock with more waiters than it has slots: every thread gets the
// lock, alone, in the order it asked for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fair_mutex.h"

namespace {

TEST(FairMutexTest, ManyMoreWaitersThanSlotsGetTheLockInTurnAndAlone) {
    constexpr int kThreads = 200;  // more than three waiters per slot
    constexpr int kRounds = 5;
    FairMutex mutex;
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<int> order;
    std::vector<std::thread> threads;
    uint32_t asked = 0;
    for (int round = 0; round < kRounds; ++round) {
        order.clear();
        mutex.lock();
        ++asked;
        // Each thread asks while the lock is held, the next only once the one before has its
        // ticket, so that the order of the tickets is known.
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                mutex.lock();
                overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
                order.push_back(t);
                inside.fetch_sub(1);
                mutex.unlock();
            });
            while (mutex.turnsAsked() != asked + static_cast<uint32_t>(t) + 1) {
                std::this_thread::yield();
            }
        }
        asked += kThreads;
        mutex.unlock();
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
        ASSERT_EQ(order.size(), static_cast<size_t>(kThreads));
        int outOfTurn = 0;
        for (int t = 0; t < kThreads; ++t) {
            outOfTurn += order[static_cast<size_t>(t)] != t ? 1 : 0;
        }
        EXPECT_EQ(outOfTurn, 0) << "round " << round;
    }
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
