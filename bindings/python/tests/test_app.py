"""The application API against the stand-in host.

The stand-in host answers window commands with their command code (so a dialog's number
is the command's code: 21 choose_dir, 22 file_open, 23 file_save, 25 message_box), posts
the events a run_js text asks for ("@stub event CODE TEXT" lines), settles an evaluation
of "@stub answer CODE TEXT" with that outcome, keeps one of "@stub pending" pending and
one of "@stub call NAME ARGS" until the page call it makes is answered, and journals every
command.
"""

from __future__ import annotations

import asyncio
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Any, Dict, List, Optional

import vynwebview as v
from vynwebview import events as ev
from vynwebview._discovery import HOST_ENV, find_host, installed_host_candidates

STUB = os.environ["VYN_WEBVIEW_PRG"]
LIBRARY = os.environ["VYNWEBVIEW_LIBRARY"]


def post(window: v.Window, *events: "tuple[int, Dict[str, Any]]") -> None:
    """Makes the stand-in host post events; each text gets the window's number."""
    lines = [f"@stub event {code} {json.dumps({'wv': window.number, **members})}" for code, members in events]
    window.run("\n".join(lines))


def _parent_and_name(pid: str) -> "tuple[int, str]":
    try:
        with open(f"/proc/{pid}/stat") as file:
            stat = file.read()
    except OSError:
        return (0, "")
    name = stat[stat.index("(") + 1 : stat.rindex(")")]
    return (int(stat[stat.rindex(")") + 2 :].split()[1]), name)


class StubApp(unittest.TestCase):
    """An App on the stand-in host, with a journal of the commands the host received."""

    def setUp(self) -> None:
        self.saved = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="vyn-app-test-")
        self.journal = os.path.join(self.dir, "journal")
        os.environ["VYN_STUB_JOURNAL"] = self.journal
        self.app = v.App(poll_interval=0.002)
        self.addCleanup(self.app.close)

    def tearDown(self) -> None:
        self.app.close()
        os.environ.clear()
        os.environ.update(self.saved)
        shutil.rmtree(self.dir, ignore_errors=True)

    def commands(self) -> "List[tuple[int, Any]]":
        """The commands the host received, in order: code and parsed payload."""
        with open(self.journal, "rb") as file:
            data = file.read()
        commands, at = [], 0
        while True:
            start = data.find(b"cmd ", at)
            if start < 0:
                return commands
            end = data.index(b"\n", start)
            code, size = (int(part) for part in data[start + 4 : end].split())
            payload = data[end + 1 : end + 1 + size]
            at = end + 1 + size
            commands.append((code, json.loads(payload) if payload else None))

    def scripts(self) -> List[str]:
        """The run_js texts the host received, in order."""
        return [payload["js"] for code, payload in self.commands() if code == 8]


class EventParsing(unittest.TestCase):
    def test_the_event_codes_are_those_of_the_public_header(self) -> None:
        header = os.path.join(os.path.dirname(__file__), "..", "..", "..", "include", "vynwebview.h")
        if not os.path.exists(header):
            self.skipTest("not run from the source tree")
        with open(header) as file:
            defined = dict(
                (m.group(1), int(m.group(2)))
                for m in re.finditer(r"^#define VYN_EVENT_(\w+) (\d+)", file.read(), re.M)
            )
        self.assertEqual({code.name: int(code) for code in ev.EventCode}, defined)

    def test_every_code_gives_its_class_and_fields(self) -> None:
        cases = [
            (1, {"url": "u"}, ev.LoadStarted, {"url": "u"}),
            (2, {"url": "u", "ok": False, "error": "stopped"}, ev.LoadFinished, {"ok": False, "error": "stopped"}),
            (3, {"url": "u"}, ev.UrlChanged, {"url": "u"}),
            (4, {"title": "T"}, ev.TitleChanged, {"title": "T"}),
            (5, {"url": "u", "text": "hi"}, ev.Message, {"text": "hi"}),
            (6, {"x": -5, "y": 7}, ev.Moved, {"x": -5, "y": 7}),
            (7, {"w": 640, "h": 480}, ev.Resized, {"width": 640, "height": 480}),
            (8, {"state": 1}, ev.StateChanged, {"state": v.WindowState.MAXIMIZED}),
            (9, {}, ev.CloseRequested, {}),
            (10, {}, ev.Closed, {}),
            (
                11,
                {"id": 4, "kind": "file_open", "accepted": True, "paths": ["/a", "/b"]},
                ev.DialogAnswer,
                {"id": 4, "dialog": "file_open", "paths": ("/a", "/b")},
            ),
            (12, {"id": 5, "button": "yes"}, ev.MessageBoxAnswer, {"id": 5, "button": "yes"}),
            (
                13,
                {"url": "u", "error": -202, "description": "d", "accepted": False},
                ev.CertificateError,
                {"error": -202, "accepted": False},
            ),
            (14, {"id": 9, "name": "add", "args": [1, [2]]}, ev.Call, {"name": "add", "args": (1, [2])}),
            (15, {"lost": 12}, ev.EventsLost, {"lost": 12}),
            (16, {"kind": "confirm", "message": "sure?"}, ev.PageDialog, {"dialog": "confirm", "message": "sure?"}),
            (17, {"opener": 3, "url": "u"}, ev.NewWindow, {"opener": 3}),
            (
                18,
                {"id": 1, "state": "finished", "name": "f.txt", "path": "/d/f.txt", "error": ""},
                ev.Download,
                {"state": "finished", "path": "/d/f.txt"},
            ),
            (19, {"url": "u", "feature": "camera", "granted": False}, ev.Permission, {"feature": "camera"}),
            (20, {"id": 3, "ok": True, "value": {"a": [1]}}, ev.ScriptResult, {"id": 3, "value": {"a": [1]}}),
            (
                20,
                {"id": 4, "ok": False, "error": "gone", "reason": "closed"},
                ev.ScriptResult,
                {"ok": False, "value": None, "reason": "closed"},
            ),
            (21, {"reason": "killed", "exit_code": 9}, ev.RendererGone, {"reason": "killed", "exit_code": 9}),
            (
                22,
                {"level": "error", "message": "Uncaught TypeError: x", "source": "vyn://page/1/1", "line": 12},
                ev.Console,
                {"level": "error", "line": 12},
            ),
        ]
        self.assertEqual({code for code, *_ in cases}, set(range(1, 23)))
        for code, members, cls, fields in cases:
            with self.subTest(code=code):
                text = json.dumps({"wv": 7, **members})
                event = ev.parse_event(code, text)
                self.assertIs(type(event), cls)
                self.assertEqual((event.code, event.wv, event.raw), (code, 7, text))
                for name, value in fields.items():
                    self.assertEqual(getattr(event, name), value, name)

    def test_unreadable_texts_give_an_unknown_event_that_says_why(self) -> None:
        cases = [
            (2, "not json", "not JSON"),
            (2, "[1]", "not a JSON object"),
            (4, '{"wv": "7", "title": "t"}', "'wv' is not an integer"),
            (4, '{"wv": 7}', "'title' is missing"),
            (6, '{"wv": 7, "x": 1.5, "y": 2}', "'x' is not an integer"),
            (6, '{"wv": 7, "x": true, "y": 2}', "'x' is not an integer"),
            (8, '{"wv": 7, "state": 9}', "'state' is not a window state"),
            (11, '{"wv": 7, "id": 1, "kind": "file_open", "accepted": true, "paths": [1]}', "list of strings"),
            (99, '{"wv": 7}', "unknown event code 99"),
        ]
        for code, text, problem in cases:
            with self.subTest(text=text):
                event = ev.parse_event(code, text)
                self.assertIs(type(event), ev.UnknownEvent)
                self.assertIn(problem, event.problem)
                self.assertEqual((event.code, event.raw), (code, text))


