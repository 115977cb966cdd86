"""The installed helper with real tunnels: connecting, a country's direct list, and what a program's death lets by.

Run it with `tests/lab/enter python3 bench/sessions.py`. Its rows have the form of those of Figures.h.
"""
import base64
import errno
import ipaddress
import math
import os
import signal
import socket
import statistics
import subprocess
import time
from pathlib import Path

from lab import INTERNET_HOST, MACHINE, ROUTER, Helper, World, configuration, programs, run, wait_until
from lab.queries import dns_query
from scenarios.killswitch import Probe

ROUNDS = 9
NETWORKS = [f"{ipaddress.IPv4Address('45.16.0.0') + index * 512}/24" for index in range(20_000)]


def compare(what, measured, reference_name, reference, unit, at_most):
    ratio = measured / reference
    print(f"| {what} | {measured:.1f} {unit} | {reference_name}: {reference:.1f} {unit} | {ratio:.2f} | ≤ {at_most} | "
          f"{'met' if ratio <= at_most else '**missed**'} |", flush=True)


def report(what, measured, unit):
    print(f"| {what} | {measured:.1f} {unit} | | | | |", flush=True)


def medians(measure, rounds=ROUNDS):
    """`measure` returns a figure together with its reference, so that both meet the same load on the machine."""
    return [statistics.median(column) for column in zip(*(measure() for _ in range(rounds)))]


def now():
    return time.monotonic() * 1000


def moment_of(condition, pause=0.0005):
    deadline = now() + 30_000
    while not condition():
        assert now() < deadline, "waited 30 s in vain"
        time.sleep(pause)
    return now()


def source_for(address):
    """The source address that a packet would get; None when a reject route refuses it. Nothing is sent."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        return None if probe.connect_ex((address, 9)) == errno.EHOSTUNREACH else probe.getsockname()[0]


def switch_off():
    helper.order("disableAll")
    wait_until(lambda: not programs("wireguard-go", "openfortivpn"), "the programs to end")
    time.sleep(0.2)  # a WireGuard server ignores a handshake that follows another too closely


def ask_bare_wireguard(request):
    with socket.socket(socket.AF_UNIX) as control:
        if control.connect_ex("/run/wireguard/bare.sock"):
            return ""
        control.sendall(request.encode() + b"\n\n")
        return control.recv(4096).decode()


def bare_handshake():
    private, public, preshared = (base64.b64decode(key).hex()
                                  for key in (vps.client_key, vps.public_key, vps.preshared_key))
    settings = (f"set=1\nprivate_key={private}\npublic_key={public}\npreshared_key={preshared}\n"
                f"endpoint={vps.address}:{vps.port}\nallowed_ip=0.0.0.0/0\npersistent_keepalive_interval=25")
    start = now()
    program = subprocess.Popen(["wireguard-go", "bare"], env={**os.environ, "WG_PROCESS_FOREGROUND": "1"},
                               stdout=subprocess.DEVNULL)
    moment_of(lambda: "errno=0" in ask_bare_wireguard(settings))
    subprocess.run(["ip", "link", "set", "bare", "up"], check=True)
    end = moment_of(lambda: "last_handshake_time_sec=0" not in ask_bare_wireguard("get=1"))
    program.terminate()
    program.wait()
    return end - start


class Milestones:
    """The moments at which the steps of connecting the exit show on the machine, polled in one loop."""

    LINK = "/sys/class/net/nimbrel-wg"
    SOCKET = "/var/run/wireguard/nimbrel-wg.sock"

    def __init__(self):
        self.resolv_conf = Path("/etc/resolv.conf").read_text()
        self.steps = {"launch": self.launched, "control socket": lambda: os.path.exists(self.SOCKET),
                      "first handshake": self.handshaken, "routes": self.routed, "DNS": self.dns_moved,
                      "system settings": self.settings_made}
        self.moments = {}

    def launched(self):
        return os.path.exists(self.LINK)

    def handshaken(self):
        if not os.path.exists(self.SOCKET):
            return False
        with socket.socket(socket.AF_UNIX) as control:
            if control.connect_ex(self.SOCKET):
                return False
            control.sendall(b"get=1\n\n")
            reply = control.recv(65536).decode()
        return "last_handshake_time_sec=" in reply and "last_handshake_time_sec=0\n" not in reply

    @staticmethod
    def routed():
        return any(line.split()[:3] == ["nimbrel-wg", "00000000", "00000000"] and line.split()[7] == "00000080"
                   for line in Path("/proc/net/route").read_text().splitlines()[1:])

    def dns_moved(self):
        if not os.path.exists("/run/lab/resolved.log"):
            return Path("/etc/resolv.conf").read_text() != self.resolv_conf
        try:
            index = Path(f"{self.LINK}/ifindex").read_text().strip()
            return "DOMAINS=~." in Path(f"/run/systemd/resolve/netif/{index}").read_text()
        except FileNotFoundError:
            return False

    @staticmethod
    def settings_made():
        return Path("/proc/sys/net/ipv6/conf/eth0/disable_ipv6").read_text().strip() == "1"

    def poll(self, start):
        for step, reached in self.steps.items():
            if step not in self.moments and reached():
                self.moments[step] = now() - start

    def phases(self):
        """Each step's share: from the step seen before it to its own moment, in the order seen."""
        order = sorted(self.moments.items(), key=lambda item: item[1])
        shares = {step: moment - (order[index - 1][1] if index else 0) for index, (step, moment) in enumerate(order)}
        return [shares.get(step, math.nan) for step in self.steps] + [order[-1][1] if order else math.nan]


