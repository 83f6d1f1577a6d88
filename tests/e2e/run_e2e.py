#!/usr/bin/env python3
"""End-to-end test of the real quervalis.exe under Wine.

Starts the program through the probe tool (which finds the window, reads the text box
and closes the window), then checks how the run went and compares the whole report
with an expected text. In an expected text every line is literal except the parts
written as {{regular expression}}; a line that starts with {{+}} stands for one or
more lines, each matching the rest of that line, and one that starts with {{?}} for
that line or none. A part written as {{rate:R}} is a measured rate of a stream of R
frames per second: a number the report's method gives for R (see rate_band).

A close is judged by what the program did after it, not by the time it took on the
machine at hand: with --close-interrupts-frame-rate the call log must show that the
close ended the frame-rate section's acquisition within its frame wait. The times of
the close are printed (window-gone-in-ms, closed-in-ms).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile


def winpath(path):
    # Wine maps the Unix root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# How far a rate the report measured may lie from the true rate of the stream, as
# fractions of the true rate (tests/rate_band.json, which the unit tests read too). The
# section counts end-of-frame signals with a flag, and signals that come before its
# thread has reset the flag are counted once; a late wake-up at the last frame
# lengthens the measured time. Both make a rate come out low. Nothing makes it come
# out high but a late wake-up at the first frame, which shortens the measured time (the
# frames meanwhile are counted as that one): a few milliseconds over five seconds.
#
# Below: what the measurements support beside two busy loops, with the Wine tests at
# the raised priority scripts/test gives them (docs/performance.md, "Frame-rate
# accuracy"): streams up to FAST_RATE lost at most 5.2 %, a 1000 fps stream 13.3 % in a
# capture. It tells a stream up to FAST_RATE from one at nine tenths of its rate, and
# every stream, measured once or twice, from one at half of it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rate_band.json"),
          encoding="utf-8") as _band:
    _BAND = json.load(_band)
RATE_ABOVE = _BAND["above"]
RATE_BELOW = _BAND["below"]
FAST_RATE = _BAND["fast_rate"]
RATE_BELOW_FAST = _BAND["below_fast"]


def rate_band(true_rate, measurements=1):
    """(lowest, highest) rate the report may print for a stream of true_rate frames per
    second that was measured `measurements` times in a row (a capture's rate replayed
    and measured again: 2; the second measures a stream of the first one's rate)."""
    below = RATE_BELOW_FAST if true_rate > FAST_RATE else RATE_BELOW
    return (true_rate * (1 - below) ** measurements,
            true_rate * (1 + RATE_ABOVE) ** measurements)


# Every rate checked in this process: (measured, true rate, measurements), for the
# summary line of rate_summary.
CHECKED_RATES = []


def rate_agrees(measured, true_rate, measurements=1):
    CHECKED_RATES.append((measured, true_rate, measurements))
    low, high = rate_band(true_rate, measurements)
    return low <= measured <= high


def rate_summary(name):
    """One line on the rates checked so far: how far the lowest and the highest lay from
    the truth, with the true rate of each, per measurement (a replayed rate's deviation
    is taken to its square root), so that a run shows how much of the band it used. The
    line is also appended to the file that QV_RATE_LOG names (scripts/test:
    build/test-logs/rates.txt), with the run's name."""
    if not CHECKED_RATES:
        return "rates: none checked"
    ratios = [((measured / true_rate) ** (1.0 / measurements), true_rate)
              for measured, true_rate, measurements in CHECKED_RATES if true_rate > 0]
    lowest, highest = min(ratios), max(ratios)
    line = ("rates: %d checked against the truth, per measurement %.1f %% (%g fps) to "
            "%+.1f %% (%g fps)" % (len(CHECKED_RATES), (lowest[0] - 1) * 100, lowest[1],
                                   (highest[0] - 1) * 100, highest[1]))
    if os.environ.get("QV_RATE_LOG"):
        with open(os.environ["QV_RATE_LOG"], "a", encoding="utf-8") as f:
            f.write("%s: %s\n" % (name, line))
    return line


# The frames the program counts in one combination: a combination that delivered this
# many frames ran to its end.
MIN_FRAMES = 5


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
            if not rate_agrees(float(found.group(group)), expected):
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


def read_pairs(text, pos, separator, stops, into):
    """Reads name=value pairs (values in double quotes may hold anything) from pos up to
    a closing parenthesis or the end; returns where it stopped."""
    while pos < len(text) and text[pos] != ")":
        equals = text.find("=", pos)
        if equals < 0:
            return len(text)
        end = equals + 1
        if end < len(text) and text[end] == '"':
            end += 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, len(text))
        else:
            found = [i for i in (text.find(stop, end) for stop in stops) if i >= 0]
            end = min(found) if found else len(text)
        into[text[pos:equals]] = text[equals + 1:end]
        pos = end
        if text.startswith(separator, pos):
            pos += len(separator)
    return pos