class Import(unittest.TestCase):
    def test_importing_leaves_out_what_only_some_programs_use(self) -> None:
        # asyncio (with ssl) was a quarter of the import, which a program pays at start-up.
        script = "import sys, vynwebview\nprint(' '.join(sorted(sys.modules)))"
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        loaded = set(out.stdout.split())
        self.assertIn("vynwebview.app", loaded)
        for module in ("asyncio", "concurrent.futures", "ssl", "subprocess", "ctypes.util"):
            self.assertFalse(module in loaded, f"importing vynwebview loads {module}")


class Discovery(unittest.TestCase):
    def setUp(self) -> None:
        self.saved = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="vyn-discovery-")

    def tearDown(self) -> None:
        os.environ.clear()
        os.environ.update(self.saved)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_host_is_found_in_the_prefix_of_an_installed_library(self) -> None:
        prefix = os.path.join(self.dir, "usr")
        libdir = os.path.join(prefix, "lib", "x86_64-linux-gnu")
        hostdir = os.path.join(prefix, "libexec", "vynwebview")
        os.makedirs(libdir)
        os.makedirs(hostdir)
        os.symlink(LIBRARY, os.path.join(libdir, "libvynwebview.so.0"))
        shutil.copy(STUB, os.path.join(hostdir, "vynwebview_prg"))
        del os.environ[HOST_ENV]
        # A child process, since a process loads the library once.
        # The App and the low layer's Library alike, each in a child process, since a
        # process loads the library once.
        programs = [
            "with v.App(library=sys.argv[1]) as app:\n"
            "    print(app.host)\n"
            "    print(app.window(url='about:blank').number)\n",
            "with v.Library(sys.argv[1]) as lib:\n"
            "    print(os.environ['VYN_WEBVIEW_PRG'])\n"
            "    print(lib.create(lib.new_context('')))\n",
        ]
        for program in programs:
            out = subprocess.run(
                [sys.executable, "-c", "import os, sys, vynwebview as v\n" + program, os.path.join(libdir, "libvynwebview.so.0")],
                capture_output=True, text=True, timeout=30, env=os.environ,
            )
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.split(), [os.path.join(hostdir, "vynwebview_prg"), "101"])

    def test_each_missing_piece_is_named(self) -> None:
        not_runnable = os.path.join(self.dir, "vynwebview_prg")
        with open(not_runnable, "w") as file:
            file.write("")
        missing = os.path.join(self.dir, "missing", "vynwebview_prg")
        # Each message names the path, who named it, and which of the causes it is.
        for path, cause in [
            (not_runnable, "is not executable"),
            (missing, "does not exist"),
            (self.dir, "is a directory"),
        ]:
            os.environ[HOST_ENV] = path
            with self.assertRaisesRegex(v.HostNotFoundError, re.escape(f"{path} named by $VYN_WEBVIEW_PRG {cause}")):
                find_host(None, None)
            with self.assertRaisesRegex(v.HostNotFoundError, re.escape(f"{path} given to App {cause}")):
                find_host(path, None)
        del os.environ[HOST_ENV]
        library = os.path.join(self.dir, "usr", "lib", "libvynwebview.so.0")
        candidates = installed_host_candidates(library)
        self.assertEqual(candidates[0], os.path.join(self.dir, "usr", "libexec", "vynwebview", "vynwebview_prg"))
        if not any(os.access(c, os.X_OK) for c in candidates):
            with self.assertRaisesRegex(v.HostNotFoundError, r"\$VYN_WEBVIEW_PRG is not set and none is installed at"):
                find_host(None, library)
        with self.assertRaisesRegex(v.LibraryNotFoundError, "/nonexistent/libvynwebview.so"):
            v.App(library="/nonexistent/libvynwebview.so").start()


