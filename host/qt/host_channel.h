// The GUI thread's side of the segment: its own opener handle with the result and event
// queues. A segment handle's lock nesting belongs to the handle, so this handle and its
// queues are used by the GUI thread alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "event_outbox.h"

class PeerWatch;
class Shm;
class ShmQueue;

class HostChannel {
  public:
    HostChannel(const char* segment, size_t size, int resultQueue, int eventQueue);
    ~HostChannel();
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    bool ok() const;

    // Posts one result, always: a full segment is waited out for a bounded time, because
    // the library waits for every result; a text that still cannot be placed is replaced
    // by a short error result that says how large it was.
    bool postResult(int code, const std::string& text = std::string());

    // Hands one event of window `wv` to the outbox and posts what fits now. Events never
    // take the last part of the segment, so that results always find room. An event larger
    // than maxEventText() is replaced by EVENTS_LOST at once; the first waiting event, when
    // the segment refuses it for 2 s while no other event waits there, is replaced too.
    // `standIn`: a short event text of the same code that takes the event's place when it
    // cannot be posted (see EventOutbox).
    void postEvent(int code, int wv, std::string text, std::string standIn = {});
    // Posts waiting events as far as the segment takes them.
    void flushEvents();
    bool eventsWaiting() const { return !outbox_.empty(); }
    // The largest event text that the segment can ever take.
    size_t maxEventText() const;

    // After the farewell nothing more is posted; the queues' semaphores are released.
    void close();

  private:
    // How many event bytes the segment takes now, keeping the reserve for results.
    long eventBudget();

    std::unique_ptr<PeerWatch> parent_;
    std::unique_ptr<Shm> shm_;
    std::unique_ptr<ShmQueue> results_;
    std::unique_ptr<ShmQueue> events_;
    EventOutbox outbox_;
    bool closed_ = false;
    // Since when the first waiting event has been refused with no event in the segment.
    std::optional<std::chrono::steady_clock::time_point> stuckSince_;
    // The most event text that has waited in the outbox since it was last empty.
    size_t peakWaiting_ = 0;
};
