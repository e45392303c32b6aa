// Damage written into the live segment, as a faulty or crashing host could leave it: the
// library must refuse the impossible value with one error line, turn not ready, and answer
// every later call with its not-ready value, never following the value.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "channel.h"
#include "library_fixture.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace reliability {
namespace {

class CorruptionTest : public LibraryTest {
  public:
    // Waits until `count` messages sit in queue n (the host posts them asynchronously).
    bool waitForQueued(int n, int count) {
        auto start = Clock::now();
        while (secondsSince(start) < 5.0) {
            segment().lock();
            int queued = word(queueHeader(n) + kQueueCount);
            segment().unlock();
            if (queued >= count) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }
    int32_t firstNode(int n) { return word(queueHeader(n) + kQueueHead); }
    int32_t payloadOf(int32_t node) { return word(node + kNodePayload); }
};

enum class Setup { Idle, TwoEvents, OneResult };

struct Case {
    const char* label;
    Setup setup;
    // Writes the damage through the test's own handle.
    std::function<void(CorruptionTest&)> damage;
    // The call that meets the damage; true when it gave its not-ready value.
    std::function<bool()> trigger;
    const char* reported;  // part of the one error line
};

bool setUrlNotReady() {
    return vyn_webview_set_url(1, "https://example.org/") == VYN_NOT_READY;
}
bool bigPageNotReady() {
    std::string page(200000, 'p');
    return vyn_webview_set_html(1, page.c_str()) == VYN_NOT_READY;
}
bool eventNotDelivered() {
    vyn_data_t* event = vyn_webview_get_event();
    vyn_webview_free_data(event);
    return event == nullptr;
}
// Damage met while releasing a message's blocks: the message was read inside its block and
// is handed over; the damage stops the next call.
bool eventThenNotReady() {
    vyn_data_t* event = vyn_webview_get_event();
    vyn_webview_free_data(event);
    return event != nullptr && setUrlNotReady();
}
bool resultThenNotReady() {
    int code = 0;
    return receiveResult(code) && setUrlNotReady();
}
bool resultNotReceived() {
    int code = 0;
    return !receiveResult(code);
}

TEST_F(CorruptionTest, DamagedOffsetIsRefusedWithOneLineAndEveryLaterCallIsNotReady) {
    const Case cases[] = {
        {"top beyond the segment", Setup::Idle,
         [](CorruptionTest& t) { t.setWord(kTop, 0x7ffffff0); }, setUrlNotReady, "top"},
        {"top below the block area", Setup::Idle, [](CorruptionTest& t) { t.setWord(kTop, 100); },
         setUrlNotReady, "top"},
        {"used list head outside the blocks", Setup::Idle,
         [](CorruptionTest& t) { t.setWord(kUsedHead, 0x00900000); }, setUrlNotReady,
         "used list head"},
        {"free list head inside the header", Setup::Idle,
         [](CorruptionTest& t) { t.setWord(kFreeHead, 12); }, setUrlNotReady, "free block"},
        {"free list with a cycle", Setup::Idle,
         [](CorruptionTest& t) {
             int32_t block = t.word(kFreeHead);
             t.setWord(block + kBlockNext, block);
         },
         bigPageNotReady, "free block"},
        {"free block whose capacity crosses top", Setup::Idle,
         [](CorruptionTest& t) { t.setWord(t.word(kFreeHead) + kBlockCapacity, 0x00a00000); },
         setUrlNotReady, "free block"},
        {"command queue tail outside the blocks", Setup::Idle,
         [](CorruptionTest& t) { t.setWord(t.queueHeader(1) + kQueueTail, 0x00800000); },
         setUrlNotReady, "queue tail"},
        {"event queue head outside the segment", Setup::TwoEvents,
         [](CorruptionTest& t) { t.setWord(t.queueHeader(3) + kQueueHead, 0x7fffff00); },
         eventNotDelivered, "queue head"},
        {"event queue head negative", Setup::TwoEvents,
         [](CorruptionTest& t) { t.setWord(t.queueHeader(3) + kQueueHead, -2000); },
         eventNotDelivered, "queue head"},
        {"event node next in the slot table", Setup::TwoEvents,
         [](CorruptionTest& t) { t.setWord(t.firstNode(3) + kNodeNext, 40); }, eventNotDelivered,
         "queue node link"},
        {"event payload outside the blocks", Setup::TwoEvents,
         [](CorruptionTest& t) { t.setWord(t.firstNode(3) + kNodePayload, 0x009ffff0); },
         eventNotDelivered, "message payload"},
        {"event payload without NUL", Setup::TwoEvents,
         [](CorruptionTest& t) {
             int32_t payload = t.payloadOf(t.firstNode(3));
             int32_t capacity = t.word(payload - kBlockHeader + kBlockCapacity);
             std::memset(t.at(payload), 'x', static_cast<size_t>(capacity));
         },
         eventNotDelivered, "unterminated payload"},
        {"event payload block with a foreign prev link", Setup::TwoEvents,
         [](CorruptionTest& t) {
             t.setWord(t.payloadOf(t.firstNode(3)) - kBlockHeader + kBlockPrev, 0x00700000);
         },
         eventThenNotReady, "links of released block"},
        {"event node block claiming to head the used list", Setup::TwoEvents,
         [](CorruptionTest& t) { t.setWord(t.firstNode(3) - kBlockHeader + kBlockPrev, -1); },
         eventThenNotReady, "links of released block"},
        {"result node payload in the queue headers", Setup::OneResult,
         [](CorruptionTest& t) { t.setWord(t.firstNode(2) + kNodePayload, t.queueHeader(1)); },
         resultThenNotReady, "released block is published in slot"},
        {"result queue head pointing at itself", Setup::OneResult,
         [](CorruptionTest& t) { t.setWord(t.firstNode(2) + kNodeNext, t.firstNode(2) + 3); },
         resultNotReceived, "queue node link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(vyn_webview_valid());
        switch (c.setup) {
            case Setup::Idle:
                break;
            case Setup::TwoEvents:
                ASSERT_EQ(vyn_webview_run_js(1, "@stub events 2 8"), 8);
                ASSERT_EQ(vyn_webview_events_waiting(), 2);
                break;
            case Setup::OneResult:
                ASSERT_TRUE(sendCommand(14, "{}"));
                ASSERT_TRUE(waitForQueued(protocol::kResultQueue, 1));
                break;
        }
        c.damage(*this);
        ::testing::internal::CaptureStderr();
        auto start = Clock::now();
        EXPECT_TRUE(c.trigger());
        EXPECT_FALSE(vyn_webview_valid());
        EXPECT_EQ(vyn_webview_set_url(1, "x"), VYN_NOT_READY);
        EXPECT_EQ(vyn_webview_create(0, 0), 0);
        EXPECT_EQ(vyn_webview_call_js(1, "x"), nullptr);
        EXPECT_EQ(vyn_webview_info(), nullptr);
        EXPECT_EQ(vyn_webview_events_waiting(), 0);
        EXPECT_EQ(vyn_webview_get_event(), nullptr);
        vyn_webview_close(1);
        vyn_webview_set_loglevel(2);
        EXPECT_LT(secondsSince(start), 5.0);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("is damaged: " + std::string(c.reported)), std::string::npos)
            << lines[0];
        TearDown();
        SetUp();
    }
}

// The host finds its queues through the slot table: a slot that names no queue header is
// refused by the opener instead of being followed.
TEST(SlotTest, OpenerRefusesASlotThatNamesNoQueueHeader) {
    const std::string name = "vyntest-slot-" + std::to_string(getpid());
    Shm creator(name.c_str(), 1 << 20, true);
    ASSERT_TRUE(creator.isValid());
    ShmQueue q1(&creator, 1, true), q2(&creator, 2, true), q3(&creator, 3, true);
    int node = creator.alloc(kNodeSize);
    const struct {
        const char* label;
        int32_t slot;
    } cases[] = {{"outside the segment", 0x40000000},
                 {"negative", -1},
                 {"inside the header", 12},
                 {"past top", (1 << 20) - 64},
                 {"a block too small for a header", creator.alloc(4)}};
    (void)node;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        creator.setSlot(2, c.slot);
        Shm opener(name.c_str(), 1 << 20, false);
        ::testing::internal::CaptureStderr();
        ShmQueue queue(&opener, 2, false);
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_FALSE(queue.ok());
        EXPECT_FALSE(queue.enqueue(1, "x"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("queue 2 has no valid header"), std::string::npos) << lines[0];
    }
}

// The other side of the segment, changing one word over and over between two values on a
// thread of its own.
class WordFlipper {
  public:
    WordFlipper() : thread_([this] { run(); }) {}
    ~WordFlipper() {
        stop_ = true;
        thread_.join();
    }
    // Starts flipping the word at `at` (null: stops touching any word) and returns once the
    // thread has seen the change.
    void aim(unsigned char* at, int32_t first, int32_t second) {
        first_ = first;
        second_ = second;
        target_ = reinterpret_cast<std::atomic<int32_t>*>(at);
        const uint64_t seen = rounds_.load();
        while (rounds_.load() < seen + 2) {
            std::this_thread::yield();
        }
    }

