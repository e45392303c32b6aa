"""Tests of the Python binding against the stand-in host.

Needs $VYNWEBVIEW_LIBRARY (the built library) and $VYN_WEBVIEW_PRG (the stand-in host). The
stand-in answers new_context with 1, 2, ..., create with 101, 102, ..., call_js with code 0
and "js:" + the script, and every other command with its command code; a run_js text
"@stub events N SIZE" makes it post N events with codes 100, 101, ...
"""

from __future__ import annotations

import json
import os
import pwd
import signal
import tempfile
import threading
import time
import unittest
from typing import Callable, Dict, List

import vynwebview as vw

HOST = os.environ.get("VYN_WEBVIEW_PRG", "")


def setUpModule() -> None:
    if not os.environ.get(vw.LIBRARY_ENV) or not os.access(HOST, os.X_OK):
        raise unittest.SkipTest("set VYNWEBVIEW_LIBRARY and VYN_WEBVIEW_PRG (the stand-in host)")


class BindingTest(unittest.TestCase):
    def setUp(self) -> None:
        self.lib = vw.Library()
        self.addCleanup(self.lib.cleanup)
        os.environ["VYN_WEBVIEW_PRG"] = HOST
        self.addCleanup(os.environ.__setitem__, "VYN_WEBVIEW_PRG", HOST)

    def journal(self) -> str:
        """Points the stand-in host's journal at a fresh file; returns its path."""
        handle, path = tempfile.mkstemp(prefix="vyn-journal-")
        os.close(handle)
        self.addCleanup(os.unlink, path)
        os.environ["VYN_STUB_JOURNAL"] = path
        self.addCleanup(os.environ.pop, "VYN_STUB_JOURNAL", None)
        return path

    def count_frees(self) -> List[int]:
        """Wraps vyn_webview_free_data to record the kind of every record released."""
        original = self.lib.raw.vyn_webview_free_data
        kinds: List[int] = []

        def counting(pointer: object) -> None:
            kinds.append(pointer.contents.kind)  # type: ignore[attr-defined]
            original(pointer)

        self.lib.raw.vyn_webview_free_data = counting
        self.addCleanup(setattr, self.lib.raw, "vyn_webview_free_data", original)
        return kinds


class LoadingTest(unittest.TestCase):
    def test_bad_paths_name_what_was_tried(self) -> None:
        for path in ("/nonexistent/libvynwebview.so.0", "libc.so.6"):
            with self.subTest(path=path):
                with self.assertRaises(vw.LibraryNotFoundError) as caught:
                    vw.Library(path)
                self.assertIn(path, str(caught.exception))

    def test_environment_variable_and_explicit_path_load_the_same_library(self) -> None:
        by_env = vw.Library()
        by_path = vw.Library(os.environ[vw.LIBRARY_ENV])
        self.assertEqual(by_env.version(), by_path.version())


