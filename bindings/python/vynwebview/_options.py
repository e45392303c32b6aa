"""Window options: checked here, so that a mistake names the parameter, and given to the
host in the form its window ops read (next_window before a window is first shown,
set_window on a window that is open)."""

from __future__ import annotations

import re
from typing import Any, Dict, Optional, Sequence, Tuple

__all__ = ["integer", "pair", "flag", "text", "window_options", "DEFAULTS", "STATE_OPTIONS"]

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1
_COLOUR = re.compile(r"#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})")
MIN_ZOOM, MAX_ZOOM = 0.25, 5.0

#: Every option of Context.window beyond url, html and parent, with its default.
DEFAULTS: Dict[str, Any] = {
    "title": None,
    "size": None,
    "position": None,
    "resizable": True,
    "frameless": False,
    "on_top": False,
    "min_size": None,
    "max_size": None,
    "background_color": None,
    "hidden": False,
    "minimized": False,
    "maximized": False,
    "fullscreen": False,
    "zoom": 1.0,
    "text_select": True,
    "transparent": False,
}
#: The options that name a first state; at most one may be true.
STATE_OPTIONS = ("minimized", "maximized", "fullscreen")


def integer(name: str, value: Any) -> int:
    """An int argument (not a bool, not a float, not a text), named in the error."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__} ({value!r})")
    if not _INT_MIN <= value <= _INT_MAX:
        raise OverflowError(f"{name}={value} does not fit a 32-bit signed integer")
    return value


def pair(name: str, value: Any, first: str, second: str, positive: bool) -> Tuple[int, int]:
    """A (first, second) pair of ints; a size has both sides positive."""
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != 2:
        raise TypeError(f"{name} must be a pair ({first}, {second}), not {type(value).__name__} ({value!r})")
    a = integer(f"{name}[0] ({first})", value[0])
    b = integer(f"{name}[1] ({second})", value[1])
    if positive and (a < 1 or b < 1):
        raise ValueError(f"{name} must have a positive {first} and {second}, not ({a}, {b})")
    return (a, b)


def text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    return value


def flag(name: str, value: Any) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__} ({value!r})")
    return value


def window_options(given: Dict[str, Any], changes: bool = False) -> Dict[str, Any]:
    """The host's members for the options given; raises TypeError / ValueError naming the
    parameter. For a new window only those that differ from the default are sent; for
    `changes` to an open window every one given is."""
    members: Dict[str, Any] = {}
    for name, value in given.items():
        if name not in DEFAULTS:
            raise TypeError(f"unknown window option {name!r}")
        if value is None:
            if DEFAULTS[name] is not None:
                raise TypeError(f"{name} must not be None")
            continue
        if name == "title":
            if not isinstance(value, str):
                raise TypeError(f"title must be a str, not {type(value).__name__}")
            members[name] = value
        elif name == "position":
            members[name] = list(pair(name, value, "x", "y", positive=False))
        elif name in ("size", "min_size", "max_size"):
            members[name] = list(pair(name, value, "width", "height", positive=True))
        elif name == "background_color":
            if not isinstance(value, str) or not _COLOUR.fullmatch(value):
                raise ValueError(f"background_color must be a colour such as '#1e1e1e', not {value!r}")
            members[name] = value
        elif name == "zoom":
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"zoom must be a number, not {type(value).__name__}")
            if not MIN_ZOOM <= value <= MAX_ZOOM:
                raise ValueError(f"zoom must be from {MIN_ZOOM} to {MAX_ZOOM}, not {value}")
            if changes or value != DEFAULTS[name]:
                members[name] = float(value)
        else:
            if flag(name, value) != DEFAULTS[name] or changes:
                members[name] = value
    states = [name for name in STATE_OPTIONS if members.get(name)]
    if len(states) > 1:
        raise ValueError(f"at most one of minimized, maximized and fullscreen, not {' and '.join(states)}")
    minimum: Optional[Sequence[int]] = members.get("min_size")
    maximum: Optional[Sequence[int]] = members.get("max_size")
    if minimum and maximum and (minimum[0] > maximum[0] or minimum[1] > maximum[1]):
        raise ValueError(f"min_size {tuple(minimum)} is larger than max_size {tuple(maximum)}")
    return members
