"""Typed host events: one class per event code, with the members of its JSON text."""

from __future__ import annotations

import enum
import json
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, ClassVar, Dict, Optional, Tuple, Type

if TYPE_CHECKING:
    from .window import Window

__all__ = [
    "EventCode",
    "WindowState",
    "Event",
    "LoadStarted",
    "LoadFinished",
    "UrlChanged",
    "TitleChanged",
    "Message",
    "Moved",
    "Resized",
    "StateChanged",
    "CloseRequested",
    "Closed",
    "DialogAnswer",
    "MessageBoxAnswer",
    "CertificateError",
    "Call",
    "EventsLost",
    "PageDialog",
    "NewWindow",
    "Download",
    "Permission",
    "ScriptResult",
    "RendererGone",
    "RendererUnresponsive",
    "RendererResponsive",
    "Console",
    "NavigationBlocked",
    "Menu",
    "FilesDropped",
    "UnknownEvent",
    "EVENT_KINDS",
    "parse_event",
]


class EventCode(enum.IntEnum):
    """Event codes of the host (include/vynwebview.h and docs/HOST.md)."""

    LOAD_STARTED = 1
    LOAD_FINISHED = 2
    URL_CHANGED = 3
    TITLE_CHANGED = 4
    MESSAGE = 5
    MOVED = 6
    RESIZED = 7
    STATE_CHANGED = 8
    CLOSE_REQUESTED = 9
    CLOSED = 10
    DIALOG_ANSWER = 11
    MESSAGE_BOX_ANSWER = 12
    CERTIFICATE_ERROR = 13
    CALL = 14
    EVENTS_LOST = 15
    PAGE_DIALOG = 16
    NEW_WINDOW = 17
    DOWNLOAD = 18
    PERMISSION = 19
    SCRIPT_RESULT = 20
    RENDERER_GONE = 21
    CONSOLE = 22
    NAVIGATION_BLOCKED = 23
    RENDERER_UNRESPONSIVE = 24
    RENDERER_RESPONSIVE = 25
    MENU = 26
    FILES_DROPPED = 27


class WindowState(enum.IntEnum):
    NORMAL = 0
    MAXIMIZED = 1
    MINIMIZED = 2
    FULLSCREEN = 3
    HIDDEN = 4


@dataclass
class Event:
    """An event of the host. `wv` is the window number it names (0: none), `raw` its text,
    and `window` the Window object of that number when the App knows it."""

    code: int
    raw: str
    wv: int
    window: Optional["Window"] = field(default=None, repr=False, compare=False)

    #: The name under which handlers are registered (win.on(kind, f), win.events.<kind>).
    kind: ClassVar[str] = "unknown"


@dataclass
class LoadStarted(Event):
    url: str = ""
    kind: ClassVar[str] = "load_started"


@dataclass
class LoadFinished(Event):
    url: str = ""
    ok: bool = False
    error: str = ""
    kind: ClassVar[str] = "load_finished"


@dataclass
class UrlChanged(Event):
    url: str = ""
    kind: ClassVar[str] = "url_changed"


@dataclass
class TitleChanged(Event):
    title: str = ""
    kind: ClassVar[str] = "title_changed"


@dataclass
class Message(Event):
    """Text the page posted with window.vyn.post(text)."""

    url: str = ""
    text: str = ""
    kind: ClassVar[str] = "message"


@dataclass
class Moved(Event):
    x: int = 0
    y: int = 0
    kind: ClassVar[str] = "moved"


@dataclass
class Resized(Event):
    width: int = 0
    height: int = 0
    kind: ClassVar[str] = "resized"


@dataclass
class StateChanged(Event):
    state: WindowState = WindowState.NORMAL
    kind: ClassVar[str] = "state_changed"


@dataclass
class CloseRequested(Event):
    """The user or the page asked to close; the window stays open until closed."""

    kind: ClassVar[str] = "close_requested"


@dataclass
class Closed(Event):
    kind: ClassVar[str] = "closed"


@dataclass
class DialogAnswer(Event):
    id: int = 0
    dialog: str = ""  # "choose_dir", "file_open" or "file_save"
    accepted: bool = False
    paths: Tuple[str, ...] = ()
    kind: ClassVar[str] = "dialog_answer"


@dataclass
class MessageBoxAnswer(Event):
    id: int = 0
    button: str = ""  # "ok", "yes", "no" or "cancel"
    kind: ClassVar[str] = "message_box_answer"


@dataclass
class CertificateError(Event):
    url: str = ""
    error: int = 0
    description: str = ""
    accepted: bool = False
    kind: ClassVar[str] = "certificate_error"


