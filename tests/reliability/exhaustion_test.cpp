// A segment that runs out: each way ends in a logged error and a failed command or a
// not-ready value, never a write through -1 and never a hang.
#include <sys/mman.h>

#include <cstdio>
#include <random>

#include "library_fixture.h"
#include "segment_audit.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace reliability {
namespace {

class ExhaustionTest : public LibraryTest {
  protected:
    struct Stats {
        int top = 0, freeCount = 0, freeBytes = 0, usedCount = 0, usedBytes = 0;
        double fillRatio = 0;
    };
    Stats stats() {
        Stats s;
        vyn_data_t* info = vyn_webview_info();
        if (info != nullptr) {
            s = {info->info.top,       info->info.freeCount, info->info.freeBytes,
                 info->info.usedCount, info->info.usedBytes, info->info.fillRatio};
        }
        vyn_webview_free_data(info);
        return s;
    }
};

// The message that does not fit leaves nothing behind: a payload block that was taken is
// released again and the lists stay whole. A small message that then takes that block whole
// finds its node room in the rest of it.
TEST(TransportExhaustionTest, MessageThatDoesNotFitLeavesTheSegmentWhole) {
    const std::string name = "vyntest-full-" + std::to_string(getpid());
    const size_t size = 4096;
    const struct {
        const char* label;
        size_t length;
    } cases[] = {{"payload larger than the segment", 5000},
                 {"payload fits, its node does not", size - 504 - 16 - 20 - 1},
                 {"payload exactly to the limit", size - 504 - 16 - 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Shm shm(name.c_str(), size, true);
        ShmQueue q1(&shm, 1, true), q2(&shm, 2, true), q3(&shm, 3, true);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(q2.enqueue(7, std::string(c.length, 'x')));
        std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("is full"), std::string::npos) << lines[0];
        EXPECT_EQ(q2.depth(), 0);
        SegmentAudit audit = auditSegment(shm, true);
        EXPECT_EQ(audit.problems, "");
        EXPECT_TRUE(shm.usable());
        int code = 0;
        std::string text;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(q2.enqueue(8, "ok"));
        EXPECT_EQ(errorLines(::testing::internal::GetCapturedStderr()).size(), 0u);
        EXPECT_TRUE(q2.dequeue(code, text, false));
        EXPECT_EQ(text, "ok");
        EXPECT_EQ(auditSegment(shm, true).problems, "");
    }
}

// Near a full segment, a small message whose payload takes the one free block whole (too
// small to be split) finds its node room in the rest of that block.
TEST(TransportExhaustionTest, MessageFitsWhileOneFreeBlockHoldsItsPayloadAndNode) {
    const std::string name = "vyntest-rest-" + std::to_string(getpid());
    const size_t size = 65536;
    const int32_t freeBlock = 5656;
    const struct {
        size_t length;
        bool fits;
    } cases[] = {{104, true},
                 {4850, true},
                 {freeBlock - 1 - 2 * kBlockHeader, true},  // payload, header and node exactly
                 {freeBlock - 2 * kBlockHeader, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Shm shm(name.c_str(), size, true);
        ShmQueue q1(&shm, 1, true), q2(&shm, 2, true), q3(&shm, 3, true);
        const int block = shm.alloc(freeBlock);
        int top = 0, freeCount = 0, freeBytes = 0, usedCount = 0, usedBytes = 0;
        double fill = 0;
        ASSERT_TRUE(shm.info(top, freeCount, freeBytes, usedCount, usedBytes, fill));
        const int filler = shm.alloc(size - static_cast<size_t>(top) - kBlockHeader - 1);
        ASSERT_NE(filler, -1);
        shm.free(block);
        ::testing::internal::CaptureStderr();
        const std::string text(c.length, 'm');
        EXPECT_EQ(q2.enqueue(7, text), c.fits);
        const std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(lines.size(), c.fits ? 0u : 1u);
        int code = 0;
        std::string received;
        EXPECT_EQ(q2.dequeue(code, received, false), c.fits);
        EXPECT_EQ(received, c.fits ? text : "");
        shm.free(filler);
        EXPECT_EQ(auditSegment(shm, true).problems, "");
    }
}

// Pages that outgrow every released block: a 6 MiB page after a 5 MiB one, pages growing by
// 1 KB from 100 KB. The blocks they leave lie back to back and are merged when nothing else
// has room, so each page fits; only a page larger than the segment finds it full.
TEST_F(ExhaustionTest, LargerPagesFitInTheRoomReleasedPagesLeft) {
    unsetenv("VYN_STUB_JOURNAL");
    ASSERT_TRUE(vyn_webview_valid());
    ::testing::internal::CaptureStderr();
    for (size_t mib : {5, 6, 5, 6}) {
        const std::string page(mib * 1024 * 1024, 'p');
        EXPECT_EQ(vyn_webview_set_html(1, page.c_str()), 7) << mib << " MiB";
    }
    int failedAt = 0;
    std::string page;
    for (int kb = 100; kb <= 1000 && failedAt == 0; ++kb) {
        page.assign(static_cast<size_t>(kb) * 1024, 'g');
        failedAt = vyn_webview_set_html(1, page.c_str()) == VYN_NOT_READY ? kb : 0;
    }
    std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(failedAt, 0) << "a page of " << failedAt << " KB found the segment full";
    EXPECT_TRUE(lines.empty()) << lines.front();
    Stats s = stats();
    std::printf(
        "[ measured ] 5/6 MiB pages and pages of 100-1000 KB: top %d, %d free blocks "
        "holding %d bytes\n",
        s.top, s.freeCount, s.freeBytes);
    // The largest page that still fits after all of them, found by bisection: nearly the
    // whole segment, since every block they used is free and the free blocks merge.
    size_t fits = 1024 * 1024, fails = 11 * 1024 * 1024;
    ::testing::internal::CaptureStderr();
    while (fails - fits > 1) {
        const size_t middle = fits + (fails - fits) / 2;
        page.assign(middle, 'b');
        (vyn_webview_set_html(1, page.c_str()) == 7 ? fits : fails) = middle;
    }
    ::testing::internal::GetCapturedStderr();
    std::printf("[ measured ] largest page that fits afterwards: %zu bytes\n", fits);
    EXPECT_GT(fits, 10 * 1024 * 1024 - 4096u);
    ::testing::internal::CaptureStderr();
    const std::string tooLarge(11 * 1024 * 1024, 't');
    EXPECT_EQ(vyn_webview_set_html(1, tooLarge.c_str()), VYN_NOT_READY);
    lines = errorLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("is full"), std::string::npos) << lines[0];
    EXPECT_TRUE(vyn_webview_valid());
}

// A small event the host posts after a large page takes a block of its own, never the large
// block the page left: the next large page still finds its room.
TEST_F(ExhaustionTest, SmallEventWaitingAfterALargePageLeavesRoomForTheNextOne) {
    unsetenv("VYN_STUB_JOURNAL");
    ASSERT_TRUE(vyn_webview_valid());
    const std::string page(6 * 1024 * 1024, 'p');
    ASSERT_EQ(vyn_webview_set_html(1, page.c_str()), 7);
    ASSERT_EQ(vyn_webview_run_js(1, "@stub event 100 0123456789"), 8);
    ASSERT_EQ(vyn_webview_events_waiting(), 1);
    EXPECT_EQ(vyn_webview_set_html(1, page.c_str()), 7);
    vyn_data_t* event = vyn_webview_get_event();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->event.code, 100);
    vyn_webview_free_data(event);
}

