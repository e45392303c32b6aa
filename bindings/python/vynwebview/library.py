"""The low layer: the library's C functions one to one under Pythonic names, its records
as dataclasses. The package's docstring shows it in use and says how threads share it."""

from __future__ import annotations

import ctypes
import json
import os
import time
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator, List, Mapping, Optional, Union

from . import _native
from ._discovery import HOST_ENV, find_host, installed_host, library_file
from ._native import PathLike
from .errors import NotCarriedError, NotReadyError, VynWebviewError

__all__ = ["Library", "Version", "Event", "JsResult", "Info", "NOT_READY", "FAREWELL", "HOST_WINDOW"]

#: Value the window commands return when the library is not ready.
NOT_READY = _native.VYN_NOT_READY
#: Result code of the host's last answer, to the quit command.
FAREWELL = _native.VYN_FAREWELL
#: The window number whose call_js is a request to the host itself (Library.host_request).
HOST_WINDOW = 0
# Requests are written by one encoder, made once.
_REQUEST_ENCODER = json.JSONEncoder(ensure_ascii=False, allow_nan=False)

Text = Union[str, bytes]

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1
# Keeps the entries handed to vyn_webview_env alive: the C side keeps the pointers.
_ENV_KEEP: List[ctypes.Array] = []  # type: ignore[type-arg]


@dataclass(frozen=True)
class Version:
    major: int
    minor: int
    patch: int

    def __str__(self) -> str:
        return f"{self.major}.{self.minor}.{self.patch}"


@dataclass(frozen=True)
class Event:
    """An event of the host: its code and text (bytes as posted; `text` decodes UTF-8)."""

    code: int
    data: bytes

    @property
    def text(self) -> str:
        return self.data.decode("utf-8", errors="replace")


@dataclass(frozen=True)
class JsResult:
    """The result of call_js: the host's code and the script's result text."""

    code: int
    data: bytes

    @property
    def text(self) -> str:
        return self.data.decode("utf-8", errors="replace")


@dataclass(frozen=True)
class Info:
    """Run-time statistics of the segment and the library."""

    top: int
    free_count: int
    free_bytes: int
    used_count: int
    used_bytes: int
    fill_ratio: float
    host_result: int
    init_count: int
    events_received: int
    log_file: str


def _text(name: str, value: Text) -> bytes:
    """A str or bytes argument as the NUL-terminated bytes the C side receives."""
    if isinstance(value, str):
        encoded = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        encoded = bytes(value)
    else:
        raise TypeError(f"{name} must be str or bytes, not {type(value).__name__}")
    if b"\0" in encoded:
        # C would see the text cut at the NUL.
        raise ValueError(f"{name} contains a NUL character")
    return encoded


