#!/usr/bin/env python3
"""Round trip of a scenario under Wine: capture it with quervalis-capture.exe, run the
real quervalis.exe on the original and on the capture, and compare the camera phases of
the two reports (quervalis-compare.exe: equal but for paths, the circular buffer's size
and the measured rates); then capture the capture: the same file but for the
measured figures. Every measured figure is checked against the scenario's truth, never
against another measurement: each rate of both reports and of both captures against
the scenario's frame rate for that camera, port and speed, within the accuracy of the
report's method (run_e2e.rate_band; a figure measured from a replay of a capture is
measured twice, and its band is applied twice), and each captured first-frame delay
against the scenario's. Both captures run on a copy of their scenario whose cameras keep
what is written to them (keeps_writes) with the cameras' state in the call log
(TAVIX_SIM_STATE): every value must be at the end what it was at the start, unless
the capture named it in a "Not put back:" line.

With --capture-fails the scenario cannot be captured (its initialisation fails): the
capture must print one error line, exit non-zero and leave no file behind.
"""
import argparse
import json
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

# A capture writes the first frame's delay in whole tenths of a second and drops what a
# wake-up of the capture's thread adds below half a tenth; a later wake-up adds one
# tenth, on each measurement.
DELAY_STEP_MS = 100
# The scenario played when the program runs without a scenario file.
BUILT_IN = os.path.join(HERE, "..", "scenarios", "default.json")
CAMERA_HEADING = re.compile(r"Camera (\d+) \('(.*)'\):\Z")
SPEED_PART = re.compile(r"P(\d+) \(.*\), S(\d+) \(")
# A frame-rate line of the report; group 2 is the rate (our own reports, no stranger's).
RATE_LINE = re.compile(r"(P\d+ \(.*\), S\d+ \(.*\)): (\S+) FPS\Z")


def report_text(value):
    """A scenario text as the report shows it: the camera's bytes in Windows-1252."""
    if isinstance(value, dict):
        data = value["bytes"].encode("latin-1")
    else:
        data = value.encode("utf-8")
    return data.decode("cp1252", errors="replace")


class Truth:
    """What the scenario's streams deliver: for each camera (by name, and by index), port
    and speed the true frame rate, or None where the report measures no rate (no frames,
    or one frame and then none), and the first frame's delay."""

    def __init__(self, path):
        with open(path or BUILT_IN, encoding="utf-8") as f:
            scenario = json.load(f)
        self.by_name = {}
        self.by_index = []
        for camera in scenario.get("cameras", []):
            speeds = {}
            for p, port in enumerate(camera.get("ports", [])):
                for s, speed in enumerate(port.get("speeds", [])):
                    speeds[(p, s)] = speed
            self.by_name[report_text(camera["name"])] = speeds
            self.by_index.append(speeds)

    def speed(self, name, index, port, speed):
        speeds = self.by_name.get(name)
        if speeds is None and index < len(self.by_index):
            speeds = self.by_index[index]
        return (speeds or {}).get((port, speed))

    @staticmethod
    def rate(speed):
        fps = float(speed.get("fps", 20))
        frame_size = int(str(speed.get("frame_size", 1)), 0)
        # No rate: no frames, one frame and then none, frames of 0 bytes (the set-up's
        # failure) or larger than the section's buffer of at most 1792 MiB (the start's).
        if fps <= 0 or speed.get("max_frames", 2) < 2 or not 0 < frame_size <= 1792 << 20:
            return None
        return fps


