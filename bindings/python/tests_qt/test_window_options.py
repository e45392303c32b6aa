"""Window options with the Qt host, checked from outside the host: what the window manager
and the X server say about each window (state, size hints, frame, pixels on screen)."""

from __future__ import annotations

import itertools
import unittest
from typing import Any, Callable, Dict, List, Optional

import vynwebview as v

import x11
from qt_support import ManagedSuite, loaded

BLANK = "<!doctype html><title>blank</title><body></body>"
_titles = itertools.count(1)


@unittest.skipIf(x11.missing_tools(), f"X tools missing: {', '.join(x11.missing_tools())} (Debian: x11-utils, imagemagick)")
class WindowOptions(ManagedSuite):
    def open(self, html: Optional[str] = BLANK, **options: Any) -> "tuple[v.Window, str]":
        """A window with a title of its own and its X window, once the server has it."""
        title = f"options-{next(_titles)}"
        window = self.app.window(html=html, title=title, **options)
        self.addCleanup(window.close)
        if html is not None:
            loaded(self.app, window)
        wid = x11.wait_until(lambda: x11.window_id(title), what=f"the window {title!r}")
        return window, wid

    def test_options_hold_from_the_first_show(self) -> None:
        # Each case: the options, and what the window manager must show for them.
        cases: List[tuple[Dict[str, Any], Callable[[str], bool]]] = [
            ({"on_top": True}, lambda w: "_NET_WM_STATE_ABOVE" in x11.net_wm_state(w)),
            ({"frameless": True}, lambda w: x11.frame_extents(w) == (0, 0, 0, 0)),
            (
                {"resizable": False, "size": (420, 310)},
                lambda w: x11.size_hints(w) == {"minimum": (420, 310), "maximum": (420, 310)},
            ),
            (
                {"min_size": (300, 200), "max_size": (900, 700)},
                lambda w: x11.size_hints(w) == {"minimum": (300, 200), "maximum": (900, 700)},
            ),
            ({"fullscreen": True}, lambda w: "_NET_WM_STATE_FULLSCREEN" in x11.net_wm_state(w)),
            (
                {"maximized": True},
                lambda w: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= set(x11.net_wm_state(w)),
            ),
            ({"minimized": True}, x11.iconic),
            ({"size": (512, 384)}, lambda w: (x11.geometry(w)["width"], x11.geometry(w)["height"]) == (512, 384)),
        ]
        for options, holds in cases:
            with self.subTest(**options):
                window, wid = self.open(**options)
                x11.wait_until(lambda: holds(wid), what=f"{options} on the window")
                window.close()
        # Without options the window manager puts a frame around the window: the
        # frameless check above can fail.
        _, plain = self.open()
        x11.wait_until(lambda: sum(x11.frame_extents(plain) or (0,)) > 0, what="a frame")

    def test_background_colour_shows_behind_a_page_without_one(self) -> None:
        window, wid = self.open(background_color="#ff0000", on_top=True, size=(300, 200))

        def centre_colour() -> str:
            where = x11.geometry(wid)
            return x11.pixel(int(where["x"]) + 150, int(where["y"]) + 100)  # type: ignore[call-overload]

        x11.wait_until(lambda: centre_colour() == "#ff0000", what="the red background")
        window.configure(background_color="#0000ff")
        x11.wait_until(lambda: centre_colour() == "#0000ff", what="the blue background")

    def test_a_hidden_window_is_mapped_only_when_shown_and_then_in_its_first_state(self) -> None:
        title = f"options-{next(_titles)}"
        window = self.app.window(html=BLANK, title=title, hidden=True, maximized=True)
        self.addCleanup(window.close)
        loaded(self.app, window)
        wid = x11.window_id(title)
        self.assertTrue(wid is None or x11.geometry(wid)["map_state"] != "IsViewable")
        self.assertEqual(window.state, v.WindowState.HIDDEN)
        window.show()
        shown = x11.wait_until(lambda: x11.window_id(title), what="the shown window")
        x11.wait_until(lambda: x11.geometry(shown)["map_state"] == "IsViewable", what="the window mapped")
        maximized = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        x11.wait_until(lambda: maximized <= set(x11.net_wm_state(shown)), what="the window maximized")
        self.assertEqual(window.state, v.WindowState.MAXIMIZED)

    def test_zoom_and_text_selection_reach_every_page(self) -> None:
        window, _ = self.open(zoom=1.5, text_select=False)
        probe = "[window.devicePixelRatio, getComputedStyle(document.body).userSelect]"
        self.assertEqual(window.evaluate(probe), [1.5, "none"])
        window.set_html("<body><p>next page</p></body>")
        loaded(self.app, window)
        self.assertEqual(window.evaluate(probe), [1.5, "none"])
        window.zoom = 2.0
        window.configure(text_select=True)
        self.assertEqual(window.evaluate(probe), [2, "auto"])
        self.assertEqual(window.zoom, 2.0)

    def test_options_change_on_an_open_window(self) -> None:
        window, wid = self.open(size=(400, 300))
        self.assertFalse(window.on_top)
        window.on_top = True
        x11.wait_until(lambda: "_NET_WM_STATE_ABOVE" in x11.net_wm_state(wid), what="on top")
        self.assertTrue(window.on_top)
        window.on_top = False
        x11.wait_until(lambda: "_NET_WM_STATE_ABOVE" not in x11.net_wm_state(wid), what="no longer on top")
        window.resizable = False
        window.resize(500, 350)
        x11.wait_until(lambda: x11.size_hints(wid) == {"minimum": (500, 350), "maximum": (500, 350)}, what="a fixed size")
        self.assertFalse(window.resizable)
        window.fullscreen()
        x11.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in x11.net_wm_state(wid), what="full screen")
        self.assertEqual(window.state, v.WindowState.FULLSCREEN)
        window.fullscreen(False)
        x11.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in x11.net_wm_state(wid), what="full screen left")
        window.title = "renamed by the program"
        self.assertEqual(window.title, "renamed by the program")
        self.assertEqual(x11.window_id("renamed by the program"), wid)

    def test_screens_are_the_server_s(self) -> None:
        screens = self.app.screens
        self.assertEqual(sum(s.primary for s in screens), 1, screens)
        primary = next(s for s in screens if s.primary)
        self.assertEqual((primary.width, primary.height), x11.root_size())
        self.assertGreater(primary.scale, 0)
        self.assertLessEqual(primary.available[2], primary.width)


if __name__ == "__main__":
    unittest.main()
