#!/usr/bin/env python3
"""Checks that the commands the markdown pages give name what exists.

    tools/check_commands.py [--tests-dir DIR] [FILE.md ...]

With no FILE, README.md and every page under docs/. Running each command on
a clean clone takes too long for CI; this checks what can be read from the
tree instead, in every fenced ```sh block (only the `$ ` lines of a block
that shows a terminal session) and in every inline `--gtest_filter`:

  - `cmake --preset P`, `cmake --build --preset P`, `ctest --preset P` and
    `cmake --workflow --preset P` name a preset of that kind in
    CMakePresets.json;
  - `--target T` names a target the CMake files declare, and `-DVAR=...` a
    cache variable they declare (or one of CMake's own, CMAKE_*);
  - `bash X`, `python3 X` and a command given as a path name a file of the
    tree (executable, when it is run directly), and a path under build/P/
    names a configure preset's tree and one of the project's programs (or
    the Debian package of the current version);
  - any other argument that is a path into the tree (docs/..., tools/...,
    fuzz/..., a glob too) exists, relative to where earlier `cd`s of the
    block left the shell;
  - `tests/NAME --gtest_filter=PATTERN` selects at least one test: as the
    built program lists them, when --tests-dir holds it (CTest passes its
    build's tests/), else as tests/**/NAME.cpp defines them (where a
    parameterised test's generated names could match, it is given the
    benefit of the doubt).

Prints each fault as FILE:LINE: COMMAND: why, and exits 1 if there is any.
"""
import fnmatch
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TREE_TOPS = {"apps", "bench", "cmake", "docs", "fuzz", "include", "src",
             "tests", "tools", ".ci"}
FENCE = re.compile(r"^\s*```(\w*)")
INLINE_CODE = re.compile(r"`([^`]*)`")
CONTROL = {"&&", "||", ";", "|", "&"}
# Words that start a command without being it.
PREFIXES = {"time", "then", "do", "else"}


def cmake_files():
    return [p for p in ROOT.rglob("*") if (p.name == "CMakeLists.txt" or p.suffix == ".cmake")
            and not {"build", ".git", "node_modules"} & set(p.relative_to(ROOT).parts)
            # The consumer is a project of its own.
            and not p.is_relative_to(ROOT / "tests" / "consumer")]


def read_project():
    """The presets by kind, the declared targets, program names and cache
    variables, and the Debian packages' file name prefixes."""
    presets_json = json.loads((ROOT / "CMakePresets.json").read_text())
    presets = {kind: {p["name"]: p for p in presets_json.get(kind + "Presets", [])}
               for kind in ("configure", "build", "test", "workflow")}
    targets, programs, variables = set(), set(), set()
    packages = set()
    version = None
    for path in cmake_files():
        text = re.sub(r"#[^\n]*", "", path.read_text())
        for m in re.finditer(r"\badd_(?:executable|library|custom_target)\(\s*([\w:.-]+)\s", text):
            targets.add(m.group(1))
        programs.update(re.findall(r"\bOUTPUT_NAME\s+([\w.-]+)", text))
        # The test and fuzz functions name their targets dirindex_NAME, the
        # programs NAME.
        for m in re.finditer(r"\bdirindex_(?:test|fuzz_target)\(\s*(?:[\w/]*/)?(\w+)", text):
            targets.add("dirindex_" + m.group(1))
            programs.add(m.group(1))
        variables.update(re.findall(r"\boption\(\s*(\w+)", text))
        variables.update(re.findall(r"\bset\(\s*(\w+)[^)]*?\bCACHE\b", text, re.S))
        packages.update(re.findall(
            r"\bset\(\s*CPACK_DEBIAN_\w+_PACKAGE_NAME\s+([\w.+-]+)", text))
        m = re.search(r"\bproject\(\s*\w+\s+VERSION\s+([\d.]+)", text)
        if m and path.parent == ROOT:
            version = m.group(1)
    debs = sorted(f"{package}_{version}_" for package in packages) if version else []
    return presets, targets, programs, variables, debs


PRESETS, TARGETS, PROGRAMS, VARIABLES, DEB_PREFIXES = read_project()


def build_trees():
    trees = {}
    for name, preset in PRESETS["configure"].items():
        binary = preset.get("binaryDir", "").replace("${sourceDir}/", "")
        if binary:
            trees[binary] = name
    return trees


BUILD_TREES = build_trees()


