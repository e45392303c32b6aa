// Message queues in a real segment, on every platform: order, texts, layout, depth, and
// messages written and read in place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "queue_fixture.h"

using namespace shmlayout;

namespace {

TEST_F(QueueTest, MessagesComeOutInOrderWithTheirCodesAndTexts) {
    ASSERT_TRUE(queue(1).enqueue(1, "a"));
    ASSERT_TRUE(queue(1).enqueue(2, "bb"));
    ASSERT_TRUE(queue(1).enqueue(3));
    EXPECT_EQ(queue(1).depth(), 3);
    const std::vector<std::pair<int, std::string>> expected = {{1, "a"}, {2, "bb"}, {3, ""}};
    for (const auto& [code, text] : expected) {
        int gotCode = -1;
        std::string gotText = "stale";
        ASSERT_TRUE(queue(1).dequeue(gotCode, gotText, true));
        EXPECT_EQ(gotCode, code);
        EXPECT_EQ(gotText, text);
    }
    EXPECT_EQ(queue(1).depth(), 0);
    auto* header = static_cast<unsigned char*>(shm_->ref(shm_->slot(1)));
    EXPECT_EQ(load32(header + kQueueHead), -1);
    EXPECT_EQ(load32(header + kQueueTail), -1);
    EXPECT_EQ(load32(header + kQueueCount), 0);
}

TEST_F(QueueTest, TextIsCutAtAnEmbeddedNul) {
    ASSERT_TRUE(queue(2).enqueue(7, std::string("ab\0cd", 5)));
    int code = 0;
    std::string text;
    ASSERT_TRUE(queue(2).dequeue(code, text, false));
    EXPECT_EQ(text, "ab");
}

TEST_F(QueueTest, NonBlockingDequeueOfAnEmptyQueueChangesNothingAndSaysNothing) {
    int code = 42;
    std::string text = "kept";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(queue(3).dequeue(code, text, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(code, 42);
    EXPECT_EQ(text, "kept");
}

TEST_F(QueueTest, DepthCountsWhatIsLeft) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue(3).enqueue(i, "x"));
    }
    int code;
    std::string text;
    ASSERT_TRUE(queue(3).dequeue(code, text, false));
    EXPECT_EQ(queue(3).depth(), 2);
}

TEST_F(QueueTest, MessageBlocksAreCarvedAndReusedAtTheWireOffsets) {
    ASSERT_EQ(word(0), 504);
    ASSERT_TRUE(queue(1).enqueue(1));
    auto* header = static_cast<unsigned char*>(shm_->ref(shm_->slot(1)));
    int32_t node = load32(header + kQueueHead);
    EXPECT_EQ(node, 537);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePayload), 520);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePrev), -1);
    int code;
    std::string text;
    ASSERT_TRUE(queue(1).dequeue(code, text, true));
    // The node is released after its payload, so it heads the free list.
    EXPECT_EQ(freeList(), (std::vector<int32_t>{521, 504}));
    ASSERT_TRUE(queue(1).enqueue(2, "fifteen bytes!!"));
    node = load32(header + kQueueHead);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePayload), 537);
    EXPECT_EQ(node, 553 + 16);
}

