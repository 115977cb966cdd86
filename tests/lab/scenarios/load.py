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

STOP_TIME = 25  # StopDeadline::stopTime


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

    def kill_the_exit_and_stop(self, vps, what):
        """The exit's program is killed, and once the engine has seen it, SIGTERM: the time until the helper ended."""
        # The engine hears of the death behind one request at most, and not behind all that a flood sent.
        killed = time.monotonic()
        os.kill(programs("wireguard-go")[0], signal.SIGKILL)
        wait_until(lambda: status(vps) != "connected", "the exit's death to be seen", 10)
        print(f"death seen {what} after {(time.monotonic() - killed) * 1000:.0f} ms", file=sys.stderr)

        stopping = time.monotonic()
        self.helper.process.terminate()
        self.assertEqual(self.helper.process.wait(60), 0)
        took = time.monotonic() - stopping
        print(f"SIGTERM {what} ended the helper in {took * 1000:.0f} ms", file=sys.stderr)
        return took

    def test_a_flood_of_requests_holds_up_neither_greetings_nor_deaths_nor_the_end(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        # The control: the same end without the flood. A teardown runs nft and ip many times, and how long that takes
        # is the machine's: seconds on a loaded one, without any flood.
        calm = self.kill_the_exit_and_stop(vps, "without the flood")
        self.helper.start()
        self.helper.wait_for(vps, "connected")
        self.flooding(vps)
        time.sleep(3)

        slowest = max(ask(request)[1] for request in ("hello", "snapshot") for _ in range(20))
        print(f"slowest greeting or snapshot under the flood: {slowest * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(slowest, 2)

        # A flood that stalls the end holds it past the stop's own time, after which the helper leaves with things
        # undone (the build before the lane had not ended after 30 s). A loaded machine widens the gap between the two
        # ends: at a load of 75 on 15, 5 to 7 s under the flood against 1.1 to 1.5 s without it.
        flooded = self.kill_the_exit_and_stop(vps, "under the flood")
        self.assertLess(flooded, min(STOP_TIME, 10 * calm + 2))
