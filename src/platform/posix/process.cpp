#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

class ParentWatch : public PeerWatch {
  public:
    ParentWatch() : parent_(getppid()) {}
    bool alive() override { return getppid() == parent_; }

  private:
    pid_t parent_;
};

}  // namespace

std::unique_ptr<PeerWatch> watchParentProcess() {
    return std::make_unique<ParentWatch>();
}
