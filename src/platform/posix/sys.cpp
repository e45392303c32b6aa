#include "sys.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cancellation.h"
#include "log.h"
#include "peer.h"
#include "spin_wait.h"

namespace {

void logFailure(const char* call, const char* object, int error) {
    logMessage(kLogError, "%s(%s) failed: %s\n", call, object, std::strerror(error));
}

void logWaitFailure(int error) {
    logMessage(kLogError, "sem_wait error: %d, %s\n", error, std::strerror(error));
}

// The monotonic time one peer check interval from now.
timespec nextPeerCheck(int intervalMs) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += intervalMs / 1000;
    at.tv_nsec += static_cast<long>(intervalMs % 1000) * 1000000L;
    at.tv_sec += at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
    return at;
}

}  // namespace

int sysAboveStdio(int fd, const char* name) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    if (moved == -1) {
        logFailure("fcntl(F_DUPFD_CLOEXEC)", name, error);
    }
    return moved;
}

int sysShmOpen(const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = shm_open(name, flags, mode);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        logFailure("shm_open", name, errno);
        return -1;
    }
    return sysAboveStdio(fd, name);
}

void sysShmUnlink(const char* name) {
    if (shm_unlink(name) == -1 && errno != ENOENT) {
        logFailure("shm_unlink", name, errno);
    }
}

bool sysFtruncate(int fd, off_t length, const char* name) {
    int rc;
    do {
        rc = ftruncate(fd, length);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        logFailure("ftruncate", name, errno);
    }
    return rc == 0;
}

FileLock sysTryLock(int fd, const char* name) {
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0) {
        return FileLock::Taken;
    }
    if (errno == EWOULDBLOCK) {
        return FileLock::HeldElsewhere;
    }
    logFailure("flock", name, errno);
    return FileLock::Failed;
}

void* sysMmap(size_t length, int fd, const char* name) {
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        logFailure("mmap", name, errno);
        return nullptr;
    }
    return address;
}

void sysMunmap(void* address, size_t length) {
    munmap(address, length);
}

bool sysPopulate(void* address, size_t length, const char* name) {
#ifdef MADV_POPULATE_WRITE
    for (;;) {
        if (madvise(address, length, MADV_POPULATE_WRITE) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EINVAL) {
            logFailure("madvise", name, errno);
        }
        return false;
    }
#else
    (void)address;
    (void)length;
    (void)name;
    return false;
#endif
}

void sysClose(int fd) {
    close(fd);
}

namespace {

// The C library keeps its table of named semaphores under a lock of its own, which a child
// forked while another thread is inside sem_open or sem_close inherits held for ever. Every
// such call of the library runs under this lock, and fork takes it first (see below), so no
// call is in flight when a process forks.
pthread_mutex_t namedSemaphores = PTHREAD_MUTEX_INITIALIZER;

class NamedSemaphoreCall {
  public:
    NamedSemaphoreCall() { pthread_mutex_lock(&namedSemaphores); }
    ~NamedSemaphoreCall() { pthread_mutex_unlock(&namedSemaphores); }
    NamedSemaphoreCall(const NamedSemaphoreCall&) = delete;
    NamedSemaphoreCall& operator=(const NamedSemaphoreCall&) = delete;
};

// Both sides of the fork give the lock back: the child is a copy of the forking thread,
// which took it.
struct NamedSemaphoresAcrossFork {
    NamedSemaphoresAcrossFork() {
        pthread_atfork([] { pthread_mutex_lock(&namedSemaphores); },
                       [] { pthread_mutex_unlock(&namedSemaphores); },
                       [] { pthread_mutex_unlock(&namedSemaphores); });
    }
} namedSemaphoresAcrossFork;

}  // namespace

sem_t* sysSemOpen(const char* name, int flags, mode_t mode, unsigned value) {
    sem_t* sem;
    do {
        NamedSemaphoreCall call;
        sem = (flags & O_CREAT) ? sem_open(name, flags, mode, value) : sem_open(name, flags);
    } while (sem == SEM_FAILED && errno == EINTR);
    if (sem == SEM_FAILED) {
        logFailure("sem_open", name, errno);
        return nullptr;
    }
    return sem;
}

