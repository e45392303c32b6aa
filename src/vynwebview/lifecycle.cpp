// Library state and lifecycle: lazy start, ping, quit handshake and teardown.
#include <cstdlib>
#include <string>

#include "api_guard.h"
#include "channel.h"
#include "handle.h"
#include "host_launch.h"
#include "log.h"
#include "protocol.h"
#include "vynwebview.h"

Handle_t* handler = nullptr;

static_assert(protocol::kFarewell == VYN_FAREWELL,
              "the header and the table agree on the farewell");

namespace {

// How long the library waits for the host to exit after its farewell before leaving it.
constexpr int kReapTimeoutMs = 1000;
// How long a new run waits for the host of the previous run to end when the platform keeps
// its named objects alive until then.
constexpr int kEarlierHostTimeoutMs = 3000;

// Names the library's own log level (1 error ... 4 debug, 0 silent); the default stays 3.
constexpr const char* kLogLevelVariable = "VYN_WEBVIEW_LOG_LEVEL";

// Read once per process, before the first line of the first run.
void applyLogLevelFromEnvironment() {
    static const bool applied = [] {
        setLogLevel(logLevelFromText(std::getenv(kLogLevelVariable), logLevel()));
        return true;
    }();
    (void)applied;
}

void createState() {
    applyLogLevelFromEnvironment();
    auto* handle = new Handle_t();
    handler = handle;
    // Ready only once everything below has worked (the state starts not ready), so that a
    // failure part-way, an exception included, never leaves a ready state with missing parts.
    handle->name = segmentNameForThisProcess();
    handle->initCount = 0;
    handle->eventCount = 0;
    handle->shmSize = protocol::kSegmentSize;
    if (!earlierHostEnded(kEarlierHostTimeoutMs)) {
        // Its objects, still in use under our names, must not be taken over.
        logMessage(kLogError, "the webview program of the previous run still holds %s\n",
                   handle->name.c_str());
        return;
    }
    handle->shm.reset(new Shm(handle->name.c_str(), handle->shmSize, true));
    if (!handle->shm->isValid()) {
        // Without a mapped segment neither the queues nor the host can work.
        return;
    }
    handle->commandQueue.reset(new ShmQueue(handle->shm.get(), protocol::kCommandQueue, true));
    handle->resultQueue.reset(new ShmQueue(handle->shm.get(), protocol::kResultQueue, true));
    handle->eventQueue.reset(new ShmQueue(handle->shm.get(), protocol::kEventQueue, true));
    if (!handle->commandQueue->ok() || !handle->resultQueue->ok() || !handle->eventQueue->ok()) {
        return;
    }
    handle->hostStarted = runVynWebview(handle);
    if (!handle->hostStarted) {
        return;
    }
    handle->shm->setPeer(handle->host.get());
    recordLink(*handle, LinkOutcome::Established);
}

// Drops events nobody collected, so that a full segment has room for the quit command.
void dropWaitingEvents() {
    int code;
    std::string text;
    while (handler->eventQueue->dequeue(code, text, false)) {
    }
}

void quitHandshake() {
    logMessage(kLogInfo, "Sending quit message\n");
    bool sent = handler->commandQueue->enqueue(protocol::kQuit);
    if (!sent && handler->shm->usable()) {
        dropWaitingEvents();
        sent = handler->commandQueue->enqueue(protocol::kQuit);
    }
    if (!sent) {
        return;
    }
    logMessage(kLogInfo, "Message sent\n");
    int code = 0;
    std::string text;
    do {
        logMessage(kLogInfo, "Getting result of quit message\n");
        if (!handler->resultQueue->dequeue(code, text, true)) {
            return;
        }
        logMessage(kLogInfo, "got %d\n", code);
    } while (code != protocol::kFarewell);
    if (handler->host != nullptr) {
        handler->host->reap(kReapTimeoutMs);
    }
}

}  // namespace

bool ensureReady() {
    vyn_webview_init();
    return handler != nullptr && handler->valid;
}

const char* hostProgramPath() {
    const char* program = std::getenv("VYN_WEBVIEW_PRG");
    if (program == nullptr) {
        logMessage(kLogError,
                   "VYN_WEBVIEW_PRG environment variable not set, cannot start webview program\n");
    }
    return program;
}

void reportUnusableHostPath(const char* path) {
    logMessage(kLogError, "%s does not exist or is not executable\n", path);
}

bool runVynWebview(Handle_t* handle) {
    const char* program = hostProgramPath();
    if (program == nullptr) {
        return false;
    }
    if (!hostProgramUsable(program)) {
        reportUnusableHostPath(program);
        return false;
    }
    LaunchedHost launched = launchHost(program, handle->name, handle->shmSize, hostLogPath());
    handle->logFile = launched.logFile;
    if (launched.process == nullptr) {
        return false;
    }
    handle->hostPid = static_cast<int32_t>(launched.process->pid());
    handle->host = std::move(launched.process);
    return true;
}

extern "C" {

VYN_API void vyn_webview_init(void) {
    guardedCall("vyn_webview_init", [] {
        if (handler != nullptr) {
            ++handler->initCount;
            return;
        }
        createState();
    });
}

VYN_API bool vyn_webview_valid(void) {
    return guardedCall("vyn_webview_valid", false, [] {
        if (!ensureReady()) {
            return false;
        }
        int code = -1;
        if (!sendCommand(protocol::kPing, std::string()) || !receiveResult(code)) {
            return false;
        }
        return code == 0;
    });
}

VYN_API void vyn_webview_cleanup(void) {
    guardedCall("vyn_webview_cleanup", [] {
        if (handler == nullptr) {
            return;
        }
        if (handler->valid) {
            quitHandshake();
        }
        if (handler->host != nullptr) {
            // Collect a host that has already ended; a live one is left to end by itself.
            handler->host->reap(0);
        }
        handler->eventQueue.reset();
        handler->resultQueue.reset();
        handler->commandQueue.reset();
        handler->shm.reset();
        delete handler;
        handler = nullptr;
    });
}

VYN_API void vyn_webview_env(char* entries[]) {
    guardedCall("vyn_webview_env", [entries] {
        if (entries == nullptr) {
            return;
        }
        for (char** entry = entries; *entry != nullptr && **entry != '\0'; ++entry) {
            installEnvEntry(*entry);
        }
    });
}

}  // extern "C"
