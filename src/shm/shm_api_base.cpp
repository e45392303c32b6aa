#include "shm_api_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "log.h"
#include "names.h"
#include "shm_layout.h"

using namespace shmlayout;

namespace {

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

}  // namespace

ShmApiBase::ShmApiBase(const char* name, size_t size, bool owner)
    : name_(copyName(name)), lockName_(lockNameOf(name)), size_(size), owner_(owner) {}

ShmApiBase::~ShmApiBase() {
    std::free(name_);
    std::free(lockName_);
}

int32_t ShmApiBase::readTop() const {
    return load32(top_);
}

int32_t ShmApiBase::field(int32_t block, size_t at) const {
    return load32(base_ + static_cast<size_t>(block) + at);
}

void ShmApiBase::setField(int32_t block, size_t at, int32_t value) {
    store32(base_ + static_cast<size_t>(block) + at, value);
}

// A block offset is sound when its header and its whole data area lie below `top`.
bool ShmApiBase::blockOk(int32_t block, int32_t top) const {
    if (block < kBlockAreaStart || block > top - kBlockHeader) {
        return false;
    }
    int32_t capacity = field(block, kBlockCapacity);
    return capacity >= 0 && static_cast<int64_t>(block) + kBlockHeader + capacity <= top;
}

bool ShmApiBase::dataBlockOk(int32_t dataOffset, size_t minCapacity) const {
    if (dataOffset < kBlockAreaStart + kBlockHeader) {
        return false;
    }
    int32_t top = readTop();
    if (top < kBlockAreaStart || static_cast<uint64_t>(top) > size_) {
        return false;
    }
    int32_t block = dataOffset - kBlockHeader;
    return blockOk(block, top) && static_cast<size_t>(field(block, kBlockCapacity)) >= minCapacity;
}

void ShmApiBase::markCorrupt(const char* what, int32_t value) {
    if (!corrupt_) {
        logMessage(kLogError, "shared memory segment %s is damaged: %s %d\n", name_, what, value);
    }
    corrupt_ = true;
}

void ShmApiBase::markPeerLost() {
    if (!peerLost_) {
        logMessage(kLogError, "the process on the other side of segment %s has ended\n", name_);
    }
    peerLost_ = true;
}

