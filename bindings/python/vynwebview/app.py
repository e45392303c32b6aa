"""Application API: App, Context and Window objects over the low-level Library.

The App holds one run of the host: its lifecycle, its contexts and windows, and the
handlers of their events. Its parts live in rooms of their own: the event loop and
dispatch (_loop), page calls and exposed functions (_calls), dialogs (_dialogs),
contexts and windows (window), window options (_options) and cookies (_cookies).
"""

from __future__ import annotations

import os
import threading
from typing import Any, AsyncIterator, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Set, Tuple, TypeVar

from ._calls import PageCalls, expose_into
from ._desktop import Clipboard, Tray, notify
from ._content import check_blocked_action, folder_path, normal_origins
from ._dialogs import DialogAnswers, Filters, MessageBoxType
from ._discovery import HOST_ENV, LOG_LEVEL_ENV, RENDERER_LIMIT_ENV, find_host, host_log_tail, library_file
from ._handlers import EventHook, Handler, Handlers, subscribe
from ._loop import EventLoop
from ._menus import MenuActions, MenuItem, set_menu
from ._session import Session
from ._signal import EventSignal
from ._native import PathLike
from .errors import AppClosedError, HostError, NotReadyError, VynWebviewError
from .events import Event
from .library import Library
from .window import Context, Window, adopted

__all__ = ["App", "Context", "Window", "Screen", "Clipboard", "Tray", "EventHook", "Handlers", "MessageBoxType", "Filters"]

F = TypeVar("F", bound=Callable[..., Any])

#: The levels of the page's console, lowest first ("off": none is reported).
CONSOLE_LEVELS = ("info", "warning", "error", "off")


