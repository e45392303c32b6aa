"""This toolkit next to another Python web-view toolkit, both driven through Python.

    /usr/bin/python3 bench/side_by_side.py --library build/bench/src/vynwebview/libvynwebview.so \
        --host build/bench/host/qt/vynwebview_prg [--rounds 20] [--startup-rounds 5] [--idle 10]
        [--floor build/bench/bench/qt_floor] [--polling 300]

The peer is the `webview` module (Debian's python3-webview with its Qt WebEngine backend,
which runs the engine in the caller's process). Each toolkit runs in a worker process of
its own with one window; the driver asks both for the same figure one after the other,
alternating which goes first, round after round, so that both see the same machine.

Per figure: the median of every sample of each toolkit, and the ratio of the round
medians (this toolkit / the peer) as a median with its range over the rounds. Start-up
(from creating the toolkit's first window to its first page loaded) and idle CPU (every
process of the worker's tree, over --idle seconds after that) take a fresh pair of
workers per round. A figure the peer cannot produce is reported as failed with what it
did, and a round a toolkit drops after giving the figure in another fails the run.

Beside evaluate("1+1"): the C library's call_js in this toolkit's worker, the engine's own
round trip in one process (bench/qt_floor; found beside the host's build unless --floor
names it), and with --polling N a worker of this toolkit with VYN_WEBVIEW_SPIN_US=N. Run
under a display (xvfb-run -a); scripts/bench does that.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

# ---------------------------------------------------------------------------------------
# The pages and scripts both toolkits are given.

PARAGRAPH = (
    "<p class=row>Row {n}: the quick brown fox jumps over the lazy dog, "
    "<b>bold</b> and <i>italic</i> text with a <a href=#r{n}>link</a>.</p>\n"
)


def page_html(size: int, title: str) -> str:
    """A page of about `size` bytes: a title, then paragraphs of text and inline markup."""
    head = f"<!DOCTYPE html><html><head><meta charset=utf-8><title>{title}</title></head><body>\n"
    parts = [head]
    total = len(head)
    n = 0
    while total < size - 20:
        row = PARAGRAPH.format(n=n)
        parts.append(row)
        total += len(row)
        n += 1
    parts.append("</body></html>")
    return "".join(parts)


STRING_SETUP = (
    "window.benchText = function (n) { var unit = 'abcdefghijklmnopqrstuvwxyz0123456789 ';"
    " var s = unit.repeat(Math.ceil(n / unit.length)); return s.slice(0, n); };"
    " window.benchStrings = {}; [102400, 1048576, 5242880].forEach(function (n) {"
    " window.benchStrings[n] = window.benchText(n); }); true"
)
ARRAY_SETUP = (
    "window.benchArray = Array.from({ length: 10000 }, function (_, i) {"
    " return { id: i, name: 'item ' + i, done: i % 2 === 0, score: i * 0.5 }; }); true"
)

# (name, script, calls per round, check of the value)
EVALUATIONS: List[Tuple[str, str, int, Callable[[Any], bool]]] = [
    ('evaluate("1+1") round trip', "1+1", 30, lambda v: v == 2),
    ("100 KB string result", "window.benchStrings[102400]", 10, lambda v: len(v) == 102400),
    ("1 MiB string result", "window.benchStrings[1048576]", 4, lambda v: len(v) == 1048576),
    ("5 MiB string result", "window.benchStrings[5242880]", 2, lambda v: len(v) == 5242880),
    ("10,000-object array", "window.benchArray", 4, lambda v: len(v) == 10000 and v[9999]["id"] == 9999),
]
# Beside evaluate("1+1"): the C library's call_js in the same worker, and the engine's own
# round trip in one process (bench/qt_floor), chained and with pauses between the calls.
C_CALL = 'C call_js("1+1") through ctypes, same worker'
FLOORS = [
    ('Qt 6 in one process: chained runJavaScript("1+1")', 0),
    ("Qt 6 in one process: 150 µs between calls", 150),
    ("Qt 6 in one process: 10 ms between calls", 10000),
]
# The same two with the transport's polling budget raised (--polling), in a worker of its own.
POLLING_EVALUATE = "this toolkit, VYN_WEBVIEW_SPIN_US raised: App evaluate"
POLLING_C_CALL = "this toolkit, VYN_WEBVIEW_SPIN_US raised: C call_js through ctypes"
PAGES = [("1 MiB page as text until loaded", 1 << 20), ("4 MiB page as text until loaded", 4 << 20)]
CALLS = "page-to-program call round trip"
FILE_SUFFIX = " (this host, from a file)"
CALLS_PER_ROUND = 40
PAGE_TIMEOUT = 15.0


# ---------------------------------------------------------------------------------------
# Workers: one toolkit each, answering the driver's requests on standard input. Replies
# are lines starting with "@@" on standard output (the engines may write there too).


def reply(message: Dict[str, Any]) -> None:
    sys.stdout.write("@@" + json.dumps(message) + "\n")
    sys.stdout.flush()


class OursWorker:
    def __init__(self, library: str, host: str) -> None:
        import vynwebview as v

        self.v = v
        self.library = library
        self.raw: Any = None
        self.app = v.App(library=library, host=host)
        self.loaded = threading.Event()
        self.loaded_url = ""
        self.call_times: List[float] = []
        self.calls_done = threading.Event()
        self.window: Any = None
        self.expected_calls = 0

    def open(self, html: str) -> None:
        def on_load(event: Any) -> None:
            if event.ok:
                self.loaded_url = event.url
                self.loaded.set()

        self.app.handlers.load_finished += on_load
        self.window = self.app.window(html=html)

        def bench_call(i: int) -> int:
            self.call_times.append(time.perf_counter())
            if i + 1 == self.expected_calls:
                self.calls_done.set()
            return i + 1

        self.window.expose(bench_call)
        self.thread = threading.Thread(target=self.app.run, daemon=True)
        self.thread.start()

    def evaluate(self, js: str) -> Any:
        return self.window.evaluate(js)

    def evaluate_c(self, js: str) -> Any:
        """The C library's call_js on the same window, through ctypes with nothing else of
        the package: what the App's evaluate adds shows against it."""
        import ctypes

        if self.raw is None:
            from vynwebview import _native

            # The library the App loaded: the same handle, the same run and host.
            self.raw = _native.load(self.library)
        raw = self.raw
        pointer = raw.vyn_webview_call_js(self.window.number, js.encode())
        try:
            record = pointer.contents.jsResult
            if record.code != 0:
                raise RuntimeError(f"call_js answered {record.code}")
            return json.loads(ctypes.string_at(record.text))
        finally:
            raw.vyn_webview_free_data(pointer)

    def set_html(self, html: str) -> None:
        self.window.set_html(html)

    def navigate(self, url: str) -> None:
        self.window.navigate(url)

    def start_calls(self, n: int) -> None:
        self.window.run(
            "(async function () { for (let i = 0; i < %d; i++) {"
            " await window.vyn.call('bench_call', i); } })()" % n
        )

    def close(self) -> None:
        self.app.quit()
        self.app.close()


