// The first-fit allocator on a plain buffer: placement, reuse, the limit, the damage it
// refuses, and its invariant check. Nothing here needs a named segment, so it runs on
// every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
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

// A free list that names a block the chain of blocks does not have (a header forged inside
// a used block's data) is damage the merge finds before it changes anything.
TEST_F(SmallAllocatorTest, MergeRefusesAFreeBlockOffTheChainOfBlocks) {
    const int32_t used = alloc(64);
    const int32_t forged = used + 8;
    setWord(forged + kBlockNext, kNone);
    setWord(forged + kBlockPrev, kNone);
    setWord(forged + kBlockCapacity, 8);
    setWord(kFreeHead, forged);
    const std::vector<unsigned char> before = bytes_;
    AllocatorDamage damage;
    EXPECT_EQ(allocator_.alloc(900, damage), -1);
    ASSERT_TRUE(damage);
    EXPECT_STREQ(damage.what, "free block off the chain of blocks");
    EXPECT_EQ(bytes_, before);
    damaged_ = true;
}

// The plain procedure as a peer that never merges would run it, written from the layout
// alone: first fit over the free list taken whole, else carved at top; a release moves the
// block to the head of the free list.
class PlainPeer {
  public:
    PlainPeer(unsigned char* base, uint64_t limit) : base_(base), limit_(limit) {}
    int32_t alloc(size_t n) {
        for (int32_t b = word(kFreeHead); b != kNone; b = word(b + kBlockNext)) {
            if (static_cast<size_t>(word(b + kBlockCapacity)) >= n) {
                unlink(kFreeHead, b);
                push(kUsedHead, b);
                setWord(b + kBlockRequested, static_cast<int32_t>(n));
                return b + kBlockHeader;
            }
        }
        const int32_t top = word(kTop);
        if (static_cast<uint64_t>(top) + kBlockHeader + n >= limit_) {
            return -1;
        }
        setWord(kTop, top + kBlockHeader + static_cast<int32_t>(n));
        setWord(top + kBlockCapacity, static_cast<int32_t>(n));
        setWord(top + kBlockRequested, static_cast<int32_t>(n));
        push(kUsedHead, top);
        return top + kBlockHeader;
    }
    void release(int32_t data) {
        unlink(kUsedHead, data - kBlockHeader);
        push(kFreeHead, data - kBlockHeader);
    }

  private:
    int32_t word(size_t at) const { return load32(base_ + at); }
    void setWord(size_t at, int32_t value) { store32(base_ + at, value); }
    void unlink(size_t head, int32_t b) {
        const int32_t prev = word(b + kBlockPrev), next = word(b + kBlockNext);
        setWord(prev != kNone ? prev + kBlockNext : head, next);
        if (next != kNone) {
            setWord(next + kBlockPrev, prev);
        }
    }
    void push(size_t head, int32_t b) {
        const int32_t first = word(head);
        setWord(b + kBlockNext, first);
        setWord(b + kBlockPrev, kNone);
        if (first != kNone) {
            setWord(first + kBlockPrev, b);
        }
        setWord(head, b);
    }

    unsigned char* base_;
    uint64_t limit_;
};

constexpr size_t kSegment = 10485760;
constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

class TenMiBAllocatorTest : public AllocatorTest {
  protected:
    TenMiBAllocatorTest() : AllocatorTest(kSegment) {
        for (int q = 0; q < 3; ++q) {
            alloc(kQueueHeaderSize);  // the queue headers, held for the whole run
        }
    }
    // Whether a request of n bytes has room without moving a used block: a run of free
    // blocks back to back whose span holds it, or the room from the start of the free run
    // that ends at top (else top itself) to the limit.
    bool roomFor(size_t n) const {
        const AllocatorCheck chain = allocator_.check();
        int64_t runStart = -1, runEnd = -1;
        for (const auto& [block, info] : chain.blocks) {
            if (info.list != AllocatorCheck::List::Free) {
                runStart = -1;
                continue;
            }
            if (runStart == -1) {
                runStart = block;
            }
            runEnd = block + kBlockHeader + info.capacity;
            if (runEnd - runStart - kBlockHeader >= static_cast<int64_t>(n)) {
                return true;
            }
        }
        const int64_t tail = runStart != -1 && runEnd == word(kTop) ? runStart : word(kTop);
        return static_cast<uint64_t>(tail) + kBlockHeader + n < kSegment;
    }
    // A message as the queue sends it: its payload, then its node; both released once taken.
    bool sendAndTake(size_t length) {
        int32_t payload = alloc(length + 1);
        int32_t node = payload == -1 ? -1 : alloc(kNodeSize);
        if (payload != -1) {
            release(payload);
        }
        if (node != -1) {
            release(node);
        }
        return node != -1;
    }
};