def parse_sim_log(text):
    """The simulated library's call log as a list of dicts: pid, entry, args, result,
    out, number (1-based line) and line."""
    calls = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line:
            continue
        pid, _, rest = line.partition(" ")
        call = {"pid": pid, "entry": "", "args": {}, "result": "", "out": {},
                "number": number, "line": line}
        paren, blank = rest.find("("), rest.find(" ")
        if paren < 0 or 0 <= blank < paren:
            call["entry"] = rest if blank < 0 else rest[:blank]
            if blank >= 0:
                read_pairs(rest, blank + 1, " ", [" "], call["out"])
        else:
            call["entry"] = rest[:paren]
            pos = read_pairs(rest, paren + 1, ", ", [", ", ")"], call["args"])
            if rest.startswith(") -> ", pos):
                pos += len(") -> ")
                end = rest.find(" ", pos)
                end = len(rest) if end < 0 else end
                call["result"] = rest[pos:end]
                read_pairs(rest, end + 1, " ", [" "], call["out"])
        calls.append(call)
    return calls


# How the capture names a value of the simulated library's STATE lines in its "Not put
# back:" lines.
STATE_NAMES = {"port": "readout port", "speed": "readout speed", "gain": "gain",
               "pp_feature": "post-processing feature",
               "pp_parameter": "post-processing parameter",
               "0x06030004": "exposure resolution", "0x0902020B": "clear mode",
               "0x0B0300A8": "metadata", "0x0B0202BC": "ZENTA streaming",
               "0x0B0300AA": "Centroids"}


def state_value_name(key):
    match = re.fullmatch(r"pp(\d+)\.(\d+)", key)
    if match:
        return "post-processing feature %s parameter %s" % match.groups()
    return STATE_NAMES.get(key, key)


def check_sim_states(calls, not_put_back):
    """Descriptions of the values a camera holds at an uninitialisation of the library
    that differ from what it held at the initialisation before it (the library's STATE
    lines, written with TAVIX_SIM_STATE) and that the capture's "Not put back:" lines
    (not_put_back) do not name; an initialisation whose state has no uninitialisation's
    state after it is a problem too."""
    problems = []
    at_init = {}  # pid -> {camera index: STATE line}
    waiting = {}  # pid -> an initialisation's state without its uninitialisation's
    last_at = {}
    for call in calls:
        if call["entry"] != "STATE":
            continue
        pid, out = call["pid"], call["out"]
        if out.get("at") == "init":
            if last_at.get(pid) != "init":
                if waiting.get(pid):
                    problems.append("an initialisation without the cameras' state at its "
                                    "uninitialisation")
                at_init[pid] = {}
            at_init[pid][out.get("camera")] = call
            waiting[pid] = True
        else:
            before = at_init.get(pid, {}).get(out.get("camera"))
            if before is None:
                problems.append("a camera's state at the uninitialisation without its state "
                                "at the initialisation (line %d)" % call["number"])
                continue
            waiting[pid] = False
            name = out.get("name", "")[1:-1]
            for key, was in before["out"].items():
                if key == "at" or out.get(key) == was:
                    continue
                what = "('%s'): %s was " % (name, state_value_name(key))
                if not any(what in line for line in not_put_back):
                    problems.append("camera %s ('%s') holds %s=%s at the end, %s at the start, "
                                    "and the capture did not name it"
                                    % (out.get("camera"), name, key, out.get(key), was))
        last_at[pid] = out.get("at")
    if any(waiting.values()):
        problems.append("the library was not uninitialised: the cameras' state at the end "
                        "is unknown")
    return problems


