// The audit helper itself: a sound segment passes, and each kind of damage it is meant to
// see is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "segment_audit.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace {

TEST(SegmentAuditTest, SoundSegmentPassesAndEachDamageIsReported) {
    const std::string name = "vyntest-audit-" + std::to_string(getpid());
    struct Case {
        const char* label;
        std::function<void(Shm&, unsigned char*)> damage;  // null: no damage
        // A fragment looked up in the report; the empty string marks the sound case.
        const char* reported;
    };
    // Each damage breaks one rule on top of the same contents. The raised count makes queue 2
    // claim 3 messages where the walk finds 2. The texts in queue 2 are two characters and a NUL,
    // so three bytes of x overwrite the terminator. The extra alloc gives 8 used blocks against 7
    // held.
    const Case cases[] = {
        {"sound segment", nullptr, ""},
        {"top one byte short", [](Shm&, unsigned char* b) { store32(b, load32(b) - 1); },
         "crosses top"},
        {"block dropped from the used list",
         [](Shm&, unsigned char* b) { store32(b + kUsedHead, load32(b + load32(b + kUsedHead))); },
         "neither list"},
        {"free list with a cycle",
         [](Shm&, unsigned char* b) {
             int32_t block = load32(b + kFreeHead);
             store32(b + block + kBlockNext, block);
         },
         "meets a block again"},
        {"queue count off by one",
         [](Shm& s, unsigned char* b) {
             unsigned char* header = b + s.slot(2);
             store32(header + kQueueCount, load32(header + kQueueCount) + 1);
         },
         "queue 2"},
        {"payload without NUL",
         [](Shm& s, unsigned char* b) {
             int32_t node = load32(b + s.slot(2) + kQueueHead);
             int32_t payload = load32(b + node + kNodePayload);
             std::memset(b + payload, 'x', 3);
         },
         "without NUL"},
        {"block in flight while quiescent", [](Shm& s, unsigned char*) { s.alloc(5); },
         "held by the queues"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Shm shm(name.c_str(), 1 << 16, true);
        // The audit claims the headers of queues 1 to 3, so all three must exist even though q1
        // stays empty. Declared after shm, the queues are destroyed before the segment they point
        // to.
        ShmQueue q1(&shm, 1, true), q2(&shm, 2, true), q3(&shm, 3, true);
        ASSERT_TRUE(q2.enqueue(1, "ab"));
        ASSERT_TRUE(q2.enqueue(2, "cd"));
        ASSERT_TRUE(q3.enqueue(3, "e"));
        int code = 0;
        std::string text;
        // The free list cycle needs a block to point at itself, which these two provide.
        ASSERT_TRUE(q3.dequeue(code, text, false));  // leaves two blocks on the free list
        if (c.damage) {
            c.damage(shm, static_cast<unsigned char*>(shm.ref(0)));
        }
        SegmentAudit audit = auditSegment(shm, true);
        // An empty fragment would be found in any report, so the sound case compares the text
        // exactly. Its 7 used blocks are 3 headers plus a node and a payload for each of the 2
        // messages in queue 2.
        if (*c.reported == '\0') {
            EXPECT_EQ(audit.problems, "");
            EXPECT_EQ(audit.usedCount, 7);
            EXPECT_EQ(audit.freeCount, 2);
            EXPECT_EQ(audit.queued[2], 2);
        } else {
            EXPECT_NE(audit.problems.find(c.reported), std::string::npos) << audit.problems;
        }
    }
}

}  // namespace