// The two requests that failed with nearly the whole segment free: a larger page after a
// large one, and pages that grow by 1 KB.
TEST_F(TenMiBAllocatorTest, LargerRequestsAfterReleasedOnesFindTheRoomTheyLeft) {
    EXPECT_TRUE(sendAndTake(5 * kMiB));
    EXPECT_TRUE(sendAndTake(6 * kMiB));
    EXPECT_TRUE(sendAndTake(5 * kMiB));
    size_t failedAt = 0;
    for (size_t kb = 100; kb <= 2000 && failedAt == 0; ++kb) {
        failedAt = sendAndTake(kb * kKiB) ? 0 : kb;
    }
    EXPECT_EQ(failedAt, 0u) << "a page of " << failedAt << " KB failed";
    // Everything but the queue headers is free again: the largest request that can succeed
    // reaches the limit.
    const size_t largest = kSegment - static_cast<size_t>(kBlockAreaStart) - 3 * 28 - 16 - 1;
    EXPECT_FALSE(roomFor(largest + 1));
    EXPECT_NE(alloc(largest), -1);
    std::printf("[ measured ] largest request after the growing pages: %zu bytes\n", largest);
}

// A small message that waits in a block a large one left: the rest of the block stays free
// for the next large one (a 6 MiB page after a 10-byte event; a 3 MB result after a 5 MB one
// with a 2,528-byte message waiting).
TEST_F(TenMiBAllocatorTest, SmallMessageInALargeReleasedBlockLeavesTheRestFree) {
    const struct {
        size_t earlier;
        size_t waiting;
        size_t next;
    } cases[] = {{6 * kMiB, 10, 6 * kMiB}, {5000000, 2528, 3000000}, {5000000, 10, 5000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier);
        ASSERT_TRUE(sendAndTake(c.earlier));
        // The waiting message: its payload and its node stay allocated.
        const int32_t payload = alloc(c.waiting + 1);
        const int32_t node = alloc(kNodeSize);
        ASSERT_NE(node, -1);
        const AllocatorCheck check = allocator_.check();
        EXPECT_LT(check.blocks.at(payload - kBlockHeader).capacity,
                  BlockAllocator::kSplitRemainder);
        EXPECT_LT(check.blocks.at(node - kBlockHeader).capacity, BlockAllocator::kSplitRemainder);
        EXPECT_TRUE(sendAndTake(c.next));
        release(payload);
        release(node);
    }
}

// Small messages waiting after a page are placed where they leave the room the page left
// joined to top: the next page, larger than the first, fits.
TEST_F(TenMiBAllocatorTest, SmallMessagesWaitingAfterAPageLeaveRoomForALargerOne) {
    const struct {
        double first, next;  // MiB
    } pages[] = {{5, 6}, {3, 8}, {1, 9.5}, {0.1, 9.9}};
    for (const auto& p : pages) {
        for (int waiting : {1, 2, 50}) {
            SCOPED_TRACE(std::to_string(p.first) + " then " + std::to_string(p.next) + " MiB, " +
                         std::to_string(waiting) + " waiting");
            ASSERT_TRUE(sendAndTake(static_cast<size_t>(p.first * kMiB)));
            std::vector<int32_t> held;
            for (int i = 0; i < waiting; ++i) {
                held.push_back(alloc(11));
                held.push_back(alloc(kNodeSize));
            }
            EXPECT_TRUE(sendAndTake(static_cast<size_t>(p.next * kMiB)));
            for (int32_t offset : held) {
                release(offset);
            }
        }
    }
}