// Short texts are filled under the hold that links them, long ones between two holds; a
// peer sees the same blocks either way: the payload carved first, the node right after
// it, the node linked as head and tail, and on release the node ahead of the payload on the
// free list.
TEST(QueueLayoutTest, ShortAndLongMessagesTakeTheSameBlocksInTheSameOrder) {
    const size_t limit = ShmQueue::kFilledUnderLock;
    for (size_t length : {size_t{0}, size_t{15}, limit, limit + 1, size_t{70000}}) {
        SCOPED_TRACE(length);
        const std::string name = "vyntest-layout-" + std::to_string(currentProcessId());
        Shm shm(name.c_str(), 1 << 20, true);
        ASSERT_TRUE(shm.isValid());
        ShmQueue queue(&shm, 1, true);
        ASSERT_TRUE(queue.ok());
        auto* base = static_cast<unsigned char*>(shm.ref(0));
        const int32_t top = load32(base + kTop);
        const std::string text(length, 'q');
        ASSERT_TRUE(queue.enqueue(7, text));

        const int32_t payload = top + kBlockHeader;
        const int32_t node = payload + static_cast<int32_t>(length) + 1 + kBlockHeader;
        auto* header = static_cast<unsigned char*>(shm.ref(shm.slot(1)));
        EXPECT_EQ(load32(header + kQueueHead), node);
        EXPECT_EQ(load32(header + kQueueTail), node);
        EXPECT_EQ(load32(header + kQueueCount), 1);
        auto* n = base + node;
        EXPECT_EQ(load32(n + kNodeCode), 7);
        EXPECT_EQ(load32(n + kNodePayload), payload);
        EXPECT_EQ(load32(n + kNodeNext), kNone);
        EXPECT_EQ(load32(n + kNodePrev), kNone);
        EXPECT_EQ(load32(base + kUsedHead), node - kBlockHeader);
        EXPECT_EQ(base[payload + length], 0);

        int code = 0;
        std::string got;
        ASSERT_TRUE(queue.dequeue(code, got, false));
        EXPECT_EQ(code, 7);
        EXPECT_EQ(got, text);
        EXPECT_EQ(load32(base + kFreeHead), node - kBlockHeader);
        EXPECT_EQ(load32(base + node - kBlockHeader + kBlockNext), payload - kBlockHeader);
        EXPECT_EQ(load32(header + kQueueHead), kNone);
        EXPECT_EQ(load32(header + kQueueCount), 0);
        EXPECT_EQ(shm.lockDepth(), 0);
    }
}

// Messages written into and read out of the segment in place travel like any other.
TEST(InPlaceQueueTest, InPlaceMessagesKeepOrderAndReleaseTheirBlocks) {
    const std::string name = "vyntest-inplace-" + std::to_string(currentProcessId());
    Shm shm(name.c_str(), 1 << 16, true);
    ASSERT_TRUE(shm.isValid());
    ShmQueue queue(&shm, 1, true);
    ASSERT_TRUE(queue.ok());

    const std::string texts[] = {"first", std::string("cut\0here", 8), ""};
    for (int i = 0; i < 3; ++i) {
        const std::string& t = texts[i];
        ASSERT_TRUE(queue.enqueueWith(10 + i, t.size(),
                                      [&](char* at) { std::memcpy(at, t.data(), t.size()); }));
    }
    ASSERT_TRUE(queue.enqueue(13, "plain"));

    const std::string expected[] = {"first", "cut", "", "plain"};
    for (int i = 0; i < 4; ++i) {
        int code = -1;
        std::string got = "unchanged";
        ASSERT_TRUE(queue.dequeueWith(
            code, false, [&](const char* text, size_t length) { got.assign(text, length); }));
        EXPECT_EQ(code, 10 + i);
        EXPECT_EQ(got, expected[i]);
    }
    int code = 99;
    bool called = false;
    EXPECT_FALSE(queue.dequeueWith(code, false, [&](const char*, size_t) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(code, 99);

    // Only the queue header stays in use: every node and payload went back.
    int top, freeCount, freeBytes, usedCount, usedBytes;
    double fill;
    ASSERT_TRUE(shm.info(top, freeCount, freeBytes, usedCount, usedBytes, fill));
    EXPECT_EQ(usedCount, 1);
    EXPECT_EQ(freeCount, 8);
}

// Two threads on one handle: the nesting depth belongs to the thread that holds the lock, so
// a second thread waits for it instead of passing straight in.
TEST_F(QueueTest, SecondThreadOfTheProcessWaitsForTheLockAndABoundedTryGivesUp) {
    ASSERT_TRUE(shm_->lock());
    std::atomic<bool> entered{false};
    int depthSeenByOther = -1;
    bool triedWhileHeld = true;
    std::thread other([&] {
        depthSeenByOther = shm_->lockDepth();
        triedWhileHeld = shm_->tryLock(20000);
        if (triedWhileHeld) {
            shm_->unlock();
        }
        ASSERT_TRUE(shm_->lock());
        entered = true;
        EXPECT_EQ(shm_->lockDepth(), 1);
        shm_->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load()) << "a second thread passed straight in";
    EXPECT_TRUE(shm_->tryLock(0));  // the holder nests, at once
    shm_->unlock();
    EXPECT_EQ(shm_->lockDepth(), 1);
    shm_->unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(depthSeenByOther, 0);
    EXPECT_FALSE(triedWhileHeld);
    EXPECT_TRUE(shm_->usable());    // a try that gave up is no sign of a dead peer
    ASSERT_TRUE(shm_->tryLock(0));  // released once, by the outermost leave
    shm_->unlock();
}

}  // namespace
