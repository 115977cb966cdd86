"""What clients can make the helper hold in memory."""
import contextlib
import os
import socket
import sys
import threading
from pathlib import Path

from lab import Scenario, run
from lab.helper import SOCKET

# The longest line that the helper reads; a shorter one by default, for the sanitizer build parses a longest one for
# many seconds. NIMBREL_HEAVIEST=1 measures with the longest and also with 64 connections of root.
HEAVIEST = os.environ.get("NIMBREL_HEAVIEST") == "1"
LENGTH = 8 * 1024 * 1024 - 1 if HEAVIEST else 2 * 1024 * 1024
LOADS = [("member", 16), ("root", 64)] if HEAVIEST else [("member", 16)]
# A number in a list is the smallest value that JSON has and among the largest once parsed.
FRAME = b'{"id":1,"v":1,"pad":[' + b"0," * ((LENGTH - 24) // 2) + b'0]}\n'


@contextlib.contextmanager
def acting_as(user):
    """The credentials that a socket learns when it connects."""
    os.setgroups([int(group) for group in run(f"id -G {user}").split()])
    os.setegid(int(run(f"id -g {user}")))
    os.seteuid(int(run(f"id -u {user}")))
    try:
        yield
    finally:
        os.seteuid(0)
        os.setegid(0)
        os.setgroups([0])


def send_all_at_once(frame, count, user):
    """`count` connections of `user` each send `frame` at the same moment; gives how many were answered."""
    with acting_as(user):
        connections = [socket.socket(socket.AF_UNIX) for _ in range(count)]
        for connection in connections:
            connection.settimeout(600)
            connection.connect(SOCKET)
    start, answered = threading.Barrier(count), []

    def one(connection):
        with connection:
            start.wait()
            connection.sendall(frame)
            if connection.makefile("rb").readline():
                answered.append(True)

    threads = [threading.Thread(target=one, args=(connection,)) for connection in connections]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return len(answered)


class Memory(Scenario):
    resolved = False

    def test_the_heaviest_frames_of_many_connections_at_once_take_a_few_hundred_megabytes(self):
        run("useradd -u 5002 -G nimbrel member")
        self.helper.start()
        print(f"at rest: VmHWM {self.helper.status('VmHWM')} kB", file=sys.stderr)
        for user, count in LOADS:
            Path(f"/proc/{self.helper.process.pid}/clear_refs").write_text("5")
            answered = send_all_at_once(FRAME, count, user)
            peak = self.helper.status("VmHWM")
            print(f"{count} connections of {user}, each a frame of {len(FRAME)} bytes: VmHWM {peak} kB, "
                  f"{answered} answered", file=sys.stderr)
            self.assertEqual(answered, count)
            # Each connection parsed its own at once before: sixteen longest frames took 3.9 GB.
            self.assertLess(peak, 400 * 1024 if HEAVIEST else 512 * 1024)
