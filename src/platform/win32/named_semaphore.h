// Win32 backend of a named counting semaphore (maximum count 10000).
#pragma once

#include "unique_handle.h"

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
    bool ok() const { return static_cast<bool>(sem_); }

  private:
    UniqueHandle sem_;
    char* name_ = nullptr;
    bool owner_ = false;
};
