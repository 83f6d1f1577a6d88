#!/usr/bin/env python3
"""Round trip of a scenario under Wine: capture it with quervalis-capture.exe, run the
real quervalis.exe on the original and on the capture, and compare the camera phases of
the two reports (quervalis-compare.exe: equal but for paths, the circular buffer's
size and rates within 2 %); then capture the capture: the same file, rates within 1 %.
Rates above 100 fps are measured less exactly by the report's own method on a busy
machine: they are compared within 25 %.

With --capture-fails the scenario cannot be captured (its initialisation fails): the
capture must print one error line, exit non-zero and leave no file behind.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Imported modules leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402

REPORT_TOLERANCE = 0.02
FIXED_POINT_TOLERANCE = 0.01
# Rates above 100 fps: a busy machine counts frames that end close together as one, so
# that a measurement comes out several per cent low (13 % once in the frame-rate
# benchmark at 1000 fps on the shared 2-core machine). The replay's rate is measured
# twice (by the capture, then by the report on the stream played at that rate), so the
# shortfalls add up: 10.5 % was seen at 1000 fps.
FAST_TOLERANCE = 0.25
FPS = re.compile(r'"fps": ([0-9.eE+-]+)')
FAST_RATE = 100.0


def rate_tolerance(rate, tolerance, fast_tolerance):
    """The tolerance for a rate, as quervalis-compare.exe takes it: the fast one above
    FAST_RATE."""
    return fast_tolerance if rate > FAST_RATE else tolerance


def compare_reports(args, work, site, replay):
    """(whether they match, the message) of quervalis-compare.exe on two reports' lines."""
    for name, lines in (("original.txt", site), ("capture.txt", replay)):
        with open(os.path.join(work, name), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))
    result = subprocess.run([args.wine, args.compare, "--tolerance", "%g" % (REPORT_TOLERANCE * 100),
                             "--fast-tolerance", "%g" % (FAST_TOLERANCE * 100),
                             "original.txt", "capture.txt"], cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def capture(args, scenario, out_path, env_scenario=True):
    """Runs quervalis-capture.exe with frame timing on a scenario (None: the built-in
    one); returns (exit status, console output)."""
    env = run_e2e.sim_environment(args.sim_dir, scenario if env_scenario else None)
    result = subprocess.run([args.wine, args.capture, run_e2e.winpath(out_path)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=900)
    return result.returncode, result.stdout.decode("latin-1").replace("\r\n", "\n")


def report(args, scenario):
    """The report's lines for a scenario (None: the built-in one), up to the memory copy."""
    env = run_e2e.sim_environment(args.sim_dir, scenario)
    result, status, text, _ = run_e2e.run_program(
        args.wine, args.probe, args.program, env,
        ["--close-on-text", "Preparing memory copy"], 400000)
    if result.returncode != 0 or status.get("exit-code") != "0":
        raise RuntimeError("quervalis.exe run failed (probe %d, exit code %s)"
                           % (result.returncode, status.get("exit-code")))
    return run_e2e.report_lines(text)[0]


def same_capture(first, second):
    """None when two captured files are the same text but for rates within 1 %, else the
    first difference."""
    a_lines, b_lines = first.splitlines(), second.splitlines()
    for number, (a, b) in enumerate(zip(a_lines, b_lines), 1):
        if FPS.sub('"fps": R', a) != FPS.sub('"fps": R', b):
            return "line %d: %r against %r" % (number, a, b)
        for x, y in zip(FPS.findall(a), FPS.findall(b)):
            x, y = float(x), float(y)
            allowed = rate_tolerance(x, FIXED_POINT_TOLERANCE, FAST_TOLERANCE)
            if abs(x - y) > allowed * abs(x):
                return "line %d: rate %g against %g, more than %g %% apart" % (
                    number, x, y, allowed * 100)
    if len(a_lines) != len(b_lines):
        return "%d lines against %d" % (len(a_lines), len(b_lines))
    return None


def check_capture_fails(args, work):
    out = os.path.join(work, "out", "site.json")
    os.makedirs(os.path.dirname(out))
    status, output = capture(args, args.scenario, out)
    print(output)
    failures = []
    if status == 0:
        failures.append("the capture exited with 0")
    lines = [line for line in output.splitlines() if line.strip()]
    errors = [line for line in lines if not line.startswith(("Found native TAVIX", "Path: "))]
    if len(errors) != 1:
        failures.append("expected one error line, got %r" % errors)
    elif args.error and args.error not in errors[0]:
        failures.append("the error line %r does not hold %r" % (errors[0], args.error))
    left = os.listdir(os.path.dirname(out))
    if left:
        failures.append("files left behind: %r" % left)
    return failures


def round_trip(args, work):
    times = {}
    site_json = os.path.join(work, "site.json")
    again_json = os.path.join(work, "again.json")
    failures = []

    start = time.monotonic()
    status, output = capture(args, args.scenario, site_json)
    times["capture"] = time.monotonic() - start
    print(output)
    if status != 0 or not os.path.exists(site_json):
        return ["capture of the scenario failed (exit code %d)" % status], times

    start = time.monotonic()
    site = report(args, args.scenario)
    times["report"] = time.monotonic() - start
    start = time.monotonic()
    replay = report(args, site_json)
    times["replay"] = time.monotonic() - start
    match, message = compare_reports(args, work, site, replay)
    print("---- report on the original ----")
    print("\n".join(site))
    print("---- report on the capture ----")
    print("\n".join(replay))
    print("----")
    print(message, end="")
    if not match:
        failures.append("the replay's report differs from the original's")

    start = time.monotonic()
    status, output = capture(args, site_json, again_json)
    times["capture of the capture"] = time.monotonic() - start
    print(output)
    if status != 0 or not os.path.exists(again_json):
        failures.append("capture of the capture failed (exit code %d)" % status)
        return failures, times
    with open(site_json, encoding="utf-8") as f:
        first = f.read()
    with open(again_json, encoding="utf-8") as f:
        second = f.read()
    print("---- captured scenario ----")
    print(first, end="")
    print("----")
    difference = same_capture(first, second)
    if difference:
        print("---- capture of the capture ----")
        print(second, end="")
        failures.append("the capture of the capture differs: " + difference)
    else:
        count = len(first.splitlines())
        print("The capture of the capture is the same file (%d line%s, rates within 1 %%, "
              "above 100 fps within %g %%)" % (count, "" if count == 1 else "s",
                                               FAST_TOLERANCE * 100))
    return failures, times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True, help="script that runs a Windows program")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--capture", required=True, help="quervalis-capture.exe")
    parser.add_argument("--compare", required=True, help="quervalis-compare.exe")
    parser.add_argument("--sim-dir", required=True, help="folder of the simulated tavix64.dll")
    parser.add_argument("--scenario", help="scenario file; default the built-in scenario")
    parser.add_argument("--capture-fails", action="store_true",
                        help="the scenario cannot be captured: check the capture's failure")
    parser.add_argument("--error", help="text the capture's error line holds")
    args = parser.parse_args()

    started = time.monotonic()
    with tempfile.TemporaryDirectory() as work:
        if args.capture_fails:
            failures, times = check_capture_fails(args, work), {}
        else:
            failures, times = round_trip(args, work)
    times["total"] = time.monotonic() - started
    print("times: " + ", ".join("%s %.1f s" % item for item in times.items()))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
