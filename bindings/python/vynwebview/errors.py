"""Exceptions of the application API: what went wrong, never a bare integer."""

from __future__ import annotations

from typing import Dict

__all__ = [
    "VynWebviewError",
    "NotReadyError",
    "HostError",
    "NotCarriedError",
    "ScriptError",
    "WindowClosedError",
    "RendererGoneError",
    "AppClosedError",
    "HostNotFoundError",
    "CODE_NAMES",
    "code_name",
]

#: Names of the host's result codes, as in include/vynwebview.h.
CODE_NAMES: Dict[int, str] = {
    0: "VYN_OK",
    -1: "VYN_ERROR_NO_WINDOW",
    -2: "VYN_ERROR_BAD_ARGUMENT",
    -3: "VYN_ERROR_SCRIPT",
    -4: "VYN_ERROR_SCRIPT_LOST",
    -5: "VYN_ERROR_UNKNOWN_COMMAND",
}


class VynWebviewError(Exception):
    """Base class of the errors raised by this module."""


class NotReadyError(VynWebviewError):
    """The library is not ready: the host did not start, died, or the segment failed.

    Nothing was sent. The library's diagnostic line on standard error says why; see the
    troubleshooting section of the README. The next call after cleanup() starts anew.
    """

    def __init__(self, function: str, cause: str = "") -> None:
        super().__init__(
            f"{function}: the library is not ready ("
            + (cause if cause else "host program not started or gone; see the diagnostic line on standard error")
            + ")"
        )
        self.function = function
        self.cause = cause


def code_name(code: int) -> str:
    return CODE_NAMES.get(code, f"code {code}")


class HostError(VynWebviewError):
    """The host answered a command with a refusal; `code` is its result code."""

    def __init__(self, function: str, code: int, detail: str = "") -> None:
        self.function = function
        self.code = code
        self.code_name = code_name(code)
        self.detail = detail
        text = f"{function}: the host refused with {self.code_name} ({code})"
        super().__init__(text + (f": {detail}" if detail else ""))


class NotCarriedError(HostError):
    """The library is ready and the host runs, but a command was not carried out: it did
    not fit in the shared segment, or the host answered it with the value that otherwise
    means "not ready" (no context for a pem_cert that is not one certificate, no window in
    an unknown context). `detail` says which; `code` is 0."""

    def __init__(self, function: str, detail: str) -> None:
        VynWebviewError.__init__(self, f"{function}: {detail}")
        self.function = function
        self.code = 0
        self.code_name = "not carried"
        self.detail = detail


class ScriptError(HostError):
    """A script threw in the page; `message` is the page's text of the exception."""

    def __init__(self, function: str, message: str) -> None:
        super().__init__(function, -3, message)
        self.message = message
        self.args = (f"{function}: the script threw: {message}",)


class WindowClosedError(HostError):
    """The window is closed, or belongs to an App that is closed."""

    def __init__(self, function: str, detail: str) -> None:
        super().__init__(function, -1, detail)
        self.args = (f"{function}: {detail}",)


class RendererGoneError(HostError):
    """The page's renderer process ended while the script waited; the window stays and
    can be given a page again (navigate, set_html)."""

    def __init__(self, function: str, detail: str) -> None:
        super().__init__(function, -4, detail)
        self.args = (f"{function}: {detail}",)


class AppClosedError(VynWebviewError):
    """The App was closed; a closed App is not started again."""


class HostNotFoundError(VynWebviewError, FileNotFoundError):
    """No host program to start: neither given, named by the environment, nor installed."""
