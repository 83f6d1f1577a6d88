#!/usr/bin/env python3
"""Checks every include of a file of the source tree against the layer table of
docs/developing.md ("Layers"): which files may include which.

The table is read from the guide itself, between the lines `<!-- layers -->` and
`<!-- /layers -->`, so that the rule a reader sees is the rule the test applies. Each row
is a layer: its name, the files it holds (a folder `x/`, a file `x/y.h`, or every file
of one stem `x/y.*`; a file belongs to the layer of its most specific pattern) and the
layers it may include besides its own files ("every" for all of them).

Besides the table:
- an include names its file from the top folder ("camera/param_access.h"); inside
  sim/ and tests/ a header of the includer's own folder may also go by its bare name,
  and tests may name a file from tests/ ("unit/test_support.h");
- no include climbs with "..";
- every quoted include names a file of the tree (a generated header by its template,
  "report/program_version.h" by report/program_version.h.in); system and library
  headers are included with <...>, and the tree's own files never are (the source root
  is on the include path, so `#include <framerate/x.h>` would compile unchecked).

Prints one line per broken rule, with file, line and rule, and exits 1; exits 0 when
every include keeps the table.
"""
import argparse
import os
import re
import sys

GUIDE = "docs/developing.md"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".rc", ".in")
# Folders of the top folder that hold no sources of the tree.
SKIPPED_TOP_FOLDERS = {"build", "dist", "tmp", "docs"}
# Where a header of the includer's own folder may go by its bare name: the simulated
# library is a program of its own whose files all share one folder (its generated
# built-in scenario is found that way too), and the tests name their support headers
# relative to their folder.
BARE_NAMES_ALLOWED = ("sim/", "tests/")
# The folder the test programs name their own files from ("unit/test_support.h").
TESTS_INCLUDE_ROOT = "tests/"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')


class TableError(Exception):
    pass


def read_table(root):
    """The layers of the guide's table: a list of (name, patterns, allowed names)."""
    path = os.path.join(root, GUIDE)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise TableError("cannot read %s (%s)" % (GUIDE, e.strerror))
    found = re.search(r"<!-- layers -->\n(.*?)<!-- /layers -->", text, re.S)
    if not found:
        raise TableError("%s holds no table between <!-- layers --> and <!-- /layers -->"
                         % GUIDE)
    layers = []
    for line in found.group(1).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or set(cells[0]) <= set("-: ") or cells[0] == "Layer":
            continue
        names = re.findall(r"`([^`]+)`", cells[0])
        patterns = re.findall(r"`([^`]+)`", cells[1])
        if len(names) != 1 or not patterns:
            raise TableError("%s: a row of the layer table needs one `layer` and its `files`: %s"
                             % (GUIDE, line.strip()))
        if "every" in cells[2].split():
            allowed = None
        else:
            allowed = set(re.findall(r"`([^`]+)`", cells[2]))
        layers.append((names[0], patterns, allowed))
    known = {name for name, _, _ in layers}
    for name, _, allowed in layers:
        for other in sorted((allowed or set()) - known):
            raise TableError("%s: layer `%s` may include `%s`, which is no layer of the table"
                             % (GUIDE, name, other))
    return layers


def matches(pattern, path):
    """Whether a table pattern covers a path (both relative, with forward slashes), and
    how specific the match is: a file beats a stem, a stem beats a folder, a deeper
    folder beats a shallower one."""
    if pattern.endswith("/"):
        return (1, len(pattern)) if path.startswith(pattern) else None
    if pattern.endswith(".*"):
        stem = pattern[:-1]
        return (2, len(pattern)) if path.startswith(stem) and "/" not in path[len(stem):] else None
    return (3, len(pattern)) if path == pattern else None


def layer_of(layers, path):
    best = None
    for name, patterns, _ in layers:
        for pattern in patterns:
            rank = matches(pattern, path)
            if rank and (best is None or rank > best[0]):
                best = (rank, name)
    return best[1] if best else None


def source_files(root):
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        if relative == ".":
            subfolders[:] = [d for d in subfolders
                             if d not in SKIPPED_TOP_FOLDERS and not d.startswith(".")]
        else:
            # A build folder configured inside a source folder is no source.
            subfolders[:] = [d for d in subfolders if not d.startswith(".")
                             and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield (name if relative == "." else relative + "/" + name)
        subfolders.sort()


def tree_file(root, path):
    """The tree's file for an include path: itself, or the template it is generated from."""
    for candidate in (path, path + ".in"):
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def resolve(root, includer, name):
    """(file of the tree, problem): what an include of `name` in `includer` reaches, and
    what is wrong with how it names it (None when nothing)."""
    if ".." in name.split("/"):
        return None, "climbs out of its folder with '..'; name the file from the top folder"
    target = tree_file(root, name)
    if target:
        return target, None
    folder = includer.rsplit("/", 1)[0] + "/" if "/" in includer else ""
    if includer.startswith(TESTS_INCLUDE_ROOT):
        target = tree_file(root, TESTS_INCLUDE_ROOT + name)
        if target:
            return target, None
    target = tree_file(root, folder + name)
    if target:
        if includer.startswith(BARE_NAMES_ALLOWED):
            return target, None
        return target, 'is not named from the top folder; write "%s"' % target.removesuffix(".in")
    return None, ("names no file of the tree; include system and library headers with <...>")


def check(root):
    layers = read_table(root)
    allowed_of = {name: allowed for name, _, allowed in layers}
    problems = []
    checked = 0
    for path in source_files(root):
        own = layer_of(layers, path)
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError as e:
            problems.append("%s: cannot be read (%s)" % (path, e.strerror))
            continue
        for number, line in enumerate(lines, 1):
            found = INCLUDE.match(line)
            angle = None if found else ANGLE_INCLUDE.match(line)
            if angle and tree_file(root, angle.group(1)):
                name = angle.group(1)
                where = "%s:%d: #include <%s>" % (path, number, name)
                problems.append('%s names a file of the tree with <...>; write "%s"'
                                % (where, name))
            elif found:
                name = found.group(1)
                where = '%s:%d: #include "%s"' % (path, number, name)
            else:
                continue
            checked += 1
            if own is None:
                problems.append("%s: %s lies in no layer of the table in %s; add it to a row"
                                % (where, path, GUIDE))
                continue
            target, problem = resolve(root, path, name)
            if problem:
                problems.append("%s %s" % (where, problem))
            if target is None:
                continue
            theirs = layer_of(layers, target)
            allowed = allowed_of[own]
            if theirs is None:
                problems.append("%s: %s lies in no layer of the table in %s; add it to a row"
                                % (where, target, GUIDE))
            elif theirs != own and allowed is not None and theirs not in allowed:
                problems.append("%s: layer `%s` may not include layer `%s` (%s); see the table "
                                "in %s" % (where, own, theirs, target, GUIDE))
    return problems, checked


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."),
                        help="the source tree (default: the one this script lies in)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    try:
        problems, checked = check(root)
    except TableError as e:
        print("FAIL: " + str(e))
        return 1
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        print("%d of %d includes break the layers of %s" % (len(problems), checked, GUIDE))
        return 1
    print("%d includes keep the layers of %s" % (checked, GUIDE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
