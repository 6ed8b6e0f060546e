#!/usr/bin/python3
"""evalkit-tango with a Tango database, as a facility runs it: a private
MariaDB and DataBaseds (tangodb.py), the device registered with tango_admin,
found by its plain name, its declared properties described in the admin
device's wizard, a memorized RampRate kept over a restart, and a change-event
subscription held for a minute without an error event.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import os
import re
import signal
import subprocess
import threading
import time
import unittest

import tango

import tangodb
from tst_tango import BOUND, UP, Events, SimKits, end_with_us, read_line

SERVER = "evalkit-tango/dbtest"
DEVICE = "test/evalkit/db1"
SUBSCRIPTION_SECONDS = 60


def property_defaults():
    """The device properties and their defaults as evalkit-tango --help lists them: the kit
    service's own (tst_kitreadings checks that they read back as its configuration)."""
    answer = subprocess.run([os.environ["EVALKIT_TANGO"], "--help"], capture_output=True, text=True,
                            timeout=BOUND, check=True).stdout
    listed = answer.split("Device properties, and the default where one is not set:\n")[1].split("\n\n")[0]
    return {m.group(1): m.group(2) for m in re.finditer(r"^  (\w+)(?: +(\S+))?$", listed, re.M)}


@unittest.skipIf(tangodb.missing(), "no private Tango database here: %s is missing" % tangodb.missing())
class EvalKitTangoDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = tangodb.TangoDatabase(preexec_fn=end_with_us).__enter__()
        try:
            os.environ["TANGO_HOST"] = cls.db.env["TANGO_HOST"]
            cls.kits = SimKits(1, cls.db.folder)
            cls.kits.settle_fast(1)
            for args in (("--add-server", SERVER, "EvalKit", DEVICE),
                         ("--add-property", DEVICE, "Port", cls.kits.links[0]),
                         ("--add-property", DEVICE, "PollPeriod", "200")):
                if cls.db.admin(*args) != 0:
                    raise AssertionError("tango_admin %s failed" % " ".join(args))
            cls.server = None
            cls.start_server()
        except BaseException:
            cls.db.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.stop_server()
            cls.kits.close()
        finally:
            cls.db.close()

    @classmethod
    def start_server(cls):
        cls.server = subprocess.Popen([os.environ["EVALKIT_TANGO"], SERVER.split("/")[1]], env=cls.db.env,
                                      stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
        while "Ready to accept request" not in read_line(cls.server.stdout):
            pass
        threading.Thread(target=lambda: [None for _ in cls.server.stdout], daemon=True).start()
        cls.device = tango.DeviceProxy(DEVICE)
        states = Events(cls.device, "State")
        try:
            states.wait_for(lambda v, q: v in UP, "state in %s" % (UP,))
        finally:
            states.close()

    @classmethod
    def stop_server(cls):
        os.kill(cls.server.pid, signal.SIGTERM)
        try:
            cls.server.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            os.kill(cls.server.pid, signal.SIGKILL)
            cls.server.wait()
            raise AssertionError("evalkit-tango did not end on SIGTERM")
        cls.server.stdout.close()
        if cls.server.returncode != 0:
            raise AssertionError("evalkit-tango ended with exit status %d" % cls.server.returncode)

    def test_wizard_describes_every_property(self):
        admin = tango.DeviceProxy("dserver/" + SERVER)
        answer = admin.command_inout("QueryWizardDevProperty", "EvalKit")
        wizard = {answer[i]: (answer[i + 1], answer[i + 2]) for i in range(0, len(answer), 3)}
        defaults = property_defaults()
        self.assertEqual(set(wizard), {"SerialNumber", "Port", "PollPeriod", "RampRate", "BiasRequiresTempOK",
                                       "TempLossOffDelay"})
        self.assertEqual(set(wizard), set(defaults))
        for name, default in defaults.items():
            with self.subTest(name):
                description, value = wizard[name]
                self.assertGreater(len(description), 20)
                if default is not None:
                    self.assertEqual(value, default)

    def test_memorized_ramp_rate_is_kept_over_a_restart(self):
        self.device.write_attribute("RampRate", 0.7)
        type(self).stop_server()
        type(self).start_server()
        self.assertAlmostEqual(self.device.read_attribute("RampRate").value, 0.7)

    def test_a_subscription_holds_for_a_minute(self):
        errors, values = [], []

        def arrived(event):
            (errors if event.err else values).append(event)

        eid = self.device.subscribe_event("Temperature", tango.EventType.CHANGE_EVENT, arrived)
        try:
            time.sleep(SUBSCRIPTION_SECONDS)
        finally:
            self.device.unsubscribe_event(eid)
        self.assertEqual([e.errors[0].desc for e in errors], [])
        self.assertGreaterEqual(len(values), 1)  # the subscription's first event


if __name__ == "__main__":
    unittest.main(verbosity=2)
