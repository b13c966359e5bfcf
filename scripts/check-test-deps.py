#!/usr/bin/env python3
"""Checks that scripts/install-deps.sh installs everything the tests start.

A test that starts a program the install step does not bring passes on the
machine where it was written and fails on the next fresh one. Three checks:

1. Every program and file in WHAT_TESTS_USE comes from the package named
   beside it (its owner, or a package it depends on), and that package is in
   install-deps.sh's PACKAGES.
2. Every package a test asks for with SARVIK_NEEDS(...) (C++) or
   needsPackages([...]) (the page's suites) is in PACKAGES.
3. Every program the tests start (found by how they start one: find_program,
   an argument list's first word, an absolute /usr/bin path, a spawn call, a
   line of a shell script) is in WHAT_TESTS_USE, unless the base system has it.

Usage: check-test-deps.py [--install-script FILE] [--tests DIR]
Exit 0 when all holds; else 1, with one line a fault.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# What the tests start or load, and the package that brings it.
WHAT_TESTS_USE = {
    # X server, window managers, compositors and X tools
    "Xvfb": "xvfb",
    "xdotool": "xdotool",
    "xmessage": "x11-utils",
    "zenity": "zenity",
    "xprop": "x11-utils",
    "setxkbmap": "x11-xkb-utils",
    "xclip": "xclip",
    "openbox": "openbox",
    "xfwm4": "xfwm4",
    "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd": "xfwm4",
    "metacity": "metacity",
    "xcompmgr": "xcompmgr",
    # session and accessibility buses, keyring
    "dbus-daemon": "dbus-daemon",
    "gdbus": "libglib2.0-bin",
    "/usr/libexec/at-spi-bus-launcher": "at-spi2-core",
    "gnome-keyring-daemon": "gnome-keyring",
    "secret-tool": "libsecret-tools",
    # input methods and their GTK modules and engines
    "ibus": "ibus",
    "ibus-daemon": "ibus",
    "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so": "ibus-gtk3",
    "/usr/libexec/ibus-engine-libpinyin": "ibus-libpinyin",
    "fcitx5": "fcitx5",
    "fcitx5-remote": "fcitx5",
    "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx5.so": "fcitx5-frontend-gtk3",
    "/usr/lib/x86_64-linux-gnu/fcitx5/libpinyin.so": "fcitx5-pinyin",
    # applications recorded in the real-desktop tests
    "chromium": "chromium",
    "firefox-esr": "firefox-esr",
    "soffice": "libreoffice-writer",
    "xterm": "xterm",
    "sakura": "sakura",
    "/usr/lib/libreoffice/program/libswlo.so": "libreoffice-writer",
    "/usr/lib/libreoffice/program/libsclo.so": "libreoffice-calc",
    "/usr/lib/libreoffice/program/libvclplug_gtk3lo.so": "libreoffice-gtk3",
    # recognition and its languages
    "tesseract": "tesseract-ocr",
    "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata": "tesseract-ocr-eng",
    "/usr/share/tesseract-ocr/5/tessdata/chi_sim.traineddata": "tesseract-ocr-chi-sim",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc": "fonts-noto-cjk",
    # readers of the exports
    "pandoc": "pandoc",
    "pdftotext": "poppler-utils",
    "pdfinfo": "poppler-utils",
    "pdfimages": "poppler-utils",
    "vips": "libvips-tools",
    "unzip": "unzip",
    "xmllint": "libxml2-utils",
    "pngcheck": "pngcheck",
    "/usr/bin/python3": "python3",
    "/usr/lib/python3/dist-packages/docx/__init__.py": "python3-docx",
    "/usr/lib/python3/dist-packages/yaml/__init__.py": "python3-yaml",
    "/usr/lib/python3/dist-packages/uno.py": "python3-uno",
    "desktop-file-validate": "desktop-file-utils",
    "xdg-open": "xdg-utils",
    # sound
    "pulseaudio": "pulseaudio",
    "pactl": "pulseaudio-utils",
    "paplay": "pulseaudio-utils",
    "espeak-ng": "espeak-ng",
    "sox": "sox",
    "soxi": "sox",
}

# Names that look like a started program but are not one.
NOT_STARTED = {
    "/usr/bin/editor",  # a made-up program path of a recorded window
}

# Started by the tests but not Debian's: the machine's own Node.js runs the
# page's suites (the install step's npm ci needs it before anything else).
MACHINE_PROGRAMS = {"node", "npm", "npx"}

# Priorities whose packages every Debian system has.
BASE_PRIORITIES = {"required", "important"}

SOURCE_SUFFIXES = {".cpp", ".h", ".ts", ".mjs", ".py", ".sh"}


def test_sources(tests: Path):
    # tests/scripts holds this check's own fixtures, which name faults on purpose.
    for path in sorted(tests.rglob("*")):
        if (path.suffix in SOURCE_SUFFIXES and path.is_file() and "node_modules" not in path.parts
                and path.parent != tests / "scripts"):
            yield path

# How a test starts a program, and where the program's name is.
START_PATTERNS = [
    re.compile(r'find_program\(\s*"([^"]+)"'),
    re.compile(r'"(/(?:usr/)?s?bin/[A-Za-z0-9._+-]+)'),
    re.compile(r'(?:start|run|Child\s+\w+|spawn_child|child)\s*\(\s*\{\s*"([A-Za-z0-9._+-]+)"'),
    re.compile(r'for\s*\(\s*const\s+char\s*\*\s*\w+\s*:\s*\{([^}]*)\}'),
    re.compile(r'(?:spawn|spawnSync|execFile|execFileSync)\(\s*[\'"`]([A-Za-z0-9._/+-]+)[\'"`]'),
]
NEEDS_PATTERNS = [
    re.compile(r"SARVIK_NEEDS\(([^)]*)\)"),
    re.compile(r"needsPackages\(\s*\[([^\]]*)\]"),
]
QUOTED = re.compile(r'["\']([^"\']+)["\']')


def listed_packages(install_script: Path) -> set:
    text = install_script.read_text()
    match = re.search(r"^PACKAGES=\((.*?)^\)", text, re.S | re.M)
    if not match:
        raise SystemExit(f"{install_script}: no PACKAGES=( ... ) list")
    words = set()
    for line in match.group(1).splitlines():
        words.update(line.split("#", 1)[0].split())
    return words


class Installed:
    """The installed packages' metadata, read once."""

    def __init__(self):
        out = subprocess.run(
            ["dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Priority}\t${Essential}\t"
             "${Provides}\t${Pre-Depends}, ${Depends}\n"],
            capture_output=True, text=True, check=True).stdout
        self.depends, self.priority, self.providers = {}, {}, {}
        for line in out.splitlines():
            name, status, priority, essential, provides, depends = (line.split("\t") + [""] * 6)[:6]
            if not status.startswith("ii"):
                continue
            self.priority[name] = "required" if essential == "yes" else priority
            self.depends[name] = depends
            for p in provides.split(","):
                p = p.strip().split(" ")[0]
                if p:
                    self.providers.setdefault(p, set()).add(name)

    def _resolve(self, name: str) -> set:
        name = name.split(":")[0]
        if name in self.depends:
            return {name}
        return self.providers.get(name, set())

    def closure(self, package: str) -> set:
        seen, todo = set(), [package]
        while todo:
            p = todo.pop()
            if p in seen or p not in self.depends:
                continue
            seen.add(p)
            for clause in self.depends[p].split(","):
                for alternative in clause.split("|"):
                    alternative = alternative.strip().split(" ")[0]
                    if alternative:
                        todo.extend(self._resolve(alternative))
        return seen


