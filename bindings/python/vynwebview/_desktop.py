"""The desktop around the windows: the clipboard, notifications and the tray icon, and a
window's page as a PDF or a PNG image; all through the host's requests."""

from __future__ import annotations

import base64
import os
from typing import TYPE_CHECKING, Any, Dict, Optional, Sequence, Tuple, Union

from . import _menus, _options
from ._native import PathLike
from .errors import HostError, NotAvailableError

if TYPE_CHECKING:
    from ._session import Session
    from ._windows import WindowHandle

__all__ = ["Clipboard", "Tray", "notify", "print_pdf", "screenshot"]

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _request(session: "Session", function: str, op: str, **members: Any) -> Dict[str, Any]:
    """session.request, with a desktop that lacks what the op needs as NotAvailableError."""
    try:
        return session.request(function, op, **members)
    except HostError as error:
        if error.detail.startswith(f"{op}: not available"):
            raise NotAvailableError(function, error.code, error.detail) from None
        raise


def _png(name: str, value: Any) -> str:
    """PNG bytes as the host takes them: base64."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be the bytes of a PNG image, not {type(value).__name__}")
    data = bytes(value)
    if not data.startswith(_PNG_SIGNATURE):
        raise ValueError(f"{name} must be the bytes of a PNG image (they do not start like one)")
    return base64.b64encode(data).decode("ascii")


def _path(name: str, path: PathLike) -> str:
    """An absolute path: the host writes and reads files where the program means."""
    return os.path.abspath(_options.text(name, os.fspath(path)))


class Clipboard:
    """The desktop's clipboard (App.clipboard): `text` and `image` (the bytes of a PNG)
    read and set; None when the clipboard holds nothing of that kind."""

    def __init__(self, session: "Session") -> None:
        self._session = session

    def __repr__(self) -> str:
        return "<vynwebview.Clipboard>"

    @property
    def text(self) -> Optional[str]:
        value = _request(self._session, "clipboard", "clipboard_get", format="text")["text"]
        return None if value is None else str(value)

    @text.setter
    def text(self, text: str) -> None:
        _request(self._session, "clipboard", "clipboard_set", text=_options.text("text", text))

    @property
    def image(self) -> Optional[bytes]:
        value = _request(self._session, "clipboard", "clipboard_get", format="image")["image"]
        return None if value is None else base64.b64decode(value)

    @image.setter
    def image(self, png: bytes) -> None:
        _request(self._session, "clipboard", "clipboard_set", image=_png("image", png))

    def get(self) -> Optional[str]:
        """The clipboard's text (None when it holds none)."""
        return self.text

    def set(self, value: Union[str, bytes]) -> None:
        """Puts text (a str) or an image (the bytes of a PNG) on the clipboard."""
        if isinstance(value, str):
            self.text = value
        else:
            self.image = value


def notify(session: "Session", title: str, body: str, icon: Optional[PathLike], id: Optional[int]) -> int:
    members: Dict[str, Any] = {"title": _options.text("title", title), "body": _options.text("body", body)}
    if icon is not None:
        name = os.fspath(icon)
        # A file that exists or a path with a separator names an image; any other word an
        # icon of the desktop's theme ("dialog-information").
        is_file = os.sep in name or os.path.isfile(name)
        members["icon"] = _path("icon", name) if is_file else _options.text("icon", name)
    if id is not None:
        if _options.integer("id", id) < 1:
            raise ValueError(f"id must be 1 or more, not {id}")
        members["id"] = id
    return int(_request(session, "notify", "notify", **members)["id"])


class Tray:
    """The App's icon in the desktop's tray (App.tray). Clicks come as tray_clicked
    events; its menu holds MenuItems as window menus do, and choosing one runs its action
    and gives a menu event of no window. It goes with the App, or with remove()."""

    def __init__(self, session: "Session") -> None:
        self._session = session
        self.shown = False

    def __repr__(self) -> str:
        return f"<vynwebview.Tray{'' if self.shown else ' removed'}>"

    def update(
        self,
        icon: Union[PathLike, bytes, None] = None,
        tooltip: Optional[str] = None,
        menu: "Optional[Sequence[_menus.MenuItem]]" = None,
    ) -> None:
        """Changes what is given (the icon, the tooltip, the menu: [] none); the rest
        stays."""
        members: Dict[str, Any] = {}
        if icon is not None:
            members["icon"] = _png("icon", icon) if isinstance(icon, (bytes, bytearray, memoryview)) else _path("icon", icon)
        if tooltip is not None:
            members["tooltip"] = _options.text("tooltip", tooltip)
        actions: Dict[str, _menus.Action] = {}
        if menu is not None:
            if isinstance(menu, (str, bytes, _menus.MenuItem)) or not isinstance(menu, Sequence):
                raise TypeError(f"menu must be a list of MenuItem, not {type(menu).__name__}")
            members["menu"], actions = _menus.menu_tree(menu)
        _request(self._session, "tray", "tray", **members)
        self.shown = True
        if menu is not None:
            # The tray's menu is the context menu of no window: its actions are found there.
            self._session.menus.set(0, "context", actions)

    def remove(self) -> None:
        """Takes the icon off the tray; removing twice is allowed."""
        if self.shown and not self._session.closed:
            _request(self._session, "tray", "tray", remove=True)
            self._session.menus.set(0, "context", {})
        self.shown = False


def print_pdf(
    window: "WindowHandle",
    path: PathLike,
    page_size: Union[str, Tuple[float, float]],
    landscape: bool,
    margins: Union[float, Sequence[float], None],
) -> str:
    members: Dict[str, Any] = {"path": _path("path", path), "landscape": _options.flag("landscape", landscape)}
    if isinstance(page_size, str):
        members["page_size"] = page_size
    else:
        members["page_size"] = [float(side) for side in page_size]
    if margins is not None:
        members["margins"] = float(margins) if isinstance(margins, (int, float)) else [float(m) for m in margins]
    return str(window.request("print_pdf", "print_pdf", **members)["path"])


def screenshot(window: "WindowHandle", path: Optional[PathLike]) -> bytes:
    if path is None:
        return base64.b64decode(window.request("screenshot", "screenshot")["png"])
    written = str(window.request("screenshot", "screenshot", path=_path("path", path))["path"])
    with open(written, "rb") as file:
        return file.read()