class Results(StubApp):
    def test_outcomes_of_an_evaluation_become_distinct_exceptions(self) -> None:
        window = self.app.window()
        self.assertEqual(window.evaluate('@stub answer 0 {"a": [1, null, "\\u00e9"]}'), {"a": [1, None, "é"]})
        cases = [
            ("@stub answer -3 TypeError: x", v.ScriptError, -3, "the script threw: TypeError: x"),
            ("@stub answer -4 no answer within 30 s", v.HostError, -4, "VYN_ERROR_SCRIPT_LOST (-4): no answer within 30 s"),
            ("@stub answer 0 {oops", v.HostError, -4, "the page's value is not JSON"),
        ]
        for js, error, code, text in cases:
            with self.subTest(js=js):
                with self.assertRaises(error) as caught:
                    window.evaluate(js)
                self.assertEqual(caught.exception.code, code)
                self.assertIn(text, str(caught.exception))
                self.assertNotIsInstance(caught.exception, (v.NotReadyError, v.WindowClosedError))
        self.assertFalse(window.closed)
        with self.assertRaises(v.WindowClosedError):
            window.evaluate("@stub answer -1 ")
        self.assertTrue(window.closed)
        with self.assertRaisesRegex(v.WindowClosedError, "is closed"):
            window.navigate("about:blank")

    def test_windows_of_a_closed_app_raise_even_when_a_new_run_reuses_the_number(self) -> None:
        window = self.app.window(url="about:blank")
        self.app.close()
        with self.assertRaises(v.AppClosedError):
            self.app.window()
        with v.App() as second:
            again = second.window(url="about:blank")
            self.assertEqual(again.number, window.number)
            for call in (lambda: window.navigate("x"), lambda: window.evaluate("1"), lambda: window.state):
                with self.assertRaisesRegex(v.WindowClosedError, "belongs to an App that is closed"):
                    call()
            self.assertTrue(window.closed)
            self.assertFalse(again.closed)

    def test_only_one_app_of_a_process_is_open(self) -> None:
        self.app.start()
        with self.assertRaisesRegex(v.VynWebviewError, "another App"):
            v.App().start()

    def test_a_window_command_sends_its_arguments(self) -> None:
        window = self.app.context("boiler();").window(
            html="<p>hi</p>", title="Title", size=(300, 200), position=(10, 20)
        )
        window.close()
        self.app.close()  # the host has journaled the close, which gets no answer, once it quit
        sent = [(code, {k: m for k, m in payload.items() if not k.startswith("nil")}) for code, payload in self.commands()[1:-1]]
        self.assertEqual(
            sent,
            [
                # Asked at the start: what the host offers, and its process to watch.
                (9, {"wv": 0, "js": '{"op": "hello"}'}),
                (3, {"boilerplate_js": "boiler();", "has_pem_cert": False, "pem_cert": ""}),
                # The stand-in host offers no window options: they come as commands.
                (4, {"context": 1, "parent": 0}),
                (20, {"wv": 101, "title": "Title"}),
                (12, {"wv": 101, "w": 300, "h": 200}),
                (11, {"wv": 101, "x": 10, "y": 20}),
                (7, {"wv": 101, "html": "<p>hi</p>"}),
                (5, {"wv": 101}),
            ],
        )
        self.assertEqual(window.title, "Title")
        window.close()  # a second close, also after the App's end, is no error


