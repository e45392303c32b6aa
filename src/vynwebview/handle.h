// The one library state record of the process (one run: segment, queues, host) and the
// internal entry points around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host_launch.h"
#include "peer_process.h"
#include "protocol.h"
#include "run_watch.h"
#include "shm.h"
#include "shm_queue.h"

struct Handle_t {
    std::string name;
    uint64_t shmSize = 0;
    // Watch on the launched host: ends waits when it dies, and reaps it after the farewell.
    std::unique_ptr<ChildProcess> host;
    // What the run's waits ask (the host's watch, the cleanup, the farewell bound).
    std::unique_ptr<RunWatch> watch;
    std::unique_ptr<Shm> shm;
    std::unique_ptr<ShmQueue> commandQueue;
    std::unique_ptr<ShmQueue> resultQueue;
    std::unique_ptr<ShmQueue> eventQueue;
    int32_t hostPid = 0;
    // How long the host has for its first result (see RunWatch).
    int startTimeoutMs = 0;
    // The process that started the run; a forked child never uses it.
    long ownerPid = 0;
    bool hostStarted = false;
    // Read by the event functions while a command may change it.
    std::atomic<bool> valid{false};
    // Set once a cleanup holds the run: its own waits are not given up for it.
    std::atomic<bool> inCleanup{false};
    int32_t initCount = 0;
    // Results the host still sends for calls whose threads were cancelled while they waited;
    // changed under the command turn only.
    int32_t resultsOwed = 0;
    std::atomic<int32_t> eventCount{0};
    std::string logFile;
    // The host's log of this run (null without one).
    std::unique_ptr<HostLog> hostLog;
    // Set once the host has answered a command. A host that ends before its first answer
    // is reported with the last lines of its log, once: they usually say why it ended.
    bool answered = false;
    // Commands put on the command queue before the first answer; with none answered, the
    // host has taken none of them while the queue still holds them all.
    int32_t commandsSent = 0;
    bool logTailReported = false;
    // A run inherited from the parent process, kept untouched for the life of the child.
    Handle_t* nextForeign = nullptr;
};

// The library state; null while the library is not initialised. Changed only while the
// command and the event locks are both held; read under either.
extern Handle_t* handler;

// Initialises if needed (the caller holds the command turn); true when the state is present
// and ready.
bool ensureReady();

// Ends a host whose first result did not come within the start bound, with one line.
void endSilentHost(Handle_t& state);

// Launches the host program for the state; true when it was started.
bool runVynWebview(Handle_t* handle);

// The host program's path from VYN_WEBVIEW_PRG; null, with its error line, when unset.
const char* hostProgramPath();
// Writes the error line for a host path that names nothing the launch can start.
void reportUnusableHostPath(const char* path);
