"""Compares the camera phases of two Quervalis reports: a site's report and the report of
a replay of that site's captured scenario.

The camera phase runs from the line that starts with "TAVIX API version" through the
line "TAVIX library unloaded" (or through "TAVIX API version UNKNOWN, library unloaded"
itself, after which nothing of the library follows); a report that stops earlier (saved
while the report still ran) holds the phase up to its end. Everything before the phase
(the program's path and version, the operating system, the installation) and after it
(the memory-copy figures) describes the machine, not the cameras, and is not compared.

Within the phase the lines must be equal except:
- the size of the circular buffer ("Preparing frame rate tests with N MiB circular
  buffer..."), which follows the machine's free memory;
- measured rates ("...: R FPS"): equal within a tolerance relative to the first
  report's rate (default 2 %), optionally another one for rates above 100 fps, which a
  busy machine measures low (frames ending close together are counted as one);
  "N/A" equals only "N/A";
- paths in single quotes ('C:\\...' or '\\\\server\\...'), which follow the machine.
Lines may end in CRLF (a report copied out of the window) or LF.
"""
import re

DEFAULT_TOLERANCE = 0.02
# Above this rate the frame-rate test counts frames that end close together as one when
# the machine is busy, so that the same camera can measure several per cent low.
FAST_RATE = 100.0

PHASE_START = "TAVIX API version"
PHASE_END = "TAVIX library unloaded"
VERSION_UNKNOWN = "TAVIX API version UNKNOWN, library unloaded"

BUFFER_LINE = re.compile(r"Preparing frame rate tests with \d+ MiB circular buffer\.\.\.\Z")
RATE_LINE = re.compile(r"(P\d+ \(.*\), S\d+ \(.*\)): (\S+) FPS\Z")
QUOTED_PATH = re.compile(r"'(?:[A-Za-z]:\\|\\\\)[^']*'")


class ReportError(Exception):
    """A report that cannot be read."""