class Handling(StubApp):
    def test_handlers_per_window_and_per_app_in_that_order(self) -> None:
        one, two = self.app.window(), self.app.window()
        seen: List[str] = []
        one.on("title_changed", lambda e: seen.append(f"one:{e.title}"))
        one.events.title_changed += lambda e: seen.append(f"one+:{e.title}")
        self.app.on("title_changed", lambda e: seen.append(f"app:{e.window.number}"))
        self.app.handlers.all += lambda e: seen.append(f"all:{e.kind}")
        removed = lambda e: seen.append("removed")  # noqa: E731
        two.events.moved += removed
        two.events.moved -= removed
        post(one, (4, {"title": "A"}))
        post(two, (6, {"x": 1, "y": 2}), (4, {"title": "B"}))
        got = list(self.app.events(timeout=0.2))
        self.assertEqual([type(e) for e in got], [ev.TitleChanged, ev.Moved, ev.TitleChanged])
        self.assertIs(got[1].window, two)
        self.assertEqual(
            seen,
            ["one:A", "one+:A", "app:101", "all:title_changed", "all:moved", "app:102", "all:title_changed"],
        )
        self.assertEqual(one.title, "A")
        with self.assertRaisesRegex(ValueError, "unknown event kind 'loaded'"):
            one.on("loaded", print)
        with self.assertRaisesRegex(AttributeError, "events.moved"):
            one.events.moved = None  # type: ignore[assignment]

    def test_a_loop_over_events_that_stops_early_leaves_the_rest_for_the_next(self) -> None:
        window = self.app.window()
        post(window, *[(4, {"title": str(n)}) for n in range(5)])
        titles = []
        for event in self.app.events(timeout=1.0):
            titles.append(event.title)
            break
        titles += [e.title for e in self.app.events(timeout=0.2)]
        self.assertEqual(titles, ["0", "1", "2", "3", "4"])

    def test_a_wake_ends_the_wait_and_leaves_the_count_to_the_events(self) -> None:
        window = self.app.window()
        signal = self.app._signal
        self.assertTrue(signal.blocking)
        assert signal._libc is not None
        libc = signal._libc
        libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]

        def count() -> int:
            value = ctypes.c_int(-1)
            libc.sem_getvalue(signal._sem, ctypes.byref(value))
            return value.value

        list(self.app._loop.collect(0.5))
        self.assertEqual(count(), 0)
        for case in ("during the wait", "before the wait"):
            with self.subTest(case=case):
                if case == "before the wait":
                    signal.wake()
                else:
                    threading.Timer(0.1, signal.wake).start()
                started = time.monotonic()
                signal.wait(30.0)
                self.assertLess(time.monotonic() - started, 10.0)
                # The wake's count is gone again: the count is that of the queued events.
                self.assertEqual(count(), 0)
                post(window, *[(4, {"title": str(n)}) for n in range(3)])
                titles: List[str] = []
                while len(titles) < 3:
                    titles += [e.title for e in self.app._loop.collect(5.0) if isinstance(e, v.events.TitleChanged)]
                self.assertEqual(titles, ["0", "1", "2"])
                self.assertEqual(count(), 0)

    def test_a_caller_waiting_beside_a_running_loop_takes_its_answer_itself(self) -> None:
        window = self.app.window()
        taken: "List[tuple[int, int]]" = []  # (thread, event code) of every event taken
        lib = self.app._library()
        original = lib.get_event

        def recording() -> Optional[v.Event]:
            event = original()
            if event is not None:
                taken.append((threading.get_ident(), event.code))
            return event

        lib.get_event = recording  # type: ignore[method-assign]
        handled: "List[tuple[int, str]]" = []
        self.app.handlers.title_changed += lambda e: handled.append((threading.get_ident(), e.title))
        # An answer that a handler takes is left to the loop as well, though its caller has it.
        answers: "List[int]" = []
        self.app.handlers.dialog_answer += lambda e: answers.append(threading.get_ident())
        runner = threading.Thread(target=self.app.run)
        runner.start()
        answer_code = int(v.events.EventCode.DIALOG_ANSWER)
        answer = {"id": 77, "kind": "file_open", "accepted": True, "paths": ["/x"]}
        # The events come while the caller waits: titles first, then its answer.
        threading.Timer(0.3, post, [window, *[(4, {"title": str(n)}) for n in range(3)], (answer_code, answer)]).start()
        got = self.app._dialogs.wait(answer_code, 77)
        deadline = time.monotonic() + 10
        while (len(handled) < 3 or not answers) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.app.quit()
        runner.join(10)
        assert isinstance(got, v.events.DialogAnswer)
        self.assertEqual(got.paths, ("/x",))
        # The caller's own thread took the events from the library (no hand-over from the
        # loop's thread), and left them to the loop, whose thread handled them in order.
        self.assertIn((threading.get_ident(), answer_code), taken)
        self.assertEqual(handled, [(runner.ident, "0"), (runner.ident, "1"), (runner.ident, "2")])
        self.assertEqual(answers, [runner.ident])

    def test_an_idle_loop_sleeps_until_something_comes(self) -> None:
        self.app.window()
        waits: List[float] = []
        original = self.app._signal.wait

        def counted(timeout: float, poll: float = 0.0) -> None:
            waits.append(timeout)
            original(timeout, poll)

        self.app._signal.wait = counted  # type: ignore[method-assign]
        runner = threading.Thread(target=self.app.run)
        runner.start()
        time.sleep(1.5)
        self.app.quit()
        runner.join(10.0)
        self.assertFalse(runner.is_alive())
        # One wait that quit() ended; a timer of a few per second would have made more.
        self.assertLessEqual(len(waits), 2, waits)

    def test_events_arrive_also_where_the_event_semaphore_cannot_be_waited_on(self) -> None:
        self.app.close()
        original = v.app.EventSignal.open
        v.app.EventSignal.open = lambda self, pid: False  # type: ignore[assignment]
        try:
            with v.App(poll_interval=0.002) as app:
                self.assertFalse(app.waits_without_polling)
                window = app.window()
                post(window, (4, {"title": "polled"}))
                self.assertEqual([e.title for e in app.events(timeout=0.1)], ["polled"])
        finally:
            v.app.EventSignal.open = original  # type: ignore[method-assign]
        with v.App() as app:
            self.assertTrue(app.waits_without_polling)  # where this test runs

    def test_a_window_the_page_opened_becomes_a_window_of_the_app(self) -> None:
        opener = self.app.window()
        opener.run(
            f'@stub event 17 {{"wv": 150, "opener": {opener.number}, "url": "https://example.org/"}}\n'
            '@stub event 4 {"wv": 150, "title": "popup"}'
        )
        opened, titled = list(self.app.events(timeout=0.2))
        self.assertIsInstance(opened, ev.NewWindow)
        popup = opened.window
        assert popup is not None
        self.assertEqual((popup.number, popup.context), (150, opener.context))
        self.assertIs(titled.window, popup)
        self.assertEqual(popup.title, "popup")
        self.assertIn(popup, self.app.windows)

    def test_run_ends_when_the_last_window_closes(self) -> None:
        kept, closing = self.app.window(), self.app.window()
        child = self.app.context().window(parent=closing)
        requests: List[int] = []
        kept.on("close_requested", lambda e: requests.append(e.wv))
        post(kept, (9, {}))
        post(closing, (9, {}))
        post(kept, (10, {}))
        self.app.run()
        # kept has a handler, so it was left open until its closed event; closing had
        # none and was closed by the App, its child with it.
        self.assertEqual(requests, [kept.number])
        self.assertTrue(kept.closed and closing.closed and child.closed)
        self.assertEqual(self.app.windows, [])
        self.app.close()  # the journal then holds the closes, which get no answer
        self.assertEqual([payload["wv"] for code, payload in self.commands() if code == 5], [closing.number])

    def test_quit_or_close_from_another_thread_ends_run_quietly(self) -> None:
        for stop in ("quit", "close"):
            with self.subTest(stop=stop), v.App() as app:
                self.app.close()
                window = app.window()
                timer = threading.Timer(0.2, getattr(app, stop))
                started = time.monotonic()
                timer.start()
                app.run()
                self.assertLess(time.monotonic() - started, 5.0)
                self.assertEqual(window.closed, stop == "close")

    def test_a_host_that_dies_ends_run_with_not_ready(self) -> None:
        self.app.window()
        hosts = [
            int(pid)
            for pid in os.listdir("/proc")
            if pid.isdigit() and _parent_and_name(pid) == (os.getpid(), "vynwebview_prg")
        ]
        self.assertEqual(len(hosts), 1)
        threading.Timer(0.3, os.kill, (hosts[0], signal.SIGKILL)).start()
        started = time.monotonic()
        with self.assertRaises(v.NotReadyError):
            self.app.run()
        # The host's end wakes the idle loop: it does not wait for its next look (2 s
        # after it began waiting where the host's process cannot be watched).
        self.assertLess(time.monotonic() - started, 1.5)

    def test_a_failing_handler_stops_run_with_its_exception(self) -> None:
        window = self.app.window()

        def fail(event: ev.Event) -> None:
            raise KeyError("from the handler")

        window.on("message", fail)
        post(window, (5, {"url": "u", "text": "t"}))
        with self.assertRaisesRegex(KeyError, "from the handler"):
            self.app.run()


