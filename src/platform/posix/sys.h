// Thin wrappers over the POSIX calls of the transport. Each retries a call interrupted by
// a signal and logs a failure at level 1 with the call, its object and the errno text.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstddef>

#include "spin_wait.h"

class PeerWatch;

// A descriptor that took one of the standard numbers 0 to 2 (because the caller closed that
// one) is moved above 2, close-on-exec: left there, the caller's writes to its standard
// streams, the library's own diagnostics included, would land in the object. -1 on failure,
// with the original closed.
int sysAboveStdio(int fd, const char* name);

// Shared-memory objects. The descriptor is above 2 and close-on-exec.
int sysShmOpen(const char* name, int flags, mode_t mode);
// Removes a name; a name that does not exist is not an error.
void sysShmUnlink(const char* name);
bool sysFtruncate(int fd, off_t length, const char* name);
enum class FileLock { Taken, HeldElsewhere, Failed };
// Takes an exclusive advisory lock on the open file description of fd without waiting.
// It is held until every descriptor of that description is closed.
FileLock sysTryLock(int fd, const char* name);
void* sysMmap(size_t length, int fd, const char* name);  // null on failure
void sysMunmap(void* address, size_t length);
// Faults in the pages of a shared mapping for writing without changing a byte
// (MADV_POPULATE_WRITE); false, silently, where the kernel has no such advice.
bool sysPopulate(void* address, size_t length, const char* name);
void sysClose(int fd);

// Named semaphores.
sem_t* sysSemOpen(const char* name, int flags, mode_t mode, unsigned value);  // null on failure
void sysSemUnlink(const char* name);
void sysSemClose(sem_t* sem);
void sysSemPost(sem_t* sem);

// CPUs this process may run on (its affinity mask).
unsigned sysUsableCpus();
// How long and how a semaphore wait for `what` polls before it blocks (VYN_WEBVIEW_SPIN_US
// or the default; relaxing between tries, or yielding on a single usable CPU). The setting
// is read once per process.
spinwait::Budget sysSpinBudget(spinwait::Awaited what = spinwait::Awaited::Short);

enum class SemWait { Taken, Empty, Failed };
// Polls within `poll`, then blocks until taken. With a peer, gives up (Empty) once the peer
// has ended.
SemWait sysSemWait(sem_t* sem, PeerWatch* peer, spinwait::Budget poll);
// As above, polling within the budget of a short wait.
SemWait sysSemWait(sem_t* sem, PeerWatch* peer);
// Takes one unit if available; Empty when the count is zero, silently.
SemWait sysSemTryWait(sem_t* sem);
// Takes one unit if one is or becomes available within timeoutUs microseconds; Empty,
// silently, when none did. The deadline holds across interruptions.
SemWait sysSemTryWaitFor(sem_t* sem, unsigned timeoutUs);
