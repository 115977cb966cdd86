"""Under a booted systemd, the helper's own restarts let nothing out: a self-update, `systemctl kill -s KILL` with the
unit's restart, and an admin's `systemctl restart`, while the probe of killswitch.py sends and asks. NIMBREL_KILLS says
how many of each: a few by default, 5 for the figures. A helper that no other follows leaves the machine as it was
before, also when it cannot even run to clean up."""
import json
import re
import shlex
import shutil
import sys
import time
from pathlib import Path

from lab import INTERNET_HOST, MACHINE, machine_state, run, source_seen_by, wait_until
from lab.bundles import PROGRAMS, Publisher
from lab.helper import EXECUTABLE, SOCKET, UPDATE_SOCKET
from lab.systemd import UNIT, BootedScenario, ServiceHelper, booted, let_the_unit_write_the_labs_notes
from scenarios.killswitch import EXIT_ZONE, KILLS, Probe, Probing, resolver
from scenarios.systemd import install_as_the_readme_says

CLEANUP_UNIT = "nimbrel-cleanup"
# The unit's WatchdogSec=.
WATCHDOG = 45
# What the helper's journal says at a start that holds the last run's protection, at an admin's restart, and at the
# end of a stop. The journal stamps each line with the program, so the helper's come bare.
HELD = "защита прошлого запуска держится"
RESTARTING = "systemd перезапускает службу"
UNDONE = "остановлен, всё возвращено как было"
NOT_ALL_UNDONE = "остановлен, но не всё удалось вернуть как было"
# Test controls: the exit's scoping begins a moment after the engine asked whether the relay may stand in for
# resolved; and, for the control of that, the answer says whether resolved was away at the question.
SCOPING_AFTER_A_PAUSE = "NIMBREL_TEST_SCOPING_AFTER_A_PAUSE"
STAND_IN_DECIDED_BEFORE = "NIMBREL_TEST_STAND_IN_DECIDED_BEFORE_THE_SCOPING"
# Only a restart that comes while a change of the network is being answered shows the control's leak, about one in
# two after the first.
CONTROL_RESTARTS = max(KILLS, 8)


def lines_of(journal, text):
    return len(re.findall(f"(?m)^{re.escape(text)}", journal))


def give_the_unit_controls(controls):
    """A drop-in of the helper's unit that switches the test controls on, before it is installed and started."""
    if not controls:
        return
    folder = f"/etc/systemd/system/{UNIT}.service.d"
    lines = "".join(f"Environment={control}=1\\n" for control in controls)
    booted(f"mkdir -p {folder}; printf '[Service]\\n{lines}' >{folder}/controls.conf; systemctl daemon-reload")


class SignedClientHelper(ServiceHelper):
    """Asks through a program of a signed bundle, once the helper admits no other."""

    def __init__(self, client):
        super().__init__()
        self.client = client

    def request(self, name, *values, **labelled):
        line = self.encode(name, *values, **labelled).decode().strip()
        answer = booted(f"echo {shlex.quote(line)} | {self.client} -t 30 - UNIX-CONNECT:{SOCKET}", check=False)
        if not answer:
            raise ConnectionRefusedError(f"no answer to {name}")
        frame = json.loads(answer.splitlines()[0])
        assert "response" in frame, frame
        return frame["response"]


