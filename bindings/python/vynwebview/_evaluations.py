"""Evaluation of scripts in a window through the host request "evaluate": the request is
answered at once with the evaluation's id, and its outcome comes later as a SCRIPT_RESULT
event. No command waits for the page meanwhile, so other windows and threads go on, and
the App answers the page's calls while a script awaits them."""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING, Any, Optional

from .errors import HostError, RendererGoneError, ScriptError, WindowClosedError
from .events import EventCode, ScriptResult

if TYPE_CHECKING:
    from ._windows import WindowHandle

__all__ = ["evaluate", "evaluate_async"]

_SCRIPT_RESULT = int(EventCode.SCRIPT_RESULT)
_LOST = -4  # VYN_ERROR_SCRIPT_LOST: no value came


def start(handle: "WindowHandle", function: str, js: str) -> int:
    """Starts an evaluation in the window's page; its id."""
    handle.check(function)
    try:
        answer = handle.session.request(function, "evaluate", wv=handle.number, js=js)
    except HostError as error:
        if error.code == -1:
            handle.mark_closed()
            raise WindowClosedError(function, f"the host has no window {handle.number}") from None
        raise
    number = answer.get("id")
    if not isinstance(number, int) or isinstance(number, bool):
        raise HostError(function, 0, f"the host's answer has no evaluation id: {answer!r}")
    return number


def outcome(handle: "WindowHandle", function: str, number: int, stop: Optional[threading.Event] = None) -> Any:
    """Waits for evaluation `number` (handling other events meanwhile) and returns its value
    or raises what went wrong; returns None at once when `stop` is set."""
    if stop is None:
        result = handle.session.dialogs.wait(_SCRIPT_RESULT, number, lambda: handle.closed)
    else:
        stopped = stop
        result = handle.session.dialogs.wait(_SCRIPT_RESULT, number, lambda: handle.closed or stopped.is_set())
        if result is None and stopped.is_set():
            return None
    if result is None:
        raise WindowClosedError(function, f"window {handle.number} was closed while the script ran")
    assert isinstance(result, ScriptResult)
    if result.ok and result.held:
        # Too large for an event: the value comes as the answer of a request of its own.
        return handle.session.request(function, "take_value", id=number).get("value")
    if result.ok:
        return result.value
    if result.reason == "script":
        raise ScriptError(function, result.error)
    if result.reason == "closed":
        handle.mark_closed()
        raise WindowClosedError(function, f"window {handle.number} was closed while the script ran")
    if result.reason == "renderer":
        raise RendererGoneError(function, result.error or "the page's renderer process ended")
    raise HostError(function, _LOST, result.error or result.reason)


def evaluate(handle: "WindowHandle", js: str) -> Any:
    return outcome(handle, "evaluate", start(handle, "evaluate", js))


async def evaluate_async(handle: "WindowHandle", js: str) -> Any:
    import asyncio  # loaded by whoever runs this coroutine already

    session = handle.session
    loop = asyncio.get_running_loop()
    commands = session.loop.command_executor()
    number = await loop.run_in_executor(commands, start, handle, "evaluate_async", js)
    # The wait has a thread of its own: it collects events itself when no loop of the App
    # runs, and must not stand in the way of the App's commands.
    stop = threading.Event()
    try:
        return await loop.run_in_executor(None, outcome, handle, "evaluate_async", number, stop)
    except asyncio.CancelledError:
        stop.set()
        with session.state:
            session.state.notify_all()
        commands.submit(_cancel, handle, number)
        raise


def _cancel(handle: "WindowHandle", number: int) -> None:
    session = handle.session
    if session.closed:
        return
    try:
        session.request("evaluate_async", "cancel", id=number)
    except Exception:  # the App is closing; nothing is left to cancel
        pass
