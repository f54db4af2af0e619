#!/usr/bin/env python3
"""Checks every header's include guard.

    tools/check_guards.py

Each .h of the tree (outside build/, .git/, node_modules/ and
tests/consumer/, whose own Array.h takes a plain guard on purpose) opens
with `#ifndef G` and `#define G` for one name G that starts with
DIRECTORY_INDEX_ and ends with _H_, and no two headers share a G: a plain
guard such as ARRAY_H_ would hide the header from a consumer whose own
header defines that name. Prints each fault as FILE: why, and exits 1 if
there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SKIP = {"build", ".git", "node_modules"}
# The pair must be the header's first directive: only comments and blank
# lines may stand before it.
GUARD = re.compile(
    r"\A(?:[ \t]*(?://[^\n]*)?\n)*#ifndef\s+(\w+)\s*\n#define\s+(\w+)\s*$", re.M)


def headers():
    for path in sorted(ROOT.rglob("*.h")):
        parts = path.relative_to(ROOT).parts
        if SKIP & set(parts) or parts[:2] == ("tests", "consumer"):
            continue
        yield path


def main():
    faults = []
    owner = {}
    for path in headers():
        name = path.relative_to(ROOT)
        m = GUARD.match(path.read_text())
        if not m or m.group(1) != m.group(2):
            faults.append(f"{name}: no #ifndef G / #define G pair")
            continue
        guard = m.group(1)
        if not (guard.startswith("DIRECTORY_INDEX_") and guard.endswith("_H_")):
            faults.append(f"{name}: guard {guard} is not DIRECTORY_INDEX_<NAME>_H_")
        if guard in owner:
            faults.append(f"{name}: guard {guard} is {owner[guard]}'s too")
        owner.setdefault(guard, name)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
