#!/usr/bin/env python3
"""A site in Tokyo replayed on a support engineer's machine in Europe, under Wine: the
site's machine has the ANSI code page 932 (a prefix under the locale ja_JP), the
engineer's 1252 (the test prefix).

At the site (932): the report runs on the site's cameras (tokyo_site.json, whose texts
are bytes of 932, the vendor name cut by the library inside a character) and its window's
text is saved as UTF-8, as Notepad saves it; the capture writes the scenario, which
records the code page 932.

At the engineer's (1252): the replay kit replays the scenario and compares its report
with the site's. The program there writes the site's bytes as they are, so the replay's
report holds 932 text, which the replay reads in the scenario's code page: the camera
phases match. quervalis-compare.exe compares the two saved reports when told the code
page (--code-page 932), and finds them different when not (it reads the replay's report
as 1252 then). The report the capture saved beside the scenario, in 932 as the program
wrote it, matches the replay too.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import run_e2e


def run(command, env, timeout=600):
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=timeout)
    text = result.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    print("$ %s\n%s(exit status %d)" % (" ".join(os.path.basename(c) for c in command), text,
                                        result.returncode))
    return result.returncode, text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--site-locale", required=True, help="ja_JP: code page 932")
    parser.add_argument("--code-page", required=True, help="the site's code page: 932")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True, help="quervalis.exe")
    parser.add_argument("--sim-dir", required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--compare", required=True)
    parser.add_argument("--scenario", required=True, help="the site's cameras")
    args = parser.parse_args()
    site_wine = [args.wine, "--locale", args.site_locale]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        # At the site: the report, saved as UTF-8 from the window, and the capture.
        # (Not site.txt, the report the capture saves beside its scenario.)
        site_report = os.path.join(work, "site-window.txt")
        env = run_e2e.sim_environment(args.sim_dir, args.scenario)
        status, text = run(site_wine + [args.probe, "--out-utf8", run_e2e.winpath(site_report),
                                        "--close-on-text", "Preparing memory copy",
                                        run_e2e.winpath(args.program)], env)
        if status != 0 or not os.path.exists(site_report):
            problems.append("the site's report did not run (probe exit status %d)" % status)
            site_lines = []
        else:
            with open(site_report, encoding="utf-8") as f:
                site_lines = f.read().splitlines()
            # What the site's window showed: the texts in its code page, the vendor name
            # cut inside a character as one U+FFFD before its quote.
            for wanted in ("Camera 0 ('TVX カメラ 1024'):", "'コルヴァレンタ光学株式会社(KK)\ufffd'",
                           "東京大学 光学研究室"):
                if not any(wanted in line for line in site_lines):
                    problems.append("the site's window did not show %r" % wanted)
        site_json = os.path.join(work, "site.json")
        status, _ = run(site_wine + [args.capture, "--no-memory-copy", run_e2e.winpath(site_json)],
                        env)
        captured = {}
        if os.path.exists(site_json):
            with open(site_json, encoding="utf-8") as f:
                captured = json.load(f)
        if status != 0 or captured.get("code_page") != int(args.code_page):
            problems.append("capture: exit status %d, code_page %r, not %s"
                            % (status, captured.get("code_page"), args.code_page))

        # At the engineer's: the replay kit in a folder of its own.
        kit = os.path.join(work, "kit")
        os.mkdir(kit)
        for source in (args.program, os.path.join(args.sim_dir, "tavix64.dll"), args.replay,
                       args.compare):
            shutil.copy(source, kit)
        status, text = run([args.wine, os.path.join(kit, "quervalis-replay.exe"),
                            run_e2e.winpath(site_json), run_e2e.winpath(site_report)],
                           run_e2e.sim_environment())
        if status != 0:
            problems.append("replay: exit status %d, not 0 (the camera phases match)" % status)
        # The report the capture saved beside the scenario, as the program wrote it (932),
        # which the replay takes when given none.
        status, text = run([args.wine, os.path.join(kit, "quervalis-replay.exe"), "--out",
                            run_e2e.winpath(os.path.join(work, "saved.replay.txt")),
                            run_e2e.winpath(site_json)], run_e2e.sim_environment())
        if status != 0 or "The camera phases match" not in text:
            problems.append("replay with the capture's own report: exit status %d, not 0"
                            % status)
        replay_report = os.path.join(work, "site.replay.txt")
        compare = os.path.join(kit, "quervalis-compare.exe")
        for options, expected in ((["--code-page", args.code_page], 0), ([], 1)):
            status, _ = run([args.wine, compare] + options +
                            [run_e2e.winpath(site_report), run_e2e.winpath(replay_report)],
                            run_e2e.sim_environment())
            if status != expected:
                problems.append("compare %s: exit status %d, not %d"
                                % (" ".join(options) or "without --code-page", status, expected))
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