class SessionTest(BindingTest):
    def test_one_session_through_the_windows_commands(self) -> None:
        self.assertEqual(self.lib.version(), vw.Version(0, 1, 1))
        self.assertTrue(self.lib.valid())
        context = self.lib.new_context("console.log(1)", "-----BEGIN CERTIFICATE-----")
        self.assertEqual(context, 1)
        window = self.lib.create(context)
        self.assertEqual(window, 101)
        # The stand-in answers each window command with its command code.
        calls: Dict[int, Callable[[], int]] = {
            6: lambda: self.lib.set_url(window, "https://example.org/"),
            7: lambda: self.lib.set_html(window, b"<p>bytes</p>"),
            10: lambda: self.lib.open_devtools(window),
            11: lambda: self.lib.move(window, -20, 2**31 - 1),
            12: lambda: self.lib.resize(window, 800, 600),
            13: lambda: self.lib.hide(window),
            14: lambda: self.lib.show(window),
            15: lambda: self.lib.present(window),
            16: lambda: self.lib.maximize(window),
            17: lambda: self.lib.minimize(window),
            # 18 is a real answer here, not the not-ready value: it must come back as is.
            18: lambda: self.lib.show_normal(window),
            19: lambda: self.lib.window_state(window),
            20: lambda: self.lib.set_title(window, "Titel äöü"),
            21: lambda: self.lib.choose_dir(window, "dir", "/tmp"),
            22: lambda: self.lib.file_open(window, "open", "/tmp", "*.txt"),
            23: lambda: self.lib.file_save(window, "save", "/tmp", "*.txt"),
            25: lambda: self.lib.message_box(window, "t", "m", "s", 2),
        }
        for code, call in calls.items():
            with self.subTest(code=code):
                self.assertEqual(call(), code)
        self.lib.set_ou_token(window, "token")
        self.lib.close(window)
        self.assertIsNone(self.lib.set_loglevel(4))
        # close and set_ou_token read no result, so the next answer is this call's own.
        self.assertEqual(self.lib.show(window), 14)

    def test_utf8_text_goes_to_the_host_and_comes_back(self) -> None:
        journal = self.journal()
        window = self.lib.create(self.lib.new_context(""))
        result = self.lib.call_js(window, "'grüß €'")
        # The stand-in answers with "js:" and the payload it received.
        self.assertEqual(result.code, 0)
        self.assertTrue(result.data.startswith(b"js:"), result)
        self.assertIn('"js" : "\'grüß €\'"', result.text)
        self.lib.cleanup()
        with open(journal, "rb") as f:
            self.assertIn('"js" : "\'grüß €\'"'.encode(), f.read())

    def test_host_requests_reach_the_host_itself(self) -> None:
        hello = self.lib.host_request("hello")
        self.assertEqual(hello.code, 0, hello)
        answer = json.loads(hello.text)
        self.assertGreater(answer.pop("pid"), 0)
        self.assertEqual(answer, {"version": 1, "ops": ["hello", "evaluate", "cancel", "console"]})
        unknown = self.lib.host_request("no-such-op", wv=1)
        self.assertEqual((unknown.code, unknown.text), (-2, 'unknown op "no-such-op"'))

    def test_info_reports_the_run(self) -> None:
        self.lib.valid()
        info = self.lib.info()
        self.assertEqual(info.host_result, 27)
        self.assertEqual(info.init_count, 1)
        expected = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".vyn-webview.log")
        self.assertEqual(info.log_file, expected)
        self.assertGreater(info.top, 0)
        self.assertGreater(info.used_count, 0)

    def test_every_record_is_freed_once(self) -> None:
        kinds = self.count_frees()
        window = self.lib.create(self.lib.new_context(""))
        self.lib.version()
        self.lib.call_js(window, "1")
        self.lib.info()
        self.lib.run_js(window, "@stub events 2 4")
        self.assertEqual(len(list(self.lib.events())), 2)
        self.assertEqual(kinds, [vw._native.VYN_DATA_VERSION, vw._native.VYN_DATA_JS_RESULT,
                                 vw._native.VYN_DATA_INFO, vw._native.VYN_DATA_EVENT,
                                 vw._native.VYN_DATA_EVENT])

    def test_env_entries_reach_the_host(self) -> None:
        journal = self.journal()
        os.environ["VYN_STUB_ENV"] = "VYN_PY_A,VYN_PY_B"
        self.addCleanup(os.environ.pop, "VYN_STUB_ENV", None)
        self.lib.cleanup()
        self.lib.env({"VYN_PY_A": "ä=1"})
        self.lib.env(["VYN_PY_B=2"])
        self.assertTrue(self.lib.valid())
        self.lib.cleanup()
        with open(journal, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("env VYN_PY_A=ä=1\n", text)
        self.assertIn("env VYN_PY_B=2\n", text)


class ArgumentTest(BindingTest):
    def test_bad_arguments_are_refused_before_anything_is_sent(self) -> None:
        journal = self.journal()
        self.assertTrue(self.lib.valid())
        cases = [
            (TypeError, lambda: self.lib.set_url(1, None)),  # type: ignore[arg-type]
            (TypeError, lambda: self.lib.move(1, 1.5, 0)),  # type: ignore[arg-type]
            (ValueError, lambda: self.lib.set_html(1, "a\0b")),
            (OverflowError, lambda: self.lib.move(1, 2**31, 0)),
            (OverflowError, lambda: self.lib.create(1, -(2**31) - 1)),
            (ValueError, lambda: self.lib.env(["NOEQUALS"])),
            (ValueError, lambda: self.lib.env([""])),
        ]
        for error, call in cases:
            with self.subTest(error=error):
                self.assertRaises(error, call)
        self.lib.cleanup()
        with open(journal, encoding="utf-8") as f:
            commands = [line.split()[1] for line in f if line.startswith("cmd ")]
        self.assertEqual(commands, ["1", "2"])  # the ping and the quit only


class EventTest(BindingTest):
    def test_events_drain_in_order(self) -> None:
        window = self.lib.create(self.lib.new_context(""))
        self.assertEqual(self.lib.events_waiting(), 0)
        self.assertEqual(self.lib.run_js(window, "@stub events 3 9"), 8)
        self.assertEqual(self.lib.events_waiting(), 3)
        first = self.lib.get_event()
        self.assertEqual(first, vw.Event(100, b"event 0.."))
        self.assertEqual(self.lib.info().events_received, 3)
        rest = list(self.lib.events())
        self.assertEqual([(e.code, e.text) for e in rest], [(101, "event 1.."), (102, "event 2..")])
        self.assertIsNone(self.lib.get_event())

    def test_wait_events(self) -> None:
        window = self.lib.create(self.lib.new_context(""))
        start = time.monotonic()
        self.assertEqual(self.lib.wait_events(timeout=0.2), [])
        self.assertGreaterEqual(time.monotonic() - start, 0.2)
        self.lib.run_js(window, "@stub events 2 0")
        self.assertEqual(self.lib.wait_events(timeout=5), [vw.Event(100, b""), vw.Event(101, b"")])

    def test_no_events_before_start(self) -> None:
        self.lib.cleanup()
        self.assertEqual(self.lib.events_waiting(), 0)
        self.assertIsNone(self.lib.get_event())


class NotReadyTest(BindingTest):
    def test_every_kind_of_not_ready_value_raises(self) -> None:
        del os.environ["VYN_WEBVIEW_PRG"]
        self.assertFalse(self.lib.valid())
        calls: Dict[str, Callable[[], object]] = {
            "new_context": lambda: self.lib.new_context(""),
            "create": lambda: self.lib.create(1),
            "set_url": lambda: self.lib.set_url(1, "x"),
            "show_normal": lambda: self.lib.show_normal(1),
            "message_box": lambda: self.lib.message_box(1, "t", "m"),
            "call_js": lambda: self.lib.call_js(1, "x"),
            "info": lambda: self.lib.info(),
        }
        for name, call in calls.items():
            with self.subTest(name=name):
                with self.assertRaises(vw.NotReadyError) as caught:
                    call()
                self.assertEqual(caught.exception.function, "vyn_webview_" + name)
        # The functions without an answer stay silent, and version needs no host.
        self.lib.close(1)
        self.lib.set_ou_token(1, "t")
        self.assertEqual(self.lib.version(), vw.Version(0, 1, 1))

    def test_a_command_too_large_for_the_segment_says_so(self) -> None:
        with self.assertRaises(vw.NotCarriedError) as caught:
            self.lib.call_js(1, "x" * (11 << 20))
        self.assertNotIsInstance(caught.exception, vw.NotReadyError)
        self.assertIn("did not fit in the shared segment", str(caught.exception))
        self.assertEqual(self.lib.call_js(1, "after").code, 0)

    def test_a_new_run_after_cleanup_is_ready_again(self) -> None:
        del os.environ["VYN_WEBVIEW_PRG"]
        self.assertRaises(vw.NotReadyError, self.lib.new_context, "")
        self.lib.cleanup()
        os.environ["VYN_WEBVIEW_PRG"] = HOST
        self.assertEqual(self.lib.new_context(""), 1)


class ThreadTest(BindingTest):
    def test_polling_thread_runs_while_another_waits_in_a_call(self) -> None:
        self.lib.run_js(1, "@stub events 2 10")
        results: List[object] = []
        caller = threading.Thread(target=lambda: results.append(self.lib.call_js(1, "@stub sleep 1000")))
        caller.start()
        time.sleep(0.1)
        start = time.monotonic()
        codes = [event.code for event in self.lib.events()]
        took = time.monotonic() - start
        self.assertTrue(caller.is_alive(), "the call returned before the poll was made")
        caller.join()
        self.assertEqual(codes, [100, 101])
        self.assertLess(took, 0.5)
        self.assertEqual(results[0].code, 0)  # type: ignore[attr-defined]

    def test_fork_while_a_thread_waits_in_a_call_leaves_the_child_free(self) -> None:
        self.lib.valid()
        caller = threading.Thread(target=lambda: self.lib.call_js(1, "@stub sleep 1500"))
        caller.start()
        time.sleep(0.2)
        child = os.fork()
        if child == 0:
            status = 1
            try:
                signal.alarm(20)
                self.lib.version()
                os.environ["VYN_STUB_JOURNAL"] = os.devnull
                status = 0 if self.lib.valid() else 2
                self.lib.cleanup()
            finally:
                os._exit(status)
        deadline = time.monotonic() + 30
        status = None
        while time.monotonic() < deadline:
            pid, code = os.waitpid(child, os.WNOHANG)
            if pid == child:
                status = code
                break
            time.sleep(0.01)
        if status is None:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
        caller.join()
        self.assertEqual(status, 0, "the child blocked or its own run failed")
        self.assertTrue(self.lib.valid())


class ContextManagerTest(unittest.TestCase):
    def test_with_block_cleans_up(self) -> None:
        with vw.Library() as lib:
            self.assertTrue(lib.valid())
            segment = "/dev/shm/vynwebview-%x" % os.getpid()
            self.assertTrue(os.path.exists(segment))
        self.assertFalse(os.path.exists(segment))


if __name__ == "__main__":
    unittest.main()
