#!/usr/bin/python3
"""evalkit-tango under Init and the admin device's DevRestart, round after
round, while clients read and are subscribed: every call returns and events
flow after. In a process of its own: a PyTango client that has seen devices
made again many times is not one to run further tests in.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import threading
import unittest

import tango

import tst_tango  # its helpers; its TestCases are not imported, so they do not run here again
from tst_tango import BOUND, POLL_MS, UP, Events, proxy, served_kits


class RestartUnderSubscribers(unittest.TestCase):
    """Init and the admin device's DevRestart, round after round, while
    clients read and are subscribed: the device's publishing thread takes the
    device's monitor, and nothing that holds the monitor waits for it."""

    ROUNDS = 16

    def test_every_call_returns_and_events_flow_after(self):
        with served_kits(2, "evalkit-tango-restart.", poll_ms=POLL_MS) as (kits, port):
            devices = [proxy(port, 1), proxy(port, 2)]
            for d in devices:
                tst_tango.EvalKitTango.wait_state(d, UP)
            admin = tango.DeviceProxy("tango://127.0.0.1:%d/dserver/evalkit-tango/test#dbase=no" % port)
            admin.set_timeout_millis(int(BOUND * 1000))
            for _ in range(self.ROUNDS):
                subscribed = [Events(d, a) for d in devices for a in ("State", "VBias", "Temperature")]
                reading = threading.Event()
                reading.set()

                def read(d):
                    while reading.is_set():
                        try:
                            d.read_attributes(["VBias", "Temperature", "VBiasSetpoint"])
                        except tango.DevFailed:
                            pass  # the device is being made again

                readers = [threading.Thread(target=read, args=(proxy(port, k),)) for k in (1, 2)]
                for r in readers:
                    r.start()
                try:
                    for k, d in enumerate(devices, 1):
                        d.Init()
                        admin.DevRestart("test/evalkit/%d" % k)
                finally:
                    reading.clear()
                    for r in readers:
                        r.join(BOUND)
                    for events in subscribed:
                        events.close()
            for k, d in enumerate(devices, 1):
                tst_tango.EvalKitTango.wait_state(d, UP)
                low_power = Events(d, "LowPower")
                try:
                    low_power.wait_for(lambda v, q: v is False, "LowPower at subscription")
                    kits.ask("lowpower", k, 1)  # a change on the kit: an event must follow
                    low_power.wait_for(lambda v, q: v is True, "a LowPower event")
                finally:
                    low_power.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
