/*
 * Audits a segment in two passes under its lock. The allocator's own check goes first and supplies
 * the blocks, which become a map; the queue walk then claims each header, node and payload it
 * meets in that map. A block can be claimed once, which exposes blocks shared between queues and
 * ends the walk of a looped chain. Findings collect as text in the result.
 */
#include "segment_audit.h"

#include <cstring>
#include <map>
#include <sstream>

#include "block_allocator.h"
#include "shm.h"
#include "shm_layout.h"

using namespace shmlayout;

namespace {

class Auditor {
  public:
    Auditor(Shm& shm, SegmentAudit& out) : shm_(shm), out_(out) {
        base_ = static_cast<const unsigned char*>(shm.ref(0));
    }

    void run(bool quiescent) {
        // The allocator's own invariant check covers the block area and both lists.
        AllocatorCheck check =
            BlockAllocator(const_cast<unsigned char*>(base_), shm_.size()).check();
        out_.blocks = static_cast<int>(check.blocks.size());
        out_.usedCount = check.usedCount;
        out_.freeCount = check.freeCount;
        // The queue walk trusts the block map, so a damaged block area ends the audit here, with
        // the counts already filled in.
        if (!check.problems.empty()) {
            out_.problems += check.problems;
            return;
        }
        for (const auto& [block, info] : check.blocks) {
            blocks_[block] = Block{info.capacity, info.list == AllocatorCheck::List::Used};
        }
        int inQueues = 0;
        for (int n = 1; n <= 3; ++n) {
            inQueues += walkQueue(n);
        }
        // Claims are unique, so equal numbers mean the same blocks: three headers and two waiting
        // messages make 3 + 2 * 2 = 7. Without quiescent, a block may be allocated but not yet
        // linked, so a difference is no fault.
        if (quiescent && out_.usedCount != inQueues) {
            std::ostringstream text;
            text << out_.usedCount << " used blocks but " << inQueues << " held by the queues";
            fail(text.str().c_str(), out_.usedCount);
        }
    }

  private:
    struct Block {
        int32_t capacity;
        bool used;
        bool claimed = false;  // by a queue header, node or payload
    };

    int32_t word(int64_t offset) const { return load32(base_ + offset); }

    void fail(const char* what, int64_t value) {
        std::ostringstream text;
        text << what << " (" << value << "); ";
        out_.problems += text.str();
    }

    // A data offset that must be a used block of at least `size` bytes, claimed once.
    bool claim(int32_t data, size_t size, const char* what) {
        // The map is keyed by block start, while queue links hold data offsets, which lie
        // kBlockHeader further on.
        auto found = blocks_.find(data - kBlockHeader);
        if (found == blocks_.end()) {
            fail(what, data);
            return false;
        }
        Block& block = found->second;
        if (!block.used || block.claimed || static_cast<size_t>(block.capacity) < size) {
            fail(what, data);
            return false;
        }
        block.claimed = true;
        return true;
    }

    // Returns the number of used blocks the queue holds (its header and its messages).
    int walkQueue(int n) {
        int32_t header = shm_.slot(n);
        if (!claim(header, kQueueHeaderSize, "queue header is no used block")) {
            return 0;
        }
        int32_t head = word(header + kQueueHead);
        int32_t tail = word(header + kQueueTail);
        int32_t count = word(header + kQueueCount);
        int held = 1;
        int nodes = 0;
        int32_t last = kNone;
        // The next link is read only after the node has been claimed, so a stray offset is never
        // followed.
        for (int32_t node = head; node != kNone; node = word(node + kNodeNext)) {
            if (!claim(node, kNodeSize, "queue node is no used block")) {
                return held;
            }
            int32_t payload = word(node + kNodePayload);
            if (!claim(payload, 1, "message payload is no used block")) {
                return held;
            }
            // The search for the NUL is bounded by the block's capacity, since the payload's
            // length is not known here.
            const int32_t capacity = word(payload - kBlockHeader + kBlockCapacity);
            if (std::memchr(base_ + payload, 0, static_cast<size_t>(capacity)) == nullptr) {
                fail("payload without NUL at", payload);
            }
            held += 2;
            ++nodes;
            last = node;
        }
        // An empty queue passes with count 0 and both head and tail kNone, because last then keeps
        // its initial kNone.
        if (nodes != count || last != tail || (head == kNone) != (tail == kNone)) {
            std::ostringstream text;
            text << "queue " << n << ": count " << count << ", " << nodes << " nodes, tail " << tail
                 << ", last " << last;
            fail(text.str().c_str(), n);
        }
        // Reached only when the chain was walked to its end; a failed claim leaves the figure at
        // 0.
        out_.queued[n] = nodes;
        return held;
    }

    Shm& shm_;
    SegmentAudit& out_;
    const unsigned char* base_;
    std::map<int32_t, Block> blocks_;
};

}  // namespace

SegmentAudit auditSegment(Shm& shm, bool quiescent) {
    SegmentAudit audit;
    if (!shm.isValid()) {
        audit.problems = "segment not valid";
        return audit;
    }
    if (!shm.lock()) {
        audit.problems = "segment lock not taken";
        return audit;
    }
    Auditor(shm, audit).run(quiescent);
    shm.unlock();
    return audit;
}
