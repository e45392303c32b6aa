// Messages written into and read out of the segment in place travel like any other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "shm.h"
#include "shm_queue.h"

namespace {

TEST(InPlaceQueueTest, InPlaceMessagesKeepOrderAndReleaseTheirBlocks) {
    const std::string name = "vyntest-inplace-" + std::to_string(getpid());
    Shm shm(name.c_str(), 1 << 16, true);
    ASSERT_TRUE(shm.isValid());
    ShmQueue queue(&shm, 1, true);
    ASSERT_TRUE(queue.ok());

    // The second text is built with an explicit length of 8, so it carries a NUL at index 3 and
    // bytes after it. The third gives a message of length zero.
    const std::string texts[] = {"first", std::string("cut\0here", 8), ""};
    for (int i = 0; i < 3; ++i) {
        const std::string& t = texts[i];
        ASSERT_TRUE(queue.enqueueWith(10 + i, t.size(),
                                      [&](char* at) { std::memcpy(at, t.data(), t.size()); }));
    }
    ASSERT_TRUE(queue.enqueue(13, "plain"));

    // Codes run 10 to 12 for the in-place messages and 13 for the plain one, so a single 10 + i
    // check covers the order across both ways of writing. The second message reads back as "cut":
    // 8 bytes went in, and the reader hands out the 3 before the NUL.
    const std::string expected[] = {"first", "cut", "", "plain"};
    for (int i = 0; i < 4; ++i) {
        int code = -1;
        // A start value that no message holds. It makes the empty third message prove that the
        // callback ran.
        std::string got = "unchanged";
        ASSERT_TRUE(queue.dequeueWith(
            code, false, [&](const char* text, size_t length) { got.assign(text, length); }));
        EXPECT_EQ(code, 10 + i);
        EXPECT_EQ(got, expected[i]);
    }
    // When nothing is queued, the call returns false, leaves the code at 99 and does not run the
    // callback.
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

}  // namespace
