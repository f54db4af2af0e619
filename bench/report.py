#!/usr/bin/env python3
"""Turns the benchmark's JSON output into docs: a markdown table and a plot.

    report.py RESULTS.json OUTDIR
        writes the tables into OUTDIR/performance.md, OUTDIR/benchmarks.png
        (log N against ns/op, one line per structure, one panel per workload;
        drawn by gnuplot) and OUTDIR/benchmarks.json (the results, with the
        context cut to the machine's shape: no host name, executable path or
        date). Where performance.md holds the TABLES_BEGIN and TABLES_END
        lines below, the tables replace only what stands between them and
        the page's own text stays; a file without them is written whole.

    report.py --summary RESULTS.json STRUCTURE
        prints a markdown table of STRUCTURE against both peers at every N:
        ns/op per workload and every heap bytes per key count, with the
        ratios to absl::btree_map and std::map.

    report.py --strip RESULTS.json OUT.json
        writes the results to OUT.json with the context cut as above, e.g.
        to keep an interleaved run beside docs/benchmarks.json.

    report.py --goals RESULTS.json STRUCTURE
        prints the goals against absl::btree_map at N = 10^5, 10^6, 2 x 10^6
        and 10^7 (those the run has) for STRUCTURE, index_K, and for the
        walks through BPTreeMap of the same order (facade_K): each ratio,
        and whether it is met.

    report.py --compare BEFORE.json AFTER.json [STRUCTURE ...]
        prints a markdown table of ns/op before and after, per workload and N,
        for the given structures (all when none are given), and the largest
        after/before.

Benchmark names are "<workload>/<structure>/<N>[/manual_time]"; ns/op is
the real time divided by the run's ops_per_iteration counter (N when it has
none). With repetitions, the median aggregate is used; otherwise the single
run.
"""

import json
import os
import subprocess
import sys
import tempfile

WORKLOADS = [
    ("search_hit", "search, hits"),
    ("search_hit_chain", "search, hits as a dependent chain (latency)"),
    ("search_batch", "search, hits in one batch (the peers one by one)"),
    ("search_miss", "search, misses"),
    ("insert_random", "insert, random order"),
    ("insert_ascending", "insert, ascending order"),
    ("delete_random", "delete every key, random order"),
    ("delete_mix", "delete/insert mix"),
    ("walk_full", "full walk, per entry"),
    ("walk_range", "100-entry range walks, per entry"),
    ("bulk_load", "bulk load of sorted pairs"),
]
# Heap bytes per key: (workload, counter, title).
HEAP_ROWS = [
    ("insert_random", "heap_bytes_per_key", "after N random insertions"),
    ("insert_ascending", "heap_bytes_per_key", "after N ascending insertions"),
    ("bulk_load", "heap_bytes_per_key", "after the bulk load"),
    ("delete_mix", "heap_bytes_per_key", "after one round of the delete mix"),
    ("delete_mix", "heap_bytes_per_key_round2",
     "after two rounds of the delete mix"),
]
# The goals against absl::btree_map at N = 10^5, 10^6 and 2 x 10^6:
# (workload, structure's prefix, most, most at 10^5). The peers have no batch:
# the index's batch is held against absl's lookups one by one.
GOALS = [
    ("search_hit", "index", 0.60, 0.60),
    ("search_miss", "index", 0.60, 0.60),
    ("search_hit_chain", "index", 0.85, 0.85),
    ("search_batch", "index", 0.45, 0.50),
    ("insert_random", "index", 0.80, 0.80),
    ("delete_random", "index", 0.80, 0.80),
    ("delete_mix", "index", 0.80, 0.80),
    ("walk_full", "index", 0.50, 0.50),
    ("walk_full", "facade", 0.50, 0.50),
    ("walk_range", "index", 0.50, 0.50),
    ("walk_range", "facade", 0.50, 0.50),
    ("bulk_load", "index", 0.60, 0.60),
]
GOAL_HEAP = 1.10  # heap per key after random insertion, ÷ absl's
GOAL_SIZES = [100000, 1000000, 2000000]
# At N = 10^7 only these are goals; the other ratios are shown as they are.
LARGE = 10000000
GOALS_LARGE = {"search_hit": 0.60, "insert_random": 0.70, "delete_mix": 0.75,
               "search_batch": 0.40}
# Context fields that say nothing about this machine's identity or paths.
KEPT_CONTEXT = ["num_cpus", "mhz_per_cpu", "cpu_scaling_enabled", "caches",
                "library_build_type"]


def structure_sort_key(name):
    if name.startswith("index_"):
        return (0, int(name.split("_")[1]))
    if name.startswith("facade_"):
        return (1, int(name.split("_")[1]))
    return (2, name)


def structure_label(name):
    if name.startswith("index_"):
        return "index, order " + name.split("_")[1]
    if name.startswith("facade_"):
        return "BPTreeMap, order " + name.split("_")[1]
    return {"std_map": "std::map", "absl_btree": "absl::btree_map"}.get(
        name, name)