def connecting(machine):
    def measure():
        milestones = Milestones()
        start = now()
        helper.order("setEnabled", vps.id, True)
        # The helper is asked at every look: it answers from the snapshot that it has published, off the queue that
        # connects, in about 0.1 ms. Asked only every few looks, the row could take only the moments of those asks.
        while helper.session(vps)["status"] != "connected":
            assert now() < start + 30_000, "waited 30 s in vain"
            milestones.poll(start)
            time.sleep(0.0005)
        taken = now() - start
        milestones.poll(start)
        switch_off()
        bare = bare_handshake()
        switch_off()
        return taken, bare, *milestones.phases()

    helper.configure(vps)
    taken, bare, *phases, last = medians(measure)
    compare(f"setEnabled to connected, {machine}", taken, "bare wireguard-go to its handshake", bare, "ms", 3)
    for step, share in zip(Milestones().steps, phases):
        report(f"… {step}, {machine}", share, "ms")
    report(f"… from the last of them to connected, {machine}", taken - last, "ms")
    return taken


def ip_batch():
    start = now()
    subprocess.run(["ip", "-batch", "/run/lab/routes"], check=True)
    taken = now() - start
    run("ip route flush proto static")
    return taken


def large_direct_list():
    """The connection reset follows the routes within the same request, after the ledger and the log. Here it is seen
    from outside: from the moment that the last route is in the kernel to the moment that a connection into the first
    network is closed. ConnectionReset.cpp measures the reset on its own."""
    request = helper.encode("applyConfiguration", configuration(vps, direct=NETWORKS))
    ends = [network.replace("0/24", "1") for network in (NETWORKS[0], NETWORKS[-1])]

    def measure():
        reference = ip_batch()
        helper.configure(vps)
        helper.connect(vps)
        with socket.create_connection((NETWORKS[0].replace("0/24", "7"), 7), timeout=5) as moved:
            assert moved.getsockname()[0] == vps.client_address
            start = now()
            with helper.send(request) as answer:
                routed = moment_of(lambda: all(source_for(address) == MACHINE for address in ends), pause=0.001)
                closed = moment_of(lambda: moved.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == errno.ECONNABORTED,
                                   pause=0.0005)
                assert b'"ok"' in answer.readline()
        answered = now()
        assert int(run(f"ip route show proto 78 via {ROUTER} | wc -l")) >= len(NETWORKS)
        switch_off()
        return routed - start, reference, closed - routed, answered - start

    Path("/run/lab/routes").write_text("".join(f"route add {each} via {ROUTER} proto static\n" for each in NETWORKS))
    routed, reference, reset, answered = medians(measure, rounds=3)
    compare("20,000 direct networks, from the request to the kernel", routed, "ip -batch", reference, "ms", 3)
    report("… its last route in the kernel to a moved connection closed", reset, "ms")
    compare("… the answer to the request", answered / 1000, "limit", 20, "s", 1)
    compare("… the helper's peak resident size", helper.status("VmHWM") * 1024 / 1e6, "limit", 64, "MB", 1)


