#!/usr/bin/env python3
"""Tests of the report comparison's program (quervalis-compare, which scripts/compare-reports
runs): pairs of saved reports and what the comparison says, its usage, and what hostile
reports cost it.

    compare_reports_test.py --program PATH [--wine WRAPPER] [unittest arguments]

With --wine the program is a Windows build run through that wrapper (cmake/wine-run.sh);
its paths are then given as Wine's drive Z: names them.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
WINE = None

SITE = """Application: quervalis.exe (64-bit)
  version: 1.5.7
  path: 'C:\\Tools\\Quervalis\\'
************************************************************
OS: Windows 10 Pro (10.0.19045) (64-bit)
************************************************************
Found native TAVIX in PATH: tavix64.dll
Path: 'C:\\Program Files\\TAVIX\\'
TAVIX API version: 3.2.1
************************************************************
Camera 0 ('TVX-Prime-2048'):
------------------------------
Vendor name: 'Korvalenta'
************************************************************
Preparing frame rate tests with 8192 MiB circular buffer...
==============================
Camera 0 ('TVX-Prime-2048'):
------------------------------
P0 ('Sensitivity'), S0 ('100 MHz'): 20 FPS
P0 ('Sensitivity'), S1 ('late: 2 s'): N/A FPS
Failure while unloading TAVIX (Failed to unload library 'C:\\Program Files\\TAVIX\\tavix64.dll')
TAVIX library unloaded
************************************************************
Preparing memory copy performance tests with two 4096 MiB buffers...
1 thread: 9.1 GB/s
All tasks done
"""
PHASE_LINES = 14  # "TAVIX API version" through "TAVIX library unloaded"
FIRST_RATE_LINE = 19


def changed(text, old, new):
    assert old in text, old
    return text.replace(old, new)


class CompareReportsTest(unittest.TestCase):
    def run_program(self, arguments, **kwargs):
        """The finished run of the program with these arguments (paths as they are)."""
        command = ([WINE] if WINE else []) + [PROGRAM] + [path_argument(a) for a in arguments]
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.STDOUT)
        return subprocess.run(command, stdin=subprocess.DEVNULL, timeout=120, **kwargs)

    def run_compare(self, site, replay, *options):
        """(exit status, printed text) of the comparison of two report texts."""
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, text in (("site.txt", site), ("replay.txt", replay)):
                paths.append(os.path.join(folder, name))
                with open(paths[-1], "wb") as f:
                    f.write(text.encode("cp1252") if isinstance(text, str) else text)
            result = self.run_program(list(options) + [Path(p) for p in paths])
            return result.returncode, result.stdout.decode("utf-8").replace("\r\n", "\n")

    def test_pairs(self):
        rate_1 = changed(SITE, "): 20 FPS", "): 20.2 FPS")
        rate_3 = changed(SITE, "): 20 FPS", "): 20.6 FPS")
        cases = [
            # (what, replay, options, status, text printed)
            ("the same report", SITE, [], 0, "%d lines compared" % PHASE_LINES),
            ("a changed text", changed(SITE, "'Korvalenta'", "'Korvalent'"), [], 1,
             "line 13: Vendor name: 'Korvalent'"),
            ("a rate 1 % off", rate_1, [], 0, "%d lines compared" % PHASE_LINES),
            ("a rate 3 % off", rate_3, [], 1, "the rates differ by 3 %, more than 2 %"),
            ("a rate 3 % off, 5 % allowed", rate_3, ["--tolerance", "5"], 0, "within 5 %"),
            ("a rate 1 % off, none allowed", rate_1, ["--tolerance", "0"], 1, "more than 0 %"),
            ("N/A against a rate", changed(SITE, "N/A FPS", "0.5 FPS"), [], 1,
             "line 20: P0 ('Sensitivity'), S1 ('late: 2 s'): 0.5 FPS"),
            ("a rate against N/A", changed(SITE, "): 20 FPS", "): N/A FPS"), [], 1,
             "the rates differ"),
            ("another port before the rate", changed(SITE, "S0 ('100 MHz')", "S0 ('10 MHz')"),
             [], 1, "the port or speed differs"),
            ("another buffer and other paths",
             changed(changed(changed(SITE, "8192 MiB circular", "512 MiB circular"),
                             "C:\\Program Files\\TAVIX\\", "Z:\\build\\sim\\"),
                     "Windows 10 Pro", "Wine"), [], 0, "%d lines compared" % PHASE_LINES),
            ("other memory-copy figures", changed(SITE, "9.1 GB/s", "2.0 GB/s"), [], 0,
             "lines compared"),
            ("missing lines at the end", SITE.split("Failure while")[0], [], 1,
             "ends after line %d" % (FIRST_RATE_LINE + 1)),
            ("a line added", changed(SITE, "TAVIX library unloaded\n",
                                     "P1 ('Speed'), S0 (100 MHz): 25 FPS\nTAVIX library unloaded\n"),
             [], 1, "line 22: P1 ('Speed')"),
            ("CRLF line ends", SITE.replace("\n", "\r\n"), [], 0,
             "%d lines compared" % PHASE_LINES),
            ("no camera phase", SITE.split("TAVIX API")[0], [], 1, "no camera phase"),
        ]
        for what, replay, options, status, text in cases:
            with self.subTest(what):
                got_status, printed = self.run_compare(SITE, replay, *options)
                self.assertEqual(got_status, status, printed)
                self.assertIn(text, printed)
        # Rates above 100 fps may have a tolerance of their own; the site's rate decides.
        fast_site = changed(SITE, "): 20 FPS", "): 1000 FPS")
        fast_cases = [
            ("1000 fps 8 % off", "): 920 FPS", ["--fast-tolerance", "10"], 0),
            ("1000 fps 12 % off", "): 880 FPS", ["--fast-tolerance", "10"], 1),
            ("1000 fps 3 % off, no fast tolerance", "): 970 FPS", [], 1),
        ]
        for what, rate, options, status in fast_cases:
            with self.subTest(what):
                got, printed = self.run_compare(fast_site, changed(fast_site, "): 1000 FPS", rate),
                                                *options)
                self.assertEqual(got, status, printed)
        got, printed = self.run_compare(SITE, rate_3, "--fast-tolerance", "10")
        self.assertEqual(got, 1, printed)  # 20 fps keeps the 2 %
        # The first line that differs is named with both reports' line numbers.
        _, printed = self.run_compare(SITE, "extra line\n" + rate_3)
        self.assertRegex(printed, r"site\.txt: +line %d: P0" % FIRST_RATE_LINE)
        self.assertRegex(printed, r"replay\.txt: +line %d: P0" % (FIRST_RATE_LINE + 1))

    def test_phase_limits(self):
        # Text from the window is CRLF; the version failure is a phase of one line.
        unknown = "Path: 'C:\\x\\'\r\nTAVIX API version UNKNOWN, library unloaded\r\n****\r\nAll tasks done\r\n"
        status, printed = self.run_compare(unknown, unknown.replace("All", "Some"))
        self.assertEqual((status, "1 line compared" in printed), (0, True), printed)
        # A report saved while the frame-rate section ran holds the phase to its end.
        running = SITE.split("Failure while")[0]
        status, printed = self.run_compare(running, running)
        self.assertEqual(status, 0, printed)
        self.assertIn("%d lines compared" % (PHASE_LINES - 2), printed)
        status, printed = self.run_compare(running, SITE)
        self.assertEqual(status, 1, printed)
        self.assertRegex(printed, r"site\.txt: +ends after line %d" % (FIRST_RATE_LINE + 1))
        # Texts in the ANSI code page and the same text in UTF-8 with a byte-order mark.
        ansi = changed(SITE, "Korvalenta", "S\xfcdfl\xfcgel")
        status, printed = self.run_compare(ansi, b"\xef\xbb\xbf" + ansi.encode("utf-8"))
        self.assertEqual(status, 0, printed)

    def test_usage_and_unreadable_reports(self):
        for arguments in ([], ["only-one.txt"], [Path(os.devnull), Path("/nonexistent/replay.txt")],
                          [Path(os.devnull), Path(os.devnull)], ["--tolerance", "-1", "a", "b"],
                          ["--tolerance", "x", "a", "b"], ["a", "b", "c"], ["--zz", "a", "b"]):
            with self.subTest(arguments=arguments):
                result = self.run_program(arguments)
                self.assertEqual(result.returncode, 2, result.stdout)
        result = self.run_program(["a", "b", "c"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"quervalis-compare: two reports are compared, not 3", result.stderr)
        result = self.run_program(["--help"])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"--fast-tolerance PERCENT", result.stdout)
        result = self.run_program(["--version"])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, rb"^quervalis-compare \d+\.\d+\.\d+\r?\n$")
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(SITE)
        try:
            # The exact option names, their values after "=" or as the next argument;
            # after "--" a report's name may start with "-".
            results = [self.run_program(arguments + [Path(f.name), Path(f.name)])
                       for arguments in (["--tolerance=5"], ["--tolerance", "5", "--"],
                                         ["--tol=5"])]
        finally:
            os.unlink(f.name)
        for result in results[:2]:
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn(b"rates within 5 %", result.stdout)
        self.assertEqual(results[2].returncode, 2, results[2].stdout)
        self.assertIn(b"unknown option --tol=5", results[2].stdout)

    def test_encodings(self):
        ansi = changed(SITE, "Korvalenta", "S\xfcdfl\xfcgel \u20ac")
        cases = [
            ("UTF-16 LE with its mark", b"\xff\xfe" + ansi.encode("utf-16-le"), 0),
            ("UTF-16 BE with its mark, CRLF", b"\xfe\xff" + ansi.replace("\n", "\r\n").encode("utf-16-be"), 0),
            ("UTF-8 without a mark", ansi.encode("utf-8"), 0),
            ("another character", changed(ansi, "\u20ac", "E"), 1),
        ]
        for what, replay, status in cases:
            with self.subTest(what):
                got, printed = self.run_compare(ansi, replay)
                self.assertEqual(got, status, printed)
        # A carriage return inside a line is part of it.
        got, printed = self.run_compare(SITE, changed(SITE, "Vendor name:", "Vendor\rname:"))
        self.assertEqual(got, 1, printed)

    def test_hostile_reports(self):
        # A rate line that a backtracking pattern takes hours over; a line of 4 MB that
        # differs near its end is shown as an excerpt around the difference.
        hostile = "P0 (" + "), S0 (): x " * 350000 + "!"
        long_site = changed(SITE, "Vendor name: 'Korvalenta'", hostile + "a" * 100 + "SITE" + "b" * 5000)
        long_replay = changed(long_site, "SITE", "REPL")
        status, printed = self.run_compare(long_site, long_replay)
        self.assertEqual(status, 1, printed[:3000])
        self.assertLess(len(printed), 4000)
        self.assertIn("line 13: P0 (), S0 (): x ), S0 ", printed)
        self.assertIn("aaaaSITEbbbb", printed)
        self.assertIn("aaaaREPLbbbb", printed)
        self.assertIn("in all]", printed)
        status, printed = self.run_compare(long_site, long_site)
        self.assertEqual(status, 0, printed[:3000])

    def test_closed_output(self):
        # A reader that is gone before the result is written: no message, the status of
        # the comparison.
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(SITE)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = self.run_program([Path(f.name), Path(f.name)], stdout=write_end,
                                      stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
            os.unlink(f.name)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


class Path(str):
    """A file argument: under Wine given as drive Z: names it."""


def path_argument(argument):
    if WINE and isinstance(argument, Path):
        return "Z:" + os.path.abspath(argument).replace("/", "\\")
    return str(argument)


def main():
    global PROGRAM, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="quervalis-compare")
    parser.add_argument("--wine", help="wrapper that runs a Windows program")
    args, rest = parser.parse_known_args()
    PROGRAM, WINE = os.path.abspath(args.program), args.wine
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
