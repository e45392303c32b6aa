"""An App's own folder, the origins it trusts and its navigation policy, end to end with
the Qt host under a display. Loopback servers on three ports are three origins."""

from __future__ import annotations

import os
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any, List

import vynwebview as v
from vynwebview import events as ev

from qt_support import loaded, wait_for

LOOPBACK_SERVER = Path(__file__).resolve().parents[3] / "scripts" / "loopback-server"

CALLER = "<script>window.outcome = window.vyn.call(location.hash.slice(1) || 'greet', 'page')" \
    ".then(v => 'ran ' + v, e => 'refused: ' + e.message);</script><p>caller</p>"


class Server:
    def __init__(self, root: str) -> None:
        self.process = subprocess.Popen(
            ["python3", str(LOOPBACK_SERVER), "--root", root, "--lifetime", "120"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert self.process.stdout is not None
        self.origin = f"http://127.0.0.1:{int(self.process.stdout.readline())}"

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


class ContentAndTrust(unittest.TestCase):
    app: v.App
    ran: List[Any]

    @classmethod
    def setUpClass(cls) -> None:
        cls.dir = tempfile.TemporaryDirectory()
        folder = Path(cls.dir.name) / "web"
        (folder / "css").mkdir(parents=True)
        (folder / "index.html").write_text(
            "<link rel=stylesheet href=css/app.css><p id=p>app</p>"
            "<a id=out href='OUT'>out</a>" + CALLER)
        (folder / "css" / "app.css").write_text("#p { margin-left: 7px; }")
        served = Path(cls.dir.name) / "served"
        served.mkdir()
        (served / "call.html").write_text(CALLER)
        cls.trusted, cls.stranger, cls.elsewhere = (Server(str(served)) for _ in range(3))
        index = folder / "index.html"
        index.write_text(index.read_text().replace("OUT", cls.elsewhere.origin + "/call.html"))
        cls.ran = []
        cls.app = v.App(assets=folder, trusted_origins=[cls.trusted.origin],
                        allowed_origins=[cls.trusted.origin, cls.stranger.origin])

        @cls.app.expose
        def greet(who: str) -> str:
            cls.ran.append(("greet", who))
            return "hello " + who

        def stranger_only(who: str) -> str:
            cls.ran.append(("stranger_only", who))
            return "only " + who

        cls.app.expose(stranger_only, origins=[cls.stranger.origin])

    @classmethod
    def tearDownClass(cls) -> None:
        cls.app.close()
        for server in (cls.trusted, cls.stranger, cls.elsewhere):
            server.stop()
        cls.dir.cleanup()

    def open(self, url: str) -> v.Window:
        window = self.app.window(url=url)
        self.addCleanup(window.close)
        loaded(self.app, window)
        return window

    def outcome(self, window: v.Window) -> Any:
        """The page's call, answered (or not) by the App while its events are handled."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for _ in self.app.events(timeout=0.1):
                pass
            result = window.evaluate("Promise.race([window.outcome, new Promise(r => setTimeout(r, 50, null))])")
            if result is not None:
                return result
        return window.evaluate("window.outcome")

    def test_the_folder_is_served_and_relative_urls_resolve_against_it(self) -> None:
        window = self.open("index.html")
        origin = window.context.origin
        self.assertIsNotNone(origin)
        self.assertEqual(window.evaluate("location.href"), f"{origin}/index.html")
        self.assertEqual(window.evaluate("getComputedStyle(document.getElementById('p')).marginLeft"), "7px")
        self.assertEqual(self.outcome(window), "ran hello page")
        self.assertIn(origin, window.context.trusted_origins)

    def test_calls_are_answered_only_for_the_origins_that_may_make_them(self) -> None:
        cases = [
            # (origin, function, outcome, runs)
            (self.trusted.origin, "greet", "ran hello page", True),
            (self.elsewhere.origin, "greet", "not trusted", False),  # refused by the host
            (self.stranger.origin, "greet", "cannot be called from", False),  # by the App
            (self.stranger.origin, "stranger_only", "ran only page", True),
            (self.trusted.origin, "stranger_only", "cannot be called from", False),
        ]
        for origin, function, outcome, runs in cases:
            with self.subTest(origin=origin, function=function):
                del self.ran[:]
                window = self.open(f"{origin}/call.html#{function}")
                self.assertIn(outcome, str(self.outcome(window)))
                self.assertEqual(self.ran, [(function, "page")] if runs else [])
                window.close()

    def test_a_call_names_its_origin(self) -> None:
        window = self.app.window(url=f"{self.trusted.origin}/call.html")
        self.addCleanup(window.close)
        call = wait_for(self.app, lambda e: isinstance(e, ev.Call) and e.window is window)
        assert isinstance(call, ev.Call)
        self.assertEqual(call.origin, self.trusted.origin)
        self.assertEqual(call.url, f"{self.trusted.origin}/call.html")

    def test_a_blocked_navigation_is_reported_and_can_go_to_the_browser(self) -> None:
        bin_dir = Path(self.dir.name) / "bin"
        bin_dir.mkdir(exist_ok=True)
        opened = Path(self.dir.name) / "opened.txt"
        fake = bin_dir / "xdg-open"
        fake.write_text(f"#!/bin/sh\nprintf '%s' \"$1\" > '{opened}'\n")
        fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
        path = os.environ["PATH"]
        os.environ["PATH"] = f"{bin_dir}{os.pathsep}{path}"
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        self.app.on_blocked = "browser"
        self.addCleanup(setattr, self.app, "on_blocked", "event")

        window = self.open("index.html")
        window.run("document.getElementById('out').click()")
        target = f"{self.elsewhere.origin}/call.html"
        blocked = wait_for(self.app, lambda e: isinstance(e, ev.NavigationBlocked) and e.window is window)
        assert isinstance(blocked, ev.NavigationBlocked)
        self.assertEqual((blocked.url, blocked.how), (target, "navigation"))
        deadline = time.monotonic() + 10
        while not opened.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(opened.read_text(), target)
        self.assertTrue(window.evaluate("location.href").endswith("/index.html"))

    def test_what_is_not_an_origin_is_refused_before_the_host(self) -> None:
        for bad in ("http://127.0.0.1:1/path", "no origin", "https://h?q"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                v.App(trusted_origins=[bad])
        with self.assertRaises(ValueError):
            v.App(on_blocked="ignore")


if __name__ == "__main__":
    unittest.main()