def check_rates(lines, truth, measurements, side):
    """Checks every rate line of a report against the truth; returns the problems and the
    lines with each rate that agrees replaced by "<rate>", for the comparison of the
    rest."""
    problems = []
    out = []
    index, name = 0, None
    for line in lines:
        heading = CAMERA_HEADING.match(line)
        if heading:
            index, name = int(heading.group(1)), heading.group(2)
        found = RATE_LINE.match(line)
        part = SPEED_PART.match(line)
        if not found or not part:
            out.append(line)
            continue
        speed = truth.speed(name, index, int(part.group(1)), int(part.group(2)))
        measured = found.group(2)
        expected = Truth.rate(speed) if speed is not None else None
        if speed is None:
            problems.append("%s: %r: the scenario has no such camera, port and speed"
                            % (side, line))
        elif expected is None:
            if measured != "N/A":
                problems.append("%s: %r: the stream delivers no rate, expected N/A"
                                % (side, line))
        else:
            try:
                value = float(measured)
            except ValueError:
                value = None
            if value is None or not run_e2e.rate_agrees(value, expected, measurements):
                low, high = run_e2e.rate_band(expected, measurements)
                problems.append("%s: %r: the stream runs at %g FPS, a measurement gives %.4g "
                                "to %.4g" % (side, line, expected, low, high))
            else:
                line = line[:found.start(2)] + "<rate>" + line[found.end(2):]
        out.append(line)
    return problems, out


def compare_reports(args, work, site, replay):
    """(whether they match, the message) of quervalis-compare.exe on two reports' lines."""
    for name, lines in (("original.txt", site), ("capture.txt", replay)):
        with open(os.path.join(work, name), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))
    # The rates were checked against the truth and masked: the rest must be equal.
    result = subprocess.run([args.wine, args.compare, "--tolerance", "0",
                             "original.txt", "capture.txt"], cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def keeping_writes(scenario, work):
    """A copy of the scenario (None: the built-in one) in work whose cameras keep what is
    written to them across a close and a reopen, so that a camera the capture leaves
    changed shows it at the end; returns its path and its number of cameras."""
    with open(scenario or BUILT_IN, encoding="utf-8") as f:
        data = json.load(f)
    for camera in data.get("cameras", []):
        camera["keeps_writes"] = True
    path = os.path.join(work, "keeping-" + os.path.basename(scenario or BUILT_IN))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f)
    return path, len(data.get("cameras", []))