class Waiting(unittest.TestCase):
    """The App's waits on the host's event semaphore and on the host's process."""

    def setUp(self) -> None:
        from vynwebview import _signal

        self.signal_module = _signal
        libc = ctypes.CDLL(None, use_errno=True)
        libc.sem_open.restype = ctypes.c_void_p
        libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        libc.sem_post.argtypes = [ctypes.c_void_p]
        libc.sem_trywait.argtypes = [ctypes.c_void_p]
        libc.sem_close.argtypes = [ctypes.c_void_p]
        libc.sem_unlink.argtypes = [ctypes.c_char_p]
        self.libc = libc
        # A semaphore named as a run of a process that cannot exist (pid above pid_max).
        self.fake_pid = 0x7FFFFFF0
        self.name = f"sem_vynwebview-{self.fake_pid:x}_3".encode()
        libc.sem_unlink(self.name)
        self.sem = libc.sem_open(self.name, os.O_CREAT | os.O_EXCL, 0o600, 0)
        self.assertNotIn(self.sem, (None, ctypes.c_void_p(-1).value))
        self.signal = _signal.EventSignal(0.01)
        self.assertTrue(self.signal.open(self.fake_pid))

    def tearDown(self) -> None:
        self.signal.close()
        self.libc.sem_close(self.sem)
        self.libc.sem_unlink(self.name)

    def test_a_polling_wait_sees_an_event_without_taking_its_count(self) -> None:
        threading.Timer(0.05, self.libc.sem_post, (self.sem,)).start()
        started = time.monotonic()
        self.signal.wait(5.0, poll=2.0)
        self.assertLess(time.monotonic() - started, 1.0)
        # The count stays for the library's taker of the event.
        self.assertEqual(self.libc.sem_trywait(self.sem), 0)
        self.assertNotEqual(self.libc.sem_trywait(self.sem), 0)

    def test_wake_ends_a_polling_wait_and_leaves_no_count(self) -> None:
        for poll in (0.0, 2.0):
            with self.subTest(poll=poll):
                threading.Timer(0.05, self.signal.wake).start()
                started = time.monotonic()
                self.signal.wait(5.0, poll=poll)
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertNotEqual(self.libc.sem_trywait(self.sem), 0)
                # A wake is used once: the next wait runs its course.
                started = time.monotonic()
                self.signal.wait(0.1)
                self.assertGreaterEqual(time.monotonic() - started, 0.09)

    def test_the_answer_poll_follows_the_library_setting(self) -> None:
        cases = [
            (None, 4, (0.0005, False)),
            ("", 4, (0.0005, False)),
            ("300", 4, (0.0003, False)),
            ("0", 4, (0.0, False)),
            ("99999", 4, (0.01, False)),
            ("-5", 4, (0.0005, False)),
            ("12us", 4, (0.0005, False)),
            (None, 1, (0.00005, True)),
            ("300", 1, (0.0003, True)),
        ]
        for setting, cpus, expected in cases:
            with self.subTest(setting=setting, cpus=cpus):
                self.assertEqual(self.signal_module.answer_poll(setting, cpus), expected)

    def test_a_host_watch_reports_the_end_of_a_child_only(self) -> None:
        watch = self.signal_module.HostWatch()
        # This process is not its own child; a number of no process is nobody's.
        self.assertFalse(watch.start(os.getpid(), lambda: None))
        self.assertFalse(watch.start(self.fake_pid, lambda: None))
        self.assertFalse(watch.watching)
        child = subprocess.Popen(["sleep", "30"])
        ended = threading.Event()
        try:
            self.assertTrue(watch.start(child.pid, ended.set))
            self.assertFalse(ended.wait(0.2))
            child.kill()
            self.assertTrue(ended.wait(5.0))
            self.assertTrue(watch.ended)
        finally:
            child.kill()
            child.wait()
            watch.stop()
        # Stopping a watch that was never started, or twice, is harmless.
        watch.stop()
        self.signal_module.HostWatch().stop()


class Dialogs(StubApp):
    def test_each_dialog_returns_its_own_answer_while_other_events_are_handled(self) -> None:
        window = self.app.window()
        titles: List[str] = []
        window.on("title_changed", lambda e: titles.append(e.title))
        answer = lambda number, **m: (11, {"id": number, "kind": "file_open", **m})  # noqa: E731
        # Another dialog's answer first, then an event, then this one's (number 22).
        post(
            window,
            answer(99, accepted=True, paths=["/other"]),
            (4, {"title": "meanwhile"}),
            answer(22, accepted=True, paths=["/x/a.txt", "/x/b.md"]),
        )
        self.assertEqual(window.open_file("Open", "/x", ["txt", "md"]), ["/x/a.txt", "/x/b.md"])
        self.assertEqual(titles, ["meanwhile"])
        post(window, answer(22, accepted=False, paths=[]))
        self.assertIsNone(window.open_file())
        post(window, (11, {"id": 23, "kind": "file_save", "accepted": True, "paths": ["/x/out.txt"]}))
        self.assertEqual(window.save_file(filters={"Text": ["txt"], "Images": ["png", "jpg"]}), "/x/out.txt")
        post(window, (11, {"id": 21, "kind": "choose_dir", "accepted": False, "paths": []}))
        self.assertIsNone(window.choose_directory())
        post(window, (12, {"id": 25, "button": "no"}))
        self.assertEqual(window.message_box("Q", "Really?", type=v.MessageBoxType.QUESTION_YES_NO), "no")
        filters = [payload["permitted_exts"] for code, payload in self.commands() if code in (22, 23)]
        self.assertEqual(filters, ["txt, md", "", "Text (*.txt);;Images (*.png *.jpg)"])

    def test_a_dialog_of_another_thread_gets_its_answer_from_the_running_loop(self) -> None:
        window = self.app.window()
        result: List[Optional[List[str]]] = []
        loop_thread: List[int] = []
        window.on("title_changed", lambda e: loop_thread.append(threading.get_ident()))

        def ask() -> None:
            post(window, (4, {"title": "x"}), (11, {"id": 22, "kind": "file_open", "accepted": True, "paths": ["/p"]}))
            result.append(window.open_file())
            self.app.quit()

        worker = threading.Thread(target=ask)
        worker.start()
        self.app.run()
        worker.join(5)
        self.assertEqual(result, [["/p"]])
        self.assertEqual(loop_thread, [threading.get_ident()])


