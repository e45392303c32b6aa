// First-in, first-out queue of (code, text) messages inside the shared segment, with a
// named semaphore that counts the messages waiting.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "spin_wait.h"

class Shm;
class ShmSem;

// Why a message of `length` bytes found no room, when it is not that the message is larger
// than the segment can ever hold: "no room for N bytes now: the segment holds M messages
// waiting to be read", M counting the messages of the queues published in slots 1 to 3.
// Empty when the message would not fit even an empty segment or no message waits, so that
// a caller can say that instead.
std::string noRoomNow(Shm& shm, size_t length);
// The text of the short result a host answers in place of a result of `length` bytes that
// found no room: noRoomNow, else "the result is too large for the shared segment: N bytes".
std::string resultWithoutRoomText(Shm& shm, size_t length);

class ShmQueue {
  public:
    // Creator: allocates queue n's header and publishes it in slot n. Opener: finds the
    // header through slot n. Both create or open the semaphore "sem_<segment>_<n>".
    ShmQueue(Shm* shm, int n, bool owner);
    ~ShmQueue();
    ShmQueue(const ShmQueue&) = delete;
    ShmQueue& operator=(const ShmQueue&) = delete;

    // Closes the semaphore whatever the role (the creator also removes its name).
    void cleanup();
    // Wakes a thread that waits on this queue after the segment was given up (its peer
    // ended), so that its wait ends without a message. Any thread may call it.
    void wakeWaiterOfLostSegment();

    // Appends a message. False when it could not be delivered: the segment is exhausted
    // (nothing is left allocated), or it cannot be used any more.
    bool enqueue(int code, const std::string& text);
    bool enqueue(int code);
    bool enqueue(int code, const char* text, size_t length);

    // Appends a message whose text of `length` bytes fill(char* at) writes straight into
    // the segment, so that a text built for sending is not first built elsewhere and then
    // copied. Same result as enqueue.
    //
    // A text of up to kFilledUnderLock bytes is written while the segment lock is held, so
    // that its blocks are allocated, filled and linked in one hold: the lock's lines and
    // the queue's are touched once per message. A longer text is written between the hold
    // that allocates its blocks and the hold that links them, so that the peer is not kept
    // from the segment while it is copied.
    template <typename Fill>
    bool enqueueWith(int code, size_t length, Fill&& fill) {
        if (length <= kFilledUnderLock) {
            Hold hold(*shm_);
            char* at = hold ? reserve(length) : nullptr;
            if (at == nullptr) {
                return false;
            }
            fill(at);
            if (!link(code)) {
                return false;
            }
        } else {
            char* at = reserve(length);
            if (at == nullptr) {
                return false;
            }
            fill(at);
            Hold hold(*shm_);
            if (!hold || !link(code)) {
                return false;
            }
        }
        announce();
        return true;
    }

    static constexpr size_t kFilledUnderLock = 1024;

    // How long a blocking dequeue polls before it sleeps; the platform's budget of a short
    // wait unless set. Set by the one thread that dequeues.
    void setWaitBudget(spinwait::Budget budget) { waitBudget_ = budget; }

    // Removes the first message. With wait false, returns false at once when none is
    // waiting. A blocking wait gives false when the peer has ended or the wait failed.
    bool dequeue(int& code, std::string& text, bool wait);

    // As dequeue, but hands the text to take(const char* text, size_t length) where it lies
    // in the segment, before the message's blocks are released; take copies what it keeps.
    template <typename Take>
    bool dequeueWith(int& code, bool wait, Take&& take) {
        const char* text = nullptr;
        size_t length = 0;
        if (!claim(code, text, length, wait)) {
            return false;
        }
        Claimed claimed(*this);
        take(text, length);
        return true;
    }

    // Messages in the queue, or -1 when the segment cannot be used. The count kept in the
    // segment is clamped to what can be true: 0 without a first message, else at least 1
    // and at most as many as the segment can hold.
    int depth();

    // Whether the header and the semaphore were obtained.
    bool ok() const { return header_ != nullptr && sem_ != nullptr; }
    int number() const { return n_; }

  private:
    // Holds the segment lock for a scope (the lock nests, so the allocator's own holds
    // inside cost nothing more).
    class Hold {
      public:
        explicit Hold(Shm& shm);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const { return held_; }

      private:
        Shm& shm_;
        bool held_;
    };

    // Allocates the blocks of a message with a text of `length` bytes under one hold of the
    // lock and returns where the text goes (its terminator is written); null when they
    // cannot be had.
    char* reserve(size_t length);
    // Fills the node of the reserved message and links it at the tail; the caller holds
    // the lock. False when the queue is found damaged.
    bool link(int code);
    // Posts the semaphore for a linked message, once the lock is released.
    void announce();
    // Takes and unlinks the first message; its text stays in the segment until release().
    bool claim(int& code, const char*& text, size_t& length, bool wait);
    void release();

    // Releases the claimed message when the taker is done, whatever happens in it.
    class Claimed {
      public:
        explicit Claimed(ShmQueue& queue) : queue_(queue) {}
        ~Claimed() { queue_.release(); }
        Claimed(const Claimed&) = delete;
        Claimed& operator=(const Claimed&) = delete;

      private:
        ShmQueue& queue_;
    };

    Shm* shm_;
    // Payload and node of the message being appended or taken.
    int payload_ = -1;
    int node_ = -1;
    unsigned char* header_ = nullptr;
    std::unique_ptr<ShmSem> sem_;
    bool owner_;
    int n_;
    spinwait::Budget waitBudget_;
};
