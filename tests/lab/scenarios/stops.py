"""Under a booted systemd, a stop always releases the machine in time: with a bus daemon that has stopped answering,
and while systemd waits to start the helper again. Restarts keep the protection (restarts.py)."""
import re
import sys
import time

from pathlib import Path

from lab import machine_state, run, wait_until
from lab.systemd import UNIT, BootedScenario, booted, resolved_is_on_the_bus
from scenarios.systemd import install_as_the_readme_says

STOP_UNIT = "nimbrel-stop"


def ours():
    """Every rule, route and packet-filter table of ours, one a line."""
    return run("ip route show table all proto 78; ip rule show | grep 'proto 78' || true; "
               "nft list tables | grep -w nimbrel || true").splitlines()


def resolveds_global_servers():
    return booted("resolvectl dns | sed -n 's/^Global: *//p'")


def ipv6_off():
    return run("grep -l 1 /proc/sys/net/ipv6/conf/*/disable_ipv6 || true").splitlines()


class BootedStops(BootedScenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def connect(self):
        install_as_the_readme_says()
        self.helper.configure(self.office, self.vps)
        self.helper.connect(self.office, self.vps)
        self.assertNotEqual(ours(), [])
        self.assertNotEqual(ipv6_off(), [])

    def stop_journal(self):
        return booted(f"journalctl -u {STOP_UNIT} -o cat --no-pager", check=False)

    def test_a_stop_with_a_bus_that_never_answers_ends_in_time_and_leaves_nothing_of_ours(self):
        before_ipv6 = ipv6_off()
        self.connect()
        # Its established connections stay, and are never answered.
        booted("systemctl kill -s STOP dbus.service")
        self.addCleanup(booted, "systemctl kill -s CONT dbus.service", check=False)
        began = time.monotonic()
        # systemd's own limit, TimeoutStopSec=, is well beyond the stop's; the unit's earlier one was 90 s.
        booted(f"systemctl stop --no-block {UNIT}")
        wait_until(lambda: self.helper.state() in ("inactive", "failed"), "the stop to end", timeout=120)
        took = time.monotonic() - began
        left = ours()
        print(f"a stop with dbus-daemon stopped: {took:.1f} s, {len(left)} rules, routes and tables of ours left, "
              f"status {booted(f'systemctl show -p ExecMainStatus --value {UNIT}')}", file=sys.stderr)
        print(self.helper.output()[-1500:], file=sys.stderr)
        self.assertLess(took, 30)
        self.assertEqual((left, ipv6_off()), ([], before_ipv6))
        # resolved's settings cannot be put back without the bus: the journal names them, and the status is 3.
        self.assertRegex(self.helper.output(), "(?m)^остановлен, но не всё удалось вернуть как было: .*resolved")
        self.assertEqual(booted(f"systemctl show -p ExecMainStatus --value {UNIT}"), "3")

    def test_a_stop_while_systemd_waits_to_start_the_helper_again_releases_the_machine(self):
        untouched = machine_state()
        self.connect()
        booted(f"systemctl kill -s KILL {UNIT}")
        wait_until(lambda: booted(f"systemctl show -p SubState --value {UNIT}") == "auto-restart",
                   "systemd to wait before it starts the helper again", timeout=10)
        booted(f"systemctl stop {UNIT}")
        self.assertEqual(self.helper.state(), "inactive")
        left = ours()
        print(f"a stop within RestartSec: {len(left)} rules, routes and tables of ours left", file=sys.stderr)
        print(self.stop_journal(), file=sys.stderr)
        self.assertEqual(left, [])
        self.assert_becomes(machine_state, untouched, timeout=10)
        self.assertEqual(len(re.findall("(?m)^машина отпущена без помощника: ", self.stop_journal())), 1)

    def test_restarts_keep_the_protection_and_a_running_helper_undoes_its_stop_itself(self):
        self.connect()
        held = ours()
        for restart in f"systemctl restart {UNIT}", f"systemctl kill -s KILL {UNIT}":
            before = self.helper.main_pid()
            booted(restart)
            self.helper.await_restart(before)
            self.assertNotRegex(self.stop_journal(), "машина отпущена|после помощника", restart)
            self.helper.wait_for(self.office, "connected")
            self.helper.wait_for(self.vps, "connected")
        self.assertEqual(sorted(ours()), sorted(held))
        self.helper.stop()
        self.assertNotRegex(self.stop_journal(), "машина отпущена|после помощника")
        self.assertEqual(ours(), [])

    def test_resolved_keeps_no_server_of_ours_after_the_stop(self):
        """A resolved that starts while the relay stands in reads the file and takes the relay for a server of its
        own, and keeps it once the file is its link again."""
        before = resolveds_global_servers()
        self.connect()
        booted("systemctl stop systemd-resolved")
        wait_until(lambda: "nameserver 127.0.0.1" in Path("/etc/resolv.conf").read_text(), "the relay in the file")
        # resolved reads the file as it starts; somebody else then makes the file its link again at once.
        booted("systemctl start systemd-resolved; ln -sfn /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf")
        wait_until(resolved_is_on_the_bus, "systemd-resolved's name on the bus")
        self.assertIn("127.0.0.1", resolveds_global_servers())
        self.helper.stop()
        self.assertEqual(resolveds_global_servers(), before)
