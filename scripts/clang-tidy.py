#!/usr/bin/env python3
"""Runs clang-tidy over the program's code with the checks in .clang-tidy.

The portable code is analysed as the native build compiles it, the Windows code as the
mingw-w64 cross build compiles it (clang with the mingw-w64 target and mingw's own
libstdc++ headers). Each source file is analysed once; the program's folders are picked
from the compile commands, so new files in them are covered without edits here.
Prints every finding and a count per check; exit status 0 only without findings.

With --cache, a source that was analysed without findings is not analysed again while
nothing it was analysed with has changed: clang-tidy's version, the configuration, the
compile command, and every file the source read when its build last compiled it (Ninja's
record of the compiler's dependencies; the project's files by their content, the
system's by size and time). A source without such a record, or with findings, is always
analysed.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time
from collections import Counter

# The program's code, the folders .clang-tidy's HeaderFilterRegex names (one list for
# this tool and for clang-tidy or clangd run by hand); tests/ and googletest are not
# part of it.
HEADER_FILTER = re.compile(r"^HeaderFilterRegex:\s*'/\(([\w|]+)\)/'\s*$", re.M)


def program_folders(config_file):
    with open(config_file, encoding="utf-8") as f:
        found = HEADER_FILTER.search(f.read())
    if not found:
        raise SystemExit(f"{config_file}: no HeaderFilterRegex: '/(folder|...)/' line")
    return tuple(found.group(1).split("|"))

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")

FINDING = re.compile(r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): "
                     r"(?P<kind>warning|error): (?P<text>.*?)(?: \[(?P<checks>[\w.,-]+)\])?$")


def program_entries(build, root, folders):
    """The compile commands of the program's sources in a build folder, one per file."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(path):
        raise SystemExit(f"{path} is missing: configure that build first")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    prefixes = tuple(os.path.join(root, folder) + os.sep for folder in folders)
    chosen = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        # Ninja's compile commands list the resource scripts too: not C++.
        if not source.endswith(SOURCE_SUFFIXES):
            continue
        # The first command of a file compiled more than once (library variants) is its
        # ordinary build.
        if source.startswith(prefixes) and source not in chosen:
            chosen[source] = entry
    return chosen


def output_of(entry):
    """The object file a compile command writes, as its command names it."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, arg in enumerate(args[:-1]):
        if arg == "-o":
            return args[i + 1]
    return None


def compiler_of(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    return args[0]


def libstdcxx_includes(compiler):
    """The C++ standard library folders the cross compiler searches, in its order: clang
    does not find mingw's posix-threads libstdc++ by itself."""
    result = subprocess.run([compiler, "-x", "c++", "-E", "-v", os.devnull],
                            capture_output=True, text=True, check=True)
    folders = []
    inside = False
    for line in result.stderr.splitlines():
        if line.startswith("#include <...>"):
            inside = True
        elif line.startswith("End of search list"):
            break
        elif inside:
            folder = os.path.normpath(line.strip())
            if "/include/c++" in folder:
                folders.append(folder)
    if not folders:
        raise RuntimeError(f"{compiler}: no C++ standard library folder in its search list")
    return folders


def windows_arguments(entries):
    compilers = {compiler_of(entry) for entry in entries.values()}
    if len(compilers) != 1:
        raise RuntimeError(f"expected one cross compiler, found {sorted(compilers)}")
    compiler = compilers.pop()
    sysroot = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(
        subprocess.run([compiler, "-print-file-name=libmingw32.a"], capture_output=True,
                       text=True, check=True).stdout.strip())), ".."))
    args = ["--target=x86_64-w64-mingw32", f"--sysroot={sysroot}", "-nostdinc++"]
    for folder in libstdcxx_includes(compiler):
        args += ["-isystem", folder]
    return args


def ninja_dependencies(build):
    """{object file path relative to the build folder: [files it read]} from Ninja's
    record of the last build's dependencies; empty without one."""
    if not os.path.isfile(os.path.join(build, ".ninja_deps")):
        return {}
    result = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    if result.returncode != 0:
        return {}
    found = {}
    current = None
    for line in result.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            target, _, state = line.partition(": #deps")
            # A record older than its object was not made by the last compile.
            current = [] if "(VALID)" in state else None
            if current is not None:
                found[target] = current
        elif current is not None:
            current.append(line.strip())
    return found