def check_sim_log(calls):
    """Descriptions of what the program did wrong with the library: a camera not closed
    exactly once, a call with a handle after its close, a call after the uninit."""
    problems = []
    opened = {}  # (pid, handle) -> [open call, closes]
    closed = set()
    uninitialized = set()
    for call in calls:
        if not call["entry"].startswith("tv_"):
            continue
        pid, entry = call["pid"], call["entry"]
        where = " (line %d: %s)" % (call["number"], call["line"])
        if pid in uninitialized:
            if entry not in ("tv_tavix_get_ver", "tv_tavix_init"):
                problems.append("%s after tv_tavix_uninit%s" % (entry, where))
            uninitialized.discard(pid)
        handle = call["args"].get("handle")
        if handle is not None and (pid, handle) in closed:
            problems.append("%s with handle %s after its close%s" % (entry, handle, where))
        if entry == "tv_cam_open" and call["result"] == "1":
            key = (pid, call["out"].get("handle"))
            if key in opened and opened[key][1] == 0:
                problems.append("camera handle %s opened again before its close%s"
                                % (key[1], where))
            opened[key] = [call, 0]
            closed.discard(key)
        elif entry == "tv_cam_close":
            key = (pid, handle)
            if key not in opened:
                problems.append("tv_cam_close of handle %s, which no open returned%s"
                                % (handle, where))
            else:
                opened[key][1] += 1
            closed.add(key)
        elif entry == "tv_tavix_uninit" and call["result"] == "1":
            uninitialized.add(pid)
    for (pid, handle), (call, closes) in opened.items():
        if closes != 1:
            problems.append("camera handle %s closed %d times (opened at line %d)"
                            % (handle, closes, call["number"]))
    return problems


def check_close_in_frame_rate(calls, report):
    """What a close during the frame-rate section must have done: at most one acquisition
    ran (the one of the camera being measured when the close came; none when it came
    during the buffer's fill), it was aborted before it delivered the frames a whole
    combination takes, no further camera was opened for it, and no rate was printed.
    Returns the problems and the frames the interrupted acquisition delivered (None
    when none ran)."""
    problems = []
    starts = [c for c in calls if c["entry"] == "tv_exp_start_cont" and c["result"] == "1"]
    aborts = [c for c in calls if c["entry"] == "tv_exp_abort"]
    registered = [c for c in calls if c["entry"] == "tv_cam_register_callback_ex3"]
    if len(starts) > 1:
        problems.append("%d acquisitions started; the close should have ended the first"
                        % len(starts))
    if len(registered) > 1:
        problems.append("%d cameras were set up for the frame-rate test after the close"
                        % len(registered))
    frames = None
    for abort in aborts:
        frames = int(abort["out"].get("frames", "0"))
        if frames >= MIN_FRAMES:
            problems.append("an acquisition ran to its %d frames after the close (line %d)"
                            % (frames, abort["number"]))
    rates = [line for line in report if re.search(r"\): \S+ FPS$", line)]
    if rates:
        problems.append("rate lines after the close: %r" % rates)
    return problems, frames


def sim_environment(sim_dir=None, scenario=None):
    """The environment of a run: the simulated library's folder on the search path and its
    scenario file, nothing of the caller's own settings for them."""
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    env.pop("TAVIX_SIM_SCENARIO", None)
    env.pop("TAVIX_SIM_LOG", None)
    if sim_dir:
        env["WINEPATH"] = winpath(sim_dir)
    if scenario:
        env["TAVIX_SIM_SCENARIO"] = winpath(scenario)
    return env


# What the report's sections and the capture print instead of their work when there is
# not enough free memory for their buffers (another program holds the machine's memory).
# The text a test waits for then never comes: the probe stops waiting at such a line, and
# every driver fails at once and says why (ShortOfMemory).
SHORT_OF_MEMORY = ("Not enough free RAM", "Not enough free memory")


class ShortOfMemory(Exception):
    """A report or a capture said that there is not enough free memory for its buffers."""


def check_memory(side, text):
    """Raises ShortOfMemory when the output of a run (side: "the report", "the capture")
    holds a line that says there is not enough free memory."""
    for line in text.splitlines():
        if any(words in line for words in SHORT_OF_MEMORY):
            raise ShortOfMemory("%s says there is not enough free memory: %r; another program "
                                "holds the machine's memory, so this run cannot show what it "
                                "tests" % (side, line.strip()))


