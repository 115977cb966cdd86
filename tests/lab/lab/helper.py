import fcntl
import json
import os
import re
import socket
import subprocess
import unittest
from pathlib import Path

from .gateway import Gateway
from .system import run, wait_until

EXECUTABLE = "/usr/lib/nimbrel/nimbrel-helper"
# What starts the helper, as the unit does: it forks the launcher and becomes the helper.
LAUNCHER = "/usr/libexec/nimbrel/nimbrel-launcher"
SOCKET = "/run/nimbrel-sockets/daemon.sock"
UPDATE_SOCKET = "/run/nimbrel-sockets/update.sock"
OUTPUT = Path("/run/lab/helper.log")
RUN_DIRECTORY = "/run/nimbrel"
# The exit's wireguard-go, whose socket the launcher makes where `wg` does not look.
WIREGUARD_SOCKET = "/run/nimbrel-wireguard/nimbrel-wg.sock"


def exit_endpoints():
    """What `wg show nimbrel-wg endpoints` would say: the peers' endpoints, and nothing else of the reply, which holds
    the private key."""
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(10)
        connection.connect(WIREGUARD_SOCKET)
        connection.sendall(b"get=1\n\n")
        reply = b""
        while not re.search(rb"^errno=", reply, re.M) and (part := connection.recv(65536)):
            reply += part
    return re.findall(r"^endpoint=(.+)$", reply.decode(), re.M)


def configuration(*peers, direct=(), changes=None, **settings):
    """A profile for each peer. `changes` maps a peer to fields of its profile; `direct` holds networks and domains."""
    profiles = {peer: peer.profile(**(changes or {}).get(peer, {})) for peer in peers}
    return {"profiles": [profile for peer, profile in profiles.items() if isinstance(peer, Gateway)],
            "exits": [profile for peer, profile in profiles.items() if not isinstance(peer, Gateway)],
            "directList": {"addresses": [entry for entry in direct if not entry[-1].isalpha()],
                           "domains": [entry for entry in direct if entry[-1].isalpha()]},
            "watchdog": {"periodSeconds": 5}, **settings}


def secrets(*peers):
    return {"internals": {peer.id: peer.secrets() for peer in peers if isinstance(peer, Gateway)},
            "exits": {peer.id: peer.secrets() for peer in peers if not isinstance(peer, Gateway)}}


def build_has_controls():
    """Whether the build in NIMBREL_BUILD has the lab's controls: only the presets of the tests make them."""
    cache = Path(os.environ["NIMBREL_BUILD"]) / "CMakeCache.txt"
    found = re.search(r"^NIMBREL_TEST_CONTROLS:BOOL=(.*)$", cache.read_text(), re.M) if cache.exists() else None
    return bool(found) and found[1].strip().upper() in ("ON", "TRUE", "1", "YES", "Y")


