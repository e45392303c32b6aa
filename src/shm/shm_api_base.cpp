#include "shm_api_base.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "block_allocator.h"
#include "log.h"
#include "names.h"
#include "peer.h"
#include "shm_layout.h"

using namespace shmlayout;

namespace {

// The copy comes from malloc, so it must go back through std::free; null when memory runs out.
char* copyName(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

char* lockNameOf(const char* name) {
    return copyName(protocol::lockName(name).c_str());
}

// The setting as on (1, on, yes, true) or off (unset, empty, 0, off, no, false), in any
// case; anything else is off, with a warning.
bool prefaultAsked(const char* setting) {
    if (setting == nullptr) {
        return false;
    }
    std::string word;
    // The longest accepted word has five letters, so a setting cut at eight characters still
    // matches none of them.
    for (const char* at = setting; *at != '\0' && word.size() < 8; ++at) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(*at)));
    }
    for (const char* on : {"1", "on", "yes", "true"}) {
        if (word == on) {
            return true;
        }
    }
    for (const char* off : {"", "0", "off", "no", "false"}) {
        if (word == off) {
            return false;
        }
    }
    logMessage(kLogWarning, "VYN_WEBVIEW_PREFAULT=%s is neither on nor off; prefault stays off\n",
               setting);
    return false;
}

}  // namespace

ShmApiBase::ShmApiBase(const char* name, size_t size, bool owner)
    : name_(copyName(name)), lockName_(lockNameOf(name)), size_(size), owner_(owner) {}

ShmApiBase::~ShmApiBase() {
    std::free(name_);
    std::free(lockName_);
}

// Made afresh from the current base_ and size_, because base_ is null until a mapping exists.
BlockAllocator ShmApiBase::allocator() const {
    return BlockAllocator(base_, size_);
}

bool ShmApiBase::dataBlockOk(int32_t dataOffset, size_t minCapacity) const {
    return allocator().dataBlockOk(dataOffset, minCapacity);
}

void ShmApiBase::prefaultIfAsked() {
    if (base_ == nullptr || !prefaultAsked(std::getenv("VYN_WEBVIEW_PREFAULT"))) {
        return;
    }
    if (populate(base_, size_)) {
        return;
    }
    constexpr size_t kPage = 4096;
    unsigned char sum = 0;
    // One read per 4096 bytes touches each page: a size of 10000 reads offsets 0, 4096 and 8192.
    // The volatile access keeps the compiler from dropping the reads.
    for (size_t at = 0; at < size_; at += kPage) {
        sum ^= static_cast<volatile const unsigned char*>(base_)[at];
    }
    (void)sum;
}

bool ShmApiBase::populate(unsigned char*, size_t) {
    return false;
}

int32_t ShmApiBase::dataCapacity(int32_t dataOffset) const {
    return allocator().dataCapacity(dataOffset);
}

void ShmApiBase::markCorrupt(const char* what, int32_t value) {
    // exchange returns the old value, so of several threads reporting at once just one logs.
    if (!corrupt_.exchange(true)) {
        logMessage(kLogError, "shared memory segment %s is damaged: %s %d\n", name_, what, value);
    }
}

void ShmApiBase::markPeerLost() {
    if (peer_ != nullptr && peer_->abandoned()) {
        // The wait was given up on this side; the peer may well live on.
        return;
    }
    if (!peerLost_.exchange(true)) {
        logMessage(kLogError, "the process on the other side of segment %s has ended\n", name_);
    }
}

void ShmApiBase::noteDamage(const AllocatorDamage& damage) {
    if (damage) {
        markCorrupt(damage.what, damage.value);
    }
}

int ShmApiBase::alloc(size_t n) {
    // Sizes and offsets are 32-bit signed words in the segment, so a larger n could not be
    // recorded.
    if (!usable() || n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    if (!enterCritical()) {
        return -1;
    }
    AllocatorDamage damage;
    int result = allocator().alloc(n, damage);
    // Recorded before unlocking, so a call in this process that starts after the unlock already
    // finds the segment unusable.
    noteDamage(damage);
    leaveCritical();
    return result;
}

int ShmApiBase::allocBehind(int dataOffset, size_t m) {
    if (dataOffset == -1 || !usable() || !enterCritical()) {
        return -1;
    }
    AllocatorDamage damage;
    int result = allocator().allocBehind(dataOffset, m, damage);
    noteDamage(damage);
    leaveCritical();
    return result;
}

void ShmApiBase::release(int offset) {
    // A failed alloc gives -1, so its result can be passed here unchecked.
    if (offset == -1 || !usable()) {
        return;
    }
    if (!enterCritical()) {
        return;
    }
    AllocatorDamage damage;
    allocator().release(offset, damage);
    noteDamage(damage);
    leaveCritical();
}

bool ShmApiBase::info(int& top, int& freeCount, int& freeBytes, int& usedCount, int& usedBytes,
                      double& fillRatio) {
    if (!usable() || !enterCritical()) {
        return false;
    }
    AllocatorStats stats;
    AllocatorDamage damage;
    bool ok = allocator().stats(stats, damage);
    noteDamage(damage);
    leaveCritical();
    // On failure the caller's variables stay untouched; on success they are filled from the local
    // copy, after the lock is released.
    if (!ok) {
        return false;
    }
    top = stats.top;
    freeCount = stats.freeCount;
    freeBytes = stats.freeBytes;
    usedCount = stats.usedCount;
    usedBytes = stats.usedBytes;
    fillRatio = stats.fillRatio;
    return true;
}
