"""What is meant for a tunnel never goes straight out while its session is on."""
import os
import signal

from lab import (INTERNET_HOST, MACHINE, Scenario, configuration, programs, resolve, source_seen_by, wait_until,
                 watching_sources)


class Leaks(Scenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()

    def let_datagrams_through(self, peer):
        datagrams = self.world.witness.datagrams
        known = len(datagrams)
        wait_until(lambda: any(source == peer.client_address for _, source in datagrams[known:]), "a datagram")

    def sources_during_restart(self, peer, address, change, **profile):
        """A change of a connection field makes the engine restart the program."""
        self.helper.configure(peer, changes={peer: profile})
        self.helper.connect(peer)
        before = programs("wireguard-go", "openfortivpn")
        with watching_sources(self.world, address) as sources:
            self.helper.order("applyConfiguration", configuration(peer, changes={peer: profile | change}))
            self.helper.wait_for(peer, "connected")
            self.let_datagrams_through(peer)
        self.assertTrue(set(programs("wireguard-go", "openfortivpn")) - set(before), "no new program")
        return sources

    def restarts(self):
        return ((self.office, self.office.server, {"username": "another"}), (self.vps, INTERNET_HOST, {"mtu": 1380}))

    def test_an_ordered_restart_leaks_nothing(self):
        for peer, address, change in self.restarts():
            self.assertEqual(self.sources_during_restart(peer, address, change), {peer.client_address})

    def test_the_same_restart_without_reject_routes_is_seen_to_leak(self):
        for peer, address, change in self.restarts():
            sources = self.sources_during_restart(peer, address, change, checkOverrides={"blackhole": "off"})
            self.assertEqual(sources, {peer.client_address, MACHINE})

    def test_a_switch_of_exits_leaks_nothing(self):
        other = self.world.exit(2)
        with self.leaving_no_trace():
            self.helper.configure(self.office, self.vps, other, changes={self.office: {"viaExit": True}})
            self.helper.connect(self.vps, self.office)
            with watching_sources(self.world, INTERNET_HOST, self.office.address) as sources:
                self.let_datagrams_through(self.vps)
                self.helper.connect(other)
                self.assert_becomes(lambda: self.office.logins[-1].source, other.client_address)
                self.let_datagrams_through(other)
            self.assertEqual(sources, {self.vps.client_address, other.client_address})
            self.assertEqual(self.helper.session(self.vps)["status"], "disconnected")
            self.assertEqual(resolve("www.example.org"), other.dns.address_of("www.example.org"))
            self.assertNotIn("the exit is off", self.helper.logs())
            self.helper.order("disableAll")

    def test_when_a_program_dies_its_traffic_is_refused_until_it_is_back(self):
        for peer, address, program in ((self.office, self.office.server, "openfortivpn"),
                                       (self.office, self.office.server, "pppd"),
                                       (self.vps, INTERNET_HOST, "wireguard-go")):
            self.helper.configure(peer, watchdog={"periodSeconds": 300})  # not by its next check
            self.helper.connect(peer)
            self.assert_becomes(lambda: len(programs(program)), 1)
            os.kill(programs(program)[0], signal.SIGKILL)
            self.helper.wait_for(peer, "reconnecting")
            with watching_sources(self.world, address) as sources:
                self.helper.wait_for(peer, "connected")
                self.let_datagrams_through(peer)
            self.assertEqual(sources, {peer.client_address}, program)


class Undoing(Scenario):
    def connect_all(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps, direct=["45.7.0.0/16", "bank.example"])
        self.helper.connect(office, vps)
        self.assertEqual(source_seen_by(resolve("www.bank.example")), MACHINE)
        return office, vps

    def test_sigterm_undoes_everything_and_the_next_start_brings_it_back(self):
        with self.leaving_no_trace():
            peers = self.connect_all()
            self.helper.stop()
        self.helper.start()
        for peer in peers:
            self.helper.wait_for(peer, "connected")

    def test_cleanup_undoes_what_a_killed_helper_left(self):
        with self.leaving_no_trace():
            self.connect_all()
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)

    def test_a_start_after_a_kill_replaces_the_orphaned_programs(self):
        with self.leaving_no_trace():
            office, vps = self.connect_all()
            self.helper.kill()
            self.helper.start()
            for peer, address in ((office, office.server), (vps, INTERNET_HOST)):
                self.helper.wait_for(peer, "connected")
                self.assertEqual(source_seen_by(address), peer.client_address)
            self.helper.stop()
