"""The desktop part of the application API without a desktop: its events as the App
types them, and the arguments it refuses before anything reaches the host."""

from __future__ import annotations

import json
import os
import tempfile
import unittest
from typing import Any, Callable, List

import vynwebview as v
from vynwebview import events as ev


class DesktopEvents(unittest.TestCase):
    def test_tray_clicks_and_notification_answers_are_typed(self) -> None:
        cases = [
            (30, {"reason": "double_click"}, ev.TrayClicked, {"reason": "double_click"}),
            (31, {"id": 4, "action": "dismissed"}, ev.Notification, {"id": 4, "action": "dismissed"}),
        ]
        for code, members, cls, fields in cases:
            with self.subTest(code=code):
                event = ev.parse_event(code, json.dumps({"wv": 0, **members}))
                self.assertIs(type(event), cls)
                self.assertEqual({name: getattr(event, name) for name in fields}, fields)
                self.assertIn(cls.kind, ev.EVENT_KINDS)
        self.assertIsInstance(ev.parse_event(31, '{"wv": 0, "id": "4", "action": "default"}'), ev.UnknownEvent)


class DesktopArguments(unittest.TestCase):
    """Wrong arguments raise TypeError or ValueError naming them, before the App starts."""

    def test_wrong_arguments_are_refused_before_the_host_is_asked(self) -> None:
        app = v.App(library="/nonexistent/libvynwebview.so")  # starting it would fail
        self.addCleanup(app.close)
        png = b"\x89PNG\r\n\x1a\n" + b"\0" * 16

        def set_image(value: Any) -> Callable[[], None]:
            return lambda: setattr(app.clipboard, "image", value)

        with tempfile.TemporaryDirectory() as folder:
            cases: List["tuple[Callable[[], Any], type, str]"] = [
                (set_image("text"), TypeError, "image must be the bytes of a PNG"),
                (set_image(b"GIF89a"), ValueError, "they do not start like one"),
                (lambda: setattr(app.clipboard, "text", 5), TypeError, "text must be a str"),
                (lambda: app.notify(5, "body"), TypeError, "title must be a str"),  # type: ignore[arg-type]
                (lambda: app.notify("t", "b", id=0), ValueError, "id must be 1 or more"),
                (lambda: app.notify("t", "b", id=True), TypeError, "id must be an int"),
                (lambda: app.tray(b"not a png"), ValueError, "icon must be the bytes of a PNG"),
                (lambda: app.tray(png, tooltip=3), TypeError, "tooltip must be a str"),  # type: ignore[arg-type]
                (lambda: app.tray(png, menu={"label": "x"}), TypeError, "menu must be a list of MenuItem"),  # type: ignore[arg-type]
                (lambda: app.tray(os.path.join(folder, "icon.png"), menu="Open"), TypeError, "menu must be a list"),  # type: ignore[arg-type]
                (lambda: app.tray(png, menu=[{"label": "x"}]), TypeError, "a menu holds MenuItem objects"),  # type: ignore[list-item]
            ]
            for call, error, message in cases:
                with self.subTest(message=message):
                    with self.assertRaisesRegex(error, message):
                        call()


if __name__ == "__main__":
    unittest.main()