def kill(peer, program):
    """Returns the moment of the death of a program that had been up and idle."""
    switch_off()
    helper.connect(peer)
    time.sleep(1.5)
    victim, = programs(program)
    os.kill(victim, signal.SIGKILL)
    return now()


def until_refused(peer, program, address):
    death = kill(peer, program)
    return moment_of(lambda: source_for(address) is None, pause=0.0002) - death


def until_names_are_parked():
    """Asks for a second, and finds the last question that the physical network's DNS got to hear."""
    death, asked = kill(office, "openfortivpn"), {}
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        while (age := now() - death) < 1000:
            name = f"n{time.monotonic_ns()}.{office.domain}"
            asked[name] = age
            client.sendto(dns_query(name), ("127.0.0.53", 53))
            time.sleep(0.002)
    return max((asked.get(query.name, 0) for query in list(world.dns.queries)), default=0)


def gaps():
    helper.configure(office, vps)
    for what, measure in {
        "Death of wireguard-go to the first packet refused": lambda: until_refused(vps, "wireguard-go", INTERNET_HOST),
        "Death of openfortivpn to the first packet refused": lambda: until_refused(office, "openfortivpn", office.server),
        "Death of openfortivpn to the last name let by": until_names_are_parked,
    }.items():
        samples = [measure() for _ in range(ROUNDS)]
        report(f"{what} (worst of {ROUNDS}: {max(samples):.1f} ms)", statistics.median(samples), "ms")
    switch_off()


def restarts():
    """The helper SIGKILLed and started again a second later, as its unit does, while the probe sends and asks."""
    helper.configure(office, vps, watchdog={"periodSeconds": 300})
    helper.connect(office, vps)
    targets = {office.server: office.client_address, INTERNET_HOST: vps.client_address}
    took = []
    with Probe(world, targets, office.domain) as probe:
        for _ in range(ROUNDS):
            helper.kill()
            time.sleep(1)
            start = now()
            helper.start()
            for peer in (office, vps):
                helper.wait_for(peer, "connected", timeout=60)
            took.append(now() - start)
    report(f"Helper SIGKILLed, started again after 1 s: to both connected (worst of {ROUNDS}: {max(took):.1f} ms)",
           statistics.median(took), "ms")
    total = sum(sum(sources.values()) for sources in probe.datagrams().values())
    strays, names = probe.strays(), len(probe.names_elsewhere(office.dns.address))
    print(f"| … by another path meanwhile | {strays} of {total} datagrams, {names} of {probe.names} names | | | 0 | "
          f"{'met' if strays + names == 0 else '**missed**'} |", flush=True)
    switch_off()


world, helper = World(), Helper()
office, vps = world.gateway(1), world.exit(1)
helper.start()
bare_machine = connecting("without systemd-resolved")
run("start-resolved")
compare("setEnabled to connected, with systemd-resolved", connecting("with systemd-resolved"), "without it",
        bare_machine, "ms", 1.2)
gaps()
restarts()
large_direct_list()
helper.stop()
