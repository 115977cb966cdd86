"""What else an exit changes on the machine: IPv6, and the way out for its guests."""
import os
import socket
import sys
import threading
import time
from pathlib import Path

from lab import INTERNET_HOST, Scenario, ask, guest_behind_shared_bridge, run, source_seen_by


def reaches_ipv6_host():
    return run("ping -c1 -W1 2001:db8::80 >/dev/null && echo yes", check=False) == "yes"


class IPv6(Scenario):
    def test_is_off_while_the_exit_is_on_and_comes_back_whole(self):
        self.world.run("ip address add fd00:77::1/64 dev eth0 nodad; ip address add 2001:db8::80 dev lo")
        run("ip address add fd00:77::2/64 dev eth0 nodad; ip route add default via fd00:77::1")
        vps = self.world.exit(1)

        def crash_and_clean_up():
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)

        self.assert_becomes(reaches_ipv6_host, True)
        for end in (lambda: self.helper.order("disableAll"), self.helper.stop, crash_and_clean_up):
            with self.leaving_no_trace():
                if not self.helper.is_running():
                    self.helper.start()
                self.helper.configure(vps)
                self.helper.connect(vps)
                self.assertFalse(reaches_ipv6_host())

                run("echo 0 >/proc/sys/net/ipv6/conf/eth0/disable_ipv6")  # as a network manager does
                self.assert_becomes(lambda: run("cat /proc/sys/net/ipv6/conf/eth0/disable_ipv6"), "1")
                end()
            self.assert_becomes(reaches_ipv6_host, True)


def slow_nft():
    """nft that takes two seconds to make rules, as on a busy machine."""
    real = Path("/usr/sbin/nft").rename("/usr/sbin/nft.real")
    Path("/usr/sbin/nft").write_text(f'#!/bin/sh\ncase "$1" in "add table"*) sleep 2;; esac\nexec {real} "$@"\n')
    Path("/usr/sbin/nft").chmod(0o755)


FLUSH_SECONDS = float(os.environ.get("NIMBREL_FLUSH_SECONDS") or 6)
FLUSH_EVERY = 0.4
# The watchdog's period in the lab's configuration: a NAT put back only at its check is gone that long.
CHECK_PERIOD = 5


class Sharing(Scenario):
    def test_a_program_that_keeps_flushing_the_packet_filter(self):
        """Another program's `nft flush ruleset` 0.4 s after the guest's traffic came back each time, while a guest
        sends a datagram every millisecond: how long after each flush the guest's datagrams reach the internet
        through the exit again, translated, and their share."""
        guest, vps = guest_behind_shared_bridge(), self.world.exit(1)
        self.assert_becomes(lambda: guest.run("ping -c1 -W1 172.17.0.1 >/dev/null && echo up", check=False), "up")
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        with guest.entered():
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.assert_becomes(lambda: "masquerade" in run("nft list table ip nimbrel", check=False), True)
        sent, sending = [0], threading.Event()

        def send():
            while not sending.is_set():
                sender.sendto(b"guest %d" % sent[0], (INTERNET_HOST, 9))
                sent[0] += 1
                time.sleep(0.001)

        witness = self.world.witness.datagrams
        first = len(witness)
        seen = [first]

        def through_since(number):
            """Whether a datagram sent as `number` or later came through the exit, translated."""
            arrived, seen[0] = witness[seen[0]:], len(witness)
            return any(payload.startswith(b"guest ") and int(payload[6:]) >= number and source == vps.client_address
                       for payload, source in arrived)

        gaps = []
        with sender:
            thread = threading.Thread(target=send)
            thread.start()
            deadline = time.monotonic() + FLUSH_SECONDS
            while time.monotonic() < deadline:
                flushed = time.monotonic()
                run("nft flush ruleset")
                number = sent[0]  # what was sent before the flush had ended may have been translated still
                while not through_since(number) and time.monotonic() - flushed < CHECK_PERIOD + 1:
                    time.sleep(0.005)
                gaps.append(time.monotonic() - flushed)
                time.sleep(FLUSH_EVERY)
            time.sleep(0.5)
            sending.set()
            thread.join()
        time.sleep(0.5)
        through = sum(1 for payload, source in witness[first:]
                      if payload.startswith(b"guest ") and source == vps.client_address)
        told = self.helper.logs().count("another program removed the NAT for shared networks")
        gaps.sort()
        print(f"sharing (nft flush ruleset): {len(gaps)} flushes, the guest's traffic back after median "
              f"{gaps[len(gaps) // 2] * 1000:.0f} ms, worst {gaps[-1] * 1000:.0f} ms; {through} of {sent[0]} guest "
              f"datagrams through ({100 * through / sent[0]:.1f} %), {told} records", file=sys.stderr)
        # The NAT comes back when the helper hears of the flush, not at its next check: a NAT put back only there
        # leaves the guest without it for most of the period each time. A loaded machine slows the helper's hearing
        # and its nft, by far less.
        self.assertLess(gaps[-1], CHECK_PERIOD / 2)
        self.assertEqual(told, 1)


    def test_a_guest_behind_the_machine_uses_the_exit_and_its_dns(self):
        guest, vps = guest_behind_shared_bridge(), self.world.exit(1)
        # The guests' translation is in place before the exit's routes: a guest that connects at once loses nothing.
        slow_nft()
        self.assert_becomes(lambda: guest.run("ping -c1 -W1 172.17.0.1 >/dev/null && echo up", check=False), "up")
        self.assert_becomes(lambda: run("ip -6 -oneline address show scope link -tentative | wc -l"), "3")

        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(vps, changes={vps: {"mtu": 1300}})
            self.helper.connect(vps)
            with guest.entered():
                self.assertEqual(source_seen_by(INTERNET_HOST, timeout=1.5), vps.client_address)
                with socket.create_connection((INTERNET_HOST, 7), 10) as connection:
                    self.assertLessEqual(connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG), 1260)
                self.assertEqual(ask("172.17.0.1", "www.example.org"), vps.dns.address_of("www.example.org"))
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)
