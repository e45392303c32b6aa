"""What the X server and its window manager say about a window, read with the X tools
(xwininfo, xprop, import), and a window manager the tests start when none runs."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import time
from typing import Callable, Dict, List, Optional, Tuple, TypeVar

T = TypeVar("T")

TOOLS = ("xprop", "xwininfo", "import")
#: Window managers from the distribution's packages, the first found is used.
WINDOW_MANAGERS = (("openbox", "--sm-disable"), ("fluxbox",))


def missing_tools() -> List[str]:
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def _run(*args: str) -> str:
    return subprocess.run(args, capture_output=True, text=True, timeout=10).stdout


def window_manager_running() -> bool:
    return "window id #" in _run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")


def start_window_manager() -> Optional[subprocess.Popen]:  # type: ignore[type-arg]
    """Starts a window manager unless one runs (None then, and when none is installed)."""
    if window_manager_running():
        return None
    for command in WINDOW_MANAGERS:
        if shutil.which(command[0]) is None:
            continue
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(window_manager_running, what=f"{command[0]} to manage the display")
        return process
    return None


def wait_until(check: Callable[[], T], timeout: float = 10.0, what: str = "the condition") -> T:
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what}; last: {value!r}")
        time.sleep(0.05)


def window_id(title: str) -> Optional[str]:
    """The client window with this title, when the server has one."""
    match = re.search(r"Window id: (0x[0-9a-f]+)", _run("xwininfo", "-name", title))
    return match.group(1) if match else None


def geometry(wid: str) -> Dict[str, object]:
    """Position (of the client area, on the screen), size and map state."""
    text = _run("xwininfo", "-id", wid)

    def number(label: str) -> int:
        match = re.search(label + r":\s+(-?\d+)", text)
        return int(match.group(1)) if match else -1

    state = re.search(r"Map State: (\w+)", text)
    return {
        "x": number("Absolute upper-left X"),
        "y": number("Absolute upper-left Y"),
        "width": number("Width"),
        "height": number("Height"),
        "map_state": state.group(1) if state else "",
    }


def net_wm_state(wid: str) -> List[str]:
    return re.findall(r"_NET_WM_STATE_\w+", _run("xprop", "-id", wid, "_NET_WM_STATE"))


def iconic(wid: str) -> bool:
    return "Iconic" in _run("xprop", "-id", wid, "WM_STATE")


def size_hints(wid: str) -> Dict[str, Tuple[int, int]]:
    """The minimum and maximum sizes the program gives the window manager."""
    text = _run("xprop", "-id", wid, "WM_NORMAL_HINTS")
    hints: Dict[str, Tuple[int, int]] = {}
    for kind in ("minimum", "maximum"):
        match = re.search(rf"program specified {kind} size: (\d+) by (\d+)", text)
        if match:
            hints[kind] = (int(match.group(1)), int(match.group(2)))
    return hints


def frame_extents(wid: str) -> Optional[Tuple[int, ...]]:
    """The border the window manager put around the window (left, right, top, bottom)."""
    match = re.search(r"=\s*([\d, ]+)$", _run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").strip())
    return tuple(int(n) for n in match.group(1).split(",")) if match else None


def pixel(x: int, y: int) -> str:
    """The colour of a pixel of the screen, as #rrggbb."""
    text = subprocess.run(
        ["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
        capture_output=True, text=True, timeout=20, env=dict(os.environ),
    ).stdout
    match = re.search(r"#([0-9A-Fa-f]{6})", text)
    return "#" + match.group(1).lower() if match else ""


def root_size() -> Tuple[int, int]:
    text = _run("xwininfo", "-root")
    width = re.search(r"Width: (\d+)", text)
    height = re.search(r"Height: (\d+)", text)
    return (int(width.group(1)) if width else -1, int(height.group(1)) if height else -1)


def xdotool(*args: str) -> None:
    """Input as a person gives it: keys, pointer moves and buttons (xdotool)."""
    subprocess.run(("xdotool",) + args, check=True, capture_output=True, timeout=20)


def activate(wid: str) -> None:
    """Gives the window the input focus through the window manager."""
    xdotool("windowactivate", "--sync", str(int(wid, 16)))


def client_origin(wid: str) -> Tuple[int, int]:
    where = geometry(wid)
    return int(where["x"]), int(where["y"])  # type: ignore[call-overload]
