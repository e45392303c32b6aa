// POSIX backend of a named counting semaphore.
#pragma once

#include <semaphore.h>

#include "spin_wait.h"

class PeerWatch;

class ShmSemApi {
  public:
    ShmSemApi(const char* name, bool owner);
    virtual ~ShmSemApi();
    ShmSemApi(const ShmSemApi&) = delete;
    ShmSemApi& operator=(const ShmSemApi&) = delete;

    void post();
    bool wait(PeerWatch* peer, spinwait::Budget poll);
    static spinwait::Budget pollBudget(spinwait::Awaited what);
    bool trywait();
    bool ok() const { return sem_ != nullptr; }

  private:
    sem_t* sem_ = nullptr;
    char* name_ = nullptr;
    bool owner_ = false;
};
