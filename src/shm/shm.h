// Handle of the named shared segment: allocator, slot table, lock and statistics over the
// platform backend.
#pragma once

#include <cstddef>
#include <memory>

class PeerWatch;
class ShmApiBase;
class ShmSem;

class Shm {
  public:
    // Creates (owner) or opens the segment `name` with `size` usable bytes.
    Shm(const char* name, size_t size, bool owner);
    ~Shm();
    Shm(const Shm&) = delete;
    Shm& operator=(const Shm&) = delete;

    bool isValid() const;
    const char* name() const;
    size_t size() const;

    int alloc(size_t n);
    // m bytes from the rest of the block alloc just returned for dataOffset, or -1.
    int allocBehind(int dataOffset, size_t m);
    void free(int offset);
    // Address of a data offset in this mapping; null for -1. No range check.
    void* ref(int offset) const;
    int slot(int n) const;
    void setSlot(int n, int value);
    bool lock();
    // The lock if it can be had within timeoutUs microseconds; false otherwise.
    bool tryLock(unsigned timeoutUs);
    void unlock();
    // A new semaphore handle; the caller owns it.
    ShmSem* sem(const char* name, bool owner);
    bool info(int& top, int& freeCount, int& freeBytes, int& usedCount, int& usedBytes,
              double& fillRatio);

    // Peer whose death ends blocking waits on this segment and its queues.
    void setPeer(PeerWatch* peer);
    PeerWatch* peer() const;
    // False once the segment is invalid, damaged, or its peer died holding the lock.
    bool usable() const;
    bool peerLost() const;
    // The block of a data offset lies inside the carved area with at least minCapacity bytes.
    bool dataBlockOk(int dataOffset, size_t minCapacity) const;
    // The capacity of that block as it was checked (-1 when unsound): the other side may
    // change the word, so the caller uses this value instead of reading it again.
    int dataCapacity(int dataOffset) const;
    void markCorrupt(const char* what, int value);
    void markPeerLost();
    // The calling thread's nesting depth of the lock.
    int lockDepth() const;

  private:
    std::unique_ptr<ShmApiBase> api_;
};
