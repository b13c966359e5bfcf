#!/usr/bin/env python3
"""Fails when a source file includes a folder of a higher layer than its own.

The layers are the table under "## Layers" in docs/ARCHITECTURE.md: each row
names a level and the top-level folders of src/ on it. A file in src/<dir>/
may include its own folder and folders on lower levels only; a folder on the
same level is a sibling, not a dependency, and is refused too. A folder of
src/ that the table does not place is an error, so a new one gets a level.

usage: check_layers.py [ROOT]   (ROOT defaults to the tree holding this script)
"""

import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
FOLDER = re.compile(r"`src/([A-Za-z0-9_]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/', re.MULTILINE)
SOURCES = {".h", ".cpp", ".hpp", ".cc", ".in"}


def read_levels(doc: pathlib.Path) -> dict[str, int]:
    levels: dict[str, int] = {}
    in_section = False
    for line in doc.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Layers"
            continue
        m = ROW.match(line) if in_section else None
        if m:
            for folder in FOLDER.findall(m.group(2)):
                levels[folder] = int(m.group(1))
    return levels


def check(root: pathlib.Path) -> list[str]:
    doc = root / "docs" / "ARCHITECTURE.md"
    if not doc.is_file():
        return [f"{doc}: missing"]
    levels = read_levels(doc)
    if not levels:
        return [f"{doc}: no layer table under '## Layers'"]
    src = root / "src"
    problems = []
    for top in sorted(p for p in src.iterdir() if p.is_dir()):
        if top.name not in levels:
            problems.append(f"src/{top.name}: not placed in the layer table of docs/ARCHITECTURE.md")
            continue
        own = levels[top.name]
        for path in sorted(top.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if target == top.name or target not in levels:
                    continue
                if levels[target] >= own:
                    line = text.count("\n", 0, m.start()) + 1
                    rel = path.relative_to(root)
                    problems.append(
                        f"{rel}:{line}: src/{top.name} (level {own}) includes src/{target} (level {levels[target]})")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = check(root)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
