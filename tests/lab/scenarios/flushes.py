"""Another program that keeps deleting the helper's routes is answered at once, every time, at a bounded pace.

Both sessions are up and the probe of killswitch.py sends a datagram every millisecond to a corporate and to an
internet address, while another program deletes our routes every 0.4 s: all of them (`ip route flush proto 78`), or
the whole main table, putting back its own link route and default route as a network manager would; or every rule
and route of ours, or the whole packet filter (`nft flush ruleset`), or both at once. The witness
tells each datagram's path by its source; the datagrams between one flush and the next are that flush's.
NIMBREL_FLUSH_SECONDS says how long each program goes on: a few seconds by default, 30 for the figures.
"""
import contextlib
import os
import socket
import sys
import threading
import time
import uuid

from lab import INTERNET_HOST, MACHINE, ROUTER, run
from scenarios.fence import BothConnected
from scenarios.killswitch import WITHOUT_PACKET_FENCE, Probe

SECONDS = float(os.environ.get("NIMBREL_FLUSH_SECONDS") or 6)
EVERY = 0.4
# Test controls: the helper keeps no table of its own beneath the main one, and then also leaves what another program
# deletes to its watchdog's tick, as it did once a program had deleted its routes ten times in ten seconds.
# Both without the packet filter's table, which refuses the same traffic.
WITHOUT_FENCE = {"NIMBREL_TEST_WITHOUT_STANDBY_FENCE": "1", **WITHOUT_PACKET_FENCE}
AT_THE_TICK_ONLY = {**WITHOUT_FENCE, "NIMBREL_TEST_REPAIRS_AT_THE_TICK_ONLY": "1"}
OUR_ROUTES = "route flush proto 78"
MAIN_TABLE = f"""route flush table main
route add 192.168.77.0/24 dev eth0 proto kernel scope link src {MACHINE}
route add default via {ROUTER}"""
# Every rule and route of ours, in every table, the name hold's route too.
EVERYTHING = """route flush table all proto 78
rule flush protocol 78"""
LIMIT_MS = 100
PACKET_FILTER = "nft flush ruleset"
BOTH_LAYERS = (EVERYTHING, PACKET_FILTER)
# Every rule and route of ours, as a program that knows them would delete them.
OUR_RULES_AND_ROUTES = "\n".join([OUR_ROUTES, "route flush table 78", "route flush table 79"] +
                                  [f"rule del pref {priority}" for priority in range(32760, 32766)])


def fence_state():
    """Our routes of each table and our rules, as the kernel lists them."""
    routes = run("ip -4 route show table all proto 78").splitlines()
    rules = [line for line in run("ip -4 rule").splitlines() if "proto 78" in line]
    return sorted(routes), rules


def strike(batch):
    """An `ip -batch` of deletions, `nft flush ruleset`, or both at once."""
    for each in batch if isinstance(batch, tuple) else (batch,):
        if each == PACKET_FILTER:
            run(PACKET_FILTER)
        else:
            run("ip -batch -", input=each + "\n")


