#!/usr/bin/env python3
"""End-to-end test of the real quervalis.exe under Wine.

Starts the program through the probe tool (which finds the window, reads the text box
and closes the window), then checks how the run went and compares the whole report
with an expected text. In an expected text every line is literal except the parts
written as {{regular expression}}; a line that starts with {{+}} stands for one or
more lines, each matching the rest of that line. A part written as {{rate:R}} is a
measured rate: a number within 2 % of R.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def winpath(path):
    # Wine maps the Unix root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


RATE_TOLERANCE = 0.02


class LineMatcher:
    """A line's regular expression, and the measured rates it holds with their expected
    values."""

    def __init__(self, regex, rates):
        self.regex = regex
        self.rates = rates

    def match(self, text):
        found = self.regex.match(text)
        if not found:
            return None
        for group, expected in self.rates:
            if abs(float(found.group(group)) - expected) > RATE_TOLERANCE * expected:
                return None
        return found


def line_regex(pattern):
    parts = re.split(r"(\{\{.*?\}\})", pattern)
    out = []
    rates = []
    for part in parts:
        if part.startswith("{{rate:") and part.endswith("}}"):
            group = "rate%d" % len(rates)
            rates.append((group, float(part[7:-2])))
            out.append("(?P<%s>[0-9.]+(?:e[+-]?[0-9]+)?)" % group)
        elif part.startswith("{{") and part.endswith("}}"):
            out.append("(?:" + part[2:-2] + ")")
        else:
            out.append(re.escape(part))
    return LineMatcher(re.compile("".join(out) + r"\Z"), rates)


def compare(actual_lines, expected_lines):
    """Returns None when the report matches, else a description of the first mismatch."""
    i = 0
    for number, pattern in enumerate(expected_lines, 1):
        repeat = pattern.startswith("{{+}}")
        regex = line_regex(pattern[5:] if repeat else pattern)
        if i >= len(actual_lines):
            return "expected line %d %r, but the report ended" % (number, pattern)
        if not regex.match(actual_lines[i]):
            return "line %d: expected %r, got %r" % (i + 1, pattern, actual_lines[i])
        i += 1
        while repeat and i < len(actual_lines) and regex.match(actual_lines[i]):
            i += 1
    if i < len(actual_lines):
        return "unexpected extra line %d: %r" % (i + 1, actual_lines[i])
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True, help="script that runs a Windows program")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dir", help="folder of the simulated tavix64.dll to put on PATH")
    parser.add_argument("--scenario", help="scenario file for the simulated library")
    parser.add_argument("--expected", help="expected report")
    parser.add_argument("--expected-from",
                        help="compare the expected text with the report from its first line "
                             "that starts with this text")
    parser.add_argument("--keys", action="store_true", help="press Enter and Escape first")
    parser.add_argument("--layout", action="store_true",
                        help="maximise and restore; the text box must fill the window")
    parser.add_argument("--close-after-ms", type=int, help="close the window during the run")
    parser.add_argument("--max-close-ms", type=int, default=5000,
                        help="longest time from WM_CLOSE to the end of the process")
    parser.add_argument("--timeout-ms", type=int, default=400000)
    args = parser.parse_args()

    env = dict(os.environ)
    env.pop("WINEPATH", None)
    env.pop("TAVIX_SIM_SCENARIO", None)
    if args.sim_dir:
        env["WINEPATH"] = winpath(args.sim_dir)
    if args.scenario:
        env["TAVIX_SIM_SCENARIO"] = winpath(args.scenario)

    with tempfile.TemporaryDirectory() as work:
        report_file = os.path.join(work, "report.txt")
        command = [args.wine, args.probe, "--out", winpath(report_file),
                   "--timeout-ms", str(args.timeout_ms)]
        if args.keys:
            command.append("--keys")
        if args.layout:
            command.append("--layout")
        if args.close_after_ms is not None:
            command += ["--close-after-ms", str(args.close_after_ms)]
        command.append(winpath(args.program))
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                timeout=args.timeout_ms / 1000 + 120)
        probe_output = result.stdout.decode("latin-1")
        print(probe_output)
        status = dict(line.split(": ", 1) for line in probe_output.splitlines() if ": " in line)
        report = b""
        if os.path.exists(report_file):
            with open(report_file, "rb") as f:
                report = f.read()

    failures = []
    if result.returncode != 0:
        failures.append("probe failed with exit code %d" % result.returncode)
    if status.get("exit-code") != "0":
        failures.append("quervalis.exe exit code %s, expected 0" % status.get("exit-code"))
    if args.close_after_ms is not None:
        if status.get("report-ended-before-close") != "no":
            failures.append("the report had ended before the window was closed")
        closed = int(status.get("closed-in-ms", "999999"))
        if closed > args.max_close_ms:
            failures.append("closing took %d ms, more than %d" % (closed, args.max_close_ms))

    text = report.decode("cp1252", errors="replace")
    if re.search(r"(?<!\r)\n", text):
        failures.append("a line in the text box ends in a bare line feed")
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if args.expected:
        with open(args.expected, encoding="utf-8") as f:
            expected = f.read().splitlines()
        compared = lines
        if args.expected_from:
            starts = [i for i, line in enumerate(lines) if line.startswith(args.expected_from)]
            compared = lines[starts[0]:] if starts else []
        mismatch = compare(compared, expected)
        if mismatch:
            failures.append("report differs from %s: %s" % (os.path.basename(args.expected),
                                                            mismatch))
    print("---- report ----")
    print("\n".join(lines))
    print("----------------")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
