"""No member of the group takes the helper from root, from the application or from another member.

Each attack runs twice: against the helper as it is, and as a control against the pools as one for everyone
(NIMBREL_TEST_ONE_POOL), to show that the attack would work without the shares. NIMBREL_ROUNDS=50 asks as often
as the figures in the report did; by default the floods are short."""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

from lab import Scenario, programs, run
from lab.helper import SOCKET, configuration

# Its floods race the other tests for the processor: see tests/lab/CMakeLists.txt.
RUNS_ALONE = True
ROUNDS = int(os.environ.get("NIMBREL_ROUNDS") or 12)
FULL = ROUNDS >= 50

# 16 connections with 16 requests in flight on each, one sent again for each answer, until killed.
IN_FLIGHT = """
import socket, sys, threading
line = sys.argv[1].encode()
def flood():
    while True:
        try:
            with socket.socket(socket.AF_UNIX) as connection:
                connection.connect(sys.argv[2])
                connection.sendall(line * 16)
                for _ in connection.makefile("rb"):
                    connection.sendall(line)
        except OSError:
            pass
for _ in range(16):
    threading.Thread(target=flood, daemon=True).start()
threading.Event().wait()
"""

# 16 connections that send the head of a long line and then a byte a second.
TRICKLE = """
import socket, sys, threading, time
def trickle():
    while True:
        try:
            with socket.socket(socket.AF_UNIX) as connection:
                connection.connect(sys.argv[1])
                connection.sendall(b'{"id":1,"pad":"' + b"x" * (17 << 10))
                while True:
                    time.sleep(1)
                    connection.sendall(b"x")
        except OSError:
            pass
for _ in range(16):
    threading.Thread(target=trickle, daemon=True).start()
threading.Event().wait()
"""

# 16 connections that ask for snapshots and never read.
UNREAD = """
import socket, sys, time
line = b'{"id":1,"request":{"snapshot":{}}}\\n'
connections = []
for _ in range(16):
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(sys.argv[1])
    connections.append(connection)
for _ in range(64):
    for connection in connections:
        try:
            connection.sendall(line)
        except OSError:
            pass
    time.sleep(0.05)
print("sent", flush=True)
time.sleep(3600)
"""

# Connects and closes as fast as it can, on eight threads.
CHURN = """
import socket, sys, threading
def churn():
    while True:
        try:
            socket.socket(socket.AF_UNIX).connect(sys.argv[1])
        except OSError:
            pass
for _ in range(8):
    threading.Thread(target=churn, daemon=True).start()
threading.Event().wait()
"""


def frame(request, *values):
    return json.dumps({"id": 1, "request": {request: {f"_{index}": value for index, value in enumerate(values)}}})


def ask(line, user="root", limit=5, retry=True):
    """Sends one line as `user` on a new connection. Gives the frame of the answer (None when none came within
    `limit`), the time that it took, and whether the connect succeeded at once."""
    began = time.monotonic()
    groups = [int(group) for group in run(f"id -G {user}").split()]
    script = ("import socket, sys, time\n"
              "c = socket.socket(socket.AF_UNIX); c.settimeout(float(sys.argv[3]))\n"
              "first = c.connect_ex(sys.argv[1]); print(first == 0, flush=True)\n"
              "while first != 0 and sys.argv[4] == '1' and c.connect_ex(sys.argv[1]) != 0: time.sleep(0.001)\n"
              "c.sendall(sys.stdin.buffer.read() + b'\\n'); print(c.makefile('rb').readline().decode(), end='')\n")
    try:
        done = subprocess.run([sys.executable, "-c", script, SOCKET, "-", str(limit), "1" if retry else "0"],
                              user=user, group=groups[0], extra_groups=groups, capture_output=True, text=True,
                              input=line, timeout=limit + 5)
    except subprocess.TimeoutExpired:
        return None, time.monotonic() - began, None
    first, _, answer = done.stdout.partition("\n")
    return (json.loads(answer) if answer.strip() else None), time.monotonic() - began, first == "True"


def is_busy(answer):
    return answer is None or answer.get("error", {}).get("code") == "busy"


