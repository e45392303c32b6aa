// A named counting semaphore shared between processes.
#pragma once

#include <memory>

#include "spin_wait.h"

class PeerWatch;
class ShmSemApi;

class ShmSem {
  public:
    // Creates (owner) or opens the semaphore of that name. The creator removes the name
    // first and creates it exclusively, so it always starts from a fresh count of 0.
    ShmSem(const char* name, bool owner);
    ~ShmSem();
    ShmSem(const ShmSem&) = delete;
    ShmSem& operator=(const ShmSem&) = delete;

    void post();
    // Waits until the count is positive and takes one, polling within `poll` before it
    // sleeps (where the platform polls at all). With a peer, the wait gives up (false) once
    // the peer has ended; a failed wait is logged and gives false too.
    bool wait(PeerWatch* peer, spinwait::Budget poll);
    // As above, polling within the platform's budget of a short wait.
    bool wait(PeerWatch* peer = nullptr);
    // Takes one if the count is positive; false at once otherwise.
    bool trywait();
    // Whether the semaphore was created or opened.
    bool ok() const;

    // The platform's polling budget of a wait for `what`; no polling where it never polls.
    static spinwait::Budget pollBudget(spinwait::Awaited what);

  private:
    std::unique_ptr<ShmSemApi> api_;
};
