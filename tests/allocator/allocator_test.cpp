// The first-fit allocator on a plain buffer: placement, reuse, the limit, the damage it
// refuses, and its invariant check. Nothing here needs a named segment, so it runs on
// every platform.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "block_allocator.h"
#include "shm_layout.h"

using namespace shmlayout;

namespace {

class AllocatorTest : public ::testing::Test {
  public:
    int32_t word(size_t at) const { return load32(bytes_.data() + at); }
    void setWord(size_t at, int32_t value) { store32(bytes_.data() + at, value); }

  protected:
    explicit AllocatorTest(size_t size = 1 << 16) : bytes_(size), allocator_(bytes_.data(), size) {
        allocator_.format();
    }
    void TearDown() override {
        // Whatever a test did, the lists must still be sound unless it damaged them itself.
        if (!damaged_) {
            EXPECT_EQ(allocator_.check().problems, "");
        }
    }
    int32_t alloc(size_t n) {
        AllocatorDamage damage;
        int32_t offset = allocator_.alloc(n, damage);
        EXPECT_FALSE(damage) << damage.what;
        return offset;
    }
    void release(int32_t offset) {
        AllocatorDamage damage;
        allocator_.release(offset, damage);
        EXPECT_FALSE(damage) << damage.what;
    }
    std::vector<int32_t> list(size_t head) const {
        std::vector<int32_t> blocks;
        for (int32_t b = word(head); b != kNone && blocks.size() < 100; b = word(b + kBlockNext)) {
            blocks.push_back(b);
        }
        return blocks;
    }
    AllocatorStats stats() {
        AllocatorStats s;
        AllocatorDamage damage;
        EXPECT_TRUE(allocator_.stats(s, damage));
        return s;
    }

