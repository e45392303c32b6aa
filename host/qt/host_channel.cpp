#include "host_channel.h"

#include <algorithm>
#include <chrono>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "log.h"
#include "peer_process.h"
#include "shm.h"
#include "shm_queue.h"
#include "vynwebview.h"

namespace {

// Events in the segment beyond this count wait in the host until the library collects.
constexpr int kMaxEventsWaiting = 4096;
// Once this much event text has waited and all of it is posted, the heap's free memory goes
// back to the system: a flood leaves no lasting weight.
constexpr size_t kTrimAfterBytes = 16u << 20;
// Segment bytes that events leave for commands and results.
constexpr long kReservedBytes = 1L << 20;
// What an otherwise empty segment may hold besides one large event: its header, small
// messages.
constexpr long kHeaderRoom = 64L << 10;
// Block headers of one message (text block and queue node), with room to spare.
constexpr long kMessageOverhead = 1 + 16 + 3 * 16;
constexpr auto kResultRetryFor = std::chrono::seconds(2);
// An event refused this long while no other event waits in the segment is not going to fit.
constexpr auto kEventStuckFor = std::chrono::seconds(2);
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
    // A text larger than the whole segment can never be placed: no use waiting for it.
    bool mayFit = text.size() + kMessageOverhead < shm_->size();
    auto deadline = std::chrono::steady_clock::now() + kResultRetryFor;
    while (!(mayFit && results_->enqueue(code, text))) {
        if (!shm_->usable()) {
            logMessage(kLogError, "cannot post the result %d: the segment is unusable\n", code);
            return false;
        }
        if (!mayFit || std::chrono::steady_clock::now() >= deadline) {
            // The caller waits for an answer to every command: a short one takes the place
            // of the one that does not fit.
            logMessage(kLogError, "cannot post the result %d (%zu bytes of text); answering %d\n",
                       code, text.size(), VYN_ERROR_BAD_ARGUMENT);
            return results_->enqueue(VYN_ERROR_BAD_ARGUMENT,
                                     resultWithoutRoomText(*shm_, text.size()));
        }
        std::this_thread::sleep_for(kResultRetryStep);
    }
    return true;
}

long HostChannel::eventBudget() {
    int top = 0, freeCount = 0, freeBytes = 0, usedCount = 0, usedBytes = 0;
    double fill = 0;
    if (!shm_->info(top, freeCount, freeBytes, usedCount, usedBytes, fill)) {
        return 0;
    }
    // Free blocks are reused whole and never split, so this errs on the side of keeping
    // room for results.
    long untouched = static_cast<long>(shm_->size()) - top;
    long room = untouched > freeBytes ? untouched : freeBytes;
    return room - kReservedBytes;
}

size_t HostChannel::maxEventText() const {
    // The segment's own header and a few small messages take some room as well.
    long most = static_cast<long>(shm_->size()) - kReservedBytes - kMessageOverhead - kHeaderRoom;
    return most > 0 ? static_cast<size_t>(most) : 0;
}

void HostChannel::postEvent(int code, int wv, std::string text, std::string standIn) {
    if (closed_) {
        return;
    }
    if (text.size() > maxEventText() && !standIn.empty()) {
        outbox_.push(code, wv, std::move(standIn));
    } else if (text.size() > maxEventText()) {
        // It could never be placed, and would hold up every event behind it.
        outbox_.pushLost(1, "an event of " + std::to_string(text.size()) +
                                " bytes is larger than the segment takes");
    } else {
        outbox_.push(code, wv, std::move(text), std::move(standIn));
    }
    peakWaiting_ = std::max(peakWaiting_, outbox_.bytes());
    flushEvents();
}

void HostChannel::flushEvents() {
    if (closed_ || outbox_.empty()) {
        return;
    }
    int waiting = events_->depth();
    if (waiting < 0 || waiting >= kMaxEventsWaiting) {
        return;
    }
    long budget = eventBudget();
    bool headRefused = false;
    outbox_.drain([&](const EventOutbox::Event& event) {
        long needed = static_cast<long>(event.text.size()) + kMessageOverhead;
        if (waiting >= kMaxEventsWaiting || needed > budget ||
            !events_->enqueue(event.code, event.text)) {
            // Refused with no event of ours in the segment: the library is not behind, the
            // segment is taken by something else.
            headRefused = waiting == 0;
            return false;
        }
        ++waiting;
        budget -= needed;
        return true;
    });
    if (outbox_.empty() && peakWaiting_ >= kTrimAfterBytes) {
        peakWaiting_ = 0;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }
    auto now = std::chrono::steady_clock::now();
    if (!headRefused) {
        stuckSince_.reset();
        return;
    }
    if (!stuckSince_) {
        stuckSince_ = now;
        return;
    }
    if (now - *stuckSince_ >= kEventStuckFor) {
        stuckSince_.reset();
        outbox_.replaceFirst("no room in the segment for " + std::to_string(outbox_.firstSize()) +
                             " bytes of event text for 2 s");
        flushEvents();
    }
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
