// The host's outbox of events: order, the collapsing of geometry and state events, and
// what happens past its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_outbox.h"
#include "vynwebview.h"

namespace {

using Event = EventOutbox::Event;

// Takes up to `room` events, as a segment with that much room would.
std::vector<Event> drain(EventOutbox& outbox, size_t room = static_cast<size_t>(-1)) {
    std::vector<Event> taken;
    outbox.drain([&](const Event& e) {
        if (taken.size() == room) {
            return false;
        }
        taken.push_back(e);
        return true;
    });
    return taken;
}

TEST(EventOutboxTest, KeepsOrderAcrossRefusalsAndCollapsesRunsOfGeometry) {
    EventOutbox outbox;
    outbox.push(VYN_EVENT_MESSAGE, 1, "a");
    outbox.push(VYN_EVENT_MOVED, 1, "m1");
    outbox.push(VYN_EVENT_MOVED, 1, "m2");     // replaces m1
    outbox.push(VYN_EVENT_MOVED, 2, "other");  // another window: kept
    outbox.push(VYN_EVENT_RESIZED, 2, "r1");
    outbox.push(VYN_EVENT_RESIZED, 2, "r2");
    outbox.push(VYN_EVENT_MESSAGE, 1, "b");
    outbox.push(VYN_EVENT_RESIZED, 2, "r3");  // not consecutive with r2: kept
    auto first = drain(outbox, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "a");
    EXPECT_EQ(first[1].text, "m2");
    std::vector<std::string> rest;
    for (const Event& e : drain(outbox)) {
        rest.push_back(e.text);
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"other", "r2", "b", "r3"}));
    EXPECT_TRUE(outbox.empty());
}

TEST(EventOutboxTest, PastTheBoundLossIsReportedOnceWhereItHappened) {
    EventOutbox outbox;
    for (size_t i = 0; i < EventOutbox::kMaxEvents; ++i) {
        outbox.push(VYN_EVENT_MESSAGE, 1, "kept");
    }
    for (int i = 0; i < 3; ++i) {
        outbox.push(VYN_EVENT_MESSAGE, 1, "discarded");
    }
    EXPECT_EQ(outbox.size(), EventOutbox::kMaxEvents);
    // Two taken: the notice follows what was kept, and takes one of the places.
    drain(outbox, 2);
    outbox.push(VYN_EVENT_MESSAGE, 1, "after");
    auto rest = drain(outbox);
    ASSERT_EQ(rest.size(), EventOutbox::kMaxEvents);
    EXPECT_EQ(rest[rest.size() - 3].text, "kept");
    EXPECT_EQ(rest[rest.size() - 2].code, VYN_EVENT_EVENTS_LOST);
    EXPECT_EQ(rest[rest.size() - 2].text,
              "{\"wv\":0,\"lost\":3,\"reason\":\"too many events waited uncollected\"}");
    EXPECT_EQ(rest.back().text, "after");
    EXPECT_TRUE(outbox.empty());
}

TEST(EventOutboxTest, LossIsReportedEvenWhenNothingFollows) {
    EventOutbox outbox;
    std::string large(EventOutbox::kMaxBytes / 2, 'x');
    outbox.push(VYN_EVENT_MESSAGE, 1, large);
    outbox.push(VYN_EVENT_MESSAGE, 1, large);
    outbox.push(VYN_EVENT_MESSAGE, 1, "over the byte bound");
    auto all = drain(outbox);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].code, VYN_EVENT_EVENTS_LOST);
    EXPECT_EQ(all[2].text,
              "{\"wv\":0,\"lost\":1,\"reason\":\"too many events waited uncollected\"}");
    EXPECT_TRUE(outbox.empty());
}

// An event that can never be posted gives way, in its place, to a notice with the reason,
// and what waits behind it goes on in order.
TEST(EventOutboxTest, AnEventThatCannotBePostedIsReplacedInPlace) {
    EventOutbox outbox;
    outbox.push(VYN_EVENT_MESSAGE, 1, std::string(5000, 'h'));
    outbox.push(VYN_EVENT_MESSAGE, 1, "behind");
    outbox.pushLost(1, "too large");
    outbox.push(VYN_EVENT_CLOSE_REQUESTED, 2, "last");
    // The head is refused until it is replaced.
    EXPECT_TRUE(drain(outbox, 0).empty());
    EXPECT_EQ(outbox.firstSize(), 5000u);
    outbox.replaceFirst("no room");
    auto all = drain(outbox);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].code, VYN_EVENT_EVENTS_LOST);
    EXPECT_EQ(all[0].text, "{\"wv\":0,\"lost\":1,\"reason\":\"no room\"}");
    EXPECT_EQ(all[1].text, "behind");
    EXPECT_EQ(all[2].text, "{\"wv\":0,\"lost\":1,\"reason\":\"too large\"}");
    EXPECT_EQ(all[3].text, "last");
    EXPECT_TRUE(outbox.empty());
}

// An answer that someone waits for gives way to its own short stand-in, once: a stand-in
// that cannot be posted either gives way to the notice.
TEST(EventOutboxTest, AnEventWithAStandInIsReplacedByItFirst) {
    EventOutbox outbox;
    outbox.push(VYN_EVENT_SCRIPT_RESULT, 3, std::string(5000, 'v'), "{\"ok\":false}");
    outbox.push(VYN_EVENT_MESSAGE, 1, "behind");
    outbox.replaceFirst("no room");
    EXPECT_EQ(outbox.firstSize(), 12u);
    EXPECT_EQ(outbox.bytes(), 12u + 6u);
    outbox.replaceFirst("no room");
    auto all = drain(outbox);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].code, VYN_EVENT_EVENTS_LOST);
    EXPECT_EQ(all[0].text, "{\"wv\":0,\"lost\":1,\"reason\":\"no room\"}");

    outbox.push(VYN_EVENT_SCRIPT_RESULT, 3, std::string(5000, 'v'), "{\"ok\":false}");
    outbox.replaceFirst("no room");
    all = drain(outbox);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].code, VYN_EVENT_SCRIPT_RESULT);
    EXPECT_EQ(all[0].wv, 3);
    EXPECT_EQ(all[0].text, "{\"ok\":false}");
    EXPECT_TRUE(outbox.empty());
}

}  // namespace