# Asks each of the lines in turn, ROUNDS times, each on a connection of its own, and prints the seconds that each
# answer took, or the code of the refusal, or "no answer" when none came within 10 s. A process of its own times better than
# the test's, whose threads serve the lab's DNS.
TIMED_TURNS = """
import json, socket, sys, time
times = {line: [] for line in sys.argv[3:]}
for _ in range(int(sys.argv[2])):
    for line in times:
        began = time.monotonic()
        try:
            with socket.socket(socket.AF_UNIX) as connection:
                connection.settimeout(10)
                connection.connect(sys.argv[1])
                connection.sendall(line.encode() + b"\\n")
                answer = json.loads(connection.makefile("rb").readline() or "{}")
        except (OSError, ValueError):
            answer = {}
        took = time.monotonic() - began
        times[line].append(took if "response" in answer else answer.get("error", {}).get("code", "no answer"))
print(json.dumps(list(times.values())))
"""


class Shares(Scenario):
    resolved = False
    control = False

    def setUp(self):
        super().setUp()
        run("useradd -u 5002 -G nimbrel member; useradd -u 5003 -G nimbrel other")
        if self.control:
            self.helper.environment["NIMBREL_TEST_ONE_POOL"] = "1"

    def attack(self, script, *arguments):
        attacker = subprocess.Popen([sys.executable, "-c", script, *arguments], user="member", text=True,
                                    extra_groups=[int(run("getent group nimbrel | cut -d: -f3"))],
                                    stdout=subprocess.PIPE)
        self.addCleanup(lambda: (attacker.kill(), attacker.wait()))
        return attacker

    def report(self, text):
        print(f"{'control, one pool: ' if self.control else ''}{text}", file=sys.stderr)

    def requests_in_flight(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.attack(IN_FLIGHT, frame("probe", vps.id) + "\n", SOCKET)
        time.sleep(2)
        roots = [ask(frame("probe" if turn % 2 else "setEnabled", vps.id, *([] if turn % 2 else [False])))
                 for turn in range(ROUNDS)]
        others = [ask(frame("probe", vps.id), user="other") for _ in range(ROUNDS // 2)]
        busy = sum(is_busy(answer) for answer, _, _ in roots)
        others_busy = sum(is_busy(answer) for answer, _, _ in others)
        slowest = max(took for _, took, _ in roots + others)
        self.report(f"16 connections x 16 requests of a member: {busy} of {len(roots)} of root's requests busy, "
                    f"{others_busy} of {len(others)} of another member's, slowest answer {slowest * 1000:.0f} ms")
        return busy, others_busy

    def trickling_lines(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.attack(TRICKLE, SOCKET)
        time.sleep(2)
        # A configuration of 32 KiB, as a few offices with their networks make.
        networks = [f"45.{n // 250}.{n % 250}.0/24" for n in range(2000)]
        line = frame("applyConfiguration", configuration(vps, direct=networks))
        assert len(line) > 32 * 1024, len(line)
        times = []
        for _ in range(4 if FULL else 2):
            answer, took, _ = ask(line, limit=8)
            times.append(took if answer and "response" in answer else None)
        self.report("16 members' trickling long lines: root's 32 KiB configuration answered in " +
                    ", ".join("no answer in 8 s" if took is None else f"{took * 1000:.0f} ms" for took in times))
        return times

    def unread_snapshots(self):
        self.helper.start()
        profiles = [{"id": f"00000000-0000-4000-8000-{n:012d}", "name": f"Office {n}", "host": f"45.{n // 250 + 1}.{n % 250}.1",
                     "port": 443, "username": "user", "addresses": [f"10.{n // 250}.{n % 250}.0/24"],
                     "domains": [f"office{n}.corp.example"]} for n in range(4000)]
        self.helper.order("applyConfiguration", dict(configuration(), profiles=profiles))
        size = len(json.dumps(self.helper.snapshot()))
        before = self.helper.status("VmHWM")
        self.report(f"4,000 profiles configured, before the attack: VmHWM {before // 1024} MiB")
        attacker = self.attack(UNREAD, SOCKET)
        self.assertEqual(attacker.stdout.readline().strip(), "sent")
        time.sleep(3)
        peak = self.helper.status("VmHWM")
        self.report(f"16 connections asking for snapshots of 4,000 profiles ({size} bytes each) and never reading: "
                    f"VmHWM {peak // 1024} MiB, VmRSS {self.helper.status('VmRSS') // 1024} MiB")
        self.assertTrue(ask(frame("hello"))[0])
        # What the attack added: the sanitizer's build holds several times what the release build does at rest.
        return peak - before

    def churning_connections(self):
        self.helper.start()
        self.attack(CHURN, SOCKET)
        time.sleep(2)
        # A client tries its connect again while the backlog is full, as the helper's own client does: whether one
        # attempt finds room depends on when the accepting threads get a processor, which a loaded machine decides.
        roots = [ask(frame("snapshot")) for _ in range(ROUNDS)]
        others = [ask(frame("snapshot"), user="other") for _ in range(ROUNDS // 2)]
        failed = sum(not connected for _, _, connected in roots)
        unanswered = [sum(answer is None or "response" not in answer for answer, _, _ in asked)
                      for asked in (roots, others)]
        self.report(f"a member's connect-and-close loop: {unanswered[0]} of {len(roots)} of root's requests unanswered "
                    f"({failed} first connects found the backlog full), {unanswered[1]} of {len(others)} of another "
                    f"member's requests unanswered")
        return tuple(unanswered)

    def test_requests_in_flight(self):
        busy, others_busy = self.requests_in_flight()
        self.assertEqual((busy, others_busy), (0, 0))

    def test_trickling_long_lines(self):
        times = self.trickling_lines()
        # About 0.2 s here, on a busy machine too; the bound leaves room for the sanitizer's build under load.
        self.assertTrue(all(took is not None and took < 2 for took in times), times)

    def test_unread_snapshots(self):
        self.assertLess(self.unread_snapshots(), 256 * 1024)

    def test_connect_and_close(self):
        self.assertEqual(self.churning_connections(), (0, 0))


class OnePool(Shares):
    """The control: the same attacks against the pools as one for everyone."""
    control = True

    def test_requests_in_flight(self):
        busy, _ = self.requests_in_flight()
        self.assertGreater(busy, 0)

    def test_trickling_long_lines(self):
        times = self.trickling_lines()
        self.assertTrue(any(took is None or took > 1 for took in times), times)

    def test_unread_snapshots(self):
        self.assertGreater(self.unread_snapshots(), 256 * 1024)

    # No control for the connect-and-close loop: run alone on a quiet machine, the one accepting thread with the old
    # backlog keeps up with it too (0 of 12 of root's connects failed), and it denies root only where the processor
    # is short (41 of 50 at a load of 17). The scenario above still measures the helper as it is.
    test_connect_and_close = None


def unanswered(times):
    return [took for took in times if isinstance(took, str)]


def milliseconds(times, summary=statistics.median):
    answered = [took for took in times if not isinstance(took, str)]
    return f"{summary(answered) * 1000:.0f} ms" if answered else "none"


# As IN_FLIGHT, on a number of connections given as the third argument.
IN_FLIGHT_ON = IN_FLIGHT.replace("range(16)", "range(int(sys.argv[3]))")
MEMBERS = [5010 + n for n in range(6)]
ROOTS_TURNS = 25 if FULL else 10


class Members(Scenario):
    """Several members flood the helper at once, and another member is still served. The floods come from four
    members at most; a fifth is the one who asks."""
    resolved = False
    control = False

    def setUp(self):
        super().setUp()
        run("; ".join(f"useradd -u {uid} -G nimbrel m{uid}" for uid in MEMBERS))
        if self.control:
            self.helper.environment["NIMBREL_TEST_ONE_POOL"] = "1"

    def flood(self, script, uid, *arguments):
        flooder = subprocess.Popen([sys.executable, "-c", script, *arguments], user=f"m{uid}", group=f"m{uid}",
                                   extra_groups=[int(run("getent group nimbrel | cut -d: -f3"))],
                                   stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (flooder.kill(), flooder.wait()))

    def report(self, text):
        print(f"{'control, one pool: ' if self.control else ''}{text}", file=sys.stderr)

    def flooded_requests(self):
        """Four members, each with 24 connections and 16 requests in flight on each."""
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        for uid in MEMBERS[:4]:
            self.flood(IN_FLIGHT_ON, uid, frame("probe", vps.id) + "\n", SOCKET, "24")
        time.sleep(3)
        asker = f"m{MEMBERS[4]}"
        theirs = [ask(frame("hello" if turn % 4 == 0 else "probe", *([] if turn % 4 == 0 else [vps.id])),
                      user=asker) for turn in range(20)]
        roots = [ask(frame("probe", vps.id)) for _ in range(20)]
        busy, roots_busy = (sum(is_busy(answer) for answer, _, _ in asked) for asked in (theirs, roots))
        slowest = max(took for _, took, _ in theirs + roots)
        self.report(f"4 members x 24 connections x 16 requests: {busy} of 20 of a fifth member's requests busy, "
                    f"{roots_busy} of 20 of root's, slowest answer {slowest * 1000:.0f} ms")
        return busy, roots_busy

    def roots_turns(self, office, vps):
        """Root's `setEnabled` of the office and `probe` of the exit, one after the other: the times of each, or
        why there was no answer."""
        asked = {"setEnabled": frame("setEnabled", office.id, False), "probe": frame("probe", vps.id)}
        done = subprocess.run([sys.executable, "-c", TIMED_TURNS, SOCKET, str(ROOTS_TURNS), *asked.values()],
                              capture_output=True, text=True, timeout=ROOTS_TURNS * 20 + 10, check=True)
        return dict(zip(asked, json.loads(done.stdout)))

    def roots_time_beside_probes(self, pinned):
        """Root's times, calm and while four members flood `probe`, each with 24 connections and 16 requests in
        flight on each; with `pinned`, the helper's threads share one processor."""
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps)
        if pinned:
            run(f"taskset -a -p -c 0 {self.helper.process.pid} >/dev/null")
        calm = self.roots_turns(office, vps)
        for uid in MEMBERS[:4]:
            self.flood(IN_FLIGHT_ON, uid, frame("probe", vps.id) + "\n", SOCKET, "24")
        time.sleep(3)
        flooded = self.roots_turns(office, vps)
        where = "on one processor" if pinned else "on every processor"
        for name in calm:
            self.report(f"4 members x 24 connections x 16 probes, helper {where}: root's {name} calm median "
                        f"{milliseconds(calm[name])}, under the flood median {milliseconds(flooded[name])}, slowest "
                        f"{milliseconds(flooded[name], max)}, unanswered: {unanswered(flooded[name]) or 'none'}")
        return calm, flooded

    def assert_answered(self, calm, flooded):
        for name in calm:
            self.assertEqual(unanswered(calm[name] + flooded[name]), [], name)
            self.assertLess(max(flooded[name]), 2, name)

    def assert_as_calm(self, calm, flooded):
        self.assert_answered(calm, flooded)
        for name in calm:
            self.assertLessEqual(statistics.median(flooded[name]), 3 * statistics.median(calm[name]), name)

    def trickled_configurations(self, members):
        """`members` members, each with 16 connections trickling long lines."""
        vps = self.world.exit(1)
        self.helper.start()
        for uid in MEMBERS[:members]:
            self.flood(TRICKLE, uid, SOCKET)
        time.sleep(3)
        networks = [f"45.{n // 250}.{n % 250}.0/24" for n in range(2000)]
        line = frame("applyConfiguration", configuration(vps, direct=networks))
        assert len(line) > 32 * 1024, len(line)
        times = []
        for _ in range(10):
            answer, took, _ = ask(line, user=f"m{MEMBERS[4]}", limit=8)
            times.append(took if answer and "response" in answer else None)
        self.report(f"{members} members' 16 trickling lines each: another member's 32 KiB configuration applied in "
                    + ", ".join("no answer in 8 s" if took is None else f"{took * 1000:.0f} ms" for took in times))
        return times

    def test_four_members_flooding_leave_a_fifth_and_root_served(self):
        busy, roots_busy = self.flooded_requests()
        self.assertLessEqual(busy, 1)
        self.assertEqual(roots_busy, 0)

    def test_four_members_probing_leave_root_answered_as_when_calm(self):
        # Within three times the calm median only in the full run's figures: on a machine that other work loads,
        # root's few milliseconds grow with the load whatever the members do, by more than three times from one
        # second to the next. Never after 2 s holds in every run: the code before waited up to 10 s on one processor.
        (self.assert_as_calm if FULL else self.assert_answered)(*self.roots_time_beside_probes(pinned=False))

    def test_four_members_probing_leave_root_answered_as_when_calm_on_one_processor(self):
        (self.assert_as_calm if FULL else self.assert_answered)(*self.roots_time_beside_probes(pinned=True))

    def test_one_member_trickling_leaves_another_members_configurations_applied(self):
        times = self.trickled_configurations(1)
        self.assertTrue(all(took is not None and took < 2 for took in times), times)

    def test_three_members_trickling_leave_another_members_configurations_applied(self):
        times = self.trickled_configurations(3)
        self.assertTrue(all(took is not None and took < 2 for took in times), times)


class MembersInOnePool(Members):
    """The control: the same floods against the pools as one for everyone."""
    control = True

    def test_four_members_flooding_leave_a_fifth_and_root_served(self):
        busy, _ = self.flooded_requests()
        self.assertGreater(busy, 1)

    def test_one_member_trickling_leaves_another_members_configurations_applied(self):
        times = self.trickled_configurations(1)
        self.assertTrue(any(took is None or took >= 2 for took in times), times)

    def test_three_members_trickling_leave_another_members_configurations_applied(self):
        times = self.trickled_configurations(3)
        self.assertTrue(any(took is None or took >= 2 for took in times), times)

    # Root's share of the engine's time is not a share of the pools: the control of those is the code before it.
    test_four_members_probing_leave_root_answered_as_when_calm = None
    test_four_members_probing_leave_root_answered_as_when_calm_on_one_processor = None


class LongestConfiguration(Scenario):
    """The largest configuration that fits a line holds back neither a death nor the end."""
    resolved = False
    # 20,000 profiles make a line of 4 MB, 40,000 one of 8 MB; by default fewer, for the sanitizer's build takes
    # about twenty times as long for each.
    PROFILES = 40000 if FULL else 1500

    def test_a_death_and_sigterm_while_it_is_applied(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        profiles = [{"id": f"00000000-0000-4000-8000-{n:012d}", "name": f"Office {n}",
                     "host": f"45.{n // 250 + 1}.{n % 250}.1", "port": 443, "username": "user",
                     "addresses": [f"10.{n // 250}.{n % 250}.0/24"], "domains": [f"office{n}.corp.example"]}
                    for n in range(self.PROFILES)]
        line = frame("applyConfiguration", dict(configuration(vps), profiles=profiles))
        self.assertLess(len(line), 8 * 1024 * 1024)
        applied = {}
        began = time.monotonic()
        threading.Thread(target=lambda: applied.update(answer=ask(line, limit=120)), daemon=True).start()

        time.sleep(1)
        killed = time.monotonic()
        os.kill(programs("wireguard-go")[0], signal.SIGKILL)

        death = self.first_shown(lambda snapshot: next(session["status"] for session in snapshot["sessions"]
                                                       if session["id"] == vps.id) != "connected") - killed
        stopping = time.monotonic()
        self.helper.process.terminate()
        self.assertEqual(self.helper.process.wait(60), 0)
        ended = time.monotonic() - stopping
        answer = applied.get("answer")
        print(f"{self.PROFILES} profiles in a line of {len(line)} bytes: the death 1 s in seen after "
              f"{death * 1000:.0f} ms, SIGTERM ended the helper in {ended * 1000:.0f} ms; the request "
              + (f"answered after {answer[1]:.1f} s" if answer and answer[0] else "unanswered when it ended")
              + f", {time.monotonic() - began:.1f} s after it was sent", file=sys.stderr)
        self.assertLess(death, 1 if FULL else 10)
        self.assertLess(ended, 2 if FULL else 10)

    @staticmethod
    def first_shown(condition, every=0.05, limit=30):
        """When the helper's snapshot first met `condition`, give or take `every`: a snapshot of this many profiles
        takes a good part of a second to fetch, so the questions overlap. Each counts from the moment it had been
        sent, after which the helper's answer cannot be older."""
        shown, polls = [], []

        def poll():
            with socket.socket(socket.AF_UNIX) as connection:
                connection.settimeout(limit)
                connection.connect(SOCKET)
                connection.sendall(frame("snapshot").encode() + b"\n")
                sent = time.monotonic()
                answer = json.loads(connection.makefile("rb").readline())
            if condition(answer["response"]["snapshot"]["_0"]):
                shown.append(sent)

        deadline = time.monotonic() + limit
        while not shown and time.monotonic() < deadline:
            polls.append(threading.Thread(target=poll, daemon=True))
            polls[-1].start()
            time.sleep(every)
        for started in polls:
            started.join(limit)
        if not shown:
            raise AssertionError(f"no snapshot met the condition within {limit} s")
        return min(shown)
