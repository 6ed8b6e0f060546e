#!/usr/bin/python3
"""evalkit-tango end to end: the server started without a database on a free
loopback port, two EvalKit devices in it, each on a simulated kit (simkitctl),
driven by PyTango clients. Every wait is for an event or an answer, with a
generous bound; the server is ended by its PID.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import ctypes
import os
import queue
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
        """The temperature follows its set point within a second, so TempOK
        comes soon and the bias does not sit in ALARM."""
        self.ask("tec", k, 0.2)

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
        self.cond = threading.Condition()
        self.id = device.subscribe_event(attribute, kind, self._arrived)

    def _arrived(self, event):
        if event.err:
            return
        with self.cond:
            self.values.append((event.attr_value.value, str(event.attr_value.quality)))
            self.cond.notify_all()

    def wait_for(self, predicate, what):
        with self.cond:
            if not self.cond.wait_for(lambda: any(predicate(v, q) for v, q in self.values), timeout=BOUND):
                raise AssertionError("no event with %s within %s s; got %s" % (what, BOUND, self.values))
            return next((v, q) for v, q in self.values if predicate(v, q))

    def clear(self):
        with self.cond:
            self.values.clear()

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
        with open(db, "w") as f:
            f.write('evalkit-tango/test/DEVICE/EvalKit: "test/evalkit/1", "test/evalkit/2"\n')
            for k, link in enumerate(cls.kits.links, 1):
                f.write('test/evalkit/%d->Port: "%s"\n' % (k, link))
                f.write('test/evalkit/%d->PollPeriod: %d\n' % (k, POLL_MS))
                f.write('test/evalkit/%d->RampRate: %s\n' % (k, RAMP_RATE))
        cls.port = free_port()
        cls.server = subprocess.Popen(
            [os.environ["EVALKIT_TANGO"], "test", "-file=" + db,
             "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % cls.port],
            stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
        while "Ready to accept request" not in read_line(cls.server.stdout):
            pass
        # Keep reading what it prints, so it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in cls.server.stdout], daemon=True).start()
        cls.dev = [cls.proxy(1), cls.proxy(2)]
        for k in (1, 2):
            cls.wait_state(cls.dev[k - 1], UP)

    @classmethod
    def tearDownClass(cls):
        os.kill(cls.server.pid, signal.SIGTERM)
        try:
            cls.server.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            os.kill(cls.server.pid, signal.SIGKILL)
            cls.server.wait()
            raise AssertionError("evalkit-tango did not end on SIGTERM")
        cls.kits.close()
        shutil.rmtree(cls.folder)
        if cls.server.returncode != 0:
            raise AssertionError("evalkit-tango ended with exit status %d" % cls.server.returncode)

    @classmethod
    def proxy(cls, k):
        return tango.DeviceProxy("tango://127.0.0.1:%d/test/evalkit/%d#dbase=no" % (cls.port, k))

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
        self.assertEqual(d.read_attribute("VAmpMinusSetpoint").value, -5.0)
        self.assertEqual(d.read_attribute("AmpsOn").value, True)
        self.assertIn(d.state(), UP)
        self.assertIn("bias supply", d.status())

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
                held, _ = events.wait_for(lambda v, q: q == "ATTR_VALID" and abs(v - start) > 0.1, "the hold")
                self.assertGreater(abs(target - held), 1.0)
                self.assertNotEqual(d.state(), tango.DevState.MOVING)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
