"""What the parts of one App share, handed to each of them when the App makes them: the
library and the host's requests, the open windows, the handlers, the lock that guards
them and the signal an idle collector sleeps on. The parts reach one another through it
too (session.loop, session.calls, session.dialogs), never through the App."""

from __future__ import annotations

import json
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, Optional

from ._handlers import Handlers
from ._signal import EventSignal, HostWatch
from ._windows import WindowHandle, WindowRegistry
from .errors import HostError, NotReadyError, VynWebviewError

if TYPE_CHECKING:
    from ._calls import PageCalls
    from ._dialogs import DialogAnswers
    from ._loop import EventLoop
    from ._menus import MenuActions
    from .library import Library
    from .window import Context

__all__ = ["Session"]


class Session:
    """One App's run, as its parts see it."""

    #: The App's parts, set by the App as it makes them.
    loop: "EventLoop"
    calls: "PageCalls"
    menus: "MenuActions"
    dialogs: "DialogAnswers"

    def __init__(
        self,
        start: Callable[[], "Library"],
        adopt: Callable[["Context", int], WindowHandle],
        signal: EventSignal,
        on_blocked: str,
    ) -> None:
        # Guards the windows and the dialog answers; waiters are woken through it.
        self.state_lock = threading.RLock()
        self.state = threading.Condition(self.state_lock)
        self.windows = WindowRegistry(self.state, adopt)
        #: Handlers of the events of every window.
        self.handlers = Handlers()
        #: What an idle collector sleeps on, woken by the host's events and by quit().
        self.signal = signal
        #: The started library; None before the start.
        self.lib: Optional["Library"] = None
        #: Set when the App is closed: everything of it raises from then on.
        self.closed = False
        #: What a navigation refused by the policy does besides its event ("event", "browser").
        self.on_blocked = on_blocked
        # One window's options, then its creation: no other window takes them in between.
        self.create_lock = threading.Lock()
        #: Wakes the idle collector when the host's process ends, where that can be watched.
        self.host_watch = HostWatch()
        self._start = start
        self._hello: Optional[Dict[str, Any]] = None

    def library(self) -> "Library":
        """The started library; starts it (and the host) on first use."""
        return self._start()

    def ready(self) -> bool:
        """Whether the library is started and ready (asks the library, not the host)."""
        if self.lib is None:
            return False
        try:
            self.lib.info()
            return True
        except NotReadyError:
            return False

    def request(self, function: str, op: str, **members: Any) -> Dict[str, Any]:
        """Sends a request to the host itself and returns its answer, a JSON object;
        HostError with the host's message when it refuses."""
        result = self.library().host_request(op, **members)
        if result.code != 0:
            raise HostError(function, result.code, result.text)
        try:
            answer = json.loads(result.text)
        except ValueError:
            answer = None
        if not isinstance(answer, dict):
            raise VynWebviewError(f"{function}: the host's answer is not a JSON object: {result.text[:200]!r}")
        return answer

    def hello(self) -> Dict[str, Any]:
        """The host's answer to hello (asked once per run); empty when it answers none."""
        if self._hello is None:
            try:
                self._hello = self.request("hello", "hello")
            except HostError:
                self._hello = {}
        return self._hello

    def offers(self, op: str) -> bool:
        """Whether the host answers the request `op`."""
        ops = self.hello().get("ops", [])
        return isinstance(ops, list) and op in ops

    def watch_host(self) -> None:
        """Has the end of the host's process wake the idle collector, when the host names
        its process; the collector then asks the library whether it runs far less often."""
        pid = self.hello().get("pid")
        if isinstance(pid, int) and not isinstance(pid, bool) and self.host_watch.start(pid, self.signal.wake):
            self.signal.slice = EventSignal.watched_slice
