#!/usr/bin/env python3
"""The test-dependency check against altered install lists and small test trees."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-test-deps.py"
INSTALL = ROOT / "scripts" / "install-deps.sh"


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True)


class TestDependencyCheck(unittest.TestCase):
    def folder(self) -> pathlib.Path:
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return pathlib.Path(tmp.name)

    def install_script_without(self, package: str) -> pathlib.Path:
        text = INSTALL.read_text()
        changed = "\n".join(" ".join(w for w in line.split(" ") if w != package) for line in text.splitlines())
        self.assertNotEqual(text.strip(), changed.strip(), f"{package} is not in the install list")
        path = self.folder() / "install-deps.sh"
        path.write_text(changed + "\n")
        return path

    def test_a_package_taken_from_the_install_list_is_named(self):
        for package in ["libreoffice-calc", "libreoffice-gtk3", "tesseract-ocr-chi-sim", "xdotool"]:
            with self.subTest(package=package):
                result = run("--install-script", str(self.install_script_without(package)))
                self.assertEqual(result.returncode, 1)
                self.assertIn(package, result.stdout)

    def test_a_test_that_starts_or_needs_an_unlisted_package_is_named(self):
        tests = self.folder() / "tests"
        (tests / "x11").mkdir(parents=True)
        # xdg-mime is installed (xdg-utils) but no test started it before.
        (tests / "x11" / "new_test.cpp").write_text(
            'auto mime = testing::find_program("xdg-mime");\n'
            'TEST(A, B) { SARVIK_NEEDS("no-such-package-of-ours"); }\n')
        result = run("--tests", str(tests))
        self.assertEqual(result.returncode, 1)
        self.assertIn("starts xdg-mime", result.stdout)
        self.assertIn("needs no-such-package-of-ours", result.stdout)


if __name__ == "__main__":
    unittest.main()
