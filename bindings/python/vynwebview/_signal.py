"""Waiting for host events without polling.

The host posts a named semaphore, "sem_<segment>_3", for every event it queues (the
segment is "vynwebview-<pid in hex>"); these names and the count are part of what library
and host speak. The library itself only ever tries that semaphore without waiting, so the
App waits on it here, gives the count straight back, and then takes the event through the
library as usual. The App's collector is the only taker of events in the process, so the
count it holds for that moment is never missed by anybody.

quit() and close() from another thread end a wait at once with wake(): it posts the
semaphore once, and the woken waiter keeps that count instead of giving it back (or takes
it, when its wait ended otherwise meanwhile), so that the count stays that of the queued
events. A waiting loop therefore needs no short timer to see them; it wakes on its own
only to ask now and then whether the host still runs. Where the host names its process and
the system can watch one through a descriptor (HostWatch), the end of the host wakes the
wait too, and the loop asks far less often.

A caller that waits for an answer due within a few hundred microseconds (an evaluation's
outcome) may first poll the semaphore's count, as the library does for a command's answer:
the answer is then met by a thread that is still running instead of one that must be woken.
The budget is the library's (VYN_WEBVIEW_SPIN_US, else 500 µs, 50 µs yielding between the
tries where the process may run on one CPU only, so that the host can run meanwhile).

Where the semaphore cannot be opened (no POSIX semaphores, another naming), waiting falls
back to sleeping between non-blocking checks.
"""

from __future__ import annotations

import ctypes
import errno
import os
import select
import sys
import threading
import time
from typing import Callable, Optional, Tuple

#: Number of the event queue.
EVENT_QUEUE = 3

_DEFAULT_ANSWER_POLL_US = 500
_ONE_CPU_POLL_US = 50
_MAX_POLL_US = 10000


def answer_poll(setting: Optional[str], usable_cpus: int) -> Tuple[float, bool]:
    """How long (seconds) a wait for an answer polls before it sleeps, and whether it
    yields between the tries: the library's rule for the same setting."""
    one_cpu = usable_cpus < 2
    fallback = _ONE_CPU_POLL_US if one_cpu else _DEFAULT_ANSWER_POLL_US
    us = fallback
    if setting and setting.isdigit():
        us = min(int(setting), _MAX_POLL_US)
    return us / 1e6, one_cpu


