#include "command_inbox.h"

#include <utility>

bool CommandInbox::push(Command command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(command));
    waiting_.store(commands_.size(), std::memory_order_release);
    const bool wake = !looking_ && !wakeOnItsWay_;
    wakeOnItsWay_ = wakeOnItsWay_ || wake;
    return wake;
}

std::deque<Command> CommandInbox::takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Command> taken;
    taken.swap(commands_);
    waiting_.store(0, std::memory_order_release);
    // A wake-up still on its way finds nothing, which is harmless.
    wakeOnItsWay_ = false;
    return taken;
}

bool CommandInbox::lookBriefly(spinwait::Budget budget) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!commands_.empty()) {
            return true;
        }
        looking_ = true;
    }
    spinwait::pollFor(budget, [this] { return waiting_.load(std::memory_order_acquire) != 0; });
    // Decided under the lock: a command pushed from now on wakes the GUI thread, and one
    // pushed before is seen here.
    std::lock_guard<std::mutex> lock(mutex_);
    looking_ = false;
    return !commands_.empty();
}
