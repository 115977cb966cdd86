"""The exit's DNS server stops answering while the tunnel itself works. The helper's own queries to it then go
unanswered, and so does the watchdog's probe of it: that is no dead tunnel, and the exit stays connected, with one
record of the silent DNS. NIMBREL_ROUNDS=50 holds the silence for five minutes, the figures for one."""
import os
import sys
import time
from pathlib import Path

from lab import INTERNET_HOST, Scenario, source_seen_by
from lab.queries import reply_to

SILENCE = 300 if int(os.environ.get("NIMBREL_ROUNDS") or 0) >= 50 else 60


class SilentExitDNS(Scenario):
    resolved = False  # so that a program's names go to the relay, and on to the exit's DNS

    def test_the_exit_stays_connected_while_its_dns_is_silent_and_that_is_recorded_once(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        vps.dns.silent = True
        shown, asked = {}, 0
        end = time.monotonic() + SILENCE
        while time.monotonic() < end:
            # A program that keeps asking, and hears nothing.
            reply_to("127.0.0.1", f"n{asked}.example.org", 0.5)
            asked += 1
            status = self.helper.session(vps)["status"]
            shown[status] = shown.get(status, 0) + 1
        self.assertEqual(source_seen_by(INTERNET_HOST), vps.client_address, "the tunnel carries all along")
        vps.dns.silent = False

        lines = Path("/var/log/nimbrel/watchdog.log").read_text().splitlines()
        silent = [line for line in lines if "does not respond via" in line]
        dead = [line for line in lines if "nothing has come out" in line]
        print(f"the exit's DNS silent for {SILENCE} s, {asked} names asked: the exit shown {shown}; "
              f"{len(silent)} records of the silent DNS, {len(dead)} reconnections for a silent tunnel",
              file=sys.stderr)
        self.assertEqual(shown.keys(), {"connected"})
        self.assertEqual(len(silent), 1, silent)
        self.assertTrue(silent[0].endswith("\tnothing"), silent[0])
        self.assertEqual(dead, [])
