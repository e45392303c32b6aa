"""What a desktop application asks of its window beyond the page, tried as a person would:
keys and the pointer through xdotool, what the screen shows, what the X server says."""

from __future__ import annotations

import functools
import http.server
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Any, List, Optional, Tuple

import vynwebview as v
from vynwebview import events as ev

import x11
from qt_support import ManagedSuite, loaded, wait_for

GREEN = "#00ff00"
PAGE = "<!doctype html><title>page</title><body style='margin:0;background:#00ff00'></body>"
_titles = itertools.count(1)


def missing() -> List[str]:
    return x11.missing_tools() + ([] if shutil.which("xdotool") else ["xdotool"])


@unittest.skipIf(missing(), f"X tools missing: {', '.join(missing())} (Debian: x11-utils, imagemagick, xdotool)")
class DesktopSuite(ManagedSuite):
    """An App and a window manager for the tests of a class, and its windows."""

    def open(self, html: str = PAGE, **options: Any) -> Tuple[v.Window, str]:
        """A window on top with a title of its own, loaded and focused, and its X window."""
        title = f"desktop-{next(_titles)}"
        window = self.app.window(html=html, title=title, on_top=True, **options)
        self.addCleanup(window.close)
        loaded(self.app, window)
        wid = x11.wait_until(lambda: x11.window_id(title), what=f"the window {title!r}")
        x11.wait_until(lambda: x11.geometry(wid)["map_state"] == "IsViewable", what="the window mapped")
        x11.activate(wid)
        return window, wid

    def no_event(self, kind: type, seconds: float) -> None:
        """Fails when an event of that class comes within `seconds`."""
        for event in self.app.events(timeout=seconds):
            self.assertNotIsInstance(event, kind)


