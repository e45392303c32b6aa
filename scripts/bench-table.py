#!/usr/bin/env python3
"""Prints the table of scripts/bench from the JSON files of one run (directory argument)."""
import json
import os
import sys

d = sys.argv[1]


def load(name):
    path = os.path.join(d, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        key = b["name"].split("/iterations:")[0]
        out[key] = b
    return out


def us(ns):
    return "%.2f us" % (ns / 1000.0) if ns < 1e6 else "%.2f ms" % (ns / 1e6)


def cpus(scenario, r):
    """Which CPUs a scenario was given, and where its processes ran (self/peer, at the end
    of each figure, with how many figures ran on that placement)."""
    path = os.path.join(d, scenario + ".cpus")
    allowed = open(path).read().strip() if os.path.exists(path) else "?"
    seen = {}
    for b in r.values():
        if "ran_on_self" not in b:
            continue
        peer = int(b.get("ran_on_peer", -1))
        key = "%d/%s" % (int(b["ran_on_self"]), peer if peer >= 0 else "-")
        seen[key] = seen.get(key, 0) + 1
    placed = ", ".join("%s x%d" % (k, n) for k, n in sorted(seen.items()))
    return "CPUs %s" % allowed + ("; ran on self/peer: %s" % placed if placed else "")


def row(cells):
    widths = [34, 11, 11, 9, 12, 12, 12]
    print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(cells, widths))))


print()
print("1-3. Round trips (ratio = median / median of the raw semaphore floor of the same scenario;")
print("     ratio 2 = median / median of the cache-line ping-pong on two CPUs, of the yield")
print("     hand-over on one)")
row(["figure", "median", "p99", "ratio", "ratio 2", "CPU self/op", "CPU peer/op"])
for scenario, title in [("idle-nospin", "idle, spin off"), ("idle-spin", "idle, spin on"),
                        ("pinned-nospin", "both on one CPU, spin off"),
                        ("pinned-spin", "both on one CPU, spin setting on"),
                        ("loaded-nospin", "both CPUs busy, spin off"),
                        ("loaded-spin", "both CPUs busy, spin on")]:
    r = load(scenario)
    if not r:
        continue
    print("[%s] %s" % (title, cpus(scenario, r)))
    floor = r.get("Floor/semaphore", {}).get("p50_ns")
    second = (r.get("Floor/cacheline") or r.get("Floor/yield_handover") or {}).get("p50_ns")
    if scenario.startswith("pinned"):
        second = r.get("Floor/yield_handover", {}).get("p50_ns")
    for key, label in [("Floor/semaphore", "floor: semaphore ping-pong"),
                       ("Floor/transport_wait", "floor: transport wait"),
                       ("Floor/cacheline", "floor: cache-line ping-pong"),
                       ("Floor/yield_handover", "floor: yield hand-over"),
                       ("Peer/unix_socket_json_line", "peer: unix socket JSON line"),
                       ("Library/valid", "library: valid"),
                       ("Library/set_url", "library: set_url (60-byte URL)"),
                       ("Library/call_js", "library: call_js")]:
        b = r.get(key)
        if not b:
            continue
        ratio = "%.3f" % (b["p50_ns"] / floor) if floor else "-"
        ratio2 = "%.2f" % (b["p50_ns"] / second) if second else "-"
        row([label, us(b["p50_ns"]), us(b["p99_ns"]), ratio, ratio2, us(b["cpu_self_ns"]),
             us(b["cpu_peer_ns"])])

r = load("idle-spin")
if r:
    print()
    print("4. set_html of large pages (idle, spin on; ratio = median / median of one memcpy,")
    print("   ratio 2 = median / median of the cross-process transfer) %s" % cpus("idle-spin", r))
    row(["figure", "median", "p99", "ratio", "ratio 2", "GB/s", "CPU peer/op"])
    for size, label in [(65536, "64 KiB"), (1048576, "1 MiB"), (4194304, "4 MiB")]:
        m = r.get("Large/memcpy/%d" % size)
        x = r.get("Large/transfer/%d" % size)
        for key, what in [("Large/memcpy/%d", "memcpy"),
                          ("Large/memcpy_fresh_pages/%d", "memcpy into fresh pages"),
                          ("Large/transfer/%d", "cross-process transfer"),
                          ("Large/set_html/%d", "set_html steady state"),
                          ("Large/set_html_first_use/%d", "set_html first use")]:
            b = r.get(key % size)
            if not b or not m:
                continue
            row(["%s %s" % (label, what), us(b["p50_ns"]), us(b["p99_ns"]),
                 "%.2f" % (b["p50_ns"] / m["p50_ns"]),
                 "%.2f" % (b["p50_ns"] / x["p50_ns"]) if x else "-",
                 "%.2f" % (size / b["p50_ns"]), us(b["cpu_peer_ns"])])
    s = r.get("Library/startup")
    if s:
        row(["library start (segment, host, ping)", us(s["p50_ns"]), us(s["p99_ns"]), "-", "-", "-"])
    print()
    print("5. Events host -> library, 100-byte texts (ratio = per-event time / socket stream,")
    print("   ratio 2 = per-event time / shared-memory ring)")
    row(["figure", "median/ev", "p99/ev", "ratio", "ratio 2", "events/s", "CPU peer/ev"])
    sock = r.get("Events/unix_socket_stream")
    ring = r.get("Events/shm_ring")
    for key, label in [("Events/unix_socket_stream", "unix socket stream of lines"),
                       ("Events/shm_ring", "shared-memory ring, same semaphore"),
                       ("Events/library_poll", "library, polling caller")]:
        b = r.get(key)
        if not b:
            continue
        row([label, us(b["p50_ns"]), us(b["p99_ns"]),
             "%.2f" % (b["p50_ns"] / sock["p50_ns"]) if sock else "-",
             "%.2f" % (b["p50_ns"] / ring["p50_ns"]) if ring else "-",
             "%.2f M" % (b["items_per_second"] / 1e6), us(b["cpu_peer_ns"])])

