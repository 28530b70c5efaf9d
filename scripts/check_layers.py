#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own.

The layers, bottom up: base (bytes, text, dates, money, files, secret
envelopes), store (the database), http (requests, answers, the router, the
module descriptor), ledger, then the modules, which may include one another,
and app, the process that wires them together and that nothing includes.
"""
import pathlib
import re
import sys

RANK = {"base": 0, "store": 1, "http": 2, "ledger": 3, "app": 5}
MODULE_RANK = 4  # every other folder
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def rank(folder):
    return RANK.get(folder, MODULE_RANK)


def main():
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text()):
            if target == folder or not (src / target).is_dir():
                continue
            upward = rank(target) > rank(folder) or target == "app"
            # Modules may include each other; the ledger includes none of them.
            if rank(target) == MODULE_RANK and rank(folder) == MODULE_RANK:
                upward = False
            if upward:
                faults.append(f"{path.relative_to(src.parent)} includes {target}/ (above {folder}/)")
    for f in faults:
        print(f)
    print(f"layers: {len(faults)} upward include(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
