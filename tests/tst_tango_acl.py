#!/usr/bin/python3
"""Who may move the bias: Tango's access control in front of evalkit-tango,
set up as docs/access.md says. A private MariaDB and DataBaseds (tangodb.py),
Debian's TangoAccessControl, the server on a simulated kit, and clients run
as two Unix users of their own (runuser): a reader, who reads everything and
may still call Off and Stop (the class property AllowedAccessCmd), and an
operator with write rights on the device. The pitfalls the guide names are
shown here with their remedies.

Needs root: it creates the two system users if they are missing (and removes
those it created), and runs the clients as them.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs, and EVALKIT,
run as the reader through the device."""

import json
import os
import pwd
import socket
import subprocess
import time
import unittest

import tango

import tangodb
from clidevice import Side
from tst_tango import BOUND, UP, Events, SimKits, end_with_us, free_port

SERVER = "evalkit-tango/acl"
DEVICE = "test/evalkit/acl1"
READER = "evalkit-reader"
OPERATOR = "evalkit-operator"
ACCESS_CONTROL = "sys/access_control/1"
TAC = "/usr/lib/tango/TangoAccessControl"
# What the guide's first step does to the schema: MariaDB's strict mode
# refuses a row without `updated`, which TangoAccessControl never gives.
TIMESTAMP_DEFAULTS = "".join(
    "ALTER TABLE %s MODIFY updated TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP;" % t
    for t in ("access_address", "access_device"))

# A client of its own, run as another user: one request a line on its
# standard input, one JSON answer a line. Its proxy is made once and kept
# (rights are fetched at connect); "connect" makes a new one.
CLIENT = r'''
import json, sys, tango
device = sys.argv[1]
d = tango.DeviceProxy(device)
for line in sys.stdin:
    words = line.split(None, 2)
    try:
        if words[0] == "connect":
            d = tango.DeviceProxy(device)
            answer = str(d.get_access_control())
        elif words[0] == "access":
            answer = str(d.get_access_control())
        elif words[0] == "read":
            answer = [str(a.quality) for a in d.read_attributes(words[1].split(","))]
        elif words[0] == "write":
            d.write_attribute(words[1], float(words[2]))
            answer = "taken"
        elif words[0] == "command":
            d.command_inout(words[1], *words[2:])
            answer = "done"
        elif words[0] == "port":
            tango.Database().put_device_property(device, {"Port": [words[1]]})
            answer = "put"
        print(json.dumps({"answer": answer}), flush=True)
    except tango.DevFailed as e:
        print(json.dumps({"refused": e.args[0].reason, "desc": e.args[0].desc}), flush=True)
'''


def have_user(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def make_users():
    """The two users, made as system users where missing; the names made here.
    Skips the tests when it cannot make them."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("runs its clients as two other Unix users, which needs root")
    made = []
    for name in (READER, OPERATOR):
        if have_user(name):
            continue
        made_it = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
                                 capture_output=True, text=True, timeout=BOUND)
        if made_it.returncode != 0:
            remove_users(made)
            raise unittest.SkipTest("cannot create the user %s: %s" % (name, made_it.stderr.strip()))
        made.append(name)
    return made


def remove_users(names):
    for name in names:
        subprocess.run(["userdel", name], capture_output=True, timeout=BOUND)


def lab_addresses():
    """This machine's IPv4 addresses other than loopback: those a client reports."""
    listed = subprocess.run(["hostname", "-I"], capture_output=True, text=True, timeout=BOUND).stdout.split()
    return [a for a in listed if "." in a and not a.startswith("127.")]


class Client:
    """A PyTango client run as `user` (runuser), kept for its proxy."""

    def __init__(self, env, user, extra_env=None):
        self.proc = subprocess.Popen(["runuser", "-u", user, "--", "/usr/bin/python3", "-c", CLIENT, DEVICE],
                                     env=dict(env, **(extra_env or {})), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)

    def ask(self, *words):
        self.proc.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the client ended on: %s" % " ".join(str(w) for w in words))
        return json.loads(line)

    def refusal(self, *words):
        """The reason Tango gave for refusing the request (None when it was carried out)."""
        return self.ask(*words).get("refused")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=BOUND)
        self.proc.stdout.close()


PROFILE = json.dumps({"vbd_V": 24.75, "reference_temperature_C": 20.0, "coefficient_mV_per_K": 54.2,
                      "quadratic_mV_per_K2": 0.0, "name": "sipm-a"})


