"""Application API: App, Context and Window objects over the low-level Library.

Events are collected by whichever thread runs the App's loop (run, events, run_async or
aevents), or by a thread waiting for a dialog's answer when no loop runs. An idle collector
sleeps on the semaphore the host posts for every event (see _signal), so it wakes when an
event comes and otherwise four times a second to see quit(); where that semaphore
cannot be opened it sleeps `poll_interval` seconds between non-blocking checks instead.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import inspect
import json
import os
import threading
import time
from collections import OrderedDict, deque
from typing import (
    Any,
    AsyncIterator,
    Awaitable,
    Callable,
    Dict,
    Iterator,
    List,
    Mapping,
    Optional,
    Sequence,
    Tuple,
    TypeVar,
    Union,
)

from . import Library, NotReadyError
from ._discovery import HOST_ENV, LOG_LEVEL_ENV, find_host, library_file
from ._native import PathLike
from ._signal import EventSignal
from .errors import AppClosedError, HostError, ScriptError, VynWebviewError, WindowClosedError
from .events import (
    EVENT_KINDS,
    Call,
    CloseRequested,
    Closed,
    DialogAnswer,
    Event,
    MessageBoxAnswer,
    NewWindow,
    TitleChanged,
    WindowState,
    parse_event,
)

__all__ = ["App", "Context", "Window", "EventHook", "Handlers", "MessageBoxType", "Filters"]

Handler = Callable[[Any], Any]
F = TypeVar("F", bound=Callable[..., Any])
#: File filters: host text ("txt, md" or "Images (*.png);;Text (*.txt)"), a list of
#: extensions, or a mapping of filter names to extensions.
Filters = Union[None, str, Sequence[str], Mapping[str, Sequence[str]]]

_ANSWERS_KEPT = 256  # dialog answers nobody has asked for yet (yet to be claimed or abandoned)


class MessageBoxType:
    """Message box types: the buttons they show."""

    INFORMATION = 0  # OK
    WARNING = 1  # OK
    ERROR = 2  # OK
    QUESTION_YES_NO = 3
    QUESTION_OK_CANCEL = 4
    QUESTION_YES_NO_CANCEL = 5


class EventHook:
    """The handlers of one event kind: `hook += f`, `hook -= f`."""

    def __init__(self, kind: str) -> None:
        self.kind = kind
        self._handlers: List[Handler] = []

    def __iadd__(self, handler: Handler) -> "EventHook":
        if not callable(handler):
            raise TypeError(f"a handler must be callable, not {type(handler).__name__}")
        self._handlers.append(handler)
        return self

    def __isub__(self, handler: Handler) -> "EventHook":
        self._handlers.remove(handler)
        return self

    def __len__(self) -> int:
        return len(self._handlers)

    def __iter__(self) -> Iterator[Handler]:
        return iter(list(self._handlers))


class Handlers:
    """One EventHook per event kind, plus `all` for every event."""

    load_started: EventHook
    load_finished: EventHook
    url_changed: EventHook
    title_changed: EventHook
    message: EventHook
    moved: EventHook
    resized: EventHook
    state_changed: EventHook
    close_requested: EventHook
    closed: EventHook
    dialog_answer: EventHook
    message_box_answer: EventHook
    certificate_error: EventHook
    call: EventHook
    events_lost: EventHook
    page_dialog: EventHook
    new_window: EventHook
    download: EventHook
    permission: EventHook
    unknown: EventHook
    all: EventHook

    def __init__(self) -> None:
        for kind in EVENT_KINDS + ("all",):
            object.__setattr__(self, kind, EventHook(kind))

    def __setattr__(self, name: str, value: object) -> None:
        # `handlers.kind += f` assigns the same hook back; anything else is a mistake.
        if getattr(self, name, None) is not value:
            raise AttributeError(f"use 'events.{name} += handler' to add a handler")

    def hook(self, kind: str) -> EventHook:
        if kind not in EVENT_KINDS and kind != "all":
            raise ValueError(f"unknown event kind {kind!r}; known: {', '.join(EVENT_KINDS)}, all")
        hook: EventHook = getattr(self, kind)
        return hook


def _filters_text(filters: Filters) -> str:
    if filters is None:
        return ""
    if isinstance(filters, str):
        return filters
    if isinstance(filters, Mapping):
        return ";;".join(
            f"{name} ({' '.join('*.' + ext.lstrip('*.') for ext in exts)})" for name, exts in filters.items()
        )
    return ", ".join(ext.lstrip("*.") for ext in filters)


class App:
    """One run of the host: starts on first use, `close()` (or leaving `with`) ends it.

    library: path of the shared library (else $VYNWEBVIEW_LIBRARY, else the installed one).
    host: path of the host program (else $VYN_WEBVIEW_PRG, else the installed one).
    log_level: the library's own log level, given to it through $VYN_WEBVIEW_LOG_LEVEL
    unless the environment already names one; 2 (warnings and errors) keeps its quit
    trace off standard error, None leaves the library's default (3). The library reads
    it once per process, at its first start.
    poll_interval: the pause between two checks for events where the host's event
    semaphore cannot be waited on (see waits_without_polling).
    Only one App of a process may be open at a time: they would share one host.
    """

    _open_app: Optional["App"] = None
    _open_lock = threading.Lock()

    def __init__(
        self,
        library: Optional[PathLike] = None,
        host: Optional[PathLike] = None,
        *,
        log_level: Optional[int] = 2,
        poll_interval: float = 0.004,
    ) -> None:
        if poll_interval <= 0:
            raise ValueError("poll_interval must be positive")
        self._library_path = library
        self._host_path = host
        self._log_level = log_level
        self.poll_interval = poll_interval
        self._lib: Optional[Library] = None
        self._closed = False
        self._windows: Dict[int, Window] = {}
        self._default_context: Optional[Context] = None
        self._exposed: Dict[str, Callable[..., Any]] = {}
        #: Handlers of the events of every window: app.handlers.load_finished += f.
        self.handlers = Handlers()
        # Dialog answers by (event code, dialog number), kept until their caller claims them.
        self._answers: "OrderedDict[Tuple[int, int], Event]" = OrderedDict()
        self._state = threading.Condition(threading.RLock())
        # One thread at a time collects events, so that they are handled in order.
        self._collect_lock = threading.RLock()
        self._loop_thread: Optional[int] = None
        self._quit = False
        # Events collected but not yet handed out: a loop over events() that stops early
        # leaves the rest of its batch here for the next collection.
        self._pending: "deque[Event]" = deque()
        self._commands: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._collector: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._async_loop: Optional[asyncio.AbstractEventLoop] = None
        self._ready_checked = 0.0
        self._close_lock = threading.Lock()
        self._ended = False
        self._signal = EventSignal(poll_interval)

    # ---- lifecycle ------------------------------------------------------------------

    def __enter__(self) -> "App":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def host(self) -> str:
        """The host program the App starts (found on first use)."""
        self._library()
        return os.environ[HOST_ENV]

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def waits_without_polling(self) -> bool:
        """Whether an idle loop sleeps until the host posts an event (else it polls)."""
        self._library()
        return self._signal.blocking

    def _library(self) -> Library:
        """The started library: loads it, finds the host and starts them on first use."""
        if self._closed:
            raise AppClosedError("the App is closed")
        if self._lib is not None:
            return self._lib
        with App._open_lock:
            if self._lib is not None:  # started by another thread meanwhile
                return self._lib
            if App._open_app is not None and App._open_app is not self:
                raise VynWebviewError("another App of this process is open; close it first")
            lib = Library(self._library_path)
            host = find_host(self._host_path, library_file(lib.raw))
            os.environ[HOST_ENV] = host
            if self._log_level is not None and LOG_LEVEL_ENV not in os.environ:
                os.environ[LOG_LEVEL_ENV] = str(int(self._log_level))
            if not lib.valid():
                lib.cleanup()
                raise NotReadyError(f"App (host program {host})")
            App._open_app = self
            self._lib = lib
            self._signal.open(os.getpid())
        return lib

    def start(self) -> None:
        """Starts the library and the host now instead of on first use."""
        self._library()

    def close(self) -> None:
        """Quits the host and ends the run; every Window of this App raises from then on.
        Returns once the run has ended, also when another thread is closing it."""
        self._closed = True
        self._quit = True
        with self._close_lock:
            if self._ended:
                return
            for executor in (self._commands, self._collector):
                if executor is not None:
                    executor.shutdown(wait=True)
            with self._state:
                windows = list(self._windows.values())
                self._windows.clear()
                self._state.notify_all()
            for window in windows:
                window._closed = True
            # Taken so that no collector is between its checks; it returns at once on _quit.
            with self._collect_lock, App._open_lock:
                self._signal.close()
                if self._lib is not None:
                    self._lib.cleanup()
                if App._open_app is self:
                    App._open_app = None
            self._ended = True

    # ---- contexts, windows, exposed functions ----------------------------------------

    def context(self, boilerplate_js: str = "", pem_cert: Optional[str] = None) -> "Context":
        """A new browser context; `boilerplate_js` runs in every page before its scripts,
        `pem_cert` is one PEM certificate the context trusts in addition."""
        lib = self._library()
        try:
            number = lib.new_context(boilerplate_js, pem_cert)
        except NotReadyError:
            if not self._ready():
                raise
            raise HostError("new_context", 0, "the host refused the context (is pem_cert one PEM certificate?)") from None
        return Context(self, number)

    def window(self, url: Optional[str] = None, html: Optional[str] = None, **options: Any) -> "Window":
        """A window in the App's default context (made on first use); see Context.window."""
        if self._default_context is None:
            self._default_context = self.context()
        return self._default_context.window(url=url, html=html, **options)

    @property
    def windows(self) -> List["Window"]:
        """The windows of this App that are open."""
        with self._state:
            return list(self._windows.values())

    def expose(self, *functions: F, name: Optional[str] = None) -> Any:
        """Makes functions callable from every page: window.vyn.call("name", ...args).

        Usable as a decorator; `name` renames a single function."""
        return _expose(self._exposed, functions, name)

    def on(self, kind: str, handler: Handler) -> Handler:
        """Calls `handler(event)` for every event of `kind` of every window ("all": any)."""
        hook = self.handlers.hook(kind)
        hook += handler
        return handler

    # ---- the loop ------------------------------------------------------------------

    def quit(self) -> None:
        """Makes run(), run_async(), events() and aevents() return; callable from any thread."""
        self._quit = True

    def run(self) -> None:
        """Handles events (handlers, exposed functions, dialog answers) until the last
        window is closed or quit() is called. A window whose close was requested and that
        has no close_requested handler (its own or the App's) is closed."""
        self._library()
        with self._loop("run"):
            while not self._quit and self.windows:
                for event in self._collect(1.0):
                    self._handle(event, defaults=True)

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Yields events as they come, after the App's own handling (handlers, exposed
        functions, dialog answers; a requested close is left to the caller). Ends when no
        event came for `timeout` seconds, or (timeout None) when the last window is closed
        or quit() is called."""
        self._library()
        with self._loop("events"):
            last = time.monotonic()
            while not self._quit and (timeout is not None or self.windows):
                wait = 1.0 if timeout is None else max(0.0, last + timeout - time.monotonic())
                batch = self._collect(wait)
                if not batch and timeout is not None and time.monotonic() >= last + timeout:
                    return
                for index, event in enumerate(batch):
                    last = time.monotonic()
                    self._handle(event, defaults=False)
                    try:
                        yield event
                    except GeneratorExit:
                        self._pending.extendleft(reversed(batch[index + 1 :]))
                        raise

    async def run_async(self) -> None:
        """run() for asyncio: events are collected in a thread of the App's, handlers run
        on the event loop (a handler returning an awaitable is awaited), and the App's own
        commands (replies to the page, closing windows) go to the App's command thread, so
        the loop never blocks on the host."""
        self._library()
        with self._loop("run_async"):
            self._async_loop = asyncio.get_running_loop()
            try:
                while not self._quit and self.windows:
                    for event in await self._collect_async(1.0):
                        await self._handle_async(event, defaults=True)
            finally:
                self._async_loop = None

    async def aevents(self, timeout: Optional[float] = None) -> AsyncIterator[Event]:
        """events() for asyncio; collecting never blocks the loop."""
        self._library()
        with self._loop("aevents"):
            self._async_loop = asyncio.get_running_loop()
            try:
                last = time.monotonic()
                while not self._quit and (timeout is not None or self.windows):
                    wait = 1.0 if timeout is None else max(0.0, last + timeout - time.monotonic())
                    batch = await self._collect_async(wait)
                    if not batch and timeout is not None and time.monotonic() >= last + timeout:
                        return
                    for index, event in enumerate(batch):
                        last = time.monotonic()
                        await self._handle_async(event, defaults=False)
                        try:
                            yield event
                        except GeneratorExit:
                            self._pending.extendleft(reversed(batch[index + 1 :]))
                            raise
            finally:
                self._async_loop = None

    # ---- inside the loop -------------------------------------------------------------

    class _LoopGuard:
        def __init__(self, app: "App", name: str) -> None:
            self.app = app
            self.name = name

        def __enter__(self) -> None:
            app = self.app
            with app._state:
                if app._loop_thread is not None:
                    raise RuntimeError(f"{self.name}: the App's loop already runs")
                app._loop_thread = threading.get_ident()
            app._quit = False

        def __exit__(self, *exc: object) -> None:
            with self.app._state:
                self.app._loop_thread = None
                self.app._state.notify_all()

    def _loop(self, name: str) -> "App._LoopGuard":
        return App._LoopGuard(self, name)

    def _ready(self) -> bool:
        if self._lib is None:
            return False
        try:
            self._lib.info()
            return True
        except NotReadyError:
            return False

    def _collect(self, timeout: float) -> List[Event]:
        """Waits up to `timeout` seconds for events and returns every waiting one, parsed.
        Sleeps between the checks; quit() and close() cut the wait short."""
        deadline = time.monotonic() + timeout
        with self._collect_lock:
            if self._pending:
                kept = list(self._pending)
                self._pending.clear()
                return kept
            while True:
                lib = self._lib
                if lib is None or self._closed:
                    return []  # closed by another thread: the loop ends quietly
                raw = list(lib.events())
                if raw:
                    return [parse_event(item.code, item.text) for item in raw]
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._quit:
                    return []
                if not self._ready_cheap():
                    raise NotReadyError("App: the host is gone")
                self._signal.wait(remaining)

    def _ready_cheap(self) -> bool:
        # events_waiting gives 0 also when not ready; the info call tells, but costs a
        # round trip, so it is made once a second at most.
        now = time.monotonic()
        if now - self._ready_checked < 1.0:
            return True
        self._ready_checked = now
        return self._ready()

    async def _collect_async(self, timeout: float) -> List[Event]:
        if self._collector is None:
            self._collector = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="vynwebview-events")
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._collector, self._collect, timeout)

    def _command_executor(self) -> concurrent.futures.ThreadPoolExecutor:
        if self._commands is None:
            self._commands = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="vynwebview-commands")
        return self._commands

    def _note(self, event: Event) -> List[Handler]:
        """The App's own bookkeeping of an event; returns the handlers to call."""
        with self._state:
            window = self._windows.get(event.wv)
            if isinstance(event, NewWindow) and window is None:
                opener = self._windows.get(event.opener)
                if opener is not None:
                    window = Window(self, opener.context, event.wv)
                    self._windows[event.wv] = window
            event.window = window
            if isinstance(event, (DialogAnswer, MessageBoxAnswer)):
                self._answers[(event.code, event.id)] = event
                while len(self._answers) > _ANSWERS_KEPT:
                    self._answers.popitem(last=False)
                self._state.notify_all()
        if window is not None:
            if isinstance(event, Closed):
                window._mark_closed()
            elif isinstance(event, TitleChanged):
                window._title = event.title
        handlers: List[Handler] = []
        for handlers_of in ([window.events] if window is not None else []) + [self.handlers]:
            handlers += list(handlers_of.hook(event.kind)) + list(handlers_of.all)
        return handlers

    def _wants_default_close(self, event: Event) -> bool:
        window = event.window
        return (
            isinstance(event, CloseRequested)
            and window is not None
            and not window.closed
            and len(window.events.close_requested) == 0
            and len(self.handlers.close_requested) == 0
        )

    def _handle(self, event: Event, defaults: bool) -> None:
        for handler in self._note(event):
            result = handler(event)
            if inspect.isawaitable(result):
                _discard(result)
                raise TypeError(f"handler {handler!r} is async: use run_async() or aevents()")
        if isinstance(event, Call):
            self._answer_call(event, self._send_now)
        if defaults and self._wants_default_close(event):
            assert event.window is not None
            event.window.close()

    async def _handle_async(self, event: Event, defaults: bool) -> None:
        for handler in self._note(event):
            result = handler(event)
            if inspect.isawaitable(result):
                await result
        if isinstance(event, Call):
            self._answer_call(event, self._send_later)
        if defaults and self._wants_default_close(event):
            assert event.window is not None
            window = event.window
            window._closed_by_caller()
            self._send_later(lambda: window._send_close())

    @staticmethod
    def _send_now(command: Callable[[], None]) -> None:
        command()

    def _send_later(self, command: Callable[[], None]) -> None:
        self._command_executor().submit(command)

    def _answer_call(self, event: Call, send: Callable[[Callable[[], None]], None]) -> None:
        """Runs the exposed function the page called and settles the page's promise."""
        window = event.window
        if window is None or window.closed:
            return
        function = window._exposed.get(event.name) or self._exposed.get(event.name)
        if function is None:
            send(window._failer(event.id, f"no Python function named {event.name!r} is exposed"))
            return
        try:
            value = function(*event.args)
        except Exception as error:  # the page gets the exception's text
            send(window._failer(event.id, _error_text(error)))
            return
        if inspect.isawaitable(value):
            loop = self._async_loop
            if loop is None:
                _discard(value)
                send(window._failer(event.id, f"{event.name} is async: the App must run with run_async()"))
                return
            loop.create_task(self._settle_later(window, event.id, value, send))
            return
        send(window._replier(event.id, value))

    async def _settle_later(
        self, window: "Window", call_id: int, value: Awaitable[Any], send: Callable[[Callable[[], None]], None]
    ) -> None:
        try:
            result = await value
        except Exception as error:
            send(window._failer(call_id, _error_text(error)))
            return
        send(window._replier(call_id, result))

    def _wait_answer(self, code: int, dialog: int) -> Event:
        """Waits for the answer event of a dialog, handling every other event meanwhile (or
        leaving that to the thread whose loop runs)."""
        key = (code, dialog)
        while True:
            with self._state:
                answer = self._answers.pop(key, None)
                if answer is not None:
                    return answer
                if self._closed:
                    raise AppClosedError("the App was closed while a dialog waited")
                another_loop = self._loop_thread not in (None, threading.get_ident())
                if another_loop:
                    self._state.wait(0.25)
                    continue
            for event in self._collect(0.25):
                self._handle(event, defaults=True)


