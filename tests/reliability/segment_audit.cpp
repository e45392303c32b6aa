#include "segment_audit.h"

#include <cstring>
#include <map>
#include <sstream>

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
        int32_t top = word(kTop);
        if (top < kBlockAreaStart || static_cast<uint64_t>(top) > shm_.size()) {
            return fail("top out of range", top);
        }
        if (!carve(top)) {
            return;
        }
        walkList(word(kUsedHead), List::Used, out_.usedCount);
        walkList(word(kFreeHead), List::Free, out_.freeCount);
        for (const auto& [block, info] : blocks_) {
            if (info.list == List::None) {
                fail("block on neither list", block);
            }
        }
        int inQueues = 0;
        for (int n = 1; n <= 3; ++n) {
            inQueues += walkQueue(n);
        }
        if (quiescent && out_.usedCount != inQueues) {
            std::ostringstream text;
            text << out_.usedCount << " used blocks but " << inQueues << " held by the queues";
            fail(text.str().c_str(), out_.usedCount);
        }
    }

  private:
    enum class List { None, Used, Free };
    struct Block {
        int32_t capacity;
        List list = List::None;
        bool claimed = false;  // by a queue header, node or payload
    };

    int32_t word(int64_t offset) const { return load32(base_ + offset); }

    void fail(const char* what, int64_t value) {
        std::ostringstream text;
        text << what << " (" << value << "); ";
        out_.problems += text.str();
    }

    // The blocks in the order they were carved: each starts where the previous one's data
    // ends, and the last one ends exactly at top.
    bool carve(int32_t top) {
        int64_t at = kBlockAreaStart;
        while (at < top) {
            if (at + kBlockHeader > top) {
                fail("block header crosses top at", at);
                return false;
            }
            int32_t capacity = word(at + kBlockCapacity);
            if (capacity < 0 || at + kBlockHeader + capacity > top) {
                fail("block capacity crosses top at", at);
                return false;
            }
            blocks_[static_cast<int32_t>(at)] = Block{capacity};
            at += kBlockHeader + capacity;
        }
        out_.blocks = static_cast<int>(blocks_.size());
        return true;
    }

    void walkList(int32_t block, List list, int& count) {
        const char* name = list == List::Used ? "used list" : "free list";
        int32_t prev = kNone;
        count = 0;
        while (block != kNone) {
            auto found = blocks_.find(block);
            if (found == blocks_.end()) {
                return fail((std::string(name) + " names no block").c_str(), block);
            }
            if (found->second.list != List::None) {
                // A block met twice: a cycle, or a block on both lists.
                return fail((std::string(name) + " meets a block again").c_str(), block);
            }
            if (word(block + kBlockPrev) != prev) {
                fail((std::string(name) + " prev link wrong at").c_str(), block);
            }
            found->second.list = list;
            ++count;
            prev = block;
            block = word(block + kBlockNext);
        }
    }

    // A data offset that must be a used block of at least `size` bytes, claimed once.
    bool claim(int32_t data, size_t size, const char* what) {
        auto found = blocks_.find(data - kBlockHeader);
        if (found == blocks_.end()) {
            fail(what, data);
            return false;
        }
        Block& block = found->second;
        if (block.list != List::Used || block.claimed ||
            static_cast<size_t>(block.capacity) < size) {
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
        for (int32_t node = head; node != kNone; node = word(node + kNodeNext)) {
            if (!claim(node, kNodeSize, "queue node is no used block")) {
                return held;
            }
            int32_t payload = word(node + kNodePayload);
            if (!claim(payload, 1, "message payload is no used block")) {
                return held;
            }
            const int32_t capacity = word(payload - kBlockHeader + kBlockCapacity);
            if (std::memchr(base_ + payload, 0, static_cast<size_t>(capacity)) == nullptr) {
                fail("payload without NUL at", payload);
            }
            held += 2;
            ++nodes;
            last = node;
        }
        if (nodes != count || last != tail || (head == kNone) != (tail == kNone)) {
            std::ostringstream text;
            text << "queue " << n << ": count " << count << ", " << nodes << " nodes, tail " << tail
                 << ", last " << last;
            fail(text.str().c_str(), n);
        }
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
