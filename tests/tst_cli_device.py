#!/usr/bin/python3
"""evalkit --device: every command that talks to a kit, run once on a
simulated kit's port (--port) and once through the EvalKit device that the
test's own evalkit-tango serves, without a database, on another simulated
kit in the same state (--device tango://127.0.0.1:PORT/test/evalkit/1#dbase=no).
One table of commands and what both runs must show: the same exit code, the
same status table and JSON, the same CSV columns and "#" lines (the link's
name aside), rows alike within the noise of the readings that move. Then
what only a device has: a second client watching a calibration that is
loaded into it, track refused while the device compensates, a log while
another client sets, a lost kit and a killed server.

Environment: EVALKIT, EVALKIT_SIM, EVALKIT_TANGO and SIMKITCTL, the programs."""

import json
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

import tango

import clidevice
from clidevice import Differences, Side, device_name, interrupt, lines_of, parse_json_lines
import tst_tango
from tangodb import wait_for
from tst_tango import BOUND, UP, SimKits, start_server

POLL_MS = 200
RAMP_RATE = 10.0  # V/s: the room's setting, which evalkit never writes
NO_LOCK = "nothing stops another client"
REFUSED = 7  # a write the device refused

# The test's SiPM as a picoammeter in the scan's command would read it, from
# the point's bias and the measured temperature (as tst_calibrate's):
# Vbd(T) = 24.5 V + 54 mV/K (T - 25 °C).
CALIBRATION_AMMETER = ["awk", 'BEGIN { v = ENVIRON["EVALKIT_VBIAS"] + 0; t = ENVIRON["EVALKIT_TEMP"] + 0;'
                              ' vbd = 24.5 + 0.054 * (t - 25); x = v - vbd; i = 1e-9 * exp(0.8 * x);'
                              ' if (x > 0) i += 2e-7 * x * (1 - exp(-x / 0.6)) * 6 / (6 - x);'
                              ' printf "%.6e\\n", i }']
SIM_AMMETER = ["--", "{sim}", "ammeter", "--port", "{pty}"]  # the simulated kit's own picoammeter