class Screen(NamedTuple):
    """A screen the host's windows can be on; geometry in the desktop's coordinates."""

    name: str
    x: int
    y: int
    width: int
    height: int
    #: The part that windows may take (without panels and docks): (x, y, width, height).
    available: Tuple[int, int, int, int]
    #: Device pixels per logical pixel.
    scale: float
    primary: bool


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
    assets: a folder every context of the App serves through the host's scheme (see
    Context.serve); window(url="index.html") then opens its index.html.
    trusted_origins: origins whose pages may call exposed functions and post, besides
    the host's own pages and the served folder (see Context.trust).
    allowed_origins: the only origins (besides the trusted ones) the windows may go to;
    None, the default, lets them go anywhere (see Context.allow_navigation).
    on_blocked: "event" reports a refused navigation as a navigation_blocked event only;
    "browser" also hands an http(s) address to the system's browser with xdg-open.
    console: the lowest level of the page's console messages that are reported ("info",
    "warning", "error" or "off"); None leaves the host's default, "warning". Those that
    no `console` handler takes are logged through the logger "vynwebview.page".
    storage: where the App's default context keeps what its pages store (cookies,
    localStorage, IndexedDB, the cache) across runs: a name (a folder of that name in
    $XDG_DATA_HOME/vynwebview, ~/.local/share by default) or an absolute path; None, the
    default, keeps it off the record (see Context.storage).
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
        assets: Optional[PathLike] = None,
        trusted_origins: Sequence[str] = (),
        allowed_origins: Optional[Sequence[str]] = None,
        on_blocked: str = "event",
        console: Optional[str] = None,
        storage: Optional[PathLike] = None,
        workers: int = 4,
        renderer_limit: Optional[int] = None,
    ) -> None:
        if poll_interval <= 0:
            raise ValueError("poll_interval must be positive")
        if workers < 1:
            raise ValueError("workers must be at least 1")
        if renderer_limit is not None and (
            not isinstance(renderer_limit, int) or isinstance(renderer_limit, bool) or not 1 <= renderer_limit <= 1000
        ):
            raise ValueError("renderer_limit must be a number of processes from 1 to 1000, or None")
        self._renderer_limit = renderer_limit
        if console not in (None,) + CONSOLE_LEVELS:
            raise ValueError(f"console must be one of {', '.join(CONSOLE_LEVELS)}, or None")
        self._console = console
        self._storage = storage
        self._assets = None if assets is None else folder_path(assets)
        self._trusted_origins = sorted(normal_origins(trusted_origins))
        self._allowed_origins = None if allowed_origins is None else sorted(normal_origins(allowed_origins))
        self._contexts: List[Context] = []
        self._library_path = library
        self._host_path = host
        self._log_level = log_level
        self.poll_interval = poll_interval
        self._default_context: Optional[Context] = None
        # What the App's parts share; each part is handed it.
        session = Session(self._library, adopted, EventSignal(poll_interval), check_blocked_action(on_blocked))
        self._session = session
        self._signal = session.signal
        self._loop = session.loop = EventLoop(session)
        self._calls = session.calls = PageCalls(session, workers)
        self._dialogs = session.dialogs = DialogAnswers(session)
        session.menus = MenuActions()
        self._close_lock = threading.Lock()
        self._ended = False
        #: The desktop's clipboard: app.clipboard.text, app.clipboard.image (PNG bytes).
        self.clipboard = Clipboard(session)
        self._tray: Optional[Tray] = None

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
        return self._session.closed

    @property
    def handlers(self) -> Handlers:
        """Handlers of the events of every window: app.handlers.load_finished += f."""
        return self._session.handlers

    @handlers.setter
    def handlers(self, handlers: Handlers) -> None:
        self._session.handlers = handlers

    @property
    def on_blocked(self) -> str:
        """What a refused navigation does besides its event: "event" or "browser"."""
        return self._session.on_blocked

    @on_blocked.setter
    def on_blocked(self, action: str) -> None:
        self._session.on_blocked = action

    @property
    def waits_without_polling(self) -> bool:
        """Whether an idle loop sleeps until the host posts an event (else it polls)."""
        self._library()
        return self._signal.blocking

    def _library(self) -> Library:
        """The started library: loads it, finds the host and starts them on first use."""
        session = self._session
        if session.closed:
            raise AppClosedError("the App is closed")
        if session.lib is not None:
            return session.lib
        with App._open_lock:
            if session.lib is not None:  # started by another thread meanwhile
                return session.lib
            if App._open_app is not None and App._open_app is not self:
                raise VynWebviewError("another App of this process is open; close it first")
            lib = Library(self._library_path)
            host = find_host(self._host_path, library_file(lib.raw))
            os.environ[HOST_ENV] = host
            if self._log_level is not None and LOG_LEVEL_ENV not in os.environ:
                os.environ[LOG_LEVEL_ENV] = str(int(self._log_level))
            if not self._start_host(lib):
                lib.cleanup()
                tail = host_log_tail()
                raise NotReadyError(
                    f"App (host program {host})",
                    "the host did not answer" + ("; host log: " + " | ".join(tail) if tail else ""),
                )
            App._open_app = self
            session.lib = lib
            session.signal.open(os.getpid())
            session.watch_host()
        if self._console is not None:
            self._request("App", "console", level=self._console)
        return lib

    def _start_host(self, lib: Library) -> bool:
        """Starts the host (the library's first call) with this App's renderer limit in its
        environment; the process's own environment is as before afterwards, so that the
        limit is this App's host's only."""
        if self._renderer_limit is None:
            return lib.valid()
        before = os.environ.get(RENDERER_LIMIT_ENV)
        os.environ[RENDERER_LIMIT_ENV] = str(self._renderer_limit)
        try:
            return lib.valid()
        finally:
            if before is None:
                del os.environ[RENDERER_LIMIT_ENV]
            else:
                os.environ[RENDERER_LIMIT_ENV] = before

    def start(self) -> None:
        """Starts the library and the host now instead of on first use."""
        self._library()

    def close(self) -> None:
        """Quits the host and ends the run; every Window of this App raises from then on.
        Returns once the run has ended, also when another thread is closing it."""
        session = self._session
        session.closed = True
        self._loop.quit = True
        session.signal.wake()
        with self._close_lock:
            if self._ended:
                return
            self._calls.shutdown()
            self._loop.shutdown()
            for handle in session.windows.take_all():
                handle.marked_closed = True
            # Taken so that no collector is between its checks; it returns at once on quit.
            with self._loop.collect_lock, App._open_lock:
                session.signal.close()
                session.host_watch.stop()
                if session.lib is not None:
                    session.lib.cleanup()
                if App._open_app is self:
                    App._open_app = None
            self._ended = True

    # ---- contexts, windows, exposed functions ----------------------------------------

    def context(self, boilerplate_js: str = "", pem_cert: Optional[str] = None, storage: Optional[PathLike] = None) -> "Context":
        """A new browser context; `boilerplate_js` runs in every page before its scripts,
        `pem_cert` is one PEM certificate the context trusts in addition. `storage` keeps
        what its pages store across runs: a name (a folder in $XDG_DATA_HOME/vynwebview)
        or an absolute path; a folder another program (or context) uses is refused with a
        HostError. None: off the record, nothing reaches the disk."""
        lib = self._library()
        with self._session.create_lock:
            folder = None
            if storage is not None:
                folder = str(self._request("context", "next_context", storage=os.fspath(storage))["storage"])
            try:
                number = lib.new_context(boilerplate_js, pem_cert)
            except NotReadyError:
                if not self._ready():
                    raise
                raise HostError("new_context", 0, "the host refused the context (is pem_cert one PEM certificate?)") from None
        context = Context(self, number, self._session)
        context.storage = folder
        if self._assets is not None:
            context.serve(self._assets)
        for origin in self._trusted_origins:
            context.trust(origin)
        if self._allowed_origins is not None:
            context.allow_navigation(self._allowed_origins)
        context._trust_for_functions(self._function_origins())
        self._contexts.append(context)
        return context

    def _function_origins(self) -> List[str]:
        origins: Set[str] = set()
        for allowed in self._calls.origins.values():
            origins |= allowed
        return sorted(origins)

    def window(self, url: Optional[str] = None, html: Optional[str] = None, **options: Any) -> "Window":
        """A window in the App's default context (made on first use); see Context.window."""
        if self._default_context is None:
            self._default_context = self.context(storage=self._storage)
        return self._default_context.window(url=url, html=html, **options)

    @property
    def windows(self) -> List["Window"]:
        """The windows of this App that are open."""
        return [handle.window for handle in self._session.windows.open()]

    def expose(
        self, *functions: Any, name: Optional[str] = None, origins: Optional[Iterable[str]] = None, thread: bool = False
    ) -> Any:
        """Makes functions callable from every page: window.vyn.call("name", ...args); an
        object's public methods are called as "name.method" (`name`: the class's name
        unless given). Usable as a decorator; `name` renames a single function.
        `origins`: only pages of these origins may call them; without it, the pages of
        every origin their context trusts may. `thread`: their calls run in the App's
        worker threads (`workers` of them), so that a slow call holds up no other; by
        default they run on the thread of the App's loop, one after another."""
        if origins is not None:
            origins = normal_origins(origins)
            if self._session.lib is not None:
                for context in self._contexts:
                    context._trust_for_functions(origins)
        return expose_into(self._calls.exposed, functions, name, self._calls.origins, origins, self._calls.threaded, thread)

    def on(self, kind: str, handler: Optional[Handler] = None) -> Any:
        """Calls `handler(event)` for every event of `kind` of every window ("all": any);
        without a handler, a decorator: @app.on("load_finished")."""
        return subscribe(self.handlers, kind, handler)

    def menu(self, items: Optional[Sequence[MenuItem]]) -> None:
        """The application menu: the menu bar of every window without one of its own
        (Window.menu), from a list of MenuItem; None or [] removes it. Choosing an item
        runs its action and gives a `menu` event (@app.on("menu"))."""
        set_menu(self._session, 0, "bar", items, lambda op, tree: self._request("menu", op, wv=0, items=tree))

    def menu_item(self, id: str, *, checked: Optional[bool] = None, enabled: Optional[bool] = None, label: Optional[str] = None) -> int:
        """Changes every menu item of that id (in every menu): its check mark, whether it
        can be chosen, its label; returns how many items there are (HostError when none)."""
        changes: Dict[str, Any] = {"checked": checked, "enabled": enabled, "label": label}
        members = {name: value for name, value in changes.items() if value is not None}
        return int(self._request("menu_item", "menu_item", id=id, **members)["items"])

    @property
    def screens(self) -> List[Screen]:
        """The screens, the primary one marked."""
        answer = self._request("screens", "screens")
        return [
            Screen(
                str(s["name"]), int(s["x"]), int(s["y"]), int(s["width"]), int(s["height"]),
                (int(s["available"]["x"]), int(s["available"]["y"]), int(s["available"]["width"]), int(s["available"]["height"])),
                float(s["scale"]), bool(s["primary"]),
            )
            for s in answer["screens"]
        ]

    # ---- the desktop -----------------------------------------------------------------

    def notify(self, title: str, body: str = "", icon: Optional[PathLike] = None, id: Optional[int] = None) -> int:
        """Shows a desktop notification and returns its number; a click on it or its
        going away comes as a notification event of that number. `icon`: an image file,
        or the name of an icon of the desktop's theme; `id`: replaces the App's earlier
        notification of that number. NotAvailableError where the desktop has no
        notification service."""
        return notify(self._session, title, body, icon, id)

    def tray(self, icon: "PathLike | bytes", tooltip: Optional[str] = None, menu: "Optional[Sequence[MenuItem]]" = None) -> Tray:
        """Shows the App's icon in the desktop's tray (an image file, or the bytes of a
        PNG), or changes it; clicks come as tray_clicked events. `menu`: MenuItems, as
        window menus take them; choosing one runs its action and gives a menu event of no
        window. NotAvailableError where the desktop has no tray."""
        if self._tray is None:
            self._tray = Tray(self._session)
        self._tray.update(icon, tooltip, menu)
        return self._tray

    # ---- the loop ------------------------------------------------------------------

    def quit(self) -> None:
        """Makes run(), run_async(), events() and aevents() return; callable from any thread."""
        self._loop.quit = True
        self._signal.wake()

    def run(self) -> None:
        """Handles events (handlers, exposed functions, dialog answers) until the last
        window is closed or quit() is called. A window whose close was requested and that
        has no close_requested handler (its own or the App's) is closed."""
        self._loop.run()

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Yields events as they come, after the App's own handling (handlers, exposed
        functions, dialog answers; a requested close is left to the caller). Ends when no
        event came for `timeout` seconds, or (timeout None) when the last window is closed
        or quit() is called."""
        return self._loop.events(timeout)

    async def run_async(self) -> None:
        """run() for asyncio: events are collected in a thread of the App's, handlers run
        on the event loop (a handler returning an awaitable is awaited), and the App's own
        commands (replies to the page, closing windows) go to the App's command thread, so
        the loop never blocks on the host."""
        await self._loop.run_async()

    def aevents(self, timeout: Optional[float] = None) -> AsyncIterator[Event]:
        """events() for asyncio; collecting never blocks the loop."""
        return self._loop.aevents(timeout)

    # ---- host requests ---------------------------------------------------------------

    def _request(self, function: str, op: str, **members: Any) -> Dict[str, Any]:
        return self._session.request(function, op, **members)

    def _ready(self) -> bool:
        return self._session.ready()
