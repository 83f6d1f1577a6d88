#!/usr/bin/env python3
"""End-to-end test of the release kits.

Makes both zips from this build's outputs with the code scripts/package uses
(release/make_kits.py and the build's kits.json), unpacks each into an empty folder,
checks that each holds exactly the files of its list, that SHA256SUMS matches them,
that the texts have Windows line ends and the programs carry no symbols, and then runs
the unpacked quervalis.exe with the unpacked simulated library on its search path and
a scenario through run_e2e.py, which compares the report with the expected one.
"""
import argparse
import hashlib
import importlib.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile


def load_module(path):
    spec = importlib.util.spec_from_file_location("make_kits", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def unpacked_files(folder):
    """Every file below the folder, as paths relative to it with forward slashes."""
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            found.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return sorted(found)


def has_symbols(data):
    """Whether a PE file still carries a COFF symbol table."""
    if data[:2] != b"MZ":
        return True
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return True
    symbol_table, symbols = struct.unpack_from("<II", data, pe + 4 + 8)
    return symbol_table != 0 or symbols != 0


def check_kit(kit, folder, make_kits):
    """Descriptions of what is wrong with one unpacked kit."""
    problems = []
    listed = make_kits.entry_names(kit)
    present = unpacked_files(folder)
    for name in sorted(set(listed) - set(present)):
        problems.append("%s lacks %s" % (kit["zip"], name))
    for name in sorted(set(present) - set(listed)):
        problems.append("%s holds %s, which is not in its list" % (kit["zip"], name))

    sums_path = os.path.join(folder, make_kits.SUMS_NAME)
    if os.path.exists(sums_path):
        with open(sums_path, encoding="ascii") as f:
            sums = f.read()
        summed = {}
        for line in sums.splitlines():
            found = re.fullmatch(r"([0-9a-f]{64})  (.+)", line)
            if not found:
                problems.append("%s: line %r is not in sha256sum's format"
                                % (make_kits.SUMS_NAME, line))
                continue
            summed[found.group(2)] = found.group(1)
        expected_summed = [name for name in listed if name != make_kits.SUMS_NAME]
        if sorted(summed) != sorted(expected_summed):
            problems.append("%s of %s lists %s, not %s" % (make_kits.SUMS_NAME, kit["zip"],
                                                           sorted(summed), expected_summed))
        for name, digest in summed.items():
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    if hashlib.sha256(f.read()).hexdigest() != digest:
                        problems.append("%s: the checksum of %s differs" % (kit["zip"], name))

    for entry in kit["files"]:
        path = os.path.join(folder, entry["name"])
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if entry["kind"] == "text" and re.search(rb"(?<!\r)\n", data):
            problems.append("%s: a line of %s ends in a bare line feed" % (kit["zip"], entry["name"]))
        if entry["kind"] == "program" and has_symbols(data):
            problems.append("%s: %s is not stripped" % (kit["zip"], entry["name"]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True, help="the build's kits.json")
    parser.add_argument("--make-kits", required=True, help="release/make_kits.py")
    parser.add_argument("--run-e2e", required=True, help="tests/e2e/run_e2e.py")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("run_e2e_args", nargs=argparse.REMAINDER,
                        help="after --: the arguments for run_e2e.py (--wine, --probe, ...)")
    args = parser.parse_args()
    make_kits = load_module(args.make_kits)
    manifest = make_kits.load_manifest(args.manifest)

    failures = []
    with tempfile.TemporaryDirectory() as work:
        folders = {}
        for path, files in make_kits.make_kits(args.manifest, os.path.join(work, "dist")):
            print("%s: %s" % (os.path.basename(path),
                              ", ".join("%s (%d bytes)" % (name, len(data))
                                        for name, data in files)))
        for kit in manifest["kits"]:
            folder = os.path.join(work, kit["zip"][:-len(".zip")])
            os.makedirs(folder)
            with zipfile.ZipFile(os.path.join(work, "dist", kit["zip"])) as archive:
                archive.extractall(folder)
            folders[kit["role"]] = folder
            failures += check_kit(kit, folder, make_kits)

        extra = args.run_e2e_args[1:] if args.run_e2e_args[:1] == ["--"] else args.run_e2e_args
        command = [sys.executable, args.run_e2e,
                   "--program", os.path.join(folders["workstation"], "quervalis.exe"),
                   "--sim-dir", folders["replay"], "--scenario", args.scenario,
                   "--expected", args.expected] + extra
        result = subprocess.run(command, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            failures.append("the unpacked kits' report run failed (above)")

        # The unpacked comparison runs on its own: the expected report against itself.
        if "--wine" in extra:
            compare = os.path.join(folders["replay"], "quervalis-compare.exe")
            expected = "Z:" + os.path.abspath(args.expected).replace("/", "\\")
            result = subprocess.run([extra[extra.index("--wine") + 1], compare, expected, expected],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            print(result.stdout.decode("utf-8", "replace"), end="")
            if result.returncode != 0:
                failures.append("the unpacked quervalis-compare.exe failed (exit status %d)"
                                % result.returncode)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
