#include "block_allocator.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "shm_layout.h"

using namespace shmlayout;

int32_t BlockAllocator::word(size_t at) const {
    return load32(base_ + at);
}

void BlockAllocator::setWord(size_t at, int32_t value) {
    store32(base_ + at, value);
}

int32_t BlockAllocator::field(int32_t block, size_t at) const {
    return load32(base_ + static_cast<size_t>(block) + at);
}

void BlockAllocator::setField(int32_t block, size_t at, int32_t value) {
    store32(base_ + static_cast<size_t>(block) + at, value);
}

int32_t BlockAllocator::top() const {
    return word(kTop);
}

bool BlockAllocator::topOk(int32_t top) const {
    return top >= kBlockAreaStart && static_cast<uint64_t>(top) <= limit_;
}

int32_t BlockAllocator::blockCapacity(int32_t block, int32_t top) const {
    if (block < kBlockAreaStart || block > top - kBlockHeader) {
        return -1;
    }
    const int32_t capacity = field(block, kBlockCapacity);
    return capacity >= 0 && static_cast<int64_t>(block) + kBlockHeader + capacity <= top ? capacity
                                                                                         : -1;
}

void BlockAllocator::unlink(size_t headAt, int32_t prev, int32_t next) {
    if (prev != kNone) {
        setField(prev, kBlockNext, next);
    } else {
        setWord(headAt, next);
    }
    if (next != kNone) {
        setField(next, kBlockPrev, prev);
    }
}

void BlockAllocator::push(size_t headAt, int32_t head, int32_t block) {
    setField(block, kBlockNext, head);
    if (head != kNone) {
        setField(head, kBlockPrev, block);
    }
    setField(block, kBlockPrev, kNone);
    setWord(headAt, block);
}

void BlockAllocator::format() {
    setWord(kUsedHead, kNone);
    setWord(kFreeHead, kNone);
    setWord(kTop, kBlockAreaStart);
}

int32_t BlockAllocator::alloc(size_t n, AllocatorDamage& damage) {
    int32_t topValue = top();
    if (!topOk(topValue)) {
        damage = {"top", topValue};
        return -1;
    }
    int32_t usedHead = word(kUsedHead);
    if (!linkOk(usedHead, topValue)) {
        damage = {"used list head", usedHead};
        return -1;
    }
    // First fit over the free list, most recently released first. A list longer than the
    // number of blocks that fit below top has a cycle. A fit much larger than the request
    // (see kSplitRemainder) is kept for a large request if it can be helped: the walk goes on
    // for a close fit, and without one the request is carved at top; only when top has no
    // room either is the first fit split.
    const int64_t maxBlocks = (topValue - kBlockAreaStart) / kBlockHeader;
    const bool topHasRoom = static_cast<uint64_t>(topValue) + kBlockHeader + n < limit_;
    int64_t visited = 0;
    int32_t fit = kNone;
    bool closeFit = false;
    bool freeBlockAtTop = false;  // among the blocks visited
    for (int32_t block = word(kFreeHead); block != kNone; block = field(block, kBlockNext)) {
        const int32_t capacity = blockCapacity(block, topValue);
        if (capacity < 0 || ++visited > maxBlocks) {
            damage = {"free block", block};
            return -1;
        }
        freeBlockAtTop = freeBlockAtTop || block + kBlockHeader + capacity == topValue;
        if (static_cast<size_t>(capacity) < n) {
            continue;
        }
        if (!worthSplitting(capacity, n)) {
            fit = block;
            closeFit = true;
            break;
        }
        if (fit == kNone) {
            fit = block;
        }
    }
    // A request placed in the free run that ends at top, or carved above it, would cut that
    // run off from top. When the run is large, it goes back to top first and the request is
    // served from what is left, so that it lands at the run's start and the rest of the run
    // still borders top.
    if (freeBlockAtTop && giveLargeTopRunBack(topValue, damage)) {
        return alloc(n, damage);
    }
    if (damage) {
        return -1;
    }
    if (fit != kNone && (closeFit || !topHasRoom)) {
        const int32_t prev = field(fit, kBlockPrev);
        const int32_t next = field(fit, kBlockNext);
        if (!linkOk(prev, topValue) || !linkOk(next, topValue)) {
            damage = {"free block links of", fit};
            return -1;
        }
        unlink(kFreeHead, prev, next);
        if (!closeFit) {
            split(fit, blockCapacity(fit, topValue), n);
        }
        push(kUsedHead, usedHead, fit);
        setField(fit, kBlockRequested, static_cast<int32_t>(n));
        return fit + kBlockHeader;
    }
    // Carve a new block at top; it must end strictly before the limit.
    if (!topHasRoom) {
        // Once room was made, the request is served on the retry.
        return makeRoom(n, damage) ? alloc(n, damage) : -1;
    }
    const int32_t block = topValue;
    setWord(kTop, static_cast<int32_t>(topValue + kBlockHeader + n));
    setField(block, kBlockCapacity, static_cast<int32_t>(n));
    setField(block, kBlockRequested, static_cast<int32_t>(n));
    push(kUsedHead, usedHead, block);
    return block + kBlockHeader;
}

