#!/usr/bin/python3
"""A soak of evalkit-tango as a control room loads it: one server with two
devices on two simulated kits, eight client processes reading and writing at
once (on each device one sets the temperature, one switches DarkMode, one
ramps the bias and sends Off, one reads), two clients subscribed to change
events the whole time, and kit 2 hanging up and coming back at intervals.
With a private Tango database, as long subscriptions need one.

What it finds: the slowest client call, every accepted write confirmed by the
kit or dropped while the kit was lost, every Off carried out, no error event,
the server alive, and its resident memory over the run.

    soak(seconds, hangup_every) -> Figures      (tests and the benchmark)
    tango_soak.py client URL ROLE SECONDS       (one client process)

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import tango

import tangodb
from tst_tango import BOUND, SimKits, end_with_us, read_line

SERVER = "evalkit-tango/soak"
ROLES = ("temperature", "darkmode", "bias", "reader")
CONFIRM_SECONDS = 10.0  # a set point or switch the kit should report by then
RAMP_RATE = 10.0        # V/s
RAMP_SECONDS = 30.0     # ample for a bias ramp of a few volts, or an Off, at RAMP_RATE
FAILED = object()


class Client:
    """One client process's loop: timed calls, and what became of its writes."""

    def __init__(self, url, seconds):
        self.device = tango.DeviceProxy(url)
        self.device.set_timeout_millis(int(BOUND * 1000))
        self.end = time.monotonic() + seconds
        self.calls = 0
        self.slowest = (0.0, "")
        self.refused = 0
        self.errors = []
        self.confirmed = 0
        self.dropped = 0        # not confirmed, and the kit was lost meanwhile
        self.unconfirmed = []   # not confirmed, and the kit was there all along
        self.offs = 0
        self.offs_lost = 0
        self.offs_failed = []

    def call(self, what, *args):
        """Runs one client call; FAILED when the device refused it or it failed."""
        t0 = time.monotonic()
        try:
            return getattr(self.device, what)(*args)
        except tango.DevFailed as e:
            desc = e.args[0].desc
            if "not reachable" in desc or "not allowed" in desc.lower() or "TempOK" in desc:
                self.refused += 1
            else:
                self.errors.append("%s: %s" % (what, desc.strip()))
            return FAILED
        finally:
            took = time.monotonic() - t0
            self.calls += 1
            if took > self.slowest[0]:
                self.slowest = (took, "%s%s" % (what, args[:1]))

    def read(self, name):
        reading = self.call("read_attribute", name)
        if reading is FAILED or reading.quality == tango.AttrQuality.ATTR_INVALID:
            return None
        return reading.value

    def until(self, done, seconds):
        """Polls done() until true; whether the kit was lost meanwhile too."""
        lost = False
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if done():
                return True, lost
            lost = lost or self.call("state") == tango.DevState.FAULT
            time.sleep(0.1)
        return False, lost

    def wrote(self, name, value, seconds=CONFIRM_SECONDS):
        if self.call("write_attribute", name, value) is FAILED:
            return
        taken, lost = self.until(lambda: self.read(name) == value, seconds)
        if taken:
            self.confirmed += 1
        elif lost:
            self.dropped += 1
        else:
            self.unconfirmed.append("%s %s (reads %s; %s)" % (name, value, self.read(name), self.call("status")))

    def off(self):
        """Off, carried out once the device reports the bias supply off: by
        its change event, so an Off that ends just before the kit hangs up
        (and comes back as a new kit with its bias on) is seen too."""
        carried = threading.Event()
        asked = []

        def arrived(event):
            if asked and not event.err and event.attr_value.value is False:
                carried.set()

        eid = self.device.subscribe_event("BiasOn", tango.EventType.CHANGE_EVENT, arrived)
        try:
            asked.append(True)
            if self.call("Off") is FAILED:
                return
            self.offs += 1
            lost = False
            deadline = time.monotonic() + RAMP_SECONDS * 2
            while not carried.wait(0.2) and time.monotonic() < deadline:
                lost = lost or self.call("state") == tango.DevState.FAULT
            if carried.is_set():
                return
            if lost:  # the kit hung up meanwhile and came back as a new kit
                self.offs_lost += 1
            else:
                self.offs_failed.append("%s (BiasOn %s, VBiasSetpoint %s; %s)" % (
                    time.strftime("%H:%M:%S"), self.read("BiasOn"), self.read("VBiasSetpoint"), self.call("status")))
        finally:
            self.device.unsubscribe_event(eid)

    def run(self, role):
        cycle = 0
        while time.monotonic() < self.end:
            cycle += 1
            if role == "temperature":
                self.wrote("TemperatureSetpoint", round(random.uniform(-10, 20), 2))
            elif role == "darkmode":
                self.wrote("DarkMode", cycle % 2 == 1)
            elif role == "bias":
                if cycle % 4 == 0:
                    self.off()
                else:
                    self.call("On")
                    self.wrote("VBiasSetpoint", round(random.uniform(26, 30), 2), RAMP_SECONDS)
            else:
                for name in ("VBias", "Temperature", "TecCurrent", "VBiasSetpoint", "TempOK"):
                    self.read(name)
                self.call("status")
            time.sleep(0.05)
        return {"calls": self.calls, "slowest": self.slowest, "refused": self.refused, "errors": self.errors,
                "confirmed": self.confirmed, "dropped": self.dropped, "unconfirmed": self.unconfirmed,
                "offs": self.offs, "offs_lost": self.offs_lost, "offs_failed": self.offs_failed}


