#!/usr/bin/env python3
"""Makes the release zips from a build's outputs.

The build writes what each kit holds into one file list (release/CMakeLists.txt writes
kits.json); this script reads it, strips the programs, gives the texts Windows line
ends, adds SHA256SUMS and writes each kit as a zip whose bytes depend on the files only:
entries in the list's order, every entry with the same date (SOURCE_DATE_EPOCH when set,
else 1980-01-01) and fixed permissions. scripts/package runs it through the build's
`kits` target; the kit's end-to-end test runs it on the test build's own outputs.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile

SUMS_NAME = "SHA256SUMS"
# The earliest date a zip entry can carry.
ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def load_manifest(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def entry_names(kit):
    """Every name the kit's zip holds, in its order: the listed files, then the sums."""
    return [entry["name"] for entry in kit["files"]] + [SUMS_NAME]


def source_epoch():
    """The kits' one date in seconds since 1970 (the commit's, from scripts/package),
    or None."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return int(epoch) if epoch else None


def entry_date():
    """The date every zip entry carries, as a zip date-time tuple (UTC, even seconds)."""
    return time.gmtime(max(source_epoch() or ZIP_EPOCH, ZIP_EPOCH))[:6]


def stripped(path, strip_tool):
    """The program's bytes without symbols or debug sections; the build file is not
    changed. strip writes the current time into the PE header unless SOURCE_DATE_EPOCH
    names another: the kits' date, or 0 like the linker's header without a time stamp."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(source_epoch() or 0))
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, os.path.basename(path))
        subprocess.run([strip_tool, "--strip-all", "-o", copy, path], check=True, env=env)
        with open(copy, "rb") as f:
            return f.read()


def crlf(data):
    """The text with Windows line ends, whatever line ends its source has."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def file_bytes(entry, manifest):
    kind = entry["kind"]
    if kind == "program":
        return stripped(entry["source"], manifest["strip"])
    if kind == "text":
        with open(entry["source"], "rb") as f:
            data = f.read()
        return crlf(data.replace(b"@VERSION@", manifest["version"].encode("ascii")))
    raise ValueError("unknown kind %r of %s" % (kind, entry["name"]))


def sums_text(files):
    """sha256sum's format: the digest, two blanks, the name; one line each."""
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in files).encode("ascii")


def write_zip(path, files):
    date = entry_date()
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            mode = 0o755 if name.lower().endswith((".exe", ".dll")) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data, compresslevel=9)
    os.replace(partial, path)


def make_kits(manifest_path, out_dir):
    """Writes every kit of the list into out_dir; returns [(zip path, [(name, bytes)])]."""
    manifest = load_manifest(manifest_path)
    os.makedirs(out_dir, exist_ok=True)
    made = []
    for kit in manifest["kits"]:
        files = [(entry["name"], file_bytes(entry, manifest)) for entry in kit["files"]]
        files.append((SUMS_NAME, sums_text(files)))
        path = os.path.join(out_dir, kit["zip"])
        write_zip(path, files)
        made.append((path, files))
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True, help="the build's kits.json")
    parser.add_argument("--out", required=True, help="folder for the zips")
    args = parser.parse_args()
    for path, files in make_kits(args.manifest, args.out):
        print("%s (%d bytes)" % (path, os.path.getsize(path)))
        for name, data in files:
            print("  %10d  %s" % (len(data), name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
