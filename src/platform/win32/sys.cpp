#include "sys.h"

#include <chrono>

#include "cancellation.h"
#include "log.h"
#include "peer.h"

namespace {

// A wait result as the messages print it: WAIT_FAILED shows as -1.
long waitCode(DWORD result) {
    return static_cast<long>(static_cast<LONG>(result));
}

void logWaitFailure(DWORD result) {
    logMessage(kLogError, "sem_wait error: %ld\n", waitCode(result));
}

}  // namespace

HANDLE sysShmCreate(const char* name, uint64_t length, bool& existed) {
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(length >> 32),
                                        static_cast<DWORD>(length & 0xFFFFFFFFu), name);
    existed = mapping != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return mapping;
}

HANDLE sysShmOpen(const char* name) {
    return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
}

void* sysMmap(HANDLE mapping, size_t length) {
    return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, length);
}

void sysMunmap(void* address) {
    UnmapViewOfFile(address);
}

HANDLE sysSemCreate(const char* name, LONG initial, bool& existed) {
    SetLastError(ERROR_SUCCESS);
    HANDLE sem = CreateSemaphoreA(nullptr, initial, kSemMaxCount, name);
    existed = sem != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return sem;
}

HANDLE sysSemOpen(const char* name) {
    return OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name);
}

void sysSemPost(HANDLE sem) {
    ReleaseSemaphore(sem, 1, nullptr);
}

bool sysSemReset(HANDLE sem, LONG count) {
    // The count never exceeds the maximum, so this many tries empty it.
    for (LONG i = 0; i <= kSemMaxCount; ++i) {
        DWORD result = WaitForSingleObject(sem, 0);
        if (result == WAIT_TIMEOUT) {
            break;
        }
        if (result != WAIT_OBJECT_0) {
            return false;
        }
    }
    if (count == 0) {
        return WaitForSingleObject(sem, 0) == WAIT_TIMEOUT;
    }
    LONG previous = -1;
    return ReleaseSemaphore(sem, count, &previous) && previous == 0;
}

SemWait sysSemTryWait(HANDLE sem) {
    DWORD result = WaitForSingleObject(sem, 0);
    if (result == WAIT_OBJECT_0) {
        return SemWait::Taken;
    }
    if (result == WAIT_TIMEOUT) {
        return SemWait::Empty;
    }
    logWaitFailure(result);
    return SemWait::Failed;
}

SemWait sysSemTryWaitFor(HANDLE sem, unsigned timeoutUs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        const SemWait result = sysSemTryWait(sem);
        if (result != SemWait::Empty || Clock::now() >= deadline) {
            return result;
        }
        SwitchToThread();
    }
}

SemWait sysSemWait(HANDLE sem, PeerWatch* peer) {
    if (peer == nullptr) {
        DWORD result = WaitForSingleObject(sem, INFINITE);
        if (result == WAIT_OBJECT_0) {
            return SemWait::Taken;
        }
        logWaitFailure(result);
        return SemWait::Failed;
    }
    HANDLE process = static_cast<HANDLE>(peer->waitHandle());
    if (process != nullptr) {
        // The semaphore comes first, so a unit posted just before the peer ended is taken.
        HANDLE objects[2] = {sem, process};
        DWORD result = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            return SemWait::Taken;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            return sysSemTryWait(sem) == SemWait::Taken ? SemWait::Taken : SemWait::Empty;
        }
        logWaitFailure(result);
        return SemWait::Failed;
    }
    for (;;) {
        DWORD result = WaitForSingleObject(sem, static_cast<DWORD>(peer->checkIntervalMs()));
        if (result == WAIT_OBJECT_0) {
            return SemWait::Taken;
        }
        if (result != WAIT_TIMEOUT) {
            logWaitFailure(result);
            return SemWait::Failed;
        }
        if (!peer->alive()) {
            // The peer may have posted just before it ended.
            return sysSemTryWait(sem) == SemWait::Taken ? SemWait::Taken : SemWait::Empty;
        }
    }
}

// Threads of this platform are not cancelled from outside: holds and windows change nothing.
CancelHold::CancelHold(bool) : previous_(0), previousStrict_(false) {}
CancelHold::~CancelHold() = default;
CancelWindow::CancelWindow() : previous_(0), open_(false) {}
CancelWindow::~CancelWindow() = default;
