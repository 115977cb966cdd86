"""With `blackhole` on, no datagram and no name of a session that is on takes another path when its program dies.

The probe sends a datagram every millisecond to a corporate and to an internet address, and asks the system's DNS a new
name of the corporate domain every few milliseconds, while wireguard-go and openfortivpn are killed in turn. The world's
witness tells each datagram's path by its source address, and each DNS server notes who asked it what.
NIMBREL_KILLS says how often each program is killed: a few by default, 25 for the figures. Between rounds both
sessions are switched off and on, with the probe paused, as a user would: that starts the engine's back-off afresh,
which otherwise holds a program that keeps dying back for up to a minute.
"""
import contextlib
import ipaddress
import json
import os
import random
import re
import signal
import socket
import sys
import threading
import time
import uuid
from pathlib import Path

from lab import INTERNET_HOST, ROUTER, Scenario, programs, run, wait_until
from lab.queries import ask, dns_query

KILLS = int(os.environ.get("NIMBREL_KILLS") or 2)
# NIMBREL_KILLS also says how often the helper itself is killed and started again (20 for the figures).
RESTARTS = KILLS
# The fence's packet filter table refuses the same traffic as the routes, so each control of the routes' defences
# switches it off too.
WITHOUT_PACKET_FENCE = {"NIMBREL_TEST_WITHOUT_PACKET_FENCE": "1"}
# A test control: the helper then keeps no standby routes, and the probe must see the leak that they close.
WITHOUT_STANDBY = {"NIMBREL_TEST_WITHOUT_STANDBY_ROUTES": "1", **WITHOUT_PACKET_FENCE}
# Another: a session's domains then stand on their own link only, and the probe must see their names leak.
WITHOUT_HOLD = {"NIMBREL_TEST_WITHOUT_NAME_HOLD": "1"}
# Another: the route manager then keeps nothing of the run before over a restart, and the probe must see the leak.
WITHOUT_HELD_PROTECTION = {"NIMBREL_TEST_WITHOUT_HELD_PROTECTION": "1", **WITHOUT_PACKET_FENCE}
# The names that the exit's DNS alone must hear, asked beside the corporate ones where the probe says so.
EXIT_ZONE = "example.org"
# The helper repairs at once ten times in ten seconds, and then waits for its checks.
REPAIR_PACE = 2.5


def route_to(address):
    """The destination of our route that carries the address."""
    routes = json.loads(run("ip -j route show proto 78"))
    carrying = [ipaddress.ip_network(route["dst"]) for route in routes
                if route["dst"] != "default" and route.get("metric", 0) != 4077 and route.get("type") != "unreachable"
                and ipaddress.ip_address(address) in ipaddress.ip_network(route["dst"])]
    return str(max(carrying, key=lambda network: network.prefixlen))


def resolver():
    """The first server of /etc/resolv.conf, as every program on the machine asks it."""
    server = re.search(r"^nameserver (\S+)", Path("/etc/resolv.conf").read_text(), re.M)
    return server and server[1]


