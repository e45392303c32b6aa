"""The application API end to end with the Qt host, under a display."""

from __future__ import annotations

import asyncio
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Any, List

import vynwebview as v
from vynwebview import events as ev

from qt_support import AppSuite, host_has_page_calls, loaded, renderer_processes, wait_for


class PagesAndWindows(AppSuite):
    default_page = "<title>T</title><p>page</p>"

    def test_evaluate_gives_python_values_and_the_page_s_error(self) -> None:
        window = self.page()
        cases = [("6*7", 42), ("({a: [1, 'é', null], b: true})", {"a": [1, "é", None], "b": True}), ("undefined", None)]
        for js, value in cases:
            with self.subTest(js=js):
                self.assertEqual(window.evaluate(js), value)
        with self.assertRaises(v.ScriptError) as caught:
            window.evaluate("throw new TypeError('boom here')")
        self.assertIn("boom here", caught.exception.message)
        self.assertNotIsInstance(caught.exception, v.NotReadyError)

    def test_refusals_are_named_and_not_taken_for_not_ready(self) -> None:
        window = self.page()
        with self.assertRaises(v.HostError) as caught:
            window.resize(0, 10)
        self.assertEqual(caught.exception.code_name, "VYN_ERROR_BAD_ARGUMENT")
        with self.assertRaises(v.HostError) as refused:
            self.app.context(pem_cert="not a certificate")
        self.assertNotIsInstance(refused.exception, v.NotReadyError)
        self.assertIn("pem_cert", str(refused.exception))
        window.close()
        with self.assertRaises(v.WindowClosedError):
            window.evaluate("1")
        self.assertTrue(self.app._ready())
        # The library itself tells a refusal from a host that is gone, and says what it was.
        lib = v.Library()
        with self.assertRaises(v.NotCarriedError) as bad_pem:
            lib.new_context("", "not a certificate")
        self.assertIn("pem_cert is not one PEM certificate", str(bad_pem.exception))
        with self.assertRaises(v.NotCarriedError) as no_context:
            lib.create(999)
        self.assertIn("no context 999", str(no_context.exception))
        with self.assertRaises(v.NotCarriedError) as too_large:
            lib.call_js(0, "x" * (11 << 20))
        self.assertIn("did not fit in the shared segment", str(too_large.exception))
        self.assertTrue(self.app._ready())

    def test_an_ipv6_origin_is_trusted_as_written(self) -> None:
        context = self.app.context()
        self.assertEqual(context.trust("http://[::1]:8000/"), "http://[::1]:8000")
        self.assertIn("http://[::1]:8000", context.trusted_origins)

    def test_window_events_arrive_typed(self) -> None:
        window = self.page()
        got: List[ev.Event] = []
        window.on("all", got.append)
        window.run("document.title = 'Changed'; window.vyn.post('from the page')")
        kinds = lambda: {type(e) for e in got}  # noqa: E731
        wait_for(self.app, lambda e: {ev.Message, ev.TitleChanged} <= kinds())
        self.assertEqual([e.text for e in got if isinstance(e, ev.Message)], ["from the page"])
        self.assertEqual([e.title for e in got if isinstance(e, ev.TitleChanged)], ["Changed"])
        window.resize(420, 310)
        resized = wait_for(self.app, lambda e: isinstance(e, ev.Resized) and e.window is window)
        self.assertEqual((resized.width, resized.height), (420, 310))
        window.maximize()
        wait_for(self.app, lambda e: isinstance(e, ev.StateChanged) and e.state == v.WindowState.MAXIMIZED)
        self.assertEqual(window.state, v.WindowState.MAXIMIZED)
        window.restore()
        self.assertEqual(window.state, v.WindowState.NORMAL)
        self.assertEqual(window.title, "Changed")
        self.assertTrue(all(e.window is window for e in got))

    def test_load_css_styles_the_page_shown(self) -> None:
        window = self.page("<p id=p>styled</p>")
        colour = "getComputedStyle(document.getElementById('p')).color"
        self.assertEqual(window.evaluate(colour), "rgb(0, 0, 0)")
        window.load_css("#p { color: rgb(1, 2, 3) } /* a quote ' and a </style> */")
        self.assertEqual(window.evaluate(colour), "rgb(1, 2, 3)")

    def test_a_page_asking_to_close_ends_run(self) -> None:
        window = self.page()
        guard = threading.Timer(20, self.app.quit)
        guard.start()
        window.run("setTimeout(() => window.close(), 100)")
        self.app.run()
        guard.cancel()
        self.assertTrue(window.closed)

    def test_evaluate_async_leaves_the_loop_free(self) -> None:
        window = self.page()
        ticks: List[float] = []

        async def main() -> object:
            async def tick() -> None:
                while True:
                    ticks.append(time.monotonic())
                    await asyncio.sleep(0.01)

            ticker = asyncio.create_task(tick())
            value = await window.evaluate_async("(() => { const t = Date.now(); while (Date.now() - t < 400) {} return 7; })()")
            ticker.cancel()
            return value

        self.assertEqual(asyncio.run(main()), 7)
        self.assertGreater(len(ticks), 10)  # the loop kept running while the page was busy


