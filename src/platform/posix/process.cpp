#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "child_process.h"
#include "names.h"
#include "peer_process.h"

std::string segmentNameForThisProcess() {
    return protocol::segmentName(static_cast<unsigned long>(getpid()), protocol::PidFormat::Hex);
}

long currentProcessId() {
    return static_cast<long>(getpid());
}

void installEnvEntry(char* entry) {
    putenv(entry);
}

// Names are removed and the objects created exclusively, so an earlier host that still
// holds the old objects never meets the new ones.
bool earlierHostEnded(int) {
    return true;
}

PosixChildProcess::PosixChildProcess(pid_t pid) : pid_(pid) {}

bool PosixChildProcess::alive() {
    if (ended_) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves the exit status for whoever reaps the child.
    int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == -1) {
        // ECHILD: not (or no longer) our child, e.g. reaped by the caller's own handler.
        ended_ = errno == ECHILD;
        return !ended_;
    }
    ended_ = info.si_pid == pid_;
    return !ended_;
}

bool PosixChildProcess::reap(int timeoutMs) {
    if (reaped_) {
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t rc = waitpid(pid_, &status, WNOHANG);
        if (rc == pid_ || (rc == -1 && errno == ECHILD)) {
            reaped_ = ended_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool PosixChildProcess::end(int graceMs) {
    if (reap(0)) {
        return true;
    }
    // SIGTERM lets the host close its windows; a stopped host only yields to SIGKILL.
    kill(pid_, SIGTERM);
    if (reap(graceMs)) {
        return true;
    }
    kill(pid_, SIGKILL);
    return reap(graceMs);
}

namespace {

std::vector<std::unique_ptr<ChildProcess>>& keptHosts() {
    static std::vector<std::unique_ptr<ChildProcess>> hosts;
    return hosts;
}

// A forked child drops the parent's hosts: they are not its children (dropping a watch
// touches nothing).
struct ForgetKeptHostsInChild {
    ForgetKeptHostsInChild() {
        pthread_atfork(nullptr, nullptr, [] { keptHosts().clear(); });
    }
} forgetKeptHostsInChild;

}  // namespace

void keepUntilEnded(std::unique_ptr<ChildProcess> host) {
    keptHosts().push_back(std::move(host));
}

void collectEndedHosts() {
    auto& hosts = keptHosts();
    hosts.erase(
        std::remove_if(hosts.begin(), hosts.end(),
                       [](const std::unique_ptr<ChildProcess>& host) { return host->reap(0); }),
        hosts.end());
}

void callInForkedChild(void (*handler)()) {
    pthread_atfork(nullptr, nullptr, handler);
}

namespace {

// The parent of a process as /proc gives it; -1 when it cannot be read.
pid_t parentOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        return -1;
    }
    char stat[512];
    ssize_t got;
    do {
        got = read(fd, stat, sizeof stat - 1);
    } while (got == -1 && errno == EINTR);
    close(fd);
    if (got <= 0) {
        return -1;
    }
    stat[got] = '\0';
    // The name in parentheses may hold anything; the state and the parent follow its end.
    const char* nameEnd = std::strrchr(stat, ')');
    char state = 0;
    int parent = 0;
    return nameEnd != nullptr && std::sscanf(nameEnd + 1, " %c %d", &state, &parent) == 2
               ? static_cast<pid_t>(parent)
               : -1;
}

// Whether `ancestor` is among the processes above `pid` (a few levels at most).
bool hasAncestor(pid_t pid, pid_t ancestor) {
    for (int level = 0; level < 8 && pid > 1; ++level) {
        pid = parentOf(pid);
        if (pid == ancestor) {
            return true;
        }
    }
    return false;
}

// The process to watch: the parent at load time, which is read before main. When the
// library's launch named its own process in the environment and that is not the parent,
// either a program the library started runs this one without exec (a wrapper script:
// the library is then further up, and the parent is watched as usual), or the library had
// ended before this program got so far, and the parent is whoever adopted this one (init or
// a subreaper): the library's id is kept then, which the parent never equals, so the watch
// finds it gone at once instead of watching the adopter for ever.
pid_t startingParent() {
    const pid_t parent = getppid();
    const char* text = std::getenv(protocol::kParentProcessVariable);
    if (text == nullptr || *text == '\0') {
        return parent;
    }
    char* end = nullptr;
    errno = 0;
    const long library = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || library < 1 || library > INT32_MAX || library == parent ||
        parentOf(getpid()) == -1 || hasAncestor(parent, static_cast<pid_t>(library))) {
        return parent;  // the library itself, a wrapper under it, or no /proc to tell
    }
    return static_cast<pid_t>(library);
}

const pid_t theStartingParent = startingParent();

class ParentWatch : public PeerWatch {
  public:
    explicit ParentWatch(pid_t parent = theStartingParent) : parent_(parent) {}
    bool alive() override { return getppid() == parent_; }

  private:
    pid_t parent_;
};

}  // namespace