@dataclass
class Call(Event):
    """The page called window.vyn.call(name, ...args); the App answers it."""

    id: int = 0
    name: str = ""
    args: Tuple[Any, ...] = ()
    #: The origin and address of the document that called.
    origin: str = ""
    url: str = ""
    kind: ClassVar[str] = "call"


@dataclass
class EventsLost(Event):
    """The host dropped `lost` events because they were not collected in time."""

    lost: int = 0
    kind: ClassVar[str] = "events_lost"


@dataclass
class PageDialog(Event):
    """The page opened alert, confirm, prompt or a before-unload question."""

    dialog: str = ""
    message: str = ""
    kind: ClassVar[str] = "page_dialog"


@dataclass
class NewWindow(Event):
    """The page opened a window; `wv` is the new window's number."""

    opener: int = 0
    url: str = ""
    kind: ClassVar[str] = "new_window"


@dataclass
class Download(Event):
    id: int = 0
    state: str = ""  # "started", "finished", "failed" or "refused"
    name: str = ""
    path: str = ""
    error: str = ""
    kind: ClassVar[str] = "download"


@dataclass
class Permission(Event):
    url: str = ""
    feature: str = ""
    granted: bool = False
    kind: ClassVar[str] = "permission"


@dataclass
class ScriptResult(Event):
    """The outcome of an evaluation started with the host request "evaluate": its value
    when `ok`, else the page's or the host's `error` and its `reason` ("script",
    "cancelled", "closed", "navigated", "renderer", "lost", "too_large")."""

    id: int = 0
    ok: bool = False
    value: Any = None
    error: str = ""
    reason: str = ""
    #: When ok and larger than an event carries: the size of the value's JSON text, which
    #: waits in the host for the request "take_value" (`value` is then None).
    held: int = 0
    kind: ClassVar[str] = "script_result"


@dataclass
class RendererGone(Event):
    """The page's renderer process ended; the window stays and can be given a page again."""

    reason: str = ""  # "normal", "abnormal", "crashed" or "killed"
    exit_code: int = 0
    kind: ClassVar[str] = "renderer_gone"


@dataclass
class RendererUnresponsive(Event):
    """The page's renderer has not answered the host for 3 s (a page that never yields);
    a page given to the window next ends it and loads in a new one."""

    kind: ClassVar[str] = "renderer_unresponsive"


@dataclass
class RendererResponsive(Event):
    """A renderer reported unresponsive answers again."""

    kind: ClassVar[str] = "renderer_responsive"


@dataclass
class Console(Event):
    """A console message or an uncaught error of the page; or, with `dropped` above 0, the
    count of the page's messages that were dropped because it wrote them faster than the
    host takes them."""

    level: str = ""  # "info", "warning" or "error"
    message: str = ""
    source: str = ""
    line: int = 0
    dropped: int = 0
    kind: ClassVar[str] = "console"


@dataclass
class NavigationBlocked(Event):
    """The context's navigation policy refused where a page wanted to go: `how` is
    "navigation", "redirect" or "new_window" (then the window is the opener)."""

    url: str = ""
    how: str = ""
    kind: ClassVar[str] = "navigation_blocked"


@dataclass
class Menu(Event):
    """An item of the program's menu bar or context menu was chosen in the window (None:
    a menu of no window); `checked` is its state after the choice."""

    id: str = ""
    checked: bool = False
    kind: ClassVar[str] = "menu"


@dataclass
class FilesDropped(Event):
    """Files were dropped from outside on the window's page (of a trusted origin): their
    full paths, and the point of the page (CSS pixels) they were dropped at."""

    paths: Tuple[str, ...] = ()
    x: int = 0
    y: int = 0
    kind: ClassVar[str] = "files_dropped"


@dataclass
class UnknownEvent(Event):
    """An event of a code this package does not know, or whose text it cannot read;
    `problem` says which."""

    problem: str = ""
    kind: ClassVar[str] = "unknown"


