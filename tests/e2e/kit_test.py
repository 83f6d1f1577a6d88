#!/usr/bin/env python3
"""End-to-end test of the release kits.

Makes both zips from this build's outputs with the code scripts/package uses
(release/make_kits.py and the build's kits.json), unpacks each into an empty folder,
checks that each holds exactly the files of its list, that SHA256SUMS matches them,
that the texts have Windows line ends and the programs carry no symbols, and then runs
the unpacked quervalis.exe with the unpacked simulated library on its search path and
a scenario through run_e2e.py, which compares the report with the expected one. Last,
the unpacked quervalis-replay.exe replays that scenario from its own folder: without
the site's report, against its own replay, against a report of another version with
differences that a note in the scenario partly explains, and on inputs it must refuse.
"""
import argparse
import hashlib
import importlib.util
import json
import os
import re
import shutil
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


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_replay(wine, kit, arguments):
    """(exit status, printed text) of the unpacked quervalis-replay.exe."""
    result = subprocess.run([wine, os.path.join(kit, "quervalis-replay.exe")] + arguments,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    printed = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print("$ quervalis-replay.exe %s\n%s(exit status %d)" % (" ".join(arguments), printed,
                                                          result.returncode))
    return result.returncode, printed


def check_replay(wine, kit, scenario, work):
    """What is wrong with the unpacked replay tool: a replay without the site's report,
    an identical one, one with differences that the capture's notes partly explain and a
    site's report of another version, and the inputs it must refuse."""
    problems = []

    def expect(what, got, status, texts):
        if got[0] != status:
            problems.append("replay, %s: exit status %d, not %d" % (what, got[0], status))
        for text in texts:
            if text not in got[1]:
                problems.append("replay, %s: %r not printed" % (what, text))

    site_json = os.path.join(work, "site.json")
    with open(scenario, encoding="utf-8") as f:
        data = json.load(f)
    with open(site_json, "w", encoding="utf-8") as f:
        json.dump(data, f)
    # 1. The replay's report, beside the scenario and named after it.
    expect("no site report", run_replay(wine, kit, [windows_path(site_json)]), 0,
           ["Wrote the replay's report to '%s'" % windows_path(os.path.join(work, "site.replay.txt"))])
    first = os.path.join(work, "site.replay.txt")
    with open(first, "rb") as f:
        report = f.read()
    if re.search(rb"(?<!\r)\n", report) or b"\r\nTAVIX library unloaded\r\n" not in report:
        problems.append("replay: the report is not the window's text with CRLF line ends "
                        "through the camera phase")
    if b"Memory copy performance" in report:
        problems.append("replay: the window was not closed when the camera phase ended")
    if not report.endswith(b"\r\nTAVIX library unloaded\r\n"):
        problems.append("replay: the saved report goes on after its camera phase (%r)"
                        % report[-120:])
    # 2. The same site again: the same camera phase (rates within the band of a busy
    # machine).
    site_txt = os.path.join(work, "site.txt")
    os.replace(first, site_txt)
    expect("identical", run_replay(wine, kit, ["--tolerance", "10", windows_path(site_json),
                                               windows_path(site_txt)]),
           0, ["The camera phases match"])
    # 3. The site's report of another version, with two differences; the capture noted
    # that it left camera 0's port unwalked, which explains the one in its block.
    text = report.decode("cp1252")
    other = re.sub(r"  version: [0-9.]+", "  version: 1.4.0", text, count=1)
    other = other.replace("Vendor name: 'Korvalenta'", "Vendor name: 'Korvalenta AG'")
    other = other.replace("TAVIX library unloaded", "Camera 1 ('TVX-Extra'): does not open\r\n"
                          "TAVIX library unloaded")
    with open(site_txt, "wb") as f:
        f.write(other.encode("cp1252"))
    data["cameras"][0]["comment"] = "P0 not walked: the port selected at open is unknown"
    with open(site_json, "w", encoding="utf-8") as f:
        json.dump(data, f)
    expect("differences", run_replay(wine, kit, ["--tolerance", "10", "--out",
                                                 windows_path(os.path.join(work, "r.txt")),
                                                 windows_path(site_json), windows_path(site_txt)]),
           1, ["Warning: the site's report comes from Quervalis 1.4.0, the replay from",
               "The camera phases differ in 2 places:",
               "Vendor name: 'Korvalenta AG'\n"
               "  Z:",
               "  explained by the capture's note: Camera 0: P0 not walked",
               "2 differences, 1 of them explained by the capture's notes"])
    # Every difference explained: the one in camera 0's block, which the note explains.
    only_vendor = re.sub(r"  version: [0-9.]+", "  version: 1.4.0", text, count=1).replace(
        "Vendor name: 'Korvalenta'", "Vendor name: 'Korvalenta AG'")
    with open(site_txt, "wb") as f:
        f.write(only_vendor.encode("cp1252"))
    expect("every difference explained",
           run_replay(wine, kit, ["--tolerance", "10", "--out",
                                  windows_path(os.path.join(work, "r.txt")),
                                  windows_path(site_json), windows_path(site_txt)]),
           3, ["1 difference, 1 of them explained by the capture's notes"])
    with open(site_txt, "wb") as f:
        f.write(other.encode("cp1252"))
    # 4. What it refuses before it starts anything.
    refused = [
        ("the scenario as the site's report", [windows_path(site_json), windows_path(site_json)],
         "is not a Quervalis report with a camera part"),
        ("an empty site report", [windows_path(site_json), windows_path(os.path.join(work, "empty.txt"))],
         "is not a Quervalis report with a camera part"),
        ("a folder as the site's report", [windows_path(site_json), windows_path(work)],
         "it is a folder, not a report"),
        ("--out in a folder that is not there",
         ["--out", windows_path(os.path.join(work, "nodir", "r.txt")), windows_path(site_json),
          windows_path(site_txt)], "cannot write '"),
        ("--out naming a folder", ["--out", windows_path(work), windows_path(site_json),
                                   windows_path(site_txt)], "it is a folder; --out names the file"),
    ]
    open(os.path.join(work, "empty.txt"), "wb").close()
    for what, arguments, message in refused:
        got = run_replay(wine, kit, arguments)
        expect(what, got, 2, ["quervalis-replay: ", message])
        if "Replaying '" in got[1]:
            problems.append("replay, %s: refused only after replaying" % what)
        if "(error " in got[1]:
            problems.append("replay, %s: a number where the system's text belongs" % what)
    bad = os.path.join(work, "bad.json")
    with open(bad, "w") as f:
        f.write('{"version": "3.2.1", "cameras": [{"nam": "x"}]}')
    expect("a bad scenario", run_replay(wine, kit, [windows_path(bad)]), 2,
           ["quervalis-replay: bad scenario: "])
    expect("no arguments", run_replay(wine, kit, []), 2, ["missing the scenario SITE.json"])
    fake = os.path.join(work, "fake-kit")
    os.makedirs(fake)
    for name in ("quervalis-replay.exe", "quervalis.exe"):
        shutil.copy(os.path.join(kit, name), fake)
    with open(os.path.join(fake, "tavix64.dll"), "wb") as f:
        f.write(b"MZ not the simulated library")
    expect("another tavix64.dll", run_replay(wine, fake, [windows_path(site_json)]), 2,
           ["is not the simulated library"])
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
            failures += check_replay(extra[extra.index("--wine") + 1], folders["replay"],
                                     args.scenario, work)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