// Small events that wait after a page sit where they do not cut the room that page left
// off from the room above it: the next page, larger than the first, still fits.
TEST_F(ExhaustionTest, SmallEventsWaitingAfterAPageLeaveRoomForALargerOne) {
    unsetenv("VYN_STUB_JOURNAL");
    const struct {
        const char* label;
        double first, next;  // MiB
    } pages[] = {{"5 then 6 MiB", 5, 6},
                 {"3 then 8 MiB", 3, 8},
                 {"1 then 9.5 MiB", 1, 9.5},
                 {"0.1 then 9.9 MiB", 0.1, 9.9}};
    auto bytes = [](double mib) { return static_cast<size_t>(mib * 1024 * 1024); };
    for (const auto& p : pages) {
        for (int events : {1, 7, 50}) {
            SCOPED_TRACE(std::string(p.label) + ", " + std::to_string(events) + " events");
            vyn_webview_cleanup();
            ASSERT_TRUE(vyn_webview_valid());
            ASSERT_EQ(vyn_webview_set_html(1, std::string(bytes(p.first), 'a').c_str()), 7);
            std::string script;
            for (int i = 0; i < events; ++i) {
                script += "@stub event 100 0123456789\n";
            }
            ASSERT_EQ(vyn_webview_run_js(1, script.c_str()), 8);
            ASSERT_EQ(vyn_webview_events_waiting(), events);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(vyn_webview_set_html(1, std::string(bytes(p.next), 'b').c_str()), 7);
            const std::vector<std::string> lines =
                errorLines(::testing::internal::GetCapturedStderr());
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(vyn_webview_events_waiting(), events);
        }
    }
}

