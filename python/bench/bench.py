"""The goals' table: BPTreeMap against sortedcontainers.SortedDict and dict
on the same random keys, at 10^5 and 10^6 entries, each figure the median of
--repeats runs on one core.

The structures take turns in each repeat. Memory is the growth of the resident set in a fresh process (no tracemalloc)
that builds one structure from keys it holds in a numpy array already; times
are per key (per call for irange), from loops written as a Python program
would write them. Ratios are BPTreeMap / SortedDict.

    taskset -c 0-10 python3 python/bench/bench.py [--sizes 100000 1000000]

The process pins itself to --core (default 10): cores 11-14 are kept for the
C++ benchmarks, and 0-10 are shared with other work, so the load is shared.
"""

import argparse
import gc
import json
import os
import random
import statistics
import subprocess
import sys
import time

import numpy as np
from sortedcontainers import SortedDict

from directory_index import BPTreeMap

SEED = 20240105
IRANGE_SPAN = 100
IRANGE_CALLS = 2000


def random_keys(n):
    rng = np.random.default_rng(SEED)
    keys = np.unique(rng.integers(0, 2**63, size=n + n // 10, dtype=np.uint64))
    rng.shuffle(keys)
    return keys[:n]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(kind, n):
    """Runs in a fresh process: the bytes per key that building one
    structure adds to the resident set. Keys and values come from numpy
    arrays made before; a Python structure's int objects are its own and
    count, as they would in a program that reads its keys from a file."""
    keys = random_keys(n)
    values = keys + np.uint64(1)
    gc.collect()
    before = resident_bytes()
    if kind == "BPTreeMap":
        m = BPTreeMap()
        m.update_many(keys, values)
    else:
        m = SortedDict() if kind == "SortedDict" else {}
        for k, v in zip(keys.tolist(), values.tolist()):
            m[k] = v
    gc.collect()
    grown = resident_bytes() - before
    assert len(m) == n
    print(grown / n)


def memory(kind, n, repeats):
    runs = []
    for _ in range(repeats):
        out = subprocess.run([sys.executable, __file__, "--memory-child", kind, str(n)],
                             capture_output=True, text=True, check=True).stdout
        runs.append(float(out))
    return runs


def timed(function, count):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter_ns()
        function()
        return (time.perf_counter_ns() - start) / count
    finally:
        gc.enable()


def workloads(n):
    """Yields (name, {structure: function of a fresh state -> ns per op})."""
    keys = random_keys(n)
    key_list = keys.tolist()
    lookups = key_list[:]
    random.Random(SEED).shuffle(lookups)
    lookup_array = np.array(lookups, dtype=np.uint64)
    ordered = sorted(key_list)
    rng = random.Random(SEED + 1)
    starts = [ordered[rng.randrange(n - IRANGE_SPAN)] for _ in range(IRANGE_CALLS)]
    position = {k: i for i, k in enumerate(ordered)}
    bounds = [(s, ordered[position[s] + IRANGE_SPAN - 1]) for s in starts]

    def built(kind):
        if kind == "BPTreeMap":
            m = BPTreeMap()
            m.update_many(keys, keys)
            return m
        if kind == "SortedDict":
            return SortedDict(zip(key_list, key_list))
        return dict(zip(key_list, key_list))

    def insert(kind):
        m = {"BPTreeMap": BPTreeMap, "SortedDict": SortedDict, "dict": dict}[kind]()

        def run():
            for k in key_list:
                m[k] = k
        return timed(run, n)

    def delete(kind):
        m = built(kind)

        def run():
            for k in lookups:
                del m[k]
        return timed(run, n)

    def getitem(kind):
        m = built(kind)

        def run():
            for k in lookups:
                m[k]
        return timed(run, n)

    def contains(kind):
        m = built(kind)

        def run():
            for k in lookups:
                k in m
        return timed(run, n)

    def get_many(kind):
        if kind != "BPTreeMap":
            return getitem(kind)
        m = built(kind)
        return timed(lambda: m.get_many(lookup_array), n)

    def iterate_keys(kind):
        m = built(kind)

        def run():
            for k in m:
                pass
        return timed(run, n)

    def iterate_items(kind):
        m = built(kind)

        def run():
            for k, v in m.items():
                pass
        return timed(run, n)

    def irange(kind):
        if kind == "dict":
            return None
        m = built(kind)

        def run():
            for low, high in bounds:
                for k in m.irange(low, high):
                    pass
        return timed(run, IRANGE_CALLS)

    yield "insertion", insert
    yield "deletion", delete
    yield "m[k]", getitem
    yield "k in m", contains
    yield "get_many (dict, SortedDict: a loop of m[k])", get_many
    yield "iteration of keys", iterate_keys
    yield "iteration of items", iterate_items
    yield "irange of 100 keys (per call)", irange


KINDS = ["BPTreeMap", "SortedDict", "dict"]
GOALS = {"memory per key": 0.20, "insertion": 0.35, "deletion": 0.35, "m[k]": 0.80,
         "k in m": 0.80, "get_many (dict, SortedDict: a loop of m[k])": 0.20,
         "iteration of keys": 1.0, "iteration of items": 1.0,
         "irange of 100 keys (per call)": 0.5}


def summary(runs):
    return {"median": statistics.median(runs), "min": min(runs), "max": max(runs)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**5, 10**6])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--core", type=int, default=10)
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(args.memory_child[0], int(args.memory_child[1]))
        return
    os.sched_setaffinity(0, {args.core})
    results = []
    for n in args.sizes:
        rows = {"memory per key": {k: summary(memory(k, n, args.repeats)) for k in KINDS}}
        for name, workload in workloads(n):
            # The structures take turns, so that a change in the machine's
            # load falls on each of them alike.
            runs = {k: [] for k in KINDS}
            for _ in range(args.repeats):
                for k in KINDS:
                    runs[k].append(workload(k))
            rows[name] = {k: None if None in runs[k] else summary(runs[k]) for k in KINDS}
        for name, row in rows.items():
            ratio = row["BPTreeMap"]["median"] / row["SortedDict"]["median"]
            results.append({"n": n, "workload": name, **row, "ratio": ratio,
                            "goal": GOALS[name]})
    unit = {"memory per key": "B"}
    print(f"{'n':>8} {'workload':<45} {'BPTreeMap':>20} {'SortedDict':>20} {'dict':>20} "
          f"{'ratio':>6} {'goal':>5}")
    for r in results:
        cells = []
        for k in KINDS:
            s = r[k]
            cells.append("—" if s is None else
                         f"{s['median']:.1f} ({s['min']:.1f}–{s['max']:.1f})")
        mark = "" if r["ratio"] <= r["goal"] else "  not met"
        print(f"{r['n']:>8} {r['workload'] + ' ' + unit.get(r['workload'], 'ns'):<45} "
              f"{cells[0]:>20} {cells[1]:>20} {cells[2]:>20} {r['ratio']:>6.2f} "
              f"{r['goal']:>5.2f}{mark}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
