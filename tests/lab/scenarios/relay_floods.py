"""The exit's relay while someone floods it, through systemd-resolved or straight, from many identities, from a
guest of a shared bridge or over TCP: root's lookups are still answered. Each test ends with its control, a helper
built with the tests and told to admit queries as before (64 slots, newcomers refused once they are taken) or to read
connections without bound, where the same flood denies root's lookups. Root's figures are held beside a control
measured in the same run, on the same machine and under the same load, and not against a fixed floor: a machine
that other work keeps busy answers root later, flood or no flood.

NIMBREL_FLOOD_RATES (say "100,1000,5000") and NIMBREL_FLOOD_SECONDS give the full runs; the defaults are short. The
rates of thousands are for a helper built without the sanitizers (NIMBREL_BUILD=build/bench), which has them too."""
import collections
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

from lab import MACHINE, Scenario, guest_behind_shared_bridge, programs, run, wait_until
from lab.queries import reply_to
from lab.world import GUEST_ROUTER

NOBODY = 65534
RATES = [int(rate) for rate in (os.environ.get("NIMBREL_FLOOD_RATES") or "100,1000").split(",")]
WARM_UP = float(os.environ.get("NIMBREL_FLOOD_SECONDS") or 1.5)
# For the floods that outlast the watchdog's checks (every 5 s) and for the slow exit's DNS; the full runs take
# NIMBREL_BUSY_RATES="20000,40000", NIMBREL_BUSY_SECONDS=60 and NIMBREL_SLOW_FLOODS="0.25:5000,0.5:2500".
BUSY_RATES = [int(rate) for rate in (os.environ.get("NIMBREL_BUSY_RATES") or "2000").split(",")]
BUSY_SECONDS = float(os.environ.get("NIMBREL_BUSY_SECONDS") or 12)
SLOW_FLOODS = [tuple(float(part) for part in each.split(":"))
               for each in (os.environ.get("NIMBREL_SLOW_FLOODS") or "0.25:500").split(",")]
REFUSING_AS_BEFORE = {"NIMBREL_TEST_RELAY_REFUSES_WHEN_FULL": "1"}
READING_WITHOUT_BOUND = {"NIMBREL_TEST_RELAY_UNBOUNDED_STREAMS": "1"}
VOID = "void.example"
# A zone that the exit's DNS answers in 250 ms, and the rate of the flood beside it; the full run takes 5000.
SLOW_ZONE = "slow.example"
SLOW_ZONE_RATE = int(os.environ.get("NIMBREL_SLOW_ZONE_RATE") or 2000)

