#!/usr/bin/env python3
"""Counts, per operation, what callgrind simulates for each workload.

    bench/callgrind.py [--sizes=N,...] [--jobs=J] [--profile=PATH] [STRUCTURE ...]

Runs build/release/bench/directory_profile under valgrind's callgrind, with
its cache and branch simulation, once per workload, structure and N (default
100000; structures default to index_64, index_128 and absl_btree), counting
only the measured work (see bench/profile.cpp), and prints a markdown table of
instructions, L1 data misses (reads and writes), last-level data misses,
conditional branches and their mispredictions, each per operation. The counts
are deterministic: they do not depend on the machine's load. Build the
release preset first; --profile names another build's directory_profile.
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

WORKLOADS = ["search_hit", "search_hit_chain", "search_batch", "search_miss", "insert_random",
             "insert_ascending", "delete_random", "delete_mix", "walk_full", "walk_range",
             "bulk_load"]
PROFILE = os.path.join(os.path.dirname(__file__), "..", "build", "release",
                       "bench", "directory_profile")


def count(profile, workload, structure, n):
    """Returns {event: count per operation} for one run."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--cache-sim=yes",
             "--branch-sim=yes", "--toggle-collect=*measured*",
             "--callgrind-out-file=" + out, profile, workload, structure,
             str(n)],
            capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("%s %s %d failed: %s" % (
                workload, structure, n, run.stdout + run.stderr))
        ops = int(run.stdout.split(": ")[1].split()[0])
        events, totals = None, None
        with open(out) as f:
            for line in f:
                if line.startswith("events:"):
                    events = line.split()[1:]
                elif line.startswith("totals:") or line.startswith("summary:"):
                    totals = [int(v) for v in line.split()[1:]]
        per_op = {e: v / ops for e, v in zip(events, totals)}
        per_op.setdefault("D1mw", 0.0)
        per_op.setdefault("DLmw", 0.0)
        return per_op


def main(argv):
    sizes = [100000]
    jobs = 4
    structures = []
    profile = PROFILE
    for arg in argv[1:]:
        if arg.startswith("--sizes="):
            sizes = [int(v) for v in arg[8:].split(",")]
        elif arg.startswith("--jobs="):
            jobs = int(arg[7:])
        elif arg.startswith("--profile="):
            profile = arg[10:]
        elif arg.startswith("-"):
            sys.stderr.write(__doc__)
            return 2
        else:
            structures.append(arg)
    structures = structures or ["index_64", "index_128", "absl_btree"]
    runs = [(w, s, n) for n in sizes for w in WORKLOADS for s in structures]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda r: count(profile, *r), runs))
    print("| workload | structure | N | instructions | D1 misses | "
          "LL misses | branches | mispredicted |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for (w, s, n), c in zip(runs, results):
        print("| %s | %s | %d | %.1f | %.2f | %.2f | %.1f | %.2f |" % (
            w, s, n, c["Ir"], c["D1mr"] + c["D1mw"], c["DLmr"] + c["DLmw"],
            c["Bc"], c["Bcm"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
