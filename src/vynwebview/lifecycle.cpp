// Library state and lifecycle: lazy start, ping, quit handshake and teardown.
#include <cstdlib>
#include <memory>
#include <string>

#include "api_guard.h"
#include "channel.h"
#include "handle.h"
#include "host_launch.h"
#include "library_locks.h"
#include "log.h"
#include "protocol.h"
#include "shm_sem.h"
#include "spin_wait.h"
#include "vynwebview.h"

Handle_t* handler = nullptr;

static_assert(protocol::kFarewell == VYN_FAREWELL,
              "the header and the table agree on the farewell");

namespace {

// How long the library waits for the host to exit after its farewell before leaving it to
// end by itself (it is collected later).
constexpr int kReapTimeoutMs = 1000;
// How long a new run waits for the host of the previous run to end when the platform keeps
// its named objects alive until then.
constexpr int kEarlierHostTimeoutMs = 3000;
// How long cleanup waits for the farewell (sending quit included) before it ends the host.
constexpr int kFarewellTimeoutMs = 3000;
// How long a host that is asked to end gets before it is forced to.
constexpr int kTerminateGraceMs = 1000;

// How long the host has for its first result, counted from the first wait for one, before it
// is taken for a host that never attached to the segment (VYN_WEBVIEW_START_TIMEOUT_MS, in
// ms). Well above the slowest start of a real host.
constexpr int kStartTimeoutMs = 30000;
constexpr const char* kStartTimeoutVariable = "VYN_WEBVIEW_START_TIMEOUT_MS";

// The start bound of this run: the variable when it is a positive number of milliseconds,
// else the default.
int startTimeoutMs() {
    const char* setting = std::getenv(kStartTimeoutVariable);
    if (setting == nullptr || *setting == '\0') {
        return kStartTimeoutMs;
    }
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    if (*end != '\0' || value <= 0 || value > 24L * 3600 * 1000) {
        logMessage(kLogWarning, "%s=%s is no time in milliseconds; using %d\n",
                   kStartTimeoutVariable, setting, kStartTimeoutMs);
        return kStartTimeoutMs;
    }
    return static_cast<int>(value);
}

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

// Runs a forked child inherited from its parent: never quit, never removed, never read.
Handle_t* foreignRuns = nullptr;

void inForkedChild() {
    resetLibraryLocksInForkedChild();
    logResetInForkedChild();
    if (handler != nullptr) {
        handler->nextForeign = foreignRuns;
        foreignRuns = handler;
        handler = nullptr;
    }
}

struct ForkWatch {
    ForkWatch() { callInForkedChild(&inForkedChild); }
} forkWatch;

// Makes the state the library's state; the event functions see it from now on.
void publish(Handle_t* state) {
    std::lock_guard<std::mutex> hold(libraryLocks().events);
    handler = state;
}

// A new state; ready only once everything has worked (the state starts not ready), so that a
// failure part-way never leaves a ready state with missing parts.
void buildState(Handle_t& handle) {
    handle.name = segmentNameForThisProcess();
    handle.ownerPid = currentProcessId();
    handle.shmSize = protocol::kSegmentSize;
    handle.startTimeoutMs = startTimeoutMs();
    if (!earlierHostEnded(kEarlierHostTimeoutMs)) {
        // Its objects, still in use under our names, must not be taken over.
        logMessage(kLogError, "the webview program of the previous run still holds %s\n",
                   handle.name.c_str());
        return;
    }
    handle.shm.reset(new Shm(handle.name.c_str(), handle.shmSize, true));
    if (!handle.shm->isValid()) {
        // Without a mapped segment neither the queues nor the host can work.
        return;
    }
    handle.commandQueue.reset(new ShmQueue(handle.shm.get(), protocol::kCommandQueue, true));
    handle.resultQueue.reset(new ShmQueue(handle.shm.get(), protocol::kResultQueue, true));
    handle.eventQueue.reset(new ShmQueue(handle.shm.get(), protocol::kEventQueue, true));
    if (!handle.commandQueue->ok() || !handle.resultQueue->ok() || !handle.eventQueue->ok()) {
        return;
    }
    // A caller waits for its command's answer and has nothing else to do meanwhile.
    handle.resultQueue->setWaitBudget(ShmSem::pollBudget(spinwait::Awaited::Answer));
    handle.hostStarted = runVynWebview(&handle);
    if (!handle.hostStarted) {
        return;
    }
    handle.watch.reset(new RunWatch(*handle.host, handle.inCleanup, handle.startTimeoutMs));
    handle.shm->setPeer(handle.watch.get());
    recordLink(handle, LinkOutcome::Established);
}

void createState() {
    applyLogLevelFromEnvironment();
    collectEndedHosts();
    std::unique_ptr<Handle_t> handle(new Handle_t());
    try {
        buildState(*handle);
    } catch (...) {
        // Even a failed start leaves its (not ready) state until cleanup.
        publish(handle.release());
        throw;
    }
    publish(handle.release());
}

// Drops events nobody collected, so that a full segment has room for the quit command.
void dropWaitingEvents(Handle_t& run) {
    std::lock_guard<std::mutex> hold(libraryLocks().events);
    int code;
    std::string text;
    while (run.eventQueue->dequeue(code, text, false)) {
    }
}

// Sends quit and waits for the farewell, dropping results that come before it. True when the
// farewell came.
bool sayGoodbye(Handle_t& run) {
    logMessage(kLogInfo, "Sending quit message\n");
    bool sent = run.commandQueue->enqueue(protocol::kQuit);
    if (!sent && run.shm->usable()) {
        dropWaitingEvents(run);
        sent = run.commandQueue->enqueue(protocol::kQuit);
    }
    if (!sent) {
        return false;
    }
    logMessage(kLogInfo, "Message sent\n");
    int code = 0;
    std::string text;
    do {
        logMessage(kLogInfo, "Getting result of quit message\n");
        if (!run.resultQueue->dequeue(code, text, true)) {
            return false;
        }
        logMessage(kLogInfo, "got %d\n", code);
        // A host that keeps answering with other codes never lets a wait time out: the
        // bound is looked at after every result too.
        if (code != protocol::kFarewell && run.watch->abandoned()) {
            return false;
        }
    } while (code != protocol::kFarewell);
    return true;
}

// The same with every wait bounded by kFarewellTimeoutMs.
bool quitHandshake(Handle_t& run) {
    run.watch->boundWaits(kFarewellTimeoutMs);
    const bool farewell = sayGoodbye(run);
    if (!farewell && run.watch->abandoned()) {
        logMessage(kLogError, "no farewell from the webview program within %d ms\n",
                   kFarewellTimeoutMs);
    }
    return farewell;
}

// After its farewell the host is given kReapTimeoutMs to exit, and is collected later when it
// takes longer; without a farewell it is ended and collected now.
void endHost(Handle_t& run, bool farewell) {
    if (run.host == nullptr) {
        return;
    }
    if (farewell ? run.host->reap(kReapTimeoutMs) : run.host->end(kTerminateGraceMs)) {
        return;
    }
    keepUntilEnded(std::move(run.host));
}

// A host that never answered and has taken none of the commands sent to it (it never
// attached to the segment, or has not got that far in its start) has begun nothing that a
// farewell would close: it is ended at once instead of being waited for.
bool neverServed(Handle_t& run) {
    if (run.answered || run.commandsSent == 0 || run.watch == nullptr) {
        return false;
    }
    run.watch->boundWaits(kFarewellTimeoutMs);
    return run.commandQueue->depth() == run.commandsSent;
}

void closeRun(Handle_t* run) {
    if (run->ownerPid != currentProcessId()) {
        // Not this process's run: leave it to its owner.
        publish(nullptr);
        run->nextForeign = foreignRuns;
        foreignRuns = run;
        return;
    }
    run->inCleanup = true;
    const bool farewell = run->valid && !neverServed(*run) && quitHandshake(*run);
    endHost(*run, farewell);
    publish(nullptr);
    run->eventQueue.reset();
    run->resultQueue.reset();
    run->commandQueue.reset();
    run->shm.reset();
    delete run;
}

// A cleanup's hold on the library: a pending cleanup for its whole run, then the command
// lock; released in the opposite order, so that waiting calls start a new run.
class CleanupHold {
  public:
    CleanupHold() : life_(libraryLocks().lifecycle) {
        libraryLocks().cleanupsPending.fetch_add(1);
        libraryLocks().command.lock();
    }
    ~CleanupHold() {
        libraryLocks().cleanupsPending.fetch_sub(1);
        libraryLocks().command.unlock();
    }
    CleanupHold(const CleanupHold&) = delete;
    CleanupHold& operator=(const CleanupHold&) = delete;

