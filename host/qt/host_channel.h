// The GUI thread's side of the segment: its own opener handle with the result and event
// queues. A segment handle's lock nesting belongs to the handle, so this handle and its
// queues are used by the GUI thread alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

    // Posts one result. A full segment is waited out for a bounded time, because the
    // library consumes results at once and a lost result would leave it waiting.
    bool postResult(int code, const std::string& text = std::string());

    // Posts one event, unless the library has left too many uncollected: events never
    // take the last part of the segment, so that results always find room.
    void postEvent(int code, const std::string& text);

    // After the farewell nothing more is posted; the queues' semaphores are released.
    void close();

  private:
    bool roomForEvent(size_t textLength);

    std::unique_ptr<PeerWatch> parent_;
    std::unique_ptr<Shm> shm_;
    std::unique_ptr<ShmQueue> results_;
    std::unique_ptr<ShmQueue> events_;
    bool closed_ = false;
    bool dropping_ = false;
};
