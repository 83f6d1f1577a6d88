#!/usr/bin/env python3
"""File names in any language through the tools under Wine: a support engineer's case
folder "Łódź Прага 表" holds the replay kit (quervalis.exe, the simulated tavix64.dll,
quervalis-replay.exe, quervalis-compare.exe) and the scenario the capture writes there as
"site Ω 表.json". The capture names the file it wrote; the replay reads it, runs the program
from that folder, writes its report beside the scenario under the scenario's stem and
names it; the comparison reads that report and a copy of it named "報告 Ω.txt". Their
messages go to a pipe here, so they carry the names in UTF-8 (on a console: as its
characters).

The program in that folder finds its own folder: the report lists the tavix64.dll beside
it, the folder printed in the ANSI code page with '?' for what the code page lacks (Ł is
in none of 1252, 932 and 936), where it said "No TAVIX libraries found in standard
folders". Under 932 and 936 the kanji and the Cyrillic letters are in the code page.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import run_e2e

FOLDER = "Łódź Прага 表"
SITE = "site Ω 表.json"
COPY = "報告 Ω.txt"


def run(wine, program, arguments, env, timeout=300):
    """(exit status, standard output and error as text) of a program under Wine."""
    result = subprocess.run(wine + [program] + arguments, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    text = result.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    print("$ %s %s\n%s(exit status %d)" % (os.path.basename(program), " ".join(arguments), text,
                                           result.returncode))
    return result.returncode, text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--locale", help="run under this Unix locale (cmake/wine-run.sh)")
    parser.add_argument("--program", required=True, help="quervalis.exe")
    parser.add_argument("--sim-dir", required=True, help="folder of the simulated tavix64.dll")
    parser.add_argument("--capture", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--compare", required=True)
    parser.add_argument("--scenario", required=True, help="the site's cameras")
    args = parser.parse_args()
    wine = [args.wine] + (["--locale", args.locale] if args.locale else [])
    problems = []
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, FOLDER)
        os.mkdir(folder)
        for source in (args.program, os.path.join(args.sim_dir, "tavix64.dll"), args.replay,
                       args.compare):
            shutil.copy(source, folder)
        site = os.path.join(folder, SITE)

        # The capture names the file it wrote.
        env = run_e2e.sim_environment(args.sim_dir, args.scenario)
        status, text = run(wine, args.capture, ["--no-frames", "--no-memory-copy", run_e2e.winpath(site)], env)
        if status != 0 or not os.path.exists(site):
            problems.append("capture: exit status %d, %s" % (
                status, "the file written" if os.path.exists(site) else "no file"))
        if "wrote '%s'" % run_e2e.winpath(site) not in text:
            problems.append("capture: the name it wrote is not %r" % run_e2e.winpath(site))

        # The replay from the case folder, its report beside the scenario.
        replay = os.path.join(folder, "site Ω 表.replay.txt")
        status, text = run(wine, os.path.join(folder, "quervalis-replay.exe"),
                           [run_e2e.winpath(site)], run_e2e.sim_environment())
        if status != 0:
            problems.append("replay: exit status %d" % status)
        if "Wrote the replay's report to '%s'" % run_e2e.winpath(replay) not in text:
            problems.append("replay: its report is not named %r" % run_e2e.winpath(replay))
        lines = []
        if os.path.exists(replay):
            with open(replay, "rb") as f:
                lines, _ = run_e2e.report_lines(f.read())
        if "No TAVIX libraries found in standard folders" in lines:
            problems.append("the program did not find the tavix64.dll of its own folder")
        listed = [i for i, line in enumerate(lines)
                  if line.startswith("'") and line.endswith("\\':") and "?" in line]
        if not listed or not lines[listed[0] + 1].startswith("  tavix64.dll - "):
            problems.append("no listing of the program's folder with its tavix64.dll "
                            "(what the code page lacks as '?')")

        # The comparison of that report with a copy of another name.
        copy = os.path.join(folder, COPY)
        if os.path.exists(replay):
            shutil.copy(replay, copy)
        status, text = run(wine, os.path.join(folder, "quervalis-compare.exe"),
                           [run_e2e.winpath(replay), run_e2e.winpath(copy)], run_e2e.sim_environment())
        if status != 0:
            problems.append("compare: exit status %d, not 0 (the same report)" % status)
        status, text = run(wine, os.path.join(folder, "quervalis-compare.exe"),
                           [run_e2e.winpath(replay), run_e2e.winpath(copy + ".absent")],
                           run_e2e.sim_environment())
        if status != 2 or run_e2e.winpath(copy + ".absent") not in text:
            problems.append("compare: a missing report is not named whole in its message")
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