def load(path):
    """Returns {(workload, structure, n): {"ns": ns/op, counter: value}}, with
    every heap counter the run reported."""
    with open(path) as f:
        document = json.load(f)
    runs = document["benchmarks"]
    has_median = any(r.get("aggregate_name") == "median" for r in runs)
    results = {}
    for run in runs:
        if run.get("error_occurred"):
            continue
        if has_median:
            if run.get("aggregate_name") != "median":
                continue
        elif run.get("run_type") == "aggregate":
            continue
        parts = run["run_name"].split("/")
        workload, structure, n = parts[0], parts[1], int(parts[2])
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        ops = run.get("ops_per_iteration", n)
        entry = {"ns": run["real_time"] * scale / ops}
        for field in ("heap_bytes_per_key", "heap_bytes_per_key_round2"):
            if field in run:
                entry[field] = run[field]
        results[(workload, structure, n)] = entry
    return document, results


def axes(results):
    structures = sorted({s for (_, s, _) in results}, key=structure_sort_key)
    sizes = sorted({n for (_, _, n) in results})
    return structures, sizes


def size_label(n):
    exponent = len(str(n)) - 1
    if n == 10 ** exponent:
        return "10^%d" % exponent
    if n % 10 ** exponent == 0:
        return "%d × 10^%d" % (n // 10 ** exponent, exponent)
    return str(n)


def format_ns(value):
    return "%.0f" % value if value >= 100 else "%.1f" % value


def table(results, structures, sizes, workload, field, fmt):
    lines = ["| structure | " + " | ".join(size_label(n) for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for s in structures:
        cells = []
        for n in sizes:
            entry = results.get((workload, s, n))
            cells.append(fmt(entry[field]) if entry and field in entry else "")
        if any(cells):  # not every structure runs every workload
            lines.append("| %s | %s |" % (structure_label(s), " | ".join(cells)))
    return "\n".join(lines)


TABLES_BEGIN = "<!-- Written by bench/report.py from benchmarks.json. -->"
TABLES_END = "<!-- End of what bench/report.py writes. -->"


def write_markdown(results, path):
    structures, sizes = axes(results)
    out = [TABLES_BEGIN, ""]
    for workload, title in WORKLOADS:
        out += ["**ns per operation, %s**" % title, "",
                table(results, structures, sizes, workload, "ns", format_ns),
                ""]
    for workload, field, title in HEAP_ROWS:
        out += ["**heap bytes per key %s**" % title, "",
                table(results, structures, sizes, workload, field,
                      lambda v: "%.1f" % v),
                ""]
    out.append(TABLES_END)
    tables = "\n".join(out) + "\n"
    before, after = "", ""
    if os.path.exists(path):
        with open(path) as f:
            page = f.read()
        begin, end = page.find(TABLES_BEGIN), page.find(TABLES_END)
        if 0 <= begin < end:
            before = page[:begin]
            after = page[end + len(TABLES_END):].lstrip("\n")
    with open(path, "w") as f:
        f.write(before + tables + after)


def write_plot(results, path):
    structures, sizes = axes(results)
    with tempfile.TemporaryDirectory() as scratch:
        script = [
            "set terminal pngcairo size 2100,2200 font 'Sans,11'",
            "set output '%s'" % path,
            "set logscale xy",
            "set grid xtics ytics mxtics mytics lc rgb '#dddddd'",
            "set xlabel 'N (keys)'",
            "set ylabel 'ns per operation'",
            "set format x '10^{%L}'",
            "set key outside right top font ',10'",
            "set xrange [%g:%g]" % (min(sizes) / 1.5, max(sizes) * 1.5),
            "set multiplot layout 4,3",
        ]
        # One hue per order, solid for the index and dotted for the facade
        # over it; the peers dashed, in red and black.
        palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                   "#e377c2", "#17becf"]
        for workload, title in WORKLOADS:
            plots = []
            for s in structures:
                points = [(n, results[(workload, s, n)]["ns"]) for n in sizes
                          if (workload, s, n) in results]
                if not points:
                    continue
                data = os.path.join(scratch, "%s_%s.dat" % (workload, s))
                with open(data, "w") as f:
                    for n, ns in points:
                        f.write("%d %g\n" % (n, ns))
                if s == "std_map":
                    style = "lc rgb '#d62728' lw 3 dt 2 pt 5"
                elif s == "absl_btree":
                    style = "lc rgb '#000000' lw 3 dt 2 pt 9"
                else:
                    # The same hue for an order in every panel.
                    order = int(s.split("_")[1])
                    colour = palette[min(order.bit_length() - 2,
                                         len(palette) - 1)]
                    dash = " dt 3" if s.startswith("facade_") else ""
                    style = "lc rgb '%s' lw 2%s pt 7" % (colour, dash)
                plots.append("'%s' using 1:2 with linespoints %s title '%s' "
                             "noenhanced"
                             % (data, style, structure_label(s)))
            script.append("set title '%s'" % title)
            script.append("plot " + ", ".join(plots))
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], input="\n".join(script) + "\n",
                       text=True, check=True)


def write_stripped(document, path):
    context = {k: document["context"][k] for k in KEPT_CONTEXT
               if k in document["context"]}
    with open(path, "w") as f:
        json.dump({"context": context, "benchmarks": document["benchmarks"]},
                  f, indent=1)
        f.write("\n")


