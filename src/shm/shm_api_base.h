// Platform-neutral part of a segment handle: the header pointers, the names, the lock
// nesting, and the first-fit block allocator (BlockAllocator) run over the mapping. The platform
// backend (ShmApi) derives from it, maps the segment and provides the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "block_allocator.h"
#include "peer.h"
#include "thread_annotations.h"

class ShmApiBase {
  public:
    ShmApiBase(const char* name, size_t size, bool owner);
    ShmApiBase(const ShmApiBase&) = delete;
    ShmApiBase& operator=(const ShmApiBase&) = delete;

    // Takes the segment lock (nesting per thread). False when the lock cannot be had:
    // the wait failed, or the peer died while the lock was held.
    virtual bool enterCritical() = 0;
    // Takes the segment lock if it can be had within timeoutUs microseconds (at once when
    // this thread holds it already); false otherwise, which says nothing about the peer.
    virtual bool tryEnterCritical(unsigned timeoutUs) = 0;
    virtual void leaveCritical() = 0;
    virtual ~ShmApiBase();
    virtual bool isValid() const = 0;

    // Data offset of a block of at least n bytes, or -1 when the segment is exhausted
    // (or cannot be used any more).
    int alloc(size_t n);
    // m bytes from the rest of the block that alloc just returned for dataOffset (see
    // BlockAllocator::allocBehind), or -1.
    int allocBehind(int dataOffset, size_t m);
    // Releases a block by its data offset; -1 is ignored.
    void release(int offset);
    // Allocator statistics under one hold of the lock. False when they cannot be taken.
    bool info(int& top, int& freeCount, int& freeBytes, int& usedCount, int& usedBytes,
              double& fillRatio);

    unsigned char* base() const { return base_; }
    unsigned char* slots() const { return slots_; }
    const char* name() const { return name_; }
    const char* lockName() const { return lockName_; }
    size_t size() const { return size_; }
    bool owner() const { return owner_; }
    // The calling thread's nesting depth of the segment lock (0 when it does not hold it).
    int lockDepth() const { return heldHere() ? lockDepth_ : 0; }

    // Peer whose death ends blocking waits; null waits without asking anybody.
    void setPeer(PeerWatch* peer) { peer_ = peer; }
    PeerWatch* peer() const { return peer_; }

    // False once the segment was found damaged or its peer died holding the lock.
    bool usable() const { return isValid() && !corrupt_ && !peerLost_ && !lockGivenUp_; }
    bool peerLost() const { return peerLost_; }
    bool corrupt() const { return corrupt_; }

    // The block whose data offset is given lies inside the carved area and has at least
    // minCapacity data bytes.
    bool dataBlockOk(int32_t dataOffset, size_t minCapacity) const;
    // The block's capacity, read once and checked like dataBlockOk; -1 when unsound.
    int32_t dataCapacity(int32_t dataOffset) const;
    // Records damage found in the segment; the first report is logged.
    void markCorrupt(const char* what, int32_t value);
    // Records that the peer ended while this handle waited on it; the first report is logged.
    void markPeerLost();

  protected:
    // When VYN_WEBVIEW_PREFAULT is on (1, on, yes, true), faults in every page of
    // the mapping now, so that messages are later written into pages that are already
    // there. Changes no byte, so an opener may do it while the segment is in use.
    void prefaultIfAsked();
    // The backend's way to fault pages in for writing without touching them; false when it
    // has none, and then every page is read once instead.
    virtual bool populate(unsigned char* at, size_t length);

    // The lock nests per thread: the thread that holds it is recorded, and only that thread
    // passes straight in; every other thread waits on the lock semaphore. Only the outermost
    // enter waits and only the outermost leave posts. waitLock() returns the backend's wait
    // result (Taken, Empty when the peer ended, Failed); postLock() releases the semaphore.
    // The depth is only ever touched by the holding thread.
    template <typename WaitLock>
    bool enterNested(WaitLock&& waitLock) {
        if (heldHere()) {
            ++lockDepth_;
            return true;
        }
        if (!isValid() || peerLost_) {
            return false;
        }
        const auto result = waitLock();
        using Result = std::decay_t<decltype(result)>;
        if (result != Result::Taken) {
            if (result == Result::Empty) {
                noteLockWaitEnded();
            }
            return false;
        }
        takeOwnership();
        return true;
    }
    // As enterNested, for a bounded attempt: a lock not had in time is no sign of anything.
    template <typename TryLock>
    bool tryEnterNested(TryLock&& tryLock) {
        if (heldHere()) {
            ++lockDepth_;
            return true;
        }
        if (!isValid() || peerLost_) {
            return false;
        }
        const auto result = tryLock();
        using Result = std::decay_t<decltype(result)>;
        if (result != Result::Taken) {
            return false;
        }
        takeOwnership();
        return true;
    }
    template <typename PostLock>
    void leaveNested(PostLock&& postLock) {
        if (lockDepth_ >= 2) {
            --lockDepth_;
            return;
        }
        lockDepth_ = 0;
        lockOwner_.store(std::thread::id(), std::memory_order_relaxed);
        threadannotations::releasing(&lockOwner_);
        postLock();
    }
    // A lock wait that ended without the lock: the peer died, or the wait was given up on
    // this side (the run is closing), after which the lock is not asked for again.
    void noteLockWaitEnded() {
        if (peer_ != nullptr && peer_->abandoned()) {
            lockGivenUp_ = true;
        } else {
            markPeerLost();
        }
    }
    bool heldHere() const {
        return lockOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void takeOwnership() {
        threadannotations::acquired(&lockOwner_);
        lockOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        lockDepth_ = 1;
    }

    unsigned char* base_ = nullptr;
    unsigned char* top_ = nullptr;
    unsigned char* slots_ = nullptr;
    unsigned char* usedHead_ = nullptr;
    unsigned char* freeHead_ = nullptr;
    char* name_ = nullptr;
    char* lockName_ = nullptr;
    // The thread holding the segment lock (none: the default id) and its nesting depth.
    std::atomic<std::thread::id> lockOwner_{};
    int32_t lockDepth_ = 0;
    uint64_t size_ = 0;
    bool owner_ = false;

    PeerWatch* peer_ = nullptr;
    // Set by whichever thread finds the damage or the peer's end; read by all.
    std::atomic<bool> corrupt_{false};
    std::atomic<bool> peerLost_{false};
    std::atomic<bool> lockGivenUp_{false};

  private:
    // The allocation procedure over this mapping; the caller holds the lock when it alters.
    BlockAllocator allocator() const;
    // Records damage the allocator found.
    void noteDamage(const AllocatorDamage& damage);
};
