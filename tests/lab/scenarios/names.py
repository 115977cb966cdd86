"""Which DNS server hears of which name.

NIMBREL_SOAK says for how many seconds the probe asks on the file's way: a few by default, 300 for the figures."""
import os
import signal
import sys
import time
from pathlib import Path

from lab import (MACHINE, ROUTER, Scenario, ask, asking_all_the_time, configuration, programs, resolve, run,
                 source_seen_by, wait_until)
from scenarios.killswitch import EXIT_ZONE, Probe, resolver
from scenarios.takeover import THEIRS, names_the_stub, write_as_another_program

SOAK = float(os.environ.get("NIMBREL_SOAK") or 5)
# An exit switched off and on again, as a user might, that long apart.
EXIT_OFF = 0.55


class NamesScenario(Scenario):
    def connect_both(self, relay=True):
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        if not relay:
            Path("/var/lib/nimbrel/no-dns-proxy").touch()
        self.helper.configure(self.office, self.vps, direct=["direct.example"])
        self.helper.connect(self.office, self.vps)
        self.assertEqual(self.helper.session(self.vps)["exitDNS"], "relay" if relay else "direct")

    def assert_asked_only_of(self, name, dns, source):
        self.assertEqual(resolve(name), dns.address_of(name), name)
        self.assertEqual(self.world.who_was_asked(name), {(dns.address, source)}, name)

    def assert_rebuilding_leaks_no_name(self, *zones):
        with asking_all_the_time(*zones):
            wait_until(lambda: self.vps.dns.sources_of(f"probe0.{zones[0]}"), "a probe through the exit")
            for rebuild in (self.kill_tunnel, self.change_profile):
                rebuild()
                self.helper.wait_for(self.vps, "connected")
                self.assertEqual(resolve("again.example.org"), self.vps.dns.address_of("again.example.org"))
        self.assertEqual(self.probes_outside_the_tunnels(), [])

        # The control: with the exit off, the same probes are seen.
        self.helper.order("disableAll")
        with asking_all_the_time(*zones):
            wait_until(self.probes_outside_the_tunnels, "a probe to reach the physical DNS")

    def probes_outside_the_tunnels(self):
        return [query for server in self.world.dns_servers for query in list(server.queries)
                if query.name.startswith("probe") and query.source == MACHINE]

    def kill_tunnel(self):
        self.vps.stop()
        # A helper that is busy just then must not matter: the protection is in place beforehand.
        self.helper.process.send_signal(signal.SIGSTOP)
        os.kill(*programs("wireguard-go"), signal.SIGKILL)
        time.sleep(0.3)
        self.helper.process.send_signal(signal.SIGCONT)
        self.helper.wait_for(self.vps, "reconnecting")
        self.assert_asked_only_of("meanwhile.direct.example", self.world.dns, MACHINE)
        self.vps.start()

    def change_profile(self):
        """A change of the profile makes the engine itself restart the tunnel."""
        old = programs("wireguard-go")
        self.helper.order("applyConfiguration", configuration(self.office, self.vps, direct=["direct.example"],
                                                              changes={self.vps: {"mtu": 1300}}))
        wait_until(lambda: programs("wireguard-go") not in ([], old), "a new wireguard-go")


class WithResolved(NamesScenario):
    def setUp(self):
        super().setUp()
        run("resolvectl domain eth0 lan")

    def test_each_name_reaches_only_its_own_dns(self):
        for relay in (True, False):
            with self.subTest(relay=relay), self.leaving_no_trace():
                self.connect_both(relay)
                self.assert_asked_only_of("git.corp1.example", self.office.dns, self.office.client_address)
                self.assert_asked_only_of("www.direct.example", self.world.dns, MACHINE)
                self.assert_asked_only_of("www.example.org", self.vps.dns, self.vps.client_address)
                self.assert_asked_only_of("printer.lan", self.vps.dns, self.vps.client_address)
                self.assertEqual(self.helper.session(self.vps)["warnings"], [])
                self.helper.order("disableAll")
                self.helper.stop()

    def test_the_route_is_there_when_a_direct_answer_arrives(self):
        self.connect_both()
        for number in range(100):
            address = ask("127.0.0.53", f"host{number}.direct.example")
            self.assertEqual(source_seen_by(address), MACHINE, address)
        self.assertEqual(source_seen_by(ask("127.0.0.53", "www.example.org")), self.vps.client_address)

    def test_rebuilding_the_tunnel_leaks_no_name(self):
        self.connect_both()
        self.assert_rebuilding_leaks_no_name("example.org", "lan")

    def test_rebuilding_the_tunnel_leaks_no_name_without_the_relay(self):
        self.connect_both(relay=False)
        self.assert_rebuilding_leaks_no_name("example.org", "lan")

    def test_corporate_names_go_nowhere_while_their_session_is_down(self):
        office = self.world.gateway(1)
        self.helper.start()
        self.helper.configure(office)
        self.helper.connect(office)
        with asking_all_the_time(office.domain):
            wait_until(lambda: office.dns.sources_of(f"probe0.{office.domain}"), "a probe through the gateway")
            self.helper.order("applyConfiguration", configuration(office, changes={office: {"username": "other"}}))
            wait_until(lambda: len(office.logins) == 2, "the restart")
            self.helper.wait_for(office, "connected")
        self.assertEqual(self.probes_outside_the_tunnels(), [])

        office.stop()
        self.helper.wait_for(office, "reconnecting")
        self.assertIsNone(resolve("down.corp1.example"))
        self.assertEqual(self.world.who_was_asked("down.corp1.example"), set())
        self.assert_asked_only_of("www.example.org", self.world.dns, MACHINE)

        office.start()
        self.helper.wait_for(office, "connected")
        self.assert_asked_only_of("back.corp1.example", office.dns, office.client_address)
        self.helper.order("disableAll")
        self.assert_asked_only_of("off.corp1.example", self.world.dns, MACHINE)


