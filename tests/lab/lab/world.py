import functools

from .gateway import Gateway
from .servers import DNSServer, Witness
from .system import Namespace, run
from .wireguard import ExitServer

MACHINE = "192.168.77.2"
ROUTER = "192.168.77.1"
INTERNET_HOST = "45.0.0.80"
GUEST_ROUTER = "172.17.0.1"
PEER_NAMES = {"exit1.example.net": "45.0.0.11", "exit2.example.net": "45.0.0.12",
              "vpn1.example.net": "45.0.0.21", "vpn2.example.net": "45.0.0.22"}


class World(Namespace):
    """Everything beyond the machine's cable. Exits and gateways, numbered 1 and 2, start when first asked for."""

    def __init__(self):
        super().__init__("world")
        self.dns_servers = []
        self.dns = self.start_dns(ROUTER, "45.100")
        with self.entered():
            self.witness = Witness()

    def start_dns(self, address, answer_prefix):
        with self.entered():
            self.dns_servers.append(DNSServer(address, answer_prefix, PEER_NAMES))
        return self.dns_servers[-1]

    @functools.cache
    def exit(self, number):
        return ExitServer(self, number, self.start_dns(f"45.0.{number}.53", f"45.{100 + number}"))

    @functools.cache
    def gateway(self, number):
        prefix = f"10.{10 + 10 * number}"
        return Gateway(self, number, prefix, self.start_dns(f"{prefix}.0.53", prefix))

    def who_was_asked(self, name):
        """Every (DNS server, source address) pair that saw a query for the name."""
        return {(server.address, source) for server in self.dns_servers for source in server.sources_of(name)}


def guest_behind_shared_bridge():
    """A guest whose packets the machine forwards, as a container or a virtual machine on a shared bridge."""
    run(f"""ip netns add guest
           ip link add guests up type bridge
           ip address add {GUEST_ROUTER}/16 dev guests
           ip link add port0 up master guests type veth peer name eth0 netns guest
           ip -n guest address add 172.17.0.2/16 dev eth0
           ip -n guest link set eth0 up
           ip -n guest route add default via {GUEST_ROUTER}
           echo 1 >/proc/sys/net/ipv4/ip_forward""")
    return Namespace("guest")