def file_owners() -> dict:
    """path -> packages, from dpkg's file lists (one `dpkg -S` a path is slow)."""
    owners = {}
    info = Path("/var/lib/dpkg/info")
    for listing in info.glob("*.list"):
        package = listing.stem.split(":")[0]
        for line in listing.read_text(errors="replace").splitlines():
            owners.setdefault(line, set()).add(package)
    return owners


OWNERS = None


def locate(thing: str):
    if thing.startswith("/"):
        return thing if os.path.isfile(thing) else None
    for folder in ("/usr/bin", "/usr/sbin", "/bin", "/sbin"):
        candidate = os.path.join(folder, thing)
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which(thing)


def owners_of(path: str) -> set:
    """The packages of a path and of what it links to (Debian's alternatives)."""
    global OWNERS
    if OWNERS is None:
        OWNERS = file_owners()
    found = set()
    for candidate in {path, os.path.realpath(path)}:
        # With the merged /usr, dpkg may know a file by its /bin or /lib name.
        for variant in {candidate, re.sub(r"^/usr(/s?bin|/lib)", r"\1", candidate),
                        re.sub(r"^/(s?bin|lib)/", r"/usr/\1/", candidate)}:
            found |= OWNERS.get(variant, set())
    return found


def started_programs(tests: Path):
    """(program, file) for each program the tests start."""
    for path in test_sources(tests):
        text = path.read_text(errors="replace")
        names = set()
        for pattern in START_PATTERNS:
            for match in pattern.finditer(text):
                group = match.group(1)
                names.update(QUOTED.findall(group) if '"' in group else [group])
        if path.suffix == ".sh":
            for line in text.splitlines():
                words = line.strip().split()
                if words and not words[0].startswith("#") and re.fullmatch(r"[a-z][a-z0-9._+-]*", words[0]):
                    names.add(words[0])
        for name in names:
            yield name, path


def needed_packages(tests: Path):
    for path in test_sources(tests):
        text = path.read_text(errors="replace")
        for pattern in NEEDS_PATTERNS:
            for match in pattern.finditer(text):
                for package in QUOTED.findall(match.group(1)):
                    yield package, path


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--install-script", type=Path, default=ROOT / "scripts" / "install-deps.sh")
    parser.add_argument("--tests", type=Path, default=ROOT / "tests")
    args = parser.parse_args()

    packages = listed_packages(args.install_script)
    installed = Installed()
    faults = []
    hint = f"add it to PACKAGES in {args.install_script.name}"

    for thing, package in WHAT_TESTS_USE.items():
        if package not in packages:
            faults.append(f"{thing}: its package {package} is not installed by {args.install_script.name}: {hint}")
            continue
        path = locate(thing)
        if not path:
            faults.append(f"{thing}: not on this machine though {package} is listed: run scripts/install-deps.sh")
            continue
        from_package = installed.closure(package)
        if not owners_of(path) & from_package:
            faults.append(f"{thing}: {path} comes from {', '.join(sorted(owners_of(path))) or 'no package'}, "
                          f"which {package} does not bring")

    for package, path in needed_packages(args.tests):
        if package not in packages:
            faults.append(f"{path.relative_to(args.tests.parent)} needs {package}: {hint}")

    known = {Path(t).name for t in WHAT_TESTS_USE} | set(WHAT_TESTS_USE) | MACHINE_PROGRAMS
    for name, path in started_programs(args.tests):
        if name in known or Path(name).name in known or name in NOT_STARTED:
            continue
        location = locate(name)
        if not location:
            continue  # not a program of this machine: a name the test makes up
        base = [o for o in owners_of(location) if installed.priority.get(o) in BASE_PRIORITIES]
        if base:
            continue
        faults.append(f"{path.relative_to(args.tests.parent)} starts {name} ({location}), which is not in "
                      f"WHAT_TESTS_USE of {Path(__file__).name}: name its package there and in PACKAGES")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
