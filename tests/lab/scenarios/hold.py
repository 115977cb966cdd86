"""The hold's server: beside a session's own DNS server, resolved asks one that never answers, so that the session's
names go nowhere the moment its tunnel does. Nobody on the machine may answer in that server's place."""
import re
import socket
import subprocess
import sys
import time

from lab import Scenario, run, wait_until
from lab.queries import reply_to

NOBODY = 65534
FORGED = "6.6.6.6"
# Answers every query that reaches one of its sockets with the forged address. IP_FREEBIND lets it bind an address
# that the machine does not have.
IMPOSTOR = """
import select, socket, sys
sockets = []
for address in sys.argv[1:]:
    host, port = address.rsplit(":", 1)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.setsockopt(socket.SOL_IP, 15, 1)
    try:
        server.bind((host, int(port)))
    except OSError as error:
        print(f"cannot bind {address}: {error}", file=sys.stderr)
        continue
    sockets.append(server)
print(len(sockets), flush=True)
while True:
    for server in select.select(sockets, [], [])[0]:
        query, client = server.recvfrom(4096)
        end = 12
        while query[end]:
            end += query[end] + 1
        question = query[12:end + 5]
        server.sendto(query[:2] + b"\\x81\\x80\\0\\1\\0\\1\\0\\0\\0\\0" + question
                      + b"\\xc0\\x0c\\0\\1\\0\\1\\0\\0\\0\\x3c\\0\\x04" + socket.inet_aton("6.6.6.6"), client)
"""


def address_from(server, name, timeout=5):
    """The last address of the answer, or None when none came."""
    reply = reply_to(server, name, timeout)
    return socket.inet_ntoa(reply[-4:]) if reply and reply[3] & 0xF == 0 and reply[7] else None


def time_to_fail(name):
    """How long resolved took to fail the name; its code must say so."""
    began = time.monotonic()
    reply = reply_to("127.0.0.53", name, 10)
    took = time.monotonic() - began
    print(f"{name}: {'no reply' if reply is None else f'code {reply[3] & 0xF}'} after {took * 1000:.0f} ms",
          file=sys.stderr)
    return took if reply and reply[3] & 0xF != 0 else float("inf")


class HoldServer(Scenario):
    def forged_of(self, environment, count=20, then=None):
        """How many of the session's names a user's server answered while the session was up, and where resolved
        was told to ask for the hold."""
        # Only in the lab's own network namespace: any user may then bind any port.
        run("sysctl -qw net.ipv4.ip_unprivileged_port_start=0")
        office = self.world.gateway(1)
        self.helper.environment = environment
        self.helper.start()
        self.helper.configure(office)
        self.helper.connect(office)
        wait_until(lambda: re.search(r"\d", run("resolvectl dns nimbrel-hold")), "the hold's server")
        server = run("resolvectl dns nimbrel-hold").split(":", 1)[1].split()[0]
        host, _, port = server.partition(":")
        ports = sorted({int(port or 53), 53, 9, 1, 1024, 5353, 65535})
        binds = [f"{address}:{each}" for address in (host, "192.0.0.8") for each in ports]
        impostor = subprocess.Popen([sys.executable, "-c", IMPOSTOR, *binds], user=NOBODY, group=NOBODY,
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (impostor.kill(), impostor.wait()))
        self.assertGreater(int(impostor.stdout.readline()), 0, "the user's server bound nothing")
        answers = [address_from("127.0.0.53", f"h{number}-{time.monotonic_ns()}.{office.domain}")
                   for number in range(count)]
        forged = answers.count(FORGED)
        honest = sum(1 for answer in answers if answer and answer.startswith(office.dns.answer_prefix + "."))
        print(f"hold server {server}: {forged} of {count} of the session's names answered by a user's server on "
              f"{len(binds)} ports, {honest} by the session's own", file=sys.stderr)
        if then:
            then(office)
        self.helper.stop()
        return forged, honest

    def test_no_user_can_answer_for_the_hold(self):
        def failing_at_once(office):
            # resolved passes on a failure only once every link that routes the name has given up: the hold's
            # refusal has to come at once, or a name that does not exist would wait for its time to run out.
            office.dns.records[f"missing.{office.domain}"] = None
            self.assertLess(time_to_fail(f"missing.{office.domain}"), 1)
            office.stop()
            self.helper.wait_for(office, "reconnecting")
            self.assertLess(time_to_fail(f"gone.{office.domain}"), 1)
            self.assertEqual(self.world.who_was_asked(f"gone.{office.domain}"), set())

        forged, honest = self.forged_of({}, then=failing_at_once)
        self.assertEqual((forged, honest), (0, 20))

    def test_control_a_user_answers_for_a_hold_on_the_discard_port(self):
        forged, _ = self.forged_of({"NIMBREL_TEST_HOLD_ON_THE_DISCARD_PORT": "1"})
        self.assertGreater(forged, 0)
