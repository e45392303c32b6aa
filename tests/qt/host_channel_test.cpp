// The host's side of the segment: an event that the segment can never take, or that it
// refuses for long while no event waits there, gives way to EVENTS_LOST, and the events
// behind it still arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_channel.h"
#include "peer_process.h"
#include "shm.h"
#include "shm_queue.h"
#include "vynwebview.h"

namespace {

constexpr size_t kSize = 10485760;

class HostChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        name_ = "vyntesthc-" + std::to_string(currentProcessId()) + "-" + std::to_string(++counter);
        owner_ = std::make_unique<Shm>(name_.c_str(), kSize, true);
        ASSERT_TRUE(owner_->isValid());
        for (int n = 1; n <= 3; ++n) {
            queues_.push_back(std::make_unique<ShmQueue>(owner_.get(), n, true));
        }
        channel_ = std::make_unique<HostChannel>(name_.c_str(), kSize, 2, 3);
        ASSERT_TRUE(channel_->ok());
    }
    void TearDown() override {
        channel_.reset();
        queues_.clear();
        owner_.reset();
    }
    // The events in the segment, in order, as (code, text).
    std::vector<std::pair<int, std::string>> collect() {
        std::vector<std::pair<int, std::string>> events;
        int code = 0;
        std::string text;
        while (queues_[2]->dequeue(code, text, false)) {
            events.emplace_back(code, text);
        }
        return events;
    }

    std::string name_;
    std::unique_ptr<Shm> owner_;
    std::vector<std::unique_ptr<ShmQueue>> queues_;
    std::unique_ptr<HostChannel> channel_;
};

TEST_F(HostChannelTest, AnEventLargerThanTheSegmentTakesIsReplacedAtOnce) {
    channel_->postEvent(VYN_EVENT_MESSAGE, 1, std::string(channel_->maxEventText() + 1, 'x'));
    channel_->postEvent(VYN_EVENT_CLOSE_REQUESTED, 1, "{\"wv\":1}");
    auto events = collect();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, VYN_EVENT_EVENTS_LOST);
    EXPECT_NE(events[0].second.find("\"lost\":1,\"reason\":\"an event of"), std::string::npos)
        << events[0].second;
    EXPECT_EQ(events[1].second, "{\"wv\":1}");
    // Just at the bound an event is posted as it is.
    channel_->postEvent(VYN_EVENT_MESSAGE, 1, std::string(channel_->maxEventText(), 'y'));
    events = collect();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, VYN_EVENT_MESSAGE);
}

TEST_F(HostChannelTest, AnEventRefusedForLongWithNoEventWaitingIsReplacedInPlace) {
    // Results the library has not read take most of the segment.
    std::string result(3u << 20, 'r');
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queues_[1]->enqueue(0, result));
    }
    channel_->postEvent(VYN_EVENT_MESSAGE, 1, std::string(4u << 20, 'e'));
    channel_->postEvent(VYN_EVENT_CLOSE_REQUESTED, 1, "{\"wv\":1}");
    EXPECT_TRUE(collect().empty());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::pair<int, std::string>> events;
    while (events.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        channel_->flushEvents();
        events = collect();
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, VYN_EVENT_EVENTS_LOST);
    EXPECT_NE(events[0].second.find("no room in the segment"), std::string::npos)
        << events[0].second;
    EXPECT_EQ(events[1].second, "{\"wv\":1}");
}

}  // namespace
