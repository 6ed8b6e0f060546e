#!/usr/bin/python3
"""evalkit-tango end to end: the server started without a database on a free
loopback port, two EvalKit devices in it, each on a simulated kit (simkitctl),
driven by PyTango clients. Every wait is for an event or an answer, with a
generous bound; the server is ended by its PID.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import contextlib
import ctypes
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tango

BOUND = 30.0  # seconds; generous: the machine may be busy
# A kit that answers: ALARM too, as the simulated kit's bias is on while its
# temperature settles (TempOK No), and a slow run may pass the 10 s.
UP = (tango.DevState.ON, tango.DevState.OFF, tango.DevState.ALARM)
POLL_MS = 200
RAMP_RATE = 2.0


def end_with_us():
    """In a child before exec: SIGTERM when this test process ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_line(stream, bound=BOUND):
    """One line from a pipe, waiting at most bound seconds."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(stream.readline()), daemon=True).start()
    return lines.get(timeout=bound).rstrip("\n")


def came_up(server):
    """True once the server says it is ready; False when it ended first (its output closed)."""
    while True:
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(server.stdout.readline()), daemon=True).start()
        line = lines.get(timeout=BOUND)
        if line == "":
            server.wait(timeout=BOUND)
            return False
        if "Ready to accept request" in line:
            return True


def start_server(db, attempts=3):
    """evalkit-tango with a file for a database, on a free loopback port; (process, port) once it is ready.

    A port found free is free only until another test run beside this one
    takes it: a server that ends at its start is started again on another."""
    for _ in range(attempts):
        port = free_port()
        server = subprocess.Popen(
            [os.environ["EVALKIT_TANGO"], "test", "-file=" + db, "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % port],
            stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
        if came_up(server):
            # Keep reading what it prints, so it never blocks on a full pipe.
            threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
            return server, port
    raise AssertionError("evalkit-tango ended at its start %d times (last exit status %d)"
                         % (attempts, server.returncode))


def end_server(server):
    """SIGTERM, by its PID; its exit status must be 0."""
    os.kill(server.pid, signal.SIGTERM)
    try:
        server.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        os.kill(server.pid, signal.SIGKILL)
        server.wait()
        raise AssertionError("evalkit-tango did not end on SIGTERM")
    if server.returncode != 0:
        raise AssertionError("evalkit-tango ended with exit status %d" % server.returncode)


def write_database(path, links, poll_ms=None, ramp_rate=None):
    """The -file= database: one device per kit, test/evalkit/1, 2, ..., each on its kit's link."""
    with open(path, "w") as f:
        f.write('evalkit-tango/test/DEVICE/EvalKit: %s\n'
                % ", ".join('"test/evalkit/%d"' % k for k in range(1, len(links) + 1)))
        for k, link in enumerate(links, 1):
            f.write('test/evalkit/%d->Port: "%s"\n' % (k, link))
            if poll_ms is not None:
                f.write('test/evalkit/%d->PollPeriod: %d\n' % (k, poll_ms))
            if ramp_rate is not None:
                f.write('test/evalkit/%d->RampRate: %s\n' % (k, ramp_rate))


@contextlib.contextmanager
def served_kits(count, prefix, **properties):
    """A server of the test's own on `count` simulated kits, each settling fast; (kits, port)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    kits = SimKits(count, folder)
    server = None
    try:
        for k in range(1, count + 1):
            kits.settle_fast(k)
        db = os.path.join(folder, "test.db")
        write_database(db, kits.links, **properties)
        server, port = start_server(db)
        yield kits, port
    finally:
        if server:
            end_server(server)
        kits.close()
        shutil.rmtree(folder)


class RestartedServer:
    """One simulated kit and a server on a database file of its own, which a
    test ends and starts again (start() gives a proxy of the device once it is up)."""

    def __init__(self, prefix):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.kits = SimKits(1, self.folder)
        self.db = os.path.join(self.folder, "test.db")
        write_database(self.db, self.kits.links)
        self.server = None

    def start(self):
        self.server, port = start_server(self.db)
        d = proxy(port, 1)
        EvalKitTango.wait_state(d, UP)
        return d

    def end(self):
        if self.server:
            end_server(self.server)
            self.server = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.end()
        self.kits.close()
        shutil.rmtree(self.folder)


def attribute_list():
    """The EvalKit device's attributes, as EVALKIT_ATTRIBUTES in tango/kitattr.h lists them."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tango", "kitattr.h")
    with open(header) as f:
        text = f.read()
    macro = re.search(r"#define EVALKIT_ATTRIBUTES\(X\)(.*?)\n\n", text, re.S).group(1)
    names = re.findall(r"\bX\((\w+)\)", macro)
    if not names:
        raise AssertionError("no attribute in EVALKIT_ATTRIBUTES of " + header)
    return names


def proxy(port, k):
    return tango.DeviceProxy("tango://127.0.0.1:%d/test/evalkit/%d#dbase=no" % (port, k))


