#!/usr/bin/env python3
"""The end-to-end tests' rate checks against the faults they are there to catch: a report
or a capture that gives a stream at half its rate (a stream up to 200 fps at nine tenths
of it), or a simulated library whose every stream runs slower or faster than the band
allows, fails them, and a measurement within the band passes. No Wine: the checks run on
texts made here."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import roundtrip  # noqa: E402
import run_e2e  # noqa: E402

SCENARIO = {"cameras": [{"name": "Cam", "ports": [{"value": 0, "name": "P", "speeds": [
    {"name": "slow", "fps": 50}, {"name": "fast", "fps": 1000}]}]}]}


class RateChecks(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "scenario.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(SCENARIO, f)
        self.truth = roundtrip.Truth(path)

    def report(self, slow, fast):
        return ["Camera 0 ('Cam'):", "------------------------------",
                "P0 ('P'), S0 ('slow'): %s FPS" % slow, "P0 ('P'), S1 ('fast'): %s FPS" % fast]

    def capture(self, slow, fast):
        captured = json.loads(json.dumps(SCENARIO))
        speeds = captured["cameras"][0]["ports"][0]["speeds"]
        speeds[0]["fps"], speeds[1]["fps"] = slow, fast
        return json.dumps(captured)

    def test_band_tells_a_stream_from_nine_tenths_and_half_of_it(self):
        for rate in (0.5, 20, 50, 100, 120, 1000):
            low, high = run_e2e.rate_band(rate, 1)
            self.assertGreater(low, rate * (0.9 if rate <= run_e2e.FAST_RATE else 0.5), rate)
            self.assertLess(high, rate * 1.1, rate)
            # A replay's rate, measured twice, is still told from half of it.
            low, high = run_e2e.rate_band(rate, 2)
            self.assertGreater(low, rate * 0.5, rate)
            self.assertLess(high, rate * 2, rate)

    def test_report_at_half_the_rate_fails(self):
        for measurements in (1, 2):
            problems, _ = roundtrip.check_rates(self.report(50, 500), self.truth,
                                                measurements, "report")
            self.assertEqual(len(problems), 1, problems)
            self.assertIn("'fast'", problems[0])

    def test_report_within_the_band_passes_and_is_masked(self):
        problems, masked = roundtrip.check_rates(self.report(49.8, 994.1), self.truth, 1,
                                                 "report")
        self.assertEqual(problems, [])
        self.assertEqual(masked[2:], ["P0 ('P'), S0 ('slow'): <rate> FPS",
                                      "P0 ('P'), S1 ('fast'): <rate> FPS"])

    def test_capture_at_half_the_rate_fails(self):
        measured = {("Cam", 0, 0), ("Cam", 0, 1)}
        for fast in (500, 800):
            problems = roundtrip.check_captured_figures(self.capture(50, fast), self.truth, 1,
                                                        "capture", measured)
            self.assertEqual(len(problems), 1, (fast, problems))
            self.assertIn("captured %g fps for a stream of 1000" % fast, problems[0])
        problems = roundtrip.check_captured_figures(self.capture(45, 990), self.truth, 1,
                                                    "capture", measured)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("captured 45 fps for a stream of 50", problems[0])
        self.assertEqual(roundtrip.check_captured_figures(self.capture(49.9, 990.2), self.truth,
                                                          1, "capture", measured), [])

    def test_a_library_off_by_more_than_the_band_fails_every_check(self):
        """A simulated library whose streams all run at `factor` times the scenario's rate:
        the report on the site measures that, the capture writes it, the report on the
        capture measures it again. Outside the band every check must flag every stream;
        inside it, none."""
        measured = {("Cam", 0, 0), ("Cam", 0, 1)}
        cases = [
            # (factor for the stream of 50 fps, for that of 1000 fps, flagged)
            (0.90, 0.80, True),   # slow: below each class's band
            (1.03, 1.03, True),   # fast: above the band
            (0.97, 0.93, False),  # slow within the band, as a busy machine measures
            (1.01, 1.01, False),
        ]
        for slow, fast, flagged in cases:
            site = self.report(50 * slow, 1000 * fast)
            replay = self.report(50 * slow * slow, 1000 * fast * fast)
            problems = {
                "report on the site": roundtrip.check_rates(site, self.truth, 1, "site")[0],
                "capture": roundtrip.check_captured_figures(
                    self.capture(50 * slow, 1000 * fast), self.truth, 1, "capture", measured),
                "report on the capture": roundtrip.check_rates(replay, self.truth, 2,
                                                               "replay")[0],
            }
            for side, found in problems.items():
                what = "a library at %g and %g times the rates, %s" % (slow, fast, side)
                self.assertEqual(len(found), 2 if flagged else 0, "%s: %s" % (what, found))


if __name__ == "__main__":
    unittest.main()