class ResultCache:
    """The sources last analysed clean, each with the key of what it was analysed with."""

    def __init__(self, folder, root, fixed):
        self.folder = folder
        self.root = root + os.sep
        self.fixed = fixed
        self.deps = {}
        # The project's files as the analyses read them: their contents when the run
        # began. A file changed meanwhile then no longer matches a key made of it, so a
        # source analysed with an older text is analysed again next time.
        self.file_keys = {}
        for folder_path, folders, names in os.walk(root):
            # Not the build folders (generated headers are hashed when a key needs them).
            folders[:] = [name for name in folders if name not in (".git", "build", "dist")
                          and not os.path.exists(os.path.join(folder_path, name, "CMakeCache.txt"))]
            for name in names:
                self._file_key(os.path.join(folder_path, name))
        os.makedirs(folder, exist_ok=True)

    def forget_dependencies(self):
        """Reads the builds' records of the files each source read again: the builds may
        have compiled more since."""
        self.deps = {}

    def _file_key(self, path):
        if path not in self.file_keys:
            try:
                if path.startswith(self.root):
                    with open(path, "rb") as f:
                        self.file_keys[path] = hashlib.sha256(f.read()).hexdigest()
                else:
                    status = os.stat(path)
                    self.file_keys[path] = "%d %d" % (status.st_size, status.st_mtime_ns)
            except OSError:
                self.file_keys[path] = "missing"
        return self.file_keys[path]

    def key(self, build, entry, extra):
        """The key of a source's analysis, or None when its build has no record of the
        files it read."""
        if build not in self.deps:
            self.deps[build] = ninja_dependencies(build)
        output = output_of(entry)
        files = self.deps[build].get(output) if output else None
        if not files:
            return None
        digest = hashlib.sha256(self.fixed.encode())
        digest.update(json.dumps([entry.get("arguments") or entry["command"], extra]).encode())
        for name in sorted(set(files)):
            path = os.path.normpath(os.path.join(build, name))
            digest.update(("%s %s\n" % (path, self._file_key(path))).encode())
        return digest.hexdigest()

    def _path(self, source):
        return os.path.join(self.folder, hashlib.sha256(source.encode()).hexdigest()[:32])

    def is_clean(self, source, key):
        try:
            with open(self._path(source), encoding="utf-8") as f:
                return key is not None and f.read() == key
        except OSError:
            return False

    def set_clean(self, source, key):
        path = self._path(source)
        if key is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(key)
        os.replace(path + ".tmp", path)

    def forget(self, source):
        self.set_clean(source, None)


