import os
import subprocess

from .system import run, wait_until


class ExitServer:
    """The real wireguard-go as exit number N. It does no NAT: servers see `client_address`."""

    def __init__(self, namespace, number, dns):
        self.id = f"E0000000-0000-0000-0000-{number:012}"
        self.name = f"Exit {number}"
        self.host = f"exit{number}.example.net"
        self.address = f"45.0.0.{10 + number}"
        self.port = 51820 + number
        self.client_address = f"10.9.{number}.2"
        self.inner_address = f"10.9.{number}.1"
        self.interface = f"exit{number}"
        self.dns = dns
        self.client_key, self._server_key, self.preshared_key = run("wg genkey; wg genkey; wg genpsk").split()
        self.public_key = run("wg pubkey", input=self._server_key)
        self._namespace = namespace
        self.start()

    def start(self):
        with self._namespace.entered():
            self._process = subprocess.Popen(["wireguard-go", self.interface], stdout=subprocess.DEVNULL,
                                             env={**os.environ, "WG_PROCESS_FOREGROUND": "1"})
        wait_until(lambda: os.path.exists(f"/run/wireguard/{self.interface}.sock"), "the exit server")
        self._namespace.run(f"""
            wg set {self.interface} private-key <(echo {self._server_key}) listen-port {self.port} \
                peer $(wg pubkey <<<{self.client_key}) preshared-key <(echo {self.preshared_key}) \
                allowed-ips {self.client_address}/32
            ip address add {self.inner_address}/24 dev {self.interface}
            ip link set {self.interface} up""")
        wait_until(lambda: self._namespace.run(f"ss -Hlun sport = {self.port}"), "the exit server's port")

    def endpoint_seen(self):
        """The client's address and port as the server last saw them: where it sends what the tunnel carries back."""
        return self._namespace.run(f"wg show {self.interface} endpoints").split()[-1]

    def stop(self):
        self._process.terminate()
        self._process.wait()

    def profile(self, **changes):
        return {"id": self.id, "name": self.name, "countryCode": "NL", "endpointHost": self.host,
                "endpointPort": self.port, "serverPublicKey": self.public_key,
                "tunnelAddress": f"{self.client_address}/32", "dnsServers": [self.dns.address], "mask": False,
                **changes}

    def secrets(self):
        return {"privateKey": self.client_key, "presharedKey": self.preshared_key}

    def client_text(self):
        return (f"[Interface]\nPrivateKey = {self.client_key}\nAddress = {self.client_address}/32\n"
                f"DNS = {self.dns.address}\n\n[Peer]\nPublicKey = {self.public_key}\n"
                f"PresharedKey = {self.preshared_key}\nEndpoint = {self.address}:{self.port}\nAllowedIPs = 0.0.0.0/0\n")