// Sizes from 1 KB to 4 MB at random, kept under 8 MiB live: a request fails only when no run
// of free blocks and not top can hold it. VYN_TEST_MIX_STEPS makes the run longer (a soak by
// hand).
TEST_F(TenMiBAllocatorTest, RandomMixFailsOnlyWhenNoRunAndNotTopCanHoldIt) {
    const char* stepsText = std::getenv("VYN_TEST_MIX_STEPS");
    const int steps = stepsText != nullptr ? std::atoi(stepsText) : 3000;
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> size(kKiB, 4 * kMiB);
    std::vector<std::pair<int32_t, size_t>> live;
    size_t liveBytes = 0;
    int failed = 0, falseFull = 0;
    size_t largestAfterFailure = 0;
    for (int step = 0; step < steps; ++step) {
        const size_t n = size(random);
        while (liveBytes + n > 8 * kMiB) {
            const size_t at = random() % live.size();
            release(live[at].first);
            liveBytes -= live[at].second;
            live.erase(live.begin() + static_cast<long>(at));
        }
        const bool room = roomFor(n);
        const int32_t offset = alloc(n);
        if (offset == -1) {
            ++failed;
            falseFull += room ? 1 : 0;
            // The caller's other pages are taken meanwhile.
            if (!live.empty()) {
                const size_t at = random() % live.size();
                release(live[at].first);
                liveBytes -= live[at].second;
                live.erase(live.begin() + static_cast<long>(at));
            }
        } else {
            live.emplace_back(offset, n);
            liveBytes += n;
            largestAfterFailure = failed > 0 ? std::max(largestAfterFailure, n) : 0;
        }
        ASSERT_EQ(allocator_.check().problems, "") << "step " << step;
    }
    std::printf(
        "[ measured ] random 1 KB-4 MB mix: %d of %d requests found no room, %d of them "
        "falsely; largest request served after a failure: %zu bytes\n",
        failed, steps, falseFull, largestAfterFailure);
    EXPECT_EQ(falseFull, 0);
}

// One side merges and splits, the other runs the plain procedure, on the same bytes: every
// block keeps its contents and the lists stay whole after each step. Counts the requests the
// plain procedure alone could not have served (when asked to find out, on a copy), those the
// plain side served, and the splits.
struct PeerMix {
    int servedByMerging = 0;
    int plainServed = 0;
    int splits = 0;
    int topReturns = 0;  // requests before which free blocks went back to top
};

PeerMix runPeerMix(AllocatorTest& test, std::vector<unsigned char>& bytes,
                   const std::function<int32_t(size_t)>& alloc,
                   const std::function<void(int32_t)>& release, size_t maxLength, int steps,
                   bool comparePlain) {
    PlainPeer peer(bytes.data(), bytes.size());
    struct Held {
        int32_t offset;
        size_t length;
        unsigned char fill;
        bool plainSide;
    };
    std::vector<Held> held;
    std::mt19937 random(11);
    PeerMix mix;
    BlockAllocator view(bytes.data(), bytes.size());
    auto freeCountAndTop = [&] {
        AllocatorStats s;
        AllocatorDamage damage;
        view.stats(s, damage);
        return std::make_pair(s.freeCount, s.top);
    };
    for (int step = 0; step < steps; ++step) {
        const bool plainSide = random() % 2 == 0;
        if (!held.empty() && random() % 2 == 0) {
            const size_t at = random() % held.size();
            const Held h = held[at];
            for (size_t i = 0; i < h.length; ++i) {
                if (bytes[static_cast<size_t>(h.offset) + i] != h.fill) {
                    ADD_FAILURE() << "block contents changed at step " << step;
                    return mix;
                }
            }
            if (h.plainSide) {
                peer.release(h.offset);
            } else {
                release(h.offset);
            }
            held.erase(held.begin() + static_cast<long>(at));
        } else {
            const size_t length = 1 + random() % maxLength;
            int32_t offset;
            if (plainSide) {
                offset = peer.alloc(length);
                mix.plainServed += offset != -1 ? 1 : 0;
            } else {
                bool plainWould = true;
                if (comparePlain) {
                    // What the plain procedure would have done, tried on a copy.
                    std::vector<unsigned char> copy = bytes;
                    plainWould = PlainPeer(copy.data(), copy.size()).alloc(length) != -1;
                }
                const auto before = freeCountAndTop();
                offset = alloc(length);
                mix.servedByMerging += offset != -1 && !plainWould ? 1 : 0;
                // Taken from the free list without a free block fewer: the rest of a split.
                const auto after = freeCountAndTop();
                mix.splits += offset != -1 && after == before ? 1 : 0;
                mix.topReturns += offset != -1 && after.second < before.second ? 1 : 0;
            }
            if (offset != -1) {
                const auto fill = static_cast<unsigned char>(step);
                std::memset(bytes.data() + offset, fill, length);
                held.push_back({offset, length, fill, plainSide});
            }
        }
        const std::string problems = view.check().problems;
        if (!problems.empty()) {
            ADD_FAILURE() << "step " << step << ": " << problems;
            return mix;
        }
    }
    (void)test;
    return mix;
}

