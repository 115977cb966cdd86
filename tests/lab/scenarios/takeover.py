"""Another program makes /etc/resolv.conf name the router's DNS directly, past systemd-resolved, while a corporate
session and the exit are on. The helper takes the file back for resolved, so that no corporate or exit name reaches
the router after a short settle, and afterwards the file is exactly what that program wrote: it wrote last, and a
user who asked for it expects to find it (what the file was before it would undo the other program's work)."""
import contextlib
import os
import re
import socket
import sys
import time
import uuid
from pathlib import Path

from lab import Background, Scenario, wait_until
from lab.queries import dns_query

RESOLV_CONF = Path("/etc/resolv.conf")
THEIRS = b"# written by another program\nnameserver 192.168.77.1\n"
# Names asked before the takeover, and those on their way at that moment, may still reach the router.
SETTLE = 0.5


def file_state():
    """The kind of file, where a link leads, and the bytes."""
    kind = "link " + os.readlink(RESOLV_CONF) if RESOLV_CONF.is_symlink() else "file"
    return kind, RESOLV_CONF.read_bytes()


def write_as_another_program():
    """As a network manager does it: a new file renamed over the old one, which replaces a link as well."""
    staged = Path("/etc/.resolv.conf.theirs")
    staged.write_bytes(THEIRS)
    staged.rename(RESOLV_CONF)
    return time.monotonic()


def names_the_stub():
    return re.findall(r"^nameserver (\S+)", RESOLV_CONF.read_text(), re.M) == ["127.0.0.53"]


class Asking(Background):
    """Asks the system's DNS, as a program does, for new corporate and internet names every few milliseconds."""

    def __init__(self, zones, limit=60):
        self.zones, self.limit = zones, limit
        self.prefix = f"t{uuid.uuid4().hex[:8]}"
        self.asked = []
        super().__init__()

    def work(self):
        deadline = time.monotonic() + self.limit
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.setblocking(False)
            while not self.done.wait(0.005) and time.monotonic() < deadline:
                server = re.search(r"^nameserver (\S+)", RESOLV_CONF.read_text(), re.M)
                for zone in self.zones if server else ():
                    name = f"{self.prefix}-{len(self.asked)}.{zone}"
                    self.asked.append((time.monotonic(), name))
                    with contextlib.suppress(OSError):
                        client.sendto(dns_query(name), (server[1], 53))
                with contextlib.suppress(OSError):
                    while client.recv(4096):
                        pass


class AnotherProgramsResolvConf(Scenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def connect(self):
        self.helper.start()
        self.helper.configure(self.office, self.vps, watchdog={"periodSeconds": 300})
        self.helper.connect(self.office, self.vps)

    def at_the_router(self, asking, since=0.0):
        """Names of the probe that reached the router's DNS, of those asked from `since` on."""
        names = {name for at, name in list(asking.asked) if at >= since}
        return {query.name for query in list(self.world.dns.queries) if query.name in names}

    def take_over(self):
        """Writes the file as another program and measures the takeover under a stream of names."""
        zones = (self.office.domain, "example.org")
        with Asking(zones) as asking:
            time.sleep(0.3)
            written = write_as_another_program()
            wait_until(names_the_stub, "the file to name resolved's stub again", timeout=20)
            took = time.monotonic() - written
            time.sleep(SETTLE + 2)
        settled = self.at_the_router(asking, since=written + took + SETTLE)
        before = self.at_the_router(asking)
        print(f"takeover: /etc/resolv.conf named resolved's stub again {took * 1000:.0f} ms after another program "
              f"wrote it; {len(before)} of {len(asking.asked)} names reached the router's DNS, {len(settled)} of "
              f"them after a settle of {SETTLE * 1000:.0f} ms", file=sys.stderr)
        self.assertEqual(settled, set())
        for zone, dns in ((self.office.domain, self.office.dns), ("example.org", self.vps.dns)):
            asked = {query.name for query in list(dns.queries) if query.name.startswith(asking.prefix)}
            self.assertTrue(any(name.endswith(zone) for name in asked), f"{zone} at its own server")

    def test_the_file_is_taken_back_at_once_and_what_they_wrote_stays_after_a_stop(self):
        self.connect()
        self.take_over()
        self.helper.stop()
        self.assertEqual(file_state(), ("file", THEIRS))

    def test_what_they_wrote_stays_after_a_crash_and_a_clean_up(self):
        self.connect()
        self.take_over()
        self.helper.kill()
        self.assertEqual(self.helper.cleanup(), 0)
        self.assertEqual(file_state(), ("file", THEIRS))