def _discard(awaitable: Awaitable[Any]) -> None:
    close = getattr(awaitable, "close", None)
    if callable(close):
        close()


def _error_text(error: BaseException) -> str:
    text = str(error)
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def _expose(table: Dict[str, Callable[..., Any]], functions: Sequence[Callable[..., Any]], name: Optional[str]) -> Any:
    if name is not None and len(functions) > 1:
        raise ValueError("name= renames one function only")
    if not functions:
        # @expose(name="x") as a decorator with arguments.
        def decorate(function: F) -> F:
            _expose(table, (function,), name)
            return function

        return decorate
    for function in functions:
        if not callable(function):
            raise TypeError(f"only functions can be exposed, not {type(function).__name__}")
        key = name or getattr(function, "__name__", None)
        if not key or key == "<lambda>":
            raise ValueError("give the function a name: expose(f, name='...')")
        table[key] = function
    return functions[0]


class Context:
    """A browser context (an off-the-record profile) of an App."""

    def __init__(self, app: App, number: int) -> None:
        self.app = app
        self.number = number

    def __repr__(self) -> str:
        return f"<vynwebview.Context {self.number}>"

    def window(
        self,
        url: Optional[str] = None,
        html: Optional[str] = None,
        title: Optional[str] = None,
        size: Optional[Tuple[int, int]] = None,
        position: Optional[Tuple[int, int]] = None,
        parent: Optional["Window"] = None,
    ) -> "Window":
        """Opens a window; `parent` makes it owned (kept above it, closed with it)."""
        if url is not None and html is not None:
            raise ValueError("give url or html, not both")
        lib = self.app._library()
        if parent is not None:
            parent._check("window")
        try:
            number = lib.create(self.number, 0 if parent is None else parent.number)
        except NotReadyError:
            if not self.app._ready():
                raise
            raise HostError("create", 0, f"the host refused a window in context {self.number}") from None
        window = Window(self.app, self, number)
        with self.app._state:
            self.app._windows[number] = window
        if parent is not None:
            parent._children.append(window)
        if title is not None:
            window.title = title
        if size is not None:
            window.resize(*size)
        if position is not None:
            window.move(*position)
        if html is not None:
            window.set_html(html)
        elif url is not None:
            window.navigate(url)
        return window


