#!/usr/bin/python3
"""One runner at a time: evalkit --device lab/evalkit/1, found through the
tests' private Tango database (tangodb.py), locks the device for a sweep.
Another client still reads, but its writes are refused while the sweep
runs, and taken once it has ended, by itself or on SIGTERM; another evalkit
that writes meanwhile is refused with the device's reason.

Environment: EVALKIT, EVALKIT_TANGO and SIMKITCTL, the programs."""

import os
import signal
import unittest

import tango

import tangodb
from clidevice import Side
import tst_tango
from tst_tango import BOUND, UP, SimKits, end_with_us, free_port

SERVER = "evalkit-tango/clidevice"
DEVICE = "lab/evalkit/1"
REFUSED = 7  # a write the device refused


@unittest.skipIf(tangodb.missing(), "no private Tango database here: %s is missing" % tangodb.missing())
class Locking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = tangodb.TangoDatabase(preexec_fn=end_with_us).__enter__()
        try:
            os.environ["TANGO_HOST"] = cls.db.env["TANGO_HOST"]
            cls.kits = SimKits(1, cls.db.folder)
            cls.kits.settle_fast(1)
            for args in (("--add-server", SERVER, "EvalKit", DEVICE),
                         ("--add-property", DEVICE, "Port", cls.kits.links[0]),
                         ("--add-property", DEVICE, "PollPeriod", "200"),
                         ("--add-property", DEVICE, "RampRate", "10")):
                if cls.db.admin(*args) != 0:
                    raise AssertionError("tango_admin %s failed" % " ".join(args))
            cls.server = cls.db.start("server", [os.environ["EVALKIT_TANGO"], SERVER.split("/")[1], "-ORBendPoint",
                                                 "giop:tcp:127.0.0.1:%d" % free_port()])
            cls.device = tango.DeviceProxy(DEVICE)
            tst_tango.EvalKitTango.wait_state(cls.device, UP)
            cls.side = Side("--device", DEVICE, os.path.realpath(cls.kits.links[0]), env=cls.db.env)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.db.stop(getattr(cls, "server", None))
            if hasattr(cls, "kits"):
                cls.kits.close()
        finally:
            cls.db.close()

    def start_sweep(self, name):
        """A sweep of five points a second each, once it holds the device's lock."""
        sweep = self.side.start(["sweep", "vbias", "24", "24.4", "0.1", "--hold", "1", "--max-rate", "10",
                                 "--csv", os.path.join(self.db.folder, name), "--", "true"])
        tangodb.wait_for(lambda: self.device.is_locked() or sweep.poll() is not None, "the sweep's lock")
        self.assertIsNone(sweep.poll(), sweep.communicate()[1] if sweep.poll() is not None else "")
        return sweep

    def assert_write_refused(self):
        with self.assertRaises(tango.DevFailed) as refusal:
            self.device.write_attribute("VBiasSetpoint", 20.0)
        self.assertEqual(refusal.exception.args[0].reason, "API_DeviceLocked")
        return refusal.exception.args[0].desc

    def assert_write_taken(self, volts):
        self.assertFalse(self.device.is_locked())
        self.device.write_attribute("VBiasSetpoint", volts)
        self.assertEqual(self.device.read_attribute("VBiasSetpoint").w_value, volts)
        # The device ramps there at its RampRate; the next test starts from a set point at rest.
        reached = lambda r: r.value == volts and r.quality == tango.AttrQuality.ATTR_VALID
        tangodb.wait_for(lambda: reached(self.device.read_attribute("VBiasSetpoint")), "%s V reached" % volts)

    def test_a_second_client_waits_for_the_sweep(self):
        sweep = self.start_sweep("whole.csv")
        try:
            self.assert_write_refused()
            self.assertTrue(self.device.read_attribute("VBias").value > 0)  # reading goes on
            # Another evalkit is refused too, with the device's own words.
            code, out, err = self.side.run(["set", "vbias", "20"])
            self.assertEqual(code, REFUSED, out + err)
            self.assertRegex(err, "(?i)lock")
            out, err = sweep.communicate(timeout=BOUND * 2)
        finally:
            if sweep.poll() is None:
                sweep.kill()
                sweep.wait()
        self.assertEqual(sweep.returncode, 0, err)
        self.assertNotIn("nothing stops another client", err)
        self.assert_write_taken(24.5)

    def test_the_lock_goes_with_a_sigterm(self):
        sweep = self.start_sweep("ended.csv")
        try:
            self.assert_write_refused()
            os.kill(sweep.pid, signal.SIGTERM)
            out, err = sweep.communicate(timeout=BOUND * 2)
        finally:
            if sweep.poll() is None:
                sweep.kill()
                sweep.wait()
        self.assertEqual(sweep.returncode, 130, err)
        self.assertIn("restored to", err)
        self.assert_write_taken(24.6)


if __name__ == "__main__":
    unittest.main(verbosity=2)
