"""DNS clients that are quicker than a program can be started."""
import contextlib
import os
import re
import socket
import threading
from pathlib import Path


@contextlib.contextmanager
def asking_all_the_time(*zones):
    """Keeps asking the system's DNS for new names under the zones, without waiting for answers."""
    names, done = [], threading.Event()

    def ask():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            while len(names) < 20000 and not done.wait(0.01):
                server = re.search(r"^nameserver (\S+)", Path("/etc/resolv.conf").read_text(), re.M)
                for zone in zones if server else ():
                    names.append(f"probe{len(names)}.{zone}")
                    with contextlib.suppress(OSError):
                        client.sendto(dns_query(names[-1]), (server[1], 53))

    asker = threading.Thread(target=ask)
    asker.start()
    try:
        yield
    finally:
        done.set()
        asker.join()


def dns_query(name):
    labels = b"".join(bytes([len(label)]) + label.encode() for label in name.split("."))
    return os.urandom(2) + b"\1\0\0\1\0\0\0\0\0\0" + labels + b"\0\0\1\0\1"


def ask(server, name):
    """The last address of a DNS server's answer, the moment it arrives."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(10)
        client.sendto(dns_query(name), (server, 53))
        return socket.inet_ntoa(client.recv(4096)[-4:])


def reply_to(server, name, timeout):
    """The DNS server's whole reply to a query for the name's address, or None when nothing came in time."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        client.sendto(dns_query(name), (server, 53))
        try:
            return client.recv(4096)
        except OSError:
            return None
