#!/usr/bin/env python3
"""A site whose camera library holds a call for ever, or takes seconds over one, under
Wine, in three steps:

1. The report on the site: the window is closed once its text has stopped changing
   after the given text (the report is inside the held call by then). A held call: the
   process must end by itself past the close's bound (exit code 3), no sooner than the
   bound, and the call log shows the call begun and never returned. A slow call: the
   close waits for it and the program ends as ever (exit code 0).
2. The capture of the site with a short call timeout: its exit code (4 for a held call,
   0 for a slow one), the call and camera it names, and the delay rule it writes.
3. The report on the capture, closed the same way: it must end at the same line as the
   report on the site, with the same exit code, and the comparison must say that both
   ended at the same place.
   Then the support engineer's replay of the capture: quervalis-replay.exe, in a folder
   laid out as the replay kit, on the capture's file and the site's report as the window
   showed it. With its own waits (a held call: the text unchanged for 15 s, then the
   window's close bound), it must say the scenario holds or slows the call, find the
   camera phases the same (exit status 0), and for a held call say that both end at the
   same place and that the site's call did not return, not that its report was saved
   early. The capture's lines about the held call and what it could not put back must be
   notes in its file.
4. A held call only: a capture with the default call timeout, stopped with Ctrl+C (the
   SIGINT Wine turns into it) while the call is held: it must end by itself, say that it
   stopped, exit 1 and leave no file behind.

The times of the closes are printed; what is asserted of them is only what the program
controls (its bound, and that it waited for it).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import roundtrip  # noqa: E402
import run_e2e  # noqa: E402

# The close sequence's bound (MainDlg::kCloseBound) and the report's exit code past it
# (MainDlg::kExitReportHung); the capture's exit code for a call that did not return
# (capture::kExitCallHung).
CLOSE_BOUND_MS = 15000
REPORT_HUNG = "3"
CAPTURE_HUNG = 4
# What a process may take beyond the bound to end under Wine on a busy machine.
END_ALLOWANCE_MS = 15000
# How long a stopped capture waits for a held call (capture::CallWatch::kStopGrace).
STOP_GRACE_MS = 3000
# How long the text box must stay unchanged before the window is closed.
SETTLE_MS = 1500
# What a slow call may take beyond its scenario's delay on a busy machine. The capture
# writes the time it measured, to 100 ms: never less than the delay, which the simulated
# library sleeps out, and more where the machine was slow to wake it.
SLOW_CALL_ALLOWANCE_MS = 1000
# Far beyond what the replay tool takes for these sites: their camera phases (a few
# seconds), its wait for a stopped text (15 s) and the window's close bound (15 s).
REPLAY_LIMIT_S = 240
# Far beyond what a capture of these sites takes with its call timeout: their frame-rate
# sections (under a minute) and the timeout itself.
CAPTURE_LIMIT_S = 240


def run_report(args, scenario, log, whole=False):
    """The report, closed once its text has settled after the given text, or (whole) at
    the memory copy: a report with its whole camera phase, as a site sends it."""
    env = run_e2e.sim_environment(args.sim_dir, scenario)
    options = ["--close-on-text", "Preparing memory copy"] if whole else \
        ["--close-on-text", args.close_on_text, "--settle-ms", str(SETTLE_MS)]
    options += ["--exit-wait-ms", str(CLOSE_BOUND_MS + 2 * END_ALLOWANCE_MS)]
    if args.close_on_text_after and not whole:
        options += ["--close-on-text-after", args.close_on_text_after]
    result, status, text, calls = run_e2e.run_program(args.wine, args.probe, args.program, env,
                                                      options, 120000, sim_log=log)
    return result, status, text, run_e2e.parse_sim_log(calls)


def check_report(args, side, result, status, lines, failures):
    """The close of one report: its exit code and, for a held call, the bound."""
    closed = status.get("closed-in-ms")
    print("%s: exit code %s, window gone in %s ms, process ended in %s ms, last line %r"
          % (side, status.get("exit-code"), status.get("window-gone-in-ms"), closed,
             lines[-1] if lines else None))
    expected = REPORT_HUNG if args.held else "0"
    if status.get("exit-code") != expected:
        failures.append("%s: exit code %s, expected %s" % (side, status.get("exit-code"), expected))
    if status.get("report-ended-before-close") != "no":
        failures.append("%s: the report had ended before the window was closed" % side)
    if args.held and closed is not None:
        # Not before the bound: the close waited for the report as long as it promises.
        if int(closed) < CLOSE_BOUND_MS:
            failures.append("%s: the process ended %s ms after the close, before the bound"
                            % (side, closed))
        if int(closed) > CLOSE_BOUND_MS + END_ALLOWANCE_MS:
            failures.append("%s: the process ended %s ms after the close, far past the bound"
                            % (side, closed))


def check_held_call(args, calls, failures):
    """The call log of the site's report: the held call began and never returned; a slow
    call returned with its delay."""
    begun = [c for c in calls if c["entry"] == "BEGIN"]
    if len(begun) == 0 or args.entry not in begun[-1]["line"]:
        failures.append("call log: no delayed %s began" % args.entry)
        return
    after = [c for c in calls if c["number"] > begun[-1]["number"] and c["entry"].startswith("tv_")]
    if args.held:
        if after:
            failures.append("call log: a call after the held %s: %s" % (args.entry, after[0]["line"]))
    elif not after or after[0]["entry"] != args.entry or "delay_ms" not in after[0]["out"]:
        failures.append("call log: the slow %s did not return with its delay" % args.entry)


@run_e2e.failing_at_once_when_short_of_memory
def main():
    parser = argparse.ArgumentParser()
    roundtrip.add_program_arguments(parser)
    parser.add_argument("--replay", required=True, help="quervalis-replay.exe")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--close-on-text", required=True)
    parser.add_argument("--close-on-text-after")
    parser.add_argument("--call-timeout", type=int, default=2,
                        help="the capture's call timeout in seconds")
    parser.add_argument("--entry", required=True, help="the delayed entry point")
    parser.add_argument("--held", action="store_true", help="the call never returns")
    parser.add_argument("--rule", required=True,
                        help="JSON: the delay rule the capture must write (among others)")
    parser.add_argument("--names", default="",
                        help="text the capture's standard error must hold (held calls)")
    args = parser.parse_args()
    failures = []

    # 1. The report on the site.
    result, status, site_text, calls = run_report(args, args.scenario, True)
    site = run_e2e.report_lines(site_text)[0]
    check_report(args, "site report", result, status, site, failures)
    check_held_call(args, calls, failures)

    with tempfile.TemporaryDirectory() as work:
        # 2. The capture.
        # Named so that the report saved beside it (site.txt) is not one the comparison
        # below writes (original.txt, capture.txt).
        out = os.path.join(work, "site.json")
        env = run_e2e.sim_environment(args.sim_dir, args.scenario)
        try:
            capture = subprocess.run([args.wine, args.capture, "--no-memory-copy", "--call-timeout",
                                      str(args.call_timeout), run_e2e.winpath(out)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, timeout=CAPTURE_LIMIT_S)
        except subprocess.TimeoutExpired:
            failures.append("capture: --call-timeout %d not honoured: still running after %d s"
                            % (args.call_timeout, CAPTURE_LIMIT_S))
            for failure in failures:
                print("FAIL: " + failure)
            return 1
        stderr = capture.stderr.decode("latin-1").replace("\r\n", "\n")
        stdout = capture.stdout.decode("latin-1").replace("\r\n", "\n")
        print("capture: exit code %d\n%s%s" % (capture.returncode, stdout, stderr))
        run_e2e.check_memory("the capture", stdout + stderr)
        expected = CAPTURE_HUNG if args.held else 0
        if capture.returncode != expected:
            failures.append("capture: exit code %d, expected %d" % (capture.returncode, expected))
        if args.names and args.names not in stderr:
            failures.append("capture: its standard error does not name %r" % args.names)
        if not os.path.exists(out):
            failures.append("capture: no file written")
        else:
            with open(out, encoding="utf-8") as f:
                written = json.load(f)
            print("capture's delays: %s" % json.dumps(written.get("delays", [])))
            check_delays(args, json.loads(args.rule), written.get("delays", []), failures)
            check_notes(stderr, written, failures)

            # 3. The report on the capture.
            result, status, replay, _ = run_report(args, out, False)
            replay = run_e2e.report_lines(replay)[0]
            check_report(args, "replay report", result, status, replay, failures)
            if not site or not replay or masked(site)[-1] != masked(replay)[-1]:
                failures.append("the replay's last line %r is not the site's %r"
                                % (replay[-1] if replay else None, site[-1] if site else None))
            if args.held:
                matched, message = roundtrip.compare_reports(args, work, masked(site),
                                                             masked(replay))
                print(message)
                if not matched or "both end at the same place" not in message:
                    failures.append("comparison: %s" % message.strip())
            if not args.held:
                # A slow call returns: the site's report goes on to its camera phase's end.
                site_text = run_report(args, args.scenario, False, whole=True)[2]
            replay_with_tool(args, work, out, site_text, failures)

        # 4. Ctrl+C while the call is held.
        if args.held:
            stop_held_capture(args, work, failures)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


def check_delays(args, rule, delays, failures):
    """The capture's delay rules against the site's truth: the rule given (a held call's
    as it stands; a slow call's with a time within the allowance of its delay), and every
    other rule it wrote for the slow entry point within the same band."""
    def without_delay(candidate):
        return {key: value for key, value in candidate.items() if key != "delay_ms"}

    def in_band(candidate):
        measured = candidate.get("delay_ms")
        return isinstance(measured, int) and \
            rule["delay_ms"] <= measured <= rule["delay_ms"] + SLOW_CALL_ALLOWANCE_MS

    if not isinstance(rule.get("delay_ms"), int):
        if rule not in delays:
            failures.append("capture: no delay rule %s" % json.dumps(rule))
        return
    if not any(without_delay(candidate) == without_delay(rule) and in_band(candidate) for candidate in delays):
        failures.append("capture: no delay rule %s with %d to %d ms"
                        % (json.dumps(without_delay(rule)), rule["delay_ms"],
                           rule["delay_ms"] + SLOW_CALL_ALLOWANCE_MS))
    for candidate in delays:
        if candidate.get("entry") == args.entry and not in_band(candidate):
            failures.append("capture: the slow %s took %s ms, not %d to %d"
                            % (args.entry, candidate.get("delay_ms"), rule["delay_ms"],
                               rule["delay_ms"] + SLOW_CALL_ALLOWANCE_MS))


def seconds_text(ms):
    """A delay as the replay tool names it: seconds to a tenth, no ".0"."""
    tenths = (ms + 50) // 100
    return "%d" % (tenths // 10) + (".%d" % (tenths % 10) if tenths % 10 else "")


def check_notes(stderr, written, failures):
    """The capture's lines about a held call ("... has not returned ...", "Not put back:
    Camera N ('name'): ...") are notes of the written file: the camera's comment holds
    them without the camera's prefix."""
    expected = []
    for line in stderr.splitlines():
        held = re.match(r"(\S+) on camera (\d+) \('[^']*'\)( has not returned; .*)$", line)
        if held:
            expected.append((int(held.group(2)), held.group(1) + held.group(3)))
        put = re.match(r"Not put back: Camera (\d+) \('[^']*'\): (.*)$", line)
        if put:
            expected.append((int(put.group(1)), "not put back: " + put.group(2)))
    cameras = written.get("cameras", [])
    for camera, note in expected:
        comment = cameras[camera].get("comment", "") if camera < len(cameras) else ""
        if note not in comment.split("\n"):
            failures.append("capture: camera %d's notes do not hold %r (they are %r)"
                            % (camera, note, comment))
    if not any("has not returned" in note for _, note in expected) and "has not returned" in stderr:
        failures.append("capture: its line about the held call names no camera")


def replay_with_tool(args, work, scenario, site_text, failures):
    """The replay tool on the capture's file against the site's report, from a folder laid
    out as the replay kit: the report the capture saved beside its file, which the tool
    takes when no report is named, and that report against the window's on the site."""
    kit = os.path.join(work, "replay-kit")
    os.mkdir(kit)
    for program in (args.replay, args.program, os.path.join(args.sim_dir, "tavix64.dll")):
        shutil.copy(program, kit)
    saved = os.path.splitext(scenario)[0] + ".txt"
    if not os.path.exists(saved):
        failures.append("capture: no report saved beside its file")
        return
    with open(saved, "rb") as f:
        saved_lines = run_e2e.report_lines(f.read())[0]
    # Held: the capture's report ends where the window's on the site ended.
    window = masked(run_e2e.report_lines(site_text)[0])
    if args.held and masked(saved_lines)[-1:] != window[-1:]:
        failures.append("capture: its saved report ends at %r, the window's at %r"
                        % (saved_lines[-1:], window[-1:]))
    # Rates within the band of a busy machine: where the reports end is what counts here.
    try:
        result = subprocess.run([args.wine, os.path.join(kit, os.path.basename(args.replay)),
                                 "--tolerance", "10", run_e2e.winpath(scenario)],
                                env=run_e2e.sim_environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=REPLAY_LIMIT_S)
    except subprocess.TimeoutExpired as e:
        print("replay tool: still running after %d s\n%s"
              % (REPLAY_LIMIT_S, (e.stdout or b"").decode("utf-8", "replace")))
        failures.append("replay tool: still running after %d s" % REPLAY_LIMIT_S)
        return
    printed = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print("replay tool: exit status %d\n%s" % (result.returncode, printed))
    if result.returncode != 0:
        failures.append("replay tool: exit status %d, not 0" % result.returncode)
    expected = ["The camera phases match: "]
    if args.held:
        expected += ["The scenario holds a library call for ever, as the site's library did: "
                     "the 1st %s on camera " % args.entry,
                     "The report has stopped: its text has not changed for 15 s.",
                     "with exit code %s\n" % REPORT_HUNG,
                     "its library call did not return (the 1st %s on camera " % args.entry,
                     "; the scenario holds it for ever), so the replay stops there too",
                     "; both end at the same place, before the camera phase's end, after: "]
    else:
        # The longest delay of the file it replays: what the capture measured at the site.
        with open(scenario, encoding="utf-8") as f:
            delays = [rule["delay_ms"] for rule in json.load(f).get("delays", [])
                      if isinstance(rule.get("delay_ms"), int)]
        expected += ["The scenario slows %d library call%s (the longest by %s s) as the site's "
                     "library did" % (len(delays), "" if len(delays) == 1 else "s",
                                      seconds_text(max(delays, default=0)))]
    for text in expected:
        if text not in printed:
            failures.append("replay tool: %r not printed" % text)
    if "saved before" in printed:
        failures.append("replay tool: it says the site's report was saved early")


def stop_held_capture(args, work, failures):
    folder = os.path.join(work, "stopped")
    os.mkdir(folder)
    log = os.path.join(work, "stopped.log")
    env = run_e2e.sim_environment(args.sim_dir, args.scenario)
    env["TAVIX_SIM_LOG"] = run_e2e.winpath(log)
    capture = subprocess.Popen([args.wine, args.capture, "--no-memory-copy", run_e2e.winpath(os.path.join(folder, "site.json"))],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    # Once the call is held (its BEGIN line), Ctrl+C.
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and capture.poll() is None:
        if os.path.exists(log):
            with open(log, encoding="latin-1") as f:
                if " BEGIN " in f.read():
                    break
        time.sleep(0.1)
    stopped = time.monotonic()
    capture.send_signal(signal.SIGINT)
    try:
        output = capture.communicate(timeout=STOP_GRACE_MS / 1000 + END_ALLOWANCE_MS / 1000)[0]
    except subprocess.TimeoutExpired:
        capture.kill()
        failures.append("stopped capture: still running %d ms after Ctrl+C"
                        % (STOP_GRACE_MS + END_ALLOWANCE_MS))
        return
    took = (time.monotonic() - stopped) * 1000
    output = output.decode("latin-1").replace("\r\n", "\n")
    print("stopped capture: exit code %d %d ms after Ctrl+C\n%s" % (capture.returncode, took, output))
    if capture.returncode != 1:
        failures.append("stopped capture: exit code %d, expected 1" % capture.returncode)
    if "Capture stopped; " not in output or "not written" not in output:
        failures.append("stopped capture: it does not say that it wrote nothing")
    if os.listdir(folder):
        failures.append("stopped capture: left %s behind" % os.listdir(folder))


def masked(lines):
    """The report's lines with every measured rate as N/A: what this test is about is where
    the reports end, not the rates the round trips check."""
    out = []
    for line in lines:
        rate = roundtrip.RATE_LINE.match(line)
        out.append(rate.group(1) + ": N/A FPS" if rate else line)
    return out


if __name__ == "__main__":
    sys.exit(main())