TEST_F(AllocatorTest, PeerThatNeverMergesWorksOnWhatTheMergingSideLeaves) {
    const PeerMix mix = runPeerMix(
        *this, bytes_, [this](size_t n) { return alloc(n); },
        [this](int32_t offset) { release(offset); }, 6000, 20000, true);
    std::printf("[ measured ] %d requests served only thanks to merging, %d by the plain peer\n",
                mix.servedByMerging, mix.plainServed);
    EXPECT_GT(mix.servedByMerging, 0);
    EXPECT_GT(mix.plainServed, 0);
}

class OneMiBAllocatorTest : public AllocatorTest {
  protected:
    OneMiBAllocatorTest() : AllocatorTest(1 << 20) {}
};

// Requests large enough to split blocks and to leave large free runs at top: the plain side
// meets the rests as ordinary blocks and a top that went down.
TEST_F(OneMiBAllocatorTest, PeerThatNeverSplitsWorksOnWhatTheSplittingSideLeaves) {
    const char* stepsText = std::getenv("VYN_TEST_MIX_STEPS");  // a soak by hand
    const PeerMix mix = runPeerMix(
        *this, bytes_, [this](size_t n) { return alloc(n); },
        [this](int32_t offset) { release(offset); }, 200 * 1024,
        stepsText != nullptr ? std::atoi(stepsText) : 4000, false);
    std::printf(
        "[ measured ] %d splits, %d requests after free blocks went back to top, %d requests "
        "served by the plain peer\n",
        mix.splits, mix.topReturns, mix.plainServed);
    EXPECT_GT(mix.splits, 0);
    EXPECT_GT(mix.topReturns, 0);
    EXPECT_GT(mix.plainServed, 0);
}

