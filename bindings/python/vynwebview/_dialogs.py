"""Dialogs: file and folder choosers and message boxes of a window, whose answers come
later as events and are claimed by the caller that opened them."""

from __future__ import annotations

import threading
from collections import OrderedDict
from typing import TYPE_CHECKING, Any, List, Mapping, Optional, Sequence, Tuple, Union

from .errors import AppClosedError
from .events import DialogAnswer, Event, EventCode, MessageBoxAnswer

if TYPE_CHECKING:
    from .app import App
    from .window import Window

__all__ = ["MessageBoxType", "Filters", "DialogAnswers", "filters_text"]

#: File filters: host text ("txt, md" or "Images (*.png);;Text (*.txt)"), a list of
#: extensions, or a mapping of filter names to extensions.
Filters = Union[None, str, Sequence[str], Mapping[str, Sequence[str]]]

_ANSWERS_KEPT = 256  # dialog answers nobody has asked for yet (yet to be claimed or abandoned)


class MessageBoxType:
    """Message box types: the buttons they show."""

    INFORMATION = 0  # OK
    WARNING = 1  # OK
    ERROR = 2  # OK
    QUESTION_YES_NO = 3
    QUESTION_OK_CANCEL = 4
    QUESTION_YES_NO_CANCEL = 5


def filters_text(filters: Filters) -> str:
    if filters is None:
        return ""
    if isinstance(filters, str):
        return filters
    if isinstance(filters, Mapping):
        return ";;".join(
            f"{name} ({' '.join('*.' + ext.lstrip('*.') for ext in exts)})" for name, exts in filters.items()
        )
    return ", ".join(ext.lstrip("*.") for ext in filters)


class DialogAnswers:
    """Answers of an App's dialogs by (event code, dialog number), kept until their caller
    claims them. A caller waiting for one handles every other event meanwhile, unless
    another thread's loop runs, which then collects for it."""

    def __init__(self, app: "App") -> None:
        self.app = app
        self._answers: "OrderedDict[Tuple[int, int], Event]" = OrderedDict()

    def note(self, event: Event) -> None:
        """Keeps an answer event; called with the App's state lock held."""
        if isinstance(event, (DialogAnswer, MessageBoxAnswer)):
            self._answers[(event.code, event.id)] = event
            while len(self._answers) > _ANSWERS_KEPT:
                self._answers.popitem(last=False)
            self.app._state.notify_all()

    def wait(self, code: int, dialog: int) -> Event:
        app = self.app
        key = (code, dialog)
        while True:
            with app._state:
                answer = self._answers.pop(key, None)
                if answer is not None:
                    return answer
                if app.closed:
                    raise AppClosedError("the App was closed while a dialog waited")
                another_loop = app._loop.thread not in (None, threading.get_ident())
                if another_loop:
                    app._state.wait(0.25)
                    continue
            for event in app._loop.collect(0.25):
                app._loop.handle(event, defaults=True)


def _file_dialog(window: "Window", function: str, *args: Any) -> DialogAnswer:
    dialog = window._command(function, *args)
    answer = window.app._dialogs.wait(int(EventCode.DIALOG_ANSWER), dialog)
    assert isinstance(answer, DialogAnswer)
    return answer


def open_file(window: "Window", title: str, directory: str, filters: Filters) -> Optional[List[str]]:
    answer = _file_dialog(window, "file_open", title, directory, filters_text(filters))
    return list(answer.paths) if answer.accepted else None


def save_file(window: "Window", title: str, directory: str, filters: Filters) -> Optional[str]:
    answer = _file_dialog(window, "file_save", title, directory, filters_text(filters))
    return answer.paths[0] if answer.accepted and answer.paths else None


def choose_directory(window: "Window", title: str, directory: str) -> Optional[str]:
    answer = _file_dialog(window, "choose_dir", title, directory)
    return answer.paths[0] if answer.accepted and answer.paths else None


def message_box(window: "Window", title: str, message: str, detail: str, type: int) -> str:
    dialog = window._command("message_box", title, message, detail, type)
    answer = window.app._dialogs.wait(int(EventCode.MESSAGE_BOX_ANSWER), dialog)
    assert isinstance(answer, MessageBoxAnswer)
    return answer.button