class Probe:
    """Sends and asks in the background, for at most `limit` seconds; with an `exit_zone` it asks a name of that zone
    beside each name of the corporate one. It asks `late` seconds after reading resolv.conf, as a program that read
    the file a moment before."""

    def __init__(self, world, targets, zone, limit=600, exit_zone=None, late=0):
        self.world, self.targets, self.zone, self.limit, self.late = world, targets, zone, limit, late
        self.tokens = {address: uuid.uuid4().bytes for address in targets}
        self.prefix = f"k{uuid.uuid4().hex[:8]}"
        self.exit_zone, self.exit_prefix = exit_zone, f"x{uuid.uuid4().hex[:8]}"
        self.names = 0
        self.rounds, self.started = 0, time.monotonic()
        self.done, self.paused = threading.Event(), threading.Event()
        self.threads = [threading.Thread(target=self._send, daemon=True),
                        threading.Thread(target=self._ask, daemon=True)]

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        for thread in self.threads:
            thread.join()
        end = uuid.uuid4().bytes
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.sendto(end, (ROUTER, 9))
        wait_until(lambda: any(payload == end for payload, _ in list(self.world.witness.datagrams)),
                   "the witness to catch up")

    @contextlib.contextmanager
    def pausing(self):
        """Sends and asks nothing meanwhile, once what is under way has had time to arrive."""
        self.paused.set()
        time.sleep(0.5)
        try:
            yield
        finally:
            self.paused.clear()

    def datagrams(self):
        """For each target, how many datagrams came from each source."""
        counts = {address: {} for address in self.targets}
        by_token = {token: address for address, token in self.tokens.items()}
        for payload, source in list(self.world.witness.datagrams):
            if (address := by_token.get(payload)) is not None:
                counts[address][source] = counts[address].get(source, 0) + 1
        return counts

    def strays(self):
        """How many datagrams came by a path other than the target's own."""
        return sum(count for address, sources in self.datagrams().items()
                   for source, count in sources.items() if source != self.targets[address])

    def names_elsewhere(self, own_server, prefix=None):
        """The probe's names that reached a DNS server other than the domain's own."""
        prefix = prefix or self.prefix
        return {query.name for server in self.world.dns_servers if server.address != own_server
                for query in list(server.queries) if query.name.startswith(prefix)}

    def exit_names_elsewhere(self, exit_server):
        """The probe's names of the exit's zone that reached a DNS server other than the exit's."""
        return self.names_elsewhere(exit_server, self.exit_prefix)

    def _send(self):
        deadline = time.monotonic() + self.limit
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            while not self.done.wait(0.001) and time.monotonic() < deadline:
                self.rounds += 0 if self.paused.is_set() else 1
                for address, token in self.tokens.items() if not self.paused.is_set() else ():
                    with contextlib.suppress(OSError):
                        sender.sendto(token, (address, 9))

    def _ask(self):
        deadline = time.monotonic() + self.limit
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.setblocking(False)
            while not self.done.wait(0.005) and time.monotonic() < deadline:
                server = resolver()
                if not server or self.paused.is_set():
                    continue
                time.sleep(self.late)
                self.names += 1
                names = [f"{self.prefix}-{self.names}.{self.zone}"]
                if self.exit_zone:
                    names.append(f"{self.exit_prefix}-{self.names}.{self.exit_zone}")
                for name in names:
                    with contextlib.suppress(OSError):
                        client.sendto(dns_query(name), (server, 53))
                with contextlib.suppress(OSError):
                    while client.recv(4096):
                        pass


class NameLeaked:
    """Whether a name of the probe's has reached another server than its own. Without the hold, names leak only in a
    moment of each death, before the engine holds them, and on a loaded machine the probe may ask none in it: it can
    take a few deaths."""

    most = 8

    def __init__(self, own_server):
        self.own_server = own_server

    def __call__(self, probe):
        return bool(probe.names_elsewhere(self.own_server))


class Probing:
    """For a scenario with an `office` and a `vps`, both connected: what the probe sees while something is done."""

    def own_dns(self):
        """The relay that the file names sends the domain's names to their own server, as resolved does: with or
        without resolved, a name that reaches any other server has leaked."""
        return self.office.dns

    def await_traffic(self, peer):
        known = len(self.world.witness.datagrams)
        wait_until(lambda: any(source == peer.client_address for _, source in self.world.witness.datagrams[known:]),
                   "a datagram through the new tunnel")

    def assert_no_false_end(self):
        """While the sessions stay on, nothing says that the exit is off or that the system is as it was before."""
        for text in "the exit is off", "the system is as it was before Nimbrel":
            self.assertNotIn(text, self.helper.logs())

    def probe_restarts(self, restarts, restart, what="restarts of the helper", late=0):
        """Ends the helper by `restart` each time, which returns when it began, and returns the strays and the names
        elsewhere. It prints them, with the times from that moment until both sessions are connected again."""
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        took = []
        with Probe(self.world, targets, self.office.domain, exit_zone=EXIT_ZONE, late=late) as probe:
            for _ in range(restarts):
                started = restart()
                for peer in (self.office, self.vps):
                    self.helper.wait_for(peer, "connected", timeout=60)
                took.append(time.monotonic() - started)
                for peer in (self.office, self.vps):
                    self.await_traffic(peer)
        own = self.own_dns().address
        strays, names = probe.strays(), len(probe.names_elsewhere(own))
        exit_names = len(probe.exit_names_elsewhere(self.vps.dns.address))
        total = sum(sum(sources.values()) for sources in probe.datagrams().values())
        took.sort()
        print(f"killswitch ({'with' if self.resolved else 'without'} resolved): {restarts} {what}, "
              f"{total} datagrams, {strays} by another path, {probe.names} names of each zone, {names} corporate and "
              f"{exit_names} of the exit to another resolver; "
              f"both connected again after median {took[len(took) // 2]:.2f} s, worst {took[-1]:.2f} s",
              file=sys.stderr)
        return strays, names + exit_names


