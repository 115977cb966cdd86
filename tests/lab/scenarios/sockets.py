"""Another program puts a socket of its own in the place of the helper's, renaming ours away in the same step, as a
program that passes each connection on, and reads the passwords and keys that go by, would. The helper hears it at once, says so, and
binds again: the stand-in gets no further connection, and the name that ours was renamed to leads nowhere, so that
there is nothing to pass connections on to."""
import ctypes
import os
import re
import socket

from lab import Scenario, wait_until
from lab.helper import SOCKET, UPDATE_SOCKET

REPLACED = "сокет {} подменён или удалён: привязываю его заново"
CONNECTIONS = 20


def exchange(one, other):
    """Swaps two names at once, as renameat2(RENAME_EXCHANGE) does: nobody sees the path without a socket."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_working_directory, rename_exchange = -100, 2
    if libc.renameat2(at_working_directory, one.encode(), at_working_directory, other.encode(), rename_exchange):
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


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
                with socket.socket(socket.AF_UNIX) as stand_in:
                    stand_in.bind(away)
                    os.chmod(away, 0o666)
                    stand_in.listen(64)
                    stand_in.setblocking(False)
                    theirs = node(away)
                    exchange(path, away)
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
