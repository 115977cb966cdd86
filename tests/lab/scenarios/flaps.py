"""The cable comes and goes, and each time both sessions carry traffic again within 10 s, and nothing takes another
path meanwhile.

The probe of killswitch.py sends a datagram every millisecond to a corporate and to an internet address and asks a new
corporate name every 5 ms, while the link goes down for 2 s and comes back with its default route, as a cable that is
pulled and put back. NIMBREL_FLAPS says how often: a few times by default, 50 for the figures.
"""
import os
import sys
import time

from lab import INTERNET_HOST, ROUTER, Scenario, run, source_seen_by, wait_until
from scenarios.killswitch import Probe

FLAPS = int(os.environ.get("NIMBREL_FLAPS") or 3)
BACK_WITHIN = 10


class Flaps(Scenario):
    def test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks(self):
        strays, names, missed = self.flap(FLAPS)
        self.assertEqual((strays, names, missed), (0, 0, 0))
        # Traffic is back before a session that the last flap sent to reconnect says so again.
        for peer in (self.world.gateway(1), self.world.exit(1)):
            status = lambda: self.helper.session(peer)["status"]
            wait_until(lambda: status() == "connected",
                       lambda: f"the session of {peer.client_address} to say connected, not {status()}",
                       timeout=BACK_WITHIN)

    def test_while_no_network_is_found_the_exits_own_packets_stay_out_of_its_tunnel(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        way = f"ip route get {vps.address} 2>&1 || true"
        run("ip link set eth0 down")
        wait_until(lambda: "physical" not in self.helper.snapshot(), "the helper to find no network")
        self.assertNotIn("nimbrel-wg", run(way))
        run("ip link set eth0 up")  # and no default route yet
        self.assertNotIn("nimbrel-wg", run(way))
        run(f"ip route add default via {ROUTER}")
        paths = [office.client_address, vps.client_address]
        self.assert_becomes(lambda: [source_seen_by(host, timeout=0.5) for host in (office.server, INTERNET_HOST)],
                            paths, timeout=45)

    def flap(self, flaps):
        """Datagrams by another path, names to another resolver, and flaps after which traffic took too long."""
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        targets = {office.server: office.client_address, INTERNET_HOST: vps.client_address}
        took, missed = [], 0
        with Probe(self.world, targets, office.domain) as probe:
            for _ in range(flaps):
                run("ip link set eth0 down")
                time.sleep(2)
                run(f"ip link set eth0 up; ip route add default via {ROUTER}")
                back = time.monotonic()
                if self.carry_again((office, vps), back + BACK_WITHIN):
                    took.append(time.monotonic() - back)
                else:
                    missed += 1
                time.sleep(1)
        # With or without resolved, the domain's names go to their own server: through the relay without it.
        own = office.dns
        strays, names = probe.strays(), len(probe.names_elsewhere(own.address))
        took.sort()
        median, worst = (took[len(took) // 2], took[-1]) if took else (0, 0)
        print(f"flaps ({'with' if self.resolved else 'without'} resolved): {len(took) + missed} flaps of 2 s, both "
              f"sessions carrying again after median {median * 1000:.0f} ms, worst {worst * 1000:.0f} ms, "
              f"{missed} not within {BACK_WITHIN} s; {strays} datagrams by another path, {names} of {probe.names} "
              f"names to another resolver", file=sys.stderr)
        return strays, names, missed

    def carry_again(self, peers, deadline):
        known = len(self.world.witness.datagrams)
        for peer in peers:
            while not any(source == peer.client_address for _, source in self.world.witness.datagrams[known:]):
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.05)
        return True


class FlapsWithoutResolved(Flaps):
    resolved = False

    def test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks(self):
        super().test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks()
