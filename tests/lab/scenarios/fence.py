"""What a start that holds the run before's protection keeps of the fence, and what it takes away.

The helper is killed while an office and an exit are connected, and started again, as systemd would after a crash. Its
first reconciliation decides what is still wanted: the exit's rules (32760, 32761) and its standby halves stay while
the exit comes back, without being deleted even for a moment, and go when it stays off.
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

from lab import Scenario, run, wait_until
from lab.bundles import SUPPORT

EXIT_RULES = ("32760", "32761")
TABLE_RULES = ("32762", "32763", "32764", "32765")
ANSWER_TIME = 2  # UnitJobs::answerTime


def our_rules():
    return [line.split(":")[0] for line in run("ip -4 rule").splitlines() if "proto 78" in line]


class RuleMonitor:
    """The rules that the kernel reports deleted while it runs."""

    def __enter__(self):
        self.process = subprocess.Popen(["ip", "-4", "monitor", "rule"], stdout=subprocess.PIPE, text=True)
        time.sleep(0.2)  # it listens once it has started; nothing of ours changes before then
        return self

    def __exit__(self, *_):
        time.sleep(0.2)
        self.process.terminate()
        self.deleted = [line for line in self.process.communicate(timeout=10)[0].splitlines()
                        if line.startswith("Deleted")]


class FirstDeletion:
    """When the kernel first reports a rule or a route deleted while it runs: the moment that a stop's teardown
    begins, whatever the rest of the teardown then takes."""

    def __enter__(self):
        self.process = subprocess.Popen(["ip", "-4", "monitor", "rule", "route"], stdout=subprocess.PIPE, text=True)
        self.at = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        time.sleep(0.2)  # it listens once it has started; nothing of ours changes before then
        return self

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("Deleted") and self.at is None:
                self.at = time.monotonic()

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(10)
        self.reader.join(10)


class BothConnected(Scenario):
    """An office and an exit, connected by `connect`."""

    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def connect(self):
        self.helper.start()
        self.helper.configure(self.office, self.vps)
        self.helper.connect(self.office, self.vps)

    def timed_stop(self, what):
        """How long a stop took that undid everything."""
        began = self.stop_began = time.monotonic()
        self.helper.process.terminate()
        status = self.helper.process.wait(90)
        took = time.monotonic() - began
        print(f"fence: a stop {what} took {took:.2f} s", file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertIn("остановлен, всё возвращено как было", self.helper.output())
        return took


class HeldRestart(BothConnected):
    def restart(self, exit_stays_on):
        self.connect()
        self.assertEqual(our_rules(), [*EXIT_RULES, *TABLE_RULES])
        with RuleMonitor() as monitor:
            self.helper.kill()
            if not exit_stays_on:
                stored = json.loads((SUPPORT / "state.json").read_text())
                stored["enabled"].remove(self.vps.id)
                (SUPPORT / "state.json").write_text(json.dumps(stored))
            self.helper.start()
            self.helper.wait_for(self.office, "connected")
            if exit_stays_on:
                self.helper.wait_for(self.vps, "connected")
            else:
                wait_until(lambda: "rules 2" in self.helper.logs(), "the record of the exit's rules removed")
        return monitor.deleted

    def test_an_exit_that_stays_off_leaves_none_of_its_rules(self):
        with self.leaving_no_trace():
            deleted = self.restart(exit_stays_on=False)
            self.assertEqual(our_rules(), list(TABLE_RULES), "the office's stay")
            self.assertEqual(run("ip -4 route show table 79"), "")
            self.assertEqual(sorted(line.split(":")[0].split()[-1] for line in deleted), sorted(EXIT_RULES))
            self.assertIn("removed the previous run’s rules and routes: rules 2, routes 5", self.helper.logs())
            self.helper.stop()

    def test_an_exit_that_comes_back_keeps_its_rules_without_a_gap(self):
        with self.leaving_no_trace():
            deleted = self.restart(exit_stays_on=True)
            self.assertEqual(our_rules(), [*EXIT_RULES, *TABLE_RULES])
            self.assertEqual(deleted, [])
            self.assertNotIn("fwmark", self.helper.logs(), "no record of the exit's rules removed")
            self.helper.stop()



# Owns systemd's name on the lab's bus and never reads what is sent to it: a systemd that hangs.
SILENT_SYSTEMD = """
import ctypes, sys, time
systemd = ctypes.CDLL("libsystemd.so.0")
bus = ctypes.c_void_p()
assert systemd.sd_bus_open_system(ctypes.byref(bus)) >= 0
assert systemd.sd_bus_request_name(bus, b"org.freedesktop.systemd1", 0) >= 0
print("owned", flush=True)
time.sleep(600)
"""


class StopWithASilentSystemd(BothConnected):
    """A stop asks systemd whether it is a restart; a systemd that never answers leaves it a stop, soon."""

    def test_the_stop_undoes_everything_within_the_questions_time(self):
        with self.leaving_no_trace():
            self.connect()
            silent = subprocess.Popen([sys.executable, "-c", SILENT_SYSTEMD], stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(silent.stdout.readline().strip(), "owned")
                with FirstDeletion() as teardown:
                    self.timed_stop("that systemd does not answer")
            finally:
                silent.kill()
                silent.wait()
            # It waited for the whole question, and no longer: the teardown began at its end. How long the teardown
            # then takes is the machine's, and a loaded one stretches it by seconds.
            self.assertIsNotNone(teardown.at, "no rule or route of ours deleted")
            waited = teardown.at - self.stop_began
            print(f"fence: the teardown began {waited:.2f} s after the signal", file=sys.stderr)
            self.assertGreaterEqual(waited, ANSWER_TIME)
            self.assertLess(waited, ANSWER_TIME + 1)


class HungBus:
    """The system bus's socket, whose connections nobody accepts: a bus daemon that hangs."""

    PATH = "/run/dbus/system_bus_socket"

    def __enter__(self):
        os.makedirs(os.path.dirname(self.PATH), exist_ok=True)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(self.PATH)
        self.socket.listen(64)
        return self

    def __exit__(self, *_):
        self.socket.close()
        os.unlink(self.PATH)


class StopWithAHungBus(BothConnected):
    """The bus itself hangs. The question to systemd, and each exchange that asks whether resolved has come, end
    within their time, each giving up its connection, so that the stop still ends well within the unit's 90 s."""
    resolved = False

    def test_the_stop_still_undoes_everything(self):
        with self.leaving_no_trace():
            self.connect()
            with HungBus():
                took = self.timed_stop("with a hung bus")
            self.assertLess(took, 60)
