#!/usr/bin/env python3
"""Checks the relative links of the tree's markdown pages.

    tools/check_links.py [FILE.md ...]

With no FILE, every *.md of the tree outside build/ and .git/. For each
link or image outside code, [text](target) or ![text](target), whose target
is not a URL: the path, relative to the page, must exist, and a #anchor
must name a heading of the page it points to (or of this page, for a bare
#anchor), as the anchors of rendered headings are made: lower case, spaces
to hyphens, punctuation dropped, a repeated heading numbered -1, -2, ...
Prints each broken link as FILE:LINE: TARGET: why, and exits 1 if there is
any.
"""
import functools
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"`[^`]*`")


def prose_lines(path):
    """Yields (line number, line) outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(path.read_text().split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path):
    seen = {}
    found = set()
    for _, line in prose_lines(path):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return frozenset(found)


def broken_links(page):
    for number, line in prose_lines(page):
        for m in LINK.finditer(INLINE_CODE.sub("", line)):
            target = m.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):  # a URL or mailto:
                continue
            path_part, _, anchor = target.partition("#")
            linked = (page.parent / path_part).resolve() if path_part else page
            if not linked.exists():
                yield number, target, "no such file"
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                yield number, target, f"no heading #{anchor} in {linked.name}"


def main(argv):
    pages = [pathlib.Path(a).resolve() for a in argv[1:]] or sorted(
        p for p in ROOT.rglob("*.md")
        if not {"build", ".git"} & set(p.relative_to(ROOT).parts))
    failures = 0
    for page in pages:
        for number, target, why in broken_links(page):
            print(f"{page.relative_to(ROOT)}:{number}: {target}: {why}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
