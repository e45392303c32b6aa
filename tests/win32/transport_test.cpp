// The Win32 backends on real named objects: names, sizes and counts, the failure lines,
// lock nesting, the semaphore limit, release, and taking over objects somebody still holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "names.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"
#include "shm_sem.h"
#include "win_support.h"

using namespace shmlayout;
using wintest::semaphoreCount;

namespace {

constexpr size_t kSize = 10485760;

// A creator's segment with its three queues under a name of its own. Windows removes the
// objects with their last handle, so TearDown only closes what the test still holds.
class Win32TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        name_ =
            "vyntest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        setLogLevel(kLogInfo);
    }
    void TearDown() override {
        queues_.clear();
        shm_.reset();
        setLogLevel(kLogInfo);
        EXPECT_FALSE(wintest::objectExists(name_));
        EXPECT_FALSE(wintest::objectExists(lockName()));
    }
    void create() {
        shm_ = std::make_unique<Shm>(name_.c_str(), kSize, true);
        ASSERT_TRUE(shm_->isValid());
        for (int n = 1; n <= 3; ++n) {
            queues_.emplace_back(new ShmQueue(shm_.get(), n, true));
            ASSERT_TRUE(queues_.back()->ok());
        }
    }
    std::string lockName() const { return protocol::lockName(name_); }
    std::string queueName(int n) const { return protocol::queueSemaphoreName(name_, n); }
    ShmQueue& queue(int n) { return *queues_[n - 1]; }
    int32_t word(Shm& shm, int offset) const {
        return load32(static_cast<unsigned char*>(shm.ref(0)) + offset);
    }

    std::string name_;
    std::unique_ptr<Shm> shm_;
    std::vector<std::unique_ptr<ShmQueue>> queues_;
};

TEST_F(Win32TransportTest, CreatorMakesTheObjectsWithTheirSizesCountsAndLayout) {
    shm_ = std::make_unique<Shm>(name_.c_str(), kSize, true);
    ASSERT_TRUE(shm_->isValid());
    // An opener sees the creator's bytes, starting with a fresh header and empty slots.
    Shm opener(name_.c_str(), kSize, false);
    ASSERT_TRUE(opener.isValid());
    EXPECT_EQ(word(opener, 0), 420);
    EXPECT_EQ(word(opener, 4), -1);
    EXPECT_EQ(word(opener, 8), -1);
    for (int n = 0; n < 102; ++n) {
        ASSERT_EQ(opener.slot(n), 0) << n;
    }
    for (int n = 1; n <= 3; ++n) {
        queues_.emplace_back(new ShmQueue(shm_.get(), n, true));
        ASSERT_TRUE(queues_.back()->ok());
    }
    EXPECT_EQ(opener.slot(1), 436);
    EXPECT_EQ(opener.slot(2), 464);
    EXPECT_EQ(opener.slot(3), 492);

    // The object is 400 bytes longer than the allocator's limit: one page more than 10 MiB.
    EXPECT_EQ(wintest::mappingLength(name_), 10489856u);
    EXPECT_EQ(semaphoreCount(lockName()), 1);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(semaphoreCount(queueName(n)), 0) << n;
    }
    EXPECT_EQ(semaphoreCount(queueName(4)), -1);
}

TEST_F(Win32TransportTest, OpenerOfAMissingNameReportsItOnlyAtLevelOneOrMore) {
    struct Case {
        int level;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {kLogError, {"Cannot open shared memory with name " + name_}},
        {0, {}},
    };
    for (const Case& c : cases) {
        setLogLevel(c.level);
        ::testing::internal::CaptureStderr();
        Shm opener(name_.c_str(), kSize, false);
        EXPECT_FALSE(opener.isValid());
        EXPECT_EQ(wintest::messages(::testing::internal::GetCapturedStderr()), c.lines) << c.level;
    }
}

TEST_F(Win32TransportTest, TrywaitOnAnEmptySemaphoreIsSilentAtEveryLevel) {
    create();
    std::unique_ptr<ShmSem> sem(shm_->sem(queueName(2).c_str(), false));
    ASSERT_TRUE(sem->ok());
    setLogLevel(kLogDebug);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sem->trywait());
    sem->post();
    EXPECT_TRUE(sem->trywait());
    EXPECT_FALSE(sem->trywait());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Win32TransportTest, LockNestsPerHandleWithOneWaitAndOneRelease) {
    create();
    ASSERT_TRUE(shm_->lock());
    EXPECT_EQ(semaphoreCount(lockName()), 0);
    ASSERT_TRUE(shm_->lock());
    EXPECT_EQ(shm_->lockDepth(), 2);
    shm_->unlock();
    EXPECT_EQ(semaphoreCount(lockName()), 0);  // still held
    shm_->unlock();
    EXPECT_EQ(shm_->lockDepth(), 0);
    EXPECT_EQ(semaphoreCount(lockName()), 1);
}

// The semaphore stops counting at 10000: the last message stays linked but unclaimed.
TEST_F(Win32TransportTest, MessagesBeyondTheSemaphoreLimitStayQueuedButUnclaimed) {
    create();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10001; ++i) {
        ASSERT_TRUE(queue(3).enqueue(i, "e")) << i;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(queue(3).depth(), 10001);
    EXPECT_EQ(semaphoreCount(queueName(3)), 10000);
    int code = -1;
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(queue(3).dequeue(code, text, false)) << i;
        ASSERT_EQ(code, i);
    }
    EXPECT_FALSE(queue(3).dequeue(code, text, false));
    EXPECT_EQ(queue(3).depth(), 1);
}

TEST_F(Win32TransportTest, DestroyingTheLastHandlesRemovesTheObjects) {
    create();
    queues_.clear();
    EXPECT_TRUE(wintest::objectExists(name_));
    EXPECT_EQ(semaphoreCount(queueName(1)), -1);
    shm_.reset();
    EXPECT_FALSE(wintest::objectExists(name_));
    EXPECT_FALSE(wintest::objectExists(lockName()));
}

// Objects that another process still holds under the creator's names are taken over with
// the counts and header of new ones, never with their stale state.
TEST_F(Win32TransportTest, ExistingObjectsAreTakenOverWithFreshCountsAndHeader) {
    create();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue(1).enqueue(i, "stale"));
    }
    shm_->setSlot(50, 12345);
    // Somebody keeps every object alive, and left the lock with an extra unit.
    Shm keeper(name_.c_str(), kSize, false);
    ASSERT_TRUE(keeper.isValid());
    std::vector<std::unique_ptr<ShmSem>> held;
    for (int n = 1; n <= 3; ++n) {
        held.emplace_back(keeper.sem(queueName(n).c_str(), false));
    }
    held.emplace_back(keeper.sem(lockName().c_str(), false));
    held.back()->post();
    ASSERT_EQ(semaphoreCount(lockName()), 2);
    ASSERT_EQ(semaphoreCount(queueName(1)), 3);
    queues_.clear();
    shm_.reset();

    create();
    EXPECT_EQ(semaphoreCount(lockName()), 1);
    EXPECT_EQ(semaphoreCount(queueName(1)), 0);
    EXPECT_EQ(shm_->slot(50), 0);
    EXPECT_EQ(shm_->slot(1), 436);
    EXPECT_EQ(queue(1).depth(), 0);
    int code = -1;
    std::string text;
    EXPECT_FALSE(queue(1).dequeue(code, text, false));
}

}  // namespace
