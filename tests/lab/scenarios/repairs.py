"""Whatever breaks, traffic returns to its path without a request from anyone."""
import ipaddress
import os
import signal
import socket
import sys
import time
from pathlib import Path

from lab import (INTERNET_HOST, MACHINE, ROUTER, Scenario, configuration, programs, resolve, run, source_seen_by,
                 wait_until)

DIRECT, DIRECT_HOST = "45.7.0.0/16", "45.7.0.1"
PERIOD = 5  # of the watchdog in the lab


class BothUp(Scenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(self.office, self.vps, direct=[DIRECT])
        self.helper.connect(self.office, self.vps)
        self.assert_recovers()

    def restart_timers(self, **periods):
        self.helper.order("applyConfiguration", configuration(self.office, self.vps, direct=[DIRECT], watchdog=periods))

    def paths(self):
        return [source_seen_by(host, timeout=0.5) for host in (self.office.server, DIRECT_HOST, INTERNET_HOST)]

    def statuses(self):
        return [self.helper.session(peer)["status"] for peer in (self.office, self.vps)]

    def assert_recovers(self, machine=MACHINE):
        self.assert_becomes(self.paths, [self.office.client_address, machine, self.vps.client_address], timeout=45)
        self.assert_becomes(self.statuses, ["connected", "connected"])
        self.assert_resolved_by(self.vps.dns, "www.example.org")
        if self.resolved:
            self.assert_resolved_by(self.office.dns, "git.corp1.example")

    def assert_resolved_by(self, dns, name):
        self.assert_becomes(lambda: resolve(name), dns.address_of(name))

    def wait_for_record(self, text):
        wait_until(lambda: text in Path("/var/log/nimbrel/watchdog.log").read_text(), f"the record “{text}”")

    def while_the_helper_is_busy(self, command, seconds=0):
        self.helper.process.send_signal(signal.SIGSTOP)
        output = run(command)
        time.sleep(seconds)
        self.helper.process.send_signal(signal.SIGCONT)
        return output


class Repairs(BothUp):
    def test_killed_programs(self):
        for name in ("wireguard-go", "openfortivpn"):
            old = programs(name)
            os.kill(*old, signal.SIGKILL)
            wait_until(lambda: programs(name) not in ([], old), f"a new {name}")
            self.assert_recovers()

    def test_deleted_routes(self):
        routes, before = run("ip -4 route"), programs("wireguard-go", "openfortivpn")
        self.while_the_helper_is_busy(f"""
            for route in 0.0.0.0/1 128.0.0.0/1 {DIRECT} {self.office.network} {self.office.address} {self.vps.address}
                do ip route delete $route
            done""")
        self.assert_recovers()
        self.assertEqual(run("ip -4 route"), routes)
        self.assertEqual(programs("wireguard-go", "openfortivpn"), before)

    def test_an_exit_that_brings_nothing_back_is_reconnected(self):
        """Its server's replies go nowhere while its handshakes are still young, at a watchdog period of 300 s."""
        self.restart_timers(periodSeconds=300)
        self.world.run(f"nft add table inet silence; nft add chain inet silence out '{{ type filter hook output "
                       f"priority 0; }}'; nft add rule inet silence out udp sport {self.vps.port} drop")
        began = time.monotonic()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            def reconnects():
                sender.sendto(b"anyone?", (INTERNET_HOST, 9))
                return self.helper.session(self.vps)["status"] != "connected"
            wait_until(reconnects, "the exit to reconnect", timeout=60)
        took = time.monotonic() - began
        self.world.run("nft delete table inet silence")
        print(f"repairs: an exit whose server's replies are dropped reconnects after {took:.1f} s", file=sys.stderr)
        self.assertGreater(took, 20)
        self.assertLess(took, 30)
        self.assert_recovers()

    def test_a_deleted_direct_route_is_told_of_only_while_its_check_is_on(self):
        told = {}
        for check in (False, True):
            self.helper.order("applyConfiguration", configuration(
                self.office, self.vps, direct=[DIRECT], watchdog={"periodSeconds": PERIOD, "checks": {"directRoutes": check}}))
            self.assert_becomes(lambda: DIRECT in run("ip -4 route show proto 78"), True)
            said = lambda: [line for line in self.helper.logs().splitlines() if "another program" in line]
            before = said()
            run(f"ip route delete {DIRECT}")
            time.sleep(1)
            told[check] = [line for line in said() if line not in before]
            self.assertEqual(DIRECT in run("ip -4 route show proto 78"), check)
        print(f"repairs (a deleted direct route): with directRoutes off {told[False]}, on {told[True]}", file=sys.stderr)
        self.assertEqual(told[False], [], "nothing was put back, and nothing is said to be")
        self.assertEqual(len(told[True]), 1)
        self.assertIn(f"another program removed Nimbrel routes: {DIRECT}", told[True][0])
        self.assertIn(f"put back at once: {DIRECT}", told[True][0])

    def test_reverted_link_dns(self):
        settings = "resolvectl dns; resolvectl domain; resolvectl default-route"
        wanted = run(settings)
        self.while_the_helper_is_busy(f"""for link in $(ls /sys/class/net | grep -vx lo); do resolvectl revert $link; done
                                          resolvectl dns eth0 {ROUTER}""")
        self.assert_becomes(lambda: run(settings), wanted)
        self.assert_recovers()

    def test_a_resolv_conf_that_bypasses_resolved_is_taken_back_and_then_put_back(self):
        run(f"rm /etc/resolv.conf; echo nameserver {ROUTER} >/etc/resolv.conf")
        self.assert_becomes(lambda: Path("/etc/resolv.conf").read_text().count("nameserver 127.0.0.53"), 1)
        self.assert_recovers()
        self.assertEqual(self.helper.session(self.office).get("detail"), None)
        self.assertEqual(self.helper.session(self.vps)["warnings"], [])

        self.helper.order("disableAll")
        self.assert_becomes(lambda: Path("/etc/resolv.conf").read_text(), f"nameserver {ROUTER}\n")


class WithoutResolved(BothUp):
    resolved = False

    def test_an_overwritten_resolv_conf(self):
        run(f"echo nameserver {ROUTER} >/etc/resolv.conf")
        self.assert_recovers()


class NetworkChanges(BothUp):
    plug_in = f"ip link set eth0 up; ip route add default via {ROUTER}"

    def test_the_link_goes_down_and_up(self):
        run("ip link set eth0 down")
        self.wait_for_record("waiting for the network")
        time.sleep(PERIOD)
        run(self.plug_in)
        self.assert_recovers()

    def test_a_tick_that_comes_before_the_monitor_sees_no_foreign_vpn(self):
        for attempt in range(3):  # a busy machine may miss the moment
            # The timers start anew: the monitor comes after 3 and 6 s, the tick after 5 s.
            self.restart_timers(periodSeconds=PERIOD, pingPeriodSeconds=10 + attempt)
            time.sleep(3.7)
            self.while_the_helper_is_busy("ip link set eth0 down", seconds=2)
            wait_until(lambda: "physical" not in self.helper.snapshot(), "the monitor to notice")
            run(self.plug_in)
            self.assert_recovers()
            if f"route {self.office.address} → {ROUTER} did not come up" in self.helper.logs():
                return
        self.fail("no tick met the dead link")

    def test_the_link_flaps_unnoticed(self):
        # Were the exit's packets to its server to fall into its own halves while the link is gone, the server would
        # come to answer the tunnel's address, through the tunnel.
        output = self.while_the_helper_is_busy(f"""ip link set eth0 down; ip route get {self.vps.address} 2>&1 || true
                                                   {self.plug_in}; ip link show eth0""", seconds=1)
        self.assertNotIn("nimbrel-wg", output)
        self.assert_recovers()

    def test_a_new_address_and_router(self):
        self.world.run("ip address add 192.168.88.1/24 dev eth0")
        self.world.start_dns("192.168.88.1", "45.108")
        run("""ip -4 address flush dev eth0
               ip address add 192.168.88.2/24 dev eth0
               ip route add default via 192.168.88.1
               resolvectl dns eth0 192.168.88.1""")
        self.world.run(f"ip address delete {ROUTER}/24 dev eth0")
        self.assert_recovers(machine="192.168.88.2")
        self.assertNotIn(ROUTER, run("ip -4 route"))

    def test_a_foreign_full_tunnel_stops_the_exit_once(self):
        run("""ip tuntap add other0 mode tun
               ip link set other0 up
               ip route replace 0.0.0.0/1 dev other0
               ip route replace 128.0.0.0/1 dev other0""")
        self.helper.wait_for(self.vps, "foreignVPNConflict")
        self.assert_becomes(lambda: programs("wireguard-go"), [])
        routes = run("ip -4 route")
        time.sleep(2 * PERIOD + 1)

        self.assertEqual(self.statuses(), ["connected", "foreignVPNConflict"])
        self.assertEqual(self.helper.logs().count("conflict with another VPN, no retries"), 1)
        self.assertEqual(run("ip -4 route"), routes)
        self.assertEqual(routes.count("/1 dev other0"), 2)
        self.assertEqual(source_seen_by(self.office.server), self.office.client_address)


class Probe(BothUp):
    def verdicts(self):
        """Each line's verdict, after checking with a real connection that it names the right interface."""
        verdicts = []
        for peer in (self.office, self.vps):
            for line in self.helper.request("probe", peer.id)["probe"]["_0"]["lines"]:
                verdicts.append(line["verdict"])
                if line["address"] == "127.0.0.1":
                    continue
                source = None
                # What a route of another program would take past its tunnel, the fence's packet filter refuses.
                refused = line["verdict"] == "problem" and line["expected"] != line["interface"] == "eth0"
                if "reject" not in line["note"] and not refused:
                    source = run(f"ip -4 -brief address show {line['interface']}").split()[2].split("/")[0]
                self.assertEqual(source_seen_by(line["address"]), source, line)
        return verdicts

    def test_the_report_agrees_with_where_packets_go(self):
        self.world.run("ip route add local 1.1.1.1 dev lo")
        self.assertEqual(self.verdicts(), ["ok"] * 8)

        # The watchdog must not repair what the probe is to find. A route of ours that is deleted or replaced comes
        # back at once, so other programs' routes, more specific than ours, take the traffic instead.
        self.restart_timers(periodSeconds=300)
        office_halves = ipaddress.ip_network(self.office.network).subnets()
        direct_halves = ipaddress.ip_network(DIRECT).subnets()
        run("\n".join([*(f"ip route add {half} via {ROUTER}" for half in office_halves),
                        "ip route add unreachable 1.1.1.1",
                        *(f"ip route add {half} dev nimbrel-wg" for half in direct_halves)]))
        self.assertEqual(self.verdicts(), ["ok", "problem", "ok"] + ["ok", "problem", "ok", "ok", "problem"])
