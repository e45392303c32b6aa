"""Shared helpers of the end-to-end tests with the Qt host (run under a display)."""

from __future__ import annotations

import os
import time
import unittest
from typing import Any, Callable, Dict, List, Tuple

import vynwebview as v
from vynwebview import events as ev

import x11


def wait_for(app: v.App, wanted: Callable[[ev.Event], bool], timeout: float = 20.0) -> ev.Event:
    """Handles events until one is wanted; fails with the events seen after `timeout`."""
    seen: List[ev.Event] = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for event in app.events(timeout=max(0.05, deadline - time.monotonic())):
            seen.append(event)
            if wanted(event):
                return event
    raise AssertionError(f"no wanted event within {timeout} s; seen: {seen}")


def loaded(app: v.App, window: v.Window) -> ev.Event:
    return wait_for(app, lambda e: isinstance(e, ev.LoadFinished) and e.window is window)


class AppSuite(unittest.TestCase):
    """One App for the tests of a class, started before the first and closed after the
    last; `page(html)` opens a window that closes after its test, once the page loaded."""

    app: v.App
    default_page = "<p>page</p>"

    @classmethod
    def setUpClass(cls) -> None:
        cls.app = v.App()
        cls.app.start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.app.close()

    def page(self, html: "str | None" = None) -> v.Window:
        window = self.app.window(html=self.default_page if html is None else html)
        self.addCleanup(window.close)
        loaded(self.app, window)
        return window


class ManagedSuite(unittest.TestCase):
    """One App for the tests of a class, on a display that has a window manager (one is
    started when none runs, and ended after the last test; skipped when none is
    installed). `app_options` are the App's."""

    app: v.App
    wm: Any
    app_options: Dict[str, Any] = {}

    @classmethod
    def setUpClass(cls) -> None:
        cls.wm = x11.start_window_manager()
        if cls.wm is None and not x11.window_manager_running():
            raise unittest.SkipTest("no window manager (Debian: openbox)")
        cls.app = v.App(**cls.app_options)
        cls.app.start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.app.close()
        if cls.wm is not None:
            cls.wm.terminate()
            cls.wm.wait(10)


def host_has_page_calls(app: v.App, window: v.Window) -> bool:
    """Whether the host gives pages window.vyn.call (calls from the page to the program)."""
    return bool(window.evaluate("typeof (window.vyn && window.vyn.call) === 'function'"))


def _process_table() -> "Dict[int, Tuple[int, str]]":
    """Every process as pid: (parent pid, command line)."""
    table: Dict[int, Tuple[int, str]] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as file:
                stat = file.read()
            with open(f"/proc/{name}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        table[int(name)] = (int(stat[stat.rindex(")") + 2 :].split()[1]), command)
    return table


def renderer_processes() -> List[int]:
    """The renderer processes of the engine below this process: started as renderers, or
    forked from a zygote process (whose command line they keep)."""
    table = _process_table()

    def below(pid: int) -> bool:
        while pid > 1 and pid in table:
            pid = table[pid][0]
            if pid == os.getpid():
                return True
        return False

    found = []
    for pid, (parent, command) in table.items():
        forked = "QtWebEngineProcess" in command and "--type=zygote" in table.get(parent, (0, ""))[1]
        if below(pid) and (forked or "--type=renderer" in command):
            found.append(pid)
    return found
