// The process on the other side of the segment. Waits that could last for ever (a result,
// the segment lock) ask it now and then whether that process still exists, so that a
// peer that died does not hang the waiter.
#pragma once

// How often a blocked wait asks its peer whether it is still alive.
constexpr int kPeerCheckIntervalMs = 100;
// The same for a watch that is told when its peer ends: only a fallback, which an idle
// process should not pay for often.
constexpr int kQuietPeerCheckIntervalMs = 30000;

class PeerWatch {
  public:
    virtual ~PeerWatch() = default;
    // False once the peer process has ended. Never reaps or signals it.
    virtual bool alive() = 0;
    // An OS handle that becomes signalled when the peer ends, for backends whose waits can
    // watch it together with the semaphore; null when there is none (waits then ask
    // alive() every kPeerCheckIntervalMs).
    virtual void* waitHandle() { return nullptr; }
    // True when alive() said false because this process gave the wait up (a bound ran out,
    // the run is being closed), not because the peer ended: no sign of the peer's death.
    virtual bool abandoned() { return false; }
    // How long a blocked wait sleeps between two alive() questions: long for a watch that
    // has its waiters woken when the peer ends, so that an idle wait costs nothing.
    virtual int checkIntervalMs() { return kPeerCheckIntervalMs; }
};
