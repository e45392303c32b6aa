// Thin wrappers over the Win32 calls of the transport, named like their POSIX
// counterparts. The creating and opening calls report failure by value and leave the
// message to the caller, which knows which object it was making; the waits log
// "sem_wait error: <result>" themselves.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class PeerWatch;

// Largest count of every semaphore of the transport.
constexpr LONG kSemMaxCount = 10000;

// Named file mappings backed by the paging file. `existed` tells whether the name was
// already taken by a live object, which is then returned as it is.
HANDLE sysShmCreate(const char* name, uint64_t length, bool& existed);  // null on failure
HANDLE sysShmOpen(const char* name);                                    // null on failure
void* sysMmap(HANDLE mapping, size_t length);                           // null on failure
void sysMunmap(void* address);

// Named semaphores.
HANDLE sysSemCreate(const char* name, LONG initial, bool& existed);  // null on failure
HANDLE sysSemOpen(const char* name);                                 // null on failure
// Adds one. A post beyond the maximum count is lost without a message.
void sysSemPost(HANDLE sem);
// Brings the count of a semaphore that somebody else may have used to exactly `count`:
// takes every unit, then adds `count`. False when the result cannot be confirmed.
bool sysSemReset(HANDLE sem, LONG count);

enum class SemWait { Taken, Empty, Failed };
// Blocks until taken. With a peer, gives up (Empty) once the peer has ended: on the peer's
// process handle when it has one, else by asking it every kPeerCheckIntervalMs.
SemWait sysSemWait(HANDLE sem, PeerWatch* peer);
// Takes one unit if available; Empty when the count is zero, silently.
SemWait sysSemTryWait(HANDLE sem);
// Takes one unit if one is or becomes available within timeoutUs microseconds; Empty,
// silently, when none did. Polls, since the system's wait timeouts count whole timer ticks.
SemWait sysSemTryWaitFor(HANDLE sem, unsigned timeoutUs);
