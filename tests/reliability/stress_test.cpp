// Library and stand-in host under load: commands with random payload sizes both ways while
// the host floods events from a second thread. Every payload is checked by length and
// checksum, and the allocator is audited after each phase and at the end.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "library_fixture.h"
#include "segment_audit.h"

namespace reliability {
namespace {

uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

// "<a> <b> <c> <d> <rest>" with the first fields decimal or hex as the stand-in host writes.
struct Fields {
    std::vector<std::string> head;
    std::string rest;
};
Fields split(const std::string& text, int count) {
    Fields fields;
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) {
            return fields;
        }
        fields.head.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    fields.rest = text.substr(at);
    return fields;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

class StressTest : public LibraryTest {
  protected:
    // Takes every waiting event and checks it; returns false at the first bad one.
    bool drainEvents() {
        while (vyn_data_t* event = vyn_webview_get_event()) {
            std::string text = event->event.text;
            int code = event->event.code;
            vyn_webview_free_data(event);
            Fields f = split(text, 3);
            if (f.head.size() != 3 || code != static_cast<int>(nextEvent_) ||
                f.head[0] != std::to_string(nextEvent_) ||
                f.head[1] != std::to_string(f.rest.size()) || f.head[2] != hex(fnv1a(f.rest))) {
                ADD_FAILURE() << "event " << nextEvent_ << " damaged: code " << code;
                ++mismatches_;
                return false;
            }
            ++nextEvent_;
            eventBytes_ += text.size();
        }
        return true;
    }

    // One call_js with `sent` random bytes asking for `reply` random bytes back.
    bool exchange(std::mt19937& random, size_t sent, size_t reply) {
        std::string js = std::to_string(reply) + " ";
        std::uniform_int_distribution<int> byte(1, 255);
        while (js.size() < sent) {
            js += static_cast<char>(byte(random));
        }
        vyn_data_t* result = vyn_webview_call_js(1, js.c_str());
        if (result == nullptr) {
            ADD_FAILURE() << "call_js gave no result";
            return false;
        }
        std::string text = result->jsResult.text;
        int code = result->jsResult.code;
        vyn_webview_free_data(result);
        Fields f = split(text, 4);
        bool ok = code == 9 && f.head.size() == 4 && f.head[0] == std::to_string(js.size()) &&
                  f.head[1] == hex(fnv1a(js)) && f.head[2] == std::to_string(reply) &&
                  f.rest.size() == reply && f.head[3] == hex(fnv1a(f.rest));
        if (!ok) {
            ADD_FAILURE() << "exchange " << commands_ << " damaged (" << js.size() << " sent, "
                          << text.substr(0, 60) << " " << reply << " asked)";
            ++mismatches_;
            return false;
        }
        ++commands_;
        commandBytes_ += js.size();
        resultBytes_ += text.size();
        return true;
    }

    void audit(bool quiescent, const char* when) {
        SegmentAudit a = auditSegment(segment(), quiescent);
        EXPECT_EQ(a.problems, "") << when;
        ++audits_;
        std::printf("[ audit    ] %s: %d blocks, %d used, %d free, queued %d/%d/%d\n", when,
                    a.blocks, a.usedCount, a.freeCount, a.queued[1], a.queued[2], a.queued[3]);
    }

    uint32_t nextEvent_ = 0;
    long commands_ = 0, mismatches_ = 0, audits_ = 0;
    uint64_t commandBytes_ = 0, resultBytes_ = 0, eventBytes_ = 0;
};

TEST_F(StressTest, PayloadsArriveIntactBothWaysWhileTheHostFloodsEvents) {
    unsetenv("VYN_STUB_JOURNAL");
    setenv("VYN_STUB_MODE", "stress", 1);
    const char* secondsText = std::getenv("VYN_STRESS_SECONDS");
    const double phaseSeconds = (secondsText != nullptr ? std::atof(secondsText) : 6.0) / 3;
    ASSERT_TRUE(vyn_webview_valid());
    std::mt19937 random(7);
    // Mostly small messages, with a tail of large ones; the phases shift the mix. Blocks are
    // never split, and a small message may hold a large block while it waits, so the largest
    // size stays well below the segment over the blocks held at once.
    const size_t largest[] = {4 * 1024, 32 * 1024, 128 * 1024};
    for (int phase = 0; phase < 3; ++phase) {
        std::uniform_int_distribution<size_t> small(0, 256);
        std::uniform_int_distribution<size_t> large(0, largest[phase]);
        std::bernoulli_distribution pickLarge(0.3);
        auto start = Clock::now();
        while (secondsSince(start) < phaseSeconds && mismatches_ == 0) {
            size_t sent = pickLarge(random) ? large(random) : small(random);
            size_t reply = pickLarge(random) ? large(random) : small(random);
            if (!exchange(random, sent, reply) || !drainEvents()) {
                break;
            }
            if (commands_ % 200 == 0) {
                audit(false, "under load");
            }
        }
        // Quiet the flood, collect what it posted, and audit a segment with nothing in flight.
        ASSERT_EQ(vyn_webview_run_js(1, "@stub flood off"), 8);
        ASSERT_TRUE(drainEvents());
        std::string when = "end of phase " + std::to_string(phase + 1);
        audit(true, when.c_str());
        ASSERT_EQ(vyn_webview_run_js(1, "@stub flood on"), 8);
    }
    ASSERT_EQ(vyn_webview_run_js(1, "@stub flood off"), 8);
    ASSERT_TRUE(drainEvents());
    audit(true, "end");
    EXPECT_TRUE(vyn_webview_valid());
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GT(commands_, 100);
    EXPECT_GT(nextEvent_, 100u);
    std::printf(
        "[ measured ] %ld exchanges: %llu bytes sent, %llu bytes of results; %u events, "
        "%llu bytes; %ld mismatches, %ld audits\n",
        commands_, static_cast<unsigned long long>(commandBytes_),
        static_cast<unsigned long long>(resultBytes_), nextEvent_,
        static_cast<unsigned long long>(eventBytes_), mismatches_, audits_);
}

}  // namespace
}  // namespace reliability
