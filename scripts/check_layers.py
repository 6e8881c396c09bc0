#!/usr/bin/env python3
"""Checks that every #include "..." under src/ points to its own layer or one below.

The layers, bottom up, are the rows of LAYERS, each the folders (or files) of
src/ that share a rank; they may include each other. A file belongs to the
longest name that holds it; a file that no row holds fails the check, so a new
subsystem starts by adding its row. Within the subsystems, each may include
only those before it, so each has a row of its own.

  scripts/check_layers.py          # a summary, and every include that points up
  scripts/check_layers.py --list   # every include with both layers
"""
import pathlib
import re
import sys

LAYERS = [
    ["core"],
    ["platform"],
    ["dispatch", "context"],
    # The subsystems, in the order they build on each other.
    ["settings"],
    ["game"],
    ["sync/lua"],
    ["sync/shape"],
    ["sync/saved"],
    ["auth"],
    ["sync/state"],
    ["sync/upload"],
    ["sync/inbox"],
    ["sync/chat"],
    ["addon"],
    ["update"],
    # The composition root, the toolkit's adapters, the program.
    ["lib"],
    ["shell", "tray"],
    ["main.cpp"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def row_of(path):
    """The (name, rank) of the longest row that holds the path below src/, or None."""
    best = None
    for rank, names in enumerate(LAYERS):
        for name in names:
            if path == name or path.startswith(name + "/"):
                if best is None or len(name) > len(best[0]):
                    best = (name, rank)
    return best


def main():
    listing = "--list" in sys.argv[1:]
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    count = 0
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        here = file.relative_to(src).as_posix()
        own = row_of(here)
        if own is None:
            problems.append(f"{here}: in no layer; add its folder to LAYERS in {pathlib.Path(__file__).name}")
            continue
        for target in INCLUDE.findall(file.read_text(encoding="utf-8")):
            count += 1
            other = row_of(target)
            if other is None:
                problems.append(f"{here}: includes {target}, which is in no layer")
                continue
            upward = other[1] > own[1]
            if listing:
                mark = "UP " if upward else "   "
                print(f"{mark}{here} [{own[0]} {own[1]}] -> {target} [{other[0]} {other[1]}]")
            if upward:
                problems.append(f"{here} [{own[0]}] includes {target} [{other[0]}], a higher layer")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layers: {len(problems)} of {count} includes under src/ break the layering", file=sys.stderr)
        return 1
    print(f"layers: {count} includes under src/, none points to a higher layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
