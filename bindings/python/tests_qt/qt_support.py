"""Shared helpers of the end-to-end tests with the Qt host (run under a display)."""

from __future__ import annotations

import time
from typing import Callable, List

import vynwebview as v
from vynwebview import events as ev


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


def host_has_page_calls(app: v.App, window: v.Window) -> bool:
    """Whether the host gives pages window.vyn.call (calls from the page to the program)."""
    return bool(window.evaluate("typeof (window.vyn && window.vyn.call) === 'function'"))