class WithoutResolved(NamesScenario):
    resolved = False

    def test_routes_and_the_exits_dns_work_and_the_session_says_what_does_not(self):
        with self.leaving_no_trace():
            self.connect_both()
            self.assert_asked_only_of("www.example.org", self.vps.dns, self.vps.client_address)
            self.assert_asked_only_of("www.direct.example", self.world.dns, MACHINE)
            self.assertEqual(source_seen_by(resolve("www.direct.example")), MACHINE)
            self.assertEqual(source_seen_by(self.office.server), self.office.client_address)
            self.assertIn("systemd-resolved is not running", self.helper.session(self.office)["detail"])
            self.assertEqual(self.helper.snapshot()["physical"]["dnsServers"], [ROUTER])
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)

    def test_rebuilding_the_tunnel_leaks_no_name(self):
        self.connect_both()
        self.assert_rebuilding_leaks_no_name("example.org")


class StartsAndTheFilesWay(NamesScenario):
    """With resolved: an office that starts beside the exit, and the way of another program's resolv.conf, where
    the file names the relay."""

    def probing(self):
        return Probe(self.world, {}, self.office.domain, exit_zone=EXIT_ZONE)

    @staticmethod
    def heard(server, probe, prefix=None):
        """The probe's names that reached the server, of its corporate zone unless told otherwise."""
        prefix = prefix or probe.prefix
        return {query.name for query in list(server.queries) if query.name.startswith(prefix)}

    def import_and_connect(self, *peers):
        """An import switches every session off; the user switches them on again."""
        self.helper.configure(self.office, self.vps, direct=["direct.example"])
        self.helper.connect(*peers)

    def test_a_starting_office_sends_none_of_its_names_to_the_exit(self):
        self.connect_both()
        # While the office is off its names go where the rest goes: what counts is from its "on" answer on.
        for what, restart, times in (("switched off and on", self.toggle_office, 10),
                                     ("imported", self.import_office, 5)):
            with self.subTest(what):
                with self.probing() as probe:
                    starts = [restart(probe) for _ in range(times)]
                    time.sleep(0.5)
                started = {name for name in self.heard(self.vps.dns, probe)
                           if any(first < self.number(name) <= last for first, last in starts)}
                print(f"names: an office {what} {times} times beside the exit: {len(started)} of "
                      f"{sum(last - first for first, last in starts)} of its names asked while it started reached "
                      f"the exit's DNS", file=sys.stderr)
                self.assertEqual(started, set())
                self.assertTrue(self.heard(self.office.dns, probe), "the office's names at its own DNS")

    @staticmethod
    def number(name):
        """The probe numbers its names in the order asked."""
        return int(name.split(".")[0].rsplit("-", 1)[1])

    def toggle_office(self, probe):
        """The numbers of the probe's names at the "on" answer and once it is connected."""
        self.helper.order("setEnabled", self.office.id, False)
        return self.start_office(probe)

    def import_office(self, probe):
        """The exit first, so that its DNS takes every other name while the office starts."""
        self.helper.configure(self.office, self.vps, direct=["direct.example"])
        self.helper.connect(self.vps)
        return self.start_office(probe)

    def start_office(self, probe):
        self.helper.order("setEnabled", self.office.id, True)
        first = probe.names
        self.helper.wait_for(self.office, "connected")
        return first, probe.names

    def test_the_files_way_keeps_the_split_with_the_exit_on_and_off(self):
        self.connect_both()
        write_as_another_program()
        wait_until(names_the_stub, "the file to lead to resolved again")
        self.import_and_connect(self.office, self.vps)
        self.assertEqual(resolver(), "127.0.0.1", "the file's way, which names the relay")

        with self.subTest("the exit on"):
            with self.probing() as probe:
                time.sleep(SOAK)
            at_the_exit = self.heard(self.vps.dns, probe)
            exit_names = self.heard(self.vps.dns, probe, probe.exit_prefix)
            print(f"names: the file's way for {SOAK:.0f} s: {len(at_the_exit)} of {probe.names} corporate names at "
                  f"the exit's DNS, {len(self.heard(self.office.dns, probe))} at the office's, {len(exit_names)} of "
                  f"the exit's at its own", file=sys.stderr)
            self.assertEqual(at_the_exit, set())
            self.assertTrue(self.heard(self.office.dns, probe), "corporate names at their own DNS")
            self.assertTrue(exit_names, "the exit's names at its own DNS")

        # The first exit that goes off leaves the file to resolved, and those that follow take resolved's way.
        with self.subTest("the exit off and on"):
            with self.probing() as probe:
                for _ in range(5):
                    self.helper.order("setEnabled", self.vps.id, False)
                    time.sleep(EXIT_OFF)
                    self.helper.order("setEnabled", self.vps.id, True)
                    self.helper.wait_for(self.vps, "connected")
            at_the_router = self.heard(self.world.dns, probe)
            print(f"names: 5 exits off for {EXIT_OFF} s on the file's way: {len(at_the_router)} of {probe.names} "
                  f"corporate names at the router's DNS", file=sys.stderr)
            self.assertEqual(at_the_router, set())
            self.assertTrue(self.heard(self.office.dns, probe), "corporate names at their own DNS")

        self.helper.order("disableAll")
        self.assertEqual(Path("/etc/resolv.conf").read_bytes(), THEIRS, "what the other program wrote")
