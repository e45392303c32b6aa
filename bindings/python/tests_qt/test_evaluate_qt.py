"""Evaluation with the Qt host: no page holds the App, page calls answered while a script
waits for them, cancelling, a killed renderer, and the page's console."""

from __future__ import annotations

import asyncio
import os
import signal
import threading
import time
import unittest
from typing import Any, Callable, List

import vynwebview as v
from vynwebview import events as ev

from qt_support import AppSuite, loaded, renderer_processes, wait_for

FOREVER = "new Promise(() => {})"


def evaluate_in_thread(window: v.Window, js: str) -> "tuple[threading.Thread, List[Any]]":
    """Evaluates in a thread of its own; the list gets the value or the exception, and the
    time it took."""
    outcome: List[Any] = []

    def run() -> None:
        start = time.monotonic()
        try:
            outcome.append(window.evaluate(js))
        except Exception as error:
            outcome.append(error)
        outcome.append(time.monotonic() - start)

    thread = threading.Thread(target=run)
    thread.start()
    return thread, outcome


def until(app: v.App, condition: Callable[[], bool], timeout: float) -> None:
    """Handles events until `condition()` holds (it may hold already)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            raise AssertionError(f"not reached within {timeout} s")
        list(app.events(timeout=0.05))


class Evaluation(AppSuite):
    def test_a_waiting_page_holds_no_other_window(self) -> None:
        slow, other = self.page(), self.page("<p id=p>other</p>")
        thread, outcome = evaluate_in_thread(slow, "new Promise(r => setTimeout(() => r('late'), 5000))")
        time.sleep(0.3)
        timings = {}
        for name, call in [
            ("evaluate", lambda: self.assertEqual(other.evaluate("1+1"), 2)),
            ("navigate", lambda: other.set_html("<p>next</p>")),
            ("move", lambda: other.move(30, 30)),
            ("close", other.close),
        ]:
            start = time.monotonic()
            call()
            timings[name] = time.monotonic() - start
        # The proof is the order: all of it happened while the promise still waited.
        self.assertTrue(thread.is_alive(), "the 5 s promise settled before the other window was served")
        for name, seconds in timings.items():
            self.assertLess(seconds, 1.0, f"{name} waited behind the page: {timings}")
        start = time.monotonic()
        slow.close()
        self.assertLess(time.monotonic() - start, 1.0)
        thread.join(10)
        self.assertIsInstance(outcome[0], v.WindowClosedError)
        self.assertLess(outcome[1], 4.0, "the pending evaluate waited for its promise after close")

    def test_a_script_awaiting_an_exposed_function_gets_its_value(self) -> None:
        window = self.page()
        window.expose(lambda a, b: a + b, name="add")
        self.assertEqual(window.evaluate("window.vyn.call('add', 2, 3).then(x => x * 10)"), 50)
        with self.assertRaisesRegex(v.ScriptError, "no Python function named 'nothing'"):
            window.evaluate("window.vyn.call('nothing')")

    def test_beside_a_loop_of_another_thread_the_loop_still_answers_the_page(self) -> None:
        # The waiting caller collects in the loop's place; the page's call that the script
        # awaits must still reach the loop's thread, which answers it.
        window = self.page()
        threads: List[int] = []

        def add(a: int, b: int) -> int:
            threads.append(threading.get_ident())
            return a + b

        window.expose(add)
        runner = threading.Thread(target=self.app.run)
        runner.start()
        try:
            for n in range(3):
                self.assertEqual(window.evaluate(f"window.vyn.call('add', {n}, 3).then(x => x * 10)"), (n + 3) * 10)
        finally:
            self.app.quit()
            runner.join(10)
        self.assertFalse(runner.is_alive())
        self.assertEqual(threads, [runner.ident] * 3)

    def test_values_larger_than_an_event_come_whole(self) -> None:
        window = self.page()
        for size in (3 << 20, 5 << 20, 9 << 20):
            with self.subTest(size=size):
                self.assertEqual(len(window.evaluate(f"'v'.repeat({size})")), size)

    def test_cancelling_evaluate_async_cancels_it_in_the_host(self) -> None:
        window = self.page()
        settled: List[ev.ScriptResult] = []
        window.on("script_result", settled.append)

        async def main() -> Any:
            task = asyncio.ensure_future(window.evaluate_async(FOREVER))
            await asyncio.sleep(0.3)
            task.cancel()
            with self.assertRaises(asyncio.CancelledError):
                await task
            return await asyncio.wait_for(window.evaluate_async("6*7"), 5.0)

        self.assertEqual(asyncio.run(main()), 42)
        until(self.app, lambda: any(s.reason == "cancelled" for s in settled), 5.0)

    def test_a_killed_renderer_fails_the_waiting_call_and_the_window_recovers(self) -> None:
        window = self.page()
        gone: List[ev.RendererGone] = []
        window.on("renderer_gone", gone.append)
        thread, outcome = evaluate_in_thread(window, FOREVER)
        time.sleep(0.5)
        renderers = renderer_processes()
        self.assertTrue(renderers, "no renderer process found")
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        thread.join(10)
        self.assertIsInstance(outcome[0], v.RendererGoneError)
        self.assertIsInstance(outcome[0], v.HostError)
        self.assertLess(outcome[1], 5.0)
        until(self.app, lambda: bool(gone), 5.0)
        self.assertTrue(gone[0].reason)
        window.set_html("<p id=p>again</p>")
        loaded(self.app, window)
        self.assertEqual(window.evaluate("document.getElementById('p').textContent"), "again")

    def test_uncaught_errors_are_logged_and_plain_logs_are_not(self) -> None:
        window = self.page("<p>console</p>\n<script>\nfunction broken() { null.x; }\n</script>")
        with self.assertLogs("vynwebview.page", "INFO") as logged:
            window.run("console.log('plain'); setTimeout(broken, 0); setTimeout(() => console.error('end'), 50)")
            wait_for(self.app, lambda e: isinstance(e, ev.Console) and e.message == "end")
        self.assertEqual(len(logged.records), 2, logged.output)
        self.assertRegex(logged.output[0], r"^ERROR:vynwebview\.page:js: Uncaught TypeError: .*null.* \(\d+:3\)$")
        # A script of run_js has no address, so no place is given.
        self.assertEqual(logged.output[1], "ERROR:vynwebview.page:js: end")
        self.assertFalse(any("plain" in line for line in logged.output), logged.output)


if __name__ == "__main__":
    unittest.main()
