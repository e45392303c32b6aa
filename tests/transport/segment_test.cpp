// The segment on a real named segment: its header, lock and statistics, and the allocator
// reached through it (the allocation procedure itself is tested on a plain buffer).
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "names.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace {

// A segment under a name of its own; TearDown removes whatever names the test left.
class SegmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        name_ = "vyntest-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }
    void TearDown() override {
        shm_unlink(name_.c_str());
        sem_unlink((protocol::lockName(name_)).c_str());
        for (int n = 1; n <= 3; ++n) {
            sem_unlink((protocol::queueSemaphoreName(name_, n)).c_str());
        }
    }
    Shm* create(size_t size = 10485760) {
        shm_.reset(new Shm(name_.c_str(), size, true));
        return shm_.get();
    }
    // The three queue headers, as the library lays them out first thing.
    void createQueues() {
        for (int n = 1; n <= 3; ++n) {
            queues_.emplace_back(new ShmQueue(shm_.get(), n, true));
        }
    }
    int32_t word(int offset) const {
        return load32(static_cast<unsigned char*>(shm_->ref(0)) + offset);
    }
    std::vector<int32_t> list(int headOffset) const {
        std::vector<int32_t> blocks;
        for (int32_t b = word(headOffset); b != -1 && blocks.size() < 100; b = word(b)) {
            blocks.push_back(b);
        }
        return blocks;
    }
    struct Stats {
        int top, freeCount, freeBytes, usedCount, usedBytes;
        double fillRatio;
    };
    Stats stats() {
        Stats s{};
        EXPECT_TRUE(
            shm_->info(s.top, s.freeCount, s.freeBytes, s.usedCount, s.usedBytes, s.fillRatio));
        return s;
    }
    int lockCount() {
        sem_t* sem = sem_open((protocol::lockName(name_)).c_str(), O_RDWR);
        int value = -1;
        sem_getvalue(sem, &value);
        sem_close(sem);
        return value;
    }

    std::string name_;
    std::unique_ptr<Shm> shm_;
    std::vector<std::unique_ptr<ShmQueue>> queues_;
};

TEST_F(SegmentTest, FreshSegmentHasEmptyHeaderAndNeutralStatistics) {
    ASSERT_TRUE(create()->isValid());
    EXPECT_EQ(word(0), 420);
    EXPECT_EQ(word(4), -1);
    EXPECT_EQ(word(8), -1);
    Stats s = stats();
    EXPECT_EQ(s.top, 420);
    EXPECT_EQ(s.freeCount + s.freeBytes + s.usedCount + s.usedBytes, 0);
    EXPECT_EQ(s.fillRatio, 1.0);
    EXPECT_EQ(lockCount(), 1);
}

TEST_F(SegmentTest, QueueHeadersAndFirstBlocksLandAtTheWireOffsets) {
    create();
    createQueues();
    EXPECT_EQ(shm_->slot(1), 436);
    EXPECT_EQ(shm_->slot(2), 464);
    EXPECT_EQ(shm_->slot(3), 492);
    EXPECT_EQ(word(0), 504);
    EXPECT_EQ(list(4), (std::vector<int32_t>{476, 448, 420}));
    // Blocks are packed without alignment: the second starts at an odd offset.
    EXPECT_EQ(shm_->alloc(1), 520);
    EXPECT_EQ(shm_->alloc(16), 537);
    EXPECT_EQ(word(0), 553);
}

// Pages of the mapping that are resident, of `count` pages from its start.
size_t residentPages(void* base, size_t count) {
    std::vector<unsigned char> resident(count);
    EXPECT_EQ(mincore(base, count * 4096, resident.data()), 0);
    size_t n = 0;
    for (unsigned char page : resident) {
        n += page & 1;
    }
    return n;
}

