// The locks of the process-wide library state, and the turns the exported functions take.
//
// - command: one command is carried at a time, send and wait for its result as one step,
//   so results keep being matched to commands by order. Starting the library happens under
//   it too. It is fair: waiting threads get their turns in the order they asked.
// - events: the event functions take it for a short bounded time only, so they never wait
//   behind a command (they only try the segment lock, with a short bound, too).
// - lifecycle: a cleanup holds it for its whole run; calls that meet a pending cleanup
//   wait for it and then start a new run.
// The library state pointer changes only while both command and events are held.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "api_guard.h"
#include "fair_mutex.h"

struct LibraryLocks {
    FairMutex command;
    std::mutex events;
    std::mutex lifecycle;
    // Cleanups asked for and not finished: a waiting command gives up while one is pending.
    std::atomic<int> cleanupsPending{0};
};

LibraryLocks& libraryLocks();

// Longest time an event function waits for each of its locks.
constexpr std::chrono::microseconds kPollLockBound{400};

// The calling thread's turn for a command (or a start): waits for a pending cleanup to end,
// then for the command lock.
class CommandTurn {
  public:
    CommandTurn();
    ~CommandTurn();
    CommandTurn(const CommandTurn&) = delete;
    CommandTurn& operator=(const CommandTurn&) = delete;
};

// An exported function that sends commands or starts the library: the error barrier with
// the command turn held inside it.
template <typename R, typename Body>
R commandCall(const char* function, R notReady, Body&& body) {
    return guardedCall(function, notReady, [&] {
        CommandTurn turn;
        return body();
    });
}
template <typename Body>
void commandCall(const char* function, Body&& body) {
    guardedCall(function, [&] {
        CommandTurn turn;
        body();
    });
}

// The event lock for a poll, taken within kPollLockBound or not at all. Its holders keep it
// for a moment only, so it is tried again, yielding in between, rather than waited for.
class EventTurn {
  public:
    EventTurn() : held_(take()) {}
    ~EventTurn() {
        if (held_) {
            libraryLocks().events.unlock();
        }
    }
    EventTurn(const EventTurn&) = delete;
    EventTurn& operator=(const EventTurn&) = delete;
    explicit operator bool() const { return held_; }

  private:
    static bool take();

    bool held_;
};

// Frees every lock again in a forked child, whose other threads (the holders) are gone.
void resetLibraryLocksInForkedChild();
