// Events on their way to the segment, in order: those the segment cannot take yet wait
// here. Consecutive moves, resizes or state changes of one window collapse into the
// latest. Only past a large bound are events discarded, and the number discarded is then
// reported by one EVENTS_LOST event in their place. An event that can never be posted (too
// large for the segment, or refused for too long) is replaced by an EVENTS_LOST event with
// the reason, so that no event holds up the ones behind it; an event that names a short
// stand-in of its own (an answer that someone waits for) is replaced by that instead.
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
        // The text of an event of the same code that takes this one's place when it cannot
        // be posted; none: EVENTS_LOST does.
        std::string standIn;
    };

    void push(int code, int wv, std::string text, std::string standIn = {});
    // An EVENTS_LOST event for `count` events that were never queued, at the end.
    void pushLost(long long count, const std::string& reason);
    // The first waiting event is replaced by its stand-in, or else by an EVENTS_LOST event
    // that says why.
    void replaceFirst(const std::string& reason);
    // The size of the first waiting event's text (0 when none waits).
    size_t firstSize() const { return events_.empty() ? 0 : events_.front().text.size(); }

    // Hands waiting events in order to `post` until it refuses one (which stays first).
    using Post = std::function<bool(const Event& event)>;
    void drain(const Post& post);

    bool empty() const { return events_.empty() && lost_ == 0; }
    size_t size() const { return events_.size(); }
    // Bytes of event text waiting.
    size_t bytes() const { return bytes_; }

  private:
    bool full() const { return events_.size() >= kMaxEvents || bytes_ >= kMaxBytes; }
    void reportLoss();

    std::deque<Event> events_;
    size_t bytes_ = 0;
    long long lost_ = 0;
};