class Expose(StubApp):
    def test_calls_from_the_page_are_answered_with_the_reply_one_liner(self) -> None:
        window = self.app.window()
        other = self.app.window()

        @self.app.expose
        def add(a: int, b: int) -> int:
            return a + b

        def fails() -> None:
            raise ValueError("bad input")

        self.app.expose(fails, name="check")
        window.expose(lambda a, b: a * b, name="add")  # the window's own beats the App's
        self.app.expose(lambda: {1, 2}, name="unserializable")
        calls = [(1, "add", [2, 3]), (2, "check", []), (3, "missing", []), (4, "unserializable", [])]
        post(window, *[(14, {"id": i, "name": n, "args": a}) for i, n, a in calls])
        post(other, (14, {"id": 5, "name": "add", "args": [2, "é\u2028"]}))
        post(other, (14, {"id": 6, "name": "add", "args": [2, 3]}))
        with self.assertLogs("vynwebview", "ERROR"):  # the functions that raised
            handled = [e for e in self.app.events(timeout=0.2) if isinstance(e, ev.Call)]
        self.assertEqual(len(handled), 6)
        replies = [s for s in self.scripts() if s.startswith("window.vyn.")]
        self.assertEqual(
            replies,
            [
                "window.vyn.reply(1, 6)",
                'window.vyn.fail(2, "ValueError: bad input")',
                "window.vyn.fail(3, \"no Python function named 'missing' is exposed\")",
                replies[3],
                'window.vyn.fail(5, "TypeError: unsupported operand type(s) for +: \'int\' and \'str\'")',
                "window.vyn.reply(6, 5)",
            ],
        )
        self.assertRegex(replies[3], r'^window\.vyn\.fail\(4, "the result cannot be given to the page: .*set')

    def test_answers_the_page_cannot_take_reject_its_promise(self) -> None:
        window = self.app.window()
        window.expose(lambda: {"n": [10**400]}, name="wide")
        window.expose(lambda: 2**1023, name="fits")
        window.expose(lambda: "x" * (11 << 20), name="huge")  # more than the whole segment
        calls = [(1, "wide"), (2, "fits"), (3, "huge")]
        with self.assertLogs("vynwebview", "WARNING") as logged:
            post(window, *[(14, {"id": i, "name": n, "args": []}) for i, n in calls])
            handled = [e for e in self.app.events(timeout=0.3) if isinstance(e, ev.Call)]
            # The answers go out from the App's command thread.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                replies = [s for s in self.scripts() if s.startswith("window.vyn.")]
                if len(replies) >= 3:
                    break
                time.sleep(0.05)
        self.assertEqual(len(handled), 3)
        self.assertEqual(len(replies), 3, replies)
        self.assertRegex(replies[0], r'^window\.vyn\.fail\(1, "the result cannot be given to the page: an integer of 1329 bits')
        self.assertEqual(replies[1], f"window.vyn.reply(2, {2**1023})")
        self.assertRegex(replies[2], r'^window\.vyn\.fail\(3, "the result is too large for the shared segment: \d+ bytes"\)$')
        self.assertEqual(len(logged.records), 1)
        self.assertIn("call 3: the result is too large", logged.output[0])

    def test_an_object_s_public_methods_and_decorated_handlers(self) -> None:
        window = self.app.window()

        class Todo:
            def __init__(self) -> None:
                self.items: List[str] = []

            def add(self, text: str) -> int:
                self.items.append(text)
                return len(self.items)

            def fail(self) -> None:
                raise KeyError("gone")

            def _private(self) -> str:
                return "hidden"

        todo = Todo()
        self.app.expose(todo)  # as "Todo.add"
        window.expose(todo, name="mine")
        seen: List[Any] = []

        @self.app.on("title_changed")
        def on_title(event: ev.TitleChanged) -> None:
            seen.append(("app", event.title))

        @window.on("title_changed")
        def on_window_title(event: ev.TitleChanged) -> None:
            seen.append(("window", event.title))

        self.assertTrue(callable(on_title) and callable(on_window_title))
        calls = [(1, "Todo.add", ["milk"]), (2, "mine.add", ["eggs"]), (3, "Todo._private", []), (4, "Todo.fail", [])]
        post(window, *[(14, {"id": i, "name": n, "args": a}) for i, n, a in calls], (4, {"title": "T"}))
        with self.assertLogs("vynwebview", "ERROR") as logged:
            list(self.app.events(timeout=0.2))
        self.assertEqual(
            [s for s in self.scripts() if s.startswith("window.vyn.")],
            [
                "window.vyn.reply(1, 1)",
                "window.vyn.reply(2, 2)",
                "window.vyn.fail(3, \"no Python function named 'Todo._private' is exposed\")",
                "window.vyn.fail(4, \"KeyError: 'gone'\")",
            ],
        )
        self.assertEqual(todo.items, ["milk", "eggs"])
        self.assertEqual(seen, [("window", "T"), ("app", "T")])
        # The program's side gets the traceback of the function that raised.
        self.assertEqual(len(logged.output), 1)
        self.assertIn("Todo.fail", logged.output[0])
        self.assertIn("Traceback (most recent call last)", logged.output[0])
        self.assertIn('raise KeyError("gone")', logged.output[0])
        with self.assertRaisesRegex(TypeError, "only functions and objects with public methods"):
            self.app.expose(42)


