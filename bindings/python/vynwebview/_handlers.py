"""Event handlers: one EventHook per event kind, gathered in a Handlers object."""

from __future__ import annotations

from typing import Any, Callable, Iterator, List, Optional

from .events import EVENT_KINDS

__all__ = ["EventHook", "Handlers", "Handler", "subscribe"]

Handler = Callable[[Any], Any]


class EventHook:
    """The handlers of one event kind: `hook += f`, `hook -= f`."""

    def __init__(self, kind: str) -> None:
        self.kind = kind
        self._handlers: List[Handler] = []

    def __iadd__(self, handler: Handler) -> "EventHook":
        if not callable(handler):
            raise TypeError(f"a handler must be callable, not {type(handler).__name__}")
        self._handlers.append(handler)
        return self

    def __isub__(self, handler: Handler) -> "EventHook":
        self._handlers.remove(handler)
        return self

    def __len__(self) -> int:
        return len(self._handlers)

    def __iter__(self) -> Iterator[Handler]:
        return iter(list(self._handlers))


class Handlers:
    """One EventHook per event kind, plus `all` for every event."""

    load_started: EventHook
    load_finished: EventHook
    url_changed: EventHook
    title_changed: EventHook
    message: EventHook
    moved: EventHook
    resized: EventHook
    state_changed: EventHook
    close_requested: EventHook
    closed: EventHook
    dialog_answer: EventHook
    message_box_answer: EventHook
    certificate_error: EventHook
    call: EventHook
    events_lost: EventHook
    page_dialog: EventHook
    new_window: EventHook
    download: EventHook
    permission: EventHook
    script_result: EventHook
    renderer_gone: EventHook
    console: EventHook
    navigation_blocked: EventHook
    renderer_unresponsive: EventHook
    renderer_responsive: EventHook
    unknown: EventHook
    all: EventHook

    def __init__(self) -> None:
        for kind in EVENT_KINDS + ("all",):
            object.__setattr__(self, kind, EventHook(kind))

    def __setattr__(self, name: str, value: object) -> None:
        # `handlers.kind += f` assigns the same hook back; anything else is a mistake.
        if getattr(self, name, None) is not value:
            raise AttributeError(f"use 'events.{name} += handler' to add a handler")

    def hook(self, kind: str) -> EventHook:
        if kind not in EVENT_KINDS and kind != "all":
            raise ValueError(f"unknown event kind {kind!r}; known: {', '.join(EVENT_KINDS)}, all")
        hook: EventHook = getattr(self, kind)
        return hook


def subscribe(handlers: Handlers, kind: str, handler: Optional[Handler]) -> Any:
    """Adds `handler` to the hook of `kind` and returns it; without a handler, a decorator
    that adds the function it decorates (and returns it unchanged)."""
    hook = handlers.hook(kind)
    if handler is None:

        def decorate(function: Handler) -> Handler:
            hook.__iadd__(function)
            return function

        return decorate
    hook += handler
    return handler