// With VYN_WEBVIEW_PREFAULT the creator's pages are all there from the start; without it
// only the header's. An opener prefaults too, and that changes nothing in the segment.
TEST_F(SegmentTest, PrefaultBringsInEveryPageAndChangesNoByte) {
    constexpr size_t kPages = 2560;
    const size_t size = kPages * 4096;
    const struct {
        const char* setting;
        bool on;
    } cases[] = {{nullptr, false}, {"0", false},  {"1", true},  {"no", false},  {"off", false},
                 {"FALSE", false}, {"yes", true}, {"On", true}, {"true", true}, {"maybe", false}};
    for (const auto& c : cases) {
        const char* setting = c.setting;
        SCOPED_TRACE(setting ? setting : "(unset)");
        if (setting) {
            setenv("VYN_WEBVIEW_PREFAULT", setting, 1);
        } else {
            unsetenv("VYN_WEBVIEW_PREFAULT");
        }
        Shm* creator = create(size);
        ASSERT_TRUE(creator->isValid());
        const size_t resident = residentPages(creator->ref(0), kPages);
        if (c.on) {
            EXPECT_EQ(resident, kPages);
        } else {
            EXPECT_LT(resident, kPages / 2);
        }
        createQueues();
        const int block = creator->alloc(100);
        ASSERT_NE(block, -1);
        std::memset(creator->ref(block), 'x', 100);
        std::vector<unsigned char> before(static_cast<unsigned char*>(creator->ref(0)),
                                          static_cast<unsigned char*>(creator->ref(0)) + 4096);
        {
            Shm opener(name_.c_str(), size, false);
            ASSERT_TRUE(opener.isValid());
            EXPECT_EQ(std::memcmp(opener.ref(0), before.data(), before.size()), 0);
        }
        EXPECT_EQ(std::memcmp(creator->ref(0), before.data(), before.size()), 0);
        queues_.clear();
        shm_.reset();
    }
    unsetenv("VYN_WEBVIEW_PREFAULT");
}

TEST_F(SegmentTest, FreeOfNoneAndRefOfNoneAreHarmless) {
    create();
    shm_->free(-1);
    EXPECT_EQ(shm_->ref(-1), nullptr);
    EXPECT_EQ(word(8), -1);
}

TEST_F(SegmentTest, LockNestsPerThreadAndOnlyTheOutermostReleasePosts) {
    create();
    ASSERT_TRUE(shm_->lock());
    EXPECT_EQ(lockCount(), 0);
    EXPECT_NE(shm_->alloc(8), -1);  // takes the lock again without deadlocking
    EXPECT_EQ(lockCount(), 0);
    ASSERT_TRUE(shm_->lock());
    shm_->unlock();
    EXPECT_EQ(lockCount(), 0);
    shm_->unlock();
    EXPECT_EQ(lockCount(), 1);
}

TEST_F(SegmentTest, OpenerOfAMissingNameIsInvalid) {
    Shm opener(name_.c_str(), 10485760, false);
    EXPECT_FALSE(opener.isValid());
}

TEST_F(SegmentTest, LeftoverObjectsAreReplacedByFreshOnes) {
    // A lock semaphore left behind with a high count, and a segment full of garbage.
    sem_t* stale = sem_open((protocol::lockName(name_)).c_str(), O_CREAT | O_RDWR, 0666, 5);
    ASSERT_NE(stale, SEM_FAILED);
    sem_close(stale);
    int fd = shm_open(name_.c_str(), O_CREAT | O_RDWR, 0666);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(write(fd, "garbage", 7), 7);
    close(fd);

    ASSERT_TRUE(create()->isValid());
    EXPECT_EQ(lockCount(), 1);
    EXPECT_EQ(shm_->slot(1), 0);  // a new object reads as zeros
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm/" + name_).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 10485760 + 400);
}

TEST_F(SegmentTest, CreatorRemovesItsNamesOnDestruction) {
    create();
    createQueues();
    queues_.clear();
    shm_.reset();
    EXPECT_EQ(shm_open(name_.c_str(), O_RDWR, 0600), -1);
    EXPECT_EQ(sem_open((protocol::lockName(name_)).c_str(), O_RDWR), SEM_FAILED);
    EXPECT_EQ(sem_open((protocol::queueSemaphoreName(name_, 1)).c_str(), O_RDWR), SEM_FAILED);
}

}  // namespace