def test_names(executable):
    """The tests that tests/**/executable.cpp defines, as (name, open) pairs:
    a plain test's full name, open False; a parameterised test's instances'
    common start PREFIX/Suite.Name/, open True (the rest is generated). None
    when there is no such file."""
    sources = list((ROOT / "tests").rglob(executable + ".cpp"))
    if not sources:
        return None
    names = []
    for source in sources:
        text = source.read_text()
        for m in re.finditer(r"\bTEST(?:_F)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", text):
            names.append((f"{m.group(1)}.{m.group(2)}", False))
        prefixes = {}
        for m in re.finditer(r"\bINSTANTIATE_TEST_SUITE_P\(\s*(\w*)\s*,\s*(\w+)", text):
            prefixes.setdefault(m.group(2), []).append(m.group(1))
        for m in re.finditer(r"\bTEST_P\(\s*(\w+)\s*,\s*(\w+)\s*\)", text):
            for prefix in prefixes.get(m.group(1), [""]):
                start = f"{prefix}/" if prefix else ""
                names.append((f"{start}{m.group(1)}.{m.group(2)}/", True))
    return names


def glob_could_match(text, pattern, open_end):
    """Whether the gtest pattern (* and ?) matches text, or, when open_end,
    text followed by some string."""
    # reach[j]: text[:i] can be matched by pattern[:j].
    reach = [True] + [False] * len(pattern)
    for j, c in enumerate(pattern):
        reach[j + 1] = reach[j] and c == "*"
    for ch in text:
        nxt = [False] * (len(pattern) + 1)
        for j, c in enumerate(pattern):
            if c == "*":
                nxt[j + 1] = nxt[j] or reach[j + 1] or reach[j]
            elif c == "?" or c == ch:
                nxt[j + 1] = reach[j]
        reach = nxt
    # Past the text an open end matches any rest of the pattern.
    return any(reach) if open_end else reach[-1]


def filter_selects(pattern, names):
    """Whether a --gtest_filter (POSITIVE[-NEGATIVE], each ':'-separated)
    could select one of names."""
    positive, _, negative = pattern.partition("-")
    positives = positive.split(":") if positive else ["*"]
    negatives = negative.split(":") if negative else []
    for name, open_end in names:
        if any(glob_could_match(name, p, open_end) for p in positives) and (
                open_end or not any(fnmatch.fnmatchcase(name, n) for n in negatives)):
            return True
    return False


def listed_tests(program, pattern):
    """The number of tests a built test program selects with pattern."""
    run = subprocess.run([str(program), "--gtest_list_tests", "--gtest_filter=" + pattern],
                         capture_output=True, text=True, timeout=60, check=False)
    return sum(1 for line in run.stdout.split("\n") if line.startswith("  "))


def relative(cwd, word):
    """The tree path that word names from cwd (a path relative to ROOT), or
    None when it is not inside the tree."""
    word = word.replace("$PWD/", "")
    if word.startswith("/") or word.startswith("~") or "$" in word:
        return None
    path = os.path.normpath(os.path.join(cwd, word))
    if path.startswith(".."):
        return None
    return path