class PeerWorker:
    def __init__(self) -> None:
        import webview

        self.webview = webview
        self.loaded = threading.Event()
        self.call_times: List[float] = []
        self.calls_done = threading.Event()
        self.window: Any = None
        self.expected_calls = 0

    def open_and_serve(self, html: str, serve: Callable[[], None]) -> None:
        self.window = self.webview.create_window("bench", html=html)

        def bench_call(i: int) -> int:
            self.call_times.append(time.perf_counter())
            if i + 1 == self.expected_calls:
                self.calls_done.set()
            return i + 1

        def started(window: Any) -> None:
            window.loaded += lambda *args: self.loaded.set()
            window.expose(bench_call)
            serve()
            window.destroy()

        self.webview.start(started, self.window, gui="qt")

    def evaluate(self, js: str) -> Any:
        return self.window.evaluate_js(js)

    def set_html(self, html: str) -> None:
        self.window.load_html(html)

    def start_calls(self, n: int) -> None:
        self.window.evaluate_js(
            "(async function () { for (let i = 0; i < %d; i++) {"
            " await window.pywebview.api.bench_call(i); } })(), true" % n
        )

    def close(self) -> None:
        pass


def serve_requests(worker: Any) -> None:
    worker.expected_calls = 0
    for line in sys.stdin:
        request = json.loads(line)
        op = request["op"]
        try:
            if op == "quit":
                reply({"ok": True})
                return
            if op in ("eval", "eval_c"):
                script, n = request["script"], request["n"]
                check = EVALUATIONS[request["index"]][3]
                evaluate = worker.evaluate if op == "eval" else worker.evaluate_c
                samples = []
                for i in range(n + 1):
                    t0 = time.perf_counter()
                    value = evaluate(script)
                    t1 = time.perf_counter()
                    if not check(value):
                        raise RuntimeError(f"wrong value for {script}: {str(value)[:80]}")
                    if i > 0:  # the first call of a round warms up
                        samples.append(t1 - t0)
                reply({"samples": samples})
            elif op == "run":
                worker.evaluate(request["script"])
                reply({"ok": True})
            elif op == "page":
                title = request["title"]
                html = page_html(request["size"], title)
                worker.loaded.clear()
                t0 = time.perf_counter()
                worker.set_html(html)
                if not worker.loaded.wait(PAGE_TIMEOUT):
                    reply({"error": f"no load within {PAGE_TIMEOUT:.0f} s"})
                    continue
                t1 = time.perf_counter()
                shown = worker.evaluate("document.title")
                if shown != title:
                    reply({"error": f"keeps the old page (title {shown!r})"})
                    continue
                reply({"samples": [t1 - t0]})
            elif op == "file":
                # The same page from a file, for the host's own comparison of its scheme.
                title = request["title"]
                path = os.path.join(request["dir"], title + ".html")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(page_html(request["size"], title))
                worker.loaded.clear()
                t0 = time.perf_counter()
                worker.navigate("file://" + path)
                if not worker.loaded.wait(PAGE_TIMEOUT):
                    reply({"error": f"no load within {PAGE_TIMEOUT:.0f} s"})
                    continue
                t1 = time.perf_counter()
                os.unlink(path)
                shown = worker.evaluate("document.title")
                if shown != title:
                    reply({"error": f"keeps the old page (title {shown!r})"})
                    continue
                reply({"samples": [t1 - t0]})
            elif op == "calls":
                # The calling page is given as text, so that it comes from an origin that
                # may call the program whatever page the round left (a file:// page may not).
                worker.loaded.clear()
                worker.set_html(first_page(request["title"]))
                if not worker.loaded.wait(PAGE_TIMEOUT):
                    reply({"error": f"the calling page did not load within {PAGE_TIMEOUT:.0f} s"})
                    continue
                n = request["n"]
                worker.call_times.clear()
                worker.calls_done.clear()
                worker.expected_calls = n
                worker.start_calls(n)
                if not worker.calls_done.wait(30):
                    reply({"error": f"{len(worker.call_times)} of {n} calls arrived"})
                    continue
                times = worker.call_times
                reply({"samples": [b - a for a, b in zip(times[1:], times[2:])]})
            else:
                reply({"error": f"unknown request {op}"})
        except Exception as error:  # the driver reports it as the figure's failure
            reply({"error": f"{type(error).__name__}: {error}"})