def analyse(clang_tidy, build, source, extra, header_filter, config_file):
    command = [clang_tidy, "--quiet", f"-p={build}", f"--header-filter={header_filter}",
               f"--config-file={config_file}"]
    # GCC's warning options that clang does not know are not findings.
    command += ["--extra-arg=-Wno-unknown-warning-option"]
    command += [f"--extra-arg={arg}" for arg in extra]
    command.append(source)
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    return source, result.returncode, result.stdout, result.stderr, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--native", required=True, help="a native build folder")
    parser.add_argument("--windows", required=True, help="the mingw-w64 build folder")
    parser.add_argument("--clang-tidy", default="clang-tidy")
    parser.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--only", default="", help="regex: analyse only matching sources")
    parser.add_argument("--config-file", default="", help="instead of the tree's .clang-tidy")
    parser.add_argument("--cache", default="",
                        help="folder of the sources analysed clean (see above)")
    options = parser.parse_args()
    root = os.path.realpath(options.root)
    folders = program_folders(os.path.join(root, ".clang-tidy"))
    native = program_entries(options.native, root, folders)
    windows = {source: entry
               for source, entry in program_entries(options.windows, root, folders).items()
               if source not in native}
    if not native or not windows:
        print("no compile commands of the program's code: build both folders first",
              file=sys.stderr)
        return 1
    win_extra = windows_arguments(windows)
    # clang's regular expressions are POSIX extended ones: escape only their specials.
    literal_root = re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", root + os.sep)
    header_filter = "^" + literal_root + "(" + "|".join(folders) + ")/"
    config_file = options.config_file or os.path.join(root, ".clang-tidy")

    jobs = [(options.native, source, [], native[source]) for source in native]
    jobs += [(options.windows, source, win_extra, windows[source]) for source in windows]
    if options.only:
        jobs = [job for job in jobs if re.search(options.only, job[1])]
    # The largest sources first, so that both workers finish at about the same time.
    jobs.sort(key=lambda job: os.path.getsize(job[1]), reverse=True)
    all_jobs = list(jobs)

    cache = None
    keys = {}
    cached = []
    if options.cache:
        version = subprocess.run([options.clang_tidy, "--version"], capture_output=True,
                                 text=True).stdout
        with open(config_file, "rb") as f:
            config = hashlib.sha256(f.read()).hexdigest()
        cache = ResultCache(options.cache, root, "\n".join([version, config, header_filter]))
        for build, source, extra, entry in jobs:
            keys[source] = cache.key(build, entry, extra)
            if cache.is_clean(source, keys[source]):
                cached.append(source)
        jobs = [job for job in jobs if job[1] not in cached]

    start = time.monotonic()
    findings = {}
    failures = []
    clean = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        analyses = [pool.submit(analyse, options.clang_tidy, build, source, extra, header_filter,
                                config_file) for build, source, extra, _ in jobs]
        for future in concurrent.futures.as_completed(analyses):
            source, returncode, stdout, stderr, seconds = future.result()
            name = os.path.relpath(source, root)
            found_here = 0
            lines = stdout.splitlines()
            for i, line in enumerate(lines):
                match = FINDING.match(line)
                if not match:
                    continue
                found_here += 1
                # A message of several lines (the analyser's padding report) names its
                # checks at its end; then come the source line and the caret.
                checks = match["checks"]
                detail = [line]
                for follow in lines[i + 1:]:
                    if FINDING.match(follow) or ": note: " in follow:
                        break
                    detail.append(follow)
                    if checks:
                        if len(detail) == 3:
                            break
                    else:
                        named = re.search(r" ?\[([\w.,-]+)\]$", follow)
                        if named:
                            checks = named[1]
                            detail = [line + " ... " + follow.strip()]
                key = (os.path.normpath(match["file"]), int(match["line"]), int(match["col"]),
                       checks or "clang-diagnostic-error", match["text"])
                if key not in findings:
                    findings[key] = "\n".join(detail)
            print(f"-- {name}: {seconds:.1f} s", flush=True)
            if returncode != 0 and found_here == 0:
                failures.append(name)
                print(stdout + stderr, flush=True)
            if cache is not None:
                if returncode == 0 and found_here == 0:
                    clean.append(source)
                else:
                    cache.forget(source)

    if cache is not None:
        # Keys made now, from what the builds have recorded by now: when clang-tidy runs
        # beside the first build of a folder, the record of a source is written only
        # when it is compiled. A source the builds have not compiled keeps no key and is
        # analysed again next time.
        cache.forget_dependencies()
        entries = {job[1]: job for job in all_jobs}
        for source in clean:
            build, _, extra, entry = entries[source]
            cache.set_clean(source, cache.key(build, entry, extra))

    counts = Counter()
    for key in sorted(findings):
        print(findings[key].replace(root + os.sep, ""))
        # A check and its aliases report one finding together.
        counts[",".join(c for c in key[3].split(",") if c != "-warnings-as-errors")] += 1
    print()
    print(f"clang-tidy: {len(jobs)} files ({len([j for j in jobs if j[2]])} as Windows code), "
          f"{len(findings)} findings, {time.monotonic() - start:.0f} s with {options.jobs} jobs"
          + (f"; {len(cached)} more unchanged since they were analysed clean" if cached else ""))
    for check, count in counts.most_common():
        print(f"  {count:4d} {check}")
    for name in failures:
        print(f"clang-tidy failed on {name}")
    return 1 if findings or failures else 0


if __name__ == "__main__":
    sys.exit(main())
