"""ctypes declarations of the C interface: the record layout and all 33 prototypes."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import List, Optional, Union

PathLike = Union[str, "os.PathLike[str]"]

#: Environment variable naming the shared library to load.
LIBRARY_ENV = "VYNWEBVIEW_LIBRARY"

VYN_DATA_VERSION = 1
VYN_DATA_EVENT = 2
VYN_DATA_JS_RESULT = 3
VYN_DATA_INFO = 4
VYN_NOT_READY = 18
VYN_FAREWELL = 36379


class LibraryNotFoundError(OSError):
    """The shared library could not be loaded from any of the places tried."""


class _Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_int32), ("minor", ctypes.c_int32), ("patch", ctypes.c_int32)]


class _Message(ctypes.Structure):
    # char* kept as a raw pointer: the text is copied out with string_at before the free.
    _fields_ = [("code", ctypes.c_int32), ("text", ctypes.c_void_p)]


class _Info(ctypes.Structure):
    _fields_ = [
        ("top", ctypes.c_int32),
        ("freeCount", ctypes.c_int32),
        ("freeBytes", ctypes.c_int32),
        ("usedCount", ctypes.c_int32),
        ("usedBytes", ctypes.c_int32),
        ("fillRatio", ctypes.c_double),
        ("hostResult", ctypes.c_int32),
        ("initCount", ctypes.c_int32),
        ("eventsReceived", ctypes.c_int32),
        ("logFile", ctypes.c_void_p),
    ]


class _DataUnion(ctypes.Union):
    _fields_ = [("version", _Version), ("event", _Message), ("jsResult", _Message), ("info", _Info)]


class VynData(ctypes.Structure):
    """vyn_data_t: a kind followed by an anonymous union of the four record bodies."""

    _anonymous_ = ("u",)
    _fields_ = [("kind", ctypes.c_int32), ("u", _DataUnion)]


DataPtr = ctypes.POINTER(VynData)

_i = ctypes.c_int
_s = ctypes.c_char_p
_LOGLEVEL_RESTYPE = ctypes.c_int if sys.platform == "win32" else None

# name: (restype, argtypes); the order follows the header.
PROTOTYPES = {
    "vyn_webview_init": (None, []),
    "vyn_webview_valid": (ctypes.c_bool, []),
    "vyn_webview_cleanup": (None, []),
    "vyn_webview_env": (None, [ctypes.POINTER(ctypes.c_char_p)]),
    "vyn_webview_new_context": (_i, [_s, _s]),
    "vyn_webview_create": (_i, [_i, _i]),
    "vyn_webview_close": (None, [_i]),
    "vyn_webview_set_url": (_i, [_i, _s]),
    "vyn_webview_set_html": (_i, [_i, _s]),
    "vyn_webview_run_js": (_i, [_i, _s]),
    "vyn_webview_open_devtools": (_i, [_i]),
    "vyn_webview_move": (_i, [_i, _i, _i]),
    "vyn_webview_resize": (_i, [_i, _i, _i]),
    "vyn_webview_hide": (_i, [_i]),
    "vyn_webview_show": (_i, [_i]),
    "vyn_webview_present": (_i, [_i]),
    "vyn_webview_maximize": (_i, [_i]),
    "vyn_webview_minimize": (_i, [_i]),
    "vyn_webview_show_normal": (_i, [_i]),
    "vyn_webview_window_state": (_i, [_i]),
    "vyn_webview_set_title": (_i, [_i, _s]),
    "vyn_webview_choose_dir": (_i, [_i, _s, _s]),
    "vyn_webview_file_open": (_i, [_i, _s, _s, _s]),
    "vyn_webview_file_save": (_i, [_i, _s, _s, _s]),
    "vyn_webview_message_box": (_i, [_i, _s, _s, _s, _i]),
    "vyn_webview_call_js": (DataPtr, [_i, _s]),
    "vyn_webview_set_ou_token": (None, [_i, _s]),
    "vyn_webview_set_loglevel": (_LOGLEVEL_RESTYPE, [_i]),
    "vyn_webview_version": (DataPtr, []),
    "vyn_webview_info": (DataPtr, []),
    "vyn_webview_events_waiting": (_i, []),
    "vyn_webview_get_event": (DataPtr, []),
    "vyn_webview_free_data": (None, [DataPtr]),
}


def _candidates(path: Optional[PathLike]) -> List[str]:
    if path is not None:
        return [os.fspath(path)]
    from_env = os.environ.get(LIBRARY_ENV)
    if from_env:
        return [from_env]
    names: List[str] = []
    import ctypes.util  # only for this search, which a given path skips

    found = ctypes.util.find_library("vynwebview")
    if found:
        names.append(found)
    # dlopen's own search (LD_LIBRARY_PATH, rpath, the linker cache), which find_library
    # does not consult for every directory.
    if sys.platform == "win32":
        names.append("vynwebview.dll")
    elif sys.platform == "darwin":
        names.append("libvynwebview.dylib")
    else:
        names.append("libvynwebview.so.0")
    return names


def load(path: Optional[PathLike] = None) -> ctypes.CDLL:
    """Loads the library and declares every prototype.

    Tried in order: `path` when given; else the file named by $VYNWEBVIEW_LIBRARY; else the
    system's search (ctypes.util.find_library, then dlopen of libvynwebview.so.0).
    """
    errors: List[str] = []
    for candidate in _candidates(path):
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
            continue
        missing = [name for name in PROTOTYPES if not hasattr(lib, name)]
        if missing:
            errors.append(f"{candidate}: not the vynwebview library (lacks {missing[0]})")
            continue
        for name, (restype, argtypes) in PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        return lib
    hint = f"pass the path, or set {LIBRARY_ENV} to the file libvynwebview.so.0"
    raise LibraryNotFoundError("cannot load the vynwebview library (" + "; ".join(errors) + "); " + hint)