# Sends never-answered names at a rate, round the identities, until its input closes; then prints what came back.
# An identity is "own" (a socket of its own), "bind:ADDRESS" (a socket bound there) or "closed" (a socket for each
# query, closed at once). "tcp" streams frames that are no query over that many connections instead.
FLOODER = r"""
import json, os, select, socket, sys, threading, time
settings = json.loads(sys.argv[1])
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
target = tuple(settings["target"])
counts = {"sent": 0, "answered": 0, "servfail": 0, "refused": 0, "other": 0, "connections": 0}
# When each query still unanswered went, and how long the answered ones waited: whether the server answered some at
# once and held the others, and how many it held at a time.
sent_at, waited, held = {}, [], []

def query(number):
    # Under a zone of its own for each name, where the settings ask for ever new zones.
    zone = f"z{number}.{settings['zone']}" if settings.get("new_zones") else settings["zone"]
    labels = b"".join(bytes([len(part)]) + part.encode() for part in f"f{number}-{os.getpid()}.{zone}".split("."))
    return os.urandom(2) + b"\1\0\0\1\0\0\0\0\0\0" + labels + b"\0\0\1\0\1"

def note(reply):
    code = reply[3] & 0xF
    key = {0: "answered", 2: "servfail", 5: "refused"}.get(code, "other")
    counts[key] += 1
    label = reply[13:13 + reply[12]].decode("latin-1")
    began = sent_at.pop(int(label[1:].split("-")[0]), None) if label.startswith("f") else None
    if began is not None:
        waited.append(time.monotonic() - began)

def timings():
    # Once the flood has ended: its queries answered within 50 ms, and the median of those held at a time.
    if not waited:
        return {}
    return {"at_once": sum(each < 0.05 for each in waited), "held": sorted(held)[len(held) // 2] if held else 0}

def flood_datagrams():
    sockets = []
    for identity in settings["identities"]:
        if identity == "closed":
            sockets.append(None)
            continue
        each = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if identity.startswith("bind:"):
            each.bind((identity[5:], 0))
        each.setblocking(False)
        sockets.append(each)
    began = time.monotonic()
    looked = began
    while not stop.is_set():
        now = time.monotonic()
        if now - looked >= 0.1:
            looked = now
            held.append(len(sent_at))
        due = int((now - began) * settings["rate"])
        while counts["sent"] < due:
            chosen = sockets[counts["sent"] % len(sockets)]
            if chosen is None:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as once:
                    once.sendto(query(counts["sent"]), target)
            else:
                try:
                    chosen.sendto(query(counts["sent"]), target)
                    sent_at[counts["sent"]] = time.monotonic()
                except BlockingIOError:
                    pass
            counts["sent"] += 1
        for ready in select.select([each for each in sockets if each], [], [], 0.001)[0]:
            while True:
                try:
                    note(ready.recv(4096))
                except BlockingIOError:
                    break

def flood_streams():
    frame = b"\0\x0c" + b"\0\0\x80\0" + bytes(8)  # a response, which is no query
    burst = frame * 65536
    lock = threading.Lock()
    def stream():
        while not stop.is_set():
            try:
                with socket.create_connection(target, timeout=1) as connection:
                    connection.settimeout(None)
                    with lock:
                        counts["connections"] += 1
                    while not stop.is_set():
                        connection.sendall(burst)
                        with lock:
                            counts["sent"] += 65536
            except OSError:
                time.sleep(0.05)
    threads = []
    for _ in range(settings["connections"]):
        threads.append(threading.Thread(target=stream, daemon=True))
        threads[-1].start()
        time.sleep(0.05)
    stop.wait()

flood_streams() if settings.get("connections") else flood_datagrams()
print(json.dumps({**counts, **timings()}), flush=True)
"""


