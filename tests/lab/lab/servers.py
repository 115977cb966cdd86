"""Servers that tell which way a client came."""
import collections
import contextlib
import socket
import struct
import threading
import zlib

from .system import in_background

Query = collections.namedtuple("Query", "name source")


class DNSServer:
    """Answers every name over UDP with an address in its own /16, so an answer shows who gave it."""

    def __init__(self, address, answer_prefix, records):
        self.address = address
        self.answer_prefix = answer_prefix
        self.records = dict(records)  # name: address, or None for a name that does not exist
        self.queries = []
        self.silent = False
        self.unanswered_zones = ()  # names under these get no reply at all
        self.delay = 0  # seconds before each reply, as a server far away or under load gives it
        self.zone_delays = {}  # the same for the names under a zone, such as ".slow.example", whatever the delay
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((address, 53))
        in_background(self._serve)

    def address_of(self, name):
        digest = zlib.crc32(name.encode())
        return self.records.get(name, f"{self.answer_prefix}.{1 + digest % 250}.{1 + (digest >> 16) % 250}")

    def sources_of(self, name):
        """The addresses from which the name was asked."""
        return {query.source for query in list(self.queries) if query.name == name}

    def _serve(self):
        while True:
            with contextlib.suppress(OSError, IndexError):
                message, client = self._socket.recvfrom(4096)
                name, question = self._question(message)
                self.queries.append(Query(name, client[0]))
                if not self.silent and not name.endswith(self.unanswered_zones):
                    reply = self._reply(message[:2], name, question)
                    delay = next((late for zone, late in self.zone_delays.items() if name.endswith(zone)), self.delay)
                    if delay:
                        threading.Timer(delay, self._socket.sendto, (reply, client)).start()
                    else:
                        self._socket.sendto(reply, client)

    @staticmethod
    def _question(message):
        labels, at = [], 12
        while size := message[at]:
            labels.append(message[at + 1:at + 1 + size].decode("latin-1").lower())
            at += 1 + size
        return ".".join(labels), message[12:at + 5]

    def _reply(self, query_id, name, question):
        address, answer = self.address_of(name), b""
        if address and question[-4:-2] == b"\0\1":
            answer = struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
        flags = 0x8180 if address else 0x8183
        return query_id + struct.pack(">5H", flags, 1, bool(answer), 0, 0) + question + answer


class Witness:
    """On every address of its namespace: TCP port 7 tells a client its source address, UDP port 9 only takes note."""

    def __init__(self):
        self.datagrams = []  # (payload, source address)
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("", 9))
        in_background(self._note, receiver)
        in_background(self._tell, socket.create_server(("", 7)))

    def _note(self, receiver):
        while True:
            payload, (source, _) = receiver.recvfrom(4096)
            self.datagrams.append((payload, source))

    @staticmethod
    def _tell(listener):
        while True:
            with contextlib.suppress(OSError):
                connection, (source, _) = listener.accept()
                with connection:
                    connection.sendall(f"{source}\n".encode())
