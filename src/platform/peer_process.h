// Process services of the platform backend: ids, the environment, and watching the host
// program the library started (or, from the host's side, the library that started it).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "peer.h"

// The segment name of this process: derived from the process id.
std::string segmentNameForThisProcess();

// The id of this process.
long currentProcessId();

// Installs one NAME=value entry in the process environment. The entry must stay valid:
// some platforms keep the pointer instead of a copy.
void installEnvEntry(char* entry);

// A child process started by this one. alive() never reaps it, so the caller's own child
// handling is not disturbed while the library waits.
class ChildProcess : public PeerWatch {
  public:
    virtual ~ChildProcess() = default;
    // Waits up to timeoutMs for the process to end and collects its exit status, so that no
    // zombie is left behind. Never signals it. True when it has ended.
    virtual bool reap(int timeoutMs) = 0;
    // Ends the process: asks it politely first and, when it has not ended after graceMs,
    // forces it; then collects it. True when it has been collected.
    virtual bool end(int graceMs) = 0;
    virtual long pid() const = 0;
};

// Waits up to timeoutMs for the host of an earlier run of this process to end, when the
// platform keeps named objects alive for as long as that host holds them (so a new run
// under the same names would meet them). True when no such host is left.
bool earlierHostEnded(int timeoutMs);

// Keeps a host that said farewell but has not ended yet until it ends, so that it is
// collected then and never stays a zombie: collectEndedHosts() collects the ones that have
// ended. Where named objects live as long as a process holds them, the next run waits for
// such a host instead (earlierHostEnded).
void keepUntilEnded(std::unique_ptr<ChildProcess> host);
void collectEndedHosts();

// Has handler run in the child process after every fork of this process, before fork
// returns there. Platforms without fork never call it.
void callInForkedChild(void (*handler)());

// The process that started this one; alive() is false once it has ended.
std::unique_ptr<PeerWatch> watchParentProcess();

// As watchParentProcess, for a process that should not wake on a timer while it waits
// for its parent: `ended` is called once, from a thread of the watch's own, when the
// parent ends (it should wake the waits), and the watch's waits ask alive() only every
// kQuietPeerCheckIntervalMs. Where the platform cannot tell when a process ends, this is
// watchParentProcess() and `ended` is never called. The watch stops calling `ended`
// when it is destroyed.
std::unique_ptr<PeerWatch> watchParentProcessQuietly(std::function<void()> ended);
