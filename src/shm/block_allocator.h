// The first-fit block allocator of the segment, over any bytes laid out as a segment: the
// header words, the slot table and the block area (see shm_layout.h). It knows nothing of
// mappings, locks or platforms, so it runs on a plain buffer as well as on a mapped segment;
// the caller holds the segment lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Damage an operation found in the bytes: what was wrong and the value met there.
struct AllocatorDamage {
    const char* what = nullptr;
    int32_t value = 0;
    explicit operator bool() const { return what != nullptr; }
};

struct AllocatorStats {
    int top = 0;
    int freeCount = 0;
    int freeBytes = 0;
    int usedCount = 0;
    int usedBytes = 0;
    double fillRatio = 1.0;
};

// What the invariant check found: the blocks in carving order, and the problems.
struct AllocatorCheck {
    enum class List { None, Used, Free };
    struct Block {
        int32_t capacity = 0;
        List list = List::None;
    };
    std::map<int32_t, Block> blocks;  // by block offset
    int usedCount = 0;
    int freeCount = 0;
    std::string problems;  // empty when every invariant holds
};

class BlockAllocator {
  public:
    // `base` is the segment's first byte; `limit` its usable size (no block ends at or
    // beyond it).
    BlockAllocator(unsigned char* base, uint64_t limit) : base_(base), limit_(limit) {}

    // Writes the header of an empty segment: no blocks, both lists empty.
    void format();

    // A free block that would leave at least this many bytes over (after a header of its
    // own) is much larger than the request: it is kept for a large request while a close fit
    // or top can serve, and split when neither can (the rest becomes a free block), so that a
    // small message never holds a large block. Smaller blocks are reused whole, so the reuse
    // of small blocks is exactly as it was.
    static constexpr int64_t kSplitRemainder = 64 * 1024;

    // Data offset of a block with at least n bytes: the first fit on the free list (most
    // recently released first; a much larger fit only as described at kSplitRemainder), else
    // a block carved at top. Free blocks that lie back to back up to top and span at least
    // kSplitRemainder bytes are given back to top before a request is placed among or above
    // them (see giveLargeTopRunBack). Only when neither the free list nor top can serve it,
    // adjacent free blocks are merged (see makeRoom) and the request is tried once more. -1
    // when the segment is exhausted, or, with `damage` set, damaged.
    int32_t alloc(size_t n, AllocatorDamage& damage);
    // Serves m bytes from the rest of the block of a data offset that alloc just returned:
    // the block is cut down to the bytes it was asked for, and the rest becomes a block of its
    // own on the used list, so that a message's node finds room in the free block its payload
    // took whole. -1 when the rest cannot hold m bytes and a header.
    int32_t allocBehind(int32_t dataOffset, size_t m, AllocatorDamage& damage);
    // Moves the block of a data offset from the used list to the head of the free list.
    // An offset that is no allocated block, or that is published in the slot table, is
    // damage and changes nothing.
    void release(int32_t dataOffset, AllocatorDamage& damage);
    // Block counts and sizes of both lists; false, with `damage` set, on a damaged list.
    bool stats(AllocatorStats& out, AllocatorDamage& damage) const;

    // The block of a data offset lies inside the carved area and has at least minCapacity
    // data bytes.
    bool dataBlockOk(int32_t dataOffset, size_t minCapacity) const;
    // The capacity of the block of a data offset, read once and checked to lie inside the
    // carved area; -1 when it does not. The other side may change the word at any time, so
    // a caller uses this value, never a second read.
    int32_t dataCapacity(int32_t dataOffset) const;

    // The invariants: blocks carved back to back from the block area's start up to top (so
    // top is that start plus the sum of header + capacity), each on exactly one of the two
    // lists, both lists doubly linked without cycles.
    AllocatorCheck check() const;

  private:
    struct FreeBlock {
        int32_t block;
        int32_t end;  // offset just past its data
    };
    // The free blocks in chain order, after the whole chain of blocks from the block area's
    // start to top was walked and each free block met on it. False, with `damage` set, when
    // the chain or the free list is damaged.
    bool freeChain(int32_t top, std::vector<FreeBlock>& chain, AllocatorDamage& damage) const;
    // Gives the blocks at the end of a sound free chain that lie back to back up to top back
    // to top, and returns the index of the first of them (the chain's size when the block
    // below top is not free).
    size_t giveTopRunBack(const std::vector<FreeBlock>& chain, int32_t top,
                          AllocatorDamage& damage);
    // Gives the free run that ends at top back to top when it spans at least kSplitRemainder
    // bytes, so that a small request is placed at its start instead of inside it or above it,
    // where it would cut the run off from top and keep a large request out. Runs smaller than
    // that are left as they are, so that the reuse of small blocks is exactly as it was. True
    // when it did.
    bool giveLargeTopRunBack(int32_t top, AllocatorDamage& damage);
    // Takes a free block off the free list through the links it holds now.
    bool takeOffFreeList(int32_t block, int32_t top, AllocatorDamage& damage);

    // Makes room for a request of n bytes that neither the free list nor top can serve, by
    // merging free blocks that lie back to back (a block's offset + 16 + its capacity is the
    // next block's offset): the free run that ends at top is given back to top; if top still
    // cannot carve the request, the shortest stretch of adjacent free blocks that holds it
    // becomes one free block, its first, which stays where it is on the free list. The
    // result is a segment the plain procedure works on as before: every block on one list,
    // top at the end of the last block. Nothing is changed when the chain of blocks or the
    // free list is damaged. True when the request now fits.
    bool makeRoom(size_t n, AllocatorDamage& damage);

    // Cuts a free block of the given capacity, just taken for n bytes, down to n when the
    // rest makes a block of at least kSplitRemainder bytes; the rest goes to the head of the
    // free list.
    void split(int32_t block, int32_t capacity, size_t n);
    static bool worthSplitting(int32_t capacity, size_t n);

    int32_t top() const;
    // The slot that publishes a data offset, or -1.
    int publishedSlot(int32_t dataOffset) const;
    bool topOk(int32_t top) const;
    // A block offset is sound when its header and its whole data area lie below `top`.
    // Every shared word is read once: the capacity is returned as it was checked (-1 when
    // the block is not sound), and callers pass on the links they checked.
    int32_t blockCapacity(int32_t block, int32_t top) const;
    bool blockOk(int32_t block, int32_t top) const { return blockCapacity(block, top) >= 0; }
    bool linkOk(int32_t block, int32_t top) const { return block == -1 || blockOk(block, top); }
    int32_t word(size_t at) const;
    void setWord(size_t at, int32_t value);
    int32_t field(int32_t block, size_t at) const;
    void setField(int32_t block, size_t at, int32_t value);
    // Takes a block with the given (checked) neighbours out of the list whose head word is
    // at headAt.
    void unlink(size_t headAt, int32_t prev, int32_t next);
    // Puts a block at the head of the list whose head word is at headAt and holds `head`.
    void push(size_t headAt, int32_t head, int32_t block);

    unsigned char* base_;
    uint64_t limit_;
};
