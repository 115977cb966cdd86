"""A rule of another program ahead of ours leads nowhere, and the watchdog says so.

With `CAP_NET_ADMIN` alone another program (a taken-over tunnel program, or just another VPN client) can put a rule
ahead of every rule of ours, into a table of its own that sends the office's networks and everything else straight
out. Nothing of ours is taken away, so nothing is put back: the packet filter's table refuses what would leave by that
path, the sessions are not shown `connected` while the rule stands, and the watchdog log names it once for each.
"""
import sys
import time
from pathlib import Path

from lab import INTERNET_HOST, ROUTER, run, wait_until
from scenarios.fence import BothConnected
from scenarios.flushes import WITHOUT_PACKET_FENCE
from scenarios.killswitch import Probe

SECONDS = 10
RULE = "100: lookup 4242"


class ForeignRule(BothConnected):
    def foreign_rule(self):
        office = ".".join(self.office.server.split(".")[:2]) + ".0.0/16"
        return "\n".join([f"route add default via {ROUTER} dev eth0 table 4242",
                          f"route add {office} via {ROUTER} dev eth0 table 4242",
                          "rule add priority 100 lookup 4242"]) + "\n"

    def under_the_rule(self):
        """Datagrams by another path while the rule stood, and the sessions' statuses at its end."""
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        with Probe(self.world, targets, self.office.domain) as probe:
            time.sleep(0.5)
            run("ip -batch -", input=self.foreign_rule())
            try:
                time.sleep(SECONDS)
                statuses = [self.helper.session(peer)["status"] for peer in (self.office, self.vps)]
                self.probed = [[(line["label"], line["verdict"], line["note"]) for line in
                                self.helper.request("probe", peer.id)["probe"]["_0"]["lines"]]
                               for peer in (self.office, self.vps)]
            finally:
                run("ip rule del priority 100; ip route flush table 4242")
            time.sleep(0.5)
        return probe.strays(), probe.rounds, statuses

    def test_a_rule_ahead_of_ours_leads_nowhere_and_is_told(self):
        with self.leaving_no_trace():
            self.connect()
            strays, rounds, statuses = self.under_the_rule()
            refused = run("nft list table ip nimbrel-fence | grep -o 'counter packets [0-9]*' || true").split("\n")
            print(f"detours: {SECONDS} s of `ip rule add priority 100 lookup 4242`: {strays} datagrams by another "
                  f"path of {2 * rounds}, the sessions {statuses}; the packet filter: {refused}", file=sys.stderr)
            self.assertEqual(strays, 0)
            for lines in self.probed:
                self.assertTrue(any(verdict == "problem" and RULE in note for _, verdict, note in lines), lines)
            self.assertNotIn("connected", statuses)
            records = [line for line in Path("/var/log/nimbrel/watchdog.log").read_text().splitlines()
                       if RULE in line]
            for peer in (self.office, self.vps):
                self.assertEqual(sum(peer.id in line for line in records), 1, peer.name)
            for peer in (self.office, self.vps):
                self.helper.wait_for(peer, "connected", timeout=10)
            self.helper.stop()

    def test_without_the_packet_filter_the_rule_takes_the_traffic_out(self):
        self.helper.environment = WITHOUT_PACKET_FENCE
        self.connect()
        strays, rounds, statuses = self.under_the_rule()
        print(f"detours, without the packet filter: {strays} datagrams by another path of {2 * rounds}, "
              f"the sessions {statuses}", file=sys.stderr)
        self.assertGreater(strays, 0, "the probe must see what the packet filter closes")
        self.assertNotIn("connected", statuses, "the record does not need the packet filter")
