"""The App's event loop: collecting events, the App's own bookkeeping of each, and the
dispatch to handlers, exposed functions and dialog waiters.

Events are collected by whichever thread runs the App's loop (run, events, run_async or
aevents), or by a thread waiting for a dialog's answer when no loop runs. An idle collector
sleeps on the semaphore the host posts for every event (see _signal), so it wakes when an
event comes, when quit() or close() wake it, and otherwise every few seconds to ask whether
the host still runs; where that semaphore cannot be opened it sleeps `poll_interval`
seconds between non-blocking checks instead.
"""

from __future__ import annotations

import inspect
import logging
import threading
import time
from collections import deque
from typing import TYPE_CHECKING, AsyncIterator, Callable, Iterator, List, Optional, Set, Tuple

from ._calls import discard
from ._handlers import Handler
from ._content import open_in_browser
from ._signal import EventSignal
from .errors import NotReadyError
from .events import (
    Call,
    CloseRequested,
    Closed,
    Console,
    DialogAnswer,
    Event,
    Menu,
    MessageBoxAnswer,
    NavigationBlocked,
    NewWindow,
    ScriptResult,
    TitleChanged,
    parse_event,
)

if TYPE_CHECKING:
    import asyncio
    import concurrent.futures

    from ._session import Session
    from ._windows import WindowHandle

__all__ = ["EventLoop", "PAGE_LOGGER"]

#: The logger of the package's own troubles (a handler that failed where nothing waits).
LOGGER = logging.getLogger("vynwebview")
#: The logger of the page's console messages that no console handler takes.
PAGE_LOGGER = logging.getLogger("vynwebview.page")
#: A caller that stood in for the loop's thread for less than this leaves without waking
#: it: the loop's thread waits at most this long after the stand-in began, so that a caller
#: that asks again at once finds it still waiting and needs to wake nobody.
_SHORT_STAND_IN = 0.001
_ANSWERS = (DialogAnswer, MessageBoxAnswer, ScriptResult)
_PAGE_LEVELS = {"info": logging.INFO, "warning": logging.WARNING, "error": logging.ERROR}


def log_console(event: Console) -> None:
    """Logs a console message of a page: "js: MESSAGE (SOURCE:LINE)", SOURCE the last part
    of the script's address."""
    source = event.source.rstrip("/").rsplit("/", 1)[-1]
    where = f" ({source}:{event.line})" if source else ""
    PAGE_LOGGER.log(_PAGE_LEVELS.get(event.level, logging.ERROR), "js: %s%s", event.message, where)


class ConsoleLog:
    """The page's console messages that no handler takes, logged at most `per_second` a
    second: a page that logs in a loop would otherwise fill the program's log. What is
    left out is counted, and one line says how many before the next message is logged."""

    per_second = 50

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._start = -1.0
        self._written = 0
        self._left_out = 0

    def write(self, event: Console) -> None:
        now = time.monotonic()
        with self._lock:
            left_out = 0
            if self._start < 0 or now - self._start >= 1.0:
                left_out, self._left_out = self._left_out, 0
                self._start, self._written = now, 0
            admitted = self._written < self.per_second
            if admitted:
                self._written += 1
            else:
                self._left_out += 1
        if left_out:
            PAGE_LOGGER.warning("js: %d more console messages were left out of this log", left_out)
        if admitted:
            log_console(event)


class _StandIn:
    """The scope of EventLoop.standing_in (a class rather than a generator: it is entered
    on every wait for an evaluation, where each microsecond shows)."""

    __slots__ = ("loop", "began")

    def __init__(self, loop: "EventLoop") -> None:
        self.loop = loop
        self.began = 0.0

    def __enter__(self) -> None:
        self.began = self.loop.begin_stand_in()
        try:
            self.loop.collect_lock.acquire()
        except BaseException:
            self.loop.end_stand_in(self.began)
            raise

    def __exit__(self, *exc: object) -> None:
        self.loop.collect_lock.release()
        self.loop.end_stand_in(self.began)


