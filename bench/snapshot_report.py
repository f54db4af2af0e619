#!/usr/bin/env python3
"""Turns snapshot_bench's JSON into the table of docs/format.md: per workload
and N, the median wall-clock time, the time per entry, MB/s over the
snapshot's bytes, and load's ratios to the plain read and to rebuilding.

Usage: bench/snapshot_report.py snapshot.json
"""
import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    median = {}
    for run in runs:
        if run.get("aggregate_name", "median") != "median":
            continue
        name, n = run["run_name"].split("/")[:2]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
        median[(name, int(n))] = (run["real_time"] * scale, run["entries"], run["bytes"])
    print("| workload | N | median | per entry | MB/s |")
    print("|---|---:|---:|---:|---:|")
    for (name, n), (seconds, entries, size) in median.items():
        print(f"| {name} | {n:.0e} | {seconds * 1e3:.1f} ms | "
              f"{seconds / entries * 1e9:.1f} ns | {size / seconds / 1e6:.0f} |")
    for n in sorted({n for _, n in median}):
        load = median.get(("load_snapshot", n))
        if load is None:
            continue
        for other in ("read_plain", "bulk_load", "rebuild_insert"):
            if (other, n) in median:
                print(f"N = {n:.0e}: load_snapshot / {other}: "
                      f"{median[(other, n)][0] / load[0]:.3f} of the speed "
                      f"({load[0] / median[(other, n)][0]:.2f}x the time)")


if __name__ == "__main__":
    main(sys.argv[1])
