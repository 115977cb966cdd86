"""Corporate sessions and exits carry real traffic, each down its own path."""
from pathlib import Path

from lab import INTERNET_HOST, MACHINE, Scenario, configuration, resolve, run, source_seen_by, wait_until
from lab.helper import exit_endpoints

DIRECT_HOST = "45.7.0.1"


class Paths(Scenario):
    def test_two_offices_a_direct_list_and_the_exit_together(self):
        first, second, vps = self.world.gateway(1), self.world.gateway(2), self.world.exit(1)
        second.dns.records[second.domain] = "45.8.0.1"  # in none of the profile's networks
        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(first, second, vps, direct=["45.7.0.0/16", "bank.example"])
            self.helper.connect(vps, first, second)

            self.assertEqual(source_seen_by(first.server), first.client_address)
            self.assertEqual(source_seen_by(second.server), second.client_address)
            self.assertEqual(source_seen_by(resolve(f"git.{first.domain}")), first.client_address)
            self.assertEqual(source_seen_by(resolve(second.domain)), second.client_address)
            self.assertEqual(source_seen_by(DIRECT_HOST), MACHINE)
            self.assertEqual(source_seen_by(resolve("www.bank.example")), MACHINE)
            self.assertEqual(source_seen_by(INTERNET_HOST), vps.client_address)
            self.assertEqual({login.source for login in first.logins + second.logins}, {MACHINE})

            self.helper.order("setEnabled", first.id, False)
            self.assertEqual(source_seen_by(first.server), vps.client_address)
            self.assertEqual(source_seen_by(second.server), second.client_address)
            self.helper.order("setEnabled", second.id, False)
            self.helper.order("setEnabled", vps.id, False)

    def test_a_gateway_behind_the_exit_is_never_reached_without_it(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.world.run(f"""nft 'add table lab; add chain lab in {{ type filter hook input priority 0; }}
            add rule lab in ip saddr {MACHINE} ip daddr {office.address} counter'""")
        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(office, vps, direct=[office.address], changes={office: {"viaExit": True}})
            self.helper.order("setEnabled", office.id, True)
            self.assertIn("Turn on an exit", self.helper.session(office)["detail"])
            self.assertIsNone(source_seen_by(office.server))

            self.helper.connect(vps, office)
            self.assertEqual(source_seen_by(office.server), office.client_address)

            self.helper.order("setEnabled", vps.id, False)
            self.assertEqual(self.helper.session(office)["status"], "reconnecting")
            self.assertIsNone(source_seen_by(office.server))

            self.helper.connect(vps, office)
            self.helper.order("setEnabled", office.id, False)  # the program connects once more, to log out
            wait_until(lambda: "eth0" in run(f"ip route get {office.address}"), "the direct route to the gateway")

            self.helper.connect(office)
            self.helper.stop()

            self.helper.start()
            self.helper.wait_for(office, "connected")
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)
        self.assertEqual([login.source for login in office.logins], [vps.client_address] * 4)
        self.assertIn("counter packets 0 ", self.world.run("nft list table lab"))

    def test_a_masked_exit_without_keepalive_connects_and_says_it_is_not_disguised(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps, changes={vps: {"mask": True, "persistentKeepalive": 0}},
                              watchdog={"periodSeconds": 300})  # its probes would cause the handshake
        self.helper.connect(vps)
        self.assertIn("not disguised", self.helper.session(vps)["warnings"][0])
        self.assertTrue(exit_endpoints()[0].startswith("127.0.0.1:"), exit_endpoints())
        self.assertEqual(source_seen_by(INTERNET_HOST), vps.client_address)

    def test_servers_are_looked_up_at_a_distant_dns_while_everything_else_is_refused(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        distant = self.world.start_dns("45.0.9.53", "45.109")
        run(f"resolvectl dns eth0 {distant.address}; sysctl -qw net.ipv4.conf.all.rp_filter=1")
        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(office, vps)
            self.helper.connect(vps)
            self.helper.connect(office)
            for peer in (vps, office):
                self.assertEqual(self.world.who_was_asked(peer.host), {(distant.address, MACHINE)})
            self.assertEqual(source_seen_by(distant.address), vps.client_address)
            self.helper.stop()


class Failures(Scenario):
    def detail_of(self, peer):
        return wait_until(lambda: self.helper.session(peer).get("detail"), f"a detail on {peer.name}")

    def test_a_refused_login_is_not_tried_again(self):
        wrong, otp = self.world.gateway(1), self.world.gateway(2)
        self.helper.start()
        self.helper.configure(wrong, otp, changes={otp: {"username": "otp"}})
        wrong.password = "changed meanwhile"
        for office, detail in ((wrong, "did not accept the username or password"), (otp, "one-time code")):
            self.helper.order("setEnabled", office.id, True)
            session = self.helper.wait_for(office, "authFailed")
            self.assertIn(detail, session["detail"])
            self.assertNotIn("nextAttempt", session)
            self.assertIsNone(source_seen_by(office.server))

    def test_an_untrusted_certificate_gets_no_password_until_it_is_pinned(self):
        office = self.world.gateway(1)
        self.helper.start()
        self.helper.configure(office, changes={office: {"trustedCertificates": []}})
        self.helper.order("setEnabled", office.id, True)
        session = self.helper.wait_for(office, "certificateUntrusted")
        self.assertEqual([session[key] for key in ("certificateSHA256", "certificateSubject", "certificateIssuer")],
                         [office.fingerprint, f"CN={office.host}", f"CN={office.host}"])
        self.assertEqual(office.logins, [])

        self.helper.order("applyConfiguration", configuration(office))
        self.helper.connect(office)
        self.assertEqual(source_seen_by(office.server), office.client_address)

    def test_a_valid_certificate_passes_for_its_own_name_at_the_routed_address(self):
        office = self.world.gateway(1)
        run(f"""mkdir -p /etc/ssl/certs; cat {office.certificate} >>/etc/ssl/certs/ca-certificates.crt
                echo 45.0.0.99 {office.host} >>/etc/hosts""")
        self.world.dns.records["other.example.net"] = office.address
        self.helper.start()
        for host, status in ((office.host, "connected"), ("other.example.net", "certificateUntrusted")):
            self.helper.configure(office, changes={office: {"host": host, "trustedCertificates": []}})
            self.helper.order("setEnabled", office.id, True)
            self.helper.wait_for(office, status)
        self.assertIn("45.0.0.99", Path("/etc/hosts").read_text())

    def test_a_dead_gateway_is_tried_until_it_is_back(self):
        office = self.world.gateway(1)
        office.stop()
        self.helper.start()
        self.helper.configure(office)
        self.helper.order("setEnabled", office.id, True)
        self.assertIn("refused the connection", self.detail_of(office))
        self.assertEqual(self.helper.session(office)["status"], "connecting")
        self.assertIsNone(source_seen_by(office.server))

        office.start()
        self.assertNotIn("detail", self.helper.wait_for(office, "connected"))

    def test_a_single_device_gateway_that_kicks_twice_is_left_alone(self):
        office = self.world.gateway(1)
        self.helper.start()
        self.helper.configure(office, changes={office: {"singleDevice": True}})
        self.helper.connect(office)
        office.kick()
        self.assertIn("another device", self.detail_of(office))
        self.helper.wait_for(office, "connected")
        office.kick()
        self.assertEqual(self.helper.wait_for(office, "paused")["pause"], {"manual": True})
        self.assertIsNone(source_seen_by(office.server))

        self.helper.order("pause", office.id)
        self.helper.wait_for(office, "connected")

    def test_a_wrong_key_never_connects_and_lets_nothing_out(self):
        vps = self.world.exit(1)
        vps.client_key = run("wg genkey")
        self.helper.start()
        self.helper.configure(vps)
        self.helper.order("setEnabled", vps.id, True)
        self.assertIn("does not answer the WireGuard handshake", self.detail_of(vps))
        self.assertEqual(self.helper.session(vps)["status"], "connecting")
        self.assertIsNone(source_seen_by(INTERNET_HOST, timeout=0.5))

    def test_another_vpn_that_takes_all_traffic_is_a_conflict(self):
        vps = self.world.exit(1)
        run("""ip tuntap add tun7 mode tun; ip address add 10.77.0.2/32 dev tun7; ip link set tun7 up
               ip route add 0.0.0.0/1 dev tun7; ip route add 128.0.0.0/1 dev tun7""")
        self.helper.start()
        self.helper.configure(vps)
        with self.leaving_no_trace():
            self.helper.order("setEnabled", vps.id, True)
            self.assertIn("tun7", self.helper.wait_for(vps, "foreignVPNConflict")["detail"])
        # A failure that waits for the user holds no traffic back.
        run("ip link delete tun7")
        self.assertEqual(source_seen_by(INTERNET_HOST), MACHINE)
        self.assertEqual(self.helper.session(vps)["status"], "foreignVPNConflict")

    def test_a_tunnel_whose_link_was_set_down_is_no_conflict(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        for peer in (office, vps):
            run(f"ip link set {self.helper.session(peer)['interface']} down")
        for peer, address in ((office, office.server), (vps, INTERNET_HOST)):
            self.assert_becomes(lambda: source_seen_by(address, timeout=0.5), peer.client_address)
        self.assertNotIn("another VPN", self.helper.logs())


class NarrowPath(Scenario):
    """The world drops what is larger than 1400 bytes, and says nothing."""

    def assert_mtu_found(self, extra_rule, lowest):
        vps = self.world.exit(1)
        self.world.run(f"""nft 'add table lab; add chain lab in {{ type filter hook prerouting priority -500; }}
            add rule lab in iifname eth0 ip length > 1400 drop; {extra_rule}'""")
        run("ip link add guests up type bridge; ip address add 172.17.0.1/16 dev guests")  # whose TCP is clamped
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        wait_until(lambda: "tunnel MTU" in self.helper.logs(), "the measurement", timeout=60)
        mtu = int(Path("/sys/class/net/nimbrel-wg/mtu").read_text())
        self.assertIn(mtu, range(lowest, 1341))
        run(f"ping -c1 -W5 -M do -s {mtu - 28} {INTERNET_HOST}")
        self.assertIn(f"maxseg size set {mtu - 40}", run("nft list ruleset"))

    def test_measured_to_the_server(self):
        self.assert_mtu_found("", lowest=1340)

    def test_measured_inside_the_tunnel_when_the_server_answers_no_ping(self):
        # WireGuard pads to 16 bytes.
        self.assert_mtu_found("add rule lab in iifname eth0 ip protocol icmp drop", lowest=1325)
