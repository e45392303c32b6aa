"""Page calls: the functions a program exposes to its pages, and the answers that settle
the page's promise of window.vyn.call."""

from __future__ import annotations

import inspect
import json
import logging
import threading
from typing import TYPE_CHECKING, Any, Awaitable, Callable, Dict, FrozenSet, Iterable, Optional, Sequence, Set, TypeVar

from ._content import normal_origins
from ._native import VYN_NOT_READY
from .errors import WindowClosedError
from .events import Call

if TYPE_CHECKING:
    import concurrent.futures

    from ._session import Session
    from ._windows import WindowHandle

__all__ = ["PageCalls", "expose_into", "discard", "error_text"]

F = TypeVar("F", bound=Callable[..., Any])
#: Where an exposed function that raised is reported, with its traceback.
log = logging.getLogger("vynwebview")
#: A command to the host, sent now or from the App's command thread.
Send = Callable[[Callable[[], None]], None]


class PageCalls:
    """Answers the CALL events of an App's windows with the exposed functions."""

    def __init__(self, session: "Session", workers: int) -> None:
        self.session = session
        #: Functions every page may call, by name.
        self.exposed: Dict[str, Callable[..., Any]] = {}
        #: The origins that alone may call a function, for functions exposed with origins=.
        self.origins: Dict[str, FrozenSet[str]] = {}
        #: The functions whose calls run in worker threads (exposed with thread=True).
        self.threaded: Set[str] = set()
        self._workers = workers
        self._pool: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._pool_lock = threading.Lock()

    def _worker_pool(self) -> concurrent.futures.ThreadPoolExecutor:
        import concurrent.futures  # loaded once a threaded function is called

        with self._pool_lock:
            if self._pool is None:
                self._pool = concurrent.futures.ThreadPoolExecutor(self._workers, thread_name_prefix="vynwebview-call")
            return self._pool

    def shutdown(self) -> None:
        """Lets the worker threads end; calls still running settle nothing (the host is gone)."""
        with self._pool_lock:
            if self._pool is not None:
                self._pool.shutdown(wait=False, cancel_futures=True)

    def answer(self, event: Call, send: Send) -> None:
        """Runs the exposed function the page called and settles the page's promise."""
        window = self.session.windows.get(event.wv)
        if window is None or window.closed:
            return
        own = event.name in window.exposed
        function = window.exposed.get(event.name) if own else self.exposed.get(event.name)
        if function is None:
            send(failer(window, event.id, f"no Python function named {event.name!r} is exposed"))
            return
        refusal = self.refusal(window, event, (window.exposed_origins if own else self.origins).get(event.name))
        if refusal is not None:
            send(failer(window, event.id, refusal))
            return
        if event.name in (window.exposed_threaded if own else self.threaded):
            # Its answer goes from the App's command thread, whatever thread runs the loop.
            self._worker_pool().submit(self._run, function, window, event, self.session.loop.send_later)
            return
        self._run(function, window, event, send)

    def _run(self, function: Callable[..., Any], window: "WindowHandle", event: Call, send: Send) -> None:
        try:
            value = function(*event.args)
        except Exception as error:  # the page gets the exception's text, the log its traceback
            log.error("exposed function %s raised, called by the page of window %d", event.name, window.number, exc_info=True)
            send(failer(window, event.id, error_text(error)))
            return
        if inspect.isawaitable(value):
            loop = self.session.loop.async_loop
            if loop is None:
                discard(value)
                send(failer(window, event.id, f"{event.name} is async: the App must run with run_async()"))
                return
            loop.create_task(self._settle_later(window, event.id, value, send))
            return
        send(replier(window, event.id, value))

    @staticmethod
    def refusal(window: "WindowHandle", event: Call, allowed: Optional[FrozenSet[str]]) -> Optional[str]:
        """Why the calling document may not call this function; None when it may. A
        function exposed with origins= answers those origins only; any other answers the
        origins its window's context trusts. A host that does not name the caller's origin
        is trusted to have checked it, except for functions limited to some origins."""
        if allowed is not None:
            if event.origin in allowed:
                return None
        elif not event.origin or event.origin in window.context.trusted_origins:
            return None
        return f"{event.name} cannot be called from {event.origin or 'a page of unknown origin'}"

    async def _settle_later(self, window: "WindowHandle", call_id: int, value: Awaitable[Any], send: Send) -> None:
        try:
            result = await value
        except Exception as error:
            log.error("exposed function raised, called by the page of window %d", window.number, exc_info=True)
            send(failer(window, call_id, error_text(error)))
            return
        send(replier(window, call_id, result))