std::unique_ptr<PeerWatch> watchParentProcess() {
    return std::make_unique<ParentWatch>();
}

namespace {

// The parent watched through a process descriptor (Linux): a thread sleeps in poll() until
// the descriptor says the parent has ended, or until the watch is destroyed.
class NoticedParentWatch : public ParentWatch {
  public:
    // Takes both descriptors; `stopRead`/`stopWrite` are the ends of the pipe that stops
    // the thread.
    NoticedParentWatch(pid_t parent, int process, int stopRead, int stopWrite,
                       std::function<void()> ended)
        : ParentWatch(parent), process_(process), stopRead_(stopRead), stopWrite_(stopWrite) {
        thread_ = std::thread([this, ended = std::move(ended)] {
            const bool parentEnded = sleepUntilParentEnds();
            // Without the descriptor's word the waits must ask often again.
            told_.store(false);
            if (parentEnded) {
                ended();
            }
        });
    }
    ~NoticedParentWatch() override {
        const char stop = 1;
        ssize_t written;
        do {
            written = write(stopWrite_, &stop, 1);
        } while (written == -1 && errno == EINTR);
        thread_.join();
        close(process_);
        close(stopRead_);
        close(stopWrite_);
    }
    NoticedParentWatch(const NoticedParentWatch&) = delete;
    NoticedParentWatch& operator=(const NoticedParentWatch&) = delete;

    int checkIntervalMs() override {
        return told_.load() ? kQuietPeerCheckIntervalMs : kPeerCheckIntervalMs;
    }

  private:
    // True when the parent ended, false when the watch is stopped (or poll fails, after
    // which the waits' own questions remain).
    bool sleepUntilParentEnds() {
        pollfd watched[2] = {{process_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        for (;;) {
            int ready = poll(watched, 2, -1);
            if (ready == -1 && errno == EINTR) {
                continue;
            }
            return ready > 0 && watched[1].revents == 0 && watched[0].revents != 0;
        }
    }

    int process_;
    int stopRead_;
    int stopWrite_;
    // Whether the thread still sleeps on the descriptor, so that the end will be told.
    std::atomic<bool> told_{true};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PeerWatch> watchParentProcessQuietly(std::function<void()> ended) {
#if defined(SYS_pidfd_open)
    const pid_t parent = theStartingParent;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (process == -1) {
        // A kernel without process descriptors, or a parent already collected: the plain
        // watch, which finds it gone at its first question.
        return watchParentProcess();
    }
    // The descriptor names the parent only while this process is still its child: had the
    // parent ended, its id might already be another process's.
    if (getppid() != parent) {
        close(process);
        return watchParentProcess();
    }
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) == -1) {
        close(process);
        return watchParentProcess();
    }
    return std::make_unique<NoticedParentWatch>(parent, process, stop[0], stop[1],
                                                std::move(ended));
#else
    (void)ended;
    return watchParentProcess();
#endif
}
