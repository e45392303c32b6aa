"""The example programs, run as a user runs them, with the Qt host under a display.

VYN_EXAMPLES names the examples folder; VYN_EXAMPLE_RUN_UNTIL_CLOSED and
VYN_EXAMPLE_HOST_REQUESTS the built C examples.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import Dict, List, Optional

import vynwebview as v

from qt_support import host_has_page_calls, loaded

EXAMPLES = os.environ["VYN_EXAMPLES"]


def run(program: List[str], env: Optional[Dict[str, str]] = None) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(program, capture_output=True, text=True, timeout=90, env={**os.environ, **(env or {})})


class PythonExamples(unittest.TestCase):
    def example(self, name: str, *args: str, env: Optional[Dict[str, str]] = None, stderr: str = "") -> List[str]:
        """The example's output lines; its standard error must match `stderr` (a pattern;
        empty: nothing, the App keeps the library's quit trace off)."""
        out = run([sys.executable, os.path.join(EXAMPLES, "python", name), *args], env)
        self.assertEqual(out.returncode, 0, out.stderr)
        if stderr:
            self.assertRegex(out.stderr, stderr)
        else:
            self.assertEqual(out.stderr, "")
        return out.stdout.splitlines()

    def test_hello_window(self) -> None:
        lines = self.example("hello.py", "--seconds", "4")
        self.assertIn("page says: hello from the page", lines)
        self.assertIn("loaded: True - title: Hello", lines)
        self.assertEqual(lines[-1], "done")

    def test_file_dialog(self) -> None:
        folder = tempfile.mkdtemp(prefix="vyn-example-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "notes.txt"), "w") as file:
            file.write("first line\nsecond line\n")
        lines = self.example("file_dialog.py", folder, "--seconds", "4", env={"VYN_HOST_TEST_ANSWER": "notes.txt"})
        self.assertIn(f"showing {os.path.join(folder, 'notes.txt')} (2 lines)", lines)
        lines = self.example("file_dialog.py", folder, "--seconds", "3", env={"VYN_HOST_TEST_ANSWER": "cancel"})
        self.assertIn("no file chosen", lines)

    def test_page_calls(self) -> None:
        with v.App() as app:
            window = app.window(html="<p>probe</p>")
            loaded(app, window)
            if not host_has_page_calls(app, window):
                self.skipTest("this host has no window.vyn.call")
        # The function that raised for the page leaves its traceback on the program's side.
        traceback = r"^exposed function divide raised.*\nTraceback .*\n(.*\n)*ZeroDivisionError: division by zero\n$"
        lines = self.example("page_calls.py", "--seconds", "6", stderr=traceback)
        self.assertIn("the page called add(2, 3)", lines)
        shown = [line for line in lines if line.startswith("the page shows: ")]
        self.assertEqual(len(shown), 1, lines)
        parts = shown[0][len("the page shows: ") :].split(" | ")
        self.assertEqual(parts[0], "5")
        self.assertRegex(parts[1], r"^Hello, page, from Python 3\.")
        self.assertIn("ZeroDivisionError", parts[2])


class CExample(unittest.TestCase):
    def test_runs_until_the_window_is_closed(self) -> None:
        program = os.environ["VYN_EXAMPLE_RUN_UNTIL_CLOSED"]
        page = "data:text/html,<title>bye</title><script>setTimeout(() => window.close(), 300)</script>"
        out = run([program, page])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        lines = out.stdout.splitlines()
        codes = [int(line.split()[1].rstrip(":")) for line in lines if line.startswith("event ")]
        self.assertIn(9, codes)  # the page asked, the program closed the window
        self.assertEqual(codes[-1], 10)
        self.assertEqual(lines[-1], "done")

    def test_host_requests_print_hello_and_the_script_result(self) -> None:
        out = run([os.environ["VYN_EXAMPLE_HOST_REQUESTS"]])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        lines = out.stdout.splitlines()
        self.assertRegex(lines[0], r'^request \{"op": "hello"\} -> 0 \{"ops":\["hello","evaluate",')
        self.assertRegex(lines[1], r'^request \{"op": "evaluate", .* -> 0 \{"id":\d+\}$')
        self.assertRegex(lines[2], r"^window state while the script runs: \d$")
        result = json.loads(lines[3][len("script result: ") :])
        self.assertEqual(result["value"], {"title": "requests", "sum": 5})
        self.assertTrue(result["ok"])


if __name__ == "__main__":
    unittest.main()