# name, the command's words ({dir}: a folder of the run's own), what to compare, the exit code,
# and what both runs say on stderr. What to compare: table, json, watch, watch-json, csv (standard
# output), csv:FILE (a file in {dir}), or nothing.
ROWS = [
    ("status", ["status"], "table", 0, []),
    ("status --json", ["status", "--json"], "json", 0, []),
    ("status --watch", ["status", "--watch", "--interval", "0.2"], "watch", 130, []),
    ("status --watch --json", ["status", "--watch", "--json", "--interval", "0.2"], "watch-json", 130, []),
    ("wait tempok", ["wait", "tempok", "--timeout", "60"], None, 0, [r"TempOK after \d+ s"]),
    ("log", ["log", "-", "--interval", "0.3", "--duration", "1"], "csv", 0, [r"\d+ rows written"]),
    ("log jsonl", ["log", "{dir}/log.jsonl", "--format", "jsonl", "--interval", "0.3", "--duration", "1"],
     "jsonl:log.jsonl", 0, []),
    ("set vbias", ["set", "vbias", "5"], None, 0, [r"VBias set point 5\.00 V"]),
    ("set vbias --max-rate", ["set", "vbias", "6", "--max-rate", "5"], None, 0, [r"VBias set point 6\.0 V \(ramped from 5\.0 V"]),
    ("set vbias out of range", ["set", "vbias", "51"], None, 2, [r"outside the range 0\.0 to 50\.0 V; nothing was sent"]),
    ("set temp", ["set", "temp", "-19.5"], None, 0, [r"temperature set point -19\.50 °C"]),
    # The kit's TempOK holds off 5 s after a new set point: a second's wait runs out.
    ("wait tempok runs out", ["wait", "tempok", "--timeout", "1"], None, 3, [r"TempOK"]),
    ("wait tempok after set temp", ["wait", "tempok", "--timeout", "60"], None, 0, [r"TempOK after"]),
    # A new set point starts the kit's TempOK count again (its 5 s in the band), even
    # the one it has: a wait after it sees TempOK come back, not the Yes from before.
    ("set temp as it is", ["set", "temp", "-19.5"], None, 0, [r"temperature set point -19\.50 °C"]),
    ("wait tempok after the same set temp", ["wait", "tempok", "--timeout", "60"], None, 0,
     [r"TempOK after ([3-9]|\d\d+) s"]),
    ("status after wait tempok", ["status", "--json"], "json", 0, []),
    ("bias off", ["bias", "off"], None, 0, [r"bias supply off"]),
    ("amps off", ["amps", "off"], None, 0, [r"amplifier supply off|amp supply off"]),
    ("darkmode on", ["darkmode", "on"], None, 0, [r"DarkMode on"]),
    ("status after the switches", ["status", "--json"], "json", 0, []),
    ("darkmode off", ["darkmode", "off"], None, 0, [r"DarkMode off"]),
    ("amps on", ["amps", "on"], None, 0, [r"amplifier supply on|amp supply on"]),
    ("bias on", ["bias", "on"], None, 0, [r"bias supply on"]),
    ("off", ["off", "--max-rate", "10"], None, 0, [r"bias set point 0\.0 V and bias supply off"]),
    ("status after off", ["status", "--json"], "json", 0, []),
    ("sweep with the bias off", ["sweep", "vbias", "24", "24.2", "0.1", "--csv", "{dir}/off.csv"], None, 1,
     [r"bias supply"]),
    ("bias on again", ["bias", "on"], None, 0, []),
    ("set vbias for the sweep", ["set", "vbias", "24", "--max-rate", "10"], None, 0, []),
    ("sweep vbias", ["sweep", "vbias", "24", "24.3", "0.1", "--hold", "0.2", "--max-rate", "10", "--capture",
                     "--csv", "{dir}/sweep.csv"] + SIM_AMMETER, "csv:sweep.csv", 0, [r"restored to 24\.0 V"]),
    ("sweep overvoltage", ["sweep", "overvoltage", "1.8", "2", "0.1", "--vbd", "22", "--at", "-20",
                           "--coefficient", "56", "--hold", "0.2", "--max-rate", "10", "--capture",
                           "--csv", "{dir}/ov.csv"] + SIM_AMMETER, "csv:ov.csv", 0, [r"restored to 24\.0 V"]),
    ("sweep whose command fails", ["sweep", "vbias", "24.1", "24.2", "0.1", "--hold", "0", "--csv",
                                   "{dir}/fails.csv", "--", "false"], None, 1, [r"restored to 24\.0 V"]),
    ("track", ["track", "--overvoltage", "2", "--vbd", "22", "--at", "-20", "--coefficient", "56",
               "--interval", "0.5", "--duration", "1.5", "-"], "csv", 0, []),
]
# Rows that the device's run says something more in (a device without a database cannot be locked).
DEVICE_SAYS = {"sweep vbias": NO_LOCK, "sweep overvoltage": NO_LOCK, "track": NO_LOCK}
# Rows whose readings move more: the bias falls slowly once its supply is off.
ROW_NOISE = {"status after off": {"vbias_V": clidevice.ANY}}
# Rows whose row count may differ by one (a run of a given duration).
TIMED = {"log", "log jsonl", "track"}


def served_kit_database(path, link):
    with open(path, "w") as f:
        f.write('evalkit-tango/test/DEVICE/EvalKit: "test/evalkit/1"\n')
        f.write('test/evalkit/1->Port: "%s"\n' % link)
        f.write("test/evalkit/1->PollPeriod: %d\n" % POLL_MS)
        f.write("test/evalkit/1->RampRate: %s\n" % RAMP_RATE)


class Watcher:
    """A second client of the device: reads the given attributes every
    quarter second on a thread of its own until stopped, and keeps every
    value it saw (and every failed read)."""

    def __init__(self, name, attributes):
        self.device = tango.DeviceProxy(name)
        self.attributes = attributes
        self.seen = {a: [] for a in attributes}
        self.failures = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopped.wait(0.25):
            try:
                for reading in self.device.read_attributes(self.attributes):
                    values = self.seen[reading.name]
                    if not values or values[-1] != reading.value:
                        values.append(reading.value)
            except tango.DevFailed as e:
                self.failures.append(e.args[0].desc)

    def stop(self):
        self.stopped.set()
        self.thread.join(BOUND)


