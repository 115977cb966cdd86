"""Switching the exit off and on as fast as the helper answers lets no name reach the physical network's DNS while
the exit is on.

A client asks the system's DNS a new name every millisecond, each name marked with whether the exit was on when it
was asked: on from the moment that the helper has answered `setEnabled` on, off from the moment before `setEnabled`
off is sent. Each time on lasts until the client has asked a few names in it (at most a second): a name can leak only
just after the answer, and a loaded machine slows the client more than the switching. NIMBREL_SWITCH_SECONDS says how
long the switching goes on (5 s by default).
"""
import contextlib
import os
import socket
import sys
import time
import uuid

from lab import Background, ROUTER, Scenario
from lab.queries import dns_query
from scenarios.killswitch import resolver

SECONDS = float(os.environ.get("NIMBREL_SWITCH_SECONDS") or 5)
# The names asked each time the exit is on, before it is switched off again.
ASKED_WHILE_ON = 3
# A test control: the helper then fences the exit's names only once its tunnel has an interface, as it did before.
NAMES_AFTER_THE_TUNNEL = {"NIMBREL_TEST_EXIT_NAMES_AFTER_THE_TUNNEL": "1"}


class Asker(Background):
    """Asks the system's DNS a new name every millisecond, marked with the phase that it was asked in."""

    def __init__(self):
        self.prefix = f"s{uuid.uuid4().hex[:8]}"
        self.phase, self.asked = "off", {"on": 0, "off": 0}
        super().__init__()

    def await_names(self, phase, count, timeout=1):
        """Until `count` more names have been asked in the phase."""
        wanted, deadline = self.asked[phase] + count, time.monotonic() + timeout
        while self.asked[phase] < wanted and time.monotonic() < deadline:
            time.sleep(0.0005)

    def work(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.setblocking(False)
            number = 0
            while not self.done.wait(0.001):
                server, phase = resolver(), self.phase
                if not server:
                    continue
                number += 1
                self.asked[phase] += 1
                with contextlib.suppress(OSError):
                    client.sendto(dns_query(f"{self.prefix}-{phase}-{number}.example.org"), (server, 53))
                with contextlib.suppress(OSError):
                    while client.recv(4096):
                        pass


class Switching(Scenario):
    def setUp(self):
        super().setUp()
        self.vps = self.world.exit(1)

    def switch_under_asker(self):
        """How many names asked while the exit was on reached the router's DNS."""
        self.helper.start()
        self.helper.configure(self.vps)
        self.helper.connect(self.vps)
        switches = 0
        with Asker() as asker:
            deadline = time.monotonic() + SECONDS
            while time.monotonic() < deadline:
                asker.phase = "off"
                self.helper.order("setEnabled", self.vps.id, False)
                self.helper.order("setEnabled", self.vps.id, True)
                asker.phase = "on"
                switches += 1
                asker.await_names("on", ASKED_WHILE_ON)
            asker.phase = "off"
        time.sleep(1)
        router = next(server for server in self.world.dns_servers if server.address == ROUTER)
        leaked = sum(1 for query in list(router.queries) if query.name.startswith(f"{asker.prefix}-on-"))
        print(f"switching ({'with' if self.resolved else 'without'} resolved): {switches} times off and on in "
              f"{SECONDS:.0f} s, {asker.asked['on']} names asked while on, {leaked} of them at the router's DNS",
              file=sys.stderr)
        return leaked

    def test_no_name_reaches_the_physical_networks_dns_while_the_exit_is_on(self):
        self.assertEqual(self.switch_under_asker(), 0)
        self.helper.wait_for(self.vps, "connected")

    def test_with_names_fenced_after_the_tunnel_the_asker_sees_them_leak(self):
        self.helper.environment = NAMES_AFTER_THE_TUNNEL
        self.assertGreater(self.switch_under_asker(), 0)


class SwitchingWithoutResolved(Switching):
    resolved = False

    def test_no_name_reaches_the_physical_networks_dns_while_the_exit_is_on(self):
        super().test_no_name_reaches_the_physical_networks_dns_while_the_exit_is_on()

    def test_with_names_fenced_after_the_tunnel_the_asker_sees_them_leak(self):
        super().test_with_names_fenced_after_the_tunnel_the_asker_sees_them_leak()
