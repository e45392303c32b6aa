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
only to ask now and then whether the host still runs.

Where the semaphore cannot be opened (no POSIX semaphores, another naming), waiting falls
back to sleeping between non-blocking checks.
"""

from __future__ import annotations

import ctypes
import errno
import os
import sys
import threading
import time
from typing import Optional

#: Number of the event queue.
EVENT_QUEUE = 3


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class EventSignal:
    """wait(timeout) returns when an event may be waiting, or after timeout seconds."""

    #: Longest single wait: how often an idle waiter asks whether the host still runs.
    slice = 2.0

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

    def wait(self, timeout: float) -> None:
        with self._state:
            if self._woken:
                self._woken = False
                return
            libc, sem = self._libc, self._sem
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
