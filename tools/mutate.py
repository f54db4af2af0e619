#!/usr/bin/env python3
"""Single-change mutation testing of chosen source files.

Each mutant changes one token or one line of one file: a comparison or an
arithmetic, logical or increment operator, an integer constant, an index, a
boolean literal, a deleted statement, or two swapped arguments of a call. It
is built in a scratch copy of the tree and the tests run against it; a
mutant that no longer compiles is not counted, one that fails a test (or
times out) is killed, and one that passes every test survives. No token
inside a comment or a string or character literal is changed, and nothing
inside a raw string literal (which may span lines). Each test run is a process group of its own, ended whole when
the run ends or times out, so that a hung mutant leaves no child running.

Each mutant's fate is printed as it is known. The report at the end gives
the counts per file and in total, then every survivor, one a line, as
FILE:LINE: CHANGE in file and line order: the list of what lives, which
--only takes back to retry chosen ones.

    tools/mutate.py [--jobs N] [--scratch DIR] [--list] [--only REGEX]
                    [--quick-tests T,...] [--full-tests REGEX] FILE...

FILE is relative to the tree's root (src/bptree/bptree_delete.cpp). Each of the N
workers (at most 6; 3 by default) builds in its own copy under the scratch
directory with the default preset's flags (-O3, AddressSanitizer and
UndefinedBehaviorSanitizer), so memory errors kill mutants too. The tests run
in two stages: first the quick ones (--quick-tests, without the largest
randomised cases, stopping at the first failure), where most mutants die;
whatever lives is built whole and given every test with ctest (two at a
time per worker, as it builds), or those --full-tests names. --list prints the mutants without building
any.
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Token swaps, tried on every code token that matches. Longest first, so that
# "<=" is never read as "<".
SWAPS = [
    ("<<", None),  # streams and shifts: left alone
    (">>", None),
    ("->", None),
    ("::", None),
    ("<=", "<"),
    (">=", ">"),
    ("==", "!="),
    ("!=", "=="),
    ("&&", "||"),
    ("||", "&&"),
    ("++", "--"),
    ("--", "++"),
    ("+=", "-="),
    ("-=", "+="),
    ("<", "<="),
    (">", ">="),
    ("+", "-"),
    ("-", "+"),
    ("*", "/"),
    ("/", "*"),
    ("%", "*"),
]
TOKEN = re.compile(
    "|".join(re.escape(a) for a, _ in SWAPS)
    + r"|\btrue\b|\bfalse\b|\b\d+\b|\[[^\[\]]+\]|!(?!=)"
)
# A template's angle brackets, which are no comparison: static_cast<int>,
# allocate<T>(...), std::vector<uint64_t>.
TEMPLATE = re.compile(r"\b\w+<[\w:\s\*,]*>")
CALL = re.compile(r"\b(\w+)\(([^(),]+),\s*([^(),]+)([,)])")


def code_spans(line):
    """The parts of line outside string and character literals and comments,
    as (start, end) pairs."""
    spans, start, i, quote = [], 0, 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote, start = None, i + 1
        elif c in "\"'":
            spans.append((start, i))
            quote = c
        elif line.startswith("//", i):
            spans.append((start, i))
            return spans
        i += 1
    if not quote:
        spans.append((start, len(line)))
    return spans


# What opens a raw string literal: R"delim( with an optional encoding prefix.
RAW_STRING = re.compile(r'(?<!\w)(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')


def without_raw_strings(lines):
    """lines with every character of a raw string literal (prefix, quotes and
    delimiters included) turned to a space, so that nothing inside one, which
    may span lines and holds no escapes, reads as code. An ordinary string or
    character literal, or a comment, that holds R"( is taken for one too: the
    cost is a few mutants skipped, never one made inside a literal."""
    masked, close = [], None
    for line in lines:
        chars, i = list(line), 0
        while i < len(line):
            if close is None:
                opened = RAW_STRING.search(line, i)
                if opened is None:
                    break
                start, i = opened.start(), opened.end()
                close = ")" + opened.group(1) + '"'
            else:
                start = i
            end = line.find(close, i)
            stop = len(line) if end < 0 else end + len(close)
            chars[start:stop] = " " * (stop - start)
            i = stop
            if end >= 0:
                close = None
        masked.append("".join(chars))
    return masked


def mutants_of(path):
    """Yields (line index, description, new line) for every mutant of the
    file, skipping preprocessor lines, comments and raw string literals."""
    original = path.read_text().split("\n")
    # Matched on the masked lines; each mutant changes the original line at
    # the same column, the masked one having kept every column.
    lines = without_raw_strings(original)
    in_block_comment = False
    for n, line in enumerate(lines):
        stripped = line.strip()
        if in_block_comment:
            in_block_comment = "*/" not in stripped
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("#", "//")):
            continue
        templated = set()
        for m in TEMPLATE.finditer(line):
            templated.update(range(m.start(), m.end()))
        for start, end in code_spans(line):
            for m in TOKEN.finditer(line, start, end):
                token = m.group(0)
                if m.start() in templated:
                    continue
                for replacement in replacements(token, line, m.start()):
                    new = (original[n][: m.start()] + replacement +
                           original[n][m.end() :])
                    yield n, f"{token} -> {replacement}", new
        # A statement deleted: a whole one-line statement after another
        # statement or a brace; declarations and returns left alone (without
        # them the file does not compile, or falls off a function's end).
        previous = next(
            (p.strip() for p in reversed(lines[:n]) if p.strip()), "")
        if (
            line == original[n]
            and stripped.endswith(";")
            and stripped.count("(") == stripped.count(")")
            and previous.endswith((";", "{", "}"))
            and not re.match(
                r"(return\b|using\b|}|const\b|auto\b|int\b|bool\b|"
                r"uint64_t\b|int64_t\b|size_t\b|char\b|va_list\b|"
                r"[A-Z]\w* \*?\w+( =|;))",
                stripped,
            )
        ):
            yield n, "statement deleted", ""
        for m in CALL.finditer(line):
            if m.group(1) in ("if", "for", "while", "switch", "sizeof"):
                continue
            a, b = m.group(2).strip(), m.group(3).strip()
            declaration = re.compile(r"^(const )?[\w:]+ \**\w+$")
            if a != b and not declaration.match(a) and not declaration.match(b):
                new = (
                    original[n][: m.start(2)]
                    + b
                    + ", "
                    + a
                    + original[n][m.end(3) :]
                )
                yield n, f"arguments swapped: {m.group(1)}({a}, {b})", new
    return


def replacements(token, line, at):
    if token == "true":
        return ["false"]
    if token == "false":
        return ["true"]
    if token == "!":
        return [""]
    if token.isdigit():
        value = int(token)
        return sorted({str(value + 1), str(max(value - 1, 0))} - {token})
    if token.startswith("["):
        inner = token[1:-1]
        if inner.strip().isdigit():  # the constant's own mutants cover it
            return []
        return [f"[{inner} + 1]", f"[{inner} - 1]"]
    before = line[:at].rstrip()
    for a, b in SWAPS:
        if token == a:
            if b is None:
                return []
            # A unary sign, a dereference or a pointer declarator is no
            # arithmetic: only a binary operator between spaces is changed.
            if a in ("-", "+", "*", "/", "%") and not (
                line[at - 1 : at] == " "
                and line[at + 1 : at + 2] == " "
                and before
                and before[-1] not in "(,=!<>?:&|[{;"
                and not before.endswith("return")
            ):
                return []
            return [b]
    return []


def run_in_group(command, timeout, **kwargs):
    """Runs command in a process group of its own and returns its exit
    status, or None when it outlives timeout seconds. Either way the whole
    group is killed before this returns, so that nothing the command started
    (a death test's child, a program under test, a browser) runs on after
    it: a hung mutant leaves no process behind."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               start_new_session=True, **kwargs)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Worker:
    def __init__(self, scratch, index, quick_tests):
        self.quick_targets = [f"dirindex_{t}" for t in quick_tests]
        self.tree = scratch / f"tree{index}"
        self.build = self.tree / "build" / "mutate"

    def prepare(self):
        if self.tree.exists():
            shutil.rmtree(self.tree)
        shutil.copytree(
            ROOT,
            self.tree,
            ignore=shutil.ignore_patterns("build", ".git", "__pycache__"),
        )
        env = dict(os.environ)
        env.pop("CI", None)
        subprocess.run(
            [
                "cmake",
                "-S",
                str(self.tree),
                "-B",
                str(self.build),
                "-G",
                "Ninja",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g",
                "-DDIRINDEX_SANITIZE=ON",
                "-DDIRINDEX_WERROR=OFF",
                "-DDIRINDEX_INSTALL=OFF",
            ],
            check=True,
            capture_output=True,
            env=env,
        )
        self.compile(self.quick_targets)

    def compile(self, targets=()):
        command = ["cmake", "--build", str(self.build), "-j", "2"]
        if targets:
            command += ["--target", *targets]
        return subprocess.run(command, capture_output=True).returncode == 0

    def run(self, relative, n, new_line, quick_tests, quick_filter,
            full_tests):
        target = self.tree / relative
        original = target.read_text()
        lines = original.split("\n")
        lines[n] = new_line
        target.write_text("\n".join(lines))
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=1:halt_on_error=1"
        env["UBSAN_OPTIONS"] = "halt_on_error=1"
        try:
            # First the tests of the mutated module without their largest
            # randomised cases, stopping at the first failure: most mutants
            # die there in a second. Whatever lives is built whole and given
            # every test. They run in the build tree, as ctest runs them, so
            # that a mutant which writes a file leaves it there.
            if not self.compile(self.quick_targets):
                return "uncompiled"
            for test in quick_tests:
                status = run_in_group(
                    [str(self.build / "tests" / test), "--gtest_fail_fast",
                     f"--gtest_filter={quick_filter}"],
                    120, env=env, cwd=self.build)
                if status != 0:  # failed, or timed out
                    return "killed"
            if not self.compile():
                return "uncompiled"
            # ctest ends a test that outlives its own timeout; the group's
            # end takes whatever that test had started.
            # A --full-tests that matches no test must not pass every mutant.
            ctest = ["ctest", "--test-dir", str(self.build),
                     "--stop-on-failure", "--timeout", "120", "--parallel", "2",
                     "--no-tests=error"]
            if full_tests:
                ctest += ["--tests-regex", full_tests]
            status = run_in_group(ctest, 3600, env=env)
            return "survived" if status == 0 else "killed"
        finally:
            target.write_text(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--scratch", type=pathlib.Path)
    parser.add_argument("--list", action="store_true")
    parser.add_argument(
        "--shard", default="0/1",
        help="I/N: only every N-th mutant from the I-th, to split a run")
    parser.add_argument(
        "--only", type=re.compile,
        help="only the mutants whose line 'FILE:LINE: CHANGE' (as printed) "
        "this regular expression finds, to retry survivors")
    parser.add_argument(
        "--quick-tests",
        default="bptree_delete_test,bptree_cursor_test,bptree_bulk_load_test,"
        "bptree_examine_test,bptree_print_test,bptree_test,BPTreeMap_test,"
        "explorer_test",
        help="test executables of the first stage, comma-separated")
    parser.add_argument(
        "--quick-filter", default="-*100000*:*150000*:*300000*",
        help="their --gtest_filter in the first stage")
    parser.add_argument(
        "--full-tests",
        help="a ctest --tests-regex for the second stage, in place of every "
        "test: for a file that few tests can see, such as a header that only "
        "some include")
    args = parser.parse_args()
    if not 1 <= args.jobs <= 6:
        sys.exit("--jobs: 1 ... 6")

    mutants = []
    for relative in args.files:
        for n, what, new in mutants_of(ROOT / relative):
            mutants.append((relative, n, what, new))
    if args.only:
        mutants = [m for m in mutants
                   if args.only.search(f"{m[0]}:{m[1] + 1}: {m[2]}")]
    shard, shards = (int(x) for x in args.shard.split("/"))
    mutants = mutants[shard::shards]
    if args.list:
        for relative, n, what, new in mutants:
            print(f"{relative}:{n + 1}: {what}: {new.strip()}")
        print(f"{len(mutants)} mutants")
        return

    scratch = args.scratch or pathlib.Path(tempfile.mkdtemp(prefix="mutate-"))
    scratch.mkdir(parents=True, exist_ok=True)
    quick_tests = args.quick_tests.split(",")
    workers = [Worker(scratch, i, quick_tests) for i in range(args.jobs)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(Worker.prepare, workers))
    free = list(workers)
    lock = threading.Lock()

    def run_one(mutant):
        with lock:
            worker = free.pop()
        try:
            return mutant, worker.run(mutant[0], mutant[1], mutant[3],
                                      quick_tests, args.quick_filter,
                                      args.full_tests)
        finally:
            with lock:
                free.append(worker)

    counts = {"killed": 0, "survived": 0, "uncompiled": 0}
    per_file = {relative: {"killed": 0, "survived": 0, "uncompiled": 0}
                for relative in args.files}
    survivors = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, ((relative, n, what, new), fate) in enumerate(
                pool.map(run_one, mutants), 1):
            counts[fate] += 1
            if done % 25 == 0:
                print(f"{done}/{len(mutants)}: {counts}", file=sys.stderr,
                      flush=True)
            per_file[relative][fate] += 1
            if fate == "survived":
                survivors.append((args.files.index(relative), n, relative, what))
                print(f"SURVIVED {relative}:{n + 1}: {what}: {new.strip()}",
                      flush=True)
            else:
                print(f"{fate} {relative}:{n + 1}: {what}", flush=True)
    for relative, c in per_file.items():
        print(f"{relative}: {c['killed']} killed, {c['survived']} survived, "
              f"{c['uncompiled']} did not compile")
    print(f"total: {counts['killed']} killed, {counts['survived']} survived, "
          f"{counts['uncompiled']} did not compile, of {len(mutants)}")
    print(f"survivors: {len(survivors)}")
    for _, n, relative, what in sorted(survivors):
        print(f"{relative}:{n + 1}: {what}")
    if not args.scratch:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
