// Process services of the platform backend: ids, the environment, and watching the host
// program the library started (or, from the host's side, the library that started it).
#pragma once

#include <memory>
#include <string>

#include "peer.h"

// The segment name of this process: derived from the process id.
std::string segmentNameForThisProcess();

// Hands one NAME=value entry to the process environment without copying it.
void installEnvEntry(char* entry);

// A child process started by this one. alive() never reaps it, so the caller's own child
// handling is not disturbed while the library waits.
class ChildProcess : public PeerWatch {
  public:
    virtual ~ChildProcess() = default;
    // Waits up to timeoutMs for the process to end and collects its exit status, so that no
    // zombie is left behind. Never signals it. True when it has ended.
    virtual bool reap(int timeoutMs) = 0;
    virtual long pid() const = 0;
};

// The process that started this one; alive() is false once it has ended.
std::unique_ptr<PeerWatch> watchParentProcess();
