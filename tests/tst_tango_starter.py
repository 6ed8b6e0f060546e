#!/usr/bin/python3
"""evalkit-tango under Tango's Starter, registered as docs/tango-starter.md
says: Starter on the tests' private database (tangodb.py) finds the server in
its StartDsPath, starts it (DevStart), and stops it (DevStop, the admin
device's Kill). What DevStop leaves on the simulated kit must be what the
server's own stop on SIGTERM leaves: nothing sent, the bias where it was,
which the next start finds and does not change.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import os
import signal
import socket
import subprocess
import unittest

import tango

import tangodb
from tst_tango import BOUND, UP, Events, SimKits, end_with_us

SERVER = "evalkit-tango/starter"
DEVICE = "test/evalkit/st1"
STARTER = "/usr/lib/tango/Starter"


def host():
    """Starter's instance: this host's name as `hostname` prints it, as Debian's init script names it."""
    return socket.gethostname()


def listening_on(pid):
    """The addresses the process listens on (TCP), as ss tells."""
    listed = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, timeout=BOUND, check=True).stdout
    return {line.split()[3].rsplit(":", 1)[0] for line in listed.splitlines() if "pid=%d," % pid in line}


@unittest.skipIf(tangodb.missing() or not os.path.exists(STARTER),
                 "no private Tango database with Starter here: %s is missing" % (tangodb.missing() or STARTER))
class UnderStarter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = tangodb.TangoDatabase(preexec_fn=end_with_us).__enter__()
        cls.starter = None
        cls.server_pid = None
        try:
            os.environ["TANGO_HOST"] = cls.db.env["TANGO_HOST"]
            cls.kits = SimKits(1, cls.db.folder)
            cls.kits.settle_fast(1)
            cls.register()
            # omniORB takes ORBendPoint from the environment too, and Starter hands its
            # environment to the servers it starts: Starter and the server each on a
            # loopback port of their own.
            cls.starter = cls.db.start("starter", [STARTER, host()],
                                       env=dict(cls.db.env, ORBendPoint="giop:tcp:127.0.0.1:"))
            cls.admin = tango.DeviceProxy("tango/admin/" + host())
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.end_server_left_running()
            cls.db.stop(cls.starter)
            if hasattr(cls, "kits"):
                cls.kits.close()
        finally:
            cls.db.close()

    @classmethod
    def register(cls):
        """The guide's registration: the server and its device, Starter's own device with
        where it finds servers and where it logs, and the server put on this host."""
        for args in (("--add-server", SERVER, "EvalKit", DEVICE),
                     ("--add-property", DEVICE, "Port", cls.kits.links[0]),
                     ("--add-server", "Starter/" + host(), "Starter", "tango/admin/" + host()),
                     ("--add-property", "tango/admin/" + host(), "StartDsPath",
                      os.path.dirname(os.environ["EVALKIT_TANGO"])),
                     ("--add-property", "tango/admin/" + host(), "LogFileHome", cls.db.folder)):
            if cls.db.admin(*args) != 0:
                raise AssertionError("tango_admin %s failed" % " ".join(args))
        info = tango.DbServerInfo()
        info.name, info.host, info.mode, info.level = SERVER, host(), 1, 0  # controlled, started by hand
        tango.Database().put_server_info(info)

    @classmethod
    def end_server_left_running(cls):
        """A server that Starter started is not our child: ended by the PID it gave the database."""
        if cls.server_pid and cls.running(cls.server_pid):
            os.kill(cls.server_pid, signal.SIGKILL)

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return f.read().split(b"\0")[0] == os.environ["EVALKIT_TANGO"].encode()
        except OSError:
            return False

    def start(self):
        """DevStart; a proxy of the device once it is up and Starter sees it running."""
        self.admin.DevStart(SERVER)
        database = tango.Database()
        before = self.server_pid

        def exported_anew():
            info = database.get_device_info("dserver/" + SERVER)
            return info.exported and info.pid != before

        tangodb.wait_for(exported_anew, "the server's export")
        type(self).server_pid = database.get_device_info("dserver/" + SERVER).pid
        self.assertTrue(self.running(self.server_pid))
        self.assertEqual(listening_on(self.server_pid), {"127.0.0.1"})
        device = tango.DeviceProxy(DEVICE)
        states = Events(device, "State")
        try:
            states.wait_for(lambda v, q: v in UP, "state in %s" % (UP,))
        finally:
            states.close()
        # Starter takes a server on its host as its own once the server has
        # run there (the database then holds its host).
        self.admin.UpdateServersInfo()
        tangodb.wait_for(lambda: SERVER in self.admin.DevGetRunningServers(True), "Starter seeing the server run")
        return device

    def wait_stopped(self):
        tangodb.wait_for(lambda: not self.running(self.server_pid), "the server's end")
        tangodb.wait_for(lambda: SERVER in self.admin.DevGetStopServers(True), "Starter seeing the server stopped")

    def sent_to_kit(self):
        """The set commands the kit took since the last clear (its status queries left out)."""
        return [c for c in self.kits.received(1) if not c.endswith("?")]

    def bias_to(self, device, volts):
        device.write_attribute("RampRate", 10.0)
        device.On()
        setpoint = Events(device, "VBiasSetpoint")
        try:
            device.write_attribute("VBiasSetpoint", volts)
            setpoint.wait_for(lambda v, q: v == volts and q == "ATTR_VALID", "%s V" % volts)
        finally:
            setpoint.close()

    def test_devstop_leaves_the_kit_as_the_servers_own_stop_does(self):
        stops = {"Starter's DevStop": lambda: self.admin.DevStop(SERVER),
                 "SIGTERM": lambda: os.kill(self.server_pid, signal.SIGTERM)}
        self.assertEqual(listening_on(self.starter.pid), {"127.0.0.1"})
        left = {}
        for volts, (how, stop) in zip((5.0, 6.0), stops.items()):
            with self.subTest(how):
                d = self.start()
                self.bias_to(d, volts)
                for name in ("VBias", "Temperature", "TempOK"):
                    self.assertEqual(d.read_attribute(name).quality, tango.AttrQuality.ATTR_VALID, name)
                self.kits.ask("clear", 1)
                stop()
                self.wait_stopped()
                left[how] = self.sent_to_kit()
        self.assertEqual(left, {how: [] for how in stops})

        # The kit kept what the last stop left, and a start sends nothing.
        self.kits.ask("clear", 1)
        d = self.start()
        self.assertTrue(d.read_attribute("BiasOn").value)
        self.assertEqual(d.read_attribute("VBiasSetpoint").value, 6.0)
        self.assertAlmostEqual(d.read_attribute("VBias").value, 6.0, delta=0.05)
        self.assertEqual(self.sent_to_kit(), [])
        self.admin.DevStop(SERVER)
        self.wait_stopped()


if __name__ == "__main__":
    unittest.main(verbosity=2)
