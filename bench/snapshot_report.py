#!/usr/bin/env python3
"""Turns snapshot_bench's JSON into the table of docs/format.md: per workload
and N, the median wall-clock and CPU times, each per entry and in MB/s over
the snapshot's bytes, then load's ratios to the plain read, to bulk load
alone and to rebuilding by insertion.

CPU time is the process's, user and system: on a core that another process
shares it still counts this one's work, where wall-clock time doubles.

Usage: bench/snapshot_report.py snapshot.json
"""
import json
import sys

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    median = {}
    for run in runs:
        if run.get("aggregate_name", "median") != "median":
            continue
        name, n = run["run_name"].split("/")[:2]
        scale = SCALE[run["time_unit"]]
        median[(name, int(n))] = {
            "real": run["real_time"] * scale,
            "cpu": run["cpu_time"] * scale,
            "entries": run["entries"],
            "bytes": run["bytes"],
        }
    print("| workload | N | wall | per entry | MB/s | CPU | per entry | MB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    order = ["write_plain", "write_snapshot", "save_snapshot", "read_plain",
             "load_snapshot", "bulk_load", "rebuild_insert"]
    for (name, n), m in sorted(median.items(),
                               key=lambda item: (order.index(item[0][0])
                                                 if item[0][0] in order else 99,
                                                 item[0][1])):
        cells = [name, f"10^{len(str(n)) - 1}"]
        for clock in ("real", "cpu"):
            t = m[clock]
            cells += [f"{t * 1e3:.1f} ms", f"{t / m['entries'] * 1e9:.1f} ns",
                      f"{m['bytes'] / t / 1e6:.0f}"]
        print("| " + " | ".join(cells) + " |")
    print()
    for n in sorted({n for _, n in median}):
        load = median.get(("load_snapshot", n))
        if load is None:
            continue
        for other in ("read_plain", "bulk_load", "rebuild_insert"):
            if (other, n) not in median:
                continue
            o = median[(other, n)]
            print(f"N = 10^{len(str(n)) - 1}: load_snapshot's speed over "
                  f"{other}'s: wall {o['real'] / load['real']:.3f}, "
                  f"CPU {o['cpu'] / load['cpu']:.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
