"""The clean-up unit's last resort, packaging/nimbrel-release, on what a helper leaves when it can no longer run: it
puts the machine back by the kernel's marks and the helper's records alone, and leaves what others made."""
import base64
import json
import socket
import struct
from pathlib import Path

from lab import Scenario, machine_state, run
from lab.bundles import SOURCES

RELEASE = SOURCES / "packaging/nimbrel-release"
ADDRESS, ROUTE, ROUTER6 = "fd00:77::2", "fd01::", "fd00:77::1"


def helper_json(record):
    """As the helper writes its records: compact, and "/" escaped."""
    return json.dumps(record, separators=(",", ":")).replace("/", "\\/")


def attribute(kind, data):
    padded = data + b"\0" * (-len(data) % 4)
    return struct.pack("=HH", 4 + len(data), kind) + padded


def netlink(kind, body):
    return (struct.pack("=IHHII", 16 + len(body), kind, 0, 0, 0) + body).hex()


def ipv6_record(link):
    """The kernel's descriptions of a static address and a route through a router on the link, as the helper keeps
    them before it switches IPv6 off."""
    address = netlink(20, struct.pack("=BBBBI", socket.AF_INET6, 64, 0x80, 0, link) +
                      attribute(1, socket.inet_pton(socket.AF_INET6, ADDRESS)))
    route = netlink(24, struct.pack("=BBBBBBBBI", socket.AF_INET6, 64, 0, 0, 254, 3, 0, 1, 0) +
                    attribute(15, struct.pack("=I", 254)) + attribute(1, socket.inet_pton(socket.AF_INET6, ROUTE)) +
                    attribute(5, socket.inet_pton(socket.AF_INET6, ROUTER6)) + attribute(6, struct.pack("=I", 100)) +
                    attribute(4, struct.pack("=I", link)))
    return {"link": link, "messages": [address, route]}


class Release(Scenario):
    def test_puts_back_what_the_records_name_and_leaves_what_others_made(self):
        link = int(Path("/sys/class/net/eth0/ifindex").read_text())
        # The machine as others made it: a static IPv6 address and route, a rule and a route of their own in tables
        # that ours use too, resolved's settings of a network manager, a resolver file.
        run(f"ip -6 address add {ADDRESS}/64 dev eth0 nodad; ip -6 route add {ROUTE}/64 via {ROUTER6} metric 100")
        run("ip rule add priority 32764 table 79; ip route add unreachable 10.5.0.0/16 table 500")
        run("resolvectl dns eth0 192.168.77.1; resolvectl domain eth0 lan.example")
        Path("/etc/resolver").mkdir(exist_ok=True)
        Path("/etc/resolver/theirs.example").write_text("nameserver 10.0.0.1\n")
        resolv_conf = Path("/etc/resolv.conf")
        original = ({"linkTarget": str(resolv_conf.readlink())} if resolv_conf.is_symlink() else
                    {"contents": base64.b64encode(resolv_conf.read_bytes()).decode()})
        before = machine_state()

        # What a helper leaves: ours are marked, and each setting it changed has its record.
        for priority, table in (32762, "main"), (32763, 78), (32764, 79), (32765, 79):
            run(f"ip rule add priority {priority} table {table} protocol 78")
        run("ip rule add priority 32761 not fwmark 0x4e table main protocol 78; "
            "ip -6 rule add priority 32763 table 78 protocol 78")
        for table in "main", 78, 79, 500:
            run(f"ip route add unreachable 10.1.0.0/16 table {table} proto 78")
        run("ip route add unreachable 0.0.0.0/1 proto 78 metric 4077; nft add table ip nimbrel; "
            "nft add table ip nimbrel-fence")
        Path("/etc/resolver/corp1.example").write_text("# Managed by Nimbrel (C0).\nnameserver 10.20.0.53\n")
        Path("/var/lib/nimbrel").mkdir(parents=True, exist_ok=True)
        Path("/var/lib/nimbrel/resolv-conf.json").write_text(helper_json(original))
        resolv_conf.unlink()
        # As another program's rewrite of it is taken back while resolved runs.
        resolv_conf.write_text("# Written by nimbrel-helper so that names go to systemd-resolved while it is on; the "
                               "original comes back afterwards.\nnameserver 127.0.0.53\n")
        Path("/run/nimbrel").mkdir(exist_ok=True)
        Path("/run/nimbrel/resolved.json").write_text(helper_json({"eth0": {
            "addedDomains": ["~corp1.example"], "addedServers": ["10.9.9.9"], "gaveDefaultRoute": False,
            "hadDefaultRoute": True, "hiddenDomains": ["lan.example"], "index": link}}))
        run("resolvectl dns eth0 10.9.9.9 192.168.77.1; resolvectl domain eth0 '~corp1.example'; "
            "resolvectl default-route eth0 no")
        Path("/run/nimbrel/ipv6-eth0.json").write_text(helper_json(ipv6_record(link)))
        Path("/proc/sys/net/ipv6/conf/eth0/disable_ipv6").write_text("1")
        self.assertNotEqual(machine_state(), before)

        said = run(str(RELEASE))
        print(said)
        self.assertEqual(said, "nimbrel-release: машина отпущена без помощника: правил: 6, маршрутов: 5, фильтр пакетов снят, "
                               "NAT снят, "
                               "resolv.conf возвращён, файлов /etc/resolver: 1, DNS связи eth0 возвращён, "
                               "IPv6 включён на eth0")
        self.assertEqual(machine_state(), before)
        self.assertEqual(run("ip route show table 500"), "unreachable 10.5.0.0/16")
        self.assertNotIn("proto 78", run("ip -6 rule show"))
        self.assertEqual(run(str(RELEASE)), "nimbrel-release: после помощника ничего не осталось, ничего не менялось")