class Subscriber:
    """Change events of a few attributes of every device, the whole run."""

    ATTRIBUTES = ("State", "VBias", "VBiasSetpoint", "Temperature")

    def __init__(self, names):
        self.events = 0
        self.errors = []
        self.lock = threading.Lock()
        self.subscriptions = []
        for name in names:
            device = tango.DeviceProxy(name)
            for attribute in self.ATTRIBUTES:
                self.subscriptions.append(
                    (device, device.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, self.arrived)))

    def arrived(self, event):
        with self.lock:
            if event.err:
                self.errors.append("%s: %s" % (event.attr_name, event.errors[0].desc))
            else:
                self.events += 1

    def close(self):
        for device, eid in self.subscriptions:
            device.unsubscribe_event(eid)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def soak(seconds, hangup_every, down_seconds=3.0):
    """Runs the soak; returns its figures as a dict."""
    with tangodb.TangoDatabase(preexec_fn=end_with_us) as db:
        kits = SimKits(2, db.folder)
        names = ["soak/evalkit/1", "soak/evalkit/2"]
        try:
            for k in (1, 2):
                kits.settle_fast(k)
            db.admin("--add-server", SERVER, "EvalKit", ",".join(names))
            for name, link in zip(names, kits.links):
                db.admin("--add-property", name, "Port", link)
                # A way down of seconds, so an Off ends between two hang-ups.
                db.admin("--add-property", name, "RampRate", str(RAMP_RATE))
            server = subprocess.Popen([os.environ["EVALKIT_TANGO"], SERVER.split("/")[1]], env=db.env,
                                      stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
            while "Ready to accept request" not in read_line(server.stdout):
                pass
            threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
            os.environ["TANGO_HOST"] = db.env["TANGO_HOST"]
            for name in names:
                device = tango.DeviceProxy(name)
                deadline = time.monotonic() + BOUND
                while device.read_attribute("VBias").quality != tango.AttrQuality.ATTR_VALID:
                    if time.monotonic() > deadline:
                        raise AssertionError("%s did not reach its kit" % name)
                    time.sleep(0.1)
            subscribers = [Subscriber(names), Subscriber(names)]
            clients = [subprocess.Popen([sys.executable, __file__, "client", name, role, str(seconds)],
                                        env=db.env, stdout=subprocess.PIPE, text=True, preexec_fn=end_with_us)
                       for name in names for role in ROLES]
            rss = []
            hangups = 0
            start = time.monotonic()
            next_hangup = start + hangup_every
            while time.monotonic() < start + seconds:
                rss.append(rss_kib(server.pid))
                if time.monotonic() >= next_hangup:
                    kits.ask("hangup", 2)
                    time.sleep(down_seconds)
                    kits.revive(2)
                    hangups += 1
                    next_hangup += hangup_every
                time.sleep(1.0)
            results = []
            for c in clients:
                results.append(json.loads(c.communicate(timeout=seconds + 4 * RAMP_SECONDS + BOUND)[0]))
                c.stdout.close()
            for s in subscribers:
                s.close()
            alive = server.poll() is None
            if alive:
                server.send_signal(signal.SIGTERM)
                server.wait(timeout=BOUND)
            server.stdout.close()
        finally:
            kits.close()
    warm = rss[len(rss) // 5:] or rss
    return {
        "seconds": seconds, "hangups": hangups, "alive": alive, "exit_status": server.returncode,
        "calls": sum(r["calls"] for r in results),
        "slowest": max((tuple(r["slowest"]) for r in results), default=(0.0, "")),
        "refused": sum(r["refused"] for r in results),
        "errors": [e for r in results for e in r["errors"]],
        "confirmed": sum(r["confirmed"] for r in results),
        "dropped": sum(r["dropped"] for r in results),
        "unconfirmed": [u for r in results for u in r["unconfirmed"]],
        "offs": sum(r["offs"] for r in results),
        "offs_lost": sum(r["offs_lost"] for r in results),
        "offs_failed": [o for r in results for o in r["offs_failed"]],
        "events": sum(s.events for s in subscribers),
        "event_errors": [e for s in subscribers for e in s.errors],
        "rss_kib": (warm[0], warm[-1], max(warm)) if warm else (0, 0, 0),
    }


if __name__ == "__main__" and len(sys.argv) == 5 and sys.argv[1] == "client":
    print(json.dumps(Client(sys.argv[2], float(sys.argv[4])).run(sys.argv[3])))