class Flushes(BothConnected):
    def flush_under_probe(self, batch, seconds, after_each=None):
        """Each flush's time by another path, in ms, worst of the two targets."""
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        marks = []
        with Probe(self.world, targets, self.office.domain) as probe:
            time.sleep(0.5)
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                marks.append(len(self.world.witness.datagrams))
                strike(batch)
                time.sleep(EVERY)
                if after_each:
                    after_each()
            time.sleep(1)
            period = (time.monotonic() - probe.started) / probe.rounds
        by_token = {token: address for address, token in probe.tokens.items()}
        seen = list(self.world.witness.datagrams)
        leaks, self.carried = [], []
        for start, end in zip(marks, marks[1:] + [len(seen)]):
            strays = {address: 0 for address in targets}
            carried = 0
            for payload, source in seen[start:end]:
                if (address := by_token.get(payload)) is not None and source != targets[address]:
                    strays[address] += 1
                carried += by_token.get(payload) == INTERNET_HOST and source == targets[INTERNET_HOST]
            leaks.append(max(strays.values()) * period * 1000)
            # The exit's datagrams between one flush and the next: none would say that it carried nothing again.
            self.carried.append(carried)
        return leaks, probe.strays()

    def report(self, what, leaks, strays):
        print(f"flushes ({what}): {len(leaks)} flushes every {EVERY} s, {strays} datagrams by another path, "
              f"worst {max(leaks):.0f} ms after a flush, {sum(leaks):.0f} ms in all, "
              f"{sum(1 for leak in leaks if leak > 0)} flushes let any through", file=sys.stderr)

    def check(self, batch, what):
        self.connect()
        leaks, strays = self.flush_under_probe(batch, SECONDS)
        self.report(what, leaks, strays)
        self.assertEqual(strays, 0)
        self.assertLessEqual(max(leaks), LIMIT_MS)
        for peer in (self.office, self.vps):
            self.assertEqual(self.helper.session(peer)["status"], "connected")
        self.assertEqual(self.helper.logs().count("another program removed Nimbrel routes"), 1)

    def test_a_program_that_keeps_deleting_our_routes(self):
        self.check(OUR_ROUTES, "our routes")

    def test_a_program_that_keeps_flushing_the_main_table(self):
        self.check(MAIN_TABLE, "the main table")

    def exit_carries_again(self, limit=3):
        """Seconds until a datagram to the internet arrives through the exit again."""
        token, began = uuid.uuid4().bytes, time.monotonic()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            while time.monotonic() - began < limit:
                with contextlib.suppress(OSError):
                    sender.sendto(token, (INTERNET_HOST, 9))
                if (token, self.vps.client_address) in list(self.world.witness.datagrams):
                    return time.monotonic() - began
                time.sleep(0.005)
        return limit

    def test_the_exit_carries_again_after_each_deletion_of_our_rules_and_routes(self):
        """Its own packets never enter its tunnel meanwhile, so its server keeps our address."""
        self.connect()
        for what, batch in (("every rule and route of ours", OUR_RULES_AND_ROUTES),
                            ("the exit server's route", f"route del {self.vps.address}/32")):
            took, endpoints = [], set()
            deadline = time.monotonic() + SECONDS
            while time.monotonic() < deadline:
                run("ip -force -batch -", input=batch + "\n", check=False)
                took.append(self.exit_carries_again())
                endpoints.add(self.vps.endpoint_seen().rsplit(":", 1)[0])
                time.sleep(max(0.0, EVERY - took[-1]))
            took.sort()
            print(f"flushes ({what}): {len(took)} deletions, the exit carries again after median "
                  f"{took[len(took) // 2] * 1000:.0f} ms, worst {took[-1] * 1000:.0f} ms, "
                  f"{sum(1 for each in took if each >= 1)} after a second or more; the server saw us at "
                  f"{sorted(endpoints)}", file=sys.stderr)
            self.assertLess(took[-1], 1, what)
            self.assertEqual(endpoints, {MACHINE}, what)
        self.assertEqual(self.helper.session(self.vps)["status"], "connected")

    def test_a_program_that_keeps_deleting_every_rule_and_route_of_ours(self):
        self.connect()
        whole = fence_state()
        self.assertTrue(whole[1], "the rules stand")
        broken = []

        def check_whole():
            if (state := fence_state()) != whole:
                broken.append(state)

        leaks, strays = self.flush_under_probe(EVERYTHING, SECONDS, check_whole)
        self.report("every rule and route of ours", leaks, strays)
        print(f"flushes (every rule and route of ours): {len(whole[0])} routes and {len(whole[1])} rules, "
              f"{len(leaks) - len(broken)} of {len(leaks)} flushes found everything back {EVERY} s later; the exit "
              f"carried {min(self.carried)} to {max(self.carried)} datagrams between two flushes", file=sys.stderr)
        # The packet filter's table still refuses until the rules and routes are back.
        self.assertEqual(strays, 0)
        self.assertEqual(broken, [])
        logs = self.helper.logs()
        self.assertEqual(logs.count("another program removed Nimbrel routes"), 1)
        self.assertIn("another program removed Nimbrel rules or tables", logs)

    def test_a_program_that_keeps_flushing_the_packet_filter(self):
        self.connect()
        leaks, strays = self.flush_under_probe(PACKET_FILTER, SECONDS)
        self.report("the packet filter", leaks, strays)
        self.assertEqual(strays, 0)
        self.assertIn("table ip nimbrel-fence", run("nft list tables"), "it is back")
        for peer in (self.office, self.vps):
            self.assertEqual(self.helper.session(peer)["status"], "connected")

    def test_a_program_that_keeps_flushing_both_layers_at_once(self):
        """Nothing of ours is left to refuse until the first notice is heard: what goes meanwhile is counted, beside
        the control of the rules and routes flushed without a packet filter's layer."""
        self.connect()
        leaks, strays = self.flush_under_probe(BOTH_LAYERS, SECONDS)
        self.report("both layers", leaks, strays)
        self.assertLessEqual(max(leaks), LIMIT_MS)
        self.assertIn("table ip nimbrel-fence", run("nft list tables"), "it is back")

    def test_without_its_packet_filter_the_fence_lets_a_flush_of_ours_through(self):
        self.helper.environment = WITHOUT_PACKET_FENCE
        self.connect()
        self.assertNotIn("nimbrel-fence", run("nft list tables"))
        leaks, strays = self.flush_under_probe(EVERYTHING, SECONDS)
        self.report("every rule and route of ours, without the packet filter", leaks, strays)
        self.assertGreater(strays, 0, "the probe must see what the packet filter closes")

    def test_repairs_alone_without_the_table_of_our_own(self):
        self.helper.environment = WITHOUT_FENCE
        self.connect()
        for batch, what in ((OUR_ROUTES, "our routes"), (MAIN_TABLE, "the main table")):
            leaks, strays = self.flush_under_probe(batch, SECONDS)
            self.report(f"{what}, repairs alone", leaks, strays)
            self.assertGreater(strays, 0, "the probe must see what the table closes")

    def test_left_to_the_tick_the_probe_sees_the_leak(self):
        self.helper.environment = AT_THE_TICK_ONLY
        self.connect()
        leaks, strays = self.flush_under_probe(OUR_ROUTES, 3)
        self.report("our routes, repairs left to the tick", leaks, strays)
        self.assertGreater(max(leaks), LIMIT_MS)
