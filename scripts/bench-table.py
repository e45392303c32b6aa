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


def row(cells):
    widths = [34, 11, 11, 9, 12, 12]
    print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(cells, widths))))


print()
print("1-3. Round trips (ratio = median / median of the raw semaphore floor of the same scenario)")
row(["figure", "median", "p99", "ratio", "CPU self/op", "CPU peer/op"])
for scenario, title in [("idle-nospin", "idle, spin off"), ("idle-spin", "idle, spin on"),
                        ("pinned-nospin", "both on one CPU, spin off"),
                        ("pinned-spin", "both on one CPU, spin setting on"),
                        ("loaded-nospin", "every CPU busy, spin off"),
                        ("loaded-spin", "every CPU busy, spin on")]:
    r = load(scenario)
    if not r:
        continue
    print("[%s]" % title)
    floor = r.get("Floor/semaphore", {}).get("p50_ns")
    for key, label in [("Floor/semaphore", "floor: semaphore ping-pong"),
                       ("Floor/transport_wait", "floor: transport wait"),
                       ("Peer/unix_socket_json_line", "peer: unix socket JSON line"),
                       ("Library/valid", "library: valid"),
                       ("Library/set_url", "library: set_url (60-byte URL)"),
                       ("Library/call_js", "library: call_js")]:
        b = r.get(key)
        if not b:
            continue
        ratio = "%.3f" % (b["p50_ns"] / floor) if floor else "-"
        row([label, us(b["p50_ns"]), us(b["p99_ns"]), ratio, us(b["cpu_self_ns"]),
             us(b["cpu_peer_ns"])])

r = load("idle-spin")
if r:
    print()
    print("4. set_html of large pages (idle, spin on; ratio = median / median of one memcpy)")
    row(["figure", "median", "p99", "ratio", "GB/s", "CPU peer/op"])
    for size, label in [(65536, "64 KiB"), (1048576, "1 MiB"), (4194304, "4 MiB")]:
        m = r.get("Large/memcpy/%d" % size)
        for key, what in [("Large/memcpy/%d", "memcpy"),
                          ("Large/memcpy_fresh_pages/%d", "memcpy into fresh pages"),
                          ("Large/set_html/%d", "set_html steady state"),
                          ("Large/set_html_first_use/%d", "set_html first use")]:
            b = r.get(key % size)
            if not b or not m:
                continue
            row(["%s %s" % (label, what), us(b["p50_ns"]), us(b["p99_ns"]),
                 "%.2f" % (b["p50_ns"] / m["p50_ns"]), "%.2f" % (size / b["p50_ns"]),
                 us(b["cpu_peer_ns"])])
    s = r.get("Library/startup")
    if s:
        row(["library start (segment, host, ping)", us(s["p50_ns"]), us(s["p99_ns"]), "-", "-", "-"])
    print()
    print("5. Events host -> library, 100-byte texts (ratio = per-event time / socket stream)")
    row(["figure", "median/ev", "p99/ev", "ratio", "events/s", "CPU peer/ev"])
    sock = r.get("Events/unix_socket_stream")
    for key, label in [("Events/unix_socket_stream", "unix socket stream of lines"),
                       ("Events/library_poll", "library, polling caller")]:
        b = r.get(key)
        if not b:
            continue
        row([label, us(b["p50_ns"]), us(b["p99_ns"]),
             "%.2f" % (b["p50_ns"] / sock["p50_ns"]) if sock else "-",
             "%.2f M" % (b["items_per_second"] / 1e6), us(b["cpu_peer_ns"])])

print()
print("6. Payload building (ns per payload, allocations per payload)")
row(["figure", "time", "", "", "allocs", ""])
for name, key, label in [("json", "BM_PayloadBuildAndDump", "JSON value built and dumped"),
                         ("json", "BM_PayloadBuild", "JSON value built"),
                         ("json", "BM_PayloadDump", "JSON value dumped")]:
    b = load(name).get(key)
    if b:
        row([label, "%.0f ns" % b["real_time"], "", "", "%.1f" % b.get("allocs_per_payload", 0), ""])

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
