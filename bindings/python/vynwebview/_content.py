"""An application's own content and whom it trusts: the folder a context serves through
the host's scheme, the origins whose pages may call the program, and where the windows of
a context may go."""

from __future__ import annotations

import os
import threading
import urllib.parse
from typing import Iterable, Optional, Sequence

__all__ = ["PAGE_ORIGIN", "BLOCKED_ACTIONS", "normal_origin", "resolve", "open_in_browser"]

#: The origin of every page given as text (set_html); trusted in every context.
PAGE_ORIGIN = "vyn://page"
#: What an App does with a navigation its policy refused.
BLOCKED_ACTIONS = ("browser", "event")

_DEFAULT_PORTS = {"http": 80, "https": 443, "ws": 80, "wss": 443}


def normal_origin(text: str) -> str:
    """`text` written as a page's location.origin is ("http://127.0.0.1:8000"); ValueError
    when it is not an origin (a path, a query, no host)."""
    parts = urllib.parse.urlsplit(text)
    scheme = parts.scheme.lower()
    try:
        port = parts.port
    except ValueError:
        port = None
        scheme = ""
    if not scheme or not parts.hostname or parts.path not in ("", "/") or parts.query or parts.fragment or parts.username:
        raise ValueError(f"not an origin: {text!r} (give scheme://host[:port])")
    host = parts.hostname.lower()
    # An IPv6 address keeps its brackets, as a page's location.origin has them.
    origin = f"{scheme}://[{host}]" if ":" in host else f"{scheme}://{host}"
    if port is not None and port != _DEFAULT_PORTS.get(scheme):
        origin += f":{port}"
    return origin


def normal_origins(origins: Iterable[str]) -> "frozenset[str]":
    if isinstance(origins, str):
        raise TypeError("give a list of origins, not one string")
    return frozenset(normal_origin(origin) for origin in origins)


def resolve(url: str, origin: Optional[str]) -> str:
    """A URL without a scheme resolves against the served folder's origin, when there is
    one; every other URL stays as it is."""
    if origin is None or urllib.parse.urlsplit(url).scheme or url.startswith("//"):
        return url
    # urljoin resolves only the schemes it knows; the path is resolved as for http.
    base = "http://folder"
    return origin + urllib.parse.urljoin(base + "/", url)[len(base):]


def folder_path(path: "os.PathLike[str] | str") -> str:
    """The absolute path of a folder to serve; ValueError when it is not a directory."""
    folder = os.path.abspath(os.fspath(path))
    if not os.path.isdir(folder):
        raise ValueError(f"not a directory: {folder}")
    return folder


def open_in_browser(url: str) -> bool:
    """Hands an http or https URL to the system's browser through xdg-open, the one process
    an App starts; any other URL is not opened (False)."""
    if urllib.parse.urlsplit(url).scheme.lower() not in ("http", "https"):
        return False

    import subprocess  # only ever needed here

    def run() -> None:
        try:
            # The URL is one argument, never a shell word.
            subprocess.run(
                ["xdg-open", url],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                timeout=60,
                check=False,
            )
        except (OSError, subprocess.SubprocessError):
            pass

    threading.Thread(target=run, name="vynwebview-xdg-open", daemon=True).start()
    return True


def check_blocked_action(action: str) -> str:
    if action not in BLOCKED_ACTIONS:
        raise ValueError(f"on_blocked must be one of {BLOCKED_ACTIONS}, not {action!r}")
    return action


def origins_list(origins: Optional[Sequence[str]]) -> Optional[Sequence[str]]:
    return None if origins is None else sorted(normal_origins(origins))
