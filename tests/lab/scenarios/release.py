"""The clean-up unit's last resort, nimbrel-release, on what a killed helper left: it is the helper's own undoing in a
program of its own, so it puts back exactly what the helper's records say, gives an empty original back as empty,
keeps what it cannot read, and leaves nothing that the next start would take for protection held."""
import re
import subprocess
from pathlib import Path

from lab import Scenario, machine_state, run
from lab.bundles import SUPPORT

RELEASE = "/usr/libexec/nimbrel/nimbrel-release"
BACKUP = SUPPORT / "resolv-conf.json"
HELD = "защита прошлого запуска держится"


def release():
    """Its status and its one line, without the time and the program's name that begin it off the journal."""
    done = subprocess.run([RELEASE], capture_output=True, text=True, timeout=120)
    print(done.stderr)
    line = re.fullmatch(r"[-\d]{10} [:\d]{8}  nimbrel-release: (.*)\n", done.stderr)
    assert line, done.stderr
    return done.returncode, line[1]


class Release(Scenario):
    def connect_and_kill(self, *peers):
        self.helper.start()
        self.helper.configure(*peers, direct=["45.7.0.0/16"])
        self.helper.connect(*peers)
        self.helper.kill()

    def test_undoes_what_a_killed_helper_left_and_the_next_start_finds_nothing(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        # Another program's rule and route in a table that ours use too stay.
        run("ip rule add priority 32764 table 79; ip route add unreachable 10.5.0.0/16 table 79")
        before = machine_state()
        self.connect_and_kill(office, vps)
        self.assertNotEqual(machine_state(), before)

        status, said = release()
        self.assertEqual(status, 0)
        self.assertRegex(said, r"^машина отпущена без помощника: .*unreachable .*table 79")
        self.assert_becomes(machine_state, before, timeout=10)
        self.assertEqual(run("ip route show table 79"), "unreachable 10.5.0.0/16")
        self.assertEqual(release(), (0, "после помощника ничего не осталось, ничего не менялось"))

        # The ledger that the helper left is emptied: the next start holds nothing and counts nothing.
        (SUPPORT / "state.json").unlink()
        self.helper.start()
        self.assertNotIn(HELD, self.helper.output())
        self.assertNotRegex(Path("/var/log/nimbrel/watchdog.log").read_text(), "убраны следы прошлого запуска")
        self.helper.stop()
        self.assertEqual(machine_state(), before)


class ReleaseWithoutResolved(Scenario):
    resolved = False

    def connect_and_kill(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.connect(vps)
        self.helper.kill()
        self.assertIn("# Written by nimbrel-helper", Path("/etc/resolv.conf").read_text())

    def test_gives_an_empty_original_back_empty(self):
        resolv_conf = Path("/etc/resolv.conf")
        resolv_conf.unlink(missing_ok=True)
        resolv_conf.write_bytes(b"")
        before = machine_state()
        self.connect_and_kill()
        self.assertEqual(release()[0], 0)
        self.assertTrue(resolv_conf.exists() and not resolv_conf.is_symlink())
        self.assertEqual(resolv_conf.read_bytes(), b"")
        self.assert_becomes(machine_state, before, timeout=10)

    def test_keeps_the_file_and_fails_on_a_record_that_it_cannot_read(self):
        self.connect_and_kill()
        BACKUP.write_text('{"contents":')
        written = Path("/etc/resolv.conf").read_bytes()
        status, said = release()
        self.assertEqual(status, 3)
        self.assertRegex(said, r"^не удалось вернуть: .*resolv-conf\.json")
        self.assertEqual((Path("/etc/resolv.conf").read_bytes(), BACKUP.read_text()), (written, '{"contents":'))
        # Everything else went all the same.
        self.assertEqual(run("ip route show table all proto 78; ip rule show | grep 'proto 78' || true"), "")

