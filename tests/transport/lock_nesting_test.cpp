// The lock nesting every backend shares: only the outermost enter waits and only the
// outermost leave posts; a peer that ended while the lock was awaited leaves the handle
// unable to lock, and a failed wait can be tried again. Run over a counting stand-in for the
// backend's semaphore, so it holds for both platforms alike.
#include <gtest/gtest.h>

#include <string>

#include "shm_api_base.h"

namespace {

enum class Wait { Taken, Empty, Failed };

class CountingLock : public ShmApiBase {
  public:
    CountingLock() : ShmApiBase("vyntest-nesting", 1000, true) {}
    bool enterCritical() override {
        return enterNested([this] {
            ++waits;
            return next;
        });
    }
    bool tryEnterCritical(unsigned) override {
        return tryEnterNested([this] {
            ++waits;
            return next;
        });
    }
    void leaveCritical() override {
        leaveNested([this] { ++posts; });
    }
    bool isValid() const override { return true; }

    Wait next = Wait::Taken;
    int waits = 0;
    int posts = 0;
};

TEST(LockNestingTest, OnlyTheOutermostEnterWaitsAndOnlyTheOutermostLeavePosts) {
    CountingLock lock;
    for (int depth = 1; depth <= 3; ++depth) {
        ASSERT_TRUE(lock.enterCritical());
        EXPECT_EQ(lock.lockDepth(), depth);
    }
    EXPECT_EQ(lock.waits, 1);
    lock.leaveCritical();
    lock.leaveCritical();
    EXPECT_EQ(lock.posts, 0);
    EXPECT_EQ(lock.lockDepth(), 1);
    lock.leaveCritical();
    EXPECT_EQ(lock.posts, 1);
    EXPECT_EQ(lock.lockDepth(), 0);
}

TEST(LockNestingTest, FailedWaitsLeaveNoDepthAndAnEndedPeerRefusesLaterEnters) {
    CountingLock lock;
    lock.next = Wait::Failed;
    EXPECT_FALSE(lock.enterCritical());
    EXPECT_EQ(lock.lockDepth(), 0);
    EXPECT_FALSE(lock.peerLost());
    lock.next = Wait::Taken;
    EXPECT_TRUE(lock.enterCritical());  // a failed wait is tried again next time
    lock.leaveCritical();

    lock.next = Wait::Empty;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lock.enterCritical());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("has ended"), std::string::npos);
    EXPECT_TRUE(lock.peerLost());
    EXPECT_FALSE(lock.usable());
    const int waits = lock.waits;
    lock.next = Wait::Taken;
    EXPECT_FALSE(lock.enterCritical());
    EXPECT_EQ(lock.waits, waits);  // no further wait on a lock whose peer is gone
    EXPECT_EQ(lock.posts, 1);
}

}  // namespace
