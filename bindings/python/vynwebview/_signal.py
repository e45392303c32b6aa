"""Waiting for host events without polling.

The host posts a named semaphore, "sem_<segment>_3", for every event it queues (the
segment is "vynwebview-<pid in hex>"); these names and the count are part of what library
and host speak. The library itself only ever tries that semaphore without waiting, so the
App waits on it here, gives the count straight back, and then takes the event through the
library as usual. The App's collector is the only taker of events in the process, so the
count it holds for that moment is never missed by anybody.

Where the semaphore cannot be opened (no POSIX semaphores, another naming), waiting falls
back to sleeping between non-blocking checks.
"""

from __future__ import annotations

import ctypes
import errno
import os
import sys
import time
from typing import Optional

#: Number of the event queue.
EVENT_QUEUE = 3


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class EventSignal:
    """wait(timeout) returns when an event may be waiting, or after timeout seconds."""

    #: Longest single wait, so that quit() from another thread is seen soon.
    slice = 0.25

    def __init__(self, poll_interval: float) -> None:
        self.poll_interval = poll_interval
        self._sem: Optional[int] = None
        self._libc: Optional[ctypes.CDLL] = None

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
        if self._sem is not None and self._libc is not None:
            self._libc.sem_close(self._sem)
        self._sem = None

    def wait(self, timeout: float) -> None:
        if self._sem is None or self._libc is None:
            time.sleep(min(timeout, self.poll_interval))
            return
        deadline = time.time() + min(timeout, self.slice)
        when = _Timespec(int(deadline), int((deadline % 1) * 1e9))
        while True:
            if self._libc.sem_timedwait(self._sem, ctypes.byref(when)) == 0:
                self._libc.sem_post(self._sem)  # the count goes back to the library's taker
                return
            if ctypes.get_errno() != errno.EINTR:
                return