def capture(args, scenario, out_path, env_scenario=True):
    """Runs quervalis-capture.exe with frame timing on a scenario (None: the built-in
    one); returns (exit status, console output)."""
    env = run_e2e.sim_environment(args.sim_dir, scenario if env_scenario else None)
    result = subprocess.run([args.wine, args.capture, "--no-memory-copy", run_e2e.winpath(out_path)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=900)
    output = result.stdout.decode("latin-1").replace("\r\n", "\n")
    print(output)
    run_e2e.check_memory("the capture", output)
    return result.returncode, output


def capture_checking_state(args, scenario, out_path, work):
    """Like capture, on a copy of the scenario whose cameras keep their writes, with the
    cameras' state logged at the library's initialisation and uninitialisation; returns
    (exit status, console output, the problems of check_sim_states)."""
    log_file = os.path.join(work, "state.log")
    if os.path.exists(log_file):
        os.remove(log_file)
    keeping, cameras = keeping_writes(scenario, work)
    env = run_e2e.sim_environment(args.sim_dir, keeping)
    env["TAVIX_SIM_LOG"] = run_e2e.winpath(log_file)
    env["TAVIX_SIM_STATE"] = "1"
    result = subprocess.run([args.wine, args.capture, "--no-memory-copy", run_e2e.winpath(out_path)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=900)
    output = result.stdout.decode("latin-1").replace("\r\n", "\n")
    print(output)
    run_e2e.check_memory("the capture", output)
    log = ""
    if os.path.exists(log_file):
        with open(log_file, encoding="latin-1") as f:
            log = f.read()
    calls = run_e2e.parse_sim_log(log)
    not_put_back = [line for line in output.splitlines() if line.startswith("Not put back: ")]
    problems = run_e2e.check_sim_log(calls) + run_e2e.check_sim_states(calls, not_put_back)
    if cameras > 0 and not any(call["entry"] == "STATE" for call in calls):
        problems.append("the call log holds no camera state")
    return result.returncode, output, problems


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


def up_to_memory_copy(lines):
    """A report's lines up to the separator before its memory-copy section."""
    for number, line in enumerate(lines):
        if line == "TAVIX library unloaded" or line.startswith("Failed to load"):
            return lines[:number + 2]
    return lines


def check_saved_report(args, work, path, site, truth):
    """The report the capture saved beside its file (site.txt): CRLF line ends, and the
    window's report on the site up to the memory copy, which the capture left out
    (--no-memory-copy) and says so. Returns the problems."""
    if not os.path.exists(path):
        return ["the capture saved no report beside its file"]
    with open(path, "rb") as f:
        saved, bare = run_e2e.report_lines(f.read())
    problems = ["the saved report has a line that ends in a bare line feed"] if bare else []
    if "Memory copy performance tests left out by the capture (--no-memory-copy)" not in saved:
        problems.append("the saved report does not say that the memory copy was left out")
    saved_problems, saved_masked = check_rates(up_to_memory_copy(saved), truth, 1, "saved report")
    _, site_masked = check_rates(up_to_memory_copy(site), truth, 1, "report on the original")
    match, message = compare_reports(args, work, site_masked, saved_masked)
    print("---- the report the capture saved, against the window's ----")
    print(message, end="")
    if not match:
        problems.append("the report the capture saved differs from the window's")
    return problems + saved_problems


def structure(text):
    """A captured file without its measured figures, one line per key: every rate "R",
    no first-frame delay (a measured one may be there or not)."""
    def strip(value):
        if isinstance(value, dict):
            return {key: "R" if key == "fps" else strip(item) for key, item in value.items()
                    if key != "first_frame_delay_ms"}
        if isinstance(value, list):
            return [strip(item) for item in value]
        return value
    return json.dumps(strip(json.loads(text)), indent=1, ensure_ascii=False).splitlines()


def same_capture(first, second):
    """None when two captured files are the same text but for the measured figures, else
    the first difference."""
    a_lines, b_lines = structure(first), structure(second)
    for number, (a, b) in enumerate(zip(a_lines, b_lines), 1):
        if a != b:
            return "line %d: %r against %r" % (number, a, b)
    if len(a_lines) != len(b_lines):
        return "%d lines against %d" % (len(a_lines), len(b_lines))
    return None


def measured_speeds(lines):
    """The cameras (by name), ports and speeds the report printed a rate line for."""
    measured = set()
    name = None
    for line in lines:
        heading = CAMERA_HEADING.match(line)
        if heading:
            name = heading.group(2)
        part = SPEED_PART.match(line)
        if part and RATE_LINE.match(line):
            measured.add((name, int(part.group(1)), int(part.group(2))))
    return measured


def check_captured_figures(text, truth, measurements, side, measured):
    """Checks a captured file's measured figures against the truth: every speed's rate
    (a stream that delivers one frame and then none is written as 10 fps, one frame),
    and its first frame's delay. Only the speeds the report on the site measured: the
    capture makes the frame-rate section's calls, and where the section fails before it
    measures, the capture measures nothing either. Returns the problems."""
    problems = []
    scenario = json.loads(text)
    for index, camera in enumerate(scenario.get("cameras", [])):
        name = report_text(camera["name"])
        for p, port in enumerate(camera.get("ports", [])):
            for s, speed in enumerate(port.get("speeds", [])):
                if (name, p, s) not in measured:
                    continue
                where = "%s: camera %r P%d S%d" % (side, name, p, s)
                true_speed = truth.speed(name, index, p, s)
                if true_speed is None:
                    problems.append("%s: not in the scenario" % where)
                    continue
                expected = Truth.rate(true_speed)
                fps = speed.get("fps", 20)
                if expected is not None and not run_e2e.rate_agrees(fps, expected, measurements):
                    low, high = run_e2e.rate_band(expected, measurements)
                    problems.append("%s: captured %g fps for a stream of %g, a measurement "
                                    "gives %.4g to %.4g" % (where, fps, expected, low, high))
                if expected is not None or true_speed.get("max_frames") == 1:
                    delay = speed.get("first_frame_delay_ms", 0)
                    true_delay = true_speed.get("first_frame_delay_ms", 0)
                    if not true_delay <= delay <= true_delay + DELAY_STEP_MS * measurements:
                        problems.append("%s: captured a first frame %d ms late, the stream's "
                                        "comes %d ms late" % (where, delay, true_delay))
    return problems


def check_capture_fails(args, work):
    out = os.path.join(work, "out", "site.json")
    os.makedirs(os.path.dirname(out))
    status, output = capture(args, args.scenario, out)
    failures = []
    if status == 0:
        failures.append("the capture exited with 0")
    lines = [line for line in output.splitlines() if line.strip()]
    errors = [line for line in lines
              if not line.startswith(("Found native TAVIX", "Path: ", "TAVIX API version"))]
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
    status, output, state_problems = capture_checking_state(args, args.scenario, site_json, work)
    times["capture"] = time.monotonic() - start
    failures += ["capture: " + problem for problem in state_problems]
    if status != 0 or not os.path.exists(site_json):
        return failures + ["capture of the scenario failed (exit code %d)" % status], times

    truth = Truth(args.scenario)
    start = time.monotonic()
    site = report(args, args.scenario)
    times["report"] = time.monotonic() - start
    start = time.monotonic()
    replay = report(args, site_json)
    times["replay"] = time.monotonic() - start
    print("---- report on the original ----")
    print("\n".join(site))
    print("---- report on the capture ----")
    print("\n".join(replay))
    print("----")
    # Each rate against the scenario's; the report on the capture plays rates the
    # capture measured, so its rates are measured twice.
    site_problems, site_masked = check_rates(site, truth, 1, "report on the original")
    replay_problems, replay_masked = check_rates(replay, truth, 2, "report on the capture")
    failures += site_problems + replay_problems
    match, message = compare_reports(args, work, site_masked, replay_masked)
    print(message, end="")
    if not match:
        failures.append("the replay's report differs from the original's")
    failures += check_saved_report(args, work, os.path.join(work, "site.txt"), site, truth)

    start = time.monotonic()
    status, output, state_problems = capture_checking_state(args, site_json, again_json, work)
    times["capture of the capture"] = time.monotonic() - start
    failures += ["capture of the capture: " + problem for problem in state_problems]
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
    measured = measured_speeds(site)
    failures += check_captured_figures(first, truth, 1, "capture", measured)
    failures += check_captured_figures(second, truth, 2, "capture of the capture", measured)
    difference = same_capture(first, second)
    if difference:
        print("---- capture of the capture ----")
        print(second, end="")
        failures.append("the capture of the capture differs: " + difference)
    else:
        count = len(first.splitlines())
        print("The capture of the capture is the same file but for the measured figures "
              "(%d line%s)" % (count, "" if count == 1 else "s"))
    return failures, times


def add_program_arguments(parser):
    """The programs a round trip runs (QV_ROUNDTRIP_PROGRAMS in tests/e2e/CMakeLists.txt),
    which the other drivers of the capture take too."""
    parser.add_argument("--wine", required=True, help="script that runs a Windows program")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--capture", required=True, help="quervalis-capture.exe")
    parser.add_argument("--compare", required=True, help="quervalis-compare.exe")
    parser.add_argument("--sim-dir", required=True, help="folder of the simulated tavix64.dll")


@run_e2e.failing_at_once_when_short_of_memory
def main():
    parser = argparse.ArgumentParser()
    add_program_arguments(parser)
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
    print(run_e2e.rate_summary("roundtrip %s" % os.path.basename(args.scenario or "built-in")))
    print("times: " + ", ".join("%s %.1f s" % item for item in times.items()))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
