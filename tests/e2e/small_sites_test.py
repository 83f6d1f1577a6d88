#!/usr/bin/env python3
"""quervalis-capture.exe, quervalis-replay.exe and the end-to-end harness on small sites
made here, under Wine: cameras with no stream to time, so that each case takes seconds
and runs in the quick tier. Each failure names the behaviour it is about.

  --case open_counts     a camera that fails only one of its opens (the block's, the
                         frame-rate section's) or every one: the capture writes the rule
                         with the site's count, or with none
  --case call_timeout    a call held for ever: the capture honours --call-timeout, writes
                         the site up to the call (exit code 4) with a rule that holds it
  --case replay_status   the replay's exit status: 0 for the site's own report, 1 for a
                         report with a difference
  --case short_memory    a report or capture that says there is not enough free memory:
                         the harness (run_e2e.py, roundtrip.py) fails at once and says so,
                         rather than wait for text that never comes
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import roundtrip  # noqa: E402
import run_e2e  # noqa: E402

# What a capture or replay of these sites may take on a busy machine: far more than the
# second or two they take, far less than the harness's own limits.
RUN_LIMIT_S = 120
# How long past its --call-timeout a capture may take to write its file and end.
END_ALLOWANCE_S = 20
# The capture's exit code for a file written up to a call that did not return
# (capture::kExitCallHung); the replay's for the same camera phases and for a difference
# (replay::kExitSame, replay::kExitDiffer).
CAPTURE_HUNG = 4
REPLAY_SAME = 0
REPLAY_DIFFER = 1


def camera(name="TVX-Quick"):
    """A camera with one port and no speed: its blocks and its frame-rate section take
    no frames."""
    return {"name": name,
            "params": {"ParamDriverVersion": "3.1.2", "ParamDriverInfo": "TAVIX driver",
                       "ParamVendorName": "Korvalenta", "ParamSensorWidth": 64,
                       "ParamSensorHeight": 64},
            "ports": [{"value": 0, "name": "P", "speeds": []}]}


def write_json(path, data):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f)
    return path


def run_capture(args, scenario, out, options, log=None):
    """quervalis-capture.exe on a scenario; (exit status, output) or None when it did not
    end within RUN_LIMIT_S."""
    env = run_e2e.sim_environment(args.sim_dir, scenario)
    if log:
        env["TAVIX_SIM_LOG"] = run_e2e.winpath(log)
    try:
        # Without the memory copy (two buffers of up to 8 GiB): the sites are about cameras.
        result = subprocess.run([args.wine, args.capture, "--no-memory-copy"] + options +
                                [run_e2e.winpath(out)],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return None
    output = result.stdout.decode("latin-1").replace("\r\n", "\n")
    print("$ quervalis-capture.exe %s\n%s(exit code %d)" % (" ".join(options), output,
                                                          result.returncode))
    return result.returncode, output


def case_open_counts(args, work):
    """The camera's opens at the site are the report's: the block's first, then the
    frame-rate section's. A rule for an open that fails only once must keep its count."""
    failures = []
    cases = [
        ("only the frame-rate section's open fails", 2, [2]),
        ("only the camera block's open fails", 1, [1]),
        ("every open fails", None, [None]),
    ]
    for what, call, expected in cases:
        rule = {"entry": "tv_cam_open", "camera": 0, "code": 31, "message": "camera busy"}
        if call is not None:
            rule["call"] = call
        site = write_json(os.path.join(work, "site.json"),
                          {"cameras": [camera()], "failures": [rule]})
        out = os.path.join(work, "captured.json")
        if os.path.exists(out):
            os.remove(out)
        ran = run_capture(args, site, out, ["--no-frames"])
        if ran is None or ran[0] != 0 or not os.path.exists(out):
            failures.append("%s: the capture failed (%s)" % (what, ran and ran[0]))
            continue
        with open(out, encoding="utf-8") as f:
            written = json.load(f)
        opens = [r for r in written.get("failures", []) if r.get("entry") == "tv_cam_open"]
        counts = [r.get("call") for r in opens]
        if counts != expected or any(r.get("camera") != 0 or r.get("code") != 31 for r in opens):
            failures.append("%s (the site's rule %s): the capture wrote the open's rules %s; "
                            "their counts should be %s, as the site counted its opens"
                            % (what, json.dumps(rule), json.dumps(opens), expected))
    return failures