def decode(data):
    """A saved report's text: UTF-8 or UTF-16 with a byte-order mark, else UTF-8 when the
    bytes are UTF-8, else the ANSI code page the program writes (Windows-1252)."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", errors="replace")
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16", errors="replace")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", errors="replace")


def split_lines(text):
    """The lines of a report whose lines end in CRLF or LF; a last line feed ends the last
    line rather than starting an empty one."""
    lines = re.split(r"\r?\n", text)
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def read_report(path):
    try:
        with open(path, "rb") as f:
            return split_lines(decode(f.read()))
    except OSError as e:
        raise ReportError("cannot read %s: %s" % (path, e.strerror or e)) from e


def camera_phase(lines):
    """(index of the phase's first line, the phase's lines); (len(lines), []) when the
    report has no camera phase."""
    for start, line in enumerate(lines):
        if line.startswith(PHASE_START):
            if line == VERSION_UNKNOWN:
                return start, lines[start:start + 1]
            for end in range(start + 1, len(lines)):
                if lines[end] == PHASE_END:
                    return start, lines[start:end + 1]
            return start, lines[start:]
    return len(lines), []


def _rate(text):
    if text == "N/A":
        return None
    try:
        return float(text)
    except ValueError:
        return text  # not a number: compared as text


def rate_tolerance(rate, tolerance, fast_tolerance=None):
    """The tolerance for a rate: fast_tolerance above FAST_RATE when given."""
    return fast_tolerance if fast_tolerance is not None and rate > FAST_RATE else tolerance


def compare_lines(site, replay, tolerance=DEFAULT_TOLERANCE, fast_tolerance=None):
    """None when two lines of the phase agree, else why they differ."""
    if site == replay:
        return None
    if BUFFER_LINE.match(site) and BUFFER_LINE.match(replay):
        return None
    site_rate, replay_rate = RATE_LINE.match(site), RATE_LINE.match(replay)
    if site_rate and replay_rate:
        if site_rate.group(1) != replay_rate.group(1):
            return "the port or speed differs"
        a, b = _rate(site_rate.group(2)), _rate(replay_rate.group(2))
        if isinstance(a, float) and isinstance(b, float):
            allowed = rate_tolerance(abs(a), tolerance, fast_tolerance)
            if abs(b - a) <= allowed * abs(a):
                return None
            off = "%.3g %%" % (abs(b - a) / abs(a) * 100) if a else "from 0"
            return "the rates differ by %s, more than %g %%" % (off, allowed * 100)
        if a is None and b is None:
            return None
        return "the rates differ"
    if QUOTED_PATH.sub("'<path>'", site) == QUOTED_PATH.sub("'<path>'", replay):
        return None
    return "the lines differ"


MATCH, DIFFER, NO_PHASE = 0, 1, 2  # also the command's exit status


class Comparison:
    def __init__(self, status, compared, message):
        self.status = status  # MATCH, DIFFER or NO_PHASE
        self.compared = compared  # lines found equal before the result was known
        self.message = message  # what to print

    @property
    def match(self):
        return self.status == MATCH


def compare_reports(site_lines, replay_lines, tolerance=DEFAULT_TOLERANCE,
                    site_name="SITE", replay_name="REPLAY", fast_tolerance=None):
    site_start, site = camera_phase(site_lines)
    replay_start, replay = camera_phase(replay_lines)
    width = max(len(site_name), len(replay_name)) + 1

    def show(name, start, index, phase):
        label = (name + ":").ljust(width)
        if index < len(phase):
            return "  %s line %d: %s" % (label, start + index + 1, phase[index])
        return "  %s ends after line %d (%s)" % (
            label, start + len(phase),
            "no camera phase" if not phase else "%d lines of its camera phase" % len(phase))

    for i in range(max(len(site), len(replay))):
        if i >= len(site) or i >= len(replay):
            why = "one camera phase ends earlier"
        else:
            why = compare_lines(site[i], replay[i], tolerance, fast_tolerance)
        if why:
            return Comparison(DIFFER, i, "The camera phases differ (%s):\n%s\n%s" % (
                why, show(site_name, site_start, i, site),
                show(replay_name, replay_start, i, replay)))
    if not site:
        return Comparison(NO_PHASE, 0, "Neither report has a camera phase (no line starting "
                          "\"%s\")" % PHASE_START)
    rates = "rates within %g %%" % (tolerance * 100)
    if fast_tolerance is not None:
        rates += ", above %g fps within %g %%" % (FAST_RATE, fast_tolerance * 100)
    return Comparison(MATCH, len(site), "The camera phases match: %d line%s compared "
                      "(%s lines %d-%d, %s lines %d-%d; %s)" % (
                          len(site), "" if len(site) == 1 else "s",
                          site_name, site_start + 1, site_start + len(site),
                          replay_name, replay_start + 1, replay_start + len(replay), rates))


def main(argv=None):
    import argparse
    import sys
    parser = argparse.ArgumentParser(
        prog="compare-reports",
        description="Compares the camera phases of two saved Quervalis reports (from "
        "\"TAVIX API version\" through \"TAVIX library unloaded\"): equal except paths, the "
        "circular buffer's size and the measured rates within a tolerance. Exit status 0 "
        "when they match, 1 when they differ, 2 for bad arguments, a report that cannot "
        "be read or two reports without a camera phase.")
    parser.add_argument("site", metavar="SITE.txt", help="the site's report")
    parser.add_argument("replay", metavar="REPLAY.txt", help="the replay's report")
    parser.add_argument("--tolerance", type=float, default=DEFAULT_TOLERANCE * 100,
                        metavar="PERCENT",
                        help="largest difference of a rate, in percent of the site's "
                        "(default %(default)g)")
    parser.add_argument("--fast-tolerance", type=float, metavar="PERCENT",
                        help="the same for rates above %g fps (default: --tolerance)"
                        % FAST_RATE)
    args = parser.parse_args(argv)
    if not args.tolerance >= 0:
        parser.error("--tolerance must be 0 or more")
    if args.fast_tolerance is not None and not args.fast_tolerance >= 0:
        parser.error("--fast-tolerance must be 0 or more")
    fast = None if args.fast_tolerance is None else args.fast_tolerance / 100
    try:
        site = read_report(args.site)
        replay = read_report(args.replay)
    except ReportError as e:
        print("compare-reports: %s" % e, file=sys.stderr)
        return 2
    result = compare_reports(site, replay, args.tolerance / 100, args.site, args.replay, fast)
    print(result.message)
    return result.status