def run_program(wine, probe, program, env, probe_options, timeout_ms, sim_log=False):
    """Runs the program through the probe; returns the probe's completed process, its
    status lines as a dict, the report's bytes and the call log's text ("" without).
    Raises ShortOfMemory when the report says there is not enough free memory."""
    with tempfile.TemporaryDirectory() as work:
        report_file = os.path.join(work, "report.txt")
        log_file = os.path.join(work, "sim.log")
        env = dict(env)
        if sim_log:
            env["TAVIX_SIM_LOG"] = winpath(log_file)
        command = [wine, probe, "--out", winpath(report_file), "--timeout-ms", str(timeout_ms)]
        command += probe_options
        for words in SHORT_OF_MEMORY:
            command += ["--fail-on-text", words]
        command.append(winpath(program))
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                timeout=timeout_ms / 1000 + 120)
        probe_output = result.stdout.decode("latin-1")
        print(probe_output)
        status = dict(line.split(": ", 1) for line in probe_output.splitlines() if ": " in line)
        report = b""
        if os.path.exists(report_file):
            with open(report_file, "rb") as f:
                report = f.read()
        log = ""
        if sim_log and os.path.exists(log_file):
            with open(log_file, encoding="latin-1") as f:
                log = f.read()
    check_memory("the report", report.decode("cp1252", errors="replace"))
    return result, status, report, log


def report_lines(report):
    """The report's lines (CRLF in the text box), and whether a line ends in a bare line
    feed."""
    text = report.decode("cp1252", errors="replace")
    bare = re.search(r"(?<!\r)\n", text) is not None
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines, bare


def failing_at_once_when_short_of_memory(main_function):
    """A driver's main that prints a ShortOfMemory as its failure and returns 1."""
    def guarded():
        try:
            return main_function()
        except ShortOfMemory as e:
            print("FAIL: %s" % e)
            return 1
    return guarded


@failing_at_once_when_short_of_memory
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
    parser.add_argument("--close-on-text-after",
                        help="with --close-on-text: only that text after this one counts")
    parser.add_argument("--close-interrupts-frame-rate", action="store_true",
                        help="with --sim-log: the close ended the frame-rate section within "
                             "its frame wait (see check_close_in_frame_rate)")
    parser.add_argument("--check-version", action="store_true",
                        help="the report's version line must name the exe's version resource")
    parser.add_argument("--timeout-ms", type=int, default=400000)
    parser.add_argument("--sim-log", action="store_true",
                        help="log the simulated library's calls and check them afterwards")
    args = parser.parse_args()

    env = sim_environment(args.sim_dir, args.scenario)
    probe_options = []
    if args.keys:
        probe_options.append("--keys")
    if args.layout:
        probe_options.append("--layout")
    if args.close_after_ms is not None:
        probe_options += ["--close-after-ms", str(args.close_after_ms)]
    if args.close_on_text is not None:
        probe_options += ["--close-on-text", args.close_on_text]
    if args.close_on_text_after is not None:
        probe_options += ["--close-on-text-after", args.close_on_text_after]
    result, status, report, sim_log = run_program(args.wine, args.probe, args.program, env,
                                                  probe_options, args.timeout_ms, args.sim_log)

    failures = []
    if result.returncode != 0:
        failures.append("probe failed with exit code %d" % result.returncode)
    if status.get("exit-code") != "0":
        failures.append("quervalis.exe exit code %s, expected 0" % status.get("exit-code"))
    if args.close_after_ms is not None or args.close_on_text is not None:
        if status.get("report-ended-before-close") != "no":
            failures.append("the report had ended before the window was closed")

    if args.sim_log:
        calls = parse_sim_log(sim_log)
        print("simulated library: %d calls logged, %d cameras opened"
              % (len(calls), sum(1 for c in calls
                                 if c["entry"] == "tv_cam_open" and c["result"] == "1")))
        if not any(c["entry"] == "DLL_PROCESS_ATTACH" for c in calls):
            failures.append("the simulated library logged nothing")
        failures += ["call log: " + problem for problem in check_sim_log(calls)]

    lines, bare = report_lines(report)
    if args.close_interrupts_frame_rate:
        problems, frames = check_close_in_frame_rate(calls if args.sim_log else [], lines)
        print("close: the interrupted acquisition delivered %s; window gone in %s ms, "
              "process ended in %s ms" % ("no frame (none ran)" if frames is None
                                          else "%d frame(s)" % frames,
                                          status.get("window-gone-in-ms"),
                                          status.get("closed-in-ms")))
        failures += ["close: " + problem for problem in problems]
    if bare:
        failures.append("a line in the text box ends in a bare line feed")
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
    print(rate_summary("e2e %s" % os.path.basename(args.expected or args.scenario or "run")))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