class EventLoop:
    """Collects and dispatches the events of one App; one thread collects at a time, so
    that events are handled in order."""

    def __init__(self, session: "Session") -> None:
        self.session = session
        self.console_log = ConsoleLog()
        #: Held by the thread that collects.
        self.collect_lock = threading.RLock()
        #: The thread whose loop runs, if any.
        self.thread: Optional[int] = None
        self.quit = False
        # Events collected but not yet handed out: a loop over events() that stops early
        # leaves the rest of its batch here for the next collection.
        self._pending: "deque[Event]" = deque()
        # Those of them that a caller waiting for an answer handled already (by id): the
        # loop hands them out without handling them again.
        self._handled: Set[int] = set()
        #: Whether the running loop hands events out (events, aevents) rather than only
        #: handling them (run, run_async).
        self.yields = False
        self._commands: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._collector: Optional[concurrent.futures.ThreadPoolExecutor] = None
        #: The asyncio loop of run_async or aevents while one runs.
        self.async_loop: Optional[asyncio.AbstractEventLoop] = None
        self._ready_checked = 0.0
        # Callers waiting for an answer that collect in the place of the loop's thread, when
        # the last of them began, and whether the loop's thread waits for them to leave (on
        # a condition of its own, which answers noted meanwhile do not wake).
        self._stand_ins = 0
        self._stand_in_began = 0.0
        self._loop_waits = False
        self._stand_in_left = threading.Condition(session.state_lock)

    # ---- the loops -------------------------------------------------------------------

    def run(self) -> None:
        session = self.session
        with self._guard("run"):
            while not self.quit and session.windows.open():
                for event in self.collect(session.signal.slice):
                    if self._unhandled(event):
                        self.handle(event, defaults=True)

    def events(self, timeout: Optional[float]) -> Iterator[Event]:
        session = self.session
        with self._guard("events", yields=True):
            last = time.monotonic()
            while not self.quit and (timeout is not None or session.windows.open()):
                wait = session.signal.slice if timeout is None else max(0.0, last + timeout - time.monotonic())
                batch = self.collect(wait)
                if not batch and timeout is not None and time.monotonic() >= last + timeout:
                    return
                for index, event in enumerate(batch):
                    last = time.monotonic()
                    if self._unhandled(event):
                        self.handle(event, defaults=False)
                    try:
                        yield event
                    except GeneratorExit:
                        self._pending.extendleft(reversed(batch[index + 1 :]))
                        raise

    async def run_async(self) -> None:
        import asyncio  # asyncio and concurrent.futures load only for the App's asyncio side

        session = self.session
        with self._guard("run_async"):
            self.async_loop = asyncio.get_running_loop()
            try:
                while not self.quit and session.windows.open():
                    for event in await self._collect_async(EventSignal.slice):
                        if self._unhandled(event):
                            await self._handle_async(event, defaults=True)
            finally:
                self.async_loop = None

    async def aevents(self, timeout: Optional[float]) -> AsyncIterator[Event]:
        import asyncio

        session = self.session
        with self._guard("aevents", yields=True):
            self.async_loop = asyncio.get_running_loop()
            try:
                last = time.monotonic()
                while not self.quit and (timeout is not None or session.windows.open()):
                    # An executor's wait is not cut short by a cancelled task: it stays short.
                    wait = EventSignal.slice if timeout is None else max(0.0, last + timeout - time.monotonic())
                    batch = await self._collect_async(wait)
                    if not batch and timeout is not None and time.monotonic() >= last + timeout:
                        return
                    for index, event in enumerate(batch):
                        last = time.monotonic()
                        if self._unhandled(event):
                            await self._handle_async(event, defaults=False)
                        try:
                            yield event
                        except GeneratorExit:
                            self._pending.extendleft(reversed(batch[index + 1 :]))
                            raise
            finally:
                self.async_loop = None

    class _Guard:
        def __init__(self, loop: "EventLoop", name: str, yields: bool) -> None:
            self.loop = loop
            self.name = name
            self.yields = yields

        def __enter__(self) -> None:
            loop = self.loop
            with loop.session.state:
                if loop.thread is not None:
                    raise RuntimeError(f"{self.name}: the App's loop already runs")
                loop.thread = threading.get_ident()
                loop.yields = self.yields
            loop.quit = False

        def __exit__(self, *exc: object) -> None:
            with self.loop.session.state:
                self.loop.thread = None
                self.loop.yields = False
                self.loop.session.state.notify_all()

    def _guard(self, name: str, yields: bool = False) -> "EventLoop._Guard":
        self.session.library()
        return EventLoop._Guard(self, name, yields)

    # ---- collecting ------------------------------------------------------------------

    def collect(self, timeout: float, pending: bool = True, poll: float = 0.0) -> List[Event]:
        """Waits up to `timeout` seconds for events and returns every waiting one, parsed
        (first those kept for the loop, unless `pending` is false). Sleeps between the
        checks, after polling for up to `poll` seconds before the first; quit() and close()
        cut the wait short. Answers (of dialogs, evaluations) are kept for their callers at
        once, whoever handles the rest."""
        session = self.session
        deadline = time.monotonic() + timeout
        loop_thread = threading.get_ident() == self.thread
        while True:
            if loop_thread and not self._await_stand_ins(deadline):
                return []
            with self.collect_lock:
                if pending and self._pending:
                    kept = list(self._pending)
                    self._pending.clear()
                    with session.state:
                        session.state.notify_all()  # a stand-in waits for the loop to take them
                    return kept
                lib = session.lib
                if lib is None or session.closed:
                    return []  # closed by another thread: the loop ends quietly
                raw = list(lib.events())
                if raw:
                    batch = [parse_event(item.code, item.text) for item in raw]
                    with session.state:
                        for event in batch:
                            session.dialogs.note(event)
                    return batch
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.quit:
                    return []
                if not self._ready_cheap():
                    raise NotReadyError("App: the host is gone")
                if loop_thread and self._stand_ins:
                    continue  # a waiting caller collects in this thread's place
                session.signal.wait(remaining, poll)
                poll = 0.0

    # ---- a caller waiting for an answer collects in the place of another thread's loop -

    def standing_in(self) -> "_StandIn":
        """Makes the calling thread the collector while it waits for an answer, in the
        place of the loop running in another thread: that loop's thread stops waiting on
        the host's semaphore and lets this one wait there, so that the answer wakes its
        caller itself instead of being handed over from thread to thread. What the stand-in
        collects it leaves for the loop (leave_for_loop), which handles it in order."""
        return _StandIn(self)

    def begin_stand_in(self) -> float:
        """A stand-in begins (standing_in); when."""
        session = self.session
        with session.state:
            self._stand_ins += 1
            began = self._stand_in_began = time.monotonic()
            waits = self._loop_waits
        if not waits:
            session.signal.wake()  # the loop's thread lets go of collecting
        return began

    def end_stand_in(self, began: float) -> None:
        """The stand-in that began at `began` ends."""
        with self.session.state:
            self._stand_ins -= 1
            self.session.state.notify_all()
            # A short stand-in that left the loop nothing leaves it waiting: it looks
            # again by itself within _SHORT_STAND_IN of the stand-in's start.
            if self._pending or time.monotonic() - began >= _SHORT_STAND_IN:
                self._stand_in_left.notify_all()

    def leave_for_loop(self, events: List[Event]) -> None:
        """Hands events a stand-in collected to the loop, which handles them next: all but
        the answers (kept for their callers already) that the loop would do nothing with."""
        self._pending.extend(event for event in events if self._wanted_by_loop(event))

    def _wanted_by_loop(self, event: Event) -> bool:
        if self.yields or not isinstance(event, _ANSWERS):
            return True
        session = self.session
        kind = event.kind
        handlers = session.handlers
        if len(handlers.hook(kind)) or len(handlers.all):
            return True
        handle = session.windows.get(event.wv)
        return handle is not None and bool(len(handle.window.events.hook(kind)) or len(handle.window.events.all))

    def has_pending(self) -> bool:
        """Whether events wait for the loop to take them (left to it, or kept from a batch)."""
        return bool(self._pending)

    def _await_stand_ins(self, deadline: float) -> bool:
        """The loop's thread waits while a stand-in collects and has left it nothing;
        False when its own wait ended meanwhile (timeout, quit, close)."""
        session = self.session
        with session.state:
            self._loop_waits = True
            try:
                while self._stand_ins and not self._pending:
                    now = time.monotonic()
                    remaining = deadline - now
                    if remaining <= 0 or self.quit or session.closed:
                        return False
                    # A short stand-in leaves without a word: look again when it would no
                    # longer be short (a longer one wakes this thread when it leaves).
                    short_until = self._stand_in_began + _SHORT_STAND_IN - now
                    self._stand_in_left.wait(min(remaining, short_until) if short_until > 0 else remaining)
            finally:
                self._loop_waits = False
        return True

    def _ready_cheap(self) -> bool:
        # events_waiting gives 0 also when not ready; the info call tells, but costs a
        # round trip, so it is made once per idle wait at most, and at once when the host's
        # process was seen to end.
        session = self.session
        now = time.monotonic()
        if now - self._ready_checked < session.signal.slice and not session.host_watch.ended:
            return True
        self._ready_checked = now
        return self.session.ready()

    async def _collect_async(self, timeout: float) -> List[Event]:
        import asyncio
        import concurrent.futures

        if self._collector is None:
            self._collector = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="vynwebview-events")
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._collector, self.collect, timeout)

    def command_executor(self) -> concurrent.futures.ThreadPoolExecutor:
        """The App's command thread, for commands that must not block an asyncio loop."""
        if self._commands is None:
            import concurrent.futures

            self._commands = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="vynwebview-commands")
        return self._commands

    def shutdown(self) -> None:
        """Ends the App's threads; called by App.close."""
        for executor in (self._commands, self._collector):
            if executor is not None:
                executor.shutdown(wait=True)

    # ---- dispatching -----------------------------------------------------------------

    def _note(self, event: Event) -> Tuple[Optional["WindowHandle"], List[Handler]]:
        """The App's own bookkeeping of an event; returns the window's handle (None for
        no window the App knows) and the handlers to call."""
        session = self.session
        with session.state:
            if isinstance(event, NewWindow):
                handle = session.windows.get_or_adopt(event.wv, event.opener)
            else:
                handle = session.windows.get(event.wv)
            event.window = None if handle is None else handle.window
        if handle is not None:
            if isinstance(event, Closed):
                handle.mark_closed()
            elif isinstance(event, TitleChanged):
                handle.title = event.title
        handlers: List[Handler] = []
        if isinstance(event, Menu):
            action = session.menus.action(event)
            if action is not None:
                handlers.append(action)
        for handlers_of in ([handle.window.events] if handle is not None else []) + [session.handlers]:
            handlers += list(handlers_of.hook(event.kind)) + list(handlers_of.all)
        return handle, handlers

    def _wants_default_close(self, event: Event) -> bool:
        window = event.window
        return (
            isinstance(event, CloseRequested)
            and window is not None
            and not window.closed
            and len(window.events.close_requested) == 0
            and len(self.session.handlers.close_requested) == 0
        )

    def _console_unhandled(self, event: Event) -> bool:
        if not isinstance(event, Console):
            return False
        window = event.window
        return len(self.session.handlers.console) == 0 and (window is None or len(window.events.console) == 0)

    def handle(self, event: Event, defaults: bool) -> None:
        for handler in self._note(event)[1]:
            result = handler(event)
            if inspect.isawaitable(result):
                discard(result)
                raise TypeError(f"handler {handler!r} is async: use run_async() or aevents()")
        if self._console_unhandled(event):
            assert isinstance(event, Console)
            self.console_log.write(event)
        if isinstance(event, Call):
            self.session.calls.answer(event, self.send_now)
        self._blocked(event)
        if defaults and self._wants_default_close(event):
            assert event.window is not None
            event.window.close()

    async def _handle_async(self, event: Event, defaults: bool) -> None:
        handle, handlers = self._note(event)
        for handler in handlers:
            result = handler(event)
            if inspect.isawaitable(result):
                await result
        if self._console_unhandled(event):
            assert isinstance(event, Console)
            self.console_log.write(event)
        if isinstance(event, Call):
            self.session.calls.answer(event, self.send_later)
        self._blocked(event)
        if defaults and self._wants_default_close(event):
            assert handle is not None
            handle.mark_closed()
            self.send_later(handle.send_close)

    def _blocked(self, event: Event) -> None:
        if isinstance(event, NavigationBlocked) and self.session.on_blocked == "browser":
            open_in_browser(event.url)

    # ---- events collected by a caller waiting for an answer ---------------------------

    def handle_for_waiter(self, events: List[Event]) -> None:
        """Handles events that a caller waiting for an answer collected, as the loop would:
        with no loop, or in the loop's own thread, at once (and kept for the loop to hand
        out when it yields events); for an asyncio loop of another thread, on that loop."""
        loop = self.async_loop
        here = self.thread in (None, threading.get_ident())
        yields = self.yields and self.thread is not None
        for event in events:
            if yields:
                self._handled.add(id(event))
                self._pending.append(event)
            if here or loop is None:
                self.handle(event, defaults=not yields)
            else:
                import asyncio  # loaded already: an asyncio loop runs

                handled = asyncio.run_coroutine_threadsafe(self._handle_async(event, defaults=not yields), loop)
                handled.add_done_callback(self._report_failure)

    @staticmethod
    def _report_failure(handled: "concurrent.futures.Future[None]") -> None:
        # The loop is busy with the handler that waits; the failure cannot end it.
        if not handled.cancelled() and handled.exception() is not None:
            error = handled.exception()
            LOGGER.error("a handler failed while a caller waited for an answer", exc_info=error)

    def _unhandled(self, event: Event) -> bool:
        """Whether the loop is still to handle an event it hands out."""
        if id(event) in self._handled:
            self._handled.discard(id(event))
            return False
        return True

    @staticmethod
    def send_now(command: Callable[[], None]) -> None:
        command()

    def send_later(self, command: Callable[[], None]) -> None:
        self.command_executor().submit(command)
