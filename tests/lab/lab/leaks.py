"""Catching traffic that takes a wrong path for only a moment."""
import contextlib
import socket
import threading
import time
import uuid

from .system import wait_until
from .world import ROUTER


@contextlib.contextmanager
def watching_sources(world, *addresses):
    """Sends to each address about every millisecond. Afterwards the set holds every source that the world saw."""
    token, sources, done = uuid.uuid4().bytes, set(), threading.Event()

    def send(payload, address):
        with contextlib.suppress(OSError), socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.sendto(payload, (address, 9))

    def keep_sending():
        deadline = time.monotonic() + 90
        while not done.wait(0.001) and time.monotonic() < deadline:
            for address in addresses:
                send(token, address)

    def all_noted():
        send(token + b"end", ROUTER)
        return any(payload == token + b"end" for payload, _ in list(world.witness.datagrams))

    thread = threading.Thread(target=keep_sending, daemon=True)
    thread.start()
    try:
        yield sources
    finally:
        done.set()
        thread.join()
    wait_until(all_noted, "the witness to catch up")
    sources.update(source for payload, source in list(world.witness.datagrams) if payload == token)
