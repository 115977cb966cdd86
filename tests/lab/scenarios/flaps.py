"""The cable comes and goes, and each time both sessions carry traffic again within 10 s, nothing takes another path
meanwhile, and a session whose traffic keeps flowing is shown connected within 3 s.

The probe of killswitch.py sends a datagram every millisecond to a corporate and to an internet address and asks a new
corporate name every 5 ms, while the link goes down for 2 s and comes back with its default route, as a cable that is
pulled and put back. NIMBREL_FLAPS says how often: a few times by default, 50 for the figures.
"""
import os
import re
import sys
import time

from lab import INTERNET_HOST, ROUTER, Scenario, run, source_seen_by, wait_until
from scenarios.killswitch import Probe

FLAPS = int(os.environ.get("NIMBREL_FLAPS") or 3)
BACK_WITHIN = 10
# Once a session's traffic has kept flowing for this long, its snapshot says `connected`.
SHOWN_WITHIN = 3


class Flaps(Scenario):
    def test_both_sessions_carry_traffic_again_after_every_flap_and_nothing_leaks(self):
        strays, names, missed = self.flap(FLAPS)
        self.assertEqual((strays, names, missed), (0, 0, 0))
        self.assertEqual(self.shown_late, [], f"sessions kept carrying, not shown connected within {SHOWN_WITHIN} s")
        # Traffic is back before a session that the last flap sent to reconnect says so again.
        for peer in (self.world.gateway(1), self.world.exit(1)):
            status = lambda: self.helper.session(peer)["status"]
            wait_until(lambda: status() == "connected",
                       lambda: f"the session of {peer.client_address} to say connected, not {status()}",
                       timeout=BACK_WITHIN)

    def test_while_a_lost_handshake_keeps_the_exit_from_carrying_it_is_shown_reconnecting(self):
        """The server's side loses the first handshake initiation after each return of the cable, as a loaded machine
        now and then does. The exit's old keys carry the first datagrams; the network's return then sets its peer up
        anew, and nothing flows until WireGuard asks again 5 s later. The exit is shown reconnecting meanwhile, and
        connected once its traffic flows: no flap is late, though its first datagrams came seconds before."""
        vps = self.world.exit(1)
        # A message whose first byte is 1 is an initiation, of 176 bytes: the quota drops the first one only.
        lose_one = (f"nft add table ip lossy; nft add chain ip lossy input '{{ type filter hook input priority 0; }}'; "
                    f"nft flush chain ip lossy input; nft add rule ip lossy input udp dport {vps.port} "
                    f"@th,64,8 1 quota until 200 bytes counter drop")
        lost = []

        def count_and_lose_one():
            listing = self.world.run("nft list chain ip lossy input 2>/dev/null || true")
            lost.extend(int(count) for count in re.findall(r"counter packets (\d+)", listing))
            self.world.run(lose_one)

        strays, names, missed = self.flap(FLAPS, before_each=count_and_lose_one)
        count_and_lose_one()
        self.assertEqual((strays, names, missed, self.shown_late), (0, 0, 0, []))
        self.assertGreater(sum(lost), 0, "no initiation was lost")
        self.assertTrue(any(vps.name in idle for _, idle in self.shown_idle),
                        f"the exit was never seen reconnecting while it carried nothing: {self.shown_idle}")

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

    def flap(self, flaps, before_each=lambda: None):
        """Datagrams by another path, names to another resolver, and flaps after which traffic took too long."""
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        targets = {office.server: office.client_address, INTERNET_HOST: vps.client_address}
        took, missed = [], 0
        self.shown_late, self.shown_idle = [], []
        with Probe(self.world, targets, office.domain) as probe:
            for _ in range(flaps):
                before_each()
                run("ip link set eth0 down")
                time.sleep(2)
                run(f"ip link set eth0 up; ip route add default via {ROUTER}")
                back = time.monotonic()
                if self.carry_again((office, vps), back + BACK_WITHIN):
                    took.append(time.monotonic() - back)
                    self.note_shown((office, vps), len(took) + missed)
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
              f"names to another resolver; {len(self.shown_late)} flaps after which a session that kept carrying was "
              f"not shown connected within {SHOWN_WITHIN} s {self.shown_late}", file=sys.stderr)
        return strays, names, missed

    def note_shown(self, peers, flap):
        """Notes the flap when a session whose traffic has kept flowing for SHOWN_WITHIN is still not shown connected,
        and, apart, when one was shown so while its traffic had stopped for a second or more.

        Only traffic that keeps coming counts. What a session carried the moment before a repair took its path down is
        no sign that it carries: the exit's old keys, for one, still work when the cable is back, until the network's
        return makes the helper set up its peer anew, which takes a handshake, and another 5 s when that is lost."""
        flowing_since = {peer: None for peer in peers}
        stopped_since = {peer: None for peer in peers}
        idle = set()
        known = len(self.world.witness.datagrams)
        deadline = time.monotonic() + BACK_WITHIN
        while (shown := {peer: self.helper.session(peer).get("status") for peer in peers}) and \
                set(shown.values()) != {"connected"} and time.monotonic() < deadline:
            arrived = self.world.witness.datagrams[known:]
            known += len(arrived)
            now = time.monotonic()
            for peer in peers:
                flows = any(source == peer.client_address for _, source in arrived)
                flowing_since[peer] = (flowing_since[peer] or now) if flows else None
                stopped_since[peer] = None if flows else (stopped_since[peer] or now)
                if shown[peer] != "connected" and stopped_since[peer] and now - stopped_since[peer] >= 1:
                    idle.add(peer.name)
            if any(since and shown[peer] != "connected" and now - since > SHOWN_WITHIN
                   for peer, since in flowing_since.items()):
                self.shown_late.append((flap, {peer.name: status for peer, status in shown.items()}))
                break
            time.sleep(0.1)
        if idle:
            self.shown_idle.append((flap, sorted(idle)))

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
