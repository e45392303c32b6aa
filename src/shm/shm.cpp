#include "shm.h"

#include "segment.h"
#include "shm_layout.h"
#include "shm_sem.h"

using namespace shmlayout;

Shm::Shm(const char* name, size_t size, bool owner) : api_(new ShmApi(name, size, owner)) {}

Shm::~Shm() = default;

bool Shm::isValid() const {
    return api_->isValid();
}
const char* Shm::name() const {
    return api_->name();
}
size_t Shm::size() const {
    return api_->size();
}
int Shm::alloc(size_t n) {
    return api_->alloc(n);
}
int Shm::allocBehind(int dataOffset, size_t m) {
    return api_->allocBehind(dataOffset, m);
}
void Shm::free(int offset) {
    api_->release(offset);
}

// Only kNone gives null: offset 0 yields the base address itself, and other values are added
// without a range check, so the caller must already know the offset is sound.
void* Shm::ref(int offset) const {
    return offset == kNone ? nullptr : api_->base() + offset;
}

int Shm::slot(int n) const {
    return load32(api_->slots() + kSlotSize * n);
}
void Shm::setSlot(int n, int value) {
    store32(api_->slots() + kSlotSize * n, value);
}
bool Shm::lock() {
    return api_->enterCritical();
}
bool Shm::tryLock(unsigned timeoutUs) {
    return api_->tryEnterCritical(timeoutUs);
}
void Shm::unlock() {
    api_->leaveCritical();
}
ShmSem* Shm::sem(const char* name, bool owner) {
    return new ShmSem(name, owner);
}

// The five counts share the type int&, so arguments passed in the wrong order would still compile.
bool Shm::info(int& top, int& freeCount, int& freeBytes, int& usedCount, int& usedBytes,
               double& fillRatio) {
    return api_->info(top, freeCount, freeBytes, usedCount, usedBytes, fillRatio);
}

void Shm::setPeer(PeerWatch* peer) {
    api_->setPeer(peer);
}
PeerWatch* Shm::peer() const {
    return api_->peer();
}
bool Shm::usable() const {
    return api_->usable();
}
bool Shm::peerLost() const {
    return api_->peerLost();
}

bool Shm::dataBlockOk(int dataOffset, size_t minCapacity) const {
    return api_->dataBlockOk(dataOffset, minCapacity);
}

int Shm::dataCapacity(int dataOffset) const {
    return api_->dataCapacity(dataOffset);
}

void Shm::markCorrupt(const char* what, int value) {
    api_->markCorrupt(what, value);
}
void Shm::markPeerLost() {
    api_->markPeerLost();
}
int Shm::lockDepth() const {
    return api_->lockDepth();
}