class ResolvedLoad:
    """resolved's own count of transactions under way, looked at every 0.2 s while the flood goes on: it refuses
    everyone's lookups once too many of its own are outstanding."""

    def __init__(self):
        self.counts = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.stopped.wait(0.2):
            output = run("resolvectl statistics", check=False)
            found = re.search(r"Current Transactions: (\d+)", output)
            if found:
                self.counts.append(int(found.group(1)))

    def stop(self):
        """The median and the most seen, or nothing where resolved could not be asked."""
        self.stopped.set()
        self.thread.join()
        if not self.counts:
            return None
        return sorted(self.counts)[len(self.counts) // 2], max(self.counts)


def least_beside(control):
    """What a flooded figure must reach beside its control of the same run: a loaded machine misses a few lookups of
    twenty, flood or no flood, and a flood that denies root misses most."""
    return control - max(2, control // 4)


def lookup(server, name, timeout=1.5):
    """The time that the answer took, or None when no address came."""
    began = time.monotonic()
    reply = reply_to(server, name, timeout)
    return time.monotonic() - began if reply and reply[3] & 0xF == 0 and reply[7] else None


# Tries to bind each address's port 53 every 0.5 ms, as a user may where ip_unprivileged_port_start is 0, until its
# input closes; then prints how often it got one.
SQUATTER = r"""
import json, socket, sys, threading, time
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
taken = {address: 0 for address in sys.argv[1:]}
while not stop.is_set():
    for address in taken:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as attempt:
            try:
                attempt.bind((address, 53))
                taken[address] += 1
            except OSError:
                pass
    time.sleep(0.0005)
print(json.dumps(taken), flush=True)
"""

# Asks the guests' relay for a name from inside the guest: prints whether an address came.
GUEST_LOOKUP = r"""
import socket, sys
sys.path.insert(0, sys.argv[2])
from lab.queries import reply_to
reply = reply_to(sys.argv[1], sys.argv[3], 1.5)
print(bool(reply and reply[3] & 0xF == 0 and reply[7]))
"""


class Flooder:
    def __init__(self, settings, user=NOBODY, namespace=None, processor=None):
        command = [sys.executable, "-c", FLOODER, json.dumps({"zone": VOID, **settings})]
        if processor is not None:
            command = ["taskset", "-c", str(processor), *command]
        if namespace:
            command = ["ip", "netns", "exec", namespace, *command]
        self.process = subprocess.Popen(command, user=user, group=user, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def stop(self):
        """What the flood got."""
        output, _ = self.process.communicate(timeout=30)
        return json.loads(output)


class RelayFloods(Scenario):
    def connect(self, environment=None):
        self.vps = self.world.exit(1)
        self.vps.dns.unanswered_zones = (f".{VOID}",)
        self.helper.environment = environment or {}
        self.helper.start()
        self.helper.configure(self.vps)
        self.helper.connect(self.vps)
        wait_until(lambda: lookup("127.0.0.53", f"ready{time.monotonic_ns()}.example.org"), "names through resolved")

    def reconnect(self, environment):
        self.helper.stop()
        self.connect(environment)

    def roots_lookups(self, what, flooder, warm_up):
        """Root's 20 lookups through resolved and 20 straight to the relay while the flood goes on."""
        load = ResolvedLoad()
        time.sleep(warm_up)  # the flood takes the slots meanwhile
        results = {}
        for server in ("127.0.0.53", "127.0.0.1"):
            times = [lookup(server, f"r{number}-{time.monotonic_ns()}.example.org") for number in range(20)]
            answered = [each for each in times if each is not None]
            results[server] = (len(answered), max(answered, default=0))
        codes, asked = collections.Counter(), []
        for number in range(5):
            asked.append(f"c{number}-{time.monotonic_ns()}.example.org")
            began = time.monotonic()
            reply = reply_to("127.0.0.53", asked[-1], 1.5)
            outcome = "none" if reply is None else f"rcode {reply[3] & 0xF}"
            codes[f"{outcome} in {time.monotonic() - began:.2f} s"] += 1
        reached = sum(bool(self.vps.dns.sources_of(name)) for name in asked)
        print(f"relay flood, {what}: then resolved's replies {dict(codes)}, of them asked of the exit's DNS {reached}",
              file=sys.stderr)
        outstanding = load.stop()
        got = self.flooded = flooder.stop() if flooder else None
        print(f"relay flood, {what}: resolved's transactions under way (median, most) {outstanding}", file=sys.stderr)
        print(f"relay flood, {what}: root through resolved {results['127.0.0.53'][0]} of 20 answered, slowest "
              f"{results['127.0.0.53'][1] * 1000:.1f} ms; straight to the relay {results['127.0.0.1'][0]} of 20, "
              f"slowest {results['127.0.0.1'][1] * 1000:.1f} ms; the flooder got {got}", file=sys.stderr)
        return results["127.0.0.53"][0], results["127.0.0.1"][0]

    def flood(self, what, settings, warm_up=WARM_UP, **options):
        return self.roots_lookups(what, Flooder(settings, **options), warm_up)

    def calm_lookups(self, what):
        """Root's 20 lookups through resolved and 20 straight to the relay without a flood, the control of the same
        run."""
        return self.roots_lookups(f"control, {what} without the flood", None, 0)

    def test_nobodys_never_answered_names_through_resolved(self):
        self.connect()
        for rate in RATES:
            _, calm = self.calm_lookups(f"nobody through resolved at {rate}/s")
            through, straight = self.flood(f"nobody through resolved at {rate}/s",
                                           {"target": ["127.0.0.53", 53], "rate": rate, "identities": ["own"]})
            # What the relay controls: its own answers.
            self.assertGreaterEqual(straight, least_beside(calm), rate)
            # resolved's path beside its own limits, which give out first on a loaded machine: the same flood with
            # every name answered at once.
            self.vps.dns.unanswered_zones = ()
            reference, _ = self.flood(f"control, nobody through resolved at {rate}/s, every name answered",
                                      {"target": ["127.0.0.53", 53], "rate": rate, "identities": ["own"]})
            self.vps.dns.unanswered_zones = (f".{VOID}",)
            self.assertGreaterEqual(through, least_beside(reference), rate)

        # Soon after the flood begins: resolved itself soon asks less of a server that fails so much.
        self.reconnect(REFUSING_AS_BEFORE)
        through, straight = self.flood(f"control, nobody through resolved at {min(RATES)}/s",
                                       {"target": ["127.0.0.53", 53], "rate": min(RATES), "identities": ["own"]},
                                       warm_up=1.5)
        self.assertLess(through + straight, 40)

    def identities(self, count):
        kinds = ["own", f"bind:{MACHINE}", f"bind:{self.vps.client_address}", "closed"]
        return ["own", f"bind:{MACHINE}"][:count] if count <= 2 else [kinds[index % 4] for index in range(count)]

    def test_straight_to_the_relay_from_many_identities(self):
        self.connect()
        rate = max(RATES)
        for count in (1, 2, 8):
            _, calm = self.calm_lookups(f"nobody straight to the relay at {rate}/s from {count} identities")
            _, straight = self.flood(f"nobody straight to the relay at {rate}/s from {count} identities",
                                     {"target": ["127.0.0.1", 53], "rate": rate, "identities": self.identities(count)})
            self.assertGreaterEqual(straight, least_beside(calm), count)

        self.reconnect(REFUSING_AS_BEFORE)
        _, straight = self.flood(f"control, nobody straight to the relay at {rate}/s from 8 identities",
                                 {"target": ["127.0.0.1", 53], "rate": rate, "identities": self.identities(8)})
        self.assertLess(straight, 20)

    def test_a_guest_with_four_addresses_on_a_shared_bridge(self):
        guest_behind_shared_bridge()
        for address in range(3, 6):
            run(f"ip -n guest address add 172.17.0.{address}/16 dev eth0")
        self.connect()
        wait_until(lambda: run("ss -Hlun src 172.17.0.1:53", check=False), "the bridge's relay")
        settings = {"target": [GUEST_ROUTER, 53], "rate": max(RATES),
                    "identities": [f"bind:172.17.0.{address}" for address in range(2, 6)]}
        _, calm = self.calm_lookups(f"a guest with 4 addresses at {max(RATES)}/s")
        _, straight = self.flood(f"a guest with 4 addresses at {max(RATES)}/s", settings, user=0, namespace="guest")
        self.assertGreaterEqual(straight, least_beside(calm))

        self.reconnect(REFUSING_AS_BEFORE)
        wait_until(lambda: run("ss -Hlun src 172.17.0.1:53", check=False), "the bridge's relay")
        _, straight = self.flood(f"control, a guest with 4 addresses at {max(RATES)}/s", settings, user=0,
                                 namespace="guest")
        self.assertLess(straight, 20)

    def test_eight_connections_streaming_what_is_no_query(self):
        self.connect()
        settings = {"target": ["127.0.0.1", 53], "connections": 8}
        calm = self.calm_lookups("8 connections streaming what is no query")
        through, straight = self.flood("8 connections streaming what is no query", settings)
        self.assertGreaterEqual(through, least_beside(calm[0]))
        self.assertGreaterEqual(straight, least_beside(calm[1]))

        self.reconnect(READING_WITHOUT_BOUND)
        through, straight = self.flood("control, 8 connections streaming what is no query", settings)
        self.assertLess(through + straight, 40)

    def test_a_busy_relay_is_kept_and_no_user_takes_its_addresses(self):
        """The helper and four flooders on one processor: the relay is busy, never silent, and the watchdog keeps it,
        as does the exit's reconnect in the middle of the flood; a user who tries to bind the relay's addresses all the
        while never gets one."""
        guest_behind_shared_bridge()
        run("sysctl -qw net.ipv4.ip_unprivileged_port_start=0")
        self.connect()
        for rate in BUSY_RATES:
            modes, taken, guests = self.busy_flood(rate)
            self.assertEqual(modes, {"relay"}, rate)
            self.assertEqual(set(taken.values()), {0}, rate)
            self.assertEqual(guests, 5, rate)
        if control := os.environ.get("NIMBREL_CONTROL_BUILD"):
            # The code of an earlier landing, given as a build of its own: its watchdog gives the busy relay up.
            self.helper.stop()
            run(f'cmake --install "{control}" --prefix /usr')
            self.connect()
            modes, taken, guests = self.busy_flood(max(BUSY_RATES), "control, ")
            self.assertIn("direct", modes)

    def busy_flood(self, rate, what=""):
        """The exit's DNS modes seen during the flood, how often each address was taken and the guests' answers after
        it."""
        wait_until(lambda: run("ss -Hlun src 172.17.0.1:53", check=False), "the bridge's relay")
        run(f"taskset -a -p -c 0 {self.helper.process.pid} >/dev/null")
        squatter = subprocess.Popen([sys.executable, "-c", SQUATTER, "127.0.0.1", GUEST_ROUTER], user=NOBODY,
                                    group=NOBODY, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        flooders = [Flooder({"target": ["127.0.0.1", 53], "rate": rate // 4, "identities": ["own"]}, processor=0)
                    for _ in range(4)]
        modes = set()
        looks = int(BUSY_SECONDS / 0.5)
        for look in range(looks):
            if look == looks // 2:
                # The exit reconnects in the middle of the flood, and its DNS is decided again.
                os.kill(programs("wireguard-go")[0], signal.SIGKILL)
            modes.add(self.helper.session(self.vps).get("exitDNS"))
            time.sleep(0.5)
        wait_until(lambda: self.helper.session(self.vps).get("status") == "connected", "the exit to reconnect")
        straight = [lookup("127.0.0.1", f"r{number}-{time.monotonic_ns()}.example.org") for number in range(20)]
        got = [flooder.stop() for flooder in flooders]
        taken, _ = squatter.communicate("", timeout=30)
        guests = self.guests_lookups()
        print(f"{what}busy relay at {rate}/s for {BUSY_SECONDS:.0f} s on one processor: the exit's DNS "
              f"{sorted(mode or 'none' for mode in modes)}, "
              f"root straight {sum(each is not None for each in straight)} of 20 during the flood, the guests "
              f"{guests} of 5 after it, addresses taken {taken.strip()}, the flooders answered "
              f"{sum(each['answered'] + each['servfail'] for each in got)} of {sum(each['sent'] for each in got)}",
              file=sys.stderr)
        return modes, json.loads(taken), guests

    def guests_lookups(self):
        lab = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        answered = 0
        for number in range(5):
            name = f"g{number}-{time.monotonic_ns()}.example.org"
            output = subprocess.run(["ip", "netns", "exec", "guest", sys.executable, "-c", GUEST_LOOKUP, GUEST_ROUTER,
                                     lab, name], capture_output=True, text=True, timeout=30).stdout
            answered += output.strip() == "True"
        return answered

    def test_a_slow_exit_dns_through_resolved(self):
        """The exit's DNS answers late, and nobody floods resolved: root's lookups through resolved and straight, beside
        the same lookups without the flood."""
        self.connect()
        for delay, rate in SLOW_FLOODS:
            self.vps.dns.delay = delay
            # resolved takes a while to ask the relay again after a flood.
            wait_until(lambda: lookup("127.0.0.53", f"again{time.monotonic_ns()}.example.org"), "resolved answering",
                       timeout=120)
            calm = self.roots_lookups(f"control, the exit's DNS at {delay * 1000:.0f} ms, no flood",
                                      Flooder({"target": ["127.0.0.53", 53], "rate": 1, "identities": ["own"]}), 0)
            through, straight = self.flood(f"the exit's DNS at {delay * 1000:.0f} ms, nobody through resolved at "
                                           f"{int(rate)}/s", {"target": ["127.0.0.53", 53], "rate": int(rate),
                                                              "identities": ["own"]}, warm_up=4)
            # The relay's own answers; resolved's path is measured beside its calm control, which must have
            # measured something.
            self.assertGreaterEqual(straight, least_beside(calm[1]), (delay, rate))
            self.assertGreaterEqual(calm[0], least_beside(20), (delay, rate))

            # What the relay does to resolved's queries, shown by one socket that asks as resolved does: none of its
            # newcomers is refused at once (root's lookups through resolved are such newcomers), and no more are held
            # at a time than resolved may have outstanding before it refuses everyone's lookups itself (2,048).
            straight, got = self.asked_as_resolved_asks(delay, rate)
            self.assertGreaterEqual(straight, least_beside(calm[1]), (delay, rate))
            self.assertLess(got["at_once"], got["sent"] // 100, (delay, rate))
            self.assertLess(got["held"], 2048, (delay, rate))
        if control := os.environ.get("NIMBREL_CONTROL_BUILD"):
            # The code of an earlier landing, given as a build of its own: its full relay refuses most newcomers.
            self.helper.stop()
            run(f'cmake --install "{control}" --prefix /usr')
            self.connect()
            delay, rate = SLOW_FLOODS[0]
            self.vps.dns.delay = delay
            _, got = self.asked_as_resolved_asks(delay, rate, "control, ")
            self.assertGreater(got["at_once"], got["sent"] // 100)
        self.vps.dns.delay = 0

    def zone_lookups(self, what, zone=SLOW_ZONE):
        """Root's 20 lookups of the slow zone through resolved, each after three of other names: how many of the
        zone's were answered (and in `others_answered`, how many of the other names)."""
        slow, quick = [], []
        for number in range(20):
            quick += [lookup("127.0.0.53", f"q{number}-{other}-{time.monotonic_ns()}.example.org") for other in range(3)]
            slow.append(lookup("127.0.0.53", f"s{number}-{time.monotonic_ns()}.{zone}"))
        answered = [each for each in slow if each is not None]
        print(f"relay flood, {what}: root through resolved, the slow zone {len(answered)} of 20 answered "
              f"({''.join('+' if each is not None else '-' for each in slow)}), median "
              f"{sorted(answered)[len(answered) // 2] * 1000 if answered else 0:.0f} ms; the other names "
              f"{sum(each is not None for each in quick)} of {len(quick)}", file=sys.stderr)
        self.others_answered = sum(each is not None for each in quick)
        return len(answered)

    def test_a_slow_zone_through_resolved(self):
        """The exit's DNS answers one zone in 250 ms and every other name at once, while nobody floods resolved with
        names that are never answered: root's lookups of that zone through resolved, beside the same lookups without
        the flood."""
        self.connect()
        self.vps.dns.zone_delays = {f".{SLOW_ZONE}": 0.25}
        what = f"a zone answered in 250 ms, nobody through resolved at {SLOW_ZONE_RATE}/s"
        calm, flooded = self.slow_zone_beside_its_control(what)
        # A machine short of processors leaves resolved too little of them under the flood, and it then loses root's
        # quick names of the same lookups as well: the slow zone fares as they do, rather than ending with the flood.
        quick = round(20 * self.others_answered / 60)
        self.assertGreaterEqual(flooded, min(least_beside(calm), quick - 5))
        if control := os.environ.get("NIMBREL_CONTROL_BUILD"):
            # The code of an earlier landing, given as a build of its own: the flood ends the zone's lookups with its
            # own.
            self.helper.stop()
            run(f'cmake --install "{control}" --prefix /usr')
            self.connect()
            calm, flooded = self.slow_zone_beside_its_control(f"control, {what}")
            self.assertLess(flooded, least_beside(calm))

    def test_a_slow_zone_first_met_under_a_flood(self):
        """As above, but the flood comes first: the zone's first lookups come while the relay has learned nothing of
        its answers, and a zone of its own stands for it in the control without the flood. Then a flood of names of
        ever new zones, each as unknown as the slow one: root's other lookups through resolved are still answered as
        without it."""
        self.connect()
        self.vps.dns.zone_delays = {f".{SLOW_ZONE}": 0.25}
        what = f"a zone answered in 250 ms first met under nobody through resolved at {SLOW_ZONE_RATE}/s"
        calm, flooded = self.slow_zone_first_met(what)
        self.slow_zone_first_met(f"{what} of ever new zones", new_zones=True)
        others_calm, others_flooded = self.others_answered
        if control := os.environ.get("NIMBREL_CONTROL_BUILD"):
            # The code of an earlier landing, given as a build of its own: the flood ends the zone's first lookups
            # with its own, and so the zone's time is never learned.
            self.helper.stop()
            run(f'cmake --install "{control}" --prefix /usr')
            self.connect()
            self.slow_zone_first_met(f"control, {what}")
            self.slow_zone_first_met(f"control, {what} of ever new zones", new_zones=True)
        self.assertGreaterEqual(flooded, least_beside(calm))
        # The zones of a flood that would each have the first time would hold every slot within it, and the relay
        # would refuse root's other lookups through resolved at once.
        self.assertGreaterEqual(others_flooded, least_beside(others_calm))

    def slow_zone_first_met(self, what, new_zones=False):
        """Root's lookups of a zone not met before, without the flood and then under it (and in `others_answered`,
        those of the other names, likewise)."""
        # resolved takes a while to ask the relay again after a flood.
        wait_until(lambda: lookup("127.0.0.53", f"again{time.monotonic_ns()}.example.org"), "resolved answering",
                   timeout=120)
        calm = self.zone_lookups(f"{what}, without the flood", f"calm{time.monotonic_ns()}.{SLOW_ZONE}")
        others_calm = self.others_answered
        flooder = Flooder({"target": ["127.0.0.53", 53], "rate": SLOW_ZONE_RATE, "identities": ["own"],
                           "new_zones": new_zones})
        load = ResolvedLoad()
        time.sleep(4)  # past the relay's deadline, so that the flood holds every slot that it can
        flooded = self.zone_lookups(what, f"first{time.monotonic_ns()}.{SLOW_ZONE}")
        outstanding = load.stop()
        got = flooder.stop()
        print(f"relay flood, {what}: resolved's transactions under way (median, most) {outstanding}; the flooder got "
              f"{got}", file=sys.stderr)
        self.others_answered = others_calm, self.others_answered
        return calm, flooded

    def slow_zone_beside_its_control(self, what):
        calm = self.zone_lookups(f"{what}, without the flood")
        flooder = Flooder({"target": ["127.0.0.53", 53], "rate": SLOW_ZONE_RATE, "identities": ["own"]})
        load = ResolvedLoad()
        time.sleep(4)  # past the relay's deadline, so that the flood holds every slot that it can
        flooded = self.zone_lookups(what)
        outstanding = load.stop()
        got = flooder.stop()
        print(f"relay flood, {what}: resolved's transactions under way (median, most) {outstanding}; the flooder got "
              f"{got}", file=sys.stderr)
        return calm, flooded

    def asked_as_resolved_asks(self, delay, rate, what=""):
        """Root's straight lookups, and what the flood from one socket got."""
        _, straight = self.flood(f"{what}the exit's DNS at {delay * 1000:.0f} ms, nobody straight to the relay at "
                                 f"{int(rate)}/s from one socket",
                                 {"target": ["127.0.0.1", 53], "rate": int(rate), "identities": ["own"]}, warm_up=4)
        return straight, self.flooded

    def test_root_straight_to_the_relay_beside_dnsmasq_in_the_same_flood(self):
        """Four flooders straight to the relay, then the same flood straight to dnsmasq asking the same exit's DNS:
        root's lookups straight to each. dnsmasq is the control: the flood denies root there, on any machine."""
        self.connect()
        run(f"dnsmasq --listen-address=127.0.0.2 --bind-interfaces --port=53 --cache-size=0 --no-resolv --no-hosts "
            f"--user=root --pid-file=/run/lab/dnsmasq.pid --server={self.vps.dns.address}")
        try:
            wait_until(lambda: lookup("127.0.0.2", f"calm{time.monotonic_ns()}.example.org"), "dnsmasq answering")
            for rate in BUSY_RATES:
                answered = {}
                for server in ("127.0.0.1", "127.0.0.2"):
                    flooders = [Flooder({"target": [server, 53], "rate": rate // 4, "identities": ["own"]})
                                for _ in range(4)]
                    time.sleep(WARM_UP)
                    times = [lookup(server, f"d{number}-{time.monotonic_ns()}.example.org") for number in range(20)]
                    for flooder in flooders:
                        flooder.stop()
                    answered[server] = sum(each is not None for each in times)
                print(f"nobody straight at {rate}/s from four processes: root straight to the relay "
                      f"{answered['127.0.0.1']} of 20, to dnsmasq {answered['127.0.0.2']} of 20", file=sys.stderr)
                self.assertGreaterEqual(answered["127.0.0.1"], min(20, answered["127.0.0.2"] + 5), rate)
        finally:
            run("kill $(cat /run/lab/dnsmasq.pid)", check=False)
