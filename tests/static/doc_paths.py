#!/usr/bin/env python3
"""Checks that the guides and READMEs name only what exists.

In README.md, docs/*.md and sim/README.md:
- every path of the tree they name (a path that starts with one of the tree's top
  folders: `camera/param_access.h`, `tests/scenarios/two_cameras.json`, `sim/sim_text.*`,
  `tests/unit/sim_*_test.cpp`; a `<placeholder>` stands for any name) exists; build
  outputs (`build/...`, `dist/...`) are not checked;
- every `scripts/...` command they name exists and may be run, and every `--option`
  written after it on the same line is one that the tree knows (the script itself,
  or the code it runs, spells it).
The kit texts (release/README.txt, release/REPLAY.txt) are plain ASCII, so that Notepad
shows them alike in every code page.

Prints one line per problem, with file and line, and exits 1; exits 0 otherwise.
"""
import argparse
import glob
import os
import re
import sys

GUIDES = ["README.md", "docs/*.md", "sim/README.md"]
KIT_TEXTS = ["release/README.txt", "release/REPLAY.txt"]
# Build outputs, whose paths the guides may name before they exist.
OUTPUT_FOLDERS = {"build", "dist"}
COMMAND = re.compile(r"(?<![\w./-])(scripts/[A-Za-z0-9_.*-]+)([^`#;|&>\n]*)")
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*)")
SOURCE_SUFFIXES = (".py", ".sh", ".cpp", ".h", ".txt", "")


def top_folders(root):
    """The tree's top folders (every one, so that a new folder is checked too)."""
    return sorted(name for name in os.listdir(root)
                  if os.path.isdir(os.path.join(root, name)) and not name.startswith(".")
                  and name not in OUTPUT_FOLDERS)


def path_pattern(folders):
    return re.compile(r"(?<![\w./\\-])((?:%s)/[A-Za-z0-9_./*<>-]*)"
                      % "|".join(re.escape(folder) for folder in folders))


def guide_files(root):
    found = []
    for pattern in GUIDES:
        found += sorted(glob.glob(os.path.join(root, pattern)))
    return [os.path.relpath(path, root).replace(os.sep, "/") for path in found]


def exists(root, path):
    pattern = re.sub(r"<[^<>/]*>", "*", path.rstrip("."))
    if any(c in pattern for c in "*?["):
        return bool(glob.glob(os.path.join(root, pattern)))
    return os.path.exists(os.path.join(root, pattern))


def tree_spells(root, option, script, folders):
    """Whether the script, or any other code of the tree, spells the option."""
    candidates = [os.path.join(root, script)]
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [d for d in subfolders if d in folders and d != "docs"]
        for name in names:
            if name.endswith((".py", ".sh", ".cpp", ".h")) or "." not in name:
                candidates.append(os.path.join(folder, name))
    for path in candidates:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                if option in f.read():
                    return True
        except OSError:
            continue
    return False


def check_guide(root, name, folders, problems):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        lines = f.read().splitlines()
    spelled = {}
    paths = path_pattern(folders)
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (name, number)
        for found in paths.finditer(line):
            path = found.group(1).rstrip(".,:")
            if path.startswith("scripts/"):
                continue  # checked as a command below
            if not exists(root, path):
                problems.append("%s: names %s, which does not exist" % (where, path))
        for found in COMMAND.finditer(line):
            script = found.group(1).rstrip(".,:")
            full = os.path.join(root, script)
            if "*" in script:
                if not glob.glob(full):
                    problems.append("%s: names the commands %s, and there are none" % (where, script))
                continue
            if not os.path.isfile(full):
                problems.append("%s: names the command %s, which does not exist" % (where, script))
                continue
            if not script.endswith(".sh") and not os.access(full, os.X_OK):
                problems.append("%s: %s cannot be run (it is not executable)" % (where, script))
            for option in OPTION.findall(found.group(2)):
                key = (script, option)
                if key not in spelled:
                    spelled[key] = tree_spells(root, option, script, folders)
                if not spelled[key]:
                    problems.append("%s: %s %s: no code of the tree knows that option"
                                    % (where, script, option))


def check_kit_text(root, name, problems):
    with open(os.path.join(root, name), "rb") as f:
        data = f.read()
    for number, line in enumerate(data.split(b"\n"), 1):
        for column, byte in enumerate(line, 1):
            if byte > 0x7E or (byte < 0x20 and byte not in (0x09, 0x0D)):
                problems.append("%s:%d:%d: byte 0x%02X is not plain ASCII"
                                % (name, number, column, byte))
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."),
                        help="the source tree (default: the one this script lies in)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    problems = []
    guides = guide_files(root)
    folders = top_folders(root)
    for name in guides:
        check_guide(root, name, folders, problems)
    for name in KIT_TEXTS:
        check_kit_text(root, name, problems)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d guides and %d kit texts name only what exists" % (len(guides), len(KIT_TEXTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
