#include "named_semaphore.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "sys.h"

ShmSemApi::ShmSemApi(const char* name, bool owner) : owner_(owner) {
    size_t length = std::strlen(name);
    name_ = static_cast<char*>(std::malloc(length + 1));
    if (name_ == nullptr) {
        return;
    }
    std::memcpy(name_, name, length + 1);
    if (owner) {
        // Start from a fresh semaphore of our own with a count of 0.
        sysSemUnlink(name_);
        sem_ = sysSemOpen(name_, O_CREAT | O_EXCL | O_RDWR, 0600, 0);
    } else {
        sem_ = sysSemOpen(name_, O_RDWR, 0600, 0);
    }
}

ShmSemApi::~ShmSemApi() {
    if (sem_ != nullptr) {
        sysSemClose(sem_);
        if (owner_) {
            sysSemUnlink(name_);
        }
    }
    std::free(name_);
}

void ShmSemApi::post() {
    if (sem_ != nullptr) {
        sysSemPost(sem_);
    }
}

bool ShmSemApi::wait(PeerWatch* peer, spinwait::Budget poll) {
    return sem_ != nullptr && sysSemWait(sem_, peer, poll) == SemWait::Taken;
}

spinwait::Budget ShmSemApi::pollBudget(spinwait::Awaited what) {
    return sysSpinBudget(what);
}

bool ShmSemApi::trywait() {
    return sem_ != nullptr && sysSemTryWait(sem_) == SemWait::Taken;
}