class Dialogs(unittest.TestCase):
    """With VYN_HOST_TEST_ANSWER=yes every dialog answers at once: a file dialog with the
    name "yes" in its base directory, a message box with its Yes button (dismissed when it
    has none)."""

    def setUp(self) -> None:
        self.saved = dict(os.environ)
        os.environ["VYN_HOST_TEST_ANSWER"] = "yes"
        self.dir = tempfile.mkdtemp(prefix="vyn-dialogs-")
        self.app = v.App()
        self.addCleanup(self.restore)

    def restore(self) -> None:
        self.app.close()
        os.environ.clear()
        os.environ.update(self.saved)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_dialogs_return_their_answers(self) -> None:
        window = self.app.window(html="<p>dialogs</p>")
        loaded(self.app, window)
        chosen = os.path.join(self.dir, "yes")
        self.assertEqual(window.open_file("Open", self.dir, ["txt"]), [chosen])
        self.assertEqual(window.save_file("Save", self.dir), chosen)
        self.assertEqual(window.choose_directory("Folder", self.dir), chosen)
        self.assertEqual(window.message_box("Q", "Sure?", type=v.MessageBoxType.QUESTION_YES_NO), "yes")
        self.assertEqual(window.message_box("Info", "Note", type=v.MessageBoxType.INFORMATION), "cancel")


class PageCalls(unittest.TestCase):
    """window.vyn.call from the page; needs a host with page calls."""

    def test_the_page_calls_python_and_gets_values_and_errors(self) -> None:
        with v.App() as app:
            window = app.window(html="<p>calls</p>")
            loaded(app, window)
            if not host_has_page_calls(app, window):
                self.skipTest("this host has no window.vyn.call")

            @app.expose
            def add(a: int, b: int) -> int:
                return a + b

            def broken() -> None:
                raise ValueError("no such thing")

            class Api:
                def greet(self, name: str) -> str:
                    return f"hello {name}"

            window.expose(broken)
            app.expose(Api(), name="api")
            window.run(
                """
                const post = (tag, p) => p.then(v => window.vyn.post(tag + ' ok ' + JSON.stringify(v)),
                                                e => window.vyn.post(tag + ' err ' + String(e && e.message || e)));
                post('add', window.vyn.call('add', 2, 3));
                post('nested', window.vyn.call('add', [1], [2]));
                post('broken', window.vyn.call('broken'));
                post('missing', window.vyn.call('missing'));
                post('object', window.vyn.call('api.greet', 'page'));
                """
            )
            texts = {}
            while len(texts) < 5:
                message = wait_for(app, lambda e: isinstance(e, ev.Message))
                tag, rest = message.text.split(" ", 1)
                texts[tag] = rest
            self.assertEqual(texts["add"], "ok 5")
            self.assertEqual(texts["nested"], "ok [1,2]")
            self.assertRegex(texts["broken"], r"^err .*ValueError: no such thing")
            self.assertRegex(texts["missing"], r"^err .*'missing'")
            self.assertEqual(texts["object"], 'ok "hello page"')


class _Page(http.server.BaseHTTPRequestHandler):
    """Serves one small page and remembers the Cookie header of each request; the first
    answer of a server sets a cookie (later ones would replace it, which the browser
    reports as a removal and an addition that may come after the page has loaded)."""

    cookie_headers: List[str] = []

    def do_GET(self) -> None:  # noqa: N802
        _Page.cookie_headers.append(self.headers.get("Cookie", ""))
        body = b"<!doctype html><title>cookies</title><p>cookies</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        if not getattr(self.server, "cookie_sent", False):
            setattr(self.server, "cookie_sent", True)
            self.send_header("Set-Cookie", "served=yes; Path=/")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args: Any) -> None:
        pass


