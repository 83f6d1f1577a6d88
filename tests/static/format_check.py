#!/usr/bin/env python3
"""Checks that the tree's C and C++ sources are formatted as .clang-format says.

Runs `clang-format --dry-run -Werror` (the style of the tree's .clang-format) over every
source of the tree, and finds the lines longer than the style's column limit that
clang-format leaves as they are (a long string or include it does not break): the
limit holds for every line.

Prints one line per problem, with file and line, and exits 1; exits 0 otherwise.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
# Folders of the top folder that hold no sources of the tree.
SKIPPED_TOP_FOLDERS = {"build", "dist", "tmp"}


def source_files(root):
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".")
                               and not (relative == "." and d in SKIPPED_TOP_FOLDERS)
                               and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield name if relative == "." else relative + "/" + name


def column_limit(root):
    with open(os.path.join(root, ".clang-format"), encoding="utf-8") as f:
        found = re.search(r"^ColumnLimit:\s*(\d+)", f.read(), re.M)
    return int(found.group(1)) if found else 80


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."),
                        help="the source tree (default: the one this script lies in)")
    parser.add_argument("--clang-format", default="clang-format",
                        help="the clang-format program (default: the one on PATH)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    program = shutil.which(args.clang_format)
    if program is None:
        print("FAIL: %s is not installed" % args.clang_format)
        return 1
    files = list(source_files(root))
    limit = column_limit(root)
    problems = []
    # One clang-format per batch of files: its warnings name file, line and column.
    for start in range(0, len(files), 100):
        batch = files[start:start + 100]
        result = subprocess.run([program, "--dry-run", "-Werror", "--style=file"] + batch,
                                cwd=root, capture_output=True, text=True)
        for line in result.stderr.splitlines():
            if ": error: " in line:
                problems.append(line.replace(": error: code should be clang-formatted",
                                             ": not formatted as .clang-format says"))
        if result.returncode != 0 and ": error: " not in result.stderr:
            problems.append("%s failed: %s" % (program, result.stderr.strip()))
    for name in files:
        with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if len(line.rstrip("\r\n")) > limit:
                    problems.append("%s:%d: %d columns, more than %d"
                                    % (name, number, len(line.rstrip("\r\n")), limit))
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d sources formatted as .clang-format says, none over %d columns" % (len(files), limit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
