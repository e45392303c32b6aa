// Commands on their way from the command thread to the GUI thread, in order. The GUI
// thread is woken for them through its event loop, unless it is looking for the next
// command itself (lookBriefly): it then takes it at once, and neither thread pays for a
// wake-up. It looks only while the library sends commands in quick succession, and only
// when it has nothing else to wait for.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "command_reader.h"
#include "spin_wait.h"

class CommandInbox {
  public:
    // Command thread: adds a command; true when the GUI thread must be woken for it (it
    // is not looking and no wake-up is on its way yet).
    bool push(Command command);
    // Command thread: whether the library's commands come in quick succession now.
    void setInBurst(bool inBurst) { inBurst_.store(inBurst, std::memory_order_relaxed); }

    // GUI thread: takes every waiting command.
    std::deque<Command> takeAll();
    bool inBurst() const { return inBurst_.load(std::memory_order_relaxed); }
    // GUI thread: looks for a command for up to `budget` without sleeping; true when one
    // waits (takeAll takes it). A command pushed once the look has ended wakes the GUI
    // thread as usual.
    bool lookBriefly(spinwait::Budget budget);

  private:
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool wakeOnItsWay_ = false;
    bool looking_ = false;
    // The count of commands, for the look's tries, which do not take the lock.
    std::atomic<size_t> waiting_{0};
    std::atomic<bool> inBurst_{false};
};