@unittest.skipIf(tangodb.missing() or not os.path.exists(TAC),
                 "no private Tango database with access control here: %s is missing"
                 % (tangodb.missing() or TAC))
class AccessControl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.users_made = make_users()
        try:
            cls.db = tangodb.TangoDatabase(preexec_fn=end_with_us).__enter__()
        except BaseException:
            remove_users(cls.users_made)
            raise
        try:
            os.environ["TANGO_HOST"] = cls.db.env["TANGO_HOST"]
            cls.tac = cls.start_access_control()
            cls.set_up_rights()
            cls.kits = SimKits(1, cls.db.folder)
            cls.kits.settle_fast(1)
            for args in (("--add-server", SERVER, "EvalKit", DEVICE),
                         ("--add-property", DEVICE, "Port", cls.kits.links[0])):
                if cls.db.admin(*args) != 0:
                    raise AssertionError("tango_admin %s failed" % " ".join(args))
            cls.server = None
            cls.start_server()
            cls.reader = Client(cls.db.env, READER)
            cls.operator = Client(cls.db.env, OPERATOR)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            for name in ("reader", "operator"):
                if hasattr(cls, name):
                    getattr(cls, name).close()
            cls.db.stop(getattr(cls, "server", None))
            cls.db.stop(getattr(cls, "tac", None))
            if hasattr(cls, "kits"):
                cls.kits.close()
        finally:
            cls.db.close()
            remove_users(cls.users_made)

    @classmethod
    def start_access_control(cls):
        # As Debian's init script starts it: past the check, which once the service is
        # registered would ask the very server that is starting, and fail.
        return cls.db.start("tac", [TAC, "1", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % free_port()],
                            env=dict(cls.db.sql_env(), TANGO_HOST=cls.db.env["TANGO_HOST"], SUPER_TANGO="true"))

    @classmethod
    def set_up_rights(cls):
        """The guide's steps: the schema's remedy, everyone reads, the servers' user (root
        here) and the operator write, Off and Stop for everyone, the service registered."""
        ac = tango.DeviceProxy(ACCESS_CONTROL)
        try:
            ac.AddDeviceForUser([OPERATOR, DEVICE, "write"])
            cls.strict_refusal = None
        except tango.DevFailed as e:
            cls.strict_refusal = e.args[0].desc
        cls.db.sql(TIMESTAMP_DEFAULTS)
        ac.RemoveDeviceForUser(["*", "*/*/*", "write"])
        ac.AddDeviceForUser(["*", "*/*/*", "read"])
        ac.AddDeviceForUser(["root", "*/*/*", "write"])
        ac.AddDeviceForUser([OPERATOR, DEVICE, "write"])
        tango.Database().put_class_property("EvalKit", {"AllowedAccessCmd": ["Off", "Stop"]})
        ac.RegisterService()

    @classmethod
    def start_server(cls):
        cls.server = cls.db.start("server", [os.environ["EVALKIT_TANGO"], SERVER.split("/")[1], "-ORBendPoint",
                                             "giop:tcp:127.0.0.1:%d" % free_port()])
        cls.device = tango.DeviceProxy(DEVICE)
        states = Events(cls.device, "State")
        try:
            states.wait_for(lambda v, q: v in UP, "state in %s" % (UP,))
        finally:
            states.close()

    def sent_to_kit(self):
        """The set commands the kit took since the last clear (its status queries left out)."""
        return [c for c in self.kits.received(1) if not c.endswith("?")]

    def wait_off(self):
        bias = Events(self.device, "BiasOn")
        try:
            bias.wait_for(lambda v, q: v is False, "bias supply off")
        finally:
            bias.close()

    def test_the_schema_needs_timestamp_defaults_under_strict_mode(self):
        self.assertIn("Field 'updated' doesn't have a default value", self.strict_refusal or "")
        # With the remedy the same row goes in.
        self.assertEqual(list(tango.DeviceProxy(ACCESS_CONTROL).GetDeviceByUser(OPERATOR)), [DEVICE, "write"])

    def test_a_reader_reads_and_may_only_bring_the_kit_to_its_safe_state(self):
        self.assertEqual(self.reader.ask("access")["answer"], "ACCESS_READ")
        self.assertEqual(self.operator.ask("access")["answer"], "ACCESS_WRITE")
        self.assertEqual(self.operator.ask("write", "RampRate", 10.0), {"answer": "taken"})
        self.assertEqual(self.operator.ask("command", "On"), {"answer": "done"})
        self.kits.ask("clear", 1)
        setpoint = Events(self.device, "VBiasSetpoint")
        try:
            self.assertEqual(self.operator.ask("write", "VBiasSetpoint", 5.0), {"answer": "taken"})
            setpoint.wait_for(lambda v, q: v == 5.0 and q == "ATTR_VALID", "5 V")
        finally:
            setpoint.close()
        self.assertEqual(self.sent_to_kit()[-1], "PVB 5.0")

        names = [a.name for a in self.device.attribute_list_query()]
        self.assertEqual(len(self.reader.ask("read", ",".join(names))["answer"]), len(names))
        self.kits.ask("clear", 1)
        for request in (("write", "VBiasSetpoint", 20.0), ("write", "RampRate", 0.1), ("command", "On"),
                        ("command", "LoadCalibration", PROFILE), ("port", "/dev/null")):
            with self.subTest(request[:2]):
                self.assertEqual(self.reader.refusal(*request), "API_ReadOnlyMode")
        self.assertEqual(self.sent_to_kit(), [])
        reading = self.device.read_attribute("VBiasSetpoint")
        self.assertEqual((reading.value, reading.w_value), (5.0, 5.0))
        self.assertEqual(self.device.read_attribute("RampRate").value, 10.0)
        self.assertEqual(list(tango.Database().get_device_property(DEVICE, "Port")["Port"]), [self.kits.links[0]])

        self.assertEqual(self.reader.ask("command", "Stop"), {"answer": "done"})
        self.assertEqual(self.reader.ask("command", "Off"), {"answer": "done"})
        self.wait_off()
        self.assertEqual(self.device.read_attribute("VBiasSetpoint").value, 0.0)
        self.assertIn("PBE 0", self.sent_to_kit())

    def test_evalkit_through_the_device_as_a_reader(self):
        """evalkit --device run as the reader: status and log read, set is
        refused with Tango's reason (exit 7) and nothing reaches the kit,
        off works, as it is the device's Off."""
        self.assertEqual(self.operator.ask("command", "On"), {"answer": "done"})
        self.assertEqual(self.operator.ask("write", "RampRate", 10.0), {"answer": "taken"})
        setpoint = Events(self.device, "VBiasSetpoint")
        try:
            self.assertEqual(self.operator.ask("write", "VBiasSetpoint", 2.0), {"answer": "taken"})
            setpoint.wait_for(lambda v, q: v == 2.0 and q == "ATTR_VALID", "2 V")
        finally:
            setpoint.close()
        reader = Side("--device", DEVICE, self.kits.links[0], env=self.db.env)
        code, out, err = reader.run(["status"], user=READER)
        self.assertEqual(code, 0, out + err)
        self.assertRegex(out, r"VBias +\d+\.\d\d V +\d+\.\d\d V")
        code, out, err = reader.run(["log", "-", "--interval", "0.3", "--duration", "1"], user=READER)
        self.assertEqual(code, 0, out + err)
        self.assertIn("time_utc,vbias_V,vbias_set_V", out)
        self.assertGreaterEqual(len([l for l in out.splitlines() if l[:1].isdigit()]), 2, out)

        refused = self.reader.ask("write", "VBiasSetpoint", 3.0)
        self.assertEqual(refused["refused"], "API_ReadOnlyMode")
        self.kits.ask("clear", 1)
        code, out, err = reader.run(["set", "vbias", "3"], user=READER)
        self.assertEqual(code, 7, out + err)
        self.assertTrue("API_ReadOnlyMode" in err or refused["desc"].strip() in err, err)
        self.assertEqual(self.sent_to_kit(), [])
        self.assertEqual(self.device.read_attribute("VBiasSetpoint").w_value, 2.0)

        code, out, err = reader.run(["off"], user=READER)
        self.assertEqual(code, 0, out + err)
        self.wait_off()
        self.assertEqual(self.device.read_attribute("VBiasSetpoint").value, 0.0)
        self.assertIn("PBE 0", self.sent_to_kit())

    def test_rights_are_fetched_at_connect(self):
        ac = tango.DeviceProxy(ACCESS_CONTROL)
        connected = Client(self.db.env, OPERATOR)
        try:
            self.assertEqual(connected.ask("access")["answer"], "ACCESS_WRITE")
            ac.RemoveDeviceForUser([OPERATOR, DEVICE, "write"])
            # The proxy made before the revocation keeps writing; a new one cannot.
            self.assertEqual(connected.ask("write", "RampRate", 0.6), {"answer": "taken"})
            self.assertEqual(self.operator.ask("connect")["answer"], "ACCESS_READ")
            self.assertEqual(self.operator.refusal("write", "RampRate", 0.7), "API_ReadOnlyMode")
            # A restarted server makes every proxy reconnect, and ask again.
            self.db.stop(self.server)
            type(self).start_server()
            self.assertEqual(connected.refusal("write", "RampRate", 0.8), "API_ReadOnlyMode")
            self.assertEqual(self.device.read_attribute("RampRate").value, 0.6)
        finally:
            connected.close()
            ac.AddDeviceForUser([OPERATOR, DEVICE, "write"])
            self.operator.ask("connect")

    def test_an_address_row_must_match_what_the_client_reports(self):
        addresses = lab_addresses()
        if not addresses:
            self.skipTest("this machine has no IPv4 address besides loopback")
        subnet = addresses[0].rsplit(".", 1)[0] + ".*"
        ac = tango.DeviceProxy(ACCESS_CONTROL)
        try:
            # Loopback alone never matches, and the default row no longer applies to this user.
            ac.AddAddressForUser([OPERATOR, "127.0.0.1"])
            self.assertEqual(self.operator.ask("connect")["answer"], "ACCESS_READ")
            ac.AddAddressForUser([OPERATOR, subnet])
            self.assertEqual(self.operator.ask("connect")["answer"], "ACCESS_WRITE")
            self.assertEqual(self.operator.ask("write", "RampRate", 1.0), {"answer": "taken"})
        finally:
            for address in ("127.0.0.1", subnet):
                ac.RemoveAddressForUser([OPERATOR, address])
            self.assertEqual(self.operator.ask("connect")["answer"], "ACCESS_WRITE")

    def test_the_stock_rights_let_anyone_rewrite_a_port(self):
        ac = tango.DeviceProxy(ACCESS_CONTROL)
        link = self.kits.links[0]
        self.assertEqual(self.reader.refusal("port", "/dev/null"), "API_ReadOnlyMode")
        ac.RemoveDeviceForUser(["*", "*/*/*", "read"])
        ac.AddDeviceForUser(["*", "*/*/*", "write"])  # as the schema leaves it
        try:
            self.assertEqual(self.reader.ask("port", "/dev/null"), {"answer": "put"})
            self.assertEqual(list(tango.Database().get_device_property(DEVICE, "Port")["Port"]), ["/dev/null"])
        finally:
            ac.RemoveDeviceForUser(["*", "*/*/*", "write"])
            ac.AddDeviceForUser(["*", "*/*/*", "read"])
            tango.Database().put_device_property(DEVICE, {"Port": [link]})
        self.assertEqual(self.reader.refusal("port", "/dev/null"), "API_ReadOnlyMode")

    def test_with_the_service_down_everyone_reads_only(self):
        self.db.stop(self.tac)
        try:
            root = Client(self.db.env, "root")
            bypass = Client(self.db.env, "root", {"SUPER_TANGO": "true"})
            try:
                self.assertEqual(root.ask("access")["answer"], "ACCESS_READ")
                self.assertEqual(root.refusal("write", "RampRate", 0.5), "API_ReadOnlyMode")
                self.assertEqual(self.operator.ask("connect")["answer"], "ACCESS_READ")
                # Any client may skip the check: it guards against mistakes only.
                self.assertEqual(bypass.ask("access")["answer"], "ACCESS_WRITE")
                self.assertEqual(bypass.ask("write", "RampRate", 0.5), {"answer": "taken"})
            finally:
                root.close()
                bypass.close()
        finally:
            type(self).tac = self.start_access_control()
        # A new client has its rights again at once; one that met the service down
        # gets them back on a later connect, once its library tries the service again.
        fresh = Client(self.db.env, OPERATOR)
        try:
            self.assertEqual(fresh.ask("access")["answer"], "ACCESS_WRITE")
        finally:
            fresh.close()
        back = time.monotonic()
        tangodb.wait_for(lambda: self.operator.ask("connect")["answer"] == "ACCESS_WRITE",
                         "the operator's rights back")
        print("the operator's client had its rights back %.1f s after the service" % (time.monotonic() - back))
        self.assertEqual(self.reader.ask("connect")["answer"], "ACCESS_READ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