class SimKits:
    """simkitctl: simulated kits in their own process, reached through
    symbolic links that stay put when a kit comes back on a new pty."""

    def __init__(self, count, folder):
        self.proc = subprocess.Popen([os.environ["SIMKITCTL"], str(count)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
        self.links = []
        for k in range(1, count + 1):
            link = os.path.join(folder, "kit%d" % k)
            os.symlink(read_line(self.proc.stdout), link)
            self.links.append(link)

    def ask(self, command, k, *args):
        self.proc.stdin.write(" ".join([command, str(k)] + [str(a) for a in args]) + "\n")
        self.proc.stdin.flush()
        return read_line(self.proc.stdout)

    def received(self, k):
        answer = self.ask("received", k)
        return answer.split("\t") if answer else []

    def settle_fast(self, k):
        """The temperature at its set point now, and following it as fast as
        the TEC can (3 K/s), so TempOK comes soon and the bias does not sit
        in ALARM."""
        self.ask("tec", k, 0.2)
        self.ask("settle", k)

    def revive(self, k):
        path = self.ask("revive", k)
        self.settle_fast(k)
        link = self.links[k - 1]
        os.symlink(path, link + ".new")
        os.replace(link + ".new", link)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=BOUND)


class Events:
    """Change events of one attribute, waited for with a bound."""

    def __init__(self, device, attribute, kind=tango.EventType.CHANGE_EVENT):
        self.device = device
        self.values = []  # (value, quality name) in arrival order
        self.w_values = []  # the write value each event carried, in the same order
        self.cond = threading.Condition()
        self.id = device.subscribe_event(attribute, kind, self._arrived)

    def _arrived(self, event):
        if event.err:
            return
        with self.cond:
            self.values.append((event.attr_value.value, str(event.attr_value.quality)))
            self.w_values.append(event.attr_value.w_value)
            self.cond.notify_all()

    def wait_for(self, predicate, what):
        with self.cond:
            if not self.cond.wait_for(lambda: any(predicate(v, q) for v, q in self.values), timeout=BOUND):
                raise AssertionError("no event with %s within %s s; got %s" % (what, BOUND, self.values))
            return next((v, q) for v, q in self.values if predicate(v, q))

    def clear(self):
        with self.cond:
            self.values.clear()
            self.w_values.clear()

    def last(self):
        """The last event's (value, quality name, write value)."""
        with self.cond:
            return self.values[-1] + (self.w_values[-1],)

    def close(self):
        self.device.unsubscribe_event(self.id)


class EvalKitTango(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="evalkit-tango-test.")
        cls.kits = SimKits(2, cls.folder)
        for k in (1, 2):
            cls.kits.settle_fast(k)
        db = os.path.join(cls.folder, "test.db")
        write_database(db, cls.kits.links, POLL_MS, RAMP_RATE)
        cls.server, cls.port = start_server(db)
        cls.dev = [cls.proxy(1), cls.proxy(2)]
        for k in (1, 2):
            cls.wait_state(cls.dev[k - 1], UP)
            cls.wait_settled(cls.dev[k - 1])

    @classmethod
    def tearDownClass(cls):
        try:
            end_server(cls.server)
        finally:
            cls.kits.close()
            with open(os.path.join(cls.folder, "test.db")) as f:
                kept = f.read()
            shutil.rmtree(cls.folder)
        # A written RampRate is memorized: Tango keeps it in the -file= file for the next start.
        kept_rate = re.search(r"test/evalkit/1/RampRate->__value: (\S+)", kept)
        if not kept_rate or float(kept_rate.group(1)) != RAMP_RATE:
            raise AssertionError("RampRate was not kept in the file:\n" + kept)

    @classmethod
    def proxy(cls, k):
        return proxy(cls.port, k)

    @staticmethod
    def wait_settled(device):
        """TempOK: the temperature is at its set point and the TEC current off its limits."""
        events = Events(device, "TempOK")
        try:
            events.wait_for(lambda v, q: v is True, "TempOK")
        finally:
            events.close()

    @staticmethod
    def wait_state(device, states):
        events = Events(device, "State")
        try:
            events.wait_for(lambda v, q: v in states, "state in %s" % (states,))
        finally:
            events.close()

    def test_attributes_carry_units_ranges_and_values(self):
        d = self.dev[0]
        table = [  # name, unit, writable, min, max
            ("VBias", "V", False, None, None),
            ("VBiasSetpoint", "V", True, "0", "50"),
            ("VAmpPlus", "V", False, None, None),
            ("VAmpPlusSetpoint", "V", False, None, None),
            ("VAmpMinus", "V", False, None, None),
            ("VAmpMinusSetpoint", "V", False, None, None),
            ("Temperature", "°C", False, None, None),
            ("TemperatureSetpoint", "°C", True, "-273.15", "30"),
            ("TecCurrent", "mA", False, None, None),
            ("RampRate", "V/s", True, None, None),
            ("BiasOn", "", True, None, None),
            ("AmpsOn", "", True, None, None),
            ("DarkMode", "", True, None, None),
            ("TempOK", "", False, None, None),
            ("LowPower", "", False, None, None),
            ("AutoMode", "", False, None, None),
            ("PowerFirmware", "", False, None, None),
            ("TecFirmware", "", False, None, None),
            ("Overvoltage", "V", True, "-50", "50"),
            ("Compensation", "", True, None, None),
            ("BreakdownVoltage", "V", False, None, None),
            ("BreakdownVoltageRef", "V", True, "0", "50"),
            ("ReferenceTemperature", "°C", True, "-60", "60"),
            ("TempCoefficient", "mV/K", True, "0", "500"),
            ("TempCoefficient2", "mV/K²", True, "-50", "50"),
            ("MaxBias", "V", True, "0", "50"),
            ("MaxExtrapolation", "K", True, "0", "100"),
        ]
        for name, unit, writable, low, high in table:
            with self.subTest(name):
                config = d.get_attribute_config(name)
                self.assertEqual(config.unit, unit)
                self.assertTrue(config.description and config.description != "No description")
                self.assertEqual(config.writable == tango.AttrWriteType.READ_WRITE, writable)
                if low is not None:
                    self.assertEqual((config.min_value, config.max_value), (low, high))
                reading = d.read_attribute(name)
                self.assertEqual(reading.quality, tango.AttrQuality.ATTR_VALID)
                self.assertIsNotNone(reading.value)
        # Tango's own change detection, with defaults a client or an archiver may replace.
        for name, change, archive in [("VBias", "0.01", "0.05"), ("Temperature", "0.01", "0.1"),
                                      ("TecCurrent", "1", "10"), ("RampRate", "0.01", "0.01")]:
            with self.subTest(name):
                events = d.get_attribute_config_ex(name)[0].events
                self.assertEqual(float(events.ch_event.abs_change), float(change))
                self.assertEqual(float(events.arch_event.archive_abs_change), float(archive))
                self.assertEqual(events.arch_event.archive_period, "60000")
        alarms = d.get_attribute_config_ex("TecCurrent")[0].alarms
        self.assertEqual((float(alarms.min_alarm), float(alarms.max_warning), float(alarms.max_alarm)),
                         (-88.2, 607.5, 855.0))
        self.assertEqual(d.read_attribute("VAmpMinusSetpoint").value, -5.0)
        self.assertEqual(d.read_attribute("AmpsOn").value, True)
        self.assertIn(d.state(), UP)
        self.assertIn("bias supply", d.status())

    def test_every_attribute_reads_on_a_connected_kit(self):
        """A snapshot of the connected device: every attribute of the list in
        tango/kitattr.h is the device's, and each reads a value (any quality
        but INVALID), so none is left without a reading. KitSerialNumber is
        the one exception here, and an honest one: it is the USB serial number
        the port enumeration lists for the kit's port, and the simulated kit
        sits on a pty, which no USB bridge stands behind, so it reads INVALID
        (no value) rather than a made-up one."""
        no_usb_bridge = {"KitSerialNumber"}
        d = self.dev[0]
        self.assertIn(d.state(), UP)
        listed = attribute_list()
        self.assertEqual(set(d.get_attribute_list()) - {"State", "Status"}, set(listed))
        for reading in d.read_attributes(listed):
            with self.subTest(reading.name):
                if reading.name in no_usb_bridge:
                    self.assertEqual(reading.quality, tango.AttrQuality.ATTR_INVALID)
                    continue
                self.assertNotEqual(reading.quality, tango.AttrQuality.ATTR_INVALID)
                self.assertIsNotNone(reading.value)

    def test_overvoltage_follows_the_temperature(self):
        d = self.dev[0]
        # Steady where an earlier case left its set point (the TEC takes
        # seconds to get there), so that Vbd + Vov is 28 V at t0.
        self.kits.settle_fast(1)
        self.wait_settled(d)
        t0 = round(d.read_attribute("Temperature").value, 2)
        self.kits.ask("tec", 1, 10)  # the temperature drifts over seconds
        setpoint = Events(d, "VBiasSetpoint")
        try:
            for name, value in [("MaxBias", 50.0), ("BreakdownVoltageRef", 25.0), ("ReferenceTemperature", t0),
                                ("TempCoefficient", 54.0), ("TempCoefficient2", 0.0)]:
                d.write_attribute(name, value)
            d.write_attribute("Overvoltage", 3.0)
            self.assertTrue(d.read_attribute("Compensation").value)
            setpoint.wait_for(lambda v, q: q == "ATTR_VALID" and abs(v - 28.0) <= 0.01, "Vbd + Vov, 28 V")
            setpoint.clear()
            temperature = Events(d, "Temperature")
            try:
                d.write_attribute("TemperatureSetpoint", t0 - 3.0)
                temperature.wait_for(lambda v, q: v < t0 - 1.0, "1 K colder")
            finally:
                temperature.close()
            # 54 mV less, in adjustments each seen as an event, each target below the last.
            setpoint.wait_for(lambda v, q: v < 28.0 - 0.045, "the set point following down")
            targets = [w for w in setpoint.w_values if w is not None]
            self.assertGreaterEqual(len(set(targets)), 3, targets)
            self.assertEqual(targets, sorted(targets, reverse=True))
            self.assertIn("following: Vov 3.00 V at", d.status())
            overvoltage = d.read_attribute("Overvoltage")
            self.assertAlmostEqual(overvoltage.w_value, 3.0)
            self.assertAlmostEqual(overvoltage.value, 3.0, delta=0.05)
            breakdown = d.read_attribute("BreakdownVoltage").value
            self.assertAlmostEqual(d.read_attribute("VBiasSetpoint").value, breakdown + 3.0, delta=0.05)
        finally:
            setpoint.close()
            d.write_attribute("Compensation", False)
            self.kits.settle_fast(1)
        self.assertNotIn("compensation", d.status())

    def test_refused_step_drops_the_target_in_an_event(self):
        d = self.dev[1]
        start = d.read_attribute("VBiasSetpoint").value
        target = round(start + 3.0, 3) if start < 45 else round(start - 3.0, 3)
        events = Events(d, "VBiasSetpoint")
        try:
            d.write_attribute("VBiasSetpoint", target)
            events.wait_for(lambda v, q: q == "ATTR_CHANGING" and abs(v - start) > 0.4, "a step")
            self.kits.ask("refuse", 2, "PVB")
            self.wait_state(d, UP)
            self.assertIn("did not take", d.status())
            held = d.read_attribute("VBiasSetpoint")
            self.assertEqual(held.quality, tango.AttrQuality.ATTR_VALID)
            self.assertGreater(abs(target - held.value), 0.5)
            self.assertAlmostEqual(held.w_value, held.value)
            # The last event says the same: the service dropped its target.
            events.wait_for(lambda v, q: q == "ATTR_VALID" and v == held.value, "the held set point")
            value, quality, w_value = events.last()
            self.assertAlmostEqual(w_value, held.value)
        finally:
            events.close()
            self.kits.revive(2)
            self.wait_state(d, UP)

    def test_setpoint_write_ramps_in_change_events(self):
        d = self.dev[0]
        d.On()
        start = d.read_attribute("VBiasSetpoint").value
        target = round(start + 1.5, 3) if start < 45 else round(start - 1.5, 3)
        events = Events(d, "VBiasSetpoint")
        states = Events(d, "State")
        try:
            d.write_attribute("VBiasSetpoint", target)
            events.wait_for(lambda v, q: abs(v - target) < 1e-9 and q == "ATTR_VALID", "the target, valid")
            states.wait_for(lambda v, q: v in (tango.DevState.MOVING, tango.DevState.ALARM), "state MOVING")
            values = [v for v, q in events.values]
            steps = [v for v, q in events.values if q == "ATTR_CHANGING"]
            self.assertGreaterEqual(len(steps), 2, values)  # on its way in steps, not in one jump
            direction = 1 if target > start else -1
            self.assertTrue(all(direction * (b - a) > 0 for a, b in zip(values[1:], values[2:])), values)
            # The write value is where the ramp goes.
            self.assertAlmostEqual(d.read_attribute("VBiasSetpoint").w_value, target)
        finally:
            events.close()
            states.close()

    def test_stop_holds_the_ramp_and_off_ramps_down_then_switches_off(self):
        d = self.dev[0]
        d.write_attribute("RampRate", 1.0)
        try:
            d.On()
            start = d.read_attribute("VBiasSetpoint").value
            target = 45.0 if start < 40 else 5.0
            events = Events(d, "VBiasSetpoint")
            try:
                d.write_attribute("VBiasSetpoint", target)
                events.wait_for(lambda v, q: q == "ATTR_CHANGING" and abs(v - start) > 0.2, "a step")
                d.Stop()
                right_away = d.read_attribute("VBiasSetpoint")
                held, _ = events.wait_for(lambda v, q: q == "ATTR_VALID" and abs(v - start) > 0.1, "the hold")
                self.assertGreater(abs(target - held), 1.0)
                self.assertNotEqual(d.state(), tango.DevState.MOVING)
                # Valid only once the kit confirmed where it holds: a step on its way lands first.
                if right_away.quality == tango.AttrQuality.ATTR_VALID:
                    self.assertEqual(right_away.value, held)
                # The stop's target reaches the subscribers.
                value, quality, w_value = events.last()
                self.assertEqual((value, quality), (held, "ATTR_VALID"))
                self.assertAlmostEqual(w_value, held)
            finally:
                events.close()
            d.write_attribute("RampRate", 10.0)
            bias = Events(d, "BiasOn")
            setpoint = Events(d, "VBiasSetpoint")
            try:
                d.Off()
                setpoint.wait_for(lambda v, q: v == 0.0 and q == "ATTR_VALID", "0 V")
                bias.wait_for(lambda v, q: v is False, "bias supply off")
                self.wait_state(d, (tango.DevState.OFF,))
            finally:
                bias.close()
                setpoint.close()
            d.On()
            self.wait_state(d, (tango.DevState.ON, tango.DevState.ALARM))
        finally:
            d.write_attribute("RampRate", RAMP_RATE)

    def test_attributes_read_together_are_one_reading(self):
        """One read_attributes call is answered from one snapshot: every value
        carries the same reading's time, even while a ramp changes it often."""
        d = self.dev[0]
        names = ["VBias", "VBiasSetpoint", "Temperature", "TemperatureSetpoint", "TecCurrent", "BiasOn",
                 "TempOK", "RampRate", "Overvoltage", "BreakdownVoltage"]
        start = d.read_attribute("VBiasSetpoint").value
        target = round(start + 1.0, 3) if start < 45 else round(start - 1.0, 3)
        d.write_attribute("VBiasSetpoint", target)
        times = set()
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            readings = d.read_attributes(names)
            taken = {r.time.totime() for r in readings if r.quality != tango.AttrQuality.ATTR_INVALID}
            self.assertEqual(len(taken), 1, [(r.name, r.time.totime()) for r in readings])
            times |= taken
            setpoint = readings[1]
            if setpoint.value == target and setpoint.quality == tango.AttrQuality.ATTR_VALID:
                break
        self.assertGreater(len(times), 2)  # the ramp's readings, each read whole

    def test_two_clients_see_each_others_writes(self):
        mine = self.proxy(1)
        events = Events(mine, "TemperatureSetpoint")
        other = ("import tango, sys\n"
                 "d = tango.DeviceProxy(sys.argv[1])\n"
                 "d.write_attribute('TemperatureSetpoint', float(sys.argv[2]))\n"
                 "print(d.read_attribute('DarkMode').value)\n")
        url = "tango://127.0.0.1:%d/test/evalkit/1#dbase=no" % self.port
        try:
            dark = Events(mine, "DarkMode")
            mine.write_attribute("DarkMode", True)
            dark.wait_for(lambda v, q: v is True, "DarkMode on")
            dark.close()
            answer = subprocess.run([sys.executable, "-c", other, url, "12.5"], capture_output=True, text=True,
                                    timeout=BOUND, check=True)
            self.assertEqual(answer.stdout.strip(), "True")
            events.wait_for(lambda v, q: v == 12.5, "the other client's set temperature")
        finally:
            events.close()
            mine.write_attribute("DarkMode", False)

    def test_bad_writes_are_refused_and_nothing_is_sent(self):
        d = self.dev[0]
        self.kits.ask("clear", 1)
        table = [  # attribute, value, words the refusal must hold
            ("VBiasSetpoint", float("nan"), "NaN"),
            ("VBiasSetpoint", float("inf"), "INF"),
            ("VBiasSetpoint", 50.5, "above the maximum"),
            ("VBiasSetpoint", -0.1, "below the minimum"),
            ("TemperatureSetpoint", 30.5, "above the maximum"),
            ("TemperatureSetpoint", -300.0, "below the minimum"),
            ("RampRate", 0.0, "below the minimum"),
            ("RampRate", float("nan"), "NaN"),
        ]
        for name, value, words in table:
            with self.subTest(name=name, value=value):
                with self.assertRaises(tango.DevFailed) as refusal:
                    d.write_attribute(name, value)
                desc = refusal.exception.args[0].desc
                self.assertIn(name, desc)
                self.assertIn(words, desc)
        for name, value in [("VBiasSetpoint", "28"), ("TemperatureSetpoint", "cold"), ("BiasOn", "yes")]:
            with self.subTest(name=name, value=value):
                with self.assertRaises((tango.DevFailed, TypeError, ValueError)):
                    d.write_attribute(name, value)
        with self.assertRaises(tango.DevFailed):
            d.write_attribute("VBias", 3.0)  # read-only
        # A good write afterwards reaches the kit; nothing but status queries came before it.
        d.write_attribute("TemperatureSetpoint", -7.5)
        events = Events(d, "TemperatureSetpoint")
        try:
            events.wait_for(lambda v, q: v == -7.5, "the good write")
        finally:
            events.close()
        sent = self.kits.received(1)
        first = next(i for i, line in enumerate(sent) if line.startswith("1:ST"))
        self.assertEqual(sent[first], "1:ST -7.5")
        self.assertEqual(set(sent[:first]) - {"PSQ?"}, set(), sent)

    def test_a_lost_kit_is_fault_then_the_device_recovers(self):
        d = self.dev[1]
        states = Events(d, "State")
        try:
            self.kits.ask("hangup", 2)
            states.wait_for(lambda v, q: v == tango.DevState.FAULT, "FAULT")
            reading = d.read_attribute("VBias")
            self.assertEqual(reading.quality, tango.AttrQuality.ATTR_INVALID)
            self.assertIn("not reachable", d.status())
            with self.assertRaises(tango.DevFailed):
                d.On()
            # The other kit's device goes on.
            self.assertIn(self.dev[0].state(), UP + (tango.DevState.MOVING,))
            states.clear()
            self.kits.revive(2)
            states.wait_for(lambda v, q: v in UP, "back up")
            self.assertEqual(d.read_attribute("VBias").quality, tango.AttrQuality.ATTR_VALID)
        finally:
            states.close()

    def test_a_kit_that_answers_late_takes_writes_without_a_fault(self):
        """Every reply half a second late: the "OK" to a write comes after
        the next status query went out, and is passed over."""
        d = self.dev[1]
        self.wait_state(d, UP)
        states = Events(d, "State")
        setpoint = Events(d, "TemperatureSetpoint")
        self.kits.ask("delay", 2, 500)
        try:
            target = 11.5 if d.read_attribute("TemperatureSetpoint").value != 11.5 else 12.5
            d.write_attribute("TemperatureSetpoint", target)
            setpoint.wait_for(lambda v, q: v == target and q == "ATTR_VALID", "the set temperature")
            d.write_attribute("DarkMode", True)
            dark = Events(d, "DarkMode")
            try:
                dark.wait_for(lambda v, q: v is True, "DarkMode on")
            finally:
                dark.close()
            self.assertNotIn(tango.DevState.FAULT, [v for v, q in states.values], d.status())
            self.assertIn(d.state(), UP)
        finally:
            self.kits.ask("delay", 2, 0)
            d.write_attribute("DarkMode", False)
            states.close()
            setpoint.close()

    def test_help_and_version_answer_without_tango(self):
        for option in ("--help", "--version"):
            with self.subTest(option):
                answer = subprocess.run([os.environ["EVALKIT_TANGO"], option], capture_output=True, text=True,
                                        timeout=BOUND)
                self.assertEqual(answer.returncode, 0)
                self.assertEqual(answer.stderr, "")
                if option == "--version":
                    self.assertRegex(answer.stdout, r"^evalkit-tango \d+\.\d+\S*\n$")
                else:
                    self.assertIn("Usage: evalkit-tango INSTANCE", answer.stdout)
                    self.assertIn("--version", answer.stdout)

    def test_init_reconnects(self):
        d = self.dev[1]
        d.Init()
        self.wait_state(d, UP)
        self.assertEqual(d.read_attribute("VBias").quality, tango.AttrQuality.ATTR_VALID)
        self.assertTrue(d.read_attribute("PowerFirmware").value)

    def test_temp_loss_interlock_carries_out_off(self):
        d = self.dev[1]
        d.write_attribute("RampRate", 10.0)
        try:
            d.On()
            self.wait_state(d, (tango.DevState.ON, tango.DevState.ALARM))
            d.write_attribute("TempLossOffDelay", 1.0)
            bias = Events(d, "BiasOn")
            states = Events(d, "State")
            try:
                d.write_attribute("TemperatureSetpoint", 10.0)  # far from the temperature now: TempOK No
                bias.wait_for(lambda v, q: v is False, "bias supply off")
                states.wait_for(lambda v, q: v == tango.DevState.OFF, "OFF")
                seen = [v for v, q in states.values]
                self.assertIn(tango.DevState.ALARM, seen[:seen.index(tango.DevState.OFF)])
            finally:
                bias.close()
                states.close()
            self.assertIn("TempOK interlock carried out Off", d.status())
            self.assertEqual(d.read_attribute("VBiasSetpoint").value, 0.0)
            time.sleep(1.5)  # nothing switches the bias back on by itself
            self.assertFalse(d.read_attribute("BiasOn").value)
        finally:
            d.write_attribute("TempLossOffDelay", 0.0)
            d.write_attribute("TemperatureSetpoint", -20.0)
            self.kits.settle_fast(2)  # back at once, not at the TEC's 3 K/s
            d.write_attribute("RampRate", RAMP_RATE)
            d.On()
            self.wait_settled(d)

    def test_init_carries_out_a_pending_off(self):
        d = self.dev[1]
        d.write_attribute("RampRate", 0.5)
        try:
            d.On()
            self.wait_state(d, (tango.DevState.ON, tango.DevState.ALARM))
            self.assertGreater(d.read_attribute("VBiasSetpoint").value, 2.0)
            bias = Events(d, "BiasOn")
            setpoint = Events(d, "VBiasSetpoint")
            try:
                d.Off()
                setpoint.wait_for(lambda v, q: q == "ATTR_CHANGING", "the way down begun")
                d.Init()
                # The other device goes on meanwhile.
                self.assertEqual(self.dev[0].read_attribute("VBias").quality, tango.AttrQuality.ATTR_VALID)
                d.write_attribute("RampRate", 10.0)  # the rest of the way down at once
                setpoint.wait_for(lambda v, q: v == 0.0 and q == "ATTR_VALID", "0 V")
                bias.wait_for(lambda v, q: v is False, "bias supply off")
            finally:
                bias.close()
                setpoint.close()
            self.wait_state(d, (tango.DevState.OFF,))
            self.assertIn("PBE 0", self.kits.received(2))
            d.On()
            self.wait_state(d, (tango.DevState.ON, tango.DevState.ALARM))
        finally:
            d.write_attribute("RampRate", RAMP_RATE)


class WriteValues(unittest.TestCase):
    """Every writable attribute's write value is what the device reads, from
    its start on and after a change made some other way: a Taurus form shows
    the write value in its entry. Overvoltage's is the one compensation holds,
    a ramping set point's the ramp's target."""

    def assert_write_values_are_readings(self, d):
        names = [a.name for a in d.attribute_list_query() if a.writable == tango.AttrWriteType.READ_WRITE]
        self.assertIn("TemperatureSetpoint", names)
        for name in names:
            if name == "Overvoltage":
                continue
            with self.subTest(name):
                reading = d.read_attribute(name)
                if isinstance(reading.value, bool):
                    self.assertIs(reading.w_value, reading.value)
                else:
                    self.assertAlmostEqual(reading.w_value, reading.value, places=6)

    def test_write_values_are_the_readings(self):
        with served_kits(1, "evalkit-tango-wvalues.", poll_ms=POLL_MS, ramp_rate=RAMP_RATE) as (kits, port):
            d = proxy(port, 1)
            EvalKitTango.wait_state(d, UP)
            self.assert_write_values_are_readings(d)

            # Compensation switched off by a set point written, not by a write of its own
            # (subscriptions kept short: without a database a long one is not reliable).
            start = d.read_attribute("VBiasSetpoint").value
            d.write_attribute("Overvoltage", start - 0.5)  # Vbd is 0 V as the parameters stand
            self.assertIs(d.read_attribute("Compensation").w_value, True)
            compensation = Events(d, "Compensation")
            try:
                compensation.clear()
                d.write_attribute("VBiasSetpoint", start - 1.0)
                compensation.wait_for(lambda v, q: v is False, "compensation off")
                self.assertIs(compensation.last()[2], False)
            finally:
                compensation.close()
            setpoint = Events(d, "VBiasSetpoint")
            try:
                setpoint.wait_for(lambda v, q: q == "ATTR_VALID" and v == start - 1.0, "the set point reached")
            finally:
                setpoint.close()
            self.assert_write_values_are_readings(d)


class MemorizedCompensation(unittest.TestCase):
    """A restarted server keeps the compensation parameters (in its database
    file here) and does not move the bias by itself."""

    def test_parameters_outlive_a_restart(self):
        with RestartedServer("evalkit-tango-memorized.") as served:
            d = served.start()
            kept = [("BreakdownVoltageRef", 24.5), ("ReferenceTemperature", -20.0), ("TempCoefficient", 21.5),
                    ("TempCoefficient2", 0.25), ("MaxBias", 31.0)]
            for name, value in kept:
                d.write_attribute(name, value)
            d.write_attribute("Overvoltage", 2.5)
            self.assertTrue(d.read_attribute("Compensation").value)
            d.write_attribute("Compensation", False)
            served.end()
            served.kits.ask("clear", 1)

            d = served.start()
            for name, value in kept:
                with self.subTest(name):
                    reading = d.read_attribute(name)
                    self.assertAlmostEqual(reading.value, value)
                    self.assertAlmostEqual(reading.w_value, value)
            self.assertAlmostEqual(d.read_attribute("Overvoltage").w_value, 2.5)
            self.assertFalse(d.read_attribute("Compensation").value)
            # Kept across Init too.
            d.Init()
            EvalKitTango.wait_state(d, UP)
            self.assertAlmostEqual(d.read_attribute("TempCoefficient").value, 21.5)
            self.assertAlmostEqual(d.read_attribute("Overvoltage").w_value, 2.5)
            self.assertFalse(d.read_attribute("Compensation").value)
            sent = served.kits.received(1)
            self.assertEqual(set(sent) - {"PSQ?", "PV?", "1:v?"}, set(), sent)


# A calibration file as evalkit calibrate writes it.
PROFILE = {
    "vbd_V": 24.75, "reference_temperature_C": 20.0, "coefficient_mV_per_K": 54.2,
    "coefficient_sigma_mV_per_K": 0.35, "quadratic_mV_per_K2": 0.0, "quadratic_sigma_mV_per_K2": 0.0,
    "points": [{"temperature_C": t, "temperature_sd_C": 0.02, "vbd_V": 24.75 + 0.0542 * (t - 20.0),
                "vbd_spread_V": 0.004, "vbd_ild_V": 24.8 + 0.0542 * (t - 20.0), "file": "cal/iv_%d.csv" % t}
               for t in (10, 15, 20, 25, 30)],
    "residuals_mV": [0.4, -0.3, 0.1, -0.2, 0.0],
    "method": {"window_V": 0.05, "floor_A": 1e-12},
    "name": "sipm-a", "kit_serial": "NI4711", "power_firmware": "PB 2.1", "tec_firmware": "TEC 1.4",
    "created_utc": "2026-12-16T20:00:00Z", "evalkit_version": "0.9.0",
    "command": "evalkit calibrate --temperatures 10,15,20,25,30 --output cal.json -- meter",
}
MODEL = {"BreakdownVoltageRef": 24.75, "ReferenceTemperature": 20.0, "TempCoefficient": 54.2,
         "TempCoefficient2": 0.0}


class LoadCalibration(unittest.TestCase):
    """LoadCalibration takes a calibration file's text: its model becomes the
    memorized model attributes in one step (kept for the next start), and
    Calibration and Status show it; a bad text is refused whole."""

    def model(self, d):
        return {name: (r.value, r.w_value) for name, r in zip(MODEL, d.read_attributes(list(MODEL)))}

    def test_a_profile_loaded_and_bad_ones_refused(self):
        with served_kits(1, "evalkit-tango-loadcal.", poll_ms=POLL_MS) as (kits, port):
            d = proxy(port, 1)
            EvalKitTango.wait_state(d, UP)
            d.write_attribute("MaxBias", 31.0)
            d.write_attribute("Overvoltage", 2.5)
            d.write_attribute("Compensation", False)
            self.assertIn("None loaded", d.read_attribute("Calibration").value)

            d.LoadCalibration(json.dumps(PROFILE))
            self.assertEqual(self.model(d), {name: (value, value) for name, value in MODEL.items()})
            shown = d.read_attribute("Calibration")
            self.assertEqual(shown.quality, tango.AttrQuality.ATTR_VALID)
            for words in ("sipm-a", "2026-12-16T20:00:00Z", "kit NI4711", "k1 54.20 +/- 0.35 mV/K"):
                self.assertIn(words, shown.value)
            self.assertIn("Calibration in force: " + shown.value, d.status())
            # The rest of compensation is as it was.
            self.assertAlmostEqual(d.read_attribute("MaxBias").value, 31.0)
            self.assertAlmostEqual(d.read_attribute("Overvoltage").w_value, 2.5)
            self.assertFalse(d.read_attribute("Compensation").value)

            loaded = self.model(d)
            table = [  # the text, words the refusal must hold
                ("{ not json", "not JSON"),
                ("[1, 2]", "not a JSON object"),
                (json.dumps({"name": "sipm-b"}), "none of the model's keys"),
                (json.dumps({k: v for k, v in PROFILE.items() if k != "coefficient_mV_per_K"}),
                 "coefficient_mV_per_K"),
                (json.dumps(dict(PROFILE, vbd_V="24.9")), "vbd_V is not a number"),
                (json.dumps(dict(PROFILE, coefficient_mV_per_K=-3.0)), "coefficient_mV_per_K, -3 mV/K, is outside"),
                ("", "not JSON"),
            ]
            for text, words in table:
                with self.subTest(words):
                    with self.assertRaises(tango.DevFailed) as refusal:
                        d.LoadCalibration(text)
                    desc = refusal.exception.args[0].desc
                    self.assertIn("LoadCalibration refused", desc)
                    self.assertIn(words, desc)
                    self.assertEqual(self.model(d), loaded)
                    self.assertIn("sipm-a", d.read_attribute("Calibration").value)

            # Kept for the next start, as a written model is.
            server_db = os.path.join(os.path.dirname(kits.links[0]), "test.db")
            with open(server_db) as f:
                kept = f.read()
            self.assertRegex(kept, r"test/evalkit/1/TempCoefficient->__value: 54\.2\b")

            # A model attribute written by hand is no longer the profile's.
            d.write_attribute("TempCoefficient", 50.0)
            self.assertIn("None loaded", d.read_attribute("Calibration").value)
            self.assertNotIn("Calibration in force", d.status())

    def test_what_track_refuses_is_refused_alike(self):
        """The profile reader's sense rule, word for word as evalkit track
        says it, and a text over 64 kB; a k1 outside the usual range but a
        SiPM's is taken."""
        points = PROFILE["points"]

        def off(**keys):  # the first point 560 mV off the model, with keys of its own
            return [dict(points[0], vbd_V=points[0]["vbd_V"] + 0.56, **keys)] + points[1:]

        missed = ("The model misses its own point at 10.00 °C by 560.0 mV (the point's Vbd 24.7680 V, the model's "
                  "24.2080 V), more than the %s mV allowed (%s): the model is not the points'.")
        table = [  # the text, the words of the refusal
            (dict(PROFILE, coefficient_mV_per_K=0.0542),
             "LoadCalibration refused: The temperature coefficient 0.0542 mV/K is outside what any SiPM has "
             "(5 to 150 mV/K); 0.0542 V/K would be 54.2 mV/K: coefficient_mV_per_K is in mV/K."),
            (dict(PROFILE, coefficient_mV_per_K=200.0),
             "The temperature coefficient 200 mV/K is outside what any SiPM has (5 to 150 mV/K)"),
            # Each point may miss by 5 σ, by 5 spreads where it has no σ (these have none), or by 5 mV.
            (dict(PROFILE, points=off()), missed % ("20.0", "5 × its spread, at least 5 mV")),
            (dict(PROFILE, points=off(vbd_sigma_V=0.002)), missed % ("10.0", "5 σ, at least 5 mV")),
            (dict(PROFILE, points=off(vbd_spread_V=None)), missed % ("5.0", "at least 5 mV")),
            (dict(PROFILE, kit_serial=4711), "The text's kit_serial is not a string"),
            (dict(PROFILE, name="n" * 300), "The text's name is 300 characters long, more than the 200"),
            (dict(PROFILE, command="x" * 65536), "more than the 65536 (64 kB) a calibration may have here"),
        ]
        with served_kits(1, "evalkit-tango-loadcal-sense.", poll_ms=POLL_MS) as (kits, port):
            d = proxy(port, 1)
            EvalKitTango.wait_state(d, UP)
            d.LoadCalibration(json.dumps(PROFILE))
            for profile, words in table:
                with self.subTest(words):
                    with self.assertRaises(tango.DevFailed) as refusal:
                        d.LoadCalibration(json.dumps(profile))
                    # The device says it in UTF-8; PyTango reads a desc as Latin-1.
                    self.assertIn(words, refusal.exception.args[0].desc.encode("latin-1").decode("utf-8"))
                    self.assertAlmostEqual(d.read_attribute("TempCoefficient").value, 54.2)
                    self.assertIn("sipm-a", d.read_attribute("Calibration").value)
            usual = [dict(p, vbd_V=24.75 + 0.012 * (p["temperature_C"] - 20.0)) for p in points]
            d.LoadCalibration(json.dumps(dict(PROFILE, coefficient_mV_per_K=12.0, points=usual)))
            self.assertAlmostEqual(d.read_attribute("TempCoefficient").value, 12.0)
            self.assertIn("measured from 10.00 to 30.00 degC; warning: k1 is far from any SiPM's (15 to 100 mV/K)",
                          d.read_attribute("Calibration").value)

    def test_beyond_the_calibrated_range_compensation_holds(self):
        """The profile was measured from 10 to 30 °C: at 2 °C, 8 K beyond,
        compensation holds and Status says why; MaxExtrapolation 10 lets
        it follow, and Status says it extrapolates."""
        with served_kits(1, "evalkit-tango-loadcal-range.", poll_ms=POLL_MS) as (kits, port):
            d = proxy(port, 1)
            EvalKitTango.wait_state(d, UP)
            self.assertAlmostEqual(d.read_attribute("MaxExtrapolation").value, 5.0)
            d.write_attribute("MaxBias", 50.0)
            d.write_attribute("TemperatureSetpoint", 2.0)
            kits.settle_fast(1)
            temperature = Events(d, "Temperature")
            try:
                temperature.wait_for(lambda v, q: abs(v - 2.0) < 0.05, "2 °C")
            finally:
                temperature.close()
            d.LoadCalibration(json.dumps(PROFILE))
            # Each write judges the latest reading at once: Status says so without a wait.
            d.write_attribute("Overvoltage", 3.0)
            try:
                self.assertIn("more than the 5 K of extrapolation allowed", d.status())
                self.assertIn("holding", d.status())
                self.assertIn("8.00 K outside the calibrated range 10.00 to 30.00 °C", d.status())
                d.write_attribute("MaxExtrapolation", 10.0)
                self.assertIn("following: Vov 3.00 V", d.status())
                self.assertIn("8.00 K outside the calibrated range 10.00 to 30.00 °C", d.status())
                self.assertIn("sipm-a", d.read_attribute("Calibration").value)  # the profile stays in force
            finally:
                d.write_attribute("Compensation", False)
                d.write_attribute("MaxExtrapolation", 5.0)

    def test_the_loaded_model_outlives_a_restart(self):
        with RestartedServer("evalkit-tango-loadcal-restart.") as served:
            d = served.start()
            d.LoadCalibration(json.dumps(PROFILE))
            d.Init()  # Init writes the memorized values again: the loaded ones
            EvalKitTango.wait_state(d, UP)
            self.assertEqual(self.model(d), {name: (value, value) for name, value in MODEL.items()})
            self.assertIn("sipm-a", d.read_attribute("Calibration").value)
            served.end()
            d = served.start()
            self.assertEqual(self.model(d), {name: (value, value) for name, value in MODEL.items()})


if __name__ == "__main__":
    unittest.main(verbosity=2)
