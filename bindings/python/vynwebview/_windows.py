"""The windows of an App as its parts see them: one WindowHandle per window (the commands
sent to it, whether it is open, its title, the functions exposed to its pages) and the
registry of the open ones, by number."""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, FrozenSet, List, Optional, Set

from .errors import HostError, ScriptError, WindowClosedError

if TYPE_CHECKING:
    from ._session import Session
    from .library import Library
    from .window import Context, Window

__all__ = ["WindowHandle", "WindowRegistry"]


class WindowHandle:
    """The App's side of one window. Its Window is the program's side: it sends through
    the handle, and the App's parts (loop, calls, dialogs, evaluations) use the handle."""

    def __init__(self, session: "Session", number: int, window: "Window") -> None:
        self.session = session
        self.number = number
        self.window = window
        #: Set once the window is closed (by the program, the host or the App's end).
        self.marked_closed = False
        #: The windows it owns, closed with it.
        self.children: List[WindowHandle] = []
        #: The title last set or reported by the page.
        self.title: Optional[str] = None
        #: Functions only this window's pages may call, by name, and the origins that
        #: alone may call those exposed with origins=.
        self.exposed: Dict[str, Callable[..., Any]] = {}
        self.exposed_origins: Dict[str, FrozenSet[str]] = {}
        #: Those of them whose calls run in the App's worker threads.
        self.exposed_threaded: Set[str] = set()

    @property
    def closed(self) -> bool:
        return self.marked_closed or self.session.closed

    @property
    def context(self) -> "Context":
        return self.window.context

    def check(self, function: str) -> "Library":
        """The started library, or WindowClosedError when the window or the App is closed."""
        if self.session.closed:
            raise WindowClosedError(function, f"window {self.number} belongs to an App that is closed")
        if self.marked_closed:
            raise WindowClosedError(function, f"window {self.number} is closed")
        return self.session.library()

    def code(self, function: str, code: int, detail: str = "") -> int:
        """The host's code of a command, or the error it names."""
        if code == -1:
            self.mark_closed()
            raise WindowClosedError(function, f"the host has no window {self.number}")
        if code == -3:
            raise ScriptError(function, detail)
        if code < 0:
            raise HostError(function, code, detail)
        return code

    def command(self, function: str, *args: Any) -> int:
        """Sends the window command `function` (a Library method) and returns its code."""
        lib = self.check(function)
        code: int = getattr(lib, function)(self.number, *args)
        return self.code(function, code)

    def script_sender(self, script: str) -> Callable[[], None]:
        """The command that runs `script` in the page, and does nothing once it is gone."""

        def send() -> None:
            try:
                self.command("run_js", script)
            except WindowClosedError:
                pass  # the page that asked is gone

        return send

    def request(self, function: str, op: str, **members: Any) -> Dict[str, Any]:
        """A host request about this window (wv: its number); WindowClosedError when the
        host no longer has it."""
        self.check(function)
        try:
            return self.session.request(function, op, wv=self.number, **members)
        except HostError as error:
            if f"no window {self.number}" in error.detail:
                self.mark_closed()
                raise WindowClosedError(function, f"the host has no window {self.number}") from None
            raise

    def mark_closed(self) -> None:
        """Notes the window (and those it owns) as closed, without telling the host."""
        self.marked_closed = True
        self.session.windows.remove(self)
        for child in self.children:
            child.mark_closed()

    def send_close(self) -> None:
        """Asks the host to close the window, while the App runs."""
        lib = self.session.lib
        if lib is not None and not self.session.closed:
            lib.close(self.number)


class WindowRegistry:
    """The open windows of an App, by number. Guarded by the App's state lock, whose
    waiters are woken whenever a window leaves."""

    def __init__(self, state: threading.Condition, adopt: Callable[["Context", int], WindowHandle]) -> None:
        self._state = state
        self._open: Dict[int, WindowHandle] = {}
        # Makes the Window of a window the host opened for a page (window.open).
        self._adopt = adopt

    def add(self, handle: WindowHandle) -> None:
        with self._state:
            self._open[handle.number] = handle

    def get(self, number: int) -> Optional[WindowHandle]:
        with self._state:
            return self._open.get(number)

    def get_or_adopt(self, number: int, opener: int) -> Optional[WindowHandle]:
        """The window `number`; one the App does not know yet, opened by its window
        `opener`, is taken on in the opener's context."""
        with self._state:
            handle = self._open.get(number)
            if handle is None:
                parent = self._open.get(opener)
                if parent is not None:
                    handle = self._adopt(parent.context, number)
                    self._open[number] = handle
            return handle

    def remove(self, handle: WindowHandle) -> None:
        with self._state:
            if self._open.get(handle.number) is handle:
                del self._open[handle.number]
            self._state.notify_all()

    def open(self) -> List[WindowHandle]:
        with self._state:
            return list(self._open.values())

    def take_all(self) -> List[WindowHandle]:
        """Empties the registry (the App ends) and returns what was in it."""
        with self._state:
            handles = list(self._open.values())
            self._open.clear()
            self._state.notify_all()
            return handles
