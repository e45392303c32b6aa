// POSIX backend of the segment: a shared-memory object and a named lock semaphore.
#pragma once

#include <semaphore.h>

#include "shm_api_base.h"

class ShmApi : public ShmApiBase {
  public:
    ShmApi(const char* name, size_t size, bool owner);
    ~ShmApi() override;

    bool enterCritical() override;
    bool tryEnterCritical(unsigned timeoutUs) override;
    void leaveCritical() override;
    bool isValid() const override { return valid_; }

  private:
    bool create();
    bool open();
    void attach(void* mapping);
    bool populate(unsigned char* at, size_t length) override;

    // The creator's descriptor of the segment: it holds the run's lock.
    int fd_ = -1;
    sem_t* lock_ = nullptr;
    bool valid_ = false;
};
