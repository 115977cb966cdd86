"""Which DNS server hears of which name."""
import os
import signal
import time
from pathlib import Path

from lab import (MACHINE, ROUTER, Scenario, ask, asking_all_the_time, configuration, programs, resolve, run,
                 source_seen_by, wait_until)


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