void sysSemUnlink(const char* name) {
    int rc, error;
    {
        NamedSemaphoreCall call;
        rc = sem_unlink(name);
        error = errno;
    }
    if (rc == -1 && error != ENOENT) {
        logFailure("sem_unlink", name, error);
    }
}

void sysSemClose(sem_t* sem) {
    NamedSemaphoreCall call;
    sem_close(sem);
}

void sysSemPost(sem_t* sem) {
    if (sem_post(sem) == -1) {
        logFailure("sem_post", "semaphore", errno);
    }
}

SemWait sysSemTryWait(sem_t* sem) {
    for (;;) {
        if (sem_trywait(sem) == 0) {
            return SemWait::Taken;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return SemWait::Empty;
        }
        logWaitFailure(errno);
        return SemWait::Failed;
    }
}

SemWait sysSemTryWaitFor(sem_t* sem, unsigned timeoutUs) {
    const SemWait now = sysSemTryWait(sem);
    if (now != SemWait::Empty || timeoutUs == 0) {
        return now;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(timeoutUs) * 1000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
            return SemWait::Taken;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ETIMEDOUT) {
            return SemWait::Empty;
        }
        logWaitFailure(errno);
        return SemWait::Failed;
    }
}

unsigned sysUsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(CPU_COUNT(&set));
}

spinwait::Budget sysSpinBudget(spinwait::Awaited what) {
    using spinwait::Awaited;
    static const char* const setting = std::getenv("VYN_WEBVIEW_SPIN_US");
    static const unsigned cpus = sysUsableCpus();
    static const spinwait::Budget budgets[] = {
        spinwait::budgetFor(setting, cpus, Awaited::Short),
        spinwait::budgetFor(setting, cpus, Awaited::Answer),
        spinwait::budgetFor(setting, cpus, Awaited::Burst),
    };
    return budgets[static_cast<int>(what)];
}

SemWait sysSemWait(sem_t* sem, PeerWatch* peer) {
    return sysSemWait(sem, peer, sysSpinBudget());
}

SemWait sysSemWait(sem_t* sem, PeerWatch* peer, spinwait::Budget poll) {
    // A free unit, and while the budget lasts a unit posted meanwhile, is taken without a
    // system call: sem_trywait only touches the semaphore's word.
    auto tryTake = [sem] { return sem_trywait(sem) == 0; };
    if (tryTake() || spinwait::pollFor(poll, tryTake)) {
        return SemWait::Taken;
    }
    if (peer == nullptr) {
        for (;;) {
            if (sem_wait(sem) == 0) {
                return SemWait::Taken;
            }
            if (errno != EINTR) {
                logWaitFailure(errno);
                return SemWait::Failed;
            }
        }
    }
    // The deadline of each interval is fixed before it starts: a signal that interrupts
    // the wait resumes it with the same deadline, so signals arriving more often than the
    // interval never postpone the liveness check.
    timespec deadline = nextPeerCheck(peer->checkIntervalMs());
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
            return SemWait::Taken;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != ETIMEDOUT) {
            logWaitFailure(errno);
            return SemWait::Failed;
        }
        if (!peer->alive()) {
            // The peer may have posted just before it ended.
            return sysSemTryWait(sem) == SemWait::Taken ? SemWait::Taken : SemWait::Empty;
        }
        deadline = nextPeerCheck(peer->checkIntervalMs());
    }
}

namespace {

// How many holds the calling thread is inside, its cancellation state before the outermost
// one, and whether a strict hold is in force.
thread_local int holdDepth = 0;
thread_local int stateBeforeHolds = PTHREAD_CANCEL_ENABLE;
thread_local bool strictHold = false;

}  // namespace

CancelHold::CancelHold(bool strict) : previousStrict_(strictHold) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
    if (holdDepth++ == 0) {
        stateBeforeHolds = previous_;
    }
    strictHold = strictHold || strict;
}

CancelHold::~CancelHold() {
    strictHold = previousStrict_;
    --holdDepth;
    pthread_setcancelstate(previous_, nullptr);
}

CancelWindow::CancelWindow()
    : previous_(PTHREAD_CANCEL_DISABLE), open_(holdDepth > 0 && !strictHold) {
    if (open_) {
        pthread_setcancelstate(stateBeforeHolds, &previous_);
    }
}

CancelWindow::~CancelWindow() {
    if (open_) {
        pthread_setcancelstate(previous_, nullptr);
    }
}