class WindowOptions(StubApp):
    def test_bad_options_name_the_parameter_before_anything_is_sent(self) -> None:
        cases = [
            ({"size": 800}, TypeError, r"size must be a pair \(width, height\)"),
            ({"size": ("800", 600)}, TypeError, r"size\[0\] \(width\) must be an int"),
            ({"min_size": (0, 10)}, ValueError, "min_size must have a positive width and height"),
            ({"min_size": (500, 500), "max_size": (400, 600)}, ValueError, "min_size .* is larger than max_size"),
            ({"background_color": "red-ish"}, ValueError, "background_color must be a colour"),
            ({"zoom": 9}, ValueError, "zoom must be from 0.25 to 5.0"),
            ({"resizable": "no"}, TypeError, "resizable must be True or False"),
            ({"maximized": True, "fullscreen": True}, ValueError, "at most one of minimized, maximized and fullscreen"),
        ]
        before = len(self.app.windows)
        for options, error, text in cases:
            with self.subTest(**{k: repr(o) for k, o in options.items()}):
                with self.assertRaisesRegex(error, text):
                    self.app.window(**options)
        self.assertEqual(len(self.app.windows), before)
        window = self.app.window()
        with self.assertRaisesRegex(TypeError, "width must be an int"):
            window.resize("800", 600)  # type: ignore[arg-type]
        with self.assertRaisesRegex(TypeError, "y must be an int"):
            window.move(1, 2.5)  # type: ignore[arg-type]
        with self.assertRaisesRegex(v.HostError, r"this host has no window options \(frameless, on_top\)"):
            self.app.window(on_top=True, frameless=True)


def evaluate_in_thread(window: v.Window, js: str) -> "tuple[threading.Thread, List[Any]]":
    """Evaluates in a thread of its own; the list gets the value or the exception."""
    outcome: List[Any] = []

    def run() -> None:
        try:
            outcome.append(window.evaluate(js))
        except Exception as error:
            outcome.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    return thread, outcome


class Evaluation(StubApp):
    def settled(self) -> "List[Dict[str, Any]]":
        return [p for c, p in self.commands() if c == 9 and p["wv"] == 0]

    def test_a_pending_evaluation_holds_no_other_command(self) -> None:
        waiting, other = self.app.window(), self.app.window()
        thread, outcome = evaluate_in_thread(waiting, "@stub pending")
        time.sleep(0.1)
        start = time.monotonic()
        self.assertEqual(other.evaluate('@stub answer 0 "quick"'), "quick")
        other.navigate("about:blank")
        other.move(5, 5)
        other.close()
        self.assertTrue(thread.is_alive(), "the pending evaluation settled by itself")
        # Loose: the other window's calls went straight through, not behind the pending one.
        self.assertLess(time.monotonic() - start, 2.0)
        start = time.monotonic()
        waiting.close()
        thread.join(5)
        self.assertFalse(thread.is_alive())
        self.assertLess(time.monotonic() - start, 2.0)
        self.assertIsInstance(outcome[0], v.WindowClosedError)

    def test_navigation_and_a_gone_renderer_settle_with_their_own_error(self) -> None:
        window = self.app.window()
        gone: List[ev.RendererGone] = []
        window.on("renderer_gone", gone.append)
        cases = [
            (lambda: window.navigate("about:blank"), v.HostError, "given another page"),
            (lambda: window.run("@stub renderer-gone"), v.RendererGoneError, "renderer process ended"),
        ]
        for action, error, text in cases:
            with self.subTest(text=text):
                thread, outcome = evaluate_in_thread(window, "@stub pending")
                time.sleep(0.1)
                action()
                thread.join(5)
                self.assertIsInstance(outcome[0], error)
                self.assertIn(text, str(outcome[0]))
                self.assertNotIsInstance(outcome[0], v.WindowClosedError)
                self.assertEqual(outcome[0].code, -4)
        self.assertEqual([(e.wv, e.reason, e.exit_code) for e in gone], [(window.number, "killed", 9)])

    def test_the_page_calls_a_script_awaits_are_answered_while_it_waits(self) -> None:
        window = self.app.window()
        window.expose(lambda a, b: a + b, name="add")
        self.assertEqual(window.evaluate("@stub call add [2, 40]"), 42)
        self.app.expose(lambda: (_ for _ in ()).throw(ValueError("no luck")), name="fails")
        with self.assertRaisesRegex(v.ScriptError, "ValueError: no luck"):
            window.evaluate("@stub call fails []")

    def test_evaluating_inside_each_loop_gets_its_value_and_the_loop_its_events(self) -> None:
        window = self.app.window()
        window.expose(lambda a, b: a + b, name="add")
        values: List[Any] = []

        def in_events() -> List[str]:
            post(window, (4, {"title": "go"}))
            kinds = []
            for event in self.app.events(timeout=0.3):
                kinds.append(event.kind)
                if event.kind == "title_changed":
                    values.append(window.evaluate("@stub call add [1, 2]"))
            return kinds

        async def in_aevents() -> List[str]:
            post(window, (4, {"title": "go"}))
            kinds = []
            async for event in self.app.aevents(timeout=0.3):
                kinds.append(event.kind)
                if event.kind == "title_changed":
                    values.append(await asyncio.wait_for(window.evaluate_async("@stub call add [3, 4]"), 5.0))
            return kinds

        async def in_run_async() -> List[str]:
            async def on_title(event: ev.TitleChanged) -> None:
                values.append(await asyncio.wait_for(window.evaluate_async("@stub call add [5, 6]"), 5.0))
                self.app.quit()

            window.on("title_changed", on_title)
            post(window, (4, {"title": "go"}))
            await asyncio.wait_for(self.app.run_async(), 10.0)
            return []

        # The page call the script waits for is answered, and the loop still yields it (and
        # the outcome that the evaluation took).
        self.assertEqual(in_events(), ["title_changed", "call", "script_result"])
        self.assertEqual(asyncio.run(in_aevents()), ["title_changed", "call", "script_result"])
        asyncio.run(in_run_async())
        self.assertEqual(values, [3, 7, 11])

    def test_a_handler_failing_on_the_loop_for_a_waiting_evaluation_is_logged(self) -> None:
        window = self.app.window()
        values: List[Any] = []

        def fails(event: ev.Event) -> None:
            if isinstance(event, ev.ScriptResult):
                raise ValueError("handler failed")

        async def on_title(event: ev.TitleChanged) -> None:
            values.append(await window.evaluate_async('@stub answer 0 "kept"'))
            await asyncio.sleep(0.05)  # the handed-over event is handled meanwhile
            self.app.quit()

        window.on("title_changed", on_title)
        window.on("all", fails)

        async def main() -> None:
            post(window, (4, {"title": "go"}))
            await asyncio.wait_for(self.app.run_async(), 5.0)

        with self.assertLogs("vynwebview", "ERROR") as logged:
            asyncio.run(main())
        self.assertEqual(values, ["kept"])
        self.assertIn("ValueError: handler failed", "\n".join(logged.output))

    def test_cancelling_evaluate_async_cancels_it_in_the_host(self) -> None:
        window = self.app.window()

        async def main() -> None:
            task = asyncio.ensure_future(window.evaluate_async("@stub pending"))
            await asyncio.sleep(0.2)
            task.cancel()
            with self.assertRaises(asyncio.CancelledError):
                await task
            # The App goes on: the next evaluation is answered at once.
            self.assertEqual(await asyncio.wait_for(window.evaluate_async('@stub answer 0 7'), 2.0), 7)

        asyncio.run(main())
        requests = [json.loads(p["js"]) for c, p in self.commands() if c == 9 and p["wv"] == 0]
        started = [r for r in requests if r["op"] == "evaluate"]
        self.assertIn({"op": "cancel", "id": 1}, requests)
        self.assertEqual(started[0], {"op": "evaluate", "wv": window.number, "js": "@stub pending"})

    def test_console_messages_are_logged_unless_a_handler_takes_them(self) -> None:
        app = v.App(poll_interval=0.002, console="info")
        self.addCleanup(app.close)
        self.app.close()
        window = app.window()
        message = {"level": "error", "message": "Uncaught TypeError: x is null", "source": "vyn://page/1/page.html", "line": 12}
        with self.assertLogs("vynwebview.page", "INFO") as logged:
            post(window, (22, message), (22, {**message, "level": "info", "message": "hello"}))
            list(app.events(timeout=0.1))
        self.assertEqual(
            logged.output,
            ["ERROR:vynwebview.page:js: Uncaught TypeError: x is null (page.html:12)", "INFO:vynwebview.page:js: hello (page.html:12)"],
        )
        taken: List[str] = []
        window.on("console", lambda e: taken.append(e.message))
        with self.assertNoLogs("vynwebview.page"):
            post(window, (22, message))
            list(app.events(timeout=0.1))
        self.assertEqual(taken, ["Uncaught TypeError: x is null"])
        requests = [json.loads(p["js"]) for c, p in self.commands() if c == 9 and p["wv"] == 0]
        self.assertIn({"op": "console", "level": "info"}, requests)
        with self.assertRaises(ValueError):
            v.App(console="loud")

    def test_a_console_flood_is_logged_at_a_bounded_rate(self) -> None:
        app = v.App(poll_interval=0.002, console="info")
        self.addCleanup(app.close)
        self.app.close()
        window = app.window()
        flood = [(22, {"level": "warning", "message": f"m{i}"}) for i in range(80)]
        with self.assertLogs("vynwebview.page", "INFO") as logged:
            post(window, *flood)
            list(app.events(timeout=0.1))
            time.sleep(1.05)
            post(window, (22, {"level": "warning", "message": "after"}))
            list(app.events(timeout=0.1))
        per_second = 50
        self.assertEqual(logged.output[:per_second], [f"WARNING:vynwebview.page:js: m{i}" for i in range(per_second)])
        self.assertEqual(
            logged.output[per_second:],
            [
                "WARNING:vynwebview.page:js: 30 more console messages were left out of this log",
                "WARNING:vynwebview.page:js: after",
            ],
        )