  private:
    void run() {
        while (!stop_) {
            if (std::atomic<int32_t>* word = target_.load()) {
                word->store(first_.load(), std::memory_order_relaxed);
                word->store(second_.load(), std::memory_order_relaxed);
            }
            rounds_.fetch_add(1);
        }
    }

    std::atomic<std::atomic<int32_t>*> target_{nullptr};
    std::atomic<int32_t> first_{0}, second_{0};
    std::atomic<uint64_t> rounds_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A host that changes a payload block's capacity while the library takes the message: the
// payload has lost its terminator, and its capacity flips between its true value and one
// that reaches past top. Every read of the payload must keep to the capacity that was
// checked: the message is refused as damaged, and no text ever reaches past its block.
TEST(ReadOnceTest, CapacityChangedWhileTheMessageIsTakenIsNeverFollowed) {
    const std::string name = "vyntest-readonce-" + std::to_string(getpid());
    const size_t size = 1 << 16;
    const size_t length = 100;
    int longest = 0, refused = 0, rounds = 0;
    setLogLevel(0);
    WordFlipper host;
    auto start = Clock::now();
    for (; rounds < 50000 && secondsSince(start) < 1.5; ++rounds) {
        Shm shm(name.c_str(), size, true);
        ShmQueue queue(&shm, 2, true);
        ASSERT_TRUE(queue.enqueue(7, std::string(length, 'x')));
        auto* base = static_cast<unsigned char*>(shm.ref(0));
        const int32_t payload = load32(base + load32(base + shm.slot(2) + kQueueHead) +
                                       static_cast<int32_t>(kNodePayload));
        unsigned char* capacity = base + payload - kBlockHeader + kBlockCapacity;
        const int32_t honest = load32(capacity);
        base[payload + length] = 'x';
        // Beyond top, everything up to the mapping's last byte is text too.
        const int32_t top = load32(base + kTop);
        std::memset(base + top, 'y', size - 1 - static_cast<size_t>(top));
        host.aim(capacity, static_cast<int32_t>(size) - payload - 1, honest);
        int code = 0;
        std::string text;
        const bool taken = queue.dequeue(code, text, false);
        host.aim(nullptr, 0, 0);
        refused += taken ? 0 : 1;
        longest = std::max(longest, static_cast<int>(text.size()));
    }
    setLogLevel(kLogError);
    std::printf("[ measured ] %d rounds: %d refused, longest text handed out %d bytes\n", rounds,
                refused, longest);
    EXPECT_EQ(refused, rounds);
    EXPECT_EQ(longest, 0);
}

}  // namespace
}  // namespace reliability
