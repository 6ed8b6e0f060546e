"""evalkit run as a user runs it, once on a simulated kit's port and once
through the EvalKit device that serves another such kit, and the outputs of
the two runs compared: the link's name (the port's path, the device's name)
and times taken out, the readings that move allowed their noise, everything
else the same.

Environment: EVALKIT, EVALKIT_SIM, EVALKIT_TANGO and SIMKITCTL, the programs."""

import json
import math
import os
import re
import signal
import subprocess

from tst_tango import BOUND, end_with_us, read_line

TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z")
NUMBER = re.compile(r"[-+]?\d+(\.\d+)?([eE][-+]?\d+)?")
ANY = None  # a value that may be anything (a time, a reading whose noise has no useful bound)

# What a reading may move between two kits in the same state, by the name the
# log's columns and the JSON keys give it, and by the status table's label.
NOISE = {
    "time_utc": ANY, "tec_current_mA": ANY, "vbias_V": 0.15, "temp_C": 0.3,
    "result": ANY, "action": ANY, "temp_point_C": 0.3, "vbd_V": 0.03, "vbias_point_V": 0.03,
    "target_V": 0.03, "sent_V": 0.03, "confirmed_V": 0.03, "overvoltage_V": 0.15,
}
TABLE_NOISE = {"VBias": 0.15, "Temperature": 0.3, "TEC current": ANY}


def device_name(port, member="test/evalkit/1"):
    return "tango://127.0.0.1:%d/%s#dbase=no" % (port, member)


class Side:
    """One way to the kit: --port PATH or --device NAME, and the simulated kit's pty behind it."""

    def __init__(self, option, link, pty, env=None):
        self.option, self.link, self.pty = option, link, pty
        self.env = env or os.environ

    def args(self, words):
        sim = os.environ.get("EVALKIT_SIM", "evalkit-sim")
        return [self.option, self.link] + [w.replace("{pty}", self.pty).replace("{sim}", sim) for w in words]

    def run(self, words, bound=BOUND * 4, user=None):
        """evalkit with these words; (exit code, stdout, stderr)."""
        argv = [os.environ["EVALKIT"]] + self.args(words)
        if user:
            argv = ["runuser", "-u", user, "--"] + argv
        done = subprocess.run(argv, capture_output=True, text=True, timeout=bound, env=self.env, cwd="/",
                              preexec_fn=end_with_us)
        return done.returncode, done.stdout, done.stderr

    def start(self, words, user=None):
        argv = [os.environ["EVALKIT"]] + self.args(words)
        if user:
            argv = ["runuser", "-u", user, "--"] + argv
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env,
                                cwd="/", preexec_fn=end_with_us)

    def plain(self, text):
        """The text with this side's names in neutral words."""
        text = text.replace(self.link, "LINK").replace(self.pty, "PTY")
        # A device's name holds a "#", so a command line quotes it; and the
        # "#" lines may call it a device.
        text = re.sub(r"--(port|device) '?LINK'?", "--LINK", text)
        text = re.sub(r"^# (port|device): LINK$", "# link: LINK", text, flags=re.M)
        return TIME.sub("TIME", text)


def lines_of(process, count, bound=BOUND):
    """The first `count` lines a running evalkit prints on stdout."""
    return [read_line(process.stdout, bound) for _ in range(count)]


def interrupt(process, bound=BOUND):
    """SIGINT by its PID, as Ctrl-C; (exit code, rest of stdout, stderr)."""
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=bound)
    return process.returncode, out, err


class Differences:
    """What two outputs differ in, each named with where it is."""

    def __init__(self):
        self.found = []

    def value(self, where, port_value, device_value, tolerance=0.0):
        if tolerance is ANY or port_value == device_value:
            return
        try:
            a, b = float(port_value), float(device_value)
            if math.isclose(a, b, abs_tol=tolerance + 1e-9):
                return
        except (TypeError, ValueError):
            pass
        self.found.append("%s: %r through the port, %r through the device" % (where, port_value, device_value))

    def words(self, where, port_line, device_line, tolerance=0.0):
        """Two lines alike but for their numbers, which are within tolerance."""
        if NUMBER.sub("#", port_line) != NUMBER.sub("#", device_line):
            self.found.append("%s: %r through the port, %r through the device" % (where, port_line, device_line))
            return
        for a, b in zip(NUMBER.finditer(port_line), NUMBER.finditer(device_line)):
            self.value(where, a.group(0), b.group(0), tolerance)

    def sequences(self, where, port_items, device_items):
        if len(port_items) != len(device_items):
            self.found.append("%s: %d through the port, %d through the device:\n  %s\n  %s"
                              % (where, len(port_items), len(device_items), port_items, device_items))
            return False
        return True

    def table(self, port_text, device_text):
        """The status table: the same rows, the moving readings within their noise."""
        a, b = port_text.splitlines(), device_text.splitlines()
        if self.sequences("table rows", a, b):
            for pa, pb in zip(a, b):
                label = re.split(r"\s{2,}", pa.strip())[0]
                self.words("table row " + label, pa, pb, TABLE_NOISE.get(label, 0.0))

    def json_object(self, where, port_obj, device_obj, noise=None):
        if sorted(port_obj) != sorted(device_obj):
            self.found.append("%s keys: %s through the port, %s through the device"
                              % (where, sorted(port_obj), sorted(device_obj)))
        for key in port_obj:
            if key in device_obj:
                tolerance = (noise or {}).get(key, noise_of(key))
                self.value("%s %s" % (where, key), port_obj[key], device_obj[key], tolerance)

    def csv(self, port_text, device_text, rows_may_differ_by=0):
        """The "#" lines, the header and the rows; (header, port rows, device rows)."""
        def split(text):
            lines = [l for l in text.splitlines() if l]
            comments = [l for l in lines if l.startswith("#")]
            table = [l.split(",") for l in lines if not l.startswith("#")]
            return comments, table[:1], table[1:]
        (ca, ha, ra), (cb, hb, rb) = split(port_text), split(device_text)
        if self.sequences("# lines", ca, cb):
            for la, lb in zip(ca, cb):
                self.words("# line", la, lb)
        if ha != hb or not ha:
            self.found.append("header: %s through the port, %s through the device" % (ha, hb))
            return [], [], []
        header = ha[0]
        if abs(len(ra) - len(rb)) > rows_may_differ_by or not ra:
            self.found.append("rows: %d through the port, %d through the device" % (len(ra), len(rb)))
        for n, (row_a, row_b) in enumerate(zip(ra, rb)):
            for column, va, vb in zip(header, row_a, row_b):
                self.value("row %d %s" % (n, column), va, vb, noise_of(column))
        return header, ra, rb


def noise_of(name):
    if name.startswith("result"):
        return ANY
    return NOISE.get(name, 0.0)


def parse_json_lines(text):
    return [json.loads(l) for l in text.splitlines() if l.strip()]


def data_rows(path):
    """The rows of a CSV file so far, its "#" lines and header left out."""
    with open(path) as f:
        return max(0, sum(1 for line in f if line.strip() and not line.startswith("#")) - 1)
