"""The cable comes and goes, and each time both sessions carry traffic again within 10 s, and nothing takes another
path meanwhile.

The probe of killswitch.py sends a datagram every millisecond to a corporate and to an internet address and asks a new
corporate name every 5 ms, while the link goes down for 2 s and comes back with its default route, as a cable that is
pulled and put back. NIMBREL_FLAPS says how often: a few times by default, 50 for the figures.
"""
import os
import sys
import time

from lab import INTERNET_HOST, ROUTER, Scenario, run, wait_until
from scenarios.killswitch import Probe

FLAPS = int(os.environ.get("NIMBREL_FLAPS") or 3)
BACK_WITHIN = 10


class Flaps(Scenario):
    def test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        targets = {office.server: office.client_address, INTERNET_HOST: vps.client_address}
        took = []
        with Probe(self.world, targets, office.domain) as probe:
            for _ in range(FLAPS):
                run("ip link set eth0 down")
                time.sleep(2)
                run(f"ip link set eth0 up; ip route add default via {ROUTER}")
                back = time.monotonic()
                known = len(self.world.witness.datagrams)
                for peer in (office, vps):
                    wait_until(lambda: any(source == peer.client_address
                                           for _, source in self.world.witness.datagrams[known:]),
                               f"traffic through {peer.name} again", timeout=BACK_WITHIN)
                took.append(time.monotonic() - back)
                time.sleep(1)
        own = office.dns if self.resolved else vps.dns
        strays, names = probe.strays(), len(probe.names_elsewhere(own.address))
        took.sort()
        print(f"flaps ({'with' if self.resolved else 'without'} resolved): {FLAPS} flaps of 2 s, both sessions "
              f"carrying again after median {took[len(took) // 2] * 1000:.0f} ms, worst {took[-1] * 1000:.0f} ms; "
              f"{strays} datagrams by another path, {names} of {probe.names} names to another resolver",
              file=sys.stderr)
        self.assertEqual(strays, 0)
        self.assertEqual(names, 0)
        for peer in (office, vps):
            self.assertEqual(self.helper.session(peer)["status"], "connected")


class FlapsWithoutResolved(Flaps):
    resolved = False

    def test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks(self):
        super().test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks()
