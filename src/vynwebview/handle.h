// The one library state record of the process and the internal entry points around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "peer_process.h"
#include "protocol.h"
#include "shm.h"
#include "shm_queue.h"

struct Handle_t {
    std::string name;
    uint64_t shmSize = 0;
    std::unique_ptr<Shm> shm;
    std::unique_ptr<ShmQueue> commandQueue;
    std::unique_ptr<ShmQueue> resultQueue;
    std::unique_ptr<ShmQueue> eventQueue;
    int32_t hostPid = 0;
    bool hostStarted = false;
    bool valid = false;
    int32_t initCount = 0;
    int32_t eventCount = 0;
    std::string logFile;
    // Watch on the launched host: ends waits when it dies, and reaps it after the farewell.
    std::unique_ptr<ChildProcess> host;
};

// The library state; null while the library is not initialised.
extern Handle_t* handler;

// Initialises if needed; true when the state is present and ready.
bool ensureReady();

// Launches the host program for the state; true when it was started.
bool runVynWebview(Handle_t* handle);

// The host program's path from VYN_WEBVIEW_PRG; null, with its error line, when unset.
const char* hostProgramPath();
// Writes the error line for a host path that names nothing the launch can start.
void reportUnusableHostPath(const char* path);