class BootedRestarts(Probing, BootedScenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def connect(self):
        self.helper.configure(self.office, self.vps, watchdog={"periodSeconds": 300})
        self.helper.connect(self.office, self.vps)

    def killed_by_systemd(self):
        before = self.helper.main_pid()
        self.helper.kill()
        began = time.monotonic()
        self.helper.await_restart(before)
        return began

    def assert_restarts_let_nothing_out(self, restart, what, controls=()):
        """Installed as the README says, both sessions up: the probe sees nothing by another path across `restart`."""
        self.assertEqual(self.probe_restarts_installed(restart, what, controls), (0, 0))

    def probe_restarts_installed(self, restart, what, controls=(), restarts=KILLS, late=0):
        """The strays and the names elsewhere across `restart`, the helper installed as the README says with the
        test controls named in its unit's environment."""
        give_the_unit_controls(controls)
        install_as_the_readme_says()
        with self.leaving_no_trace():
            self.connect()
            seen = self.probe_restarts(restarts, restart, what, late)
            self.assert_no_false_end()
            self.helper.stop()
        return seen

    def by_systemctl(self, command):
        """A restart of the helper by the shell command, for `probe_restarts`."""
        def restart():
            before = self.helper.main_pid()
            began = time.monotonic()
            booted(command)
            self.helper.await_restart(before)
            return began
        return restart

    def test_an_admins_restart_keeps_the_protection_and_a_stop_still_undoes_everything(self):
        untouched = machine_state()
        install_as_the_readme_says()
        self.connect()
        strays, names = self.probe_restarts(KILLS, self.by_systemctl(f"systemctl restart {UNIT}"),
                                            "restarts by systemctl restart")
        self.assertEqual((strays, names), (0, 0))
        self.assert_no_false_end()
        journal = self.helper.output()
        self.assertEqual((lines_of(journal, RESTARTING), lines_of(journal, HELD)), (KILLS, KILLS))
        self.helper.stop()
        self.assertEqual(lines_of(self.helper.output(), UNDONE), 1)
        self.assert_becomes(machine_state, untouched, timeout=10)

    def test_the_probe_sees_what_a_stop_and_a_start_let_out(self):
        """The control of the restarts: a stop undoes the protection, and the probe must see that."""
        install_as_the_readme_says()
        self.connect()
        strays, names = self.probe_restarts(1, self.by_systemctl(f"systemctl stop {UNIT}; systemctl start {UNIT}"),
                                            "stops and starts by systemctl")
        self.assertGreater(strays, 0)
        self.helper.stop()

    def test_a_kill_that_systemd_answers_with_a_restart_lets_nothing_out(self):
        self.assert_restarts_let_nothing_out(self.killed_by_systemd, "kills by systemctl")

    def stopped_by_root(self):
        """SIGSTOP to the helper, by root: nothing of it runs any more, but its unit is active to systemd until the
        watchdog's period has passed without word from its engine."""
        before = self.helper.main_pid()
        began = time.monotonic()
        booted(f"kill -STOP {before}")
        self.helper.await_restart(before, timeout=WATCHDOG + 30)
        self.stopped_for.append(time.monotonic() - began)
        return began

    def test_a_stopped_helper_is_started_again_and_lets_nothing_out(self):
        self.stopped_for = []
        self.assertEqual(self.probe_restarts_installed(self.stopped_by_root, "SIGSTOPs by root"), (0, 0))
        print(f"a helper stopped with SIGSTOP was started again after {', '.join(f'{took:.1f}' for took in self.stopped_for)} s "
              f"(WatchdogSec={WATCHDOG})", file=sys.stderr)
        self.assertLess(max(self.stopped_for), WATCHDOG + 10)
        journal = self.helper.output()
        self.assertEqual(journal.count(f"Watchdog timeout (limit {WATCHDOG}s)!"), KILLS)
        self.assertEqual(lines_of(journal, HELD), KILLS)

    def test_without_the_watchdog_a_stopped_helper_is_never_started_again(self):
        """The control: the unit as it was, with no watchdog."""
        folder = f"/etc/systemd/system/{UNIT}.service.d"
        booted(f"mkdir -p {folder}; printf '[Service]\\nWatchdogSec=0\\n' >{folder}/no-watchdog.conf")
        install_as_the_readme_says()
        stopped = self.helper.main_pid()
        booted(f"kill -STOP {stopped}")
        time.sleep(WATCHDOG + 10)
        self.assertEqual((self.helper.main_pid(), self.helper.state()), (stopped, "active"))
        booted(f"kill -CONT {stopped}")
        self.helper.stop()

    def killed_twice_by_systemd(self):
        """The second kill comes right after the first restart's recovery, before the sessions are back."""
        # Two starts a round: systemd gives up a helper that starts ten times in half a minute, as it should.
        booted(f"systemctl reset-failed {UNIT}")
        began = self.killed_by_systemd()
        self.killed_by_systemd()
        return began

    def test_a_second_kill_before_the_sessions_are_back_lets_nothing_out(self):
        self.assert_restarts_let_nothing_out(self.killed_twice_by_systemd, "double kills by systemctl")

    def updates(self):
        """Installs as the README says and trusts a publisher; gives what updates the helper to a build and answers."""
        install_as_the_readme_says()
        publisher = Publisher()
        publisher.become_trusted()
        booted(f"systemctl restart {UNIT}")  # which reads the requirement as it starts
        # The real programs, which the sessions run again after each update.
        for program in set(PROGRAMS) - {"nimbrel-helper"}:
            shutil.copy(f"/usr/bin/{program}", publisher.folder / program)
        Path(publisher.folder / "nimbrel-helper").write_bytes(Path(EXECUTABLE).read_bytes())
        client = publisher.client()
        self.helper = SignedClientHelper(client)
        self.helper.await_socket()

        def update(build):
            bundle = publisher.sign(publisher.assemble(f"update{build}", build=build))
            answer = booted(f"echo {shlex.quote(str(bundle))} | {client} -t 60 - UNIX-CONNECT:{UPDATE_SOCKET}")
            self.assertEqual(answer, "")

        return update

    def test_a_self_update_lets_nothing_out(self):
        update = self.updates()
        builds = iter(range(44, 44 + KILLS))

        def updated():
            before = self.helper.main_pid()
            update(next(builds))
            began = time.monotonic()
            self.helper.await_restart(before)
            return began

        with self.leaving_no_trace():
            self.connect()
            strays, names = self.probe_restarts(KILLS, updated, "self-updates")
            self.assertEqual((strays, names), (0, 0))
            self.assert_no_false_end()
            self.helper.stop()

    def test_a_stop_just_after_a_self_update_still_undoes_everything(self):
        """The helper makes way half a second after the answer; an admin's stop in between is a stop all the same."""
        untouched = machine_state()
        update = self.updates()
        self.connect()
        update(44)
        self.helper.stop()
        self.assert_becomes(machine_state, untouched, timeout=10)

    def restarted_resolved(self):
        # systemd refuses a sixth start in ten seconds.
        booted("systemctl reset-failed systemd-resolved")
        began = time.monotonic()
        booted("systemctl restart systemd-resolved")
        return began

    def test_restarting_resolved_sends_no_name_elsewhere(self):
        """While resolved is away the file names the relay, which sends the corporate names where resolved would."""
        self.assert_restarts_let_nothing_out(self.restarted_resolved, "restarts of systemd-resolved")

    def test_a_program_that_read_the_file_before_resolved_was_back_sends_no_name_elsewhere(self):
        """The probe asks 20 ms after reading resolv.conf: names that it read the relay for still reach the relay once
        the file leads to resolved again, and the relay still sends the corporate ones where resolved would."""
        self.assertEqual(self.probe_restarts_installed(self.restarted_resolved,
                                                       "restarts of systemd-resolved, the probe 20 ms late",
                                                       late=0.02), (0, 0))

    def test_an_exit_switched_on_while_resolved_is_away_sends_no_name_elsewhere(self):
        """The relay stands in for resolved from the first, and once resolved is back the file leads to it again."""
        install_as_the_readme_says()
        booted("systemctl stop systemd-resolved")
        self.connect()
        targets = {self.office.server: self.office.client_address, INTERNET_HOST: self.vps.client_address}
        with Probe(self.world, targets, self.office.domain, exit_zone=EXIT_ZONE) as probe:
            time.sleep(1)
            booted("systemctl start systemd-resolved")
            wait_until(lambda: resolver() == "127.0.0.53", "the file to lead to resolved again")
            time.sleep(0.5)
        seen = (probe.strays(), len(probe.names_elsewhere(self.office.dns.address)),
                len(probe.exit_names_elsewhere(self.vps.dns.address)))
        print(f"an exit switched on while resolved is away: {probe.names} names of each zone, {seen[0]} datagrams by "
              f"another path, {seen[1]} corporate and {seen[2]} exit names elsewhere", file=sys.stderr)
        self.assertEqual(seen, (0, 0, 0))
        self.helper.stop()

    def test_resolved_going_while_the_exit_scopes_sends_no_name_elsewhere(self):
        """The scoping begins a moment after the engine's question, as under a heavy load, so that resolved goes or
        comes back in between at many of its restarts: whatever the scoping finds, the relay has the sessions'
        domains while the file names it. As many restarts as its control has."""
        self.assertEqual(self.probe_restarts_installed(self.restarted_resolved,
                                                       "restarts of systemd-resolved, the scoping late",
                                                       [SCOPING_AFTER_A_PAUSE], restarts=CONTROL_RESTARTS), (0, 0))

    def test_the_probe_sees_the_names_of_a_stand_in_decided_before_the_scoping(self):
        """The control: the relay stands in only where resolved is away at the question, and the scoping that finds
        it gone a moment later names the relay in the file all the same."""
        _, names = self.probe_restarts_installed(self.restarted_resolved,
                                                 "restarts of systemd-resolved, the stand-in decided before",
                                                 [STAND_IN_DECIDED_BEFORE], restarts=CONTROL_RESTARTS)
        self.assertGreater(names, 0)

    def test_a_corporate_session_alone_keeps_its_names_while_no_helper_runs(self):
        """Its program ends with the unit, and no exit keeps the physical network's DNS from the names: only the hold,
        which systemd keeps for the helper that follows, does."""
        self.probe_a_corporate_session_alone(self.helper.kill, "kills by systemctl")

    def test_a_corporate_session_alone_keeps_its_names_over_an_admins_restart(self):
        self.probe_a_corporate_session_alone(lambda: booted(f"systemctl restart {UNIT}"),
                                             "restarts by systemctl restart")

    def probe_a_corporate_session_alone(self, end, what):
        install_as_the_readme_says()
        with self.leaving_no_trace():
            self.helper.configure(self.office, watchdog={"periodSeconds": 300})
            self.helper.connect(self.office)
            targets = {self.office.server: self.office.client_address}
            with Probe(self.world, targets, self.office.domain) as probe:
                for _ in range(KILLS):
                    before = self.helper.main_pid()
                    end()
                    self.helper.await_restart(before)
                    self.helper.wait_for(self.office, "connected", timeout=60)
                    self.await_traffic(self.office)
            names = len(probe.names_elsewhere(self.office.dns.address))
            print(f"restarts: {KILLS} {what}, a corporate session alone: {probe.strays()} datagrams by "
                  f"another path, {names} of {probe.names} names elsewhere", file=sys.stderr)
            self.assertEqual((probe.strays(), names), (0, 0))
            self.helper.stop()

    def test_when_no_helper_follows_the_machine_is_released(self):
        untouched = machine_state()
        install_as_the_readme_says()
        self.connect()
        # A new program that cannot start, but can still undo.
        booted(f"mv {EXECUTABLE} {EXECUTABLE}.real; printf '%s\\n' '#!/bin/sh' "
               f"'[ \"$1\" = --cleanup ] && exec {EXECUTABLE}.real --cleanup' 'exit 1' >{EXECUTABLE}; "
               f"chmod 755 {EXECUTABLE}")
        self.helper.kill()
        wait_until(lambda: self.helper.state() == "failed", lambda: f"systemd to give up: {self.helper.state()}",
                   timeout=90)
        # The clean-up runs its own program, which the helper cannot write, and not the helper's, even one that could.
        wait_until(lambda: "машина отпущена без помощника" in self.cleanup_journal(),
                   lambda: "the clean-up: " + booted(f"systemctl status {UNIT} {CLEANUP_UNIT} --no-pager -l",
                                                     check=False), timeout=60)
        print(booted(f"journalctl -u {CLEANUP_UNIT} -o cat --no-pager"))
        self.assert_becomes(machine_state, untouched, timeout=10)


    def test_a_stop_that_cannot_undo_everything_fails_and_the_clean_up_follows(self):
        """IPv6 cannot be switched on again where the helper runs, its switch made read-only there: the stop says so by
        its status, and the clean-up that systemd then runs leaves the machine as it was."""
        untouched = machine_state()
        install_as_the_readme_says()
        self.connect()
        switch = "/proc/sys/net/ipv6/conf/eth0/disable_ipv6"
        booted(f"nsenter -t {self.helper.main_pid()} -m mount --bind -o ro {switch} {switch}")
        booted(f"systemctl stop {UNIT}", check=False)
        self.assertEqual((self.helper.state(), booted(f"systemctl show -p ExecMainStatus --value {UNIT}")),
                         ("failed", "3"))
        self.assertEqual(lines_of(self.helper.output(), NOT_ALL_UNDONE), 1)
        wait_until(lambda: re.search(f"Finished {CLEANUP_UNIT}", self.cleanup_journal()),
                   lambda: "the clean-up that OnFailure= starts: " + self.cleanup_journal(), timeout=60)
        print(self.helper.output()[-600:], self.cleanup_journal(), sep="\n")
        self.assert_becomes(machine_state, untouched, timeout=10)

    def cleanup_journal(self):
        return booted(f"journalctl -u {CLEANUP_UNIT} -o cat --no-pager", check=False)

    def test_when_not_even_the_clean_up_can_run_the_machine_is_released(self):
        """A new program that fails at everything, as one that the helper itself wrote over its own might: the
        clean-up never runs it, and its last resort does without it."""
        untouched = machine_state()
        let_the_unit_write_the_labs_notes()
        install_as_the_readme_says()
        self.connect()
        runs = Path("/run/lab/runs-of-the-new-program")
        booted(f"mv {EXECUTABLE} {EXECUTABLE}.real; printf '%s\\n' '#!/bin/sh' "
               f"'echo \"$* $(grep CapEff /proc/self/status)\" >>{runs}' 'exit 1' >{EXECUTABLE}; "
               f"chmod 755 {EXECUTABLE}")
        self.helper.kill()
        wait_until(lambda: self.helper.state() == "failed", lambda: f"systemd to give up: {self.helper.state()}",
                   timeout=90)
        wait_until(lambda: re.search(f"(Finished|Failed to start) {CLEANUP_UNIT}", self.cleanup_journal()),
                   lambda: "the clean-up: " + booted(f"systemctl status {UNIT} {CLEANUP_UNIT} --no-pager -l",
                                                     check=False), timeout=60)
        print(self.cleanup_journal())
        self.assert_becomes(machine_state, untouched, timeout=10)
        self.assertRegex(self.cleanup_journal(), "(?m)^машина отпущена без помощника: .*unreachable table 78.*rule 32765")
        self.assertEqual(run("ip route show table all proto 78; ip -6 route show table all proto 78; "
                             "ip rule show | grep 'proto 78' || true"), "")
        self.assertEqual((source_seen_by(INTERNET_HOST), source_seen_by(self.office.server)), (MACHINE, MACHINE))
        print(f"runs of the new program:\n{runs.read_text()}", file=sys.stderr)
        self.assertTrue(runs.read_text(), "the daemon's starts")
        self.assertNotIn("--cleanup", runs.read_text())


class BootedRestartsWithoutResolved(BootedRestarts):
    resolved = False

    def test_a_kill_that_systemd_answers_with_a_restart_lets_nothing_out(self):
        super().test_a_kill_that_systemd_answers_with_a_restart_lets_nothing_out()

    def test_a_self_update_lets_nothing_out(self):
        super().test_a_self_update_lets_nothing_out()

    def test_a_second_kill_before_the_sessions_are_back_lets_nothing_out(self):
        super().test_a_second_kill_before_the_sessions_are_back_lets_nothing_out()

    def test_an_admins_restart_keeps_the_protection_and_a_stop_still_undoes_everything(self):
        super().test_an_admins_restart_keeps_the_protection_and_a_stop_still_undoes_everything()

    def test_when_not_even_the_clean_up_can_run_the_machine_is_released(self):
        super().test_when_not_even_the_clean_up_can_run_the_machine_is_released()