int32_t BlockAllocator::allocBehind(int32_t dataOffset, size_t m, AllocatorDamage& damage) {
    const int32_t topValue = top();
    if (!topOk(topValue)) {
        damage = {"top", topValue};
        return -1;
    }
    const int32_t block = dataOffset - kBlockHeader;
    const int32_t capacity = blockCapacity(block, topValue);
    const int32_t requested = capacity < 0 ? -1 : field(block, kBlockRequested);
    const int32_t usedHead = word(kUsedHead);
    if (requested < 0 || requested > capacity || !linkOk(usedHead, topValue)) {
        damage = {"block to serve from", block};
        return -1;
    }
    const int64_t rest = static_cast<int64_t>(capacity) - requested - kBlockHeader;
    if (rest < static_cast<int64_t>(m)) {
        return -1;
    }
    // The rest starts right after the requested bytes and ends where the block ended, so the
    // chain of blocks stays back to back for a peer that never splits.
    const int32_t behind = block + kBlockHeader + requested;
    setField(block, kBlockCapacity, requested);
    setField(behind, kBlockCapacity, static_cast<int32_t>(rest));
    setField(behind, kBlockRequested, static_cast<int32_t>(m));
    push(kUsedHead, usedHead, behind);
    return behind + kBlockHeader;
}

bool BlockAllocator::worthSplitting(int32_t capacity, size_t n) {
    return static_cast<int64_t>(capacity) - static_cast<int64_t>(n) - kBlockHeader >=
           kSplitRemainder;
}

void BlockAllocator::split(int32_t block, int32_t capacity, size_t n) {
    if (!worthSplitting(capacity, n)) {
        return;
    }
    const int64_t rest = static_cast<int64_t>(capacity) - static_cast<int64_t>(n) - kBlockHeader;
    // The rest starts right after the request's data and ends where the block ended, so the
    // chain of blocks stays back to back for a peer that never splits.
    const int32_t remainder = block + kBlockHeader + static_cast<int32_t>(n);
    setField(block, kBlockCapacity, static_cast<int32_t>(n));
    setField(remainder, kBlockCapacity, static_cast<int32_t>(rest));
    setField(remainder, kBlockRequested, 0);
    push(kFreeHead, word(kFreeHead), remainder);
}

int BlockAllocator::publishedSlot(int32_t dataOffset) const {
    // Every release asks, and almost never finds one: the table is compared four words at
    // a time without a branch per word, and searched word by word only after a match.
    typedef int32_t Words __attribute__((vector_size(16)));
    const Words wanted = {dataOffset, dataOffset, dataOffset, dataOffset};
    Words hits = {0, 0, 0, 0};
    const unsigned char* slots = base_ + kSlots;
    int n = 0;
    for (; n + 4 <= kSlotCount; n += 4) {
        Words four;
        std::memcpy(&four, slots + kSlotSize * n, sizeof four);
        hits |= four == wanted;
    }
    int32_t any = hits[0] | hits[1] | hits[2] | hits[3];
    for (; n < kSlotCount; ++n) {
        any |= word(kSlots + kSlotSize * n) == dataOffset;
    }
    if (any == 0) {
        return -1;
    }
    for (n = 0; n < kSlotCount; ++n) {
        if (word(kSlots + kSlotSize * n) == dataOffset) {
            return n;
        }
    }
    return -1;
}

