"""The desktop around the windows, seen as a person sees it: the clipboard read and set
with xclip on the test's display, a page printed as a PDF read back with pdftotext,
screenshots read pixel by pixel, notifications received by a notification service on the
test's own session bus, and transparent windows over what is behind them."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from typing import Any, Dict, List, Optional

import vynwebview as v
from vynwebview import events as ev

import x11
from qt_support import AppSuite, loaded, wait_for

SERVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_services.py")
#: The left half red, the right half blue, a line of text on top.
HALVES = (
    "<body style='margin:0'>"
    "<div style='position:fixed;left:0;top:0;width:50%;height:100%;background:#ff0000'></div>"
    "<div style='position:fixed;right:0;top:0;width:50%;height:100%;background:#0000ff'></div>"
    "<p style='position:relative'>Quarterly figures of the north</p></body>"
)


def missing(*tools: str) -> List[str]:
    return [tool for tool in tools if shutil.which(tool) is None]


def png_pixel(png: bytes, x: int, y: int) -> str:
    """The colour of a pixel of a PNG, as #rrggbb (ImageMagick)."""
    text = subprocess.run(
        ["convert", "png:-", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
        input=png, capture_output=True, timeout=20,
    ).stdout.decode()
    match = re.search(r"#([0-9A-Fa-f]{6})", text)
    return "#" + match.group(1).lower() if match else ""


def png_size(png: bytes) -> "tuple[int, int]":
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


def solid_png(colour: str, width: int = 6, height: int = 4) -> bytes:
    return subprocess.run(["convert", "-size", f"{width}x{height}", f"xc:{colour}", "png:-"],
                          capture_output=True, check=True, timeout=20).stdout


def xclip(*args: str, data: Optional[bytes] = None) -> bytes:
    """xclip on the clipboard selection of the test's display."""
    if data is None:
        return subprocess.run(["xclip", "-selection", "clipboard", *args, "-o"],
                              capture_output=True, timeout=10).stdout
    # xclip stays in the background to serve what it took, until another owner comes; it
    # must not hold the test's output open meanwhile.
    subprocess.run(["xclip", "-selection", "clipboard", *args, "-i"], input=data, check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The process that serves the selection takes it after the one started has returned.
    x11.wait_until(lambda: xclip(*args) == data, what="xclip to own the clipboard")
    return b""


class SessionBus:
    """A session bus of the test's own (dbus-daemon), named in DBUS_SESSION_BUS_ADDRESS
    while it runs, so that the host the test starts uses it."""

    def __init__(self) -> None:
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True,
        )
        assert self.process.stdout is not None
        self.address = self.process.stdout.readline().strip()
        self.saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def close(self) -> None:
        if self.saved is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.saved
        self.process.kill()
        self.process.wait(timeout=10)
        if self.process.stdout is not None:
            self.process.stdout.close()


class DesktopService:
    """desktop_services.py on the test's bus, in one of its modes: what it received, and
    the commands it is given."""

    def __init__(self, mode: str = "notifications") -> None:
        self.process = subprocess.Popen(
            ["/usr/bin/python3", SERVICES, mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        assert self.process.stdout is not None
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise AssertionError(f"desktop_services.py {mode} did not start: {line!r}")

    def next_call(self) -> Dict[str, Any]:
        assert self.process.stdout is not None
        call: Dict[str, Any] = json.loads(self.process.stdout.readline())
        return call

    def send(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def ask(self, line: str) -> Dict[str, Any]:
        self.send(line)
        return self.next_call()

    def close(self) -> None:
        self.process.kill()
        self.process.wait(timeout=10)
        for pipe in (self.process.stdin, self.process.stdout):
            if pipe is not None:
                pipe.close()


@unittest.skipIf(missing("xclip", "convert"), "needs xclip and imagemagick")
class ClipboardTest(AppSuite):
    def tearDown(self) -> None:
        # The host takes the clipboard back, so that no xclip stays behind serving it.
        self.app.clipboard.text = ""

    def test_text_goes_both_ways_between_the_app_and_xclip(self) -> None:
        for text in ("plain words", "Grüße, 字 and \u2603", "two\nlines\n"):
            with self.subTest(text=text):
                self.app.clipboard.text = text
                self.assertEqual(xclip().decode(), text)
                xclip(data=("from xclip: " + text).encode())
                self.assertEqual(self.app.clipboard.text, "from xclip: " + text)

    def test_an_image_goes_both_ways_as_png(self) -> None:
        self.app.clipboard.image = solid_png("#00ff00", 6, 4)
        pasted = xclip("-t", "image/png")
        self.assertEqual((png_size(pasted), png_pixel(pasted, 3, 2)), ((6, 4), "#00ff00"))
        xclip("-t", "image/png", data=solid_png("#ff8000", 5, 7))
        copied = self.app.clipboard.image
        assert copied is not None
        self.assertEqual((png_size(copied), png_pixel(copied, 1, 1)), ((5, 7), "#ff8000"))

    def test_a_kind_the_clipboard_does_not_hold_is_none(self) -> None:
        xclip("-t", "image/png", data=solid_png("#000000"))
        self.assertIsNone(self.app.clipboard.text)
        self.app.clipboard.text = "words only"
        self.assertIsNone(self.app.clipboard.image)

    def test_an_image_larger_than_an_answer_is_refused_and_the_host_goes_on(self) -> None:
        noise = subprocess.run(["convert", "-size", "2500x2500", "xc:", "+noise", "Random", "png:-"],
                               capture_output=True, check=True, timeout=60).stdout
        xclip("-t", "image/png", data=noise)
        with self.assertRaisesRegex(v.HostError, "the result is too large for the shared segment"):
            self.app.clipboard.image
        self.app.clipboard.text = "after the large image"
        self.assertEqual(xclip().decode(), "after the large image")

    def test_bytes_that_are_no_png_are_refused_before_the_clipboard_changes(self) -> None:
        self.app.clipboard.text = "kept"
        with self.assertRaises(ValueError):
            self.app.clipboard.image = b"GIF89a...."
        with self.assertRaisesRegex(v.HostError, 'member "image" must be an image'):
            self.app._request("clipboard", "clipboard_set", image="bm90IGFuIGltYWdl")
        self.assertEqual(self.app.clipboard.text, "kept")


@unittest.skipIf(missing("pdftotext", "convert"), "needs poppler-utils and imagemagick")
class PageOutputTest(AppSuite):
    default_page = HALVES

    def test_print_pdf_answers_once_the_file_holds_the_pages_text(self) -> None:
        window = self.page()
        with tempfile.TemporaryDirectory() as folder:
            for options in ({}, {"page_size": "Letter", "landscape": True, "margins": 0},
                            {"page_size": (100, 150), "margins": (5, 10, 5, 10)}):
                with self.subTest(options=options):
                    path = os.path.join(folder, "page.pdf")
                    self.assertEqual(window.print_pdf(path, **options), path)
                    text = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                                          timeout=20).stdout
                    self.assertIn("Quarterly figures of the north", text)
            self.assertEqual(sorted(os.listdir(folder)), ["page.pdf"], "no temporary file is left")

    def test_print_pdf_names_why_it_cannot_write(self) -> None:
        window = self.page()
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (os.path.join(folder, "missing", "page.pdf"), "does not exist"),
                (folder, "is a directory"),
                ("/proc/page.pdf", "cannot write /proc/page.pdf"),
            ]
            for path, reason in cases:
                with self.subTest(path=path):
                    with self.assertRaisesRegex(v.HostError, reason):
                        window.print_pdf(path)
            self.assertEqual(os.listdir(folder), [])

    def test_a_screenshot_shows_the_pages_halves(self) -> None:
        window = self.page()
        window.resize(400, 300)
        wait_for(self.app, lambda e: isinstance(e, ev.Resized) and e.window is window)
        time.sleep(0.5)  # the page is laid out and painted in its new size
        png = window.screenshot()
        width, height = png_size(png)
        self.assertEqual((width, height), (400, 300))
        self.assertEqual([png_pixel(png, x, height - 10) for x in (10, width // 2 - 10, width // 2 + 10, width - 10)],
                         ["#ff0000", "#ff0000", "#0000ff", "#0000ff"])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "shot.png")
            self.assertEqual(window.screenshot(path), png)
            with open(path, "rb") as file:
                self.assertEqual(file.read(), png)

    def test_bad_members_are_refused_naming_them(self) -> None:
        window = self.page()
        wv = window.number
        cases = [
            ("print_pdf", {"path": "/tmp/x.pdf"}, 'print_pdf: member "wv" is missing'),
            ("print_pdf", {"wv": wv}, 'print_pdf: member "path" is missing'),
            ("print_pdf", {"wv": wv, "path": "x.pdf"}, 'the path "x.pdf" is not absolute'),
            ("print_pdf", {"wv": wv, "path": "/tmp/x.pdf", "page_size": "Q7"}, 'member "page_size" must be'),
            ("print_pdf", {"wv": wv, "path": "/tmp/x.pdf", "margins": [1, 2]}, 'member "margins" must be'),
            ("print_pdf", {"wv": wv, "path": "/tmp/x.pdf", "margins": 200}, "the margins leave no room"),
            ("print_pdf", {"wv": 999, "path": "/tmp/x.pdf"}, "print_pdf: no window 999"),
            ("screenshot", {"wv": wv, "path": 5}, 'screenshot: member "path" must be a string'),
            ("clipboard_get", {"format": "sound"}, 'member "format" must be "text" or "image"'),
            ("clipboard_set", {}, 'give one member, "text" or "image"'),
            ("clipboard_set", {"text": 5}, 'clipboard_set: member "text" must be a string'),
            ("notify", {"body": "b"}, 'notify: member "title" is missing'),
            ("notify", {"title": "t", "body": "b", "id": 0}, 'member "id" must be 1 or more'),
        ]
        for op, members, message in cases:
            with self.subTest(op=op, members=members):
                result = self.app._library().host_request(op, **members)
                self.assertEqual(result.code, -2)
                self.assertIn(message, result.text)
        self.assertFalse(os.path.exists("/tmp/x.pdf"))


@unittest.skipIf(missing("dbus-daemon") or not os.path.exists("/usr/bin/python3"), "needs dbus-daemon")
class NotificationTest(unittest.TestCase):
    """The host on a session bus of the test's own: first without a notification service,
    then with one."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.bus = SessionBus()
        cls.app = v.App()
        cls.app.start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.app.close()
        cls.bus.close()

    def notification_event(self, number: int) -> ev.Notification:
        event = wait_for(self.app, lambda e: isinstance(e, ev.Notification) and e.id == number)
        assert isinstance(event, ev.Notification)
        return event

    def test_notifications_reach_the_service_and_its_answers_come_back(self) -> None:
        with self.assertRaisesRegex(v.NotAvailableError, "no notification service"):
            self.app.notify("Nobody listens", "no service yet")
        service = DesktopService()
        self.addCleanup(service.close)
        with tempfile.NamedTemporaryFile(suffix=".png") as icon:
            first = self.app.notify("Build finished", "All 12 targets built", icon=icon.name)
            call = service.next_call()
            self.assertEqual((call["summary"], call["body"], call["icon"], call["replaces"]),
                             ("Build finished", "All 12 targets built", "file://" + icon.name, 0))
        self.assertIn("default", call["actions"])
        service.send(f"action {call['id']} default")
        self.assertEqual(self.notification_event(first).action, "default")

        second = self.app.notify("Second", "to be dismissed", icon="dialog-information")
        dismissed = service.next_call()
        self.assertEqual(dismissed["icon"], "dialog-information")
        self.assertNotEqual(second, first)
        service.send(f"close {dismissed['id']} 2")
        self.assertEqual(self.notification_event(second).action, "dismissed")

        # The program's own number replaces its earlier notification of that number.
        self.assertEqual(self.app.notify("Progress", "10 %", id=40), 40)
        shown = service.next_call()
        self.assertEqual(self.app.notify("Progress", "90 %", id=40), 40)
        self.assertEqual(service.next_call()["replaces"], shown["id"])
        service.send(f"close {shown['id']} 1")
        self.assertEqual(self.notification_event(40).action, "expired")
        # A click reports the end of the notification once: the service's closing after it
        # brings no second event.
        service.send(f"close {call['id']} 2")
        third = self.app.notify("Third", "after the others")
        service.send(f"action {service.next_call()['id']} default")
        self.assertEqual(self.notification_event(third).action, "default")
        seen = [e for e in self.app.events(timeout=0.5) if isinstance(e, ev.Notification)]
        self.assertEqual(seen, [])

    def test_numbers_the_host_chooses_stay_1_or_more_past_the_largest_given(self) -> None:
        service = DesktopService()
        self.addCleanup(service.close)
        largest = 2**31 - 1
        self.assertEqual(self.app.notify("Largest", "given", id=largest), largest)
        service.next_call()
        chosen = self.app.notify("Next", "chosen by the host")
        service.next_call()
        self.assertGreaterEqual(chosen, 1)
        self.assertNotEqual(chosen, largest)


@unittest.skipIf(missing("xcompmgr", "xwininfo", "import"), "needs xcompmgr, x11-utils and imagemagick")
class TransparentWindowTest(AppSuite):
    def test_a_transparent_window_has_an_alpha_channel_and_shows_what_is_behind(self) -> None:
        compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(compositor.wait, 10)
        self.addCleanup(compositor.kill)
        behind = self.app.window(html="<body style='background:#ff0000'></body>", title="behind",
                                 size=(300, 300), position=(40, 40), frameless=True)
        self.addCleanup(behind.close)
        loaded(self.app, behind)
        front = self.app.window(
            html="<body style='margin:0;background:transparent'>"
                 "<div style='width:100px;height:100px;background:#0000ff'></div></body>",
            title="in front", size=(300, 300), position=(40, 40), frameless=True, on_top=True,
            transparent=True,
        )
        self.addCleanup(front.close)
        loaded(self.app, front)
        self.assertTrue(front.info()["transparent"])
        self.assertFalse(behind.info()["transparent"])
        depth = lambda title: re.search(r"Depth: (\d+)", subprocess.run(  # noqa: E731
            ["xwininfo", "-id", x11.wait_until(lambda: x11.window_id(title))],
            capture_output=True, text=True, timeout=10).stdout)
        self.assertEqual(x11.wait_until(lambda: depth("in front")).group(1), "32")
        self.assertEqual(x11.wait_until(lambda: depth("behind")).group(1), "24")
        # The page's own blue at its corner; the red window behind where the page is clear.
        x11.wait_until(lambda: x11.pixel(90, 90) == "#0000ff" and x11.pixel(280, 280) == "#ff0000",
                       what="the blue square over the red window")
        with self.assertRaisesRegex(v.HostError, 'member "transparent" is taken only before'):
            front.configure(transparent=False)


def tray_icon_embedded() -> bool:
    """Whether a window of the host is embedded in trayer's panel: a line below the
    panel's in the window tree, indented deeper than it."""
    lines = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                           timeout=10).stdout.splitlines()
    depth = lambda line: len(line) - len(line.lstrip())  # noqa: E731
    for at, line in enumerate(lines):
        if '("panel" "trayer")' in line:
            below = [each for each in lines[at + 1:] if each.strip()]
            inside = []
            for each in below:
                if depth(each) <= depth(line):
                    break
                inside.append(each)
            return any('"vynwebview_prg"' in each for each in inside)
    return False


@unittest.skipIf(missing("trayer", "xdotool", "xwininfo", "import", "dbus-daemon"),
                 "needs trayer, xdotool, x11-utils, imagemagick and dbus")
class TrayTest(unittest.TestCase):
    """The tray icon in trayer, an X11 system tray, on the test's display, and as an item
    of a StatusNotifierItem host on a session bus of the test's own (where otherwise none
    runs)."""

    #: Where trayer puts the first icon in its panel at the top left.
    ICON = (12, 16)

    def setUp(self) -> None:
        bus = SessionBus()
        self.addCleanup(bus.close)
        self.app = v.App()
        self.addCleanup(self.app.close)
        self.app.start()

    def start_trayer(self) -> None:
        trayer = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
             "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint", "0x000000"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        self.addCleanup(trayer.wait, 10)
        self.addCleanup(trayer.kill)

    def clicked(self) -> str:
        event = wait_for(self.app, lambda e: isinstance(e, ev.TrayClicked))
        assert isinstance(event, ev.TrayClicked)
        return event.reason

    def test_without_a_tray_the_icon_is_not_available(self) -> None:
        with self.assertRaisesRegex(v.NotAvailableError, "the desktop has no system tray"):
            self.app.tray(solid_png("#00ff00", 22, 22), tooltip="nowhere")
        self.assertTrue(self.app.screens, "the host goes on")

    def test_the_icon_shows_in_the_tray_answers_clicks_and_its_menu_and_goes_with_the_app(self) -> None:
        self.start_trayer()
        paused: List[ev.Menu] = []

        def shown() -> "v.Tray | None":
            try:
                return self.app.tray(solid_png("#00ff00", 22, 22), tooltip="Backups",
                                     menu=[v.MenuItem("Open", id="open"), v.SEPARATOR,
                                           v.MenuItem("Pause", id="pause", checked=False, action=paused.append)])
            except v.NotAvailableError:
                return None  # trayer has not taken the tray's selection yet

        tray = x11.wait_until(shown, what="a system tray")
        x11.wait_until(lambda: x11.pixel(*self.ICON) == "#00ff00", what="the green icon in the tray")
        self.assertTrue(tray_icon_embedded())

        subprocess.run(["xdotool", "mousemove", *map(str, self.ICON), "click", "1"], check=True, timeout=10)
        self.assertEqual(self.clicked(), "click")
        # The menu opens under the pointer; the keys choose its second item.
        subprocess.run(["xdotool", "click", "3"], check=True, timeout=10)
        self.assertEqual(self.clicked(), "context")
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True, timeout=10)
        chosen = wait_for(self.app, lambda e: isinstance(e, ev.Menu))
        assert isinstance(chosen, ev.Menu)
        self.assertEqual((chosen.id, chosen.checked, chosen.wv, chosen.window), ("pause", True, 0, None))
        self.assertEqual([event.id for event in paused], ["pause"], "the item's action ran")

        tray.update(icon=solid_png("#0000ff", 22, 22))
        x11.wait_until(lambda: x11.pixel(*self.ICON) == "#0000ff", what="the icon changed to blue")
        tray.remove()
        x11.wait_until(lambda: not tray_icon_embedded(), what="the icon to leave the tray")
        self.app.tray(solid_png("#ff0000", 22, 22))
        x11.wait_until(tray_icon_embedded, what="the icon back in the tray")
        self.app.close()
        x11.wait_until(lambda: not tray_icon_embedded(), what="the icon to go with the App")

    def test_where_a_status_notifier_host_runs_the_icon_is_an_item_of_it(self) -> None:
        self.app.close()
        watcher = DesktopService("watcher")
        self.addCleanup(watcher.close)
        self.app = v.App()  # a host that finds the watcher when it first looks for a tray
        self.addCleanup(self.app.close)
        self.app.tray(solid_png("#00ff00", 22, 22), tooltip="Backups",
                      menu=[v.MenuItem("Open", id="open"), v.MenuItem("Pause", id="pause", checked=False)])
        self.assertIn("registered", watcher.next_call())
        item = watcher.ask("item")
        self.assertEqual(item["tooltip"], "Backups")
        self.assertIn([22, 22], item["icon_sizes"])
        self.assertNotIn(item["menu"], ("", "/"), "the item has a menu")
        watcher.ask("activate")
        self.assertEqual(self.clicked(), "click")
        # menu_item reaches the tray's items as it reaches the windows' menus: the mark set
        # here is the one the choice toggles.
        self.assertEqual(self.app.menu_item("pause", checked=True), 1)
        watcher.ask("choose Pause")
        chosen = wait_for(self.app, lambda e: isinstance(e, ev.Menu))
        assert isinstance(chosen, ev.Menu)
        self.assertEqual((chosen.id, chosen.checked, chosen.wv), ("pause", False, 0))

    def test_bad_members_are_refused_naming_them(self) -> None:
        cases = [
            ({"tooltip": 5}, 'tray: member "tooltip" must be a string'),
            ({"icon": "/no/such/icon.png"}, "tray: cannot read an image from /no/such/icon.png"),
            ({"icon": "not base64 at all"}, 'member "icon" must be the absolute path'),
            ({"menu": [{"label": "no id"}]}, 'tray: items[0]: member "id" is missing'),
            ({"remove": "yes"}, 'tray: member "remove" must be true or false'),
        ]
        for members, message in cases:
            with self.subTest(members=members):
                result = self.app._library().host_request("tray", **members)
                self.assertEqual(result.code, -2)
                self.assertIn(message, result.text)


if __name__ == "__main__":
    unittest.main()