    std::vector<unsigned char> bytes_;
    BlockAllocator allocator_;
    bool damaged_ = false;
};

TEST_F(AllocatorTest, BlocksArePackedFromTheSlotTableEndWithoutAlignment) {
    EXPECT_EQ(word(kTop), 420);
    EXPECT_EQ(stats().fillRatio, 1.0);
    EXPECT_EQ(alloc(12), 436);
    EXPECT_EQ(alloc(1), 464);
    EXPECT_EQ(alloc(16), 481);
    EXPECT_EQ(word(kTop), 497);
    EXPECT_EQ(list(kUsedHead), (std::vector<int32_t>{465, 448, 420}));
    AllocatorCheck check = allocator_.check();
    EXPECT_EQ(check.blocks.size(), 3u);
    EXPECT_EQ(check.usedCount, 3);
}

TEST_F(AllocatorTest, ReleasedBlockServesASmallerRequestWhole) {
    int32_t a = alloc(16);
    release(a);
    EXPECT_EQ(list(kFreeHead), (std::vector<int32_t>{a - kBlockHeader}));
    EXPECT_EQ(alloc(2), a);
    AllocatorStats s = stats();
    EXPECT_EQ(s.usedBytes, 16);
    EXPECT_DOUBLE_EQ(s.fillRatio, 2.0 / 16.0);
    EXPECT_EQ(s.freeCount, 0);
}

TEST_F(AllocatorTest, FirstFitTakesTheMostRecentlyReleasedBlockThatFits) {
    int32_t a = alloc(40), b = alloc(10), c = alloc(50);
    int32_t small = alloc(1);
    release(a);
    release(b);
    release(c);
    EXPECT_EQ(list(kFreeHead), (std::vector<int32_t>{c - 16, b - 16, a - 16}));
    EXPECT_EQ(alloc(30), c);  // c was released last and fits
    EXPECT_EQ(alloc(30), a);  // b is too small
    EXPECT_EQ(list(kFreeHead), (std::vector<int32_t>{b - 16}));
    // A request no free block fits is carved at top; the free block stays free.
    int32_t top = word(kTop);
    EXPECT_EQ(alloc(11), top + kBlockHeader);
    AllocatorStats s = stats();
    EXPECT_EQ(s.freeCount, 1);
    EXPECT_EQ(s.freeBytes, 10);
    (void)small;
}

class SmallAllocatorTest : public AllocatorTest {
  protected:
    SmallAllocatorTest() : AllocatorTest(1000) {}
};

TEST_F(SmallAllocatorTest, CarvingStopsStrictlyBeforeTheLimit) {
    // top 420: a block of n bytes fits while 420 + 16 + n < 1000.
    EXPECT_EQ(alloc(1000 - 420 - 16), -1);
    EXPECT_EQ(alloc(1000 - 420 - 16 - 1), 436);
    EXPECT_EQ(word(kTop), 999);
    EXPECT_EQ(alloc(0), -1);
    EXPECT_EQ(stats().usedCount, 1);  // the failed requests changed nothing
}

// Each damage is refused with its own report and leaves the lists as they were.
TEST_F(AllocatorTest, DamageIsReportedAndChangesNothing) {
    struct Case {
        const char* label;
        std::function<void(AllocatorTest&, int32_t used, int32_t freed)> damage;
        std::function<void(BlockAllocator&, AllocatorDamage&)> operation;
        const char* reported;
    };
    auto allocOne = [](BlockAllocator& a, AllocatorDamage& d) { EXPECT_EQ(a.alloc(8, d), -1); };
    const Case cases[] = {
        {"top below the block area", [](AllocatorTest& t, int32_t, int32_t) { t.setWord(kTop, 3); },
         allocOne, "top"},
        {"free list with a cycle",
         [](AllocatorTest& t, int32_t, int32_t freed) {
             t.setWord(freed - kBlockHeader + kBlockNext, freed - kBlockHeader);
         },
         [](BlockAllocator& a, AllocatorDamage& d) { EXPECT_EQ(a.alloc(100, d), -1); },
         "free block"},
        {"release of an offset that is no block", [](AllocatorTest&, int32_t, int32_t) {},
         [](BlockAllocator& a, AllocatorDamage& d) { a.release(5, d); }, "released block"},
        {"release of a published queue header",
         [](AllocatorTest& t, int32_t used, int32_t) { t.setWord(kSlots + kSlotSize * 2, used); },
         [](BlockAllocator& a, AllocatorDamage& d) { a.release(436, d); },
         "released block is published in slot"},
        {"release of a block already free", [](AllocatorTest&, int32_t, int32_t) {},
         [](BlockAllocator& a, AllocatorDamage& d) { a.release(436 + 12 + 16, d); },
         "links of released block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        allocator_.format();
        int32_t used = alloc(12);
        int32_t freed = alloc(12);
        alloc(12);
        release(freed);
        c.damage(*this, used, freed);
        std::vector<unsigned char> before = bytes_;
        AllocatorDamage damage;
        c.operation(allocator_, damage);
        ASSERT_TRUE(damage);
        EXPECT_STREQ(damage.what, c.reported);
        EXPECT_EQ(bytes_, before);
    }
    damaged_ = true;
}

// The slot table is searched several words at a time; a published block is found in any
// slot, including those at the table's ends and past the last full group of words.
TEST_F(AllocatorTest, ReleaseOfAPublishedBlockNamesItsSlot) {
    const int32_t used = alloc(12);
    for (int slot : {0, 1, 3, 4, 50, 99, 100, kSlotCount - 1}) {
        SCOPED_TRACE(slot);
        setWord(kSlots + kSlotSize * slot, used);
        std::vector<unsigned char> before = bytes_;
        AllocatorDamage damage;
        allocator_.release(used, damage);
        ASSERT_TRUE(damage);
        EXPECT_STREQ(damage.what, "released block is published in slot");
        EXPECT_EQ(damage.value, slot);
        EXPECT_EQ(bytes_, before);
        setWord(kSlots + kSlotSize * slot, 0);
    }
    release(used);
    EXPECT_EQ(list(kFreeHead), (std::vector<int32_t>{used - kBlockHeader}));
}

TEST_F(AllocatorTest, CheckReportsEachBrokenInvariant) {
    struct Case {
        const char* label;
        std::function<void(AllocatorTest&)> damage;
        const char* reported;
    };
    const Case cases[] = {
        {"top one byte short", [](AllocatorTest& t) { t.setWord(kTop, t.word(kTop) - 1); },
         "crosses top"},
        {"block dropped from the used list",
         [](AllocatorTest& t) { t.setWord(kUsedHead, t.word(t.word(kUsedHead) + kBlockNext)); },
         "neither list"},
        {"free list with a cycle",
         [](AllocatorTest& t) {
             int32_t block = t.word(kFreeHead);
             t.setWord(block + kBlockNext, block);
         },
         "meets a block again"},
        {"block on both lists", [](AllocatorTest& t) { t.setWord(kFreeHead, t.word(kUsedHead)); },
         "meets a block again"},
        {"wrong back link",
         [](AllocatorTest& t) {
             int32_t second = t.word(t.word(kUsedHead) + kBlockNext);
             t.setWord(second + kBlockPrev, kNone);
         },
         "prev link wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        allocator_.format();
        alloc(3);
        int32_t b = alloc(7);
        alloc(5);
        alloc(9);
        release(b);
        ASSERT_EQ(allocator_.check().problems, "");
        c.damage(*this);
        std::string problems = allocator_.check().problems;
        EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
    }
    damaged_ = true;
}

// A long mixed run keeps every invariant after every step.
TEST_F(AllocatorTest, InvariantsHoldThroughAMixedWorkload) {
    std::vector<int32_t> held;
    uint32_t state = 12345;
    for (int step = 0; step < 2000; ++step) {
        state = state * 1103515245u + 12345u;
        if (held.empty() || (state >> 16) % 3 != 0) {
            int32_t offset = alloc((state >> 8) % 300);
            if (offset != -1) {
                held.push_back(offset);
            }
        } else {
            size_t at = (state >> 4) % held.size();
            release(held[at]);
            held.erase(held.begin() + static_cast<long>(at));
        }
        AllocatorCheck check = allocator_.check();
        ASSERT_EQ(check.problems, "") << "step " << step;
        ASSERT_EQ(check.usedCount, static_cast<int>(held.size())) << "step " << step;
    }
}

}  // namespace