class Helper:
    """The helper of the build in NIMBREL_BUILD, installed into the lab's own /usr."""

    def __init__(self):
        self.process = None
        self.environment = {}  # more variables for the helper's own environment, such as a test control
        run('cmake --install "$NIMBREL_BUILD" --prefix /usr && systemd-sysusers')

    def start(self):
        self.launch()
        self.await_socket()

    def launch(self):
        self.process = self._launch()

    def await_socket(self):
        wait_until(self._greet, "the helper's socket")

    def start_unseen(self):
        """Without the greeting, for a helper that would not admit the test itself."""
        self.launch()
        wait_until(lambda: os.path.exists(UPDATE_SOCKET), "the helper's sockets")

    def stop(self):
        self.process.terminate()
        status = self.process.wait(30)
        assert status == 0, f"the helper ended with status {status}"

    def kill(self):
        self.process.kill()
        self.process.wait()
        # A command that the helper was starting holds a copy of its descriptors, the lock among them, until the
        # command's program begins. A service manager waits for it too, as part of the killed service.
        wait_until(self._lock_is_free, "the killed helper's last command to let go of its lock", timeout=10)

    @staticmethod
    def _lock_is_free():
        try:
            directory = os.open(RUN_DIRECTORY, os.O_RDONLY | os.O_DIRECTORY)
        except FileNotFoundError:
            return True
        try:
            fcntl.flock(directory, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(directory)

    def is_running(self):
        return self.process is not None and self.process.poll() is None

    def cleanup(self):
        """Runs "--cleanup" and returns its exit status."""
        return self._launch("--cleanup").wait(30)

    def request(self, name, *values, **labelled):
        """`request("setEnabled", id, True)` returns the response, here {"ok": {}}."""
        with self.send(self.encode(name, *values, **labelled)) as lines:
            frame = json.loads(lines.readline())
        assert "response" in frame, frame
        return frame["response"]

    @staticmethod
    def encode(name, *values, **labelled):
        payload = {f"_{index}": value for index, value in enumerate(values)} | labelled
        return json.dumps({"id": 1, "v": 1, "request": {name: payload}}).encode() + b"\n"

    @staticmethod
    def send(line):
        """Returns the stream on which the answer will come."""
        with socket.socket(socket.AF_UNIX) as connection:
            connection.settimeout(30)
            connection.connect(SOCKET)
            connection.sendall(line)
            return connection.makefile("rb")

    def order(self, name, *values):
        """A request that has to be answered with "ok"."""
        response = self.request(name, *values)
        assert response == {"ok": {}}, f"{name}: {response}"

    def configure(self, *peers, **options):
        """Replaces the configuration and the secrets, which switches everything off. Options as in configuration()."""
        self.order("replaceAll", configuration(*peers, **options), secrets(*peers))

    def connect(self, *peers):
        for peer in peers:
            self.order("setEnabled", peer.id, True)
        for peer in peers:
            self.wait_for(peer, "connected")

    def snapshot(self):
        return self.request("snapshot")["snapshot"]["_0"]

    def session(self, peer):
        return next((session for session in self.snapshot()["sessions"] if session["id"] == peer.id), {})

    def wait_for(self, peer, status, timeout=30):
        """Returns the session's snapshot."""
        def reached():
            session = self.session(peer)
            return session if session.get("status") == status else None

        return wait_until(reached, lambda: f"{peer.name} to be {status}: {self.session(peer)}", timeout)

    def status(self, field):
        """A number from /proc/PID/status, such as "Threads" or "VmRSS" (in KiB)."""
        return int(re.search(rf"^{field}:\s*(\d+)", Path(f"/proc/{self.process.pid}/status").read_text(), re.M)[1])

    def output(self):
        """What the helper wrote to its standard output and error, over all its runs."""
        return OUTPUT.read_text(errors="replace") if OUTPUT.exists() else ""

    def logs(self):
        files = sorted(Path("/var/log/nimbrel").rglob("*.log"))
        return "".join(f"--- {path}\n{path.read_text(errors='replace')}" for path in files)

    def _launch(self, *arguments):
        from . import systemd  # which builds on this module
        if any(name.startswith("NIMBREL_TEST_") for name in self.environment) and not build_has_controls():
            raise unittest.SkipTest("the control needs a build with the lab's controls (NIMBREL_TEST_CONTROLS)")
        if systemd.EVERYWHERE:
            return systemd.UnitProcess(*arguments, environment=self.environment)
        with OUTPUT.open("a") as output:
            return subprocess.Popen([LAUNCHER, *arguments], stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                    env={"PATH": os.environ["PATH"], "UBSAN_OPTIONS": "print_stacktrace=1",
                                         **self.environment})

    def _greet(self):
        assert self.is_running(), f"the helper ended at once:\n{self.output()}"
        try:
            return self.request("hello", clientVersion="lab", language="en")
        except (FileNotFoundError, ConnectionRefusedError):
            return None