class Cookies(unittest.TestCase):
    """A context's cookies against a page of a local server: what the server and the page
    set is listed, what the program sets reaches both, what it deletes is gone."""

    def setUp(self) -> None:
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.app = v.App()
        self.addCleanup(self.app.close)

    def names(self, context: v.Context) -> List[str]:
        return sorted(c["name"] for c in context.cookies())

    def test_cookies_round_trip(self) -> None:
        context = self.app.context()
        self.assertEqual(context.cookies(), [])
        window = context.window(url=self.base)
        loaded(self.app, window)
        window.evaluate("document.cookie = 'paged=1; path=/'")
        # The browser reports its cookies as it stores them, a response's not always
        # before the page has loaded.
        deadline = time.monotonic() + 5
        while self.names(context) != ["paged", "served"] and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.names(context), ["paged", "served"])
        stored = context.set_cookie("program", "42", url=self.base, expires=int(time.time()) + 3600)
        self.assertEqual((stored["name"], stored["value"], stored["domain"]), ("program", "42", "127.0.0.1"))
        self.assertIsNotNone(stored["expires"])
        self.assertEqual(sorted(window.evaluate("document.cookie").split("; ")), ["paged=1", "program=42", "served=yes"])
        window.navigate(self.base)
        loaded(self.app, window)
        self.assertIn("program=42", [h for h in _Page.cookie_headers if "program" in h][-1])
        # A cookie the page cannot read is listed too; another context has none of them.
        context.set_cookie("secret", "s", url=self.base, http_only=True)
        self.assertNotIn("secret", window.evaluate("document.cookie"))
        self.assertEqual(self.app.context().cookies(), [])
        self.assertEqual(context.delete_cookies("paged"), 1)
        self.assertEqual(self.names(context), ["program", "secret", "served"])
        self.assertEqual(sorted(window.evaluate("document.cookie").split("; ")), ["program=42", "served=yes"])
        self.assertEqual(context.delete_cookies(domain="127.0.0.1"), 3)
        self.assertEqual(context.cookies(), [])
        self.assertEqual(window.evaluate("document.cookie"), "")

    def test_refused_cookies_say_why(self) -> None:
        context = self.app.context()
        with self.assertRaisesRegex(ValueError, "give url or domain"):
            context.set_cookie("a", "1")
        with self.assertRaisesRegex(v.HostError, "without ';'"):
            context.set_cookie("a;b", "1", url=self.base)
        with self.assertRaisesRegex(v.HostError, "did not take the cookie"):
            context.set_cookie("old", "1", url=self.base, expires=1000)


class RendererLimit(unittest.TestCase):
    def test_windows_share_the_renderers_of_the_limit_and_the_environment_stays(self) -> None:
        before = os.environ.get("VYN_HOST_RENDERER_LIMIT")
        with v.App(renderer_limit=1) as app:
            windows = [app.window(html=f"<title>w{i}</title>") for i in range(3)]
            for window in windows:
                loaded(app, window)
            self.assertEqual(len(renderer_processes()), 1)
            self.assertEqual([w.evaluate("document.title") for w in windows], ["w0", "w1", "w2"])
            self.assertEqual(os.environ.get("VYN_HOST_RENDERER_LIMIT"), before)
        for bad in (0, 1001, 2.0, True, "4"):
            with self.subTest(renderer_limit=bad), self.assertRaisesRegex(ValueError, "renderer_limit"):
                v.App(renderer_limit=bad)  # type: ignore[arg-type]


class StartFailures(unittest.TestCase):
    """What a user reads when the host cannot start."""

    def test_no_display_is_named_as_the_cause(self) -> None:
        env = dict(os.environ, DISPLAY=":987", PYTHONPATH=os.pathsep.join(sys.path))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        code = "import vynwebview as v\ntry:\n    v.App().window()\nexcept v.NotReadyError as e:\n    print(e)\n"
        # The host's log is one file per user: a host that another program of the same
        # user starts meanwhile replaces it, so a run whose log was replaced is repeated.
        for _ in range(3):
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
            if "host log: qt.qpa" in out.stdout:
                break
        self.assertIn("could not connect to display", out.stdout)
        self.assertIn("host log: qt.qpa.xcb: could not connect to display", out.stdout)
        lines = out.stderr.splitlines()
        ended = next(i for i, line in enumerate(lines) if "has ended" in line)
        self.assertIn("host log: qt.qpa.xcb: could not connect to display", lines[ended + 1])


if __name__ == "__main__":
    unittest.main()