def replier(window: "WindowHandle", call_id: int, value: Any) -> Callable[[], None]:
    """The command that resolves call `call_id` of the window's page with `value`; a reply
    that does not fit in the shared segment rejects the call instead, with a warning."""
    try:
        refuse_wide_integers(value)
        literal = json.dumps(value, allow_nan=False)
    except (TypeError, ValueError) as error:
        return failer(window, call_id, f"the result cannot be given to the page: {error}")
    script = f"window.vyn.reply({int(call_id)}, {literal})"

    def send() -> None:
        try:
            code = window.command("run_js", script)
        except WindowClosedError:
            return  # the page that asked is gone
        if code != VYN_NOT_READY:
            return
        # The reply did not fit in the shared segment; a short rejection does, unless the
        # host is gone (then nothing can be sent at all).
        message = f"the result is too large for the shared segment: {len(script.encode())} bytes"
        try:
            if window.command("run_js", f"window.vyn.fail({int(call_id)}, {json.dumps(message)})") != VYN_NOT_READY:
                log.warning("window %d, call %d: %s; the page's promise was rejected", window.number, call_id, message)
        except WindowClosedError:
            pass

    return send


# The largest magnitude a double holds; a larger integer would reach the page as Infinity.
_MAX_DOUBLE = 1.7976931348623157e308


def refuse_wide_integers(value: Any) -> None:
    """ValueError for an int anywhere in `value` (as json.dumps walks it) that no double holds."""
    todo = [value]
    while todo:
        item = todo.pop()
        if isinstance(item, bool):
            continue
        if isinstance(item, int):
            if abs(item) > _MAX_DOUBLE:
                raise ValueError(f"an integer of {item.bit_length()} bits is beyond the range of a JavaScript number")
        elif isinstance(item, dict):
            todo.extend(item.values())
        elif isinstance(item, (list, tuple)):
            todo.extend(item)


def failer(window: "WindowHandle", call_id: int, message: str) -> Callable[[], None]:
    """The command that rejects call `call_id` of the window's page with `message`."""
    return window.script_sender(f"window.vyn.fail({int(call_id)}, {json.dumps(message)})")


def discard(awaitable: Awaitable[Any]) -> None:
    close = getattr(awaitable, "close", None)
    if callable(close):
        close()


def error_text(error: BaseException) -> str:
    text = str(error)
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def expose_into(
    table: Dict[str, Callable[..., Any]],
    functions: Sequence[Any],
    name: Optional[str],
    origins_table: Optional[Dict[str, FrozenSet[str]]] = None,
    origins: Optional[Iterable[str]] = None,
    threaded: Optional[Set[str]] = None,
    thread: bool = False,
) -> Any:
    """Adds functions to an exposure table, and the public methods of objects as
    "name.method" (and the origins that alone may call them to `origins_table`, and with
    `thread` their names to `threaded`); with neither, a decorator that adds the function
    it decorates."""
    if name is not None and len(functions) > 1:
        raise ValueError("name= renames one function or object only")
    allowed = None if origins is None else normal_origins(origins)
    if not functions:
        # @expose(name="x") as a decorator with arguments.
        def decorate(function: F) -> F:
            expose_into(table, (function,), name, origins_table, allowed, threaded, thread)
            return function

        return decorate
    added: Dict[str, Callable[..., Any]] = {}
    for item in functions:
        if inspect.isroutine(item) or (callable(item) and not _has_methods(item)):
            key = name or getattr(item, "__name__", None)
            if not key or key == "<lambda>":
                raise ValueError("give the function a name: expose(f, name='...')")
            added[key] = item
            continue
        methods = {} if type(item).__module__ == "builtins" else _public_methods(item)
        if not methods:
            raise TypeError(f"only functions and objects with public methods can be exposed, not {type(item).__name__}")
        prefix = name or type(item).__name__
        for method_name, method in methods.items():
            added[f"{prefix}.{method_name}"] = method
    for key, function in added.items():
        if thread and inspect.iscoroutinefunction(function):
            raise ValueError(f"{key} is async: it runs on the event loop, not in a thread")
    for key, function in added.items():
        table[key] = function
        if threaded is not None:
            if thread:
                threaded.add(key)
            else:
                threaded.discard(key)
        if origins_table is not None:
            if allowed is None:
                origins_table.pop(key, None)
            else:
                origins_table[key] = allowed
    return functions[0]


def _public_methods(item: Any) -> Dict[str, Callable[..., Any]]:
    """The object's methods whose names do not start with "_", bound to it."""
    methods: Dict[str, Callable[..., Any]] = {}
    for attribute in dir(item):
        if attribute.startswith("_"):
            continue
        value = getattr(item, attribute, None)
        if inspect.ismethod(value) or inspect.isbuiltin(value) or inspect.isfunction(value):
            methods[attribute] = value
    return methods


def _has_methods(item: Any) -> bool:
    return not isinstance(item, type) and bool(_public_methods(item))
