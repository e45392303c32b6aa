#include "segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "names.h"
#include "peer.h"
#include "protocol.h"
#include "shm_layout.h"
#include "sys.h"

using namespace shmlayout;

namespace {

constexpr char kObjectDirectory[] = "/dev/shm";
// Named semaphores lie in the same directory under "sem." and their name.
constexpr char kSemaphorePrefix[] = "sem.";
// What a creator adds to a segment name for the private object it claims the name with.
constexpr char kClaimInfix[] = ".claim-";
// How often a claim meets a name that another process removes or takes meanwhile before it
// gives up; each round needs that process to act in between.
constexpr int kClaimRounds = 16;

std::string objectPath(const std::string& name) {
    return std::string(kObjectDirectory) + "/" + name;
}

void logCallFailure(const char* call, const std::string& object, int error) {
    logMessage(kLogError, "%s(%s) failed: %s\n", call, object.c_str(), std::strerror(error));
}

// Removes the names of a run's semaphores: its lock and its queue semaphores. Only the
// holder of the run's segment name does this, so that it never removes those of a run that
// has the name now.
void unlinkSemaphoresOfRun(const std::string& segment) {
    sysSemUnlink(protocol::lockName(segment).c_str());
    for (int queue : {protocol::kCommandQueue, protocol::kResultQueue, protocol::kEventQueue}) {
        sysSemUnlink(protocol::queueSemaphoreName(segment, queue).c_str());
    }
}

// The file under a name is still the one open on fd.
bool stillNamed(int fd, const std::string& name) {
    struct stat open = {};
    struct stat named = {};
    return fstat(fd, &open) == 0 && stat(objectPath(name).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// What was found under a name that a claim could not take.
enum class Existing {
    Gone,   // removed meanwhile, or removed now: try again
    Busy,   // held for a moment by a start that removes what an ended run left: try again
    Live,   // held by a live run
    Stuck,  // cannot be removed (another user's object)
};

// Judges the object under a segment name. One nobody holds is left by a run that ended: it
// is removed with the run's semaphores while its lock is held here, and only while the name
// still names it, so that nothing of a run that took the name meanwhile is touched.
Existing judgeExisting(const std::string& name) {
    const int fd = sysAboveStdio(shm_open(name.c_str(), O_RDWR, 0), name.c_str());
    if (fd == -1) {
        if (errno == ENOENT) {
            return Existing::Gone;
        }
        // One this user cannot open, so cannot ask either: removing it decides.
        if (shm_unlink(name.c_str()) == 0 || errno == ENOENT) {
            return Existing::Gone;
        }
        logCallFailure("shm_unlink", name, errno);
        return Existing::Stuck;
    }
    Existing verdict = Existing::Gone;
    const FileLock lock = sysTryLock(fd, name.c_str());
    if (lock == FileLock::Failed) {
        verdict = Existing::Stuck;
    } else if (stillNamed(fd, name)) {
        struct stat info {};
        if (lock == FileLock::HeldElsewhere) {
            // A run's segment has its full size; an empty one is the claim of a start that
            // sweeps, which lets go of it at once.
            verdict = fstat(fd, &info) == 0 && info.st_size == 0 ? Existing::Busy : Existing::Live;
        } else {
            unlinkSemaphoresOfRun(name);
            if (shm_unlink(name.c_str()) != 0 && errno != ENOENT) {
                logCallFailure("shm_unlink", name, errno);
                verdict = Existing::Stuck;
            }
        }
    }
    sysClose(fd);
    return verdict;
}

// A name for the private object of a claim, which nobody else uses.
std::string claimName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::snprintf(suffix, sizeof suffix, "%s%x-%x-%llx", kClaimInfix,
                  static_cast<unsigned>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(now));
    return name + suffix;
}

enum class Claim { Taken, Live, Failed };

// Takes a segment name so that it only ever appears locked: a private object is created,
// locked and sized first, and then linked under the name, which fails if the name exists.
// The returned descriptor (in fd) holds the lock for as long as it is open. A name held by
// a live run (a process of the same id in another pid namespace sharing /dev/shm) is left
// alone; one left by a run that ended is removed first.
Claim claimSegmentName(const std::string& name, off_t length, int& fd) {
    const std::string claim = claimName(name);
    fd = sysShmOpen(claim.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd == -1) {
        return Claim::Failed;
    }
    Claim result = Claim::Failed;
    if (sysTryLock(fd, claim.c_str()) == FileLock::Taken &&
        (length == 0 || sysFtruncate(fd, length, claim.c_str()))) {
        for (int round = 0; round < kClaimRounds; ++round) {
            if (link(objectPath(claim).c_str(), objectPath(name).c_str()) == 0) {
                result = Claim::Taken;
                break;
            }
            const int error = errno;
            if (error != EEXIST) {
                logCallFailure("link", name, error);
                break;
            }
            const Existing existing = judgeExisting(name);
            if (existing == Existing::Live) {
                result = Claim::Live;
                break;
            }
            if (existing == Existing::Stuck) {
                logCallFailure("link", name, EEXIST);
                break;
            }
            if (existing == Existing::Busy) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    sysShmUnlink(claim.c_str());
    if (result != Claim::Taken) {
        sysClose(fd);
        fd = -1;
    }
    return result;
}

// What a /dev/shm entry of a run is: its segment, one of its semaphores, or a claim's
// private object; the run's segment name and process id with it.
struct RunEntry {
    enum class Kind { None, Segment, Semaphore, Claim } kind = Kind::None;
    std::string segment;
    pid_t pid = 0;
};

RunEntry runEntryOf(const char* entry) {
    RunEntry result;
    std::string name = entry;
    RunEntry::Kind kind = RunEntry::Kind::Segment;
    const std::string semaphore = std::string(kSemaphorePrefix) + protocol::lockName("");
    if (name.compare(0, semaphore.size(), semaphore) == 0) {
        kind = RunEntry::Kind::Semaphore;
        name.erase(0, semaphore.size());
    }
    const size_t prefix = std::strlen(protocol::kSegmentPrefix);
    if (name.compare(0, prefix, protocol::kSegmentPrefix) != 0) {
        return result;
    }
    char* end = nullptr;
    const unsigned long pid = std::strtoul(name.c_str() + prefix, &end, 16);
    const std::string segment(name.c_str(), static_cast<size_t>(end - name.c_str()));
    if (pid == 0 || segment != protocol::segmentName(pid, protocol::PidFormat::Hex)) {
        return result;
    }
    const std::string rest = end;
    if (kind == RunEntry::Kind::Semaphore) {
        // "" for the lock, "_<n>" for a queue.
        const bool queue = rest.size() >= 2 && rest[0] == '_' &&
                           rest.find_first_not_of("0123456789", 1) == std::string::npos;
        if (!rest.empty() && !queue) {
            return result;
        }
    } else if (rest.compare(0, std::strlen(kClaimInfix), kClaimInfix) == 0) {
        kind = RunEntry::Kind::Claim;
    } else if (!rest.empty()) {
        return result;
    }
    result.kind = kind;
    result.segment = segment;
    result.pid = static_cast<pid_t>(pid);
    return result;
}

// Entries found to be another user's, by inode and name: they are skipped without a system
// call on later starts, so that many of them cost a start little more than one directory
// read. (A file of this user that later gets both the number and the name is left to the
// sweeps of other processes.)
std::unordered_set<uint64_t>& foreignEntries() {
    static std::unordered_set<uint64_t> entries;
    return entries;
}

uint64_t entryKey(const dirent& entry) {
    return static_cast<uint64_t>(entry.d_ino) * 0x9E3779B97F4A7C15ull ^
           std::hash<std::string_view>{}(entry.d_name);
}

// Set while a thread sweeps: a start on another thread meanwhile leaves the sweep to it.
// Free again in a forked child, whose other threads are gone.
std::atomic<bool> sweeping{false};
struct SweepAcrossFork {
    SweepAcrossFork() {
        pthread_atfork(nullptr, nullptr, [] { sweeping.store(false); });
    }
} sweepAcrossFork;

// Removes what runs of this user left when their process ended without cleanup (a crash,
// an abort, an exit without cleanup): segments, semaphores whose segment is gone, and the
// private objects of claims. A run is taken for ended when no process of its id exists here
// and nobody holds its segment; a live run of another pid namespace holds it. Each ended
// run's name is claimed before anything of it is removed, so that a run that takes the name
// meanwhile keeps its objects. `own` is this run's name, which create() deals with itself.
void removeObjectsOfEndedRuns(const char* own) {
    if (sweeping.exchange(true)) {
        return;
    }
    struct Done {
        ~Done() { sweeping.store(false); }
    } done;
    DIR* dir = opendir(kObjectDirectory);
    if (dir == nullptr) {
        return;
    }
    std::set<std::string> ended;
    std::vector<std::string> claims;
    std::unordered_set<uint64_t>& foreign = foreignEntries();
    const std::string semaphores = std::string(kSemaphorePrefix) + protocol::lockName("");
    while (const dirent* entry = readdir(dir)) {
        // Only names that start like a run's are read further, and those known to be
        // another user's are not even parsed.
        const char* name = entry->d_name;
        if ((std::strncmp(name, protocol::kSegmentPrefix, std::strlen(protocol::kSegmentPrefix)) !=
                 0 &&
             std::strncmp(name, semaphores.c_str(), semaphores.size()) != 0) ||
            foreign.count(entryKey(*entry)) != 0) {
            continue;
        }
        const RunEntry run = runEntryOf(name);
        if (run.kind == RunEntry::Kind::None || run.segment == own) {
            continue;
        }
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
            foreign.insert(entryKey(*entry));
            continue;
        }
        if (kill(run.pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        if (run.kind == RunEntry::Kind::Claim) {
            claims.push_back(entry->d_name);
        } else {
            ended.insert(run.segment);
        }
    }
    closedir(dir);
    for (const std::string& claim : claims) {
        // Its creator holds it locked while it claims; one nobody holds is left over.
        const int fd = sysAboveStdio(shm_open(claim.c_str(), O_RDWR, 0), claim.c_str());
        if (fd != -1 && flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, claim)) {
            sysShmUnlink(claim.c_str());
        }
        if (fd != -1) {
            sysClose(fd);
        }
    }
    for (const std::string& segment : ended) {
        int fd = -1;
        if (claimSegmentName(segment, 0, fd) == Claim::Taken) {
            unlinkSemaphoresOfRun(segment);
            sysShmUnlink(segment.c_str());
            sysClose(fd);
        }
    }
}

}  // namespace

ShmApi::ShmApi(const char* name, size_t size, bool owner) : ShmApiBase(name, size, owner) {
    if (name_ == nullptr || lockName_ == nullptr) {
        return;
    }
    valid_ = owner ? create() : open();
}

// The creator never takes over objects somebody else left under its names, nor those of a
// live run: it claims the segment name (see claimSegmentName), and only then, as the name's
// holder, replaces the lock semaphore with one of its own created exclusively with mode 0600
// (its queue semaphores follow the same way). The lock semaphore starts at 0, so the creator
// holds the lock until the header is written. The advisory lock on the segment is held for
// as long as the run lives; finding one held refuses the start.
bool ShmApi::create() {
    removeObjectsOfEndedRuns(name_);
    const Claim claim = claimSegmentName(name_, static_cast<off_t>(size_ + kObjectTail), fd_);
    if (claim == Claim::Live) {
        logMessage(kLogError,
                   "shared memory segment %s is in use by a live run of another process with "
                   "the same id; not starting\n",
                   name_);
    }
    if (claim != Claim::Taken) {
        return false;
    }
    sysSemUnlink(lockName_);
    lock_ = sysSemOpen(lockName_, O_CREAT | O_EXCL | O_RDWR, 0600, 0);
    void* mapping = lock_ == nullptr ? nullptr : sysMmap(size_, fd_, name_);
    if (mapping == nullptr) {
        if (lock_ != nullptr) {
            sysSemClose(lock_);
            sysSemUnlink(lockName_);
            lock_ = nullptr;
        }
        sysShmUnlink(name_);
        sysClose(fd_);
        fd_ = -1;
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
        // The names go while the run's lock is still held, the segment's last: once it is
        // gone, another run may take the name and create semaphores under it.
        sysSemUnlink(lockName_);
        sysShmUnlink(name_);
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
