"""Another program renames the helper's socket away and binds one of its own in its place, as a program that passes
each connection on, and reads the passwords and keys that go by, would. The helper hears it at once, says so, and
binds again: the stand-in gets no further connection, and the name that ours was renamed to leads nowhere, so that
there is nothing to pass connections on to."""
import os
import re
import socket

from lab import Scenario, wait_until
from lab.helper import SOCKET, UPDATE_SOCKET

REPLACED = "сокет {} подменён или удалён: привязываю его заново"
CONNECTIONS = 20


def node(path):
    status = os.lstat(path)
    return status.st_dev, status.st_ino


def taken(stand_in):
    """How many connections have reached the stand-in since it was last asked."""
    count = 0
    while True:
        try:
            stand_in.accept()[0].close()
            count += 1
        except BlockingIOError:
            return count


def refused(path):
    with socket.socket(socket.AF_UNIX) as client:
        try:
            client.connect(path)
            return False
        except ConnectionRefusedError:
            return True


class ReplacedSockets(Scenario):
    def test_a_socket_that_another_program_took_over_is_bound_again(self):
        with self.leaving_no_trace():
            self.helper.start()
            for path in SOCKET, UPDATE_SOCKET:
                ours, away = node(path), path + ".away"
                os.rename(path, away)
                with socket.socket(socket.AF_UNIX) as stand_in:
                    stand_in.bind(path)
                    os.chmod(path, 0o666)
                    stand_in.listen(64)
                    stand_in.setblocking(False)
                    theirs = node(path)
                    wait_until(lambda: node(path) not in (ours, theirs), f"the helper to bind {path} again")
                    before = taken(stand_in)
                    for _ in range(CONNECTIONS):
                        self.assertFalse(refused(path))
                    # The stand-in could take at most those that came before the helper heard of it.
                    print(f"{path}: {before} connections reached the stand-in, then 0 of {CONNECTIONS}")
                    self.assertEqual(taken(stand_in), 0)
                    self.assertTrue(refused(away), "the socket renamed away still accepts")
                os.unlink(away)
                said = self.helper.output()
                self.assertEqual(len(re.findall(re.escape(REPLACED.format(path)), said)), 1, said[-2000:])
            # Requests are served as before.
            self.assertIn("hello", self.helper.request("hello", clientVersion="lab", language="en"))
            self.helper.stop()
