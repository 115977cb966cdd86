"""The relay under a hostile load, and its neighbours: who may ask it, and who may leave through the exit."""
import socket
import subprocess
import sys
import time

from lab import INTERNET_HOST, Namespace, Scenario, guest_behind_shared_bridge, run, source_seen_by
from lab.queries import reply_to

NOBODY = 65534
# A header that promises one question, and a name that breaks off: 15 bytes that no reply can ever match.
GARBAGE = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05ab"

FLOOD = """
import os, socket, sys, time
garbage, query, seconds = bytes.fromhex(sys.argv[1]), sys.argv[2], float(sys.argv[3])
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end, sent = time.monotonic() + seconds, 0
while time.monotonic() < end:
    for _ in range(2):  # 200 garbage datagrams and 100 names a second
        sender.sendto(garbage, ("127.0.0.1", 53))
    labels = b"".join(bytes([len(part)]) + part.encode() for part in f"n{sent}.void.example".split("."))
    sender.sendto(os.urandom(2) + bytes.fromhex(query) + labels + b"\\0\\0\\1\\0\\1", ("127.0.0.1", 53))
    sent += 1
    time.sleep(0.01)
"""


def lookup(server, name, timeout=2):
    """The response code and the last address of the answer, or None when nothing came in time."""
    reply = reply_to(server, name, timeout)
    return reply and (reply[3] & 0xF, socket.inet_ntoa(reply[-4:]))


def flood_as_nobody(seconds):
    return subprocess.Popen([sys.executable, "-c", FLOOD, GARBAGE.hex(), "01000001000000000000", str(seconds)],
                            user=NOBODY, group=NOBODY)


class RelayUnderFlood(Scenario):
    resolved = False  # so that each user asks the relay itself

    def test_another_users_lookups_are_answered_while_nobody_floods_it(self):
        vps = self.world.exit(1)
        vps.dns.unanswered_zones = (".void.example",)
        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(vps)
            self.helper.connect(vps)
            self.assertEqual(lookup("127.0.0.1", "before.example.org"),
                             (0, vps.dns.address_of("before.example.org")))

            flood = flood_as_nobody(12)
            try:
                time.sleep(4)  # longer than the relay's deadline, so that every slot that it could take is taken
                answers = [lookup("127.0.0.1", f"name{number}.example.org") for number in range(40)]
            finally:
                flood.wait(20)
            expected = [(0, vps.dns.address_of(f"name{number}.example.org")) for number in range(40)]
            self.assertEqual(answers, expected)
            self.helper.stop()


class SharedNetworks(Scenario):
    def test_only_a_guest_of_the_shared_bridge_may_use_its_relay_and_the_exit(self):
        guest = guest_behind_shared_bridge()
        run("""ip netns add neighbour
               ip link add lan1 up type veth peer name eth0 netns neighbour
               ip address add 192.168.78.1/24 dev lan1
               ip -n neighbour address add 192.168.78.2/24 dev eth0
               ip -n neighbour link set eth0 up
               ip -n neighbour route add default via 192.168.78.1""")
        neighbour, vps = Namespace("neighbour"), self.world.exit(1)
        for host, router in ((guest, "172.17.0.1"), (neighbour, "192.168.78.1")):
            self.assert_becomes(lambda: host.run(f"ping -c1 -W1 {router} >/dev/null && echo up", check=False), "up")

        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(vps)
            self.helper.connect(vps)
            with guest.entered():
                self.assertEqual(source_seen_by(INTERNET_HOST, timeout=10), vps.client_address)
                self.assertEqual(lookup("172.17.0.1", "www.example.org", timeout=10),
                                 (0, vps.dns.address_of("www.example.org")))
            with neighbour.entered():
                self.assertIsNone(source_seen_by(INTERNET_HOST, timeout=2))
                self.assertIsNone(lookup("172.17.0.1", "www.example.org"))
                with socket.socket() as stream:
                    stream.settimeout(2)
                    self.assertNotEqual(stream.connect_ex(("172.17.0.1", 53)), 0)
            self.helper.kill()
            self.assertEqual(self.helper.cleanup(), 0)