class Menus(DesktopSuite):
    def menu_event(self) -> ev.Menu:
        event = wait_for(self.app, lambda e: isinstance(e, ev.Menu), timeout=10)
        assert isinstance(event, ev.Menu)
        return event

    def test_shortcuts_choose_items_of_the_application_menu(self) -> None:
        chosen: List[str] = []
        self.app.menu(
            [
                v.MenuItem(
                    "&File",
                    submenu=[
                        v.MenuItem("Open", id="open", shortcut="Ctrl+O", action=lambda e: chosen.append(e.id)),
                        v.SEPARATOR,
                        v.MenuItem("Later", id="later", shortcut="Ctrl+K", enabled=False),
                        v.MenuItem("Dark", id="dark", shortcut="Ctrl+D", checked=False),
                    ],
                )
            ]
        )
        self.addCleanup(self.app.menu, None)
        window, wid = self.open()
        x11.xdotool("key", "ctrl+o")
        event = self.menu_event()
        self.assertEqual((event.id, event.checked, event.window), ("open", False, window))
        self.assertEqual(chosen, ["open"])
        # A disabled item's shortcut does nothing; a checkable one reports its new state.
        x11.xdotool("key", "ctrl+k")
        self.no_event(ev.Menu, 1.0)
        for expected in (True, False):
            x11.xdotool("key", "ctrl+d")
            event = self.menu_event()
            self.assertEqual((event.id, event.checked), ("dark", expected))
        self.assertEqual(self.app.menu_item("later", enabled=True), 1)
        x11.xdotool("key", "ctrl+k")
        self.assertEqual(self.menu_event().id, "later")

    def test_a_menu_bar_sits_above_the_page_and_goes_when_removed(self) -> None:
        window, wid = self.open()
        x0, y0 = x11.client_origin(wid)
        x11.wait_until(lambda: x11.pixel(x0 + 40, y0 + 5) == GREEN, what="the page at the top")
        window.menu([v.MenuItem("&Edit", submenu=[v.MenuItem("Undo", id="undo")])])
        x11.wait_until(lambda: x11.pixel(x0 + 40, y0 + 5) != GREEN, what="a menu bar at the top")
        self.assertEqual(x11.pixel(x0 + 40, y0 + 100), GREEN)
        # The bar's menu opens with Alt and its letter, and the keyboard chooses an item.
        x11.xdotool("key", "alt+e")
        time.sleep(0.5)
        x11.xdotool("key", "Return")
        event = self.menu_event()
        self.assertEqual((event.id, event.window), ("undo", window))
        # And the mouse: a click on the bar's menu, then on its first item below the bar.
        bar_height = next(y for y in range(1, 60) if x11.pixel(x0 + 300, y0 + y) == GREEN)
        x11.xdotool("mousemove", str(x0 + 15), str(y0 + bar_height // 2), "click", "1")
        time.sleep(0.5)
        x11.xdotool("mousemove", str(x0 + 40), str(y0 + bar_height + 12), "click", "1")
        event = self.menu_event()
        self.assertEqual((event.id, event.window), ("undo", window))
        window.menu([])
        x11.wait_until(lambda: x11.pixel(x0 + 40, y0 + 5) == GREEN, what="the page at the top again")

    def test_the_context_menu_is_the_program_s_or_none(self) -> None:
        window, wid = self.open(size=(400, 300))
        x0, y0 = x11.client_origin(wid)
        # Where a menu opened at the centre would be drawn.
        beside = (x0 + 200 + 30, y0 + 150 + 12)

        def right_click() -> None:
            x11.xdotool("mousemove", str(x0 + 200), str(y0 + 150), "click", "3")

        # The page's own menu shows by default; turned off, nothing shows.
        for items, shows in ((None, True), ([], False)):
            with self.subTest(items=items):
                window.context_menu(items)
                right_click()
                if shows:
                    x11.wait_until(lambda: x11.pixel(*beside) != GREEN, what="the page's context menu")
                    x11.xdotool("key", "Escape")
                    x11.wait_until(lambda: x11.pixel(*beside) == GREEN, what="the menu closed")
                else:
                    time.sleep(1.0)
                    self.assertEqual(x11.pixel(*beside), GREEN)
        window.context_menu([v.MenuItem("Reload data", id="reload"), v.MenuItem("Pin", id="pin", checked=True)])
        right_click()
        x11.wait_until(lambda: x11.pixel(*beside) != GREEN, what="the program's context menu")
        x11.xdotool("key", "Down", "Down", "Return")
        event = self.menu_event()
        self.assertEqual((event.id, event.checked, event.window), ("pin", False, window))

    def test_bad_trees_are_refused_naming_the_item(self) -> None:
        window, _ = self.open()
        cases = [
            ([{"label": "x"}], 'items[0]: member "id" is missing'),
            ([{"label": "F", "submenu": [{"label": 3, "id": "a"}]}], 'items[0].submenu[0]: member "label" must be a string'),
            ([{"label": "x", "id": "x", "shortcut": "Ctrl+Nonsense"}], "is not a shortcut"),
            ({"label": "x"}, "items must be an array"),
        ]
        for tree, message in cases:
            with self.subTest(tree=tree):
                with self.assertRaises(v.HostError) as raised:
                    self.app._request("menu", "menu", wv=window.number, items=tree)
                self.assertIn(message, raised.exception.detail)
        with self.assertRaises(v.HostError) as raised:
            self.app.menu_item("no-such-item", checked=True)
        self.assertIn('no menu has an item "no-such-item"', raised.exception.detail)


REGION_PAGE = """<!doctype html><title>region</title>
<body style="margin:0;background:#00ff00">
<script>window.presses = []; addEventListener('mousedown', e => presses.push(e.detail), true);</script>
<header data-vyn-drag-region style="height:80px;background:#0000ff">
<button style="margin:20px;width:80px;height:30px" onclick="window.clicks = (window.clicks || 0) + 1">x</button>
</header></body>"""

DROP_PAGE = """<!doctype html><title>drop</title><body style="margin:0;background:#00ff00"><script>
window.seen = [];
addEventListener('dragover', e => e.preventDefault());
addEventListener('drop', e => { e.preventDefault(); seen.push([...e.dataTransfer.files].map(f => f.name)); });
addEventListener('vyn-files-dropped', e => seen.push(e.detail));
</script></body>"""


# A page whose every drag carries a file: address (URL) of its choosing.
DRAG_SOURCE_PAGE = """<!doctype html><title>drag</title><body style="margin:0">
<div draggable="true" style="width:100vw;height:100vh;background:#ff0000">drag me</div><script>
addEventListener('dragstart', e => e.dataTransfer.setData('text/uri-list', 'URL'));
</script></body>"""


class Regions(DesktopSuite):
    def drag(self, x: int, y: int, dx: int, dy: int) -> None:
        """Presses the main button at (x, y), moves the pointer by (dx, dy), releases."""
        x11.xdotool("mousemove", str(x), str(y))
        x11.xdotool("mousedown", "1")
        time.sleep(0.3)  # the page sees the press before the pointer moves on
        for _ in range(2):
            x11.xdotool("mousemove_relative", "--", str(dx // 2), str(dy // 2))
            time.sleep(0.1)
        time.sleep(0.3)
        x11.xdotool("mouseup", "1")

    def test_a_drag_region_moves_the_window_and_its_controls_keep_their_clicks(self) -> None:
        window, wid = self.open(REGION_PAGE, frameless=True, size=(400, 300), position=(100, 100))
        x0, y0 = x11.client_origin(wid)
        self.drag(x0 + 300, y0 + 40, 150, 100)
        x11.wait_until(lambda: x11.client_origin(wid) == (x0 + 150, y0 + 100), what="the window moved by (150, 100)")
        x0, y0 = x11.client_origin(wid)
        # On the button inside the region: a click is the button's, a drag moves nothing.
        x11.xdotool("mousemove", str(x0 + 60), str(y0 + 35), "click", "1")
        x11.wait_until(lambda: window.evaluate("window.clicks || 0") == 1, what="the button's click")
        self.drag(x0 + 60, y0 + 35, 150, 100)
        time.sleep(0.5)
        self.assertEqual(x11.client_origin(wid), (x0, y0))
        # A double click on the region maximizes the window, another restores it.
        maximized = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        for expected in (True, False):
            where = x11.client_origin(wid)
            x11.xdotool("mousemove", str(where[0] + 300), str(where[1] + 40), "click", "--repeat", "2", "--delay", "80", "1")
            x11.wait_until(lambda: (maximized <= set(x11.net_wm_state(wid))) == expected, what=f"maximized {expected} {window.evaluate('presses')}")
            # The host has learnt of the new state too, before the next double click.
            state = v.WindowState.MAXIMIZED if expected else v.WindowState.NORMAL
            x11.wait_until(lambda: window.state == state, what=f"the host's state {state!r}")


@unittest.skipUnless(os.environ.get("VYN_TEST_DRAG_FILES"), "VYN_TEST_DRAG_FILES (the drag source program) is not set")
class Drops(DesktopSuite):
    def drop_files(self, paths: List[str], x: int, y: int) -> str:
        """Drags the files from a program of their own onto the point (x, y) of the screen
        and drops them there, as from a file manager; what that program says of it."""
        source = subprocess.Popen([os.environ["VYN_TEST_DRAG_FILES"], *paths], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: source.poll() is None and source.kill())
        sid = x11.wait_until(lambda: x11.window_id("vyn-drag-source"), what="the drag source")
        x11.wait_until(lambda: x11.geometry(sid)["map_state"] == "IsViewable", what="the drag source mapped")
        sx, sy = x11.client_origin(sid)
        sx, sy = sx + 50, sy + 50
        x11.xdotool("mousemove", str(sx), str(sy))
        x11.xdotool("mousedown", "1")
        time.sleep(0.3)
        for step in range(1, 11):  # a pointer that travels, as a hand moves it
            x11.xdotool("mousemove", str(sx + (x - sx) * step // 10), str(sy + (y - sy) * step // 10))
            time.sleep(0.05)
        time.sleep(0.3)
        x11.xdotool("mouseup", "1")
        return source.communicate(timeout=20)[0].strip()

    def setUp(self) -> None:
        folder = tempfile.TemporaryDirectory(prefix="vyn-drop-")
        self.addCleanup(folder.cleanup)
        self.paths = [os.path.join(folder.name, "report 1.txt"), os.path.join(folder.name, "photo.png")]
        for path in self.paths:
            with open(path, "w") as file:
                file.write("data")

    def test_a_trusted_page_and_the_program_get_the_paths_of_dropped_files(self) -> None:
        window, wid = self.open(DROP_PAGE, size=(400, 300), position=(300, 200))
        x0, y0 = x11.client_origin(wid)
        self.assertEqual(self.drop_files(self.paths, x0 + 100, y0 + 80), "dropped")
        event = wait_for(self.app, lambda e: isinstance(e, ev.FilesDropped), timeout=10)
        assert isinstance(event, ev.FilesDropped)
        self.assertEqual((event.window, event.paths), (window, tuple(self.paths)))
        self.assertLessEqual(abs(event.x - 100) + abs(event.y - 80), 2, (event.x, event.y))
        seen = x11.wait_until(lambda: len(window.evaluate("seen")) == 2 and window.evaluate("seen"), what="the page's drop")
        self.assertIn(["report 1.txt", "photo.png"], seen)
        self.assertIn({"paths": self.paths, "x": event.x, "y": event.y}, seen)
        self.assertTrue(window.evaluate("location.href").startswith("vyn://page/"))

    def test_a_drag_from_a_page_of_the_host_brings_no_paths(self) -> None:
        # A page may drag any file: address (a link, or a text/uri-list of its own): such a
        # drag comes from the host itself, not from a file the user chose outside.
        source = DRAG_SOURCE_PAGE.replace("URL", "file://" + self.paths[0])
        _, from_wid = self.open(source, size=(300, 200), position=(40, 200))
        target, to_wid = self.open(DROP_PAGE, size=(300, 200), position=(500, 200))
        sx, sy = x11.client_origin(from_wid)
        tx, ty = x11.client_origin(to_wid)
        x11.xdotool("mousemove", str(sx + 150), str(sy + 100))
        x11.xdotool("mousedown", "1")
        time.sleep(0.3)
        for step in range(1, 11):
            x11.xdotool("mousemove", str(sx + 150 + (tx - sx) * step // 10), str(sy + 100 + (ty - sy) * step // 10))
            time.sleep(0.05)
        time.sleep(0.3)
        x11.xdotool("mouseup", "1")
        x11.wait_until(lambda: len(target.evaluate("seen")) > 0, what="the page's own drop")
        self.no_event(ev.FilesDropped, 1.5)
        self.assertEqual(target.evaluate("seen"), [[]])

    def test_a_drop_never_navigates_and_an_untrusted_page_gets_no_paths(self) -> None:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        # A page without a drop handler of its own, and a page of an origin not trusted.
        pages = [("plain", None), ("untrusted", f"http://127.0.0.1:{server.server_address[1]}/")]
        for name, url in pages:
            with self.subTest(name):
                title = f"desktop-{next(_titles)}"
                window = self.app.window(url=url, html=None if url else PAGE, title=title, size=(400, 300), position=(300, 200))
                self.addCleanup(window.close)
                loaded(self.app, window)
                if url:
                    window.run(DROP_PAGE.split("<script>")[1].split("</script>")[0])
                wid = x11.wait_until(lambda: x11.window_id(title), what="the window")
                x11.wait_until(lambda: x11.geometry(wid)["map_state"] == "IsViewable", what="the window mapped")
                address = window.evaluate("location.href")
                x0, y0 = x11.client_origin(wid)
                self.drop_files(self.paths, x0 + 100, y0 + 80)
                if url:
                    x11.wait_until(lambda: window.evaluate("seen").__len__() > 0, what="the page's own drop")
                    time.sleep(1.0)
                    self.assertEqual(window.evaluate("seen"), [["report 1.txt", "photo.png"]])
                    self.no_event(ev.FilesDropped, 1.0)
                self.assertEqual(window.evaluate("location.href"), address)
                window.close()


class ThreadedCalls(unittest.TestCase):
    """Exposed functions that run in worker threads, and those that stay on the loop."""

    def test_threaded_calls_run_side_by_side_and_report_failures(self) -> None:
        with v.App(workers=2) as app:
            both_running = threading.Barrier(2, timeout=10)
            threads: List[str] = []

            @app.expose(thread=True)
            def slow(n: int) -> int:
                both_running.wait()  # only returns once the other call runs too
                time.sleep(1.0)
                threads.append(threading.current_thread().name)
                return n * 2

            @app.expose(thread=True)
            def broken() -> None:
                raise ValueError("no such record")

            @app.expose
            def on_loop() -> bool:
                return threading.current_thread() is threading.main_thread()

            window = app.window(html="<p>calls</p>")
            loaded(app, window)
            # Run one after the other, the first call's barrier would break (and the page's
            # promise be rejected) before the second started.
            self.assertEqual(window.evaluate("Promise.all([vyn.call('slow', 1), vyn.call('slow', 2)])"), [2, 4])
            self.assertEqual(len(threads), 2)
            self.assertTrue(all(name.startswith("vynwebview-call") for name in threads), threads)
            self.assertEqual(
                window.evaluate("vyn.call('broken').then(() => 'resolved', e => String(e.message))"),
                "ValueError: no such record",
            )
            self.assertIs(window.evaluate("vyn.call('on_loop')"), True)

    def test_async_functions_cannot_go_to_a_thread(self) -> None:
        app = v.App()
        self.addCleanup(app.close)

        async def fetch() -> None:
            pass

        with self.assertRaises(ValueError):
            app.expose(fetch, thread=True)


SECOND_PROGRAM = """
import sys, vynwebview as v
app = v.App()
try:
    app.context(storage=sys.argv[1])
    print("opened")
except v.HostError as error:
    print(error.detail)
finally:
    app.close()
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args: Any) -> None:
        pass


class Storage(unittest.TestCase):
    """A page's cookies and localStorage across runs of a program."""

    def setUp(self) -> None:
        folder = tempfile.TemporaryDirectory(prefix="vyn-storage-")
        self.addCleanup(folder.cleanup)
        self.data = folder.name
        site = os.path.join(self.data, "site")
        os.mkdir(site)
        with open(os.path.join(site, "index.html"), "w") as page:
            page.write("<!doctype html><title>store</title>")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        # One port for every run: localStorage is kept per origin.
        self.url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        previous = os.environ.get("XDG_DATA_HOME")
        os.environ["XDG_DATA_HOME"] = self.data
        self.addCleanup(lambda: os.environ.pop("XDG_DATA_HOME") if previous is None else os.environ.update(XDG_DATA_HOME=previous))

    def run_program(self, storage: Optional[str], write: bool = False, also: Any = None) -> Tuple[str, Optional[str]]:
        """One run of a program: its page's cookie and item, after writing them first."""
        with v.App(storage=storage) as app:
            window = app.window(url=self.url)
            loaded(app, window)
            if write:
                window.evaluate("document.cookie = 'login=ada; max-age=86400; path=/'; localStorage.setItem('theme', 'dark')")
            if also is not None:
                also(app)
            return window.evaluate("document.cookie"), window.evaluate("localStorage.getItem('theme')")

    def test_a_persistent_store_survives_the_program_and_is_used_by_one_at_a_time(self) -> None:
        self.assertEqual(self.run_program("notes", write=True), ("login=ada", "dark"))
        self.assertTrue(os.path.isdir(os.path.join(self.data, "vynwebview", "notes")))

        def refused_elsewhere(app: v.App) -> None:
            assert app._default_context is not None
            self.assertEqual(app._default_context.storage, os.path.join(self.data, "vynwebview", "notes"))
            second = subprocess.run([sys.executable, "-c", SECOND_PROGRAM, "notes"], capture_output=True, text=True, timeout=60)
            self.assertIn("is in use by another program", second.stdout, second.stderr[-2000:])
            with self.assertRaises(v.HostError) as raised:
                app.context(storage=os.path.join(self.data, "vynwebview", "notes"))
            self.assertIn("is in use", raised.exception.detail)

        self.assertEqual(self.run_program("notes", also=refused_elsewhere), ("login=ada", "dark"))
        # Off the record: nothing of it; and the folder is free again once the program ended.
        self.assertEqual(self.run_program(None), ("", None))
        second = subprocess.run([sys.executable, "-c", SECOND_PROGRAM, "notes"], capture_output=True, text=True, timeout=60)
        self.assertIn("opened", second.stdout, second.stderr[-2000:])

    def test_document_cookie_works_on_the_served_folder(self) -> None:
        site = os.path.join(self.data, "site")

        def cookies(storage: Optional[str], write: bool) -> str:
            with v.App(storage=storage, assets=site) as app:
                window = app.window(url="index.html")
                loaded(app, window)
                if write:
                    window.evaluate("document.cookie = 'login=ada; max-age=86400'; document.cookie = 'tab=2'")
                return str(window.evaluate("document.cookie"))

        self.assertEqual(cookies("served", write=True), "login=ada; tab=2")
        # The session cookie ended with the run; without storage nothing is kept.
        self.assertEqual(cookies("served", write=False), "login=ada")
        self.assertEqual(cookies(None, write=True), "login=ada; tab=2")
        self.assertEqual(cookies(None, write=False), "")

    def test_storage_names_that_are_no_plain_names_are_refused(self) -> None:
        with v.App() as app:
            for name in ("../elsewhere", "a/b", ".."):
                with self.subTest(name=name):
                    with self.assertRaises(v.HostError) as raised:
                        app.context(storage=name)
                    self.assertIn("neither a name", raised.exception.detail)


if __name__ == "__main__":
    unittest.main()
