"""Python binding of vynwebview: open and drive browser windows through the host program.

The application API (docs/PYTHON.md):

    import vynwebview
    with vynwebview.App() as app:
        window = app.window(html="<h1>Hello</h1>", title="Hello")
        app.run()                           # until the window is closed

The low layer below mirrors the C functions one to one:

    import vynwebview
    with vynwebview.Library() as lib:      # cleanup() when the block ends
        context = lib.new_context("")
        window = lib.create(context)
        lib.set_url(window, "https://example.org/")
        for event in lib.wait_events(timeout=1.0):
            print(event.code, event.text)

The host program is found through $VYN_WEBVIEW_PRG, like in C. The library's state is
process-wide: every Library object of a process drives the same host. Threads may share
a Library: the C library carries one command at a time, so a waiting command blocks the
other commands until the host answers, while get_event() and events_waiting() return at once.
Each call releases the GIL while it waits. In a child made by os.fork() the first call
starts the child's own host.
"""

from . import events
from ._native import LIBRARY_ENV, LibraryNotFoundError
from .app import App, Screen
from .window import Context, Window
from ._dialogs import MessageBoxType
from ._handlers import EventHook, Handlers
from ._menus import SEPARATOR, MenuItem
from .errors import (
    AppClosedError,
    HostError,
    HostNotFoundError,
    NotCarriedError,
    NotReadyError,
    RendererGoneError,
    ScriptError,
    VynWebviewError,
    WindowClosedError,
)
from .events import EventCode, WindowState
from .library import FAREWELL, HOST_WINDOW, NOT_READY, Event, Info, JsResult, Library, Version

# The argument types of the signatures, for annotations (not part of `import *`).
from ._native import PathLike  # noqa: F401
from .library import Text  # noqa: F401

__all__ = [
    "Library",
    "Version",
    "Event",
    "JsResult",
    "Info",
    "VynWebviewError",
    "NotReadyError",
    "LibraryNotFoundError",
    "LIBRARY_ENV",
    "NOT_READY",
    "FAREWELL",
    "HOST_WINDOW",
    # the application API
    "App",
    "Context",
    "Window",
    "Screen",
    "MenuItem",
    "SEPARATOR",
    "EventHook",
    "Handlers",
    "MessageBoxType",
    "WindowState",
    "EventCode",
    "HostError",
    "ScriptError",
    "WindowClosedError",
    "RendererGoneError",
    "NotCarriedError",
    "AppClosedError",
    "HostNotFoundError",
    "events",
]
