#include "host_channel.h"

#include <chrono>
#include <thread>

#include "log.h"
#include "peer_process.h"
#include "shm.h"
#include "shm_queue.h"

namespace {

// Events waiting beyond this count are dropped until the library collects some.
constexpr int kMaxEventsWaiting = 4096;
// Segment bytes that events leave for commands and results.
constexpr long kReservedBytes = 1L << 20;
constexpr auto kResultRetryFor = std::chrono::seconds(5);
constexpr auto kResultRetryStep = std::chrono::milliseconds(20);

}  // namespace

HostChannel::HostChannel(const char* segment, size_t size, int resultQueue, int eventQueue)
    : parent_(watchParentProcess()), shm_(std::make_unique<Shm>(segment, size, false)) {
    if (!shm_->isValid()) {
        return;
    }
    shm_->setPeer(parent_.get());
    results_ = std::make_unique<ShmQueue>(shm_.get(), resultQueue, false);
    events_ = std::make_unique<ShmQueue>(shm_.get(), eventQueue, false);
}

HostChannel::~HostChannel() {
    close();
}

bool HostChannel::ok() const {
    return shm_->isValid() && results_ != nullptr && results_->ok() && events_->ok();
}

bool HostChannel::postResult(int code, const std::string& text) {
    if (closed_) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kResultRetryFor;
    while (!results_->enqueue(code, text)) {
        if (!shm_->usable() || std::chrono::steady_clock::now() >= deadline) {
            logMessage(kLogError, "cannot post the result %d (%zu bytes of text)\n", code,
                       text.size());
            return false;
        }
        std::this_thread::sleep_for(kResultRetryStep);
    }
    return true;
}

bool HostChannel::roomForEvent(size_t textLength) {
    int waiting = events_->depth();
    if (waiting < 0 || waiting >= kMaxEventsWaiting) {
        return false;
    }
    int top = 0, freeCount = 0, freeBytes = 0, usedCount = 0, usedBytes = 0;
    double fill = 0;
    if (!shm_->info(top, freeCount, freeBytes, usedCount, usedBytes, fill)) {
        return false;
    }
    // Free blocks are reused whole and never split, so count only the untouched space;
    // this errs on the side of keeping room for results.
    long untouched = static_cast<long>(shm_->size()) - top;
    long needed = static_cast<long>(textLength) + 1 + 16 + 3 * 16;
    return untouched - needed >= kReservedBytes || freeBytes - needed >= kReservedBytes;
}

void HostChannel::postEvent(int code, const std::string& text) {
    if (closed_) {
        return;
    }
    if (!roomForEvent(text.size()) || !events_->enqueue(code, text)) {
        if (!dropping_) {
            logMessage(kLogWarning, "events are not being collected; dropping event %d\n", code);
            dropping_ = true;
        }
        return;
    }
    dropping_ = false;
}

void HostChannel::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (results_ != nullptr) {
        results_->cleanup();
    }
    if (events_ != nullptr) {
        events_->cleanup();
    }
}
