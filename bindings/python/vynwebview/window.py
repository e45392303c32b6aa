"""Contexts and windows of an App: what a program opens and drives."""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Sequence, Set, Tuple, TypeVar

from . import _cookies, _dialogs, _evaluations, _menus, _options
from ._calls import expose_into
from ._content import PAGE_ORIGIN, folder_path, normal_origin, normal_origins, resolve
from ._native import PathLike
from ._dialogs import Filters, MessageBoxType
from ._handlers import Handler, Handlers, subscribe
from ._windows import WindowHandle
from .errors import HostError, NotReadyError
from .events import WindowState

if TYPE_CHECKING:
    from ._session import Session
    from .app import App
    from .library import Library

__all__ = ["Context", "Window"]

F = TypeVar("F", bound=Callable[..., Any])


class Context:
    """A browser context (a profile, off the record unless it has a storage folder) of an
    App."""

    def __init__(self, app: App, number: int, session: "Session") -> None:
        self.app = app
        self.number = number
        #: The folder its pages' store is kept in across runs; None: off the record.
        self.storage: Optional[str] = None
        self._session = session
        #: The origin of the folder this context serves (serve()), else None.
        self.origin: Optional[str] = None
        self._trusted: Set[str] = {PAGE_ORIGIN}

    def __repr__(self) -> str:
        return f"<vynwebview.Context {self.number}>"

    @property
    def trusted_origins(self) -> FrozenSet[str]:
        """The origins whose pages may call this context's exposed functions and post to
        it: the host's own page origin, the served folder's and those trusted since."""
        return frozenset(self._trusted)

    def serve(self, folder: PathLike) -> str:
        """Serves `folder` to this context's windows through the host's own scheme, with no
        port, and answers its origin ("vyn://app-N", a secure context that is trusted).
        Relative URLs given to window() and navigate() resolve against it from then on."""
        answer = self._session.request("serve", "serve", ctx=self.number, root=folder_path(folder))
        origin = str(answer.get("origin", ""))
        self.origin = origin
        self._trusted.add(origin)
        return origin

    def trust(self, origin: str) -> str:
        """Lets pages of `origin` ("https://example.org") call this context's exposed
        functions and post to it; answers the origin as the host writes it. A document
        already loaded is trusted from its next call on."""
        answer = self._session.request("trust", "trust", ctx=self.number, origin=normal_origin(origin))
        trusted = str(answer.get("origin", ""))
        self._trusted.add(trusted)
        return trusted

    def allow_navigation(self, origins: Optional[Iterable[str]]) -> None:
        """Lets this context's windows go only to `origins` (and to its trusted origins);
        a page's navigation or new window elsewhere is refused and reported as a
        navigation_blocked event. None lets them go anywhere, the default."""
        allowed = None if origins is None else sorted(normal_origins(origins))
        self._session.request("allow_navigation", "navigation_policy", ctx=self.number, allowed=allowed)

    def _trust_for_functions(self, origins: Iterable[str]) -> None:
        """Lets the host pass calls from origins that some exposed functions take; which
        functions they may call is checked by the App."""
        for origin in origins:
            self._session.request("expose", "trust", ctx=self.number, origin=origin)

    def window(
        self,
        url: Optional[str] = None,
        html: Optional[str] = None,
        title: Optional[str] = None,
        size: Optional[Tuple[int, int]] = None,
        position: Optional[Tuple[int, int]] = None,
        parent: Optional["Window"] = None,
        *,
        resizable: bool = True,
        frameless: bool = False,
        on_top: bool = False,
        min_size: Optional[Tuple[int, int]] = None,
        max_size: Optional[Tuple[int, int]] = None,
        background_color: Optional[str] = None,
        hidden: bool = False,
        minimized: bool = False,
        maximized: bool = False,
        fullscreen: bool = False,
        zoom: float = 1.0,
        text_select: bool = True,
    ) -> "Window":
        """Opens a window; `parent` makes it owned (kept above it, closed with it).

        The options are applied before the window is first shown: `resizable`, `frameless`
        (no title bar or border), `on_top` (kept above other windows), `min_size` /
        `max_size` (width, height), `background_color` ("#rrggbb", shown before and behind
        the page), `hidden` (not shown until show()), `minimized` / `maximized` /
        `fullscreen` (the first state, at most one), `zoom` (0.25 to 5) and `text_select`
        (False: the page's text cannot be selected)."""
        if url is not None and html is not None:
            raise ValueError("give url or html, not both")
        if parent is not None and not isinstance(parent, Window):
            raise TypeError(f"parent must be a Window, not {type(parent).__name__}")
        options = _options.window_options(
            dict(
                title=title, size=size, position=position, resizable=resizable, frameless=frameless,
                on_top=on_top, min_size=min_size, max_size=max_size, background_color=background_color,
                hidden=hidden, minimized=minimized, maximized=maximized, fullscreen=fullscreen,
                zoom=zoom, text_select=text_select,
            )
        )
        session = self._session
        lib = session.library()
        if parent is not None:
            parent._check("window")
        before_show = session.offers("next_window")
        beyond = sorted(set(options) - {"title", "size", "position"})
        if beyond and not before_show:
            raise HostError("window", -5, f"this host has no window options ({', '.join(beyond)})")
        with session.create_lock:
            if before_show and options:
                self._session.request("window", "next_window", context=self.number, **options)
            try:
                number = lib.create(self.number, 0 if parent is None else parent.number)
            except NotReadyError:
                if not session.ready():
                    raise
                raise HostError("create", 0, f"the host refused a window in context {self.number}") from None
        window = Window(self.app, self, number)
        session.windows.add(window._handle)
        if parent is not None:
            parent._handle.children.append(window._handle)
        if title is not None:
            window._handle.title = title
        if not before_show:
            # A host without window options gets them as commands, after the first show.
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

    def _resolve(self, url: str) -> str:
        return resolve(url, self.origin)

    # ---- cookies ---------------------------------------------------------------------

    def cookies(self, domain: Optional[str] = None) -> List[Dict[str, Any]]:
        """The context's cookies (of `domain` and its subdomains when given), each a dict
        with name, value, domain, path, secure, http_only and expires (seconds since the
        epoch; None for a session cookie)."""
        return _cookies.cookies(self._session, self.number, domain)

    def set_cookie(
        self,
        name: str,
        value: str,
        *,
        url: Optional[str] = None,
        domain: Optional[str] = None,
        path: str = "/",
        expires: Optional[int] = None,
        secure: bool = False,
        http_only: bool = False,
    ) -> Dict[str, Any]:
        """Sets a cookie for `url` (its host) or for `domain` (and its subdomains); returns
        it as the browser stored it. `expires` in seconds since the epoch; None: a
        session cookie."""
        return _cookies.set_cookie(self._session, self.number, name, value, url, domain, path, expires, secure, http_only)

    def delete_cookies(self, name: Optional[str] = None, domain: Optional[str] = None) -> int:
        """Deletes the context's cookies named `name` of `domain` (either left out: any);
        returns how many were deleted."""
        return _cookies.delete_cookies(self._session, self.number, name, domain)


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
        # What the App's parts work with: commands, whether it is open, title, exposures.
        self._handle = WindowHandle(context._session, number, self)

    def __repr__(self) -> str:
        return f"<vynwebview.Window {self.number}{' closed' if self.closed else ''}>"

    @property
    def closed(self) -> bool:
        return self._handle.closed

    # ---- plumbing ------------------------------------------------------------------

    def _check(self, function: str) -> "Library":
        return self._handle.check(function)

    def _command(self, function: str, *args: Any) -> int:
        return self._handle.command(function, *args)

    # ---- page ----------------------------------------------------------------------

    def navigate(self, url: str) -> None:
        """Loads `url` (relative: in the context's served folder); progress comes as
        load_started / load_finished events."""
        self._command("set_url", self.context._resolve(url))

    def set_html(self, html: str) -> None:
        """Shows `html` as the page."""
        self._command("set_html", html)

    def run(self, js: str) -> None:
        """Runs a script in the page without waiting for a value."""
        self._command("run_js", js)

    def evaluate(self, js: str) -> Any:
        """The value of a script (JSON from the page, as Python; a promise's once it
        settles); ScriptError with the page's message when it throws, WindowClosedError
        when the window closes meanwhile, RendererGoneError when the page's renderer ends.
        No other command waits for the page meanwhile, and the App handles events (and
        answers the page's calls) while it waits."""
        return _evaluations.evaluate(self._handle, js)

    async def evaluate_async(self, js: str) -> Any:
        """evaluate() for asyncio; cancelling it cancels the evaluation in the host."""
        return await _evaluations.evaluate_async(self._handle, js)

    def open_devtools(self) -> None:
        self._command("open_devtools")

    def expose(
        self, *functions: Any, name: Optional[str] = None, origins: Optional[Iterable[str]] = None, thread: bool = False
    ) -> Any:
        """Makes functions callable from this window's pages: window.vyn.call("name", ...);
        an object's public methods are called as "name.method" (`name`: the class's name
        unless given). Usable as a decorator. `origins`: only pages of these origins may
        call them (else the context's trusted origins may). `thread`: their calls run in
        the App's worker threads (App(workers=)), so that a slow one holds up no other;
        by default they run on the thread of the App's loop, one after another."""
        if origins is not None:
            origins = normal_origins(origins)
            self.context._trust_for_functions(origins)
        return expose_into(
            self._handle.exposed, functions, name, self._handle.exposed_origins, origins, self._handle.exposed_threaded, thread
        )

    def on(self, kind: str, handler: Optional[Handler] = None) -> Any:
        """Calls `handler(event)` for every event of `kind` of this window ("all": any);
        without a handler, a decorator that adds the function it decorates."""
        return subscribe(self.events, kind, handler)

    def load_css(self, css: str) -> None:
        """Adds a style sheet to the page shown now (a new page starts without it)."""
        text = _options.text("css", css)
        self.run(
            "(function(){var s=document.createElement('style');s.textContent="
            + json.dumps(text)
            + ";(document.head||document.documentElement).appendChild(s);})()"
        )

    # ---- the window ----------------------------------------------------------------

    def move(self, x: int, y: int) -> None:
        self._command("move", _options.integer("x", x), _options.integer("y", y))

    def resize(self, width: int, height: int) -> None:
        self._command("resize", _options.integer("width", width), _options.integer("height", height))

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
        """The title the window shows (the one set, else the page's); on a host without
        window options, the title last set or the page's title last reported."""
        if self._handle.session.offers("window_info") and not self.closed:
            title: str = self.info()["title"]
            return title
        return self._handle.title

    @title.setter
    def title(self, title: str) -> None:
        self._command("set_title", title)
        self._handle.title = title

    # ---- options of an open window ---------------------------------------------------

    def info(self) -> Dict[str, Any]:
        """What the window is now: title, position, size, state and its options (on_top,
        frameless, resizable, min_size, max_size, background_color, zoom, text_select)."""
        return self._handle.request("window_info", "window_info")

    def configure(self, **options: Any) -> Dict[str, Any]:
        """Changes options of the open window (the names of Context.window: on_top,
        resizable, frameless, min_size, max_size, background_color, zoom, text_select,
        fullscreen, maximized, minimized, hidden, title, size, position); returns info()."""
        members = _options.window_options(options, changes=True)
        answer = self._handle.request("configure", "set_window", **members)
        if "title" in members:
            self._handle.title = members["title"]
        return answer

    def fullscreen(self, on: bool = True) -> None:
        """Takes the whole screen (on=False: back to the normal state)."""
        self.configure(fullscreen=on)

    def toggle_fullscreen(self) -> None:
        self.fullscreen(self.state != WindowState.FULLSCREEN)

    @property
    def on_top(self) -> bool:
        return bool(self.info()["on_top"])

    @on_top.setter
    def on_top(self, on: bool) -> None:
        self.configure(on_top=on)

    @property
    def zoom(self) -> float:
        return float(self.info()["zoom"])

    @zoom.setter
    def zoom(self, factor: float) -> None:
        self.configure(zoom=factor)

    @property
    def resizable(self) -> bool:
        return bool(self.info()["resizable"])

    @resizable.setter
    def resizable(self, on: bool) -> None:
        self.configure(resizable=on)

    def menu(self, items: "Optional[Sequence[_menus.MenuItem]]") -> None:
        """Gives the window a menu bar of its own (above the page) in place of the
        application menu; [] none at all, None the application menu again."""
        _menus.set_menu(self._handle.session, self.number, "bar", items, lambda op, tree: self._handle.request("menu", op, items=tree))

    def context_menu(self, items: "Optional[Sequence[_menus.MenuItem]]") -> None:
        """What a right click on the page shows: these items, nothing for [], the page's
        own menu for None (the default)."""
        _menus.set_menu(
            self._handle.session, self.number, "context", items, lambda op, tree: self._handle.request("context_menu", op, items=tree)
        )

    def close(self) -> None:
        """Closes the window (and the windows it owns); closing twice is allowed."""
        if self.closed:
            return
        self._check("close")
        self._handle.mark_closed()
        self._handle.send_close()

    # ---- dialogs -------------------------------------------------------------------

    def open_file(self, title: str = "Open", directory: str = "", filters: Filters = None) -> Optional[List[str]]:
        """Asks for files to open: the chosen paths, or None when cancelled."""
        return _dialogs.open_file(self._handle, title, directory, filters)

    def save_file(self, title: str = "Save", directory: str = "", filters: Filters = None) -> Optional[str]:
        """Asks for a file to save to: its path, or None when cancelled."""
        return _dialogs.save_file(self._handle, title, directory, filters)

    def choose_directory(self, title: str = "Choose a folder", directory: str = "") -> Optional[str]:
        """Asks for a directory: its path, or None when cancelled."""
        return _dialogs.choose_directory(self._handle, title, directory)

    def message_box(
        self, title: str, message: str, detail: str = "", type: int = MessageBoxType.INFORMATION
    ) -> str:
        """Shows a message box and returns the button pressed: "ok", "yes", "no" or
        "cancel" (also when dismissed or when the window closes)."""
        return _dialogs.message_box(self._handle, title, message, detail, type)



def adopted(context: Context, number: int) -> WindowHandle:
    """A Window for the window `number` that the host opened for a page of `context`
    (window.open); its handle, for the App's registry."""
    return Window(context.app, context, number)._handle