// A free block much larger than a request (its rest would make a block of kSplitRemainder
// bytes or more) is kept for a large request: a close fit further down the free list serves
// first, then top; only when top is full is the block split. A block whose rest is smaller is
// reused whole, as every small block is.
TEST(AllocatorSplitTest, MuchLargerBlockIsSplitOnlyWhenNeitherACloseFitNorTopCanServe) {
    const int64_t capacity = 200 * 1024;
    enum class Outcome { Whole, Split, Top, Close };
    const struct {
        const char* label;
        int64_t rest;
        bool topRoom;
        bool closeFitBehind;
        Outcome outcome;
    } cases[] = {
        {"rest one byte short", BlockAllocator::kSplitRemainder - 1, false, false, Outcome::Whole},
        {"rest one byte short, top free", BlockAllocator::kSplitRemainder - 1, true, false,
         Outcome::Whole},
        {"rest at the threshold", BlockAllocator::kSplitRemainder, false, false, Outcome::Split},
        {"rest above it", BlockAllocator::kSplitRemainder + 5000, false, false, Outcome::Split},
        {"top has room", BlockAllocator::kSplitRemainder, true, false, Outcome::Top},
        {"a close fit behind it", BlockAllocator::kSplitRemainder, false, true, Outcome::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t n = static_cast<size_t>(capacity - kBlockHeader - c.rest);
        // The large block, a close fit for n (or a 1-byte block), a held empty block, so that
        // no free block borders top, then room for n at top or not.
        const size_t second = c.closeFitBehind ? n : 1;
        const size_t carved = kBlockAreaStart + 3 * kBlockHeader + capacity + second;
        const size_t size = carved + (c.topRoom ? kBlockHeader + n + 1 : kBlockHeader + 1000);
        std::vector<unsigned char> bytes(size);
        BlockAllocator allocator(bytes.data(), bytes.size());
        allocator.format();
        AllocatorDamage damage;
        const int32_t big = allocator.alloc(static_cast<size_t>(capacity), damage);
        const int32_t behind = allocator.alloc(second, damage);
        allocator.alloc(0, damage);
        if (c.closeFitBehind) {
            allocator.release(behind, damage);
        }
        allocator.release(big, damage);
        const int32_t got = allocator.alloc(n, damage);
        ASSERT_FALSE(damage);
        const AllocatorCheck check = allocator.check();
        ASSERT_EQ(check.problems, "");
        const int32_t block = big - kBlockHeader;
        switch (c.outcome) {
            case Outcome::Whole:
                EXPECT_EQ(got, big);
                EXPECT_EQ(check.blocks.at(block).capacity, capacity);
                EXPECT_EQ(check.freeCount, 0);
                break;
            case Outcome::Split: {
                EXPECT_EQ(got, big);
                EXPECT_EQ(check.blocks.at(block).capacity, static_cast<int32_t>(n));
                const int32_t rest = block + kBlockHeader + static_cast<int32_t>(n);
                EXPECT_EQ(check.blocks.at(rest).capacity, c.rest);
                EXPECT_EQ(check.blocks.at(rest).list, AllocatorCheck::List::Free);
                EXPECT_EQ(load32(bytes.data() + kFreeHead), rest);
                break;
            }
            case Outcome::Top:
                EXPECT_EQ(got, static_cast<int32_t>(carved + kBlockHeader));
                EXPECT_EQ(check.blocks.at(block).capacity, capacity);
                EXPECT_EQ(check.blocks.at(block).list, AllocatorCheck::List::Free);
                break;
            case Outcome::Close:
                EXPECT_EQ(got, behind);
                EXPECT_EQ(check.blocks.at(block).capacity, capacity);
                EXPECT_EQ(check.blocks.at(block).list, AllocatorCheck::List::Free);
                break;
        }
    }
}

// Free blocks back to back up to top that span kSplitRemainder bytes or more go back to top
// before a small request is placed among them, so that it lands at their start; a smaller
// run is reused as the plain procedure reuses it, and a run that a held block separates from
// top is left alone.
TEST(AllocatorTopRunTest, LargeFreeRunAtTopGoesBackToTopBeforeASmallRequest) {
    const int64_t k = BlockAllocator::kSplitRemainder;
    const struct {
        const char* label;
        int64_t span;    // of the run: its two blocks and the header between them
        bool heldAfter;  // a held block between the run and top
        bool givenBack;
    } cases[] = {
        {"run one byte short", k - 1, false, false},
        {"run at the threshold", k, false, true},
        {"run of 5 MiB", 5 << 20, false, true},
        {"run of 5 MiB, a held block after it", 5 << 20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<unsigned char> bytes(static_cast<size_t>(c.span) + 4096);
        BlockAllocator allocator(bytes.data(), bytes.size());
        allocator.format();
        AllocatorDamage damage;
        // A large block and a 16-byte one after it, released in the order a message's payload
        // and node are, so that the small one heads the free list.
        const int32_t large =
            allocator.alloc(static_cast<size_t>(c.span - 2 * kBlockHeader), damage);
        const int32_t small = allocator.alloc(16, damage);
        if (c.heldAfter) {
            allocator.alloc(0, damage);
        }
        allocator.release(large, damage);
        allocator.release(small, damage);
        const int32_t got = allocator.alloc(10, damage);
        ASSERT_FALSE(damage);
        const AllocatorCheck check = allocator.check();
        ASSERT_EQ(check.problems, "");
        if (c.givenBack) {
            EXPECT_EQ(got, large);
            EXPECT_EQ(check.blocks.at(large - kBlockHeader).capacity, 10);
            EXPECT_EQ(load32(bytes.data() + kTop), large + 10);
            EXPECT_EQ(check.freeCount, 0);
        } else {
            EXPECT_EQ(got, small);  // the head of the free list, whole
            EXPECT_EQ(check.blocks.at(small - kBlockHeader).capacity, 16);
            EXPECT_EQ(check.blocks.at(large - kBlockHeader).list, AllocatorCheck::List::Free);
        }
    }
}

}  // namespace
