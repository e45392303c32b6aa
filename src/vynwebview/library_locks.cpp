#include "library_locks.h"

#include <new>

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
        if (locks.cleanupsPending.load() == 0) {
            return;
        }
        locks.command.unlock();
    }
}

CommandTurn::~CommandTurn() {
    locks.command.unlock();
}

void resetLibraryLocksInForkedChild() {
    locks.command.resetInForkedChild();
    new (&locks.events) std::timed_mutex();
    new (&locks.lifecycle) std::mutex();
    locks.cleanupsPending.store(0);
}
