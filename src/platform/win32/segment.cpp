#include "segment.h"

#include <cstring>

#include "log.h"
#include "peer.h"
#include "shm_layout.h"
#include "sys.h"

using namespace shmlayout;

namespace {

// The mapping's length is passed as a 32-bit low part with a zero high part.
constexpr uint64_t kMaxObjectLength = 0xFFFFFFFFu;

}  // namespace

ShmApi::ShmApi(const char* name, size_t size, bool owner) : ShmApiBase(name, size, owner) {
    if (name_ == nullptr || lockName_ == nullptr) {
        return;
    }
    valid_ = obtainMapping() && obtainLock();
    if (!valid_) {
        if (base_ != nullptr) {
            sysMunmap(base_);
            base_ = nullptr;
        }
        mapping_.reset();
        return;
    }
    attach();
    if (owner_) {
        store32(usedHead_, kNone);
        store32(freeHead_, kNone);
        store32(top_, kBlockAreaStart);
    }
    prefaultIfAsked();
}

// Maps the whole object: the allocator's `size` bytes and the tail after them.
bool ShmApi::obtainMapping() {
    const uint64_t length = size_ + kObjectTail;
    if (owner_) {
        bool existed = false;
        if (length <= kMaxObjectLength) {
            mapping_.reset(sysShmCreate(name_, length, existed));
        }
        if (!mapping_) {
            logMessage(kLogError, "Cannot create shared memory with name %s and size %lld\n", name_,
                       static_cast<long long>(length));
            return false;
        }
        base_ = static_cast<unsigned char*>(sysMmap(mapping_.get(), length));
        if (base_ != nullptr && existed) {
            // Somebody still holds a segment of this name: start from a zeroed header and
            // slot table, as a new mapping would read.
            std::memset(base_, 0, kBlockAreaStart);
        }
    } else {
        mapping_.reset(sysShmOpen(name_));
        if (!mapping_) {
            logMessage(kLogError, "Cannot open shared memory with name %s\n", name_);
            return false;
        }
        base_ = static_cast<unsigned char*>(sysMmap(mapping_.get(), length));
    }
    if (base_ == nullptr) {
        logMessage(kLogError, "Cannot map shared memory, errorcode = %ld\n",
                   static_cast<long>(GetLastError()));
        return false;
    }
    return true;
}

// The lock is created free (count 1). A lock of that name that already exists is brought
// back to exactly 1, or the segment is refused: it must never run on a stale count.
bool ShmApi::obtainLock() {
    bool existed = false;
    lock_.reset(owner_ ? sysSemCreate(lockName_, 1, existed) : sysSemOpen(lockName_));
    if (!lock_) {
        logMessage(kLogError, "Cannot create or open semaphore with name '%s' (%ld)\n", lockName_,
                   static_cast<long>(GetLastError()));
        return false;
    }
    if (existed && !sysSemReset(lock_.get(), 1)) {
        logMessage(kLogError, "semaphore '%s' is in use by another process, cannot reset it\n",
                   lockName_);
        lock_.reset();
        return false;
    }
    return true;
}

void ShmApi::attach() {
    top_ = base_ + kTop;
    usedHead_ = base_ + kUsedHead;
    freeHead_ = base_ + kFreeHead;
    slots_ = base_ + kSlots;
}

ShmApi::~ShmApi() {
    if (!valid_) {
        return;
    }
    sysMunmap(base_);
    mapping_.reset();
    lock_.reset();
}

bool ShmApi::enterCritical() {
    return enterNested([this] { return sysSemWait(lock_.get(), peer_); });
}

bool ShmApi::tryEnterCritical(unsigned timeoutUs) {
    return tryEnterNested([this, timeoutUs] { return sysSemTryWaitFor(lock_.get(), timeoutUs); });
}

void ShmApi::leaveCritical() {
    leaveNested([this] { sysSemPost(lock_.get()); });
}