print()
print("6. JSON payloads on one CPU (time per payload or per 4 MiB, allocations per payload) %s"
      % cpus("json", load("json")))
row(["figure", "time", "", "", "", "allocs", ""])
for key, label in [("Payload/set_url/value_dump", "set_url: JSON value built, dumped"),
                   ("Payload/set_url/flat_write", "set_url: flat writer, in place"),
                   ("Payload/set_html_4MiB/value_dump", "4 MiB set_html: value, dump"),
                   ("Payload/set_html_4MiB/flat_write", "4 MiB set_html: flat writer"),
                   ("Escape/json_escape_4MiB", "escape 4 MiB into a string"),
                   ("Escape/size_and_write_4MiB/kernel:0", "escape 4 MiB in place, portable"),
                   ("Escape/size_and_write_4MiB/kernel:1", "escape 4 MiB in place, SSE2"),
                   ("Escape/size_and_write_4MiB/kernel:2", "escape 4 MiB in place, AVX2"),
                   ("Parse/host_payload_4MiB", "Qt host reads a 4 MiB payload")]:
    b = load("json").get(key)
    if b and not b.get("error_occurred"):
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b.get("time_unit", "ns")]
        allocs = b.get("allocs_per_payload")
        row([label, us(ns), "", "", "", "%.1f" % allocs if allocs is not None else "-", ""])

a = load("alloc")
if a:
    print()
    print("7. Allocator with K free blocks of distinct capacities (ratio = time / time at K=1)")
    row(["figure", "K=1", "K=100", "K=10000", "ratio 10000", ""])
    for key, label in [("Allocator/alloc_free_head_fits", "alloc+free, head fits"),
                       ("Allocator/alloc_walks_free_list", "alloc walking the free list"),
                       ("Allocator/info", "info")]:
        t = [a.get("%s/%d" % (key, k), {}).get("real_time") for k in (1, 100, 10000)]
        if None in t:
            continue
        row([label] + ["%.0f ns" % x for x in t] + ["%.0f" % (t[2] / t[0]), ""])

r = load("realhost")
if r:
    print()
    print("8. Against the real host: the library through the Qt host, next to a headless browser")
    print("   driven over its debugging protocol (WebSocket); ratio = median / median of the")
    print("   browser figure named in brackets; speed-up = its inverse")
    row(["figure", "median", "p99", "ratio", "speed-up", "CPU peer/op"])
    lit4 = "RealHost/set_html/devtools_string_literal/4194304"
    lit1 = "RealHost/set_html/devtools_string_literal/1048576"
    inner1 = "RealHost/set_html/devtools_inner_html/1048576"
    for key, label, ref in [
            ("RealHost/call_js/devtools_evaluate", "browser: evaluate 1+1", None),
            ("RealHost/call_js/library", "library: call_js 1+1 [evaluate]", "RealHost/call_js/devtools_evaluate"),
            (lit4, "4 MiB browser: string literal", None),
            ("RealHost/set_html/devtools_inner_html/4194304", "4 MiB browser: innerHTML [literal]", lit4),
            ("RealHost/set_html/library/4194304", "4 MiB library: set_html [literal]", lit4),
            (lit1, "1 MiB browser: string literal", None),
            (inner1, "1 MiB browser: innerHTML [literal]", lit1),
            ("RealHost/set_html/library/1048576", "1 MiB library: set_html [literal]", lit1),
            ("RealHost/set_html_loaded/library/1048576", "1 MiB library: loaded [innerHTML]", inner1)]:
        b = r.get(key)
        if not b:
            continue
        m = r.get(ref, {}).get("p50_ns") if ref else None
        row([label, us(b["p50_ns"]), us(b["p99_ns"]), "%.3f" % (b["p50_ns"] / m) if m else "-",
             "%.1f x" % (m / b["p50_ns"]) if m else "-", us(b["cpu_peer_ns"])])
