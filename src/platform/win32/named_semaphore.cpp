#include "named_semaphore.h"

#include <cstdlib>
#include <cstring>

#include "log.h"
#include "sys.h"

ShmSemApi::ShmSemApi(const char* name, bool owner) : owner_(owner) {
    size_t length = std::strlen(name);
    name_ = static_cast<char*>(std::malloc(length + 1));
    if (name_ == nullptr) {
        return;
    }
    std::memcpy(name_, name, length + 1);
    bool existed = false;
    sem_.reset(owner ? sysSemCreate(name_, 0, existed) : sysSemOpen(name_));
    if (!sem_) {
        logMessage(kLogError, "Cannot create or open semaphore with name '%s'\n", name_);
        return;
    }
    // A queue starts empty: an existing semaphore of that name must not bring old counts.
    if (existed && !sysSemReset(sem_.get(), 0)) {
        logMessage(kLogError, "semaphore '%s' is in use by another process, cannot reset it\n",
                   name_);
        sem_.reset();
    }
}

// Names are never removed on Windows: the object goes when its last handle is closed.
ShmSemApi::~ShmSemApi() {
    std::free(name_);
}

void ShmSemApi::post() {
    if (sem_) {
        sysSemPost(sem_.get());
    }
}

// Waits here never poll: the system's waits are what this backend has been measured with.
bool ShmSemApi::wait(PeerWatch* peer, spinwait::Budget) {
    return sem_ && sysSemWait(sem_.get(), peer) == SemWait::Taken;
}

spinwait::Budget ShmSemApi::pollBudget(spinwait::Awaited) {
    return spinwait::Budget{};
}

bool ShmSemApi::trywait() {
    return sem_ && sysSemTryWait(sem_.get()) == SemWait::Taken;
}
