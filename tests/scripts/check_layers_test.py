#!/usr/bin/env python3
"""The layer check against small trees: what it passes, what it refuses."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"

DOC = """# Architecture

## Layers

| level | folder | holds |
|---|---|---|
| 0 | `src/core` | basics |
| 1 | `src/db`, `src/settings` | storage |
| 2 | `src/app` | the program, with `src/app/shell` inside |

## Threads

| 9 | `src/later` | a table of another section is not the layer table |
"""


def run(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def tree(self, files: dict[str, str]) -> pathlib.Path:
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        root = pathlib.Path(tmp.name)
        (root / "docs").mkdir()
        (root / "docs" / "ARCHITECTURE.md").write_text(DOC)
        for name, text in files.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return root

    def test_downward_and_own_includes_pass(self):
        root = self.tree({
            "core/a.h": '#include "core/b.h"\n#include <vector>\n',
            "db/x.cpp": '#include "core/a.h"\n#include "db/y.h"\n',
            "app/shell/deep/z.cpp": '#include "settings/s.h"\n#include "app/q.h"\n#include "core/a.h"\n',
            "settings/s.h": '// #include "app/q.h" is a comment, not an include\n',
        })
        result = run(root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_refused_includes(self):
        cases = {
            "upward from a nested file": ("core/deep/n.cpp", '#include "db/x.h"\n', "src/core (level 0) includes src/db"),
            "upward in a header": ("db/x.h", '#pragma once\n  #  include "app/q.h"\n', "db/x.h:2"),
            "sideways on one level": ("db/x.cpp", '#include "settings/s.h"\n', "src/db (level 1) includes src/settings"),
        }
        for name, (path, text, expected) in cases.items():
            with self.subTest(name):
                root = self.tree({path: text, "core/ok.h": '#include "core/x.h"\n'})
                result = run(root)
                self.assertEqual(result.returncode, 1, name)
                self.assertIn(expected, result.stderr)

    def test_unplaced_folder_and_missing_table_fail(self):
        root = self.tree({"later/l.cpp": '#include "core/a.h"\n'})
        result = run(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/later: not placed", result.stderr)

        (root / "docs" / "ARCHITECTURE.md").write_text("# Architecture\n")
        result = run(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no layer table", result.stderr)


if __name__ == "__main__":
    unittest.main()