def first_page(title: str) -> str:
    return f"<!DOCTYPE html><title>{title}</title><p>first page</p>"


def worker_main(toolkit: str, library: str, host: str, startup: bool) -> None:
    # Start-up counts from here: the toolkit's first window to its first page loaded.
    t0 = time.perf_counter()
    if toolkit == "ours":
        ours = OursWorker(library, host)
        ours.open(first_page("first"))
        if not ours.loaded.wait(30):
            reply({"error": "the first page did not load"})
            return
        reply({"ready": time.perf_counter() - t0})
        try:
            serve_requests(ours)
        finally:
            ours.close()
    else:
        peer = PeerWorker()

        def serve() -> None:
            if not peer.loaded.wait(30) and not peer.window.loaded.is_set():
                reply({"error": "the first page did not load"})
                return
            reply({"ready": time.perf_counter() - t0})
            serve_requests(peer)

        peer.open_and_serve(first_page("first"), serve)


# ---------------------------------------------------------------------------------------
# The driver.


class Worker:
    def __init__(self, toolkit: str, args: argparse.Namespace) -> None:
        self.toolkit = toolkit
        env = dict(os.environ)
        if toolkit == "floor":
            command = [args.floor]
        else:
            # "polling": this toolkit with the transport's polling budget of --polling
            command = [sys.executable, os.path.abspath(__file__), "--worker",
                       "ours" if toolkit == "polling" else toolkit,
                       "--library", args.library, "--host", args.host]
        if toolkit == "polling":
            env["VYN_WEBVIEW_SPIN_US"] = str(args.polling)
        env.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        bindings = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings", "python")
        env["PYTHONPATH"] = os.path.abspath(bindings) + os.pathsep + env.get("PYTHONPATH", "")
        self.proc = subprocess.Popen(
            command,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, env=env, bufsize=1)
        self.ready = self.read()

    def read(self) -> Dict[str, Any]:
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            if line.startswith("@@"):
                return json.loads(line[2:])
        return {"error": f"the worker ended (exit {self.proc.wait()})"}

    def ask(self, **request: Any) -> Dict[str, Any]:
        assert self.proc.stdin is not None
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return self.read()

    def close(self) -> None:
        if self.proc.poll() is None:
            try:
                self.ask(op="quit")
                self.proc.wait(timeout=15)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def tree_cpu_seconds(root: int) -> float:
    """CPU time of `root` and every process below it, summed over their threads from the
    scheduler's own nanosecond counts (the clock-tick counts of /proc/PID/stat are too
    coarse for a process that is nearly idle)."""
    parents: Dict[int, int] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    total_ns = 0
    for pid in parents:
        p = pid
        while p > 1 and p != root:
            p = parents.get(p, 0)
        if p != root:
            continue
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in threads:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total_ns += int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                continue
    return total_ns / 1e9