int ShmApiBase::alloc(size_t n) {
    if (!usable() || n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    if (!enterCritical()) {
        return -1;
    }
    int result = allocLocked(n);
    leaveCritical();
    return result;
}

int ShmApiBase::allocLocked(size_t n) {
    int32_t top = readTop();
    if (top < kBlockAreaStart || static_cast<uint64_t>(top) > size_) {
        markCorrupt("top", top);
        return -1;
    }
    int32_t usedHead = load32(usedHead_);
    if (!linkOk(usedHead, top)) {
        markCorrupt("used list head", usedHead);
        return -1;
    }
    // First fit over the free list, most recently released first. A list longer than the
    // number of blocks that fit below top has a cycle.
    const int64_t maxBlocks = (top - kBlockAreaStart) / kBlockHeader;
    int64_t visited = 0;
    int32_t block = load32(freeHead_);
    while (block != -1) {
        if (!blockOk(block, top) || ++visited > maxBlocks) {
            markCorrupt("free block", block);
            return -1;
        }
        if (static_cast<size_t>(field(block, kBlockCapacity)) >= n) {
            break;
        }
        block = field(block, kBlockNext);
    }
    if (block != -1) {
        int32_t prev = field(block, kBlockPrev);
        int32_t next = field(block, kBlockNext);
        if (!linkOk(prev, top) || !linkOk(next, top)) {
            markCorrupt("free block links of", block);
            return -1;
        }
        if (prev != -1) {
            setField(prev, kBlockNext, next);
        } else {
            store32(freeHead_, next);
        }
        if (next != -1) {
            setField(next, kBlockPrev, prev);
        }
        setField(block, kBlockNext, usedHead);
        if (usedHead != -1) {
            setField(usedHead, kBlockPrev, block);
        }
        setField(block, kBlockPrev, -1);
        store32(usedHead_, block);
        setField(block, kBlockRequested, static_cast<int32_t>(n));
        return block + kBlockHeader;
    }
    // Carve a new block at top; it must end strictly before the allocator's limit.
    if (static_cast<uint64_t>(top) + kBlockHeader + n >= size_) {
        return -1;
    }
    block = top;
    store32(top_, static_cast<int32_t>(top + kBlockHeader + n));
    setField(block, kBlockPrev, -1);
    setField(block, kBlockCapacity, static_cast<int32_t>(n));
    setField(block, kBlockRequested, static_cast<int32_t>(n));
    setField(block, kBlockNext, usedHead);
    if (usedHead != -1) {
        setField(usedHead, kBlockPrev, block);
    }
    store32(usedHead_, block);
    return block + kBlockHeader;
}

void ShmApiBase::release(int offset) {
    if (offset == -1 || !usable()) {
        return;
    }
    if (!enterCritical()) {
        return;
    }
    releaseLocked(offset - kBlockHeader);
    leaveCritical();
}

void ShmApiBase::releaseLocked(int32_t block) {
    int32_t top = readTop();
    if (top < kBlockAreaStart || static_cast<uint64_t>(top) > size_) {
        markCorrupt("top", top);
        return;
    }
    if (!blockOk(block, top)) {
        markCorrupt("released block", block);
        return;
    }
    // Blocks published in the slot table (the queue headers) are never released: an offset
    // naming one is damage, and freeing it would hand out a header every message relies on.
    for (int n = 0; n < kSlotCount; ++n) {
        if (load32(slots_ + kSlotSize * n) == block + kBlockHeader) {
            markCorrupt("released block is published in slot", n);
            return;
        }
    }
    int32_t prev = field(block, kBlockPrev);
    int32_t next = field(block, kBlockNext);
    int32_t freeHead = load32(freeHead_);
    // A block without predecessor must be the head of the used list; anything else means
    // the offset was not an allocated block, and unlinking it would break the lists.
    if (!linkOk(prev, top) || !linkOk(next, top) || !linkOk(freeHead, top) ||
        (prev == -1 && load32(usedHead_) != block)) {
        markCorrupt("links of released block", block);
        return;
    }
    if (prev != -1) {
        setField(prev, kBlockNext, next);
    } else {
        store32(usedHead_, next);
    }
    if (next != -1) {
        setField(next, kBlockPrev, prev);
    }
    setField(block, kBlockNext, freeHead);
    if (freeHead != -1) {
        setField(freeHead, kBlockPrev, block);
    }
    setField(block, kBlockPrev, -1);
    store32(freeHead_, block);
}

bool ShmApiBase::info(int& top, int& freeCount, int& freeBytes, int& usedCount, int& usedBytes,
                      double& fillRatio) {
    if (!usable() || !enterCritical()) {
        return false;
    }
    bool ok = true;
    int32_t topValue = readTop();
    int64_t maxBlocks = (topValue - kBlockAreaStart) / kBlockHeader;
    // Walks one list, summing capacities (and requested sizes); false on a damaged list.
    auto walk = [&](int32_t block, int& count, int& bytes, int64_t* requested) {
        int64_t n = 0, sum = 0, asked = 0;
        while (block != -1) {
            if (!blockOk(block, topValue) || ++n > maxBlocks) {
                markCorrupt("block on a list", block);
                return false;
            }
            sum += field(block, kBlockCapacity);
            asked += field(block, kBlockRequested);
            block = field(block, kBlockNext);
        }
        count = static_cast<int>(n);
        bytes = static_cast<int>(sum);
        if (requested != nullptr) {
            *requested = asked;
        }
        return true;
    };
    int64_t requestedSum = 0;
    if (topValue < kBlockAreaStart || static_cast<uint64_t>(topValue) > size_) {
        markCorrupt("top", topValue);
        ok = false;
    } else {
        ok = walk(load32(freeHead_), freeCount, freeBytes, nullptr) &&
             walk(load32(usedHead_), usedCount, usedBytes, &requestedSum);
    }
    leaveCritical();
    if (!ok) {
        return false;
    }
    top = topValue;
    fillRatio = (usedCount > 0 && usedBytes > 0)
                    ? static_cast<double>(requestedSum) / static_cast<double>(usedBytes)
                    : 1.0;
    return true;
}