def _usable_cpus() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class EventSignal:
    """wait(timeout) returns when an event may be waiting, or after timeout seconds."""

    #: Longest single wait: how often an idle waiter asks whether the host still runs.
    slice = 2.0
    #: The same where a HostWatch wakes the waiter when the host ends.
    watched_slice = 30.0

    def __init__(self, poll_interval: float) -> None:
        self.poll_interval = poll_interval
        self._sem: Optional[int] = None
        self._libc: Optional[ctypes.CDLL] = None
        # wake() against wait(): whether a wait sleeps on the semaphore now, whether wake()
        # posted it during that wait, and whether a wake came while none slept.
        self._state = threading.Lock()
        self._sleeping = False
        self._posted = False
        self._woken = False
        self.answer_poll, self._poll_yields = answer_poll(os.environ.get("VYN_WEBVIEW_SPIN_US"), _usable_cpus())

    @property
    def blocking(self) -> bool:
        """Whether waits sleep on the host's semaphore (else: sleep and check)."""
        return self._sem is not None

    def open(self, pid: int) -> bool:
        """Opens the event semaphore of this process's run; False when it cannot."""
        if sys.platform in ("win32", "darwin"):  # no named sem_timedwait there
            return False
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.sem_open.restype = ctypes.c_void_p
            libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
            libc.sem_timedwait.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Timespec)]
            libc.sem_post.argtypes = [ctypes.c_void_p]
            libc.sem_trywait.argtypes = [ctypes.c_void_p]
            libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
            libc.sem_close.argtypes = [ctypes.c_void_p]
        except (OSError, AttributeError):
            return False
        name = f"sem_vynwebview-{pid:x}_{EVENT_QUEUE}".encode()
        sem = libc.sem_open(name, os.O_RDWR)
        if sem is None or sem == ctypes.c_void_p(-1).value:
            return False
        self._libc, self._sem = libc, sem
        return True

    def close(self) -> None:
        with self._state:
            if self._sem is not None and self._libc is not None:
                self._libc.sem_close(self._sem)
            self._sem = None

    def wake(self) -> None:
        """Ends the wait in progress, or else the next one, at once; any thread may call it."""
        with self._state:
            if self._sleeping and self._sem is not None and self._libc is not None:
                if not self._posted:
                    self._libc.sem_post(self._sem)
                    self._posted = True
            else:
                self._woken = True

    def wait(self, timeout: float, poll: float = 0.0) -> None:
        """Returns when an event may be waiting, after `timeout` seconds, or when woken;
        with `poll`, first looks at the count for up to that many seconds without sleeping."""
        with self._state:
            if self._woken:
                self._woken = False
                return
            libc, sem = self._libc, self._sem
        if sem is not None and libc is not None and poll > 0 and self._polled(libc, sem, min(poll, timeout)):
            return
        with self._state:
            if self._woken:
                self._woken = False
                return
            self._sleeping = sem is not None
        if sem is None or libc is None:
            time.sleep(min(timeout, self.poll_interval))
            return
        deadline = time.time() + min(timeout, self.slice)
        when = _Timespec(int(deadline), int((deadline % 1) * 1e9))
        while True:
            taken = libc.sem_timedwait(sem, ctypes.byref(when)) == 0
            if taken or ctypes.get_errno() != errno.EINTR:
                break
        with self._state:
            self._sleeping = False
            posted, self._posted = self._posted, False
        if taken and not posted:
            libc.sem_post(sem)  # the count goes back to the library's taker
        elif posted and not taken:
            libc.sem_trywait(sem)  # wake()'s count, posted as this wait was ending

    def _polled(self, libc: ctypes.CDLL, sem: int, poll: float) -> bool:
        """Whether an event came (or wake() was called) within `poll` seconds. The count
        is only read, never taken, so the library's taker finds it as the host left it."""
        count = ctypes.c_int(0)
        get_value = libc.sem_getvalue
        pause = os.sched_yield if self._poll_yields else None
        deadline = time.monotonic() + poll
        while True:
            if get_value(sem, ctypes.byref(count)) == 0 and count.value > 0:
                return True
            if self._woken or time.monotonic() >= deadline:
                return False  # a wake is taken by the wait that follows
            if pause is not None:
                pause()


class HostWatch:
    """Calls `ended` once when the host's process ends, from a thread that sleeps on the
    process's descriptor until then (Linux's pidfd). start() gives False where that cannot
    be had, and the caller keeps asking the library instead."""

    def __init__(self) -> None:
        self.ended = False
        self._thread: Optional[threading.Thread] = None
        self._stop: Optional[int] = None

    @property
    def watching(self) -> bool:
        return self._thread is not None

    def start(self, pid: int, ended: Callable[[], None]) -> bool:
        """Watches process `pid`, which must be a child of this process (the host the
        library started): a number the host names is not taken on trust."""
        opener = getattr(os, "pidfd_open", None)
        if opener is None or pid <= 0:
            return False
        try:
            process = opener(pid)
        except OSError:
            return False
        if _parent_of(pid) != os.getpid():
            os.close(process)
            return False
        stop_read, self._stop = os.pipe()

        def watch() -> None:
            try:
                readable, _, _ = select.select([process, stop_read], [], [])
                if process in readable:
                    self.ended = True
                    ended()
            finally:
                os.close(process)
                os.close(stop_read)

        self._thread = threading.Thread(target=watch, name="vynwebview-host-watch", daemon=True)
        self._thread.start()
        return True

    def stop(self) -> None:
        thread, stop = self._thread, self._stop
        self._thread = self._stop = None
        if thread is None or stop is None:
            return
        try:
            os.write(stop, b"x")
        except BrokenPipeError:
            pass  # the watch has ended already, with the host
        thread.join()
        os.close(stop)


def _parent_of(pid: int) -> int:
    """The parent's process id of `pid` (Linux's /proc), or -1."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[1])
    except (OSError, IndexError, ValueError):
        return -1
