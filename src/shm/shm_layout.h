// Byte layout of the shared segment. Both processes read and write these bytes, so the
// offsets and widths here are a wire format: 32-bit signed integers in native byte order,
// addressed by byte offsets from the start of the segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace shmlayout {

constexpr int32_t kNone = -1;

// Segment header: three words, then the slot table, then the blocks. The slot count and
// the object's unused tail are fixed by the format both processes were built against, not
// by what this library needs (it publishes queues in slots 1 to 3 only): a host built for
// the same format expects them, so they stay.
constexpr size_t kTop = 0;
constexpr size_t kUsedHead = 4;
constexpr size_t kFreeHead = 8;
constexpr size_t kSlots = 12;
constexpr int kSlotCount = 102;
constexpr size_t kSlotSize = 4;
constexpr int32_t kBlockAreaStart = static_cast<int32_t>(kSlots + kSlotSize * kSlotCount);
static_assert(kUsedHead == kTop + 4 && kFreeHead == kUsedHead + 4 && kSlots == kFreeHead + 4,
              "the header words lie back to back");
static_assert(kBlockAreaStart == 420, "the first block starts where the slot table ends");

// The named object is this much longer than the allocator's limit; the tail is never used.
constexpr size_t kObjectTail = 400;

// Block header; the data area follows it, so a data offset is the block offset + 16.
constexpr int32_t kBlockHeader = 16;
constexpr size_t kBlockNext = 0;
constexpr size_t kBlockPrev = 4;
constexpr size_t kBlockCapacity = 8;
constexpr size_t kBlockRequested = 12;

// Queue header (12 bytes) and message node (16 bytes), both data areas of blocks.
constexpr size_t kQueueHead = 0;
constexpr size_t kQueueTail = 4;
constexpr size_t kQueueCount = 8;
constexpr size_t kQueueHeaderSize = 12;
constexpr size_t kNodeCode = 0;
constexpr size_t kNodePayload = 4;
constexpr size_t kNodeNext = 8;
constexpr size_t kNodePrev = 12;
constexpr size_t kNodeSize = 16;
static_assert(kBlockNext == 0 && kBlockPrev == kBlockNext + 4 && kBlockCapacity == kBlockPrev + 4 &&
                  kBlockRequested == kBlockCapacity + 4 && kBlockHeader == kBlockRequested + 4,
              "a block header is four words");
static_assert(kQueueHeaderSize == kQueueCount + 4, "a queue header is three words");
static_assert(kNodeSize == kNodePrev + 4, "a message node is four words");

// Blocks start at any byte offset, so every field is read and written with memcpy.
inline int32_t load32(const unsigned char* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline void store32(unsigned char* p, int32_t value) {
    std::memcpy(p, &value, sizeof value);
}

}  // namespace shmlayout
