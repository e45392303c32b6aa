#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "names.h"
#include "peer_process.h"
#include "unique_handle.h"

namespace {

// The host of the last run that was not seen to end (one library state per process).
UniqueHandle& earlierHost() {
    static UniqueHandle handle;
    return handle;
}

bool hasEnded(HANDLE process, DWORD timeoutMs) {
    return WaitForSingleObject(process, timeoutMs) != WAIT_TIMEOUT;
}

}  // namespace

std::string segmentNameForThisProcess() {
    return protocol::segmentName(GetCurrentProcessId(), protocol::PidFormat::Decimal);
}

long currentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

void installEnvEntry(char* entry) {
    _putenv(entry);
}

Win32ChildProcess::Win32ChildProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}

Win32ChildProcess::~Win32ChildProcess() {
    if (process_) {
        earlierHost() = std::move(process_);
    }
}

bool Win32ChildProcess::alive() {
    return process_ && !hasEnded(process_.get(), 0);
}

bool Win32ChildProcess::reap(int timeoutMs) {
    if (!process_) {
        return true;
    }
    if (!hasEnded(process_.get(), static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs))) {
        return false;
    }
    process_.reset();
    return true;
}

bool Win32ChildProcess::end(int graceMs) {
    if (reap(graceMs)) {
        return true;
    }
    TerminateProcess(process_.get(), 1);
    return reap(graceMs);
}

// Dropping the watch keeps the host's handle for the next run, which waits for it to end.
void keepUntilEnded(std::unique_ptr<ChildProcess> host) {
    host.reset();
}

void collectEndedHosts() {}

void callInForkedChild(void (*)()) {}

bool earlierHostEnded(int timeoutMs) {
    UniqueHandle& host = earlierHost();
    if (!host) {
        return true;
    }
    if (!hasEnded(host.get(), static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs))) {
        return false;
    }
    host.reset();
    return true;
}

namespace {

// The parent found through a process snapshot. A parent id whose process started after
// this one belongs to a newer process that reused the id: the parent is gone then.
class ParentWatch : public PeerWatch {
  public:
    ParentWatch() {
        DWORD parentId = 0;
        if (!findParentId(parentId)) {
            return;
        }
        UniqueHandle parent(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
        if (parent && startedBefore(parent.get(), GetCurrentProcess())) {
            parent_ = std::move(parent);
        }
    }
    bool alive() override { return parent_ && !hasEnded(parent_.get(), 0); }
    // Without a handle the parent counts as gone.
    void* waitHandle() override { return parent_ ? parent_.get() : nullptr; }

  private:
    static bool findParentId(DWORD& parentId) {
        UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) {
            return false;
        }
        PROCESSENTRY32 entry{};
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Process32First(snapshot.get(), &entry); more;
             more = Process32Next(snapshot.get(), &entry)) {
            if (entry.th32ProcessID == self) {
                parentId = entry.th32ParentProcessID;
                return true;
            }
        }
        return false;
    }
    static bool startedBefore(HANDLE earlier, HANDLE later) {
        FILETIME a{}, b{}, unused1{}, unused2{}, unused3{};
        if (!GetProcessTimes(earlier, &a, &unused1, &unused2, &unused3) ||
            !GetProcessTimes(later, &b, &unused1, &unused2, &unused3)) {
            return true;  // cannot tell; trust the snapshot
        }
        return CompareFileTime(&a, &b) <= 0;
    }

    UniqueHandle parent_;
};

}  // namespace

std::unique_ptr<PeerWatch> watchParentProcess() {
    return std::make_unique<ParentWatch>();
}

// Waits here watch the parent's process handle together with the semaphore already, so
// they never wake on a timer: nobody needs telling.
std::unique_ptr<PeerWatch> watchParentProcessQuietly(std::function<void()>) {
    return watchParentProcess();
}
