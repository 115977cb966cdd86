"""Under a booted systemd, the death of the helper's launcher is an event: the helper hears it at once, says so in the
journal, and ends as after a crash with a status that is not 0, keeping the protection; systemd starts it again with a
new launcher, and the sessions come back (the office's gateway is given by name, so openfortivpn needs the launcher's
private hosts file). Nothing leaves by another path meanwhile, no dead launcher is left behind, and another program's
resolv.conf is still taken back at once. NIMBREL_KILLS says how many kills: a few by default, 5 for the figures."""
import os
import re
import sys
import time
from pathlib import Path

from lab import wait_until
from lab.systemd import UNIT, BootedScenario, booted, start_resolved
from scenarios.killswitch import KILLS, Probing
from scenarios.systemd import install_as_the_readme_says
from scenarios.takeover import RESOLV_CONF, write_as_another_program

DEATH_LINE = "процесс-запускатель завершился"


class LauncherDeathScenario(Probing, BootedScenario):
    def setUp(self):
        super().setUp()
        self.office, self.vps = self.world.gateway(1), self.world.exit(1)

    def launcher(self):
        helper = self.helper.main_pid()
        return int(wait_until(lambda: booted(f"pgrep -x -P {helper} nimbrel-launch", check=False), "the launcher"))

    def kill_the_launcher(self):
        before = self.helper.main_pid()
        booted(f"kill -KILL {self.launcher()}")
        began = time.monotonic()
        self.helper.await_restart(before)
        return began

    def openfortivpn_of_the_launcher(self):
        """openfortivpn runs, in a pid namespace that the helper's launcher of now made: the child of its first
        process, which is the launcher's."""
        inits = booted(f"pgrep -x -P {self.launcher()} nimbrel-init", check=False).split()
        return bool(inits) and bool(booted(f"pgrep -x -P {','.join(inits)} openfortivpn", check=False))

    def taken_back_after(self):
        """Seconds from another program's write of resolv.conf until the file names the helper's servers again."""
        def servers():
            return re.findall(r"^nameserver (\S+)", RESOLV_CONF.read_text(), re.M)
        ours = servers()
        written = write_as_another_program()
        wait_until(lambda: servers() == ours, "resolv.conf to be taken back", timeout=20)
        return time.monotonic() - written

    def kill_the_launcher_again_and_again(self):
        install_as_the_readme_says()
        original = os.readlink(RESOLV_CONF) if RESOLV_CONF.is_symlink() else RESOLV_CONF.read_bytes()
        with self.leaving_no_trace():
            self.helper.configure(self.office, self.vps, watchdog={"periodSeconds": 300})
            self.helper.connect(self.office, self.vps)
            self.assertTrue(re.fullmatch(r"[a-z0-9.-]+", self.office.host), self.office.host)
            strays, names = self.probe_restarts(KILLS, self.kill_the_launcher, "kills of the launcher")
            self.assertEqual((strays, names), (0, 0))
            self.assertTrue(self.openfortivpn_of_the_launcher())
            took = [self.taken_back_after() for _ in range(3)]
            print(f"launcher killed {KILLS} times: another program's resolv.conf taken back after "
                  f"{', '.join(f'{seconds * 1000:.0f} ms' for seconds in took)}", file=sys.stderr)
            # 20 to 61 ms on a quiet machine; the bound tells a watcher that still hears the file from one that is
            # gone with the launcher, which never takes it back, and no load makes it miss.
            self.assertLess(max(took), 2)
            self.helper.stop()
            # What another program wrote last stays after the stop (see takeover.py): the machine's own comes back.
            staged = RESOLV_CONF.with_name(".resolv.conf.lab")
            staged.symlink_to(original) if isinstance(original, str) else staged.write_bytes(original)
            staged.rename(RESOLV_CONF)
            if self.resolved:  # which took the other program's server for a global one of its own
                booted("systemctl restart systemd-resolved")
                start_resolved()

        journal = booted(f"journalctl -u {UNIT} -o cat --no-pager")
        self.assertEqual(journal.count(DEATH_LINE), KILLS, journal[-3000:])
        self.assertEqual(len(re.findall(r"Main process exited, code=exited, status=4/", journal)), KILLS)
        self.assertEqual(booted("ps -eo stat=,comm= | awk '$1 ~ /^Z/'"), "")


class LauncherDeath(LauncherDeathScenario):
    def test_a_killed_launcher_ends_the_helper_and_the_sessions_come_back(self):
        self.kill_the_launcher_again_and_again()


class LauncherDeathWithoutResolved(LauncherDeathScenario):
    resolved = False

    def test_a_killed_launcher_ends_the_helper_and_the_sessions_come_back(self):
        self.kill_the_launcher_again_and_again()
