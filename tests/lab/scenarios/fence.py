"""What a start that holds the run before's protection keeps of the fence, and what it takes away.

The helper is killed while an office and an exit are connected, and started again, as systemd would after a crash. Its
first reconciliation decides what is still wanted: the exit's rules (32760, 32761) and its standby halves stay while
the exit comes back, without being deleted even for a moment, and go when it stays off.
"""
import json
import subprocess
import time

from lab import Scenario, run, wait_until
from lab.bundles import SUPPORT

EXIT_RULES = ("32760", "32761")
TABLE_RULES = ("32762", "32763", "32764", "32765")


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


class HeldRestart(Scenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def restart(self, exit_stays_on):
        self.helper.start()
        self.helper.configure(self.office, self.vps)
        self.helper.connect(self.office, self.vps)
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