def _integer(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _strings(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


_CHECKS: Dict[str, Tuple[Callable[[Any], bool], str]] = {
    "str": (lambda v: isinstance(v, str), "a string"),
    "int": (_integer, "an integer"),
    "bool": (lambda v: isinstance(v, bool), "true or false"),
    "strs": (_strings, "a list of strings"),
    "list": (lambda v: isinstance(v, list), "a list"),
    "state": (lambda v: _integer(v) and v in WindowState._value2member_map_, "a window state"),
    "any": (lambda v: True, "a JSON value"),
}

# Per code: the class and its members as (JSON name, attribute, check, required).
_Member = Tuple[str, str, str, bool]
_LAYOUTS: Dict[int, Tuple[Type[Event], Tuple[_Member, ...]]] = {
    1: (LoadStarted, (("url", "url", "str", True),)),
    2: (
        LoadFinished,
        (("url", "url", "str", True), ("ok", "ok", "bool", True), ("error", "error", "str", False)),
    ),
    3: (UrlChanged, (("url", "url", "str", True),)),
    4: (TitleChanged, (("title", "title", "str", True),)),
    5: (Message, (("url", "url", "str", False), ("text", "text", "str", True))),
    6: (Moved, (("x", "x", "int", True), ("y", "y", "int", True))),
    7: (Resized, (("w", "width", "int", True), ("h", "height", "int", True))),
    8: (StateChanged, (("state", "state", "state", True),)),
    9: (CloseRequested, ()),
    10: (Closed, ()),
    11: (
        DialogAnswer,
        (
            ("id", "id", "int", True),
            ("kind", "dialog", "str", True),
            ("accepted", "accepted", "bool", True),
            ("paths", "paths", "strs", True),
        ),
    ),
    12: (MessageBoxAnswer, (("id", "id", "int", True), ("button", "button", "str", True))),
    13: (
        CertificateError,
        (
            ("url", "url", "str", True),
            ("error", "error", "int", True),
            ("description", "description", "str", False),
            ("accepted", "accepted", "bool", True),
        ),
    ),
    14: (
        Call,
        (
            ("id", "id", "int", True),
            ("name", "name", "str", True),
            ("args", "args", "list", True),
            ("origin", "origin", "str", False),
            ("url", "url", "str", False),
        ),
    ),
    15: (EventsLost, (("lost", "lost", "int", True),)),
    16: (PageDialog, (("kind", "dialog", "str", True), ("message", "message", "str", False))),
    17: (NewWindow, (("opener", "opener", "int", True), ("url", "url", "str", False))),
    18: (
        Download,
        (
            ("id", "id", "int", True),
            ("state", "state", "str", True),
            ("name", "name", "str", False),
            ("path", "path", "str", False),
            ("error", "error", "str", False),
        ),
    ),
    19: (
        Permission,
        (
            ("url", "url", "str", False),
            ("feature", "feature", "str", True),
            ("granted", "granted", "bool", False),
        ),
    ),
    20: (
        ScriptResult,
        (
            ("id", "id", "int", True),
            ("ok", "ok", "bool", True),
            ("value", "value", "any", False),
            ("error", "error", "str", False),
            ("reason", "reason", "str", False),
            ("held", "held", "int", False),
        ),
    ),
    21: (RendererGone, (("reason", "reason", "str", True), ("exit_code", "exit_code", "int", False))),
    22: (
        Console,
        (
            ("level", "level", "str", True),
            ("message", "message", "str", True),
            ("source", "source", "str", False),
            ("line", "line", "int", False),
            ("dropped", "dropped", "int", False),
        ),
    ),
    23: (NavigationBlocked, (("url", "url", "str", True), ("kind", "how", "str", True))),
    24: (RendererUnresponsive, ()),
    25: (RendererResponsive, ()),
    26: (Menu, (("id", "id", "str", True), ("checked", "checked", "bool", False))),
    27: (FilesDropped, (("paths", "paths", "strs", True), ("x", "x", "int", True), ("y", "y", "int", True))),
}

#: Every kind name a handler can be registered for.
EVENT_KINDS: Tuple[str, ...] = tuple(cls.kind for cls, _ in _LAYOUTS.values()) + ("unknown",)


def parse_event(code: int, text: str) -> Event:
    """The typed event of a host event; UnknownEvent when the code is unknown or the text
    lacks a member (or has one of the wrong type)."""
    try:
        document = json.loads(text)
    except ValueError:
        return UnknownEvent(code, text, 0, problem="the text is not JSON")
    if not isinstance(document, dict):
        return UnknownEvent(code, text, 0, problem="the text is not a JSON object")
    wv = document.get("wv", 0)
    if not _integer(wv):
        return UnknownEvent(code, text, 0, problem="member 'wv' is not an integer")
    layout = _LAYOUTS.get(code)
    if layout is None:
        return UnknownEvent(code, text, wv, problem=f"unknown event code {code}")
    cls, members = layout
    values: Dict[str, Any] = {}
    for name, attribute, check, required in members:
        if name not in document:
            if required:
                return UnknownEvent(code, text, wv, problem=f"member '{name}' is missing")
            continue
        value = document[name]
        test, description = _CHECKS[check]
        if not test(value):
            return UnknownEvent(code, text, wv, problem=f"member '{name}' is not {description}")
        if check == "state":
            value = WindowState(value)
        elif check in ("strs", "list"):
            value = tuple(value)
        values[attribute] = value
    return cls(code, text, wv, **values)