  private:
    std::lock_guard<std::mutex> life_;
};

// Starts the library or counts the call; the caller holds the command turn.
void initLocked() {
    if (handler != nullptr) {
        ++handler->initCount;
        return;
    }
    createState();
}

}  // namespace

void endSilentHost(Handle_t& state) {
    logMessage(kLogError,
               "the webview program did not answer within %d ms of its start; ending it\n",
               state.startTimeoutMs);
    // A host that outlives even that is handed on by the cleanup; the watch still refers
    // to it until then.
    if (state.host != nullptr) {
        state.host->end(kTerminateGraceMs);
    }
}

bool ensureReady() {
    guardedCall("vyn_webview_init", [] { initLocked(); });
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
    handle->hostLog = std::move(launched.log);
    if (launched.process == nullptr) {
        return false;
    }
    handle->hostPid = static_cast<int32_t>(launched.process->pid());
    handle->host = std::move(launched.process);
    return true;
}

extern "C" {

VYN_API void vyn_webview_init(void) {
    commandCall("vyn_webview_init", [] { initLocked(); });
}

VYN_API bool vyn_webview_valid(void) {
    return commandCall("vyn_webview_valid", false, [] {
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
        // A cleanup is bounded and must not stop halfway: its waits are no place to end.
        CancelHold strict(true);
        CleanupHold hold;
        collectEndedHosts();
        if (handler != nullptr) {
            closeRun(handler);
        }
    });
}

VYN_API void vyn_webview_env(char* entries[]) {
    commandCall("vyn_webview_env", [entries] {
        if (entries == nullptr) {
            return;
        }
        for (char** entry = entries; *entry != nullptr && **entry != '\0'; ++entry) {
            installEnvEntry(*entry);
        }
    });
}

}  // extern "C"
