#include "segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "names.h"
#include "peer.h"
#include "protocol.h"
#include "shm_layout.h"
#include "sys.h"

using namespace shmlayout;

namespace {

constexpr char kObjectDirectory[] = "/dev/shm";

// Removes the names of a run's objects: its segment, its lock and its queue semaphores.
void unlinkRun(const std::string& segment) {
    sysShmUnlink(segment.c_str());
    sysSemUnlink(protocol::lockName(segment).c_str());
    for (int queue : {protocol::kCommandQueue, protocol::kResultQueue, protocol::kEventQueue}) {
        sysSemUnlink(protocol::queueSemaphoreName(segment, queue).c_str());
    }
}

// The process id in a run's segment name, or 0 when the name is none.
pid_t runPid(const std::string& name) {
    if (name.compare(0, std::strlen(protocol::kSegmentPrefix), protocol::kSegmentPrefix) != 0) {
        return 0;
    }
    char* end = nullptr;
    const char* digits = name.c_str() + std::strlen(protocol::kSegmentPrefix);
    const unsigned long pid = std::strtoul(digits, &end, 16);
    const bool exact =
        *end == '\0' && protocol::segmentName(pid, protocol::PidFormat::Hex) == name && pid > 0;
    return exact ? static_cast<pid_t>(pid) : 0;
}

// Removes what runs of this user left when their process ended without cleanup (a crash,
// an abort, an exit without cleanup): the segment and its four semaphores. A run is taken
// for ended when no process of its id exists here and nobody holds its segment's lock; a
// live run of another pid namespace holds the lock. `own` is this run's name, which create()
// deals with itself.
void removeObjectsOfEndedRuns(const char* own) {
    DIR* dir = opendir(kObjectDirectory);
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t pid = runPid(name);
        if (pid == 0 || name == own || kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        const int fd = sysAboveStdio(shm_open(name.c_str(), O_RDWR, 0), name.c_str());
        if (fd == -1) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Removed while the lock is held, so that a new run cannot be created under the
            // name in between and lose its objects.
            unlinkRun(name);
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace

ShmApi::ShmApi(const char* name, size_t size, bool owner) : ShmApiBase(name, size, owner) {
    if (name_ == nullptr || lockName_ == nullptr) {
        return;
    }
    valid_ = owner ? create() : open();
}

bool ShmApi::nameFree() {
    const int fd = sysAboveStdio(shm_open(name_, O_RDWR, 0), name_);
    if (fd == -1) {
        // None there, or one this user cannot open: creating decides.
        return true;
    }
    const bool held = sysTryLock(fd, name_) == FileLock::HeldElsewhere;
    sysClose(fd);
    if (held) {
        logMessage(kLogError,
                   "shared memory segment %s is in use by a live run of another process with "
                   "the same id; not starting\n",
                   name_);
    }
    return !held;
}

// The creator never takes over objects somebody else left under its names: it removes
// the names and creates both objects exclusively with mode 0600. The lock semaphore starts
// at 0, so the creator holds the lock until the header is written. Names held by a live run
// (a process of the same id in another pid namespace sharing /dev/shm) are left alone: the
// creator holds an advisory lock on its segment for as long as it lives, and finding one
// held refuses the start.
bool ShmApi::create() {
    removeObjectsOfEndedRuns(name_);
    if (!nameFree()) {
        return false;
    }
    sysSemUnlink(lockName_);
    lock_ = sysSemOpen(lockName_, O_CREAT | O_EXCL | O_RDWR, 0600, 0);
    if (lock_ == nullptr) {
        return false;
    }
    sysShmUnlink(name_);
    fd_ = sysShmOpen(name_, O_CREAT | O_EXCL | O_RDWR, 0600);
    void* mapping = nullptr;
    if (fd_ != -1 && sysTryLock(fd_, name_) == FileLock::Taken &&
        sysFtruncate(fd_, static_cast<off_t>(size_ + kObjectTail), name_)) {
        mapping = sysMmap(size_, fd_, name_);
    }
    if (mapping == nullptr) {
        if (fd_ != -1) {
            sysShmUnlink(name_);
            sysClose(fd_);
            fd_ = -1;
        }
        sysSemClose(lock_);
        sysSemUnlink(lockName_);
        lock_ = nullptr;
        return false;
    }
    attach(mapping);
    store32(freeHead_, kNone);
    store32(top_, kBlockAreaStart);
    store32(usedHead_, kNone);
    sysSemPost(lock_);
    lockDepth_ = 0;
    prefaultIfAsked();
    return true;
}

bool ShmApi::open() {
    lock_ = sysSemOpen(lockName_, O_RDWR, 0600, 0);
    if (lock_ == nullptr) {
        return false;
    }
    // The mapping is all an opener needs: its descriptor is closed at once.
    const int fd = sysShmOpen(name_, O_RDWR, 0600);
    void* mapping = fd == -1 ? nullptr : sysMmap(size_, fd, name_);
    if (fd != -1) {
        sysClose(fd);
    }
    if (mapping == nullptr) {
        sysSemClose(lock_);
        lock_ = nullptr;
        return false;
    }
    attach(mapping);
    prefaultIfAsked();
    return true;
}

void ShmApi::attach(void* mapping) {
    base_ = static_cast<unsigned char*>(mapping);
    top_ = base_ + kTop;
    usedHead_ = base_ + kUsedHead;
    freeHead_ = base_ + kFreeHead;
    slots_ = base_ + kSlots;
}

bool ShmApi::populate(unsigned char* at, size_t length) {
    return sysPopulate(at, length, name_);
}

ShmApi::~ShmApi() {
    if (!valid_) {
        return;
    }
    sysMunmap(base_, size_);
    sysSemClose(lock_);
    if (owner_) {
        // The names go while the run's lock is still held.
        sysShmUnlink(name_);
        sysSemUnlink(lockName_);
    }
    if (fd_ != -1) {
        sysClose(fd_);
    }
}

bool ShmApi::enterCritical() {
    return enterNested([this] { return sysSemWait(lock_, peer_); });
}

bool ShmApi::tryEnterCritical(unsigned timeoutUs) {
    return tryEnterNested([this, timeoutUs] { return sysSemTryWaitFor(lock_, timeoutUs); });
}

void ShmApi::leaveCritical() {
    leaveNested([this] { sysSemPost(lock_); });
}