bool BlockAllocator::freeChain(int32_t topValue, std::vector<FreeBlock>& chain,
                               AllocatorDamage& damage) const {
    // The free blocks, by offset; a list longer than the blocks that fit below top has a
    // cycle.
    const int64_t maxBlocks = (topValue - kBlockAreaStart) / kBlockHeader;
    std::vector<int32_t> freeBlocks;
    for (int32_t block = word(kFreeHead); block != kNone; block = field(block, kBlockNext)) {
        if (!blockOk(block, topValue) || static_cast<int64_t>(freeBlocks.size()) >= maxBlocks) {
            damage = {"free block", block};
            return false;
        }
        freeBlocks.push_back(block);
    }
    std::sort(freeBlocks.begin(), freeBlocks.end());
    // The chain of blocks from the block area's start to top, with the free ones noted in
    // chain order; each free block must be met on it.
    chain.clear();
    size_t matched = 0;
    for (int64_t at = kBlockAreaStart; at < topValue;) {
        const int32_t capacity = blockCapacity(static_cast<int32_t>(at), topValue);
        if (capacity < 0) {
            damage = {"block chain at", static_cast<int32_t>(at)};
            return false;
        }
        const int64_t end = at + kBlockHeader + capacity;
        if (matched < freeBlocks.size() && freeBlocks[matched] == at) {
            chain.push_back({static_cast<int32_t>(at), static_cast<int32_t>(end)});
            ++matched;
        } else if (matched < freeBlocks.size() && freeBlocks[matched] < end) {
            damage = {"free block off the chain of blocks", freeBlocks[matched]};
            return false;
        }
        at = end;
    }
    if (matched != freeBlocks.size()) {
        damage = {"free block off the chain of blocks", freeBlocks[matched]};
        return false;
    }
    return true;
}

bool BlockAllocator::takeOffFreeList(int32_t block, int32_t topValue, AllocatorDamage& damage) {
    // Through the links the block holds now: an earlier unlink may have changed them.
    const int32_t prev = field(block, kBlockPrev);
    const int32_t next = field(block, kBlockNext);
    if (!linkOk(prev, topValue) || !linkOk(next, topValue)) {
        damage = {"links of free block", block};
        return false;
    }
    unlink(kFreeHead, prev, next);
    return true;
}

size_t BlockAllocator::giveTopRunBack(const std::vector<FreeBlock>& chain, int32_t topValue,
                                      AllocatorDamage& damage) {
    if (chain.empty() || chain.back().end != topValue) {
        return chain.size();
    }
    size_t first = chain.size() - 1;
    while (first > 0 && chain[first - 1].end == chain[first].block) {
        --first;
    }
    for (size_t i = first; i < chain.size(); ++i) {
        if (!takeOffFreeList(chain[i].block, topValue, damage)) {
            return chain.size();
        }
    }
    setWord(kTop, chain[first].block);
    return first;
}

bool BlockAllocator::giveLargeTopRunBack(int32_t topValue, AllocatorDamage& damage) {
    // The run spans kSplitRemainder bytes when the block at `reach` and every block above it
    // are free: free blocks never overlap, so that holds exactly when the free block holding
    // `reach` and the free blocks above it add up to the bytes from its start to top. One
    // pass over the free list without sorting or allocating, since most requests ask it and
    // find a small run; only a large run costs the walk over the chain of blocks that proves
    // it before anything changes.
    const int64_t reach = static_cast<int64_t>(topValue) - kBlockHeader - kSplitRemainder;
    if (reach < kBlockAreaStart) {
        return false;
    }
    const int64_t maxBlocks = (topValue - kBlockAreaStart) / kBlockHeader;
    int64_t visited = 0;
    int64_t above = 0;     // bytes of the free blocks that start above reach
    int64_t holding = -1;  // start of the free block that holds reach
    for (int32_t block = word(kFreeHead); block != kNone; block = field(block, kBlockNext)) {
        const int32_t capacity = blockCapacity(block, topValue);
        if (capacity < 0 || ++visited > maxBlocks) {
            damage = {"free block", block};
            return false;
        }
        const int64_t end = static_cast<int64_t>(block) + kBlockHeader + capacity;
        if (block > reach) {
            above += end - block;
        } else if (end > reach) {
            holding = block;
            above += end - block;
        }
    }
    if (holding < 0 || above != topValue - holding) {
        return false;
    }
    std::vector<FreeBlock> chain;
    return freeChain(topValue, chain, damage) &&
           giveTopRunBack(chain, topValue, damage) < chain.size() && !damage;
}

