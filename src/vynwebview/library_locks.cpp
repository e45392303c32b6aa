/*
 * Holds the one set of library locks and makes commands step aside for a cleanup, while polls try
 * for a bounded time and then give up.
 */
#include "library_locks.h"

#include <new>
#include <thread>

namespace {
LibraryLocks locks;
}  // namespace

LibraryLocks& libraryLocks() {
    return locks;
}

CommandTurn::CommandTurn() {
    for (;;) {
        if (locks.cleanupsPending.load() > 0) {
            // Wait for the cleanup to end; the call then starts a new run.
            std::lock_guard<std::mutex> wait(locks.lifecycle);
        }
        locks.command.lock();
        // A cleanup may have been announced between the first check and the lock. Keeping the lock
        // would make that cleanup wait behind this command, so it is given back and the wait
        // starts over.
        if (locks.cleanupsPending.load() == 0) {
            return;
        }
        locks.command.unlock();
    }
}

CommandTurn::~CommandTurn() {
    locks.command.unlock();
}

bool EventTurn::take() {
    if (locks.events.try_lock()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPollLockBound;
    do {
        std::this_thread::yield();
        if (locks.events.try_lock()) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void resetLibraryLocksInForkedChild() {
    locks.command.resetInForkedChild();
    new (&locks.events) std::mutex();
    new (&locks.lifecycle) std::mutex();
    locks.cleanupsPending.store(0);
}