// Pages of 10 KB to 200 KB in random order, as a caller would load them: how far does the
// segment carry them?
TEST_F(ExhaustionTest, RandomPageWorkloadRunsUntilExhaustionOrTheCap) {
    unsetenv("VYN_STUB_JOURNAL");
    ASSERT_TRUE(vyn_webview_valid());
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> pageSize(10 * 1024, 200 * 1024);
    const char* capText = std::getenv("VYN_TEST_WORKLOAD_CAP");  // for longer measurements
    const int cap = capText != nullptr ? std::atoi(capText) : 5000;
    int commands = 0;
    bool exhausted = false;
    std::string page;
    ::testing::internal::CaptureStderr();
    while (commands < cap && !exhausted) {
        page.assign(pageSize(random), 'w');
        exhausted = vyn_webview_set_html(1, page.c_str()) == VYN_NOT_READY;
        commands += exhausted ? 0 : 1;
    }
    std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    Stats s = stats();
    std::printf(
        "[ measured ] random 10-200 KB pages: %d commands%s; top %d, %d free blocks "
        "holding %d bytes, fill ratio of the used blocks %.3f\n",
        commands, exhausted ? " before the segment ran out" : " without exhaustion", s.top,
        s.freeCount, s.freeBytes, s.fillRatio);
    EXPECT_TRUE(vyn_webview_valid());
    EXPECT_EQ(lines.size(), exhausted ? 1u : 0u);
}

// Events the caller never collects fill the segment: the host drops what does not fit and
// still answers; the caller's next large command fails with a logged error while the
// library stays ready, and a large result is answered -2; both say that the room is held by
// messages waiting to be read. Collecting the events frees their 8 KB blocks, which lie back
// to back: a smaller command takes one, a larger one their merged room.
TEST_F(ExhaustionTest, UndrainedEventsFillTheSegmentAndALargeCommandFails) {
    unsetenv("VYN_STUB_JOURNAL");
    ASSERT_TRUE(vyn_webview_valid());
    auto start = Clock::now();
    ASSERT_EQ(vyn_webview_run_js(1, "@stub events 100000 8192"), 8);
    EXPECT_LT(secondsSince(start), 5.0);
    const int waiting = vyn_webview_events_waiting();
    std::printf("[ measured ] %d events of 8 KB filled the segment\n", waiting);
    EXPECT_GT(waiting, 1000);
    const std::string page(100 * 1024, 'e');
    // The command's payload is the page and a few bytes of JSON around it.
    const std::string noRoom =
        " bytes now: the segment holds " + std::to_string(waiting) + " messages waiting to be read";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vyn_webview_set_html(1, page.c_str()), VYN_NOT_READY);
    std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": no room for 1024"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(noRoom), std::string::npos) << lines[0];
    EXPECT_TRUE(vyn_webview_valid());
    vyn_data_t* result = vyn_webview_call_js(1, "@stub big 1000000");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->jsResult.code, -2);
    EXPECT_EQ(std::string(result->jsResult.text),
              "no room for 1000000 bytes now: the segment holds " + std::to_string(waiting) +
                  " messages waiting to be read");
    vyn_webview_free_data(result);
    int received = 0;
    while (vyn_data_t* event = vyn_webview_get_event()) {
        std::string expected = "event " + std::to_string(received);
        expected.resize(8192, '.');
        EXPECT_EQ(event->event.code, 100 + received);
        EXPECT_TRUE(event->event.text == expected);
        vyn_webview_free_data(event);
        ++received;
    }
    EXPECT_EQ(received, waiting);
    const std::string fitsAFreedBlock(4096, 'f');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vyn_webview_set_html(1, fitsAFreedBlock.c_str()), 7);
    EXPECT_EQ(vyn_webview_set_html(1, page.c_str()), 7);
    const std::string mebibyte(1024 * 1024, 'm');
    EXPECT_EQ(vyn_webview_set_html(1, mebibyte.c_str()), 7);
    EXPECT_EQ(errorLines(::testing::internal::GetCapturedStderr()).size(), 0u);
}

// Cleanup of a segment left without a free byte: waiting events are dropped so that the
// quit command fits, and the host still gets its farewell.
TEST_F(ExhaustionTest, CleanupOfAFullSegmentStillSaysGoodbye) {
    unsetenv("VYN_STUB_JOURNAL");
    ASSERT_TRUE(vyn_webview_valid());
    ASSERT_EQ(vyn_webview_run_js(1, "@stub events 100000 8192"), 8);
    // Whatever room is left is taken through the test's handle, as a host holding blocks would.
    int taken = 0;
    while (segment().alloc(0) != -1) {
        ++taken;
    }
    ASSERT_GT(taken, 0);
    const pid_t host = handler->hostPid;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vyn_webview_set_url(1, "https://example.org/"), VYN_NOT_READY);
    auto start = Clock::now();
    vyn_webview_cleanup();
    EXPECT_LT(secondsSince(start), 5.0);
    // The command and the first quit attempt did not fit; the second attempt did.
    std::vector<std::string> lines = errorLines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines.size(), 2u);
    errno = 0;
    EXPECT_EQ(waitpid(host, nullptr, WNOHANG), -1) << "host was not told to quit";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace reliability