def _int(name: str, value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be int, not {type(value).__name__}")
    if not _INT_MIN <= value <= _INT_MAX:
        # ctypes would silently keep the low 32 bits.
        raise OverflowError(f"{name}={value} does not fit a 32-bit signed integer")
    return value


def _c_string(pointer: Optional[int]) -> bytes:
    return ctypes.string_at(pointer) if pointer else b""


class Library:
    """The loaded library with every function under a Pythonic name.

    `path` names the shared library; without it $VYNWEBVIEW_LIBRARY is used, else the
    system's search path. `host` names the host program the library starts; without it
    $VYN_WEBVIEW_PRG is used, else the host installed beside the library (or under
    Python's prefix, /usr/local or /usr), as the App finds it; with none of them the
    library reports the variable as not set. Records are converted to the dataclasses
    above and released at once; the caller never frees anything.
    """

    def __init__(self, path: Optional[PathLike] = None, host: Optional[PathLike] = None) -> None:
        self.raw: ctypes.CDLL = _native.load(path)
        if host is not None:
            os.environ[HOST_ENV] = find_host(host, None)
        elif not os.environ.get(HOST_ENV):
            # The library reads the variable when it starts: an installed host is named there.
            found = installed_host(library_file(self.raw))
            if found is not None:
                os.environ[HOST_ENV] = found

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc: object) -> None:
        self.cleanup()

    # ---- helpers ------------------------------------------------------------------

    def _call(self, name: str, *args: object) -> Any:
        # No lock here: the C library serialises the calls that need it, and a lock held by
        # a waiting thread would be inherited, held, by a child of os.fork().
        return getattr(self.raw, name)(*args)

    def _take(self, pointer: "ctypes._Pointer[_native.VynData]", convert: Callable[[_native.VynData], object]) -> object:
        """Converts a record and frees it, whatever the conversion does."""
        try:
            return convert(pointer.contents)
        finally:
            self._call("vyn_webview_free_data", pointer)

    def _ready(self) -> bool:
        """Whether the library is ready, asked without a ping: info gives null when not."""
        pointer = self._call("vyn_webview_info")
        if not pointer:
            return False
        self._call("vyn_webview_free_data", pointer)
        return True

    def _window(self, name: str, *args: object) -> int:
        code = int(self._call(name, *args))
        # 18 is also an ordinary host code (show_normal's, for one), so ask before raising.
        if code == NOT_READY and not self._ready():
            raise NotReadyError(name)
        return code

    # ---- lifecycle ----------------------------------------------------------------

    def init(self) -> None:
        """Starts the library if needed (segment, queues, host); other calls do it too."""
        self._call("vyn_webview_init")

    def valid(self) -> bool:
        """Starts the library if needed and pings the host: True when it answers 0."""
        return bool(self._call("vyn_webview_valid"))

    def cleanup(self) -> None:
        """Asks the host to quit and removes the segment; the next call starts anew."""
        self._call("vyn_webview_cleanup")

    def env(self, entries: Union[Mapping[str, str], Iterable[Text]]) -> None:
        """Adds NAME=value entries to the process environment the host will inherit.

        Call it before the first starting call. Takes a mapping or NAME=value strings.
        The C side keeps the strings, so this module keeps them alive for good. Python's
        os.environ is a copy made at start-up and does not show these entries.
        """
        if isinstance(entries, Mapping):
            items = [f"{key}={value}" for key, value in entries.items()]
        else:
            items = list(entries)  # type: ignore[arg-type]
        encoded = [_text("entry", item) for item in items]
        for entry in encoded:
            if b"=" not in entry[1:]:
                # An empty entry would also end the C loop and drop the entries after it.
                raise ValueError(f"environment entry {entry!r} is not NAME=value")
        buffers = [ctypes.create_string_buffer(entry) for entry in encoded]
        array = (ctypes.c_char_p * (len(buffers) + 1))()
        for index, buffer in enumerate(buffers):
            array[index] = ctypes.cast(buffer, ctypes.c_char_p)
        array[len(buffers)] = None
        _ENV_KEEP.extend(buffers)
        self._call("vyn_webview_env", array)

    # ---- contexts and windows -----------------------------------------------------

    def _not_carried(self, name: str, detail: str) -> VynWebviewError:
        """The error of a command that came back with the value of "not ready": the library
        is not ready, or (while it is) the command was not carried out, as `detail` says."""
        return NotCarriedError(name, detail) if self._ready() else NotReadyError(name)

    def new_context(self, boilerplate_js: Text = "", pem_cert: Optional[Text] = None) -> int:
        """Creates a browser context; returns its number."""
        cert = None if pem_cert is None else _text("pem_cert", pem_cert)
        script = _text("boilerplate_js", boilerplate_js)
        number = int(self._call("vyn_webview_new_context", script, cert))
        if number == 0:
            size = len(script) + len(cert or b"")
            raise self._not_carried(
                "vyn_webview_new_context",
                "the host made no context: "
                + ("pem_cert is not one PEM certificate, or " if cert is not None else "")
                + f"the command ({size} bytes of text) did not fit in the shared segment",
            )
        return number

    def create(self, context: int, parent: int = 0) -> int:
        """Opens a window in `context` (owned by window `parent` unless 0); its number."""
        number = int(self._call("vyn_webview_create", _int("context", context), _int("parent", parent)))
        if number == 0:
            raise self._not_carried(
                "vyn_webview_create",
                f"the host opened no window: there is no context {context}"
                + (f" or no window {parent} to own it" if parent else ""),
            )
        return number

    def close(self, wv: int) -> None:
        """Closes a window. The host sends no answer, so nothing is checked."""
        self._call("vyn_webview_close", _int("wv", wv))

    # ---- window commands: each returns the host's code ---------------------------

    def set_url(self, wv: int, url: Text) -> int:
        return self._window("vyn_webview_set_url", _int("wv", wv), _text("url", url))

    def set_html(self, wv: int, html: Text) -> int:
        return self._window("vyn_webview_set_html", _int("wv", wv), _text("html", html))

    def run_js(self, wv: int, js: Text) -> int:
        return self._window("vyn_webview_run_js", _int("wv", wv), _text("js", js))

    def open_devtools(self, wv: int) -> int:
        return self._window("vyn_webview_open_devtools", _int("wv", wv))

    def move(self, wv: int, x: int, y: int) -> int:
        return self._window("vyn_webview_move", _int("wv", wv), _int("x", x), _int("y", y))

    def resize(self, wv: int, w: int, h: int) -> int:
        return self._window("vyn_webview_resize", _int("wv", wv), _int("w", w), _int("h", h))

    def hide(self, wv: int) -> int:
        return self._window("vyn_webview_hide", _int("wv", wv))

    def show(self, wv: int) -> int:
        return self._window("vyn_webview_show", _int("wv", wv))

    def present(self, wv: int) -> int:
        return self._window("vyn_webview_present", _int("wv", wv))

    def maximize(self, wv: int) -> int:
        return self._window("vyn_webview_maximize", _int("wv", wv))

    def minimize(self, wv: int) -> int:
        return self._window("vyn_webview_minimize", _int("wv", wv))

    def show_normal(self, wv: int) -> int:
        return self._window("vyn_webview_show_normal", _int("wv", wv))

    def window_state(self, wv: int) -> int:
        """The window state as the host reports it."""
        return self._window("vyn_webview_window_state", _int("wv", wv))

    def set_title(self, wv: int, title: Text) -> int:
        return self._window("vyn_webview_set_title", _int("wv", wv), _text("title", title))

    def choose_dir(self, wv: int, title: Text, base_dir: Text) -> int:
        return self._window(
            "vyn_webview_choose_dir", _int("wv", wv), _text("title", title), _text("base_dir", base_dir)
        )

    def file_open(self, wv: int, title: Text, base_dir: Text, permitted_exts: Text) -> int:
        return self._window(
            "vyn_webview_file_open",
            _int("wv", wv),
            _text("title", title),
            _text("base_dir", base_dir),
            _text("permitted_exts", permitted_exts),
        )

    def file_save(self, wv: int, title: Text, base_dir: Text, permitted_exts: Text) -> int:
        return self._window(
            "vyn_webview_file_save",
            _int("wv", wv),
            _text("title", title),
            _text("base_dir", base_dir),
            _text("permitted_exts", permitted_exts),
        )

    def message_box(self, wv: int, title: Text, message: Text, submessage: Text = "", type: int = 0) -> int:
        return self._window(
            "vyn_webview_message_box",
            _int("wv", wv),
            _text("title", title),
            _text("message", message),
            _text("submessage", submessage),
            _int("type", type),
        )

    def call_js(self, wv: int, js: Text) -> JsResult:
        """Runs a script in a window and returns its result."""
        script = _text("js", js)
        pointer = self._call("vyn_webview_call_js", _int("wv", wv), script)
        if not pointer:
            raise self._not_carried(
                "vyn_webview_call_js", f"the command ({len(script)} bytes of text) did not fit in the shared segment"
            )
        return self._take(pointer, lambda d: JsResult(d.jsResult.code, _c_string(d.jsResult.text)))  # type: ignore[return-value]

    def host_request(self, op: str, **members: Any) -> JsResult:
        """Sends a request to the host itself: call_js on window 0 with the JSON object
        {"op": op, **members}. The result's text is a JSON object when its code is 0, and
        a message naming the unknown op or the bad member when it is -2."""
        request = _REQUEST_ENCODER.encode({"op": op, **members})
        return self.call_js(HOST_WINDOW, request)

    def set_ou_token(self, wv: int, token: Text) -> None:
        """Hands a window a token. The host sends no answer, so nothing is checked."""
        self._call("vyn_webview_set_ou_token", _int("wv", wv), _text("token", token))

    def set_loglevel(self, level: int) -> Optional[int]:
        """Sets the host's log level (not the library's). None on Linux; the host's code
        on Windows."""
        result = self._call("vyn_webview_set_loglevel", _int("level", level))
        return None if result is None else int(result)

    # ---- records and events -------------------------------------------------------

    def version(self) -> Version:
        """The library's version; works at any time and never starts the library."""
        pointer = self._call("vyn_webview_version")
        if not pointer:
            raise MemoryError("vyn_webview_version gave no record")
        return self._take(pointer, lambda d: Version(d.version.major, d.version.minor, d.version.patch))  # type: ignore[return-value]

    def info(self) -> Info:
        """Statistics of the segment and the run; starts the library if needed."""
        pointer = self._call("vyn_webview_info")
        if not pointer:
            raise NotReadyError("vyn_webview_info")

        def convert(d: _native.VynData) -> Info:
            i = d.info
            return Info(
                i.top,
                i.freeCount,
                i.freeBytes,
                i.usedCount,
                i.usedBytes,
                i.fillRatio,
                i.hostResult,
                i.initCount,
                i.eventsReceived,
                _c_string(i.logFile).decode("utf-8", errors="replace"),
            )

        return self._take(pointer, convert)  # type: ignore[return-value]

    def events_waiting(self) -> int:
        """Number of host events waiting; 0 when not started. Never blocks."""
        return int(self._call("vyn_webview_events_waiting"))

    def get_event(self) -> Optional[Event]:
        """The oldest waiting event, or None. Never blocks and never starts the library."""
        pointer = self._call("vyn_webview_get_event")
        if not pointer:
            return None
        return self._take(pointer, lambda d: Event(d.event.code, _c_string(d.event.text)))  # type: ignore[return-value]

    def events(self) -> Iterator[Event]:
        """Yields the events waiting now, oldest first, and stops when none is left."""
        while True:
            event = self.get_event()
            if event is None:
                return
            yield event

    def wait_events(self, timeout: float, interval: float = 0.01) -> List[Event]:
        """Polls until at least one event waits or `timeout` seconds have passed, then
        returns every waiting event (an empty list on timeout)."""
        deadline = time.monotonic() + timeout
        while True:
            events = list(self.events())
            if events or time.monotonic() >= deadline:
                return events
            time.sleep(min(interval, max(0.0, deadline - time.monotonic())))