def compare(before_path, after_path, wanted):
    _, before = load(before_path)
    _, after = load(after_path)
    structures, sizes = axes(after)
    if wanted:
        structures = [s for s in structures if s in wanted]
    print("| workload | structure | N | before ns/op | after ns/op | after/before |")
    print("|---|---|---:|---:|---:|---:|")
    worst = None
    for workload, title in WORKLOADS:
        for s in structures:
            for n in sizes:
                key = (workload, s, n)
                if key in before and key in after:
                    b, a = before[key]["ns"], after[key]["ns"]
                    print("| %s | %s | %s | %s | %s | %.2f |" % (
                        title, structure_label(s), size_label(n), format_ns(b),
                        format_ns(a), a / b))
                    worst = max(worst or (0, ""), (a / b, "%s, %s, %s" % (
                        title, structure_label(s), size_label(n))))
    if worst:
        print("\nlargest after/before: %.2f (%s)" % worst)


def summary(path, structure):
    _, results = load(path)
    _, sizes = axes(results)
    peers = ["absl_btree", "std_map"]
    print("| workload | N | %s | absl::btree_map | std::map | vs absl | vs std::map |"
          % structure_label(structure))
    print("|---|---:|---:|---:|---:|---:|---:|")
    rows = [(w, t, "ns", format_ns) for w, t in WORKLOADS]
    rows += [(w, "heap bytes/key " + t, f, lambda v: "%.1f" % v)
             for w, f, t in HEAP_ROWS]
    for workload, title, field, fmt in rows:
        for n in sizes:
            ours = results.get((workload, structure, n), {}).get(field)
            theirs = [results.get((workload, p, n), {}).get(field) for p in peers]
            if ours is None or None in theirs:
                continue
            print("| %s | %s | %s | %s | %s | %.2f | %.2f |" % (
                title, size_label(n), fmt(ours), fmt(theirs[0]), fmt(theirs[1]),
                ours / theirs[0], ours / theirs[1]))


def goals(path, structure):
    """Prints the goals' table: the ratios to absl::btree_map at N = 10^5,
    10^6 and 2 x 10^6 (at every N when none was run), and at 10^7 when it
    was, met or not."""
    _, results = load(path)
    order = structure.split("_")[1]

    def get(workload, s, n, field="ns"):
        return results.get((workload, s, n), {}).get(field)

    _, present = axes(results)
    sizes = [n for n in GOAL_SIZES if n in present] or present
    if LARGE in present and LARGE not in sizes:
        sizes.append(LARGE)
    print("| goal | " + " | ".join("N = %s" % size_label(n) for n in sizes)
          + " |")
    print("|---|" + "---|" * len(sizes))
    titles = dict(WORKLOADS)

    def verdict(ratio, most):
        if most is None:
            return "%.2f" % ratio
        return "%.2f %s" % (ratio, "met" if ratio <= most else
                            "missed by %.0f %%" % (100 * (ratio / most - 1)))

    rows = []
    cells = []
    for n in sizes:
        ours = get("insert_random", structure, n, "heap_bytes_per_key")
        absl = get("insert_random", "absl_btree", n, "heap_bytes_per_key")
        cells.append(verdict(ours / absl, GOAL_HEAP) if ours and absl else "")
    rows.append(("heap/key after random insertion ÷ absl ≤ %.2f" % GOAL_HEAP,
                 cells))
    for workload, prefix, most, most_small in GOALS:
        s = "%s_%s" % (prefix, order)
        cells = []
        for n in sizes:
            ours, absl = get(workload, s, n), get(workload, "absl_btree", n)
            if workload == "search_batch":
                absl = get("search_hit", "absl_btree", n)
            if n == LARGE:
                bound = GOALS_LARGE.get(workload) if prefix == "index" else None
            else:
                bound = most_small if n <= 100000 else most
            cells.append(verdict(ours / absl, bound) if ours and absl else "")
        title = "%s%s: ÷ absl ≤ %.2f" % (
            titles[workload], ", BPTreeMap" if prefix == "facade" else "",
            most)
        if most_small != most:
            title += " (10^5: ≤ %.2f)" % most_small
        if LARGE in sizes and workload in GOALS_LARGE and prefix == "index":
            title += " (10^7: ≤ %.2f)" % GOALS_LARGE[workload]
        rows.append((title, cells))
    for title, cells in rows:
        print("| %s | %s |" % (title, " | ".join(cells)))


def main(argv):
    if len(argv) == 4 and argv[1] == "--summary":
        summary(argv[2], argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "--strip":
        document, _ = load(argv[2])
        write_stripped(document, argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "--goals":
        goals(argv[2], argv[3])
        return 0
    if len(argv) >= 4 and argv[1] == "--compare":
        compare(argv[2], argv[3], set(argv[4:]))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    document, results = load(argv[1])
    os.makedirs(argv[2], exist_ok=True)
    write_stripped(document, os.path.join(argv[2], "benchmarks.json"))
    write_markdown(results, os.path.join(argv[2], "performance.md"))
    write_plot(results, os.path.join(argv[2], "benchmarks.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