def case_call_timeout(args, work):
    """A camera whose open never returns: with --call-timeout 1 the capture must end about
    a second after the call began, not at the default of a minute, nor never."""
    site = write_json(os.path.join(work, "held.json"),
                      {"cameras": [camera()],
                       "delays": [{"entry": "tv_cam_open", "camera": 0, "delay_ms": "forever"}]})
    out = os.path.join(work, "captured.json")
    log = os.path.join(work, "sim.log")
    env = run_e2e.sim_environment(args.sim_dir, site)
    env["TAVIX_SIM_LOG"] = run_e2e.winpath(log)
    timeout = 1
    process = subprocess.Popen([args.wine, args.capture, "--no-frames", "--no-memory-copy", "--call-timeout",
                                str(timeout), run_e2e.winpath(out)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    # The allowance counts from the moment the held call began (its BEGIN line).
    began = None
    deadline = time.monotonic() + RUN_LIMIT_S
    while process.poll() is None and time.monotonic() < deadline:
        if began is None and os.path.exists(log):
            with open(log, encoding="latin-1") as f:
                if " BEGIN tv_cam_open(" in f.read():
                    began = time.monotonic()
                    deadline = began + timeout + END_ALLOWANCE_S
        time.sleep(0.1)
    if process.poll() is None:
        process.kill()
        output = process.communicate()[0].decode("latin-1")
        print(output)
        if began is None:
            return ["--call-timeout: the held open never began within %d s" % RUN_LIMIT_S]
        return ["--call-timeout %d not honoured: the capture was still waiting for the held "
                "tv_cam_open %d s after it began" % (timeout, timeout + END_ALLOWANCE_S)]
    output = process.communicate()[0].decode("latin-1").replace("\r\n", "\n")
    print("$ quervalis-capture.exe --no-frames --call-timeout %d\n%s(exit code %d)"
          % (timeout, output, process.returncode))
    failures = []
    if process.returncode != CAPTURE_HUNG:
        failures.append("--call-timeout: exit code %d, expected %d (written up to a call that "
                        "did not return)" % (process.returncode, CAPTURE_HUNG))
    named = "tv_cam_open on camera 0 ('TVX-Quick') has not returned; the capture ends " \
            "without it (waited %d s, --call-timeout)" % timeout
    if named not in output:
        failures.append("--call-timeout: the capture does not say %r" % named)
    if not os.path.exists(out):
        return failures + ["--call-timeout: no file written up to the held call"]
    with open(out, encoding="utf-8") as f:
        written = json.load(f)
    held = {"entry": "tv_cam_open", "camera": 0, "call": 1, "delay_ms": "forever"}
    if held not in written.get("delays", []):
        failures.append("--call-timeout: the file does not hold the open for ever (%s); its "
                        "delays are %s" % (json.dumps(held), json.dumps(written.get("delays"))))
    return failures


def run_replay(args, kit, arguments):
    """(exit status, output) of quervalis-replay.exe from a folder laid out as its kit."""
    try:
        result = subprocess.run([args.wine, os.path.join(kit, "quervalis-replay.exe")] +
                                arguments, env=run_e2e.sim_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return None, "still running after %d s" % RUN_LIMIT_S
    output = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print("$ quervalis-replay.exe %s\n%s(exit status %d)" % (" ".join(arguments), output,
                                                          result.returncode))
    return result.returncode, output


def case_replay_status(args, work):
    """The replay's exit status tells a support engineer's script whether the site's
    report differs from the replay's."""
    kit = os.path.join(work, "replay-kit")
    os.mkdir(kit)
    for program in (args.replay, args.program, os.path.join(args.sim_dir, "tavix64.dll")):
        shutil.copy(program, kit)
    site = write_json(os.path.join(work, "site.json"), {"cameras": [camera()]})
    failures = []
    status, output = run_replay(args, kit, [run_e2e.winpath(site)])
    replayed = os.path.join(work, "site.replay.txt")
    if status != REPLAY_SAME or not os.path.exists(replayed):
        return ["replay without the site's report: exit status %s, expected %d and the "
                "report written (%s)" % (status, REPLAY_SAME, output.strip()[-200:])]
    with open(replayed, "rb") as f:
        report = f.read()
    site_txt = os.path.join(work, "site.txt")
    cases = [
        ("the site's own report", report, REPLAY_SAME, "The camera phases match: "),
        ("a site's report with one difference",
         report.replace(b"'Korvalenta'", b"'Korvalenta AG'"), REPLAY_DIFFER,
         "The camera phases differ in 1 place"),
    ]
    for what, text, expected, says in cases:
        if what != "the site's own report" and text == report:
            failures.append("%s: the fixture made no difference (no vendor name line)" % what)
            continue
        with open(site_txt, "wb") as f:
            f.write(text)
        status, output = run_replay(args, kit, ["--out", run_e2e.winpath(
            os.path.join(work, "again.txt")), run_e2e.winpath(site), run_e2e.winpath(site_txt)])
        if status != expected:
            failures.append("replay's exit status for %s: %s, expected %d" % (what, status,
                                                                            expected))
        if says not in output:
            failures.append("replay, %s: %r not printed" % (what, says))
    return failures


def harness(args, script, options):
    """(exit status, output) of one of the end-to-end drivers."""
    command = [sys.executable, os.path.join(HERE, script), "--wine", args.wine,
               "--probe", args.probe, "--program", args.program, "--sim-dir", args.sim_dir]
    try:
        result = subprocess.run(command + options, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return None, "still running after %d s" % RUN_LIMIT_S
    output = result.stdout.decode("utf-8", "replace")
    print("$ %s\n%s(exit status %d)" % (script, output, result.returncode))
    return result.returncode, output


def case_short_memory(args, work):
    """The report and the capture say "Not enough free RAM ..." when another program holds
    the machine's memory; what the test waits for then never comes. The harness must
    stop at that line and say why, not wait out its time-out. The site here puts the
    words in a camera's name, which both print."""
    site = write_json(os.path.join(work, "short.json"),
                      {"cameras": [camera("Not enough free RAM")]})
    failures = []
    # The report: run_e2e.py waits for a text after the camera's block.
    status, output = harness(args, "run_e2e.py", ["--scenario", site, "--close-on-text",
                                                  "Preparing memory copy"])
    says = "the report says there is not enough free memory"
    if status != 1 or says not in output:
        failures.append("run_e2e.py on a report that says there is not enough memory: exit "
                        "status %s, and it should fail and say %r" % (status, says))
    elif "stopped-on-text: " not in output:
        # The probe's line: it stopped waiting at the report's line.
        failures.append("run_e2e.py on a report that says there is not enough memory: it "
                        "waited for the text after that line rather than stop at once")
    # The capture: roundtrip.py stops after it, before it runs any report.
    status, output = harness(args, "roundtrip.py", ["--scenario", site, "--capture",
                                                    args.capture, "--compare", args.compare])
    says = "the capture says there is not enough free memory"
    if status != 1 or says not in output:
        failures.append("roundtrip.py on a capture that says there is not enough memory: exit "
                        "status %s, and it should fail and say %r" % (status, says))
    elif "---- report on the original ----" in output:
        failures.append("roundtrip.py on a capture that says there is not enough memory: it "
                        "went on to the reports rather than stop at once")
    return failures


CASES = {"open_counts": case_open_counts, "call_timeout": case_call_timeout,
         "replay_status": case_replay_status, "short_memory": case_short_memory}


def main():
    parser = argparse.ArgumentParser()
    roundtrip.add_program_arguments(parser)
    parser.add_argument("--replay", required=True, help="quervalis-replay.exe")
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        failures = CASES[args.case](args, work)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