class Window:
    """A browser window. Every method raises WindowClosedError once the window (or its
    App) is closed, and HostError (with the code's name) when the host refuses."""

    def __init__(self, app: App, context: Context, number: int) -> None:
        self.app = app
        self.context = context
        self.number = number
        #: Handlers of this window's events: window.events.load_finished += f.
        self.events = Handlers()
        self.handlers = self.events
        self._exposed: Dict[str, Callable[..., Any]] = {}
        self._children: List[Window] = []
        self._closed = False
        self._title: Optional[str] = None

    def __repr__(self) -> str:
        return f"<vynwebview.Window {self.number}{' closed' if self.closed else ''}>"

    @property
    def closed(self) -> bool:
        return self._closed or self.app.closed

    # ---- plumbing ------------------------------------------------------------------

    def _check(self, function: str) -> Library:
        if self.app.closed:
            raise WindowClosedError(function, f"window {self.number} belongs to an App that is closed")
        if self._closed:
            raise WindowClosedError(function, f"window {self.number} is closed")
        return self.app._library()

    def _code(self, function: str, code: int, detail: str = "") -> int:
        if code == -1:
            self._mark_closed()
            raise WindowClosedError(function, f"the host has no window {self.number}")
        if code == -3:
            raise ScriptError(function, detail)
        if code < 0:
            raise HostError(function, code, detail)
        return code

    def _command(self, function: str, *args: Any) -> int:
        lib = self._check(function)
        code: int = getattr(lib, function)(self.number, *args)
        return self._code(function, code)

    def _mark_closed(self) -> None:
        self._closed = True
        with self.app._state:
            if self.app._windows.get(self.number) is self:
                del self.app._windows[self.number]
            self.app._state.notify_all()
        for child in self._children:
            child._mark_closed()

    def _closed_by_caller(self) -> None:
        self._mark_closed()

    def _send_close(self) -> None:
        if self.app._lib is not None and not self.app.closed:
            self.app._lib.close(self.number)

    def _replier(self, call_id: int, value: Any) -> Callable[[], None]:
        try:
            literal = json.dumps(value, allow_nan=False)
        except (TypeError, ValueError) as error:
            return self._failer(call_id, f"the result cannot be given to the page: {error}")
        return self._script_sender(f"window.vyn.reply({int(call_id)}, {literal})")

    def _failer(self, call_id: int, message: str) -> Callable[[], None]:
        return self._script_sender(f"window.vyn.fail({int(call_id)}, {json.dumps(message)})")

    def _script_sender(self, script: str) -> Callable[[], None]:
        def send() -> None:
            try:
                self.run(script)
            except WindowClosedError:
                pass  # the page that asked is gone

        return send

    # ---- page ----------------------------------------------------------------------

    def navigate(self, url: str) -> None:
        """Loads `url`; progress comes as load_started / load_finished events."""
        self._command("set_url", url)

    def set_html(self, html: str) -> None:
        """Shows `html` as the page."""
        self._command("set_html", html)

    def run(self, js: str) -> None:
        """Runs a script in the page without waiting for a value."""
        self._command("run_js", js)

    def evaluate(self, js: str) -> Any:
        """The value of a script (JSON from the page, as Python); ScriptError with the
        page's message when it throws."""
        lib = self._check("evaluate")
        result = lib.call_js(self.number, js)
        self._code("evaluate", result.code, result.text)
        try:
            return json.loads(result.text)
        except ValueError:
            raise VynWebviewError(f"evaluate: the host's result is not JSON: {result.text[:200]!r}") from None

    async def evaluate_async(self, js: str) -> Any:
        """evaluate() for asyncio: the call waits in the App's command thread."""
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self.app._command_executor(), self.evaluate, js)

    def open_devtools(self) -> None:
        self._command("open_devtools")

    def expose(self, *functions: F, name: Optional[str] = None) -> Any:
        """Makes functions callable from this window's pages: window.vyn.call("name", ...)."""
        return _expose(self._exposed, functions, name)

    def on(self, kind: str, handler: Handler) -> Handler:
        """Calls `handler(event)` for every event of `kind` of this window ("all": any)."""
        hook = self.events.hook(kind)
        hook += handler
        return handler

    # ---- the window ----------------------------------------------------------------

    def move(self, x: int, y: int) -> None:
        self._command("move", x, y)

    def resize(self, width: int, height: int) -> None:
        self._command("resize", width, height)

    def maximize(self) -> None:
        self._command("maximize")

    def minimize(self) -> None:
        self._command("minimize")

    def restore(self) -> None:
        """Back to the normal state from maximized, minimized or full screen."""
        self._command("show_normal")

    def hide(self) -> None:
        self._command("hide")

    def show(self) -> None:
        self._command("show")

    def present(self) -> None:
        """Shows the window and brings it to the front."""
        self._command("present")

    @property
    def state(self) -> WindowState:
        code = self._command("window_state")
        try:
            return WindowState(code)
        except ValueError:
            raise HostError("window_state", code, "not a window state") from None

    @property
    def title(self) -> Optional[str]:
        """The title last set, or the page's title last reported."""
        return self._title

    @title.setter
    def title(self, title: str) -> None:
        self._command("set_title", title)
        self._title = title

    def close(self) -> None:
        """Closes the window (and the windows it owns); closing twice is allowed."""
        if self.closed:
            return
        self._check("close")
        self._mark_closed()
        self._send_close()

    # ---- dialogs -------------------------------------------------------------------

    def _dialog(self, function: str, *args: Any) -> DialogAnswer:
        dialog = self._command(function, *args)
        answer = self.app._wait_answer(11, dialog)
        assert isinstance(answer, DialogAnswer)
        return answer

    def open_file(self, title: str = "Open", directory: str = "", filters: Filters = None) -> Optional[List[str]]:
        """Asks for files to open: the chosen paths, or None when cancelled."""
        answer = self._dialog("file_open", title, directory, _filters_text(filters))
        return list(answer.paths) if answer.accepted else None

    def save_file(self, title: str = "Save", directory: str = "", filters: Filters = None) -> Optional[str]:
        """Asks for a file to save to: its path, or None when cancelled."""
        answer = self._dialog("file_save", title, directory, _filters_text(filters))
        return answer.paths[0] if answer.accepted and answer.paths else None

    def choose_directory(self, title: str = "Choose a folder", directory: str = "") -> Optional[str]:
        """Asks for a directory: its path, or None when cancelled."""
        answer = self._dialog("choose_dir", title, directory)
        return answer.paths[0] if answer.accepted and answer.paths else None

    def message_box(
        self, title: str, message: str, detail: str = "", type: int = MessageBoxType.INFORMATION
    ) -> str:
        """Shows a message box and returns the button pressed: "ok", "yes", "no" or
        "cancel" (also when dismissed or when the window closes)."""
        dialog = self._command("message_box", title, message, detail, type)
        answer = self.app._wait_answer(12, dialog)
        assert isinstance(answer, MessageBoxAnswer)
        return answer.button
