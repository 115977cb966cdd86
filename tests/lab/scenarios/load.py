"""Clients that ask more than the helper can do."""
import json
import os
import signal
import socket
import subprocess
import sys
import time

from lab import Scenario, programs, run, wait_until
from lab.helper import SOCKET

# Each connection sends 16 probes and leaves without reading; eight such clients at once, as long as it is let run.
FLOOD = """
import socket, sys, threading
line = sys.argv[1].encode()
def flood():
    while True:
        try:
            with socket.socket(socket.AF_UNIX) as connection:
                connection.connect(sys.argv[2])
                connection.sendall(line * 16)
        except OSError:
            pass
for _ in range(8):
    threading.Thread(target=flood, daemon=True).start()
threading.Event().wait()
"""


def ask(request, *values, limit=5):
    """Sends a request as root and returns the response and the time that it took, or fails after `limit` seconds. A
    full backlog is tried again, as the application's own client does."""
    began = time.monotonic()
    payload = {f"_{index}": value for index, value in enumerate(values)}
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(limit)
        while connection.connect_ex(SOCKET) != 0:
            assert time.monotonic() - began < limit, "the socket took no connection"
            time.sleep(0.001)
        connection.sendall(json.dumps({"id": 1, "request": {request: payload}}).encode() + b"\n")
        frame = json.loads(connection.makefile("rb").readline())
    assert "response" in frame, frame
    return frame["response"], time.monotonic() - began


def status(peer):
    sessions = ask("snapshot")[0]["snapshot"]["_0"]["sessions"]
    return next(session["status"] for session in sessions if session["id"] == peer.id)


class Flood(Scenario):
    resolved = False

    def flooding(self, peer):
        run("useradd -u 5002 -G nimbrel member")
        probe = json.dumps({"id": 1, "request": {"probe": {"_0": peer.id}}}) + "\n"
        flooder = subprocess.Popen([sys.executable, "-c", FLOOD, probe, SOCKET], user="member",
                                   extra_groups=[int(run("getent group nimbrel | cut -d: -f3"))])
        self.addCleanup(lambda: (flooder.send_signal(signal.SIGKILL), flooder.wait()))
        return flooder

    def test_a_flood_of_requests_holds_up_neither_greetings_nor_deaths_nor_the_end(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        self.flooding(vps)
        time.sleep(3)

        slowest = max(ask(request)[1] for request in ("hello", "snapshot") for _ in range(20))
        print(f"slowest greeting or snapshot under the flood: {slowest * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(slowest, 2)

        # The engine hears of the death behind one request at most, and not behind all that the flood sent.
        killed = time.monotonic()
        os.kill(programs("wireguard-go")[0], signal.SIGKILL)
        wait_until(lambda: status(vps) != "connected", "the exit's death to be seen", 10)
        print(f"death seen under the flood after {(time.monotonic() - killed) * 1000:.0f} ms", file=sys.stderr)

        stopping = time.monotonic()
        self.helper.process.terminate()
        self.assertEqual(self.helper.process.wait(30), 0)
        print(f"SIGTERM under the flood ended the helper in {(time.monotonic() - stopping) * 1000:.0f} ms",
              file=sys.stderr)
        self.assertLess(time.monotonic() - stopping, 10)
