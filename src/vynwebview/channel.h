// The command channel of the library: sending a command, reading its result, and the one
// decision of whether the library is ready. Every failure other than a full segment puts
// the library into its not-ready state.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "handle.h"
#include "json_writer.h"
#include "shm_queue.h"

// What an operation on the link to the host showed about it.
enum class LinkOutcome {
    // The segment, the queues and the host are all there: the library is ready.
    Established,
    // An operation failed without losing an awaited result (a full segment, a refused
    // lock): the link is broken only when the segment cannot be used any more.
    Failed,
    // A result that was waited for cannot come any more: the link is broken.
    ResultLost,
};

// Decides and records whether the state is ready after the outcome; the only place that
// sets or clears readiness. Returns whether the state is ready now.
bool recordLink(Handle_t& state, LinkOutcome outcome);

// A command's payload as it goes into the segment: a text, copied, or a flat JSON object,
// rendered there in place at its exact size. Refers to what it is made from.
class CommandPayload {
  public:
    CommandPayload(const std::string& text) noexcept : text_(text) {}
    CommandPayload(const char* text) noexcept : text_(text) {}
    CommandPayload(const JSONFlatObject& object) noexcept : object_(&object) {}

    size_t size() const noexcept { return object_ != nullptr ? object_->size() : text_.size(); }
    // Writes exactly size() bytes.
    void write(char* at) const noexcept {
        if (object_ != nullptr) {
            object_->write(at);
        } else if (!text_.empty()) {
            std::memcpy(at, text_.data(), text_.size());
        }
    }

  private:
    std::string_view text_;
    const JSONFlatObject* object_ = nullptr;
};

// The commands and results of one library state.
class CommandChannel {
  public:
    explicit CommandChannel(Handle_t& state) : state_(state) {}

    // Puts a command on the command queue. False when it was not delivered: the segment
    // was full (the state stays ready) or the link is broken (the state is now not ready).
    // A result found waiting before the command is sent answers no command of this process
    // (the host answered once too often, or a call gave its wait up): it is dropped with a
    // warning line, so that it never answers this command.
    bool send(int code, const CommandPayload& payload);

    // Waits for the next result. False when none can come (the state is now not ready).
    // The first form drops the result text; the second hands it to take(text, length)
    // while it still lies in the segment.
    bool receive(int& code);
    // A wait given up for a cleanup from another thread leaves the state as it is, so that
    // the cleanup can still say goodbye to the host.
    // A thread cancelled while it waits leaves its result owed: the host still sends it, and
    // the next receive takes it off first, so that it never answers a later command.
    template <typename Take>
    bool receiveWith(int& code, Take&& take) {
        OwedIfCancelled owed(state_);
        if (state_.watch != nullptr) {
            state_.watch->noteWaiting();
        }
        if (takeOwedResults() && state_.resultQueue->dequeueWith(code, true, take)) {
            owed.settled();
            state_.answered = true;
            if (state_.watch != nullptr) {
                state_.watch->noteAnswered();
            }
            return true;
        }
        owed.settled();
        if (state_.watch != nullptr && state_.watch->startTimedOut()) {
            endSilentHost(state_);
            recordLink(state_, LinkOutcome::ResultLost);
        } else if (state_.watch == nullptr || !state_.watch->abandoned()) {
            recordLink(state_, LinkOutcome::ResultLost);
        }
        return false;
    }

    // Sends a command and waits for its result code.
    bool roundTrip(int code, const CommandPayload& payload, int& result);

  private:
    // Counts the result of a receive that never settled: only the unwind of a cancelled
    // thread leaves one so.
    class OwedIfCancelled {
      public:
        explicit OwedIfCancelled(Handle_t& state) : state_(state) {}
        ~OwedIfCancelled() {
            if (!settled_) {
                ++state_.resultsOwed;
            }
        }
        OwedIfCancelled(const OwedIfCancelled&) = delete;
        OwedIfCancelled& operator=(const OwedIfCancelled&) = delete;
        void settled() { settled_ = true; }

      private:
        Handle_t& state_;
        bool settled_ = false;
    };

    void dropStaleResults();
    // Waits for and drops the results of cancelled calls; false when one cannot come.
    bool takeOwedResults();

    Handle_t& state_;
};

// The same, on the library state of the process (which must be present).
bool sendCommand(int code, const CommandPayload& payload);
bool receiveResult(int& code);
template <typename Take>
bool receiveResultWith(int& code, Take&& take) {
    return CommandChannel(*handler).receiveWith(code, take);
}
bool roundTrip(int code, const CommandPayload& payload, int& result);