class ServedKits:
    """Two simulated kits, settled, each with its picoammeter: kit 1 on its
    port, kit 2 served by an evalkit-tango of this test's without a database."""

    def __init__(self, prefix):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.kits = SimKits(2, self.folder)
        self.server = None
        try:
            self._set_up()
        except BaseException:
            self.close()
            raise

    def _set_up(self):
        self.ptys = []
        for k in (1, 2):
            self.kits.settle_fast(k)
            self.ptys.append(os.path.realpath(self.kits.links[k - 1]))
            self.serve_ammeter(k)
        self.db = os.path.join(self.folder, "test.db")
        served_kit_database(self.db, self.kits.links[1])
        for name in ("port", "device"):
            os.mkdir(os.path.join(self.folder, name))
        self.port_side = Side("--port", self.kits.links[0], self.ptys[0])
        self.start()
        # The port's kit settled as the device's is.
        code, out, err = self.port_side.run(["wait", "tempok", "--timeout", str(BOUND)])
        if code != 0:
            raise AssertionError("no TempOK on the port's kit: " + out + err)

    def serve_ammeter(self, k):
        answer = self.kits.ask("ammeter", k)
        if answer != "ok":
            raise AssertionError("simkitctl ammeter %d: %s" % (k, answer))

    def start(self):
        self.server, self.tango_port = start_server(self.db)
        self.device_side = Side("--device", device_name(self.tango_port), self.ptys[1])
        self.device = tango.DeviceProxy(self.device_side.link)
        tst_tango.EvalKitTango.wait_state(self.device, UP)
        tst_tango.EvalKitTango.wait_settled(self.device)

    def kill_server(self):
        os.kill(self.server.pid, signal.SIGKILL)
        self.server.wait(timeout=BOUND)
        self.server = None

    def close(self):
        try:
            if self.server:
                os.kill(self.server.pid, signal.SIGTERM)
                self.server.wait(timeout=BOUND)
        finally:
            self.kits.close()
            shutil.rmtree(self.folder)

    def dir_of(self, side):
        return os.path.join(self.folder, "port" if side is self.port_side else "device")