class KillSwitch(Probing, Scenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def connect(self):
        self.helper.start()
        # Repairs wait for the engine to hear of a death, never for a check.
        self.helper.configure(self.office, self.vps, watchdog={"periodSeconds": 300})
        self.helper.connect(self.office, self.vps)

    def kill_and_await_return(self, program, peer):
        before = programs(program)
        os.kill(before[0], signal.SIGKILL)
        wait_until(lambda: programs(program) and programs(program) != before, f"a new {program}", timeout=60)
        self.helper.wait_for(peer, "connected", timeout=60)
        self.await_traffic(peer)

    def switch_off_and_on(self, probe):
        with probe.pausing():
            for peer in (self.office, self.vps):
                self.helper.order("setEnabled", peer.id, False)
            self.helper.connect(self.office, self.vps)
            prefix = self.own_dns().answer_prefix + "."
            wait_until(lambda: ask(resolver(), f"{uuid.uuid4().hex[:8]}.{self.office.domain}").startswith(prefix),
                       "the domain's names at their own server again")
        for peer in (self.office, self.vps):
            self.await_traffic(peer)

    def probe_deaths(self, kills, until=None):
        """Kills each program `kills` times, and with `until` again, up to `until.most` times in all, until
        `until(probe)` holds."""
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        own = self.own_dns().address
        with Probe(self.world, targets, self.office.domain) as probe:
            number = 0
            while number < kills or (until and not until(probe) and number < until.most):
                if number:
                    self.switch_off_and_on(probe)
                for program, peer in (("wireguard-go", self.vps), ("openfortivpn", self.office)):
                    self.kill_and_await_return(program, peer)
                number += 1
        strays, names = probe.strays(), len(probe.names_elsewhere(own))
        asked = {server.address for server in self.world.dns_servers for query in list(server.queries)
                 if query.name.startswith(probe.prefix) and server.address != own}
        total = sum(sum(sources.values()) for sources in probe.datagrams().values())
        print(f"killswitch ({'with' if self.resolved else 'without'} resolved): {number} kills of each program, "
              f"{total} datagrams, {strays} by another path, {probe.names} names, {names} to another resolver {sorted(asked)}",
              file=sys.stderr)
        return strays, names

    def test_no_datagram_and_no_name_takes_another_path_when_a_program_dies(self):
        with self.leaving_no_trace():
            self.connect()
            self.time_lookups()
            strays, names = self.probe_deaths(KILLS)
            self.assertEqual(strays, 0)
            self.assertEqual(names, 0)
            self.helper.stop()

    def time_lookups(self, count=200):
        """The domain's names still come promptly from their own server while the hold link routes them too."""
        took = []
        for number in range(count):
            started = time.monotonic()
            answer = ask(resolver(), f"t{number}-{uuid.uuid4().hex[:6]}.{self.office.domain}")
            took.append(time.monotonic() - started)
            self.assertTrue(answer.startswith(self.own_dns().answer_prefix + "."), answer)
        took.sort()
        print(f"killswitch ({'with' if self.resolved else 'without'} resolved): {count} lookups of the domain, "
              f"median {took[count // 2] * 1000:.2f} ms, worst {took[-1] * 1000:.2f} ms", file=sys.stderr)

    def kill_and_start_helper(self):
        """SIGKILL, and a new helper a second later, as the unit's own restart does: the programs stay meanwhile."""
        self.helper.kill()
        time.sleep(1)
        started = time.monotonic()
        self.helper.start()
        return started

    def test_no_datagram_and_no_name_takes_another_path_when_the_helper_restarts(self):
        with self.leaving_no_trace():
            self.connect()
            strays, names = self.probe_restarts(RESTARTS, self.kill_and_start_helper)
            self.assertEqual(strays, 0)
            self.assertEqual(names, 0)
            self.assertIn("blocks and exit settings are held until the first reconciliation", self.helper.logs())
            self.assert_no_false_end()
            self.helper.stop()

    def kill_twice_and_start_helper(self):
        """As `kill_and_start_helper`, with a second kill 0.17 to 0.41 s into the first restart's recovery."""
        self.helper.kill()
        time.sleep(1)
        started = time.monotonic()
        self.helper.launch()
        time.sleep(random.uniform(0.17, 0.41))
        self.helper.kill()
        time.sleep(1)
        self.helper.start()
        return started

    def test_a_second_kill_during_the_recovery_lets_nothing_out(self):
        with self.leaving_no_trace():
            self.connect()
            strays, names = self.probe_restarts(RESTARTS, self.kill_twice_and_start_helper, "double kills")
            self.assertEqual((strays, names), (0, 0))
            self.helper.stop()

    def test_without_held_protection_the_probe_sees_the_restart_leak(self):
        self.helper.environment = WITHOUT_HELD_PROTECTION
        self.connect()
        strays, names = self.probe_restarts(1, self.kill_and_start_helper)
        self.assertGreater(strays + names, 0)
        self.helper.stop()

    def test_a_route_that_another_program_deletes_is_back_at_once(self):
        """Both the route and the standby beneath it, for nothing else would let traffic take another path; the table
        of standby routes of our own refuses it until the repair, the corporate network's while the exit's halves
        stand too."""
        deletions = int(os.environ.get("NIMBREL_DELETIONS") or 3)
        self.connect()
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        with Probe(self.world, targets, self.office.domain) as probe:
            for _ in range(deletions):
                for address, peer in ((self.office.server, self.office), (INTERNET_HOST, self.vps)):
                    destination = route_to(address)
                    run(f"printf 'route del {destination}\\nroute del {destination} metric 4077\\n' | ip -batch -")
                    self.await_traffic(peer)
                    # Slower than a program that keeps deleting, which the helper answers only so often.
                    time.sleep(REPAIR_PACE)
            period = (time.monotonic() - probe.started) / probe.rounds
        strays = probe.strays()
        print(f"killswitch ({'with' if self.resolved else 'without'} resolved): {deletions} deletions by hand of each "
              f"route and its standby, {strays} datagrams by another path, about {strays * period * 1000 / (2 * deletions):.0f} ms "
              f"a deletion (one datagram every {period * 1000:.2f} ms)", file=sys.stderr)
        self.assertEqual(strays, 0)
        self.helper.stop()

    def test_a_tunnel_link_taken_down_is_repaired_at_once(self):
        """The kernel drops the link's routes and tells nobody of them; the standby routes refuse the traffic."""
        downs = int(os.environ.get("NIMBREL_DELETIONS") or 3)
        self.connect()
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        took = []
        with Probe(self.world, targets, self.office.domain) as probe:
            for _ in range(downs):
                for link, peer in (("ppp0", self.office), ("nimbrel-wg", self.vps)):
                    started = time.monotonic()
                    run(f"ip link set {link} down")
                    self.await_traffic(peer)
                    took.append(time.monotonic() - started)
                    self.helper.wait_for(peer, "connected", timeout=60)
                    time.sleep(REPAIR_PACE)
        strays = probe.strays()
        took.sort()
        print(f"killswitch ({'with' if self.resolved else 'without'} resolved): {downs} times each tunnel's link "
              f"taken down, {strays} datagrams by another path, traffic back through the tunnel after median "
              f"{took[len(took) // 2] * 1000:.0f} ms, worst {took[-1] * 1000:.0f} ms", file=sys.stderr)
        self.assertEqual(strays, 0)
        self.helper.stop()

    def test_without_the_standby_routes_the_probe_sees_the_leak(self):
        self.helper.environment = WITHOUT_STANDBY
        self.connect()
        strays, _ = self.probe_deaths(1)
        self.assertGreater(strays, 0)
        self.helper.stop()

    def test_without_the_hold_the_probe_sees_names_leak(self):
        if not self.resolved:
            self.skipTest("without resolved the relay refuses the names of a session that is down, and nothing is held")
        self.helper.environment = WITHOUT_HOLD
        self.connect()
        _, names = self.probe_deaths(1, until=NameLeaked(self.own_dns().address))
        self.assertGreater(names, 0)
        self.helper.stop()


class KillSwitchWithoutResolved(KillSwitch):
    resolved = False

    def test_no_datagram_and_no_name_takes_another_path_when_the_helper_restarts(self):
        super().test_no_datagram_and_no_name_takes_another_path_when_the_helper_restarts()

    def test_without_held_protection_the_probe_sees_the_restart_leak(self):
        super().test_without_held_protection_the_probe_sees_the_restart_leak()

    def test_no_datagram_and_no_name_takes_another_path_when_a_program_dies(self):
        super().test_no_datagram_and_no_name_takes_another_path_when_a_program_dies()

    def test_a_route_that_another_program_deletes_is_back_at_once(self):
        super().test_a_route_that_another_program_deletes_is_back_at_once()
