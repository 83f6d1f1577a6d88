#!/usr/bin/env python3
"""End-to-end test of the real quervalis.exe under Wine.

Starts the program through the probe tool (which finds the window, reads the text box
and closes the window), then checks how the run went and compares the whole report
with an expected text. In an expected text every line is literal except the parts
written as {{regular expression}}; a line that starts with {{+}} stands for one or
more lines, each matching the rest of that line, and one that starts with {{?}} for
that line or none.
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


def line_regex(pattern):
    parts = re.split(r"(\{\{.*?\}\})", pattern)
    out = []
    for part in parts:
        if part.startswith("{{") and part.endswith("}}"):
            out.append("(?:" + part[2:-2] + ")")
        else:
            out.append(re.escape(part))
    return re.compile("".join(out) + r"\Z")


def compare(actual_lines, expected_lines):
    """Returns None when the report matches, else a description of the first mismatch."""
    i = 0
    for number, pattern in enumerate(expected_lines, 1):
        repeat = pattern.startswith("{{+}}")
        optional = pattern.startswith("{{?}}")
        regex = line_regex(pattern[5:] if repeat or optional else pattern)
        if optional:
            if i < len(actual_lines) and regex.match(actual_lines[i]):
                i += 1
            continue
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
    parser.add_argument("--keys", action="store_true", help="press Enter and Escape first")
    parser.add_argument("--layout", action="store_true",
                        help="maximise and restore; the text box must fill the window")
    parser.add_argument("--close-after-ms", type=int, help="close the window during the run")
    parser.add_argument("--close-on-text",
                        help="close the window as soon as its text box contains this text")
    parser.add_argument("--max-close-ms", type=int, default=5000,
                        help="longest time from WM_CLOSE to the end of the process")
    parser.add_argument("--check-version", action="store_true",
                        help="the report's version line must name the exe's version resource")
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
        if args.close_on_text is not None:
            command += ["--close-on-text", args.close_on_text]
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
    if args.close_after_ms is not None or args.close_on_text is not None:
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
    if args.check_version:
        version = next((line[len("  version: "):] for line in lines
                        if line.startswith("  version: ")), None)
        resource = (status.get("file-version"), status.get("product-version"),
                    status.get("fixed-file-version"))
        if version is None or resource != (version, version, version + ".0"):
            failures.append("version line %r, version resource (file, product, numeric) %r"
                            % (version, resource))
    if args.expected:
        with open(args.expected, encoding="utf-8") as f:
            expected = f.read().splitlines()
        mismatch = compare(lines, expected)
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
