// Win32 backend of the segment: a named file mapping backed by the paging file, and a
// named semaphore as its lock.
#pragma once

#include "shm_api_base.h"
#include "unique_handle.h"

class ShmApi : public ShmApiBase {
  public:
    ShmApi(const char* name, size_t size, bool owner);
    ~ShmApi() override;

    bool enterCritical() override;
    bool tryEnterCritical(unsigned timeoutUs) override;
    void leaveCritical() override;
    bool isValid() const override { return valid_; }

  private:
    bool obtainMapping();
    bool obtainLock();
    void attach();

    UniqueHandle mapping_;
    UniqueHandle lock_;
    bool valid_ = false;
};