class Figure:
    """One figure's samples, by toolkit and round. A toolkit either gives the figure in
    every round it is asked or fails it from the first round on (reported as failed);
    a round it drops after giving the figure is a fault of the run (dropped())."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.samples: Dict[str, List[float]] = {"ours": [], "peer": []}
        self.round_medians: Dict[str, Dict[int, float]] = {"ours": {}, "peer": {}}
        self.failure: Dict[str, str] = {}
        self.failed_rounds: Dict[str, List[Tuple[int, str]]] = {"ours": [], "peer": []}

    def add(self, toolkit: str, answer: Dict[str, Any], round_number: int) -> List[float]:
        if "error" in answer:
            self.failure.setdefault(toolkit, answer["error"])
            self.failed_rounds[toolkit].append((round_number, answer["error"]))
            return []
        samples = answer["samples"]
        self.samples[toolkit] += samples
        self.round_medians[toolkit][round_number] = statistics.median(samples)
        return samples

    def ratios(self) -> List[float]:
        ours, peer = self.round_medians["ours"], self.round_medians["peer"]
        return [ours[r] / peer[r] for r in sorted(ours) if r in peer and peer[r] > 0]

    def dropped(self) -> List[str]:
        """The rounds a toolkit failed although it gave the figure in other rounds."""
        return [f"{self.name}: the {'this' if t == 'ours' else 'peer'} toolkit dropped round {r + 1}: {error}"
                for t in ("ours", "peer") if self.round_medians[t] for r, error in self.failed_rounds[t]]


def fmt_time(seconds: float) -> str:
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.3g} ms"
    return f"{seconds * 1e6:.3g} µs"


def print_table(figures: List[Figure], rounds: Dict[str, int], percent: Optional[str]) -> None:
    print("| figure | this toolkit | peer | ratio (median) | ratio range per round | rounds |")
    print("|---|---|---|---|---|---|")
    for f in figures:
        cells = []
        for toolkit in ("ours", "peer"):
            if f.samples[toolkit]:
                m = statistics.median(f.samples[toolkit])
                cells.append(f"{m * 100:.2f} %" if f.name == percent else fmt_time(m))
            else:
                cells.append("(fails: %s)" % f.failure.get(toolkit, "no samples"))
        r = f.ratios()
        ratio = f"{statistics.median(r):.2f}×" if r else "—"
        spread = f"{min(r):.2f}–{max(r):.2f}×" if r else "—"
        print(f"| {f.name} | {cells[0]} | {cells[1]} | {ratio} | {spread} | {len(r) or rounds.get(f.name, 0)} |")


def beside(workers: Dict[str, "Worker"], figure: Callable[[str], Figure], r: int, script: str, n: int) -> None:
    """evaluate("1+1") of both toolkits, the C call and the floors, in an order that turns
    from round to round."""
    steps: List[Tuple[str, str, Dict[str, Any]]] = [
        (EVALUATIONS[0][0], "ours", {"op": "eval"}),
        (EVALUATIONS[0][0], "peer", {"op": "eval"}),
        (C_CALL, "ours", {"op": "eval_c"}),
    ]
    if "floor" in workers:
        steps += [(name, "floor", {"op": "eval", "pause_us": pause}) for name, pause in FLOORS]
    if "polling" in workers:
        steps += [(POLLING_EVALUATE, "polling", {"op": "eval"}), (POLLING_C_CALL, "polling", {"op": "eval_c"})]
    turn = r % len(steps)
    for name, t, request in steps[turn:] + steps[:turn]:
        answer = workers[t].ask(script=script, n=n, index=0, **request)
        figure(name).add("peer" if name == EVALUATIONS[0][0] and t == "peer" else "ours", answer, r)


def print_beside(figures: Dict[str, Figure]) -> None:
    evaluate = figures.get(EVALUATIONS[0][0])
    if evaluate is None or not evaluate.samples["ours"]:
        return
    print()
    print('evaluate("1+1") beside the C call and the engine in one process; ratio = median of')
    print("the round medians over the peer's evaluate of the same round; App - C = median of the")
    print("per-round differences between the App's evaluate and the C call")
    print("| figure | median | ratio to the peer (median) | ratio range per round | rounds |")
    print("|---|---|---|---|---|")
    peer = evaluate.round_medians["peer"]
    rows = [("this toolkit: App evaluate", evaluate), ("the peer: evaluate_js", None)]
    rows += [(name, figures[name]) for name in [C_CALL] + [f[0] for f in FLOORS] + [POLLING_EVALUATE, POLLING_C_CALL]
             if name in figures]
    for label, f in rows:
        if f is None:
            print(f"| {label} | {fmt_time(statistics.median(evaluate.samples['peer']))} | 1.00× | — | {len(peer)} |")
            continue
        mine = f.round_medians["ours"]
        r = [mine[k] / peer[k] for k in sorted(mine) if k in peer and peer[k] > 0]
        if not f.samples["ours"] or not r:
            print(f"| {label} | (fails: {f.failure.get('ours', 'no samples')}) | — | — | 0 |")
            continue
        print(f"| {label} | {fmt_time(statistics.median(f.samples['ours']))} | {statistics.median(r):.2f}× "
              f"| {min(r):.2f}–{max(r):.2f}× | {len(r)} |")
    c = figures.get(C_CALL)
    if c is not None and c.samples["ours"]:
        app, call = evaluate.round_medians["ours"], c.round_medians["ours"]
        gaps = [app[k] - call[k] for k in sorted(app) if k in call]
        if gaps:
            print(f"| App - C | {fmt_time(statistics.median(gaps))} | — | "
                  f"{fmt_time(min(gaps))} to {fmt_time(max(gaps))} | {len(gaps)} |")


def driver(args: argparse.Namespace) -> int:
    figures: Dict[str, Figure] = {}

    def figure(name: str) -> Figure:
        return figures.setdefault(name, Figure(name))

    print(f"machine: {os.cpu_count()} CPUs, load {' '.join(open('/proc/loadavg').read().split()[:3])}",
          flush=True)
    scratch = tempfile.mkdtemp(prefix="side-by-side-")
    kinds = ("ours", "peer") + (("floor",) if args.floor else ()) + (("polling",) if args.polling else ())
    workers = {t: Worker(t, args) for t in kinds}
    for t, w in workers.items():
        if "error" in w.ready:
            print(f"side_by_side: the {t} worker did not start: {w.ready['error']}", file=sys.stderr)
            for other in workers.values():
                other.close()
            return 1
    for w in (workers["ours"], workers["peer"]):
        for setup in (STRING_SETUP, ARRAY_SETUP):
            answer = w.ask(op="run", script=setup)
            if "error" in answer:
                print(f"side_by_side: {w.toolkit}: {answer['error']}", file=sys.stderr)
                return 1
    # Set up again after each page, which replaces the document and its values.
    for r in range(args.rounds):
        order = ["ours", "peer"] if r % 2 == 0 else ["peer", "ours"]
        for index, (name, script, n, _) in enumerate(EVALUATIONS):
            if index == 0:
                beside(workers, figure, r, script, n)
                continue
            for t in order:
                figure(name).add(t, workers[t].ask(op="eval", script=script, n=n, index=index), r)
        for t in order:
            figure(CALLS).add(t, workers[t].ask(op="calls", n=CALLS_PER_ROUND, title=f"c{r}"), r)
        for name, size in PAGES:
            # This host also loads the same page from a file, before or after the others.
            steps = order + ["file"] if r % 2 == 0 else ["file"] + order
            for t in steps:
                if t == "file":
                    answer = workers["ours"].ask(op="file", size=size, title=f"f{r}-{size}", dir=scratch)
                    figure(name + FILE_SUFFIX).add("ours", answer, r)
                elif t not in figure(name).failure:  # a toolkit that failed a page once is not asked again
                    figure(name).add(t, workers[t].ask(op="page", size=size, title=f"r{r}-{size}"), r)
        for t in order:
            for setup in (STRING_SETUP, ARRAY_SETUP):
                workers[t].ask(op="run", script=setup)
        print(f"side_by_side: round {r + 1} of {args.rounds}", file=sys.stderr, flush=True)
    for w in workers.values():
        w.close()
    shutil.rmtree(scratch, ignore_errors=True)

    start, idle = "start-up to first page loaded", f"idle CPU over {args.idle:g} s after start-up"
    for r in range(args.startup_rounds):
        order = ["ours", "peer"] if r % 2 == 0 else ["peer", "ours"]
        for t in order:
            w = Worker(t, args)
            if "error" in w.ready:
                figure(start).add(t, w.ready, r)
                w.close()
                continue
            figure(start).add(t, {"samples": [w.ready["ready"]]}, r)
            if args.idle > 0:
                c0, t0 = tree_cpu_seconds(w.proc.pid), time.monotonic()
                time.sleep(args.idle)
                c1, t1 = tree_cpu_seconds(w.proc.pid), time.monotonic()
                figure(idle).add(t, {"samples": [(c1 - c0) / (t1 - t0)]}, r)
            w.close()
        print(f"side_by_side: start-up round {r + 1} of {args.startup_rounds}", file=sys.stderr, flush=True)

    order_of_rows = [e[0] for e in EVALUATIONS] + [p[0] for p in PAGES] + [start, idle, CALLS]
    print(f"rounds: {args.rounds} (start-up and idle: {args.startup_rounds}); "
          "ratio = this toolkit / peer, from the medians of each round")
    print_table([figures[n] for n in order_of_rows if n in figures], {}, idle)
    print_beside(figures)
    print()
    print("Within this host: a page as text (its own scheme) against the same page from a file")
    print("| page | as text | from a file | ratio (median) | ratio range per round | rounds |")
    print("|---|---|---|---|---|---|")
    for name, _ in PAGES:
        text, file = figures.get(name), figures.get(name + FILE_SUFFIX)
        if text is None or file is None or not text.samples["ours"] or not file.samples["ours"]:
            continue
        pages, files = text.round_medians["ours"], file.round_medians["ours"]
        r = [pages[k] / files[k] for k in sorted(pages) if k in files and files[k] > 0]
        print(f"| {name.split(' as text')[0]} | {fmt_time(statistics.median(text.samples['ours']))} "
              f"| {fmt_time(statistics.median(file.samples['ours']))} | {statistics.median(r):.2f}× "
              f"| {min(r):.2f}–{max(r):.2f}× | {len(r)} |")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({n: {"samples": f.samples, "failure": f.failure, "ratios": f.ratios()}
                       for n, f in figures.items()}, out)
    dropped = [line for f in figures.values() for line in f.dropped()]
    for line in dropped:
        print(f"side_by_side: {line}", file=sys.stderr)
    return 1 if dropped else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--startup-rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU per start-up round")
    parser.add_argument("--json", help="write every sample to this file")
    parser.add_argument("--polling", type=int, default=0,
                        help="also time evaluate and the C call in a worker with VYN_WEBVIEW_SPIN_US=N")
    parser.add_argument("--floor", help="bench/qt_floor, the engine's round trip in one process "
                        "(default: beside the host's build, if it is there)")
    parser.add_argument("--worker", choices=["ours", "peer"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.library, args.host = os.path.abspath(args.library), os.path.abspath(args.host)
    if args.floor is None:
        built = os.path.join(os.path.dirname(args.host), "..", "..", "bench", "qt_floor")
        args.floor = os.path.abspath(built) if os.access(built, os.X_OK) else ""
    if args.worker:
        worker_main(args.worker, args.library, args.host, False)
        return 0
    return driver(args)


if __name__ == "__main__":
    sys.exit(main())
