"""Dialogs: file and folder choosers and message boxes of a window, whose answers come
later as events and are claimed by the caller that opened them. Evaluations of scripts
(_evaluations) wait for their outcome the same way."""

from __future__ import annotations

import threading
from collections import OrderedDict
from typing import TYPE_CHECKING, Any, Callable, List, Mapping, Optional, Sequence, Set, Tuple, Union

from .errors import AppClosedError
from .events import DialogAnswer, Event, EventCode, MessageBoxAnswer, ScriptResult

if TYPE_CHECKING:
    from ._session import Session
    from ._windows import WindowHandle

__all__ = ["MessageBoxType", "Filters", "DialogAnswers", "filters_text"]

#: File filters: host text ("txt, md" or "Images (*.png);;Text (*.txt)"), a list of
#: extensions, or a mapping of filter names to extensions.
Filters = Union[None, str, Sequence[str], Mapping[str, Sequence[str]]]

_ANSWERS_KEPT = 256  # answers nobody has asked for yet (yet to be claimed or abandoned)
_ANSWER_TYPES = (DialogAnswer, MessageBoxAnswer, ScriptResult)
_SCRIPT_RESULT = int(EventCode.SCRIPT_RESULT)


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
    """Answers that come later as events, by (event code, number): those of dialogs (the
    dialog's number) and of evaluations (their id), kept until their caller claims them.
    A caller waiting for one collects events meanwhile and has them handled as the App's
    loop would, unless another thread collects (a loop of its own, or another waiting
    caller), which then hands it its answer."""

    def __init__(self, session: "Session") -> None:
        self.session = session
        self._answers: "OrderedDict[Tuple[int, int], Event]" = OrderedDict()
        # Answers whose caller has stopped waiting: dropped when they come.
        self._abandoned: Set[Tuple[int, int]] = set()

    def note(self, event: Event) -> None:
        """Keeps an answer event; called with the App's state lock held."""
        if isinstance(event, _ANSWER_TYPES):
            key = (event.code, event.id)
            if key in self._abandoned:
                self._abandoned.discard(key)
                return
            self._answers[key] = event
            while len(self._answers) > _ANSWERS_KEPT:
                self._answers.popitem(last=False)
            self.session.state.notify_all()

    def abandon(self, code: int, number: int) -> None:
        """The caller no longer waits for this answer; it is dropped, now or when it comes."""
        with self.session.state:
            if self._answers.pop((code, number), None) is None:
                self._abandoned.add((code, number))
                while len(self._abandoned) > _ANSWERS_KEPT:
                    self._abandoned.pop()

    def wait(self, code: int, number: int, given_up: Optional[Callable[[], bool]] = None) -> Optional[Event]:
        """The answer; None (and the answer abandoned) once `given_up()` is true."""
        session = self.session
        loop = session.loop
        key = (code, number)
        # An evaluation's outcome is often due within a few hundred microseconds: the first
        # wait for it polls. A dialog's answer waits for a person.
        poll = session.signal.answer_poll if code == _SCRIPT_RESULT else 0.0
        while True:
            with session.state:
                answer = self._answers.pop(key, None)
                if answer is not None:
                    return answer
                if session.closed:
                    raise AppClosedError("the App was closed while an answer was awaited")
                if given_up is not None and given_up():
                    self._abandoned.add(key)
                    return None
                # A loop of another thread runs: this caller collects in its place and
                # leaves the events to it. (An asyncio loop may be waiting for this very
                # caller, so its events are collected and handled here for it, below.)
                stand_in = loop.thread not in (None, threading.get_ident()) and loop.async_loop is None
                if stand_in and loop.has_pending():
                    # The loop is yet to take what was left to it (a page's call that this
                    # very answer may wait for, say): it goes first.
                    session.state.wait(0.05)
                    continue
            if stand_in:
                with loop.standing_in():
                    with session.state:
                        if key in self._answers:
                            continue  # collected by another stand-in meanwhile
                    loop.leave_for_loop(loop.collect(0.25, pending=False, poll=poll))
                poll = 0.0
                continue
            # One thread collects at a time; another waiting one is woken by the answer.
            if not loop.collect_lock.acquire(blocking=False):
                with session.state:
                    if key not in self._answers:
                        session.state.wait(0.05)
                continue
            try:
                events = loop.collect(0.25, pending=False, poll=poll)
                poll = 0.0
            finally:
                loop.collect_lock.release()
            loop.handle_for_waiter(events)


def _file_dialog(handle: "WindowHandle", function: str, *args: Any) -> DialogAnswer:
    dialog = handle.command(function, *args)
    answer = handle.session.dialogs.wait(int(EventCode.DIALOG_ANSWER), dialog)
    assert isinstance(answer, DialogAnswer)
    return answer


def open_file(handle: "WindowHandle", title: str, directory: str, filters: Filters) -> Optional[List[str]]:
    answer = _file_dialog(handle, "file_open", title, directory, filters_text(filters))
    return list(answer.paths) if answer.accepted else None


def save_file(handle: "WindowHandle", title: str, directory: str, filters: Filters) -> Optional[str]:
    answer = _file_dialog(handle, "file_save", title, directory, filters_text(filters))
    return answer.paths[0] if answer.accepted and answer.paths else None


def choose_directory(handle: "WindowHandle", title: str, directory: str) -> Optional[str]:
    answer = _file_dialog(handle, "choose_dir", title, directory)
    return answer.paths[0] if answer.accepted and answer.paths else None


def message_box(handle: "WindowHandle", title: str, message: str, detail: str, type: int) -> str:
    dialog = handle.command("message_box", title, message, detail, type)
    answer = handle.session.dialogs.wait(int(EventCode.MESSAGE_BOX_ANSWER), dialog)
    assert isinstance(answer, MessageBoxAnswer)
    return answer.button
