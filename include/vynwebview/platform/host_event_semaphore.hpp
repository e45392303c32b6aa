// The semaphore the host posts for every event it queues, "sem_vynwebview-<pid in hex>_3"
// (the names are part of what library and host speak). The library only ever tries it
// without waiting, so the App may sleep on it, give the count straight back and then take
// the event through the library. Where it cannot be opened (Windows names its objects
// otherwise), open() fails and the App waits by short sleeps instead.
#pragma once

#include <chrono>

#if defined(_WIN32)

namespace vyn::detail {

class HostEventSemaphore {
  public:
    bool open() { return false; }
    void close() {}
    bool wait_until(std::chrono::system_clock::time_point) { return false; }
    void post() {}
    void try_take() {}
};

}  // namespace vyn::detail

#else

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vyn::detail {

class HostEventSemaphore {
  public:
    HostEventSemaphore() = default;
    HostEventSemaphore(const HostEventSemaphore&) = delete;
    HostEventSemaphore& operator=(const HostEventSemaphore&) = delete;
    ~HostEventSemaphore() { close(); }

    // Opens the event semaphore of this process's run (the library created it).
    bool open() {
        char name[64];
        std::snprintf(name, sizeof name, "/sem_vynwebview-%x_3", static_cast<unsigned>(::getpid()));
        sem_t* sem = ::sem_open(name, O_RDWR);
        if (sem == SEM_FAILED) {
            return false;
        }
        close();
        sem_ = sem;
        return true;
    }
    void close() {
        if (sem_ != nullptr) {
            ::sem_close(sem_);
            sem_ = nullptr;
        }
    }
    // Takes one count, waiting until `deadline`; false when none came.
    bool wait_until(std::chrono::system_clock::time_point deadline) {
        auto since_epoch = deadline.time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        timespec when{};
        when.tv_sec = static_cast<time_t>(seconds.count());
        when.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
        while (::sem_timedwait(sem_, &when) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    void post() { ::sem_post(sem_); }
    void try_take() { ::sem_trywait(sem_); }

  private:
    sem_t* sem_ = nullptr;
};

}  // namespace vyn::detail

#endif
