#include "command_inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

Command numbered(int n) {
    Command command;
    command.code = n;
    return command;
}

std::vector<int> codes(const std::deque<Command>& commands) {
    std::vector<int> out;
    for (const Command& command : commands) {
        out.push_back(command.code);
    }
    return out;
}


}  // namespace

TEST(CommandInbox, WakesTheGuiThreadOncePerBatchAndKeepsTheOrder) {
    CommandInbox inbox;
    EXPECT_TRUE(inbox.push(numbered(1)));
    // A wake-up is on its way already: the next commands go with it.
    EXPECT_FALSE(inbox.push(numbered(2)));
    EXPECT_FALSE(inbox.push(numbered(3)));
    EXPECT_EQ(codes(inbox.takeAll()), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(inbox.takeAll().empty());
    // Once taken, the next command needs a wake-up of its own.
    EXPECT_TRUE(inbox.push(numbered(4)));
    EXPECT_EQ(codes(inbox.takeAll()), (std::vector<int>{4}));
}

TEST(CommandInbox, ALookSeesACommandPushedMeanwhileWithoutAWake) {
    CommandInbox inbox;
    bool wake = true;
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        wake = inbox.push(numbered(7));
    });
    EXPECT_TRUE(inbox.lookBriefly(spinwait::Budget{2000000, spinwait::Between::Pause}));
    pusher.join();
    EXPECT_FALSE(wake);
    EXPECT_EQ(codes(inbox.takeAll()), (std::vector<int>{7}));
}

TEST(CommandInbox, ALookThatFindsNothingLeavesTheNextCommandToAWake) {
    CommandInbox inbox;
    EXPECT_FALSE(inbox.lookBriefly(spinwait::Budget{200, spinwait::Between::Pause}));
    EXPECT_FALSE(inbox.lookBriefly(spinwait::Budget{0, spinwait::Between::Pause}));
    EXPECT_TRUE(inbox.push(numbered(1)));
    // A command that waits already is found at once, whatever the budget.
    EXPECT_TRUE(inbox.lookBriefly(spinwait::Budget{0, spinwait::Between::Pause}));
    EXPECT_EQ(codes(inbox.takeAll()), (std::vector<int>{1}));
}

// The command thread pushes while the GUI thread alternates between looking and sleeping
// until woken: every command arrives, in order, and none waits for a wake-up that never
// comes (the wait for one gives up after 10 s, failing the test).
TEST(CommandInbox, NoCommandIsLostBetweenLooksAndWakes) {
    CommandInbox inbox;
    std::mutex mutex;
    std::condition_variable woken;
    bool wakeSent = false;
    constexpr int kCommands = 20000;
    std::thread pusher([&] {
        for (int n = 0; n < kCommands; ++n) {
            if (inbox.push(numbered(n))) {
                std::lock_guard<std::mutex> lock(mutex);
                wakeSent = true;
                woken.notify_one();
            }
            if (n % 64 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    });
    std::vector<int> received;
    bool lost = false;
    for (int round = 0; static_cast<int>(received.size()) < kCommands; ++round) {
        if (round % 2 == 0 && inbox.lookBriefly(spinwait::Budget{30, spinwait::Between::Pause})) {
            for (int code : codes(inbox.takeAll())) {
                received.push_back(code);
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!woken.wait_for(lock, std::chrono::seconds(10), [&] { return wakeSent; })) {
            lost = true;
            break;
        }
        wakeSent = false;
        lock.unlock();
        for (int code : codes(inbox.takeAll())) {
            received.push_back(code);
        }
    }
    pusher.join();
    ASSERT_FALSE(lost) << "no wake-up came for a command; " << received.size() << " received";
    ASSERT_EQ(received.size(), static_cast<size_t>(kCommands));
    for (int n = 0; n < kCommands; ++n) {
        ASSERT_EQ(received[static_cast<size_t>(n)], n);
    }
}
