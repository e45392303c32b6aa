// Result records handed to callers, the event functions and the release of records.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api_guard.h"
#include "channel.h"
#include "handle.h"
#include "json.h"
#include "library_locks.h"
#include "log.h"
#include "protocol.h"
#include "records.h"
#include "shm.h"
#include "version.h"
#include "vynwebview.h"

namespace {

// Every record is allocated whole, whatever its kind, and zero-filled.
vyn_data_t* newRecord(int kind) {
    auto* data = static_cast<vyn_data_t*>(std::calloc(1, sizeof(vyn_data_t)));
    if (data != nullptr) {
        data->kind = kind;
    }
    return data;
}

// The extra byte holds the terminator, so 5 bytes of text take 6. An empty text still gets a block
// of its own, which leaves null to mean a failed allocation.
char* copyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The kind decides which text the record owns, so a caller must leave it unchanged. The text goes
// first, because its pointer lies inside the record.
void do_free_data(vyn_data_t* data) {
    if (data == nullptr) {
        return;
    }
    switch (data->kind) {
        case VYN_DATA_VERSION:
            break;
        case VYN_DATA_EVENT:
            std::free(data->event.text);
            break;
        case VYN_DATA_JS_RESULT:
            std::free(data->jsResult.text);
            break;
        case VYN_DATA_INFO:
            std::free(data->info.logFile);
            break;
        // With an unknown kind the layout is unknown as well, so nothing is freed, not even the
        // record itself.
        default:
            logMessage(kLogError, "UNEXPECTED: data kind %d cannot be freed\n", data->kind);
            return;
    }
    std::free(data);
}

// The segment lock for a poll: taken within kPollLockBound or not at all, so that a poll
// never waits behind a command or a host that holds the lock. The event queue's own holds
// nest inside it.
class SegmentHold {
  public:
    // The bound is passed as a plain count of microseconds, here 400. The outcome is kept so that
    // the destructor unlocks only what was really taken.
    explicit SegmentHold(Shm& shm)
        : shm_(shm), held_(shm.tryLock(static_cast<unsigned>(kPollLockBound.count()))) {}
    ~SegmentHold() {
        if (held_) {
            shm_.unlock();
        }
    }
    SegmentHold(const SegmentHold&) = delete;
    SegmentHold& operator=(const SegmentHold&) = delete;
    explicit operator bool() const { return held_; }

  private:
    Shm& shm_;
    bool held_;
};

}  // namespace

// Both allocations are tried before either is checked. As free accepts null, one cleanup path
// covers a failure of either or both. On success the record owns the copy.
vyn_data_t* newMessageRecord(int kind, int code, const char* text, size_t length) {
    vyn_data_t* data = newRecord(kind);
    char* copy = copyText(text, length);
    if (data == nullptr || copy == nullptr) {
        std::free(data);
        std::free(copy);
        return nullptr;
    }
    // Kinds 2 and 3 share one layout.
    data->event.code = code;
    data->event.text = copy;
    return data;
}

extern "C" {

// Takes no lock and never starts the library, so it also works before init and during a cleanup.
VYN_API vyn_data_t* vyn_webview_version(void) {
    vyn_data_t* data = newRecord(VYN_DATA_VERSION);
    if (data != nullptr) {
        data->version.major = VYN_VERSION_MAJOR;
        data->version.minor = VYN_VERSION_MINOR;
        data->version.patch = VYN_VERSION_PATCH;
    }
    return data;
}

VYN_API vyn_data_t* vyn_webview_info(void) {
    return commandCall("vyn_webview_info", static_cast<vyn_data_t*>(nullptr), []() -> vyn_data_t* {
        // This starts the library when there is no state yet; otherwise it adds one to initCount,
        // so the count reported below includes this call.
        if (!ensureReady()) {
            return nullptr;
        }
        vyn_info_t stats{};
        // Taken before the command, so its own blocks are not counted.
        if (!handler->shm->info(stats.top, stats.freeCount, stats.freeBytes, stats.usedCount,
                                stats.usedBytes, stats.fillRatio)) {
            recordLink(*handler, LinkOutcome::Failed);
            return nullptr;
        }
        int result = 0;
        if (!sendCommand(protocol::kInfo, JSON().dump(1, " ")) || !receiveResult(result)) {
            return nullptr;
        }
        // A negative depth means the queue could not be read and counts as none waiting: 5 events
        // handed out and 2 waiting give 7, while a depth of -1 gives 5.
        int waiting = handler->eventQueue->depth();
        vyn_data_t* data = newRecord(VYN_DATA_INFO);
        char* logFile = copyText(handler->logFile.data(), handler->logFile.size());
        if (data == nullptr || logFile == nullptr) {
            std::free(data);
            std::free(logFile);
            return nullptr;
        }
        stats.hostResult = result;
        stats.initCount = handler->initCount;
        stats.eventsReceived = handler->eventCount + (waiting > 0 ? waiting : 0);
        // From here the record owns the copied path, and do_free_data releases it with the record.
        stats.logFile = logFile;
        data->info = stats;
        return data;
    });
}

VYN_API int vyn_webview_events_waiting(void) {
    return guardedCall("vyn_webview_events_waiting", 0, [] {
        EventTurn turn;
        // The state pointer is read only after the turn is held, because publish() swaps it under
        // the same lock. A result of 0 can therefore mean busy or not ready as well as empty.
        if (!turn || handler == nullptr || !handler->valid) {
            return 0;
        }
        SegmentHold hold(*handler->shm);
        if (!hold) {
            return 0;
        }
        int waiting = handler->eventQueue->depth();
        if (waiting < 0) {
            recordLink(*handler, LinkOutcome::Failed);
            return 0;
        }
        return waiting;
    });
}

VYN_API vyn_data_t* vyn_webview_get_event(void) {
    return guardedCall("vyn_webview_get_event", static_cast<vyn_data_t*>(nullptr),
                       []() -> vyn_data_t* {
                           EventTurn turn;
                           if (!turn || handler == nullptr || !handler->valid) {
                               return nullptr;
                           }
                           // Declared after the turn, so it is released first: the segment is
                           // unlocked while the state still cannot be swapped.
                           SegmentHold hold(*handler->shm);
                           if (!hold) {
                               return nullptr;
                           }
                           int code = 0;
                           vyn_data_t* event = nullptr;
                           // The record takes its copy of the text straight from the segment.
                           if (!handler->eventQueue->dequeueWith(
                                   code, false, [&](const char* text, size_t length) {
                                       // The record is built with code 0 as a placeholder; the
                                       // real code is filled in once dequeueWith has returned.
                                       event = newMessageRecord(VYN_DATA_EVENT, 0, text, length);
                                   })) {
                               recordLink(*handler, LinkOutcome::Failed);
                               return nullptr;
                           }
                           // Counts events taken from the queue, not records delivered: a dequeued
                           // event is counted even when its record could not be allocated and the
                           // caller gets null.
                           ++handler->eventCount;
                           if (event != nullptr) {
                               event->event.code = code;
                           }
                           return event;
                       });
}

// Uses the error barrier without a command turn, so a record can be freed while another thread's
// command is waiting for its result. Null is accepted and does nothing.
VYN_API void vyn_webview_free_data(vyn_data_t* data) {
    guardedCall("vyn_webview_free_data", [data] { do_free_data(data); });
}

}  // extern "C"