class ThroughTheDevice(unittest.TestCase):
    maxDiff = None
    @classmethod
    def setUpClass(cls):
        cls.served = ServedKits("evalkit-cli-device.")

    @classmethod
    def tearDownClass(cls):
        cls.served.close()

    def run_row(self, words, kind):
        """One row's runs, on the port's kit and through the device at the
        same time, so that both kits are as far along: for each side (exit
        code, what to compare, stderr)."""
        sides = (self.served.port_side, self.served.device_side)
        folders = [self.served.dir_of(side) for side in sides]
        processes = [side.start([w.replace("{dir}", folder) for w in words]) for side, folder in zip(sides, folders)]
        try:
            if kind and kind.startswith("watch"):
                outs = ["\n".join(lines_of(process, 2)) for process in processes]
                ends = [interrupt(process) for process in processes]
            else:
                ends = [process.communicate(timeout=BOUND * 4) for process in processes]
                ends = [(process.returncode,) + end for process, end in zip(processes, ends)]
                outs = [out for _, out, _ in ends]
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        results = []
        for side, folder, out, (code, _, err) in zip(sides, folders, outs, ends):
            if kind and ":" in kind:
                with open(os.path.join(folder, kind.split(":", 1)[1])) as f:
                    out = f.read()
            results.append((code, side.plain(out).replace(folder, "DIR"), side.plain(err).replace(folder, "DIR")))
        return results

    def compare(self, kind, name, port_out, device_out):
        differences = Differences()
        if kind == "table":
            differences.table(port_out, device_out)
        elif kind == "json":
            differences.json_object("JSON", parse_json_lines(port_out)[0], parse_json_lines(device_out)[0],
                                    ROW_NOISE.get(name, {}))
        elif kind in ("watch-json", "jsonl:log.jsonl"):
            a, b = parse_json_lines(port_out), parse_json_lines(device_out)
            if name not in TIMED:
                differences.sequences("lines", a, b)
            for n, (oa, ob) in enumerate(zip(a, b)):
                differences.json_object("line %d" % n, oa, ob)
        elif kind == "watch":
            for la, lb in zip(port_out.splitlines(), device_out.splitlines()):
                differences.words("line", la, lb, clidevice.ANY)
        elif kind == "csv" or (kind and kind.startswith("csv:")):
            differences.csv(port_out, device_out, 1 if name in TIMED else 0)
        return differences.found

    def test_1_every_command_alike(self):
        device = self.served.device
        for name, words, kind, code, said in ROWS:
            with self.subTest(name):
                (port_code, port_out, port_err), (device_code, device_out, device_err) = self.run_row(words, kind)
                shown = ("\n--- through the port (exit %d):\n%s%s\n--- through the device (exit %d):\n%s%s"
                         % (port_code, port_out, port_err, device_code, device_out, device_err))
                self.assertEqual((port_code, device_code), (code, code), shown)
                for words_said in said:
                    self.assertRegex(port_err, words_said, shown)
                    self.assertRegex(device_err, words_said, shown)
                if name in DEVICE_SAYS:
                    self.assertIn(DEVICE_SAYS[name], device_err, shown)
                    self.assertNotIn(DEVICE_SAYS[name], port_err, shown)
                self.assertEqual(self.compare(kind, name, port_out, device_out), [], shown)
        self.assertEqual(device.read_attribute("RampRate").value, RAMP_RATE)  # never written by evalkit

    def test_2_calibrate_loaded_while_a_second_client_watches(self):
        """A tiny plan on both kits at once; the device's run loads its
        profile into the device (--load), and a second client sees the TEC
        set points go by and the profile in Calibration."""
        plan = ["calibrate", "--temperatures", "-19.5,-18,-16.5", "--from", "21.7", "--to", "22.7",
                "--step", "0.05", "--hold", "0", "--settle-tol", "0.05", "--max-rate", "10", "--soak", "0.2",
                "--bias", "set", "--accept-flagged", "--name", "sipm-t", "--output"]
        runs = {}
        watcher = Watcher(self.served.device_side.link, ["TemperatureSetpoint", "Calibration"])
        try:
            for side, extra in ((self.served.port_side, []), (self.served.device_side, ["--load"])):
                output = os.path.join(self.served.dir_of(side), "cal.json")
                runs[side] = (side.start(plan + [output] + extra + ["--"] + CALIBRATION_AMMETER), output)
            results = {side: process.communicate(timeout=BOUND * 8) + (process.returncode,)
                       for side, (process, _) in runs.items()}
            # The second client sees the profile come in.
            wait_for(lambda: any("sipm-t" in text for text in watcher.seen["Calibration"]), "the profile loaded")
        finally:
            watcher.stop()
            for process, _ in runs.values():
                if process.poll() is None:
                    process.kill()
        shown = "\n".join("--- %s (exit %d):\n%s%s" % (side.option, code, out, err)
                          for side, (out, err, code) in results.items())
        self.assertEqual([code for _, _, code in results.values()], [0, 0], shown)
        profiles = {}
        for side, (_, output) in runs.items():
            with open(output) as f:
                profiles[side] = json.load(f)
        port_profile, device_profile = profiles[self.served.port_side], profiles[self.served.device_side]
        self.assertEqual(sorted(port_profile), sorted(device_profile), shown)
        for profile in (port_profile, device_profile):
            self.assertLess(abs(profile["coefficient_mV_per_K"] - 54.0),
                            5 * max(profile["coefficient_sigma_mV_per_K"], 1.0), shown)
        # Each scan's file alike.
        differences = Differences()
        for point_a, point_b in zip(port_profile["points"], device_profile["points"]):
            texts = []
            for side, point in ((self.served.port_side, point_a), (self.served.device_side, point_b)):
                path = point["file"] if os.path.isabs(point["file"]) else os.path.join(self.served.dir_of(side),
                                                                                        point["file"])
                with open(path) as f:
                    text = side.plain(f.read()).replace(self.served.dir_of(side), "DIR")
                    texts.append(text.replace(" --load", ""))  # the device's command line has it
            differences.csv(*texts, rows_may_differ_by=0)
        self.assertEqual(differences.found, [], shown)
        # The second client: every read went through, the plan's set points went by, the profile is in force.
        self.assertEqual(watcher.failures, [], shown)
        for temperature in (-19.5, -18.0, -16.5):
            self.assertIn(temperature, watcher.seen["TemperatureSetpoint"], shown)
        self.assertIn("None loaded", watcher.seen["Calibration"][0], shown)
        self.assertIn("sipm-t", self.served.device.read_attribute("Calibration").value)
        self.assertIn("sipm-t", results[self.served.device_side][1] + results[self.served.device_side][0], shown)

    def test_3_track_refused_while_the_device_compensates(self):
        device = self.served.device
        device.write_attribute("Overvoltage", device.read_attribute("VBiasSetpoint").value)  # Vbd 0 V here
        try:
            self.assertTrue(device.read_attribute("Compensation").value)
            setpoint = device.read_attribute("VBiasSetpoint").value
            code, out, err = self.served.device_side.run(
                ["track", "--overvoltage", "2", "--vbd", "22", "--at", "-20", "--coefficient", "56",
                 "--duration", "2", "-"])
            self.assertEqual(code, REFUSED, out + err)
            self.assertIn("Compensation", err)
            self.assertEqual(device.read_attribute("VBiasSetpoint").value, setpoint)
        finally:
            device.write_attribute("Compensation", False)

    def test_3b_a_write_the_device_refuses(self):
        """The device's own check (a maximum the room set lower than the
        kit's 50 V): exit 7, the device's words quoted, nothing sent."""
        device = self.served.device
        config = device.get_attribute_config("VBiasSetpoint")
        config.max_value = "30"
        device.set_attribute_config(config)
        try:
            self.served.kits.ask("clear", 2)
            code, out, err = self.served.device_side.run(["set", "vbias", "35"])
            self.assertEqual(code, REFUSED, out + err)
            self.assertIn("above the maximum", err)
            self.assertNotIn("PVB 35.0", self.served.kits.received(2))
        finally:
            config.max_value = "50"
            device.set_attribute_config(config)

    def test_4a_log_while_another_client_sets(self):
        device = self.served.device
        before = device.read_attribute("VBiasSetpoint").value
        asked = round(before + 0.5, 2)
        log = self.served.device_side.start(["log", "-", "--interval", "0.2", "--duration", "30"])
        try:
            header = [line for line in lines_of(log, 8) if not line.startswith("#")][0].split(",")
            column = header.index("vbias_set_V")
            device.write_attribute("VBiasSetpoint", asked)
            seen = []
            while not seen or abs(float(seen[-1][column] or "nan") - asked) > 0.005:
                seen.append(lines_of(log, 1)[0].split(","))
            code, _, err = interrupt(log)
        finally:
            if log.poll() is None:
                log.kill()
                log.wait()
        self.assertEqual(code, 130, err)
        # Every row has its set point, the ramp's steps included.
        self.assertEqual([row for row in seen if not row[column]], [])
        self.assertAlmostEqual(float(seen[-1][column]), asked, places=2)
        device.write_attribute("VBiasSetpoint", before)

    def test_4b_off_while_the_device_ramps(self):
        """off is the device's Off: it brings the kit to its safe state from
        the middle of a ramp that another client's write started too."""
        device = self.served.device
        before = device.read_attribute("VBiasSetpoint").value
        at_rest = lambda volts: wait_for(lambda: (lambda r: r.value == volts and r.quality
                                                  == tango.AttrQuality.ATTR_VALID)(device.read_attribute(
                                                      "VBiasSetpoint")), "%s V at rest" % volts)
        try:
            device.write_attribute("VBiasSetpoint", 2.0)
            at_rest(2.0)
            device.write_attribute("RampRate", 1.0)
            device.write_attribute("VBiasSetpoint", 5.0)
            wait_for(lambda: device.read_attribute("VBiasSetpoint").quality == tango.AttrQuality.ATTR_CHANGING,
                     "the ramp under way")
            code, out, err = self.served.device_side.run(["off"])
            self.assertEqual(code, 0, out + err)
            self.assertIn("bias supply off", err)
            self.assertFalse(device.read_attribute("BiasOn").value)
            self.assertEqual(device.read_attribute("VBiasSetpoint").value, 0.0)
        finally:
            device.write_attribute("RampRate", RAMP_RATE)
            device.On()
            device.write_attribute("VBiasSetpoint", before)
            at_rest(before)

    def test_5_a_kit_lost_behind_the_device(self):
        """A kit that hangs up during a log ends it with exit 4 on its port
        and through the device alike; while it is gone, status through the
        device is a lost kit too."""
        kits = self.served.kits
        runs = {}
        for k, side in ((1, self.served.port_side), (2, self.served.device_side)):
            runs[side] = side.start(["log", "-", "--interval", "0.2", "--duration", "60", "--max-gap", "3"])
            lines_of(runs[side], 8)  # the "#" lines, the header and a row
            self.assertEqual(kits.ask("hangup", k), "ok")
        try:
            for side, log in runs.items():
                with self.subTest(side.option):
                    out, err = log.communicate(timeout=BOUND * 2)
                    self.assertEqual(log.returncode, 4, side.plain(out + err))
            code, out, err = self.served.device_side.run(["status"])
            self.assertEqual(code, 4, out + err)
        finally:
            for k in (1, 2):
                kits.revive(k)
                self.served.serve_ammeter(k)
            self.served.ptys = [os.path.realpath(link) for link in kits.links]
            self.served.port_side.pty = self.served.ptys[0]
            self.served.device_side.pty = self.served.ptys[1]
            wait_for(lambda: self.served.device.state() in UP, "the device back on its kit")

    def test_6_the_server_killed_during_a_sweep(self):
        """The server killed (SIGKILL, by its PID) under a sweep through it: exit 4,
        and the message names the device and the set point left behind; a
        kit hung up under a sweep on its port ends alike."""
        served = self.served
        ends = {}
        for side, lose in ((served.port_side, lambda: served.kits.ask("hangup", 1)),
                           (served.device_side, served.kill_server)):
            with self.subTest(side.option):
                sweep = side.start(["sweep", "vbias", "24", "25", "0.1", "--hold", "0.5", "--max-rate", "10",
                                    "--csv", os.path.join(served.dir_of(side), "lost.csv"), "--", "true"])
                try:
                    lines = os.path.join(served.dir_of(side), "lost.csv")
                    deadline = time.monotonic() + BOUND
                    # Lose it once the sweep has written a row (a file with rows is kept).
                    while not (os.path.exists(lines) and clidevice.data_rows(lines) >= 1):
                        self.assertLess(time.monotonic(), deadline, "no row within %s s" % BOUND)
                        self.assertIsNone(sweep.poll(), sweep.poll() is not None and sweep.communicate())
                        time.sleep(0.1)
                    lose()
                    out, err = sweep.communicate(timeout=BOUND * 2)
                finally:
                    if sweep.poll() is None:
                        sweep.kill()
                        sweep.wait()
                said = side.plain(err).replace(served.dir_of(side), "DIR").replace(NO_LOCK, "")
                # Where each kit's set point was before differs; the words do not.
                ends[side] = (sweep.returncode, [clidevice.NUMBER.sub("#", line) for line in said.splitlines()
                                                 if "DIR" in line])
                self.assertEqual(sweep.returncode, 4, err)
                self.assertRegex(err, r"the last one sent was \d+\.\d+ V")
        if len(ends) == 2:
            self.assertEqual(ends[served.port_side], ends[served.device_side])
        # The last of the class's tests: its server stays down.


if __name__ == "__main__":
    unittest.main(verbosity=2)
