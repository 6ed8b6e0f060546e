#!/usr/bin/python3
"""A short soak of evalkit-tango (tango_soak.py): a minute of eight clients
reading and writing two devices, two subscribers, kit 2 hanging up twice.
Nothing may crash, no event may be an error, every accepted write must be
confirmed by the kit or dropped while it was lost, and every Off must be
carried out, unless the kit hung up before the device could report it (a
kit that comes back is a new one, its bias on). How fast the calls were is the benchmark's to judge.

Environment: EVALKIT_TANGO and SIMKITCTL, the two programs."""

import unittest

import tangodb
import tango_soak


@unittest.skipIf(tangodb.missing(), "no private Tango database here: %s is missing" % tangodb.missing())
class ShortSoak(unittest.TestCase):
    def test_a_minute_of_load_with_a_kit_that_hangs_up(self):
        f = tango_soak.soak(seconds=60, hangup_every=20)
        print("soak: %(calls)d calls, slowest %(slowest)s, %(confirmed)d writes confirmed, %(dropped)d dropped "
              "with the kit lost, %(offs)d Off (%(offs_lost)d cut short by a hang-up), %(events)d events, RSS %(rss_kib)s KiB" % f)
        self.assertTrue(f["alive"], "the server ended during the soak")
        self.assertEqual(f["exit_status"], 0)
        self.assertEqual(f["hangups"], 2)
        self.assertEqual(f["errors"], [])
        self.assertEqual(f["event_errors"], [])
        self.assertEqual(f["unconfirmed"], [])
        self.assertEqual(f["offs_failed"], [])
        self.assertGreater(f["confirmed"], 10)
        self.assertGreater(f["offs"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
