"""A user's idle connections keep nobody else out."""
import json
import os
import socket
import sys
import time

from lab import Scenario, run
from lab.helper import SOCKET, UPDATE_SOCKET

HELLO = json.dumps({"id": 1, "request": {"hello": {"clientVersion": "1.0", "language": "en"}}}) + "\n"


def connect(path, user):
    """As `user`, whose credentials the socket learns when it connects."""
    os.setgroups([int(group) for group in run(f"id -G {user}").split()])
    os.setegid(int(run(f"id -g {user}")))
    os.seteuid(int(run(f"id -u {user}")))
    try:
        connection = socket.socket(socket.AF_UNIX)
        connection.settimeout(10)
        connection.connect(path)
        return connection
    finally:
        os.seteuid(0)
        os.setegid(0)
        os.setgroups([0])


def answer(path, line, user):
    with connect(path, user) as connection:
        connection.sendall(line.encode())
        return connection.makefile("rb").readline().decode()


def still_open(connection):
    """Whether the helper still holds its end; one that was turned away was told why first."""
    connection.setblocking(False)
    try:
        while connection.recv(4096):
            pass
        return False
    except BlockingIOError:
        return True


class Slots(Scenario):
    resolved = False

    def test_seventy_idle_connections_of_a_member_lock_nobody_out(self):
        run("useradd -u 5002 -G nimbrel member; useradd -u 5003 -G nimbrel other")
        self.helper.start()
        idle = {path: [connect(path, "member") for _ in range(70)] for path in (SOCKET, UPDATE_SOCKET)}
        for connections in idle.values():
            self.addCleanup(lambda held=connections: [connection.close() for connection in held])
        time.sleep(2.5)

        # Root, the application of another member, and one of the same member's own.
        for user in "root", "other", "member":
            self.assertIn('"hello"', answer(SOCKET, HELLO, user), user)
            self.assertRegex(answer(UPDATE_SOCKET, "x\n", user), r"^Wrong app path: x\n$", user)
        for path, connections in idle.items():
            held = sum(still_open(connection) for connection in connections)
            print(f"{path}: {held} of 70 idle connections of the member still served", file=sys.stderr)
            self.assertLessEqual(held, 16, path)
