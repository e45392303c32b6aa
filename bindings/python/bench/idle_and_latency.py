"""What an App costs while idle, and how soon an event reaches its handler.

    VYNWEBVIEW_LIBRARY=... VYN_WEBVIEW_PRG=<stand-in or Qt host> \
        python3 bench/idle_and_latency.py [--idle 5] [--samples 300] [--interval 0.004]

Idle: app.run() with one open window and no events for --idle seconds; the CPU time of
this process (user + system, all threads) over the wall time. Latency: while run()
dispatches, another thread makes the host post an event (the stand-in host's "@stub
event" script, or window.vyn.post on the Qt host) after a random pause of 5-25 ms; the
time from just before that command to the handler's start. The host's own CPU is not
counted (it is another process).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import resource
import statistics
import threading
import time
from typing import Dict, List

import vynwebview as v


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def idle(app: v.App, seconds: float) -> float:
    timer = threading.Timer(seconds, app.quit)
    wall, cpu = time.monotonic(), cpu_seconds()
    timer.start()
    app.run()
    return (cpu_seconds() - cpu) / (time.monotonic() - wall)


def latency(app: v.App, window: v.Window, samples: int, stub: bool) -> List[float]:
    sent: Dict[int, float] = {}
    delays: List[float] = []

    def handler(event: v.events.Message) -> None:
        now = time.perf_counter()
        delays.append(now - sent[int(event.text)])
        if len(delays) == samples:
            app.quit()

    window.on("message", handler)

    def post() -> None:
        rng = random.Random(7)
        for seq in range(samples):
            time.sleep(rng.uniform(0.005, 0.025))
            sent[seq] = time.perf_counter()
            if stub:
                text = json.dumps({"wv": window.number, "url": "", "text": str(seq)})
                window.run(f"@stub event 5 {text}")
            else:
                window.run(f"window.vyn.post('{seq}')")

    worker = threading.Thread(target=post, daemon=True)
    worker.start()
    app.run()
    return delays


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--samples", type=int, default=300)
    parser.add_argument("--interval", type=float, default=0.004)
    parser.add_argument("--poll", action="store_true", help="measure the polling fallback")
    args = parser.parse_args()
    if args.poll:
        v.app.EventSignal.open = lambda self, pid: False  # type: ignore[assignment]
    host = os.environ.get("VYN_WEBVIEW_PRG", "")
    stub = "stub" in host
    with v.App(poll_interval=args.interval) as app:
        window = app.window(html="<p>bench</p>")
        ratio = idle(app, args.idle)
        how = "waits on the event semaphore" if app.waits_without_polling else f"polls every {args.interval * 1000:.1f} ms"
        print(f"host: {'stand-in' if stub else host}; {how}")
        print(f"idle: {ratio * 100:.3f} % of one CPU over {args.idle:.0f} s")
        delays = sorted(latency(app, window, args.samples, stub))
        ms = [d * 1000 for d in delays]
        q = statistics.quantiles(ms, n=100)
        print(
            f"event to handler ({len(ms)} events): median {statistics.median(ms):.2f} ms, "
            f"p90 {q[89]:.2f} ms, p99 {q[98]:.2f} ms, max {ms[-1]:.2f} ms"
        )


if __name__ == "__main__":
    main()
