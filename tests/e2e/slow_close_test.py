#!/usr/bin/env python3
"""Closing the real quervalis.exe under Wine while its library is slow but answers: a
close during a frame wait on a camera that stopped sending frames, followed by a slow
abort, close and uninitialisation; a close during the steps before the camera phase,
which still loads, initialises and lists the cameras, slowly; a close during a camera's
block, with its two pauses and a slow close. Every call returns within the window's
bound for one call (15 s, MainDlg::kCloseBound), and the calls after the close take
longer than that in all. The program must wait for all of it: exit code 0 (not 3, the
code of a process ended for a call that did not return), the library uninitialised and
unloaded (the call log's last lines). The times of the closes are printed; what is
asserted of them is only what the scenario's delays make true on any machine.
"""
import argparse
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402

CLOSE_BOUND_MS = 15000
PARAMS = {"ParamDriverVersion": "3.1.2", "ParamDriverInfo": "TAVIX PCIe driver 3.1.2",
          "ParamSensorWidth": 256, "ParamSensorHeight": 256}


def camera(name, **params):
    return {"name": name, "params": dict(PARAMS, **params),
            "ports": [{"value": 0, "name": "Normal", "speeds": [{"name": "once", "fps": 100,
                                                                  "max_frames": 1}]}]}


def delays(**ms):
    return [{"entry": entry, "delay_ms": value} for entry, value in ms.items()]


# name, scenario, probe options, the least the calls after the close sleep (ms).
CASES = [
    ("a frame wait on a camera that stopped sending frames, then a slow abort and close",
     {"cameras": [camera("Cam-Stops")],
      "delays": delays(tv_exp_abort=5000, tv_cam_close=5000, tv_tavix_uninit=5000)},
     ["--close-on-text-after", "Preparing frame rate tests", "--close-on-text",
      "Camera 0 ('Cam-Stops'):", "--settle-ms", "1000"], 15000),
    ("the steps before the camera phase, then a slow load, initialisation and list",
     {"cameras": [camera("Cam-A")],
      "delays": delays(tv_tavix_get_ver=4000, tv_tavix_init=4000, tv_cam_get_total=4000,
                       tv_cam_get_name=4000, tv_cam_close=4000, tv_tavix_uninit=4000)},
     ["--close-on-text", "Application: "], 16000),
    ("one camera's block with its two pauses, then a slow close",
     {"cameras": [camera("Cam-A", ParamSystemsInfo="bus 3"), camera("Cam-B")],
      "delays": delays(tv_cam_close=8000, tv_tavix_uninit=8000)},
     ["--close-on-text", "Camera 0 ('Cam-A'):"], 16000),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-dir", required=True)
    parser.add_argument("--only", help="the one case whose name starts with this")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, scenario, options, least_ms in CASES:
            if args.only and not name.startswith(args.only):
                continue
            path = os.path.join(work, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            result, status, _, log = run_e2e.run_program(
                args.wine, args.probe, args.program, run_e2e.sim_environment(args.sim_dir, path),
                options + ["--exit-wait-ms", str(4 * CLOSE_BOUND_MS)], 180000, sim_log=True)
            calls = run_e2e.parse_sim_log(log)
            entries = [c["entry"] for c in calls]
            closed = status.get("closed-in-ms")
            print("%s: exit code %s, the close took %s ms (the calls after it sleep %d ms at "
                  "least)" % (name, status.get("exit-code"), closed, least_ms))
            problems = []
            if status.get("exit-code") != "0":
                problems.append("exit code %s, not 0" % status.get("exit-code"))
            if status.get("report-ended-before-close") != "no":
                problems.append("the report had ended before the close")
            if "tv_cam_get_total" not in entries:
                problems.append("the cameras were not listed")
            if "tv_tavix_uninit" not in entries or "DLL_PROCESS_DETACH" not in entries:
                problems.append("the library was not uninitialised and unloaded: %s"
                                % [c["line"] for c in calls[-3:]])
            elif entries.index("DLL_PROCESS_DETACH") < len(entries) - 1 and \
                    any(e.startswith("tv_") for e in entries[entries.index("DLL_PROCESS_DETACH"):]):
                problems.append("library calls after the unload")
            if closed is not None and int(closed) < CLOSE_BOUND_MS:
                problems.append("the close took %s ms: the case does not run past the bound"
                                % closed)
            failures += ["%s: %s" % (name, p) for p in problems]
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