bool BlockAllocator::makeRoom(size_t n, AllocatorDamage& damage) {
    const int32_t topValue = top();
    if (!topOk(topValue)) {
        damage = {"top", topValue};
        return false;
    }
    // Nothing is changed before the whole chain is known to be sound.
    std::vector<FreeBlock> chain;
    if (!freeChain(topValue, chain, damage) || chain.empty()) {
        return false;
    }
    // The free run that ends at top goes back to top, where a request is carved to its size.
    const size_t runEnd = giveTopRunBack(chain, topValue, damage);
    if (damage) {
        return false;
    }
    if (runEnd < chain.size() &&
        static_cast<uint64_t>(chain[runEnd].block) + kBlockHeader + n < limit_) {
        return true;
    }
    // Else the shortest stretch of free blocks back to back that holds the request becomes
    // one block, so that as few bytes as possible are handed out with it.
    size_t bestFirst = 0, bestLast = 0;
    int64_t bestSpan = -1;
    for (size_t first = 0, last = 0; first < runEnd; ++first) {
        if (last < first) {
            last = first;
        }
        // Grow the stretch from `first` while its blocks lie back to back and it is short.
        auto span = [&](size_t to) {
            return static_cast<int64_t>(chain[to].end) - chain[first].block - kBlockHeader;
        };
        while (span(last) < static_cast<int64_t>(n) && last + 1 < runEnd &&
               chain[last + 1].block == chain[last].end) {
            ++last;
        }
        if (span(last) >= static_cast<int64_t>(n) && (bestSpan < 0 || span(last) < bestSpan)) {
            bestFirst = first;
            bestLast = last;
            bestSpan = span(last);
        }
    }
    if (bestSpan < 0) {
        return false;
    }
    for (size_t i = bestFirst + 1; i <= bestLast; ++i) {
        if (!takeOffFreeList(chain[i].block, topValue, damage)) {
            return false;
        }
    }
    setField(chain[bestFirst].block, kBlockCapacity, static_cast<int32_t>(bestSpan));
    return true;
}

void BlockAllocator::release(int32_t dataOffset, AllocatorDamage& damage) {
    const int32_t block = dataOffset - kBlockHeader;
    int32_t topValue = top();
    if (!topOk(topValue)) {
        damage = {"top", topValue};
        return;
    }
    if (!blockOk(block, topValue)) {
        damage = {"released block", block};
        return;
    }
    // Blocks published in the slot table (the queue headers) are never released: an offset
    // naming one is damage, and freeing it would hand out a header every message relies on.
    const int slot = publishedSlot(dataOffset);
    if (slot != -1) {
        damage = {"released block is published in slot", slot};
        return;
    }
    int32_t prev = field(block, kBlockPrev);
    int32_t next = field(block, kBlockNext);
    // A block without predecessor must be the head of the used list; anything else means
    // the offset was not an allocated block, and unlinking it would break the lists.
    const int32_t freeHead = word(kFreeHead);
    if (!linkOk(prev, topValue) || !linkOk(next, topValue) || !linkOk(freeHead, topValue) ||
        (prev == kNone && word(kUsedHead) != block)) {
        damage = {"links of released block", block};
        return;
    }
    unlink(kUsedHead, prev, next);
    push(kFreeHead, freeHead, block);
}