class Asyncio(StubApp):
    def test_evaluate_async_and_run_async_keep_the_loop_free(self) -> None:
        window = self.app.window()
        ticks: List[float] = []
        seen: List[str] = []

        async def exposed(x: int) -> int:
            await asyncio.sleep(0.01)
            return x * 2

        window.expose(exposed, name="double")

        async def on_title(event: ev.TitleChanged) -> None:
            await asyncio.sleep(0)
            seen.append(event.title)
            self.app.quit()

        window.on("title_changed", on_title)

        async def ticker() -> None:
            while True:
                ticks.append(time.monotonic())
                await asyncio.sleep(0.01)

        async def main() -> Any:
            tick = asyncio.create_task(ticker())
            value = await window.evaluate_async('@stub answer 0 "async"')
            post(window, (14, {"id": 8, "name": "double", "args": [21]}))
            await asyncio.sleep(0.05)
            post(window, (4, {"title": "done"}))
            await self.app.run_async()
            await asyncio.sleep(0.05)  # the reply goes out from the command thread
            tick.cancel()
            return value

        self.assertEqual(asyncio.run(main()), "async")
        self.assertEqual(seen, ["done"])
        self.assertIn("window.vyn.reply(8, 42)", self.scripts())
        self.assertGreater(len(ticks), 5)

    def test_aevents_yields_events(self) -> None:
        window = self.app.window()

        async def main() -> List[str]:
            post(window, (1, {"url": "u"}), (2, {"url": "u", "ok": True, "error": ""}))
            return [e.kind async for e in self.app.aevents(timeout=0.2)]

        self.assertEqual(asyncio.run(main()), ["load_started", "load_finished"])


class LibraryLogLevel(unittest.TestCase):
    def test_app_silences_the_quit_trace_and_the_variable_sets_the_level(self) -> None:
        quit_trace = ["Sending quit message", "Message sent", "Getting result of quit message", "got 36379"]
        cases = [
            ("v.App().start()", None, False),
            ("v.App().start()", "3", True),  # the environment wins over the App's default
            ("v.Library().valid()", None, True),  # the library's default is unchanged
            ("v.Library().valid()", "1", False),
        ]
        for code, level, traced in cases:
            with self.subTest(code=code, level=level):
                env = dict(os.environ)
                env.pop("VYN_WEBVIEW_LOG_LEVEL", None)
                if level is not None:
                    env["VYN_WEBVIEW_LOG_LEVEL"] = level
                script = f"import vynwebview as v\n{code}\nv.Library().cleanup()\n"
                out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30, env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
                lines = [line.split(": ", 2)[-1] for line in out.stderr.splitlines()]
                self.assertEqual(lines == quit_trace, traced, out.stderr)


if __name__ == "__main__":
    unittest.main()
