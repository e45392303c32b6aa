"""Native menus: the application menu, a window's own menu bar and its context menu, from
a tree of MenuItem. Choosing an item gives a `menu` event; an item's `action` runs then."""

from __future__ import annotations

import itertools
import threading
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from .errors import HostError
from .events import Menu

if TYPE_CHECKING:
    from ._session import Session

__all__ = ["MenuItem", "SEPARATOR", "MenuActions"]

Action = Callable[[Menu], Any]
_generated_ids = itertools.count(1)


@dataclass(frozen=True)
class MenuItem:
    """An item of a menu. `label` may mark its Alt letter with "&" ("&File"); `id` names it
    in the menu event (one is made for an item with an action and no id); `shortcut` is a
    key sequence such as "Ctrl+O"; `checked` True or False makes it checkable; `submenu`
    a list of items makes it a submenu; `action(event)` runs when it is chosen."""

    label: str = ""
    id: Optional[str] = None
    shortcut: Optional[str] = None
    checked: Optional[bool] = None
    enabled: bool = True
    submenu: Optional[Sequence["MenuItem"]] = None
    action: Optional[Action] = None
    separator: bool = False


#: A line between items.
SEPARATOR = MenuItem(separator=True)


def menu_tree(items: Optional[Sequence[MenuItem]]) -> Tuple[Optional[List[Dict[str, Any]]], Dict[str, Action]]:
    """The host's form of a tree (None stays None) and the actions of its items by id."""
    if items is None:
        return None, {}
    actions: Dict[str, Action] = {}

    def convert(item: MenuItem) -> Dict[str, Any]:
        if not isinstance(item, MenuItem):
            raise TypeError(f"a menu holds MenuItem objects, not {type(item).__name__}")
        if item.separator:
            return {"separator": True}
        entry: Dict[str, Any] = {"label": item.label, "enabled": item.enabled}
        if item.submenu is not None:
            entry["submenu"] = [convert(child) for child in item.submenu]
        item_id = item.id
        if item_id is None and item.submenu is None:
            item_id = f"vyn-item-{next(_generated_ids)}"
        if item_id is not None:
            entry["id"] = item_id
            if item.action is not None:
                actions[item_id] = item.action
        if item.shortcut is not None:
            entry["shortcut"] = item.shortcut
        if item.checked is not None:
            entry["checked"] = bool(item.checked)
        return entry

    return [convert(item) for item in items], actions


class MenuActions:
    """The actions of the App's menus: those of the application menu, and of each window's
    menu bar and context menu (which come first for an event of that window)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._by_scope: Dict[Tuple[int, str], Dict[str, Action]] = {}

    def set(self, wv: int, place: str, actions: Dict[str, Action]) -> None:
        with self._lock:
            self._by_scope[(wv, place)] = actions

    def action(self, event: Menu) -> Optional[Action]:
        with self._lock:
            for scope in ((event.wv, "context"), (event.wv, "bar"), (0, "bar")):
                found = self._by_scope.get(scope, {}).get(event.id)
                if found is not None:
                    return found
        return None


def set_menu(session: "Session", wv: int, place: str, items: Optional[Sequence[MenuItem]], send: Callable[[str, Any], Any]) -> None:
    """Sends a tree with `send(op, tree)` as `place` ("bar" or "context") of window `wv`
    (0: the application menu) and keeps its actions."""
    tree, actions = menu_tree(items)
    op = "menu" if place == "bar" else "context_menu"
    if not session.offers(op):
        raise HostError(op, -5, f"this host has no menus (no host request {op})")
    send(op, tree)
    session.menus.set(wv, place, actions)