class Checker:
    def __init__(self, tests_dir=None):
        self.faults = []
        self.tests_dir = tests_dir

    def fault(self, where, command, why):
        self.faults.append(f"{where}: {command}: {why}")

    def check_build_path(self, where, command, path, run):
        """path is under build/: its tree is a preset's, and it names a
        program of the project or the package."""
        parts = path.split("/")
        tree = "/".join(parts[:2])
        if tree not in BUILD_TREES:
            self.fault(where, command, f"{tree}/ is no configure preset's build tree")
            return
        if len(parts) == 2:
            return
        name = parts[-1]
        if run and name not in PROGRAMS:
            self.fault(where, command, f"{name}: no target builds a program of that name")
        if name.endswith(".deb") and DEB_PREFIXES and not name.startswith(tuple(DEB_PREFIXES)):
            self.fault(where, command,
                       f"{name}: the packages are " + ", ".join(p + "<arch>.deb" for p in DEB_PREFIXES))

    def check_path(self, where, command, cwd, word, run):
        path = relative(cwd, word)
        if path is None:
            return
        top = path.split("/")[0]
        if top == "build":
            self.check_build_path(where, command, path, run)
            return
        if top not in TREE_TOPS:
            return
        matches = list(ROOT.glob(path)) if any(c in path for c in "*?[") else [ROOT / path]
        if not any(m.exists() for m in matches):
            self.fault(where, command, f"{word}: no such file in the tree")
        elif run and not os.access(matches[0], os.X_OK):
            self.fault(where, command, f"{word}: not executable")

    def check_command(self, where, words, cwd, text):
        """Checks one simple command; returns the cwd after it."""
        while words and (words[0] in PREFIXES or re.match(r"^\w+=", words[0])):
            words = words[1:]
        if words[:1] == ["taskset"]:
            words = words[3:] if len(words) > 2 and words[1] == "-c" else words[2:]
        if not words:
            return cwd
        program, args = words[0], words[1:]
        if program == "cd":
            target = relative(cwd, args[0]) if args else None
            return target if target is not None else cwd
        if program in ("cmake", "ctest"):
            self.check_cmake(where, text, program, args, cwd)
            return cwd
        if program in ("bash", "sh", "python3"):
            scripts = [a for a in args if not a.startswith("-")]
            if scripts:
                self.check_path(where, text, cwd, scripts[0], run=False)
                args = scripts[1:]
        elif "/" in program:
            self.check_path(where, text, cwd, program, run=True)
            self.check_gtest_filter(where, text, program, args)
        # Of the other words, those that are paths.
        for arg in args:
            value = arg.split("=", 1)[1] if re.match(r"^-[-\w]+=", arg) else arg
            if "/" in value and not value.startswith("-"):
                self.check_path(where, text, cwd, value, run=False)
        return cwd

    def check_cmake(self, where, text, program, args, cwd):
        kind = "test" if program == "ctest" else "configure"
        if "--build" in args:
            kind = "build"
        if "--workflow" in args:
            kind = "workflow"
        i = 0
        while i < len(args):
            arg = args[i]
            if arg == "--preset" and i + 1 < len(args):
                if args[i + 1] not in PRESETS[kind]:
                    self.fault(where, text, f"no {kind} preset '{args[i + 1]}'")
                i += 2
                continue
            if arg == "--target":
                i += 1
                while i < len(args) and not args[i].startswith("-"):
                    if args[i] not in TARGETS:
                        self.fault(where, text, f"no target '{args[i]}'")
                    i += 1
                continue
            if arg.startswith("-D"):
                name = re.match(r"-D(\w+)", arg).group(1)
                if name not in VARIABLES and not name.startswith("CMAKE_"):
                    self.fault(where, text, f"no cache variable {name}")
                value = arg.split("=", 1)[1] if "=" in arg else ""
                if value:
                    self.check_path(where, text, cwd, value, run=False)
            elif arg in ("--install", "-S", "-B") and i + 1 < len(args):
                self.check_path(where, text, cwd, args[i + 1], run=False)
                i += 1
            i += 1

    def check_gtest_filter(self, where, text, program, args):
        for arg in args:
            if not arg.startswith("--gtest_filter="):
                continue
            name = pathlib.PurePath(program).name
            pattern = arg.split("=", 1)[1]
            built = self.tests_dir / name if self.tests_dir else None
            if built and os.access(built, os.X_OK):
                if listed_tests(built, pattern) == 0:
                    self.fault(where, text, f"{arg} selects none of {built.name}'s tests")
                continue
            names = test_names(name)
            if names is None:
                self.fault(where, text, f"no tests/**/{name}.cpp")
            elif not filter_selects(pattern, names):
                self.fault(where, text, f"{arg} selects none of its tests")

    def check_line(self, where, line, cwd):
        """Checks a line of shell; returns the cwd after it (a subshell's cd
        ends with its parenthesis)."""
        try:
            lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
            lexer.whitespace_split = True
            lexer.commenters = "#"
            tokens = list(lexer)
        except ValueError as error:
            self.fault(where, line.strip(), f"does not parse: {error}")
            return cwd
        saved = []
        words = []
        for token in tokens + [";"]:
            if token in CONTROL or token in ("(", ")"):
                if words:
                    cwd = self.check_command(where, words, cwd, line.strip())
                    words = []
                if token == "(":
                    saved.append(cwd)
                elif token == ")" and saved:
                    cwd = saved.pop()
            else:
                words.append(token)
        return cwd

    def check_page(self, page):
        name = os.path.relpath(page, ROOT)
        lines = page.read_text().split("\n")
        block = None  # the lines of the open sh block: (number, text)
        lang = None
        for number, line in enumerate(lines, 1):
            m = FENCE.match(line)
            if m:
                if lang is None:
                    lang, block = m.group(1), []
                else:
                    if lang == "sh":
                        self.check_block(name, block)
                    lang = block = None
                continue
            if lang is not None:
                block.append((number, line))
                continue
            for code in INLINE_CODE.findall(line):
                if "--gtest_filter=" in code:
                    self.check_line(f"{name}:{number}", code, ".")

    def check_block(self, name, block):
        session = any(text.startswith("$ ") for _, text in block)
        cwd = "."
        pending = ""
        for number, text in block:
            if session:
                if not text.startswith("$ "):
                    continue
                text = text[2:]
            if text.rstrip().endswith("\\"):
                pending += text.rstrip()[:-1] + " "
                continue
            cwd = self.check_line(f"{name}:{number}", pending + text, cwd)
            pending = ""


def main(argv):
    args = argv[1:]
    tests_dir = None
    if args[:1] == ["--tests-dir"] and len(args) > 1:
        tests_dir = pathlib.Path(args[1]).resolve()
        args = args[2:]
    pages = [pathlib.Path(a).resolve() for a in args] or (
        [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md")))
    checker = Checker(tests_dir)
    for page in pages:
        checker.check_page(page)
    for fault in checker.faults:
        print(fault)
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
