#include "segment.h"

#include <fcntl.h>

#include "peer.h"
#include "shm_layout.h"
#include "sys.h"

using namespace shmlayout;

ShmApi::ShmApi(const char* name, size_t size, bool owner) : ShmApiBase(name, size, owner) {
    if (name_ == nullptr || lockName_ == nullptr) {
        return;
    }
    valid_ = owner ? create() : open();
}

// The creator never takes over objects somebody else left under its names: it removes
// the names and creates both objects exclusively with mode 0600. The lock semaphore starts
// at 0, so the creator holds the lock until the header is written.
bool ShmApi::create() {
    sysSemUnlink(lockName_);
    lock_ = sysSemOpen(lockName_, O_CREAT | O_EXCL | O_RDWR, 0600, 0);
    if (lock_ == nullptr) {
        return false;
    }
    sysShmUnlink(name_);
    fd_ = sysShmOpen(name_, O_CREAT | O_EXCL | O_RDWR, 0600);
    void* mapping = nullptr;
    if (fd_ != -1 && sysFtruncate(fd_, static_cast<off_t>(size_ + kObjectTail), name_)) {
        mapping = sysMmap(size_, fd_, name_);
    }
    if (mapping == nullptr) {
        if (fd_ != -1) {
            sysClose(fd_);
            sysShmUnlink(name_);
            fd_ = -1;
        }
        sysSemClose(lock_);
        sysSemUnlink(lockName_);
        lock_ = nullptr;
        return false;
    }
    attach(mapping);
    store32(freeHead_, kNone);
    store32(top_, kBlockAreaStart);
    store32(usedHead_, kNone);
    sysSemPost(lock_);
    lockDepth_ = 0;
    prefaultIfAsked();
    return true;
}

bool ShmApi::open() {
    lock_ = sysSemOpen(lockName_, O_RDWR, 0600, 0);
    if (lock_ == nullptr) {
        return false;
    }
    fd_ = sysShmOpen(name_, O_RDWR, 0600);
    void* mapping = fd_ == -1 ? nullptr : sysMmap(size_, fd_, name_);
    if (mapping == nullptr) {
        if (fd_ != -1) {
            sysClose(fd_);
            fd_ = -1;
        }
        sysSemClose(lock_);
        lock_ = nullptr;
        return false;
    }
    attach(mapping);
    prefaultIfAsked();
    return true;
}

void ShmApi::attach(void* mapping) {
    base_ = static_cast<unsigned char*>(mapping);
    top_ = base_ + kTop;
    usedHead_ = base_ + kUsedHead;
    freeHead_ = base_ + kFreeHead;
    slots_ = base_ + kSlots;
}

bool ShmApi::populate(unsigned char* at, size_t length) {
    return sysPopulate(at, length, name_);
}

ShmApi::~ShmApi() {
    if (!valid_) {
        return;
    }
    sysMunmap(base_, size_);
    sysClose(fd_);
    sysSemClose(lock_);
    if (owner_) {
        sysShmUnlink(name_);
        sysSemUnlink(lockName_);
    }
}

bool ShmApi::enterCritical() {
    return enterNested([this] { return sysSemWait(lock_, peer_); });
}

void ShmApi::leaveCritical() {
    leaveNested([this] { sysSemPost(lock_); });
}
