// Test helper: walks a live segment through a handle of its own and checks the allocator's
// invariants and the queues inside it.
#pragma once

#include <string>

class Shm;

struct SegmentAudit {
    std::string problems;  // empty when every invariant holds
    int blocks = 0;
    int usedCount = 0;
    int freeCount = 0;
    int queued[4] = {0, 0, 0, 0};  // messages in queues 1 to 3
};

// Under the segment lock: the allocator's invariants (BlockAllocator::check), and queues 1 to
// 3 well formed (head to tail in `count` nodes, each
// node and payload a used block, each payload terminated inside its block). With `quiescent`,
// no block may be in flight: the used blocks are exactly the queue headers and the blocks of
// the queued messages.
SegmentAudit auditSegment(Shm& shm, bool quiescent);
