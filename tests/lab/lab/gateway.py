"""As much of an SSL-VPN gateway as the real openfortivpn needs."""
import collections
import contextlib
import os
import select
import socket
import ssl
import struct
from urllib.parse import parse_qsl

from .ppp import ACK, IP, IPCP, NAK, REQ, control, tun_open, tun_up
from .system import in_background, run

COOKIE = "SVPNCOOKIE=lab"
Login = collections.namedtuple("Login", "username password source")


class Gateway:
    """Gateway number N, in front of `network`. Servers see `client_address`. The user "otp" is asked for a code."""

    def __init__(self, namespace, number, network_prefix, dns):
        self.id = f"C0000000-0000-0000-0000-{number:012}"
        self.name = f"Office {number}"
        self.host = f"vpn{number}.example.net"
        self.address = f"45.0.0.{20 + number}"
        self.port = 10443
        self.password = f"lab-password-{number}"
        self.client_address = f"10.212.{number}.2"
        self.inner_address = f"10.212.{number}.1"
        self.network = f"{network_prefix}.0.0/16"
        self.server = f"{network_prefix}.0.80"
        self.domain = f"corp{number}.example"
        self.dns = dns
        self.logins = []
        self.logouts = []  # the source of each
        self.certificate = f"/run/lab/gateway{number}.pem"
        self.fingerprint = self._make_certificate()
        self._namespace = namespace
        self._connections = set()
        self.start()

    def start(self):
        with self._namespace.entered():
            self._listener = socket.create_server((self.address, self.port))
            in_background(self._accept, self._listener)

    def stop(self):
        self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()
        self.kick()

    def kick(self):
        """Closes the sessions, as a login from another device does."""
        for connection in list(self._connections):
            with contextlib.suppress(OSError):
                socket.socket.shutdown(connection, socket.SHUT_RDWR)

    def profile(self, **changes):
        return {"id": self.id, "name": self.name, "host": self.host, "port": self.port, "username": "user",
                "trustedCertificates": [self.fingerprint], "addresses": [self.network], "domains": [self.domain],
                **changes}

    def secrets(self):
        return {"password": self.password}

    def _make_certificate(self):
        run(f"openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN={self.host} "
            f"-addext subjectAltName=DNS:{self.host} -keyout {self.certificate}.key -out {self.certificate}")
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(self.certificate, self.certificate + ".key")
        return run(f"openssl x509 -in {self.certificate} -outform der | sha256sum")[:64]

    def _accept(self, listener):
        with contextlib.suppress(OSError):
            while True:
                in_background(self._serve, listener.accept()[0])

    def _serve(self, plain):
        with contextlib.suppress(OSError, EOFError), self._tls.wrap_socket(plain, server_side=True) as connection:
            self._connections.add(connection)
            try:
                Conversation(self, connection).hold()
            finally:
                self._connections.discard(connection)


class Conversation:
    """One client's HTTP requests, and then its PPP packets."""

    def __init__(self, gateway, connection):
        self.gateway = gateway
        self.connection = connection

    def hold(self):
        while True:
            path, headers, body = self.read_request()
            if path == "/remote/logincheck":
                self.log_in(dict(parse_qsl(body)))
            elif headers.get("Cookie") != COOKIE:
                self.reply(status="403 Forbidden")
            elif path == "/remote/sslvpn-tunnel":
                return self.carry_packets()
            elif path == "/remote/logout":
                self.gateway.logouts.append(self.connection.getpeername()[0])
                self.reply()
            else:
                self.reply(self.settings() if path == "/remote/fortisslvpn_xml" else "")

    def read(self, size):
        data = b""
        while len(data) < size:
            if not (more := self.connection.recv(size - len(data))):
                raise EOFError
            data += more
        return data

    def read_request(self):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self.read(1)
        first, *lines = head.decode().split("\r\n")[:-2]
        headers = dict(line.split(": ", 1) for line in lines)
        return first.split()[1], headers, self.read(int(headers.get("Content-Length", 0))).decode()

    def reply(self, body="", header="", status="200 OK"):
        self.connection.sendall(f"HTTP/1.1 {status}\r\n{header}Content-Length: {len(body)}\r\n\r\n{body}".encode())

    def log_in(self, form):
        login = Login(form.get("username"), form.get("credential"), self.connection.getpeername()[0])
        self.gateway.logins.append(login)
        if login.password != self.gateway.password:
            self.reply("ret=0,redir=/remote/login?err=sslvpn_login_permission_denied")
        elif login.username == "otp":
            self.reply("ret=2,reqid=1,polid=1,grp=g,portal=p,magic=m,tokeninfo=,chal_msg=")
        else:
            self.reply("ret=1,redir=/remote/index", f"Set-Cookie: {COOKIE}; path=/\r\n")

    def settings(self):
        return (f"<?xml version='1.0'?><sslvpn-tunnel ver='2'><ipv4><dns domain='{self.gateway.domain}'/>"
                f"<dns ip='{self.gateway.dns.address}'/><assigned-addr ipv4='{self.gateway.client_address}'/>"
                "</ipv4></sslvpn-tunnel>")

    def send(self, packet):
        self.connection.sendall(struct.pack(">HHH", len(packet) + 6, 0x5050, len(packet)) + packet)

    def carry_packets(self):
        assigned = b"\x03\x06" + socket.inet_aton(self.gateway.client_address)
        tun, name = tun_open("gateway%d")
        try:
            tun_up(name, self.gateway.inner_address, self.gateway.client_address)
            # A client that vanished without a word still has its interface here; the newest session wins.
            run(f"ip route replace {self.gateway.client_address} dev {name}")
            while True:
                buffered = [self.connection] if self.connection.pending() else []
                ready = buffered or select.select([self.connection, tun], [], [])[0]
                if tun in ready and (packet := os.read(tun, 65536))[0] >> 4 == 4:
                    self.send(IP + packet)
                if self.connection in ready:
                    packet = self.read(struct.unpack(">HHH", self.read(6))[2])
                    if packet[:2] == IP:
                        os.write(tun, packet[2:])
                    elif packet[:3] == IPCP + bytes([REQ]):
                        self.send(control(IPCP, ACK if packet[6:] == assigned else NAK, packet[3], assigned))
        finally:
            os.close(tun)