bool BlockAllocator::stats(AllocatorStats& out, AllocatorDamage& damage) const {
    int32_t topValue = top();
    if (!topOk(topValue)) {
        damage = {"top", topValue};
        return false;
    }
    const int64_t maxBlocks = (topValue - kBlockAreaStart) / kBlockHeader;
    // Walks one list, summing capacities and requested sizes; false on a damaged list.
    auto walk = [&](int32_t block, int& count, int& bytes, int64_t& requested) {
        int64_t n = 0, sum = 0, asked = 0;
        while (block != kNone) {
            const int32_t capacity = blockCapacity(block, topValue);
            if (capacity < 0 || ++n > maxBlocks) {
                damage = {"block on a list", block};
                return false;
            }
            sum += capacity;
            asked += field(block, kBlockRequested);
            block = field(block, kBlockNext);
        }
        count = static_cast<int>(n);
        bytes = static_cast<int>(sum);
        requested = asked;
        return true;
    };
    int64_t unusedRequested = 0, requested = 0;
    AllocatorStats stats;
    if (!walk(word(kFreeHead), stats.freeCount, stats.freeBytes, unusedRequested) ||
        !walk(word(kUsedHead), stats.usedCount, stats.usedBytes, requested)) {
        return false;
    }
    stats.top = topValue;
    stats.fillRatio = (stats.usedCount > 0 && stats.usedBytes > 0)
                          ? static_cast<double>(requested) / static_cast<double>(stats.usedBytes)
                          : 1.0;
    out = stats;
    return true;
}

bool BlockAllocator::dataBlockOk(int32_t dataOffset, size_t minCapacity) const {
    const int32_t capacity = dataCapacity(dataOffset);
    return capacity >= 0 && static_cast<size_t>(capacity) >= minCapacity;
}

int32_t BlockAllocator::dataCapacity(int32_t dataOffset) const {
    if (dataOffset < kBlockAreaStart + kBlockHeader) {
        return -1;
    }
    const int32_t topValue = top();
    if (!topOk(topValue)) {
        return -1;
    }
    return blockCapacity(dataOffset - kBlockHeader, topValue);
}

AllocatorCheck BlockAllocator::check() const {
    AllocatorCheck result;
    auto fail = [&](const std::string& what, int64_t value) {
        std::ostringstream text;
        text << what << " (" << value << "); ";
        result.problems += text.str();
    };
    const int32_t topValue = top();
    if (!topOk(topValue)) {
        fail("top out of range", topValue);
        return result;
    }
    // The blocks in carving order: each starts where the previous one's data ends, and the
    // last one ends exactly at top.
    int64_t at = kBlockAreaStart;
    while (at < topValue) {
        if (at + kBlockHeader > topValue) {
            fail("block header crosses top at", at);
            return result;
        }
        int32_t capacity = field(static_cast<int32_t>(at), kBlockCapacity);
        if (capacity < 0 || at + kBlockHeader + capacity > topValue) {
            fail("block capacity crosses top at", at);
            return result;
        }
        result.blocks[static_cast<int32_t>(at)].capacity = capacity;
        at += kBlockHeader + capacity;
    }
    // Each list doubly linked; a block met twice is a cycle or a block on both lists.
    auto walk = [&](int32_t block, AllocatorCheck::List list, const char* name, int& count) {
        int32_t prev = kNone;
        count = 0;
        while (block != kNone) {
            auto found = result.blocks.find(block);
            if (found == result.blocks.end()) {
                return fail(std::string(name) + " names no block", block);
            }
            if (found->second.list != AllocatorCheck::List::None) {
                return fail(std::string(name) + " meets a block again", block);
            }
            if (field(block, kBlockPrev) != prev) {
                fail(std::string(name) + " prev link wrong at", block);
            }
            found->second.list = list;
            ++count;
            prev = block;
            block = field(block, kBlockNext);
        }
    };
    walk(word(kUsedHead), AllocatorCheck::List::Used, "used list", result.usedCount);
    walk(word(kFreeHead), AllocatorCheck::List::Free, "free list", result.freeCount);
    for (const auto& [block, info] : result.blocks) {
        if (info.list == AllocatorCheck::List::None) {
            fail("block on neither list", block);
        }
    }
    return result;
}
