// Events on their way to the segment, in order: those the segment cannot take yet wait
// here. Consecutive moves, resizes or state changes of one window collapse into the
// latest. Only past a large bound are events discarded, and the number discarded is then
// reported by one EVENTS_LOST event in their place.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

class EventOutbox {
  public:
    // Discarding starts when this many events, or this many bytes of event text, wait.
    static constexpr size_t kMaxEvents = 1000000;
    static constexpr size_t kMaxBytes = 128u << 20;

    struct Event {
        int code = 0;
        int wv = 0;
        std::string text;
    };

    void push(int code, int wv, std::string text);

    // Hands waiting events in order to `post` until it refuses one (which stays first).
    using Post = std::function<bool(const Event& event)>;
    void drain(const Post& post);

    bool empty() const { return events_.empty() && lost_ == 0; }
    size_t size() const { return events_.size(); }

  private:
    bool full() const { return events_.size() >= kMaxEvents || bytes_ >= kMaxBytes; }
    void reportLoss();

    std::deque<Event> events_;
    size_t bytes_ = 0;
    long long lost_ = 0;
};
