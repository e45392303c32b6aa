"""Where the application API finds the shared library and the host program."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import List, Optional

from ._native import PathLike
from .errors import HostNotFoundError

#: Environment variable naming the host program; the library reads it when it starts.
HOST_ENV = "VYN_WEBVIEW_PRG"
#: Environment variable naming the library's own log level, read once per process.
LOG_LEVEL_ENV = "VYN_WEBVIEW_LOG_LEVEL"
#: Environment variable of the host: how many renderer processes its engine starts at most.
RENDERER_LIMIT_ENV = "VYN_HOST_RENDERER_LIMIT"
#: The host's place under an installation prefix.
HOST_IN_PREFIX = os.path.join("libexec", "vynwebview", "vynwebview_prg")


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]


def library_file(raw: ctypes.CDLL) -> Optional[str]:
    """The file the loaded library came from (POSIX dladdr), or None when unknown."""
    if sys.platform == "win32":
        return None
    try:
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
        dladdr.restype = ctypes.c_int
        info = _DlInfo()
        address = ctypes.cast(raw.vyn_webview_version, ctypes.c_void_p).value
        if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
            return None
        # As opened, not resolved: a link in a prefix names that prefix.
        return os.path.abspath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        return None


def installed_host_candidates(library: Optional[str]) -> List[str]:
    """The host's places under the prefixes the library may be installed in: the library's
    own prefix first (<prefix>/lib or <prefix>/lib/<multiarch>), then Python's and the
    usual system ones."""
    prefixes: List[str] = []
    if library:
        directory = os.path.dirname(library)
        prefixes += [os.path.dirname(directory), os.path.dirname(os.path.dirname(directory))]
    prefixes += [sys.prefix, "/usr/local", "/usr"]
    seen: List[str] = []
    for prefix in prefixes:
        candidate = os.path.join(prefix, HOST_IN_PREFIX)
        if candidate not in seen:
            seen.append(candidate)
    return seen


def _runnable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def installed_host(library: Optional[str]) -> Optional[str]:
    """The first runnable host among the installed places (None when there is none)."""
    for candidate in installed_host_candidates(library):
        if _runnable(candidate):
            return candidate
    return None


def _why_not_runnable(path: str) -> str:
    if not os.path.exists(path):
        return "does not exist"
    if os.path.isdir(path):
        return "is a directory, not the program"
    if not os.path.isfile(path):
        return "is not a regular file"
    return "is not executable (no execute permission)"


def host_log_path() -> str:
    """Where the library writes the host's output (the file is new for every run)."""
    if sys.platform == "win32":
        return os.path.join(os.environ.get("TEMP", "C:\\"), "vynwebview.log")
    try:
        import pwd

        home = pwd.getpwuid(os.getuid()).pw_dir
    except (ImportError, KeyError):
        home = ""
    return os.path.join(home or os.path.expanduser("~"), ".vyn-webview.log")


def host_log_tail(lines: int = 4, path: Optional[str] = None) -> List[str]:
    """The last non-empty lines of the host's log (none when there is no log)."""
    try:
        with open(path or host_log_path(), "rb") as file:
            file.seek(0, os.SEEK_END)
            file.seek(max(0, file.tell() - 8192))
            text = file.read().decode("utf-8", "replace")
    except OSError:
        return []
    return [line.strip() for line in text.splitlines() if line.strip()][-lines:]


def find_host(explicit: Optional[PathLike], library: Optional[str]) -> str:
    """The host program to start: `explicit`, else $VYN_WEBVIEW_PRG, else an installed one.

    A host that is named but not runnable is an error, never silently replaced."""
    if explicit is not None:
        path = os.fspath(explicit)
        if not _runnable(path):
            raise HostNotFoundError(f"the host program {path} given to App {_why_not_runnable(path)}")
        return os.path.abspath(path)
    from_env = os.environ.get(HOST_ENV)
    if from_env:
        if not _runnable(from_env):
            raise HostNotFoundError(
                f"the host program {from_env} named by ${HOST_ENV} {_why_not_runnable(from_env)}"
            )
        return from_env
    found = installed_host(library)
    if found is not None:
        return found
    candidates = installed_host_candidates(library)
    raise HostNotFoundError(
        f"no host program: ${HOST_ENV} is not set and none is installed at "
        + ", ".join(candidates)
        + " (pass App(host=PATH), set the variable, or install the host)"
    )
