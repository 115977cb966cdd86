"""What the start makes of the helper's own files."""
import os
import stat

from lab import Scenario, run
from lab.bundles import SUPPORT, Publisher, exchange
from lab.helper import UPDATE_SOCKET


class HelperFiles(Scenario):
    resolved = False

    def test_the_install_layout_needs_no_repair(self):
        self.assertFalse(os.path.exists("/var/log/nimbrel"))
        self.helper.start()
        # What the helper makes for itself has its owner and mode from the start.
        self.assertNotIn("права файлов", self.helper.output())
        self.assertEqual(run("stat -c '%U:%G %a' /var/log/nimbrel"), "root:nimbrel 750")

    def test_nothing_is_read_from_a_directory_that_others_could_write(self):
        vps = self.world.exit(1)
        self.helper.start()
        self.helper.configure(vps)
        self.helper.stop()
        run(f"chmod 644 {SUPPORT}/secrets")
        self.helper.start()
        self.assertEqual(stat.S_IMODE(os.stat(SUPPORT / "secrets").st_mode), 0o600)
        self.assert_becomes(lambda: len(self.helper.snapshot()["sessions"]), 1)
        self.helper.stop()

        # Anyone could have planted these, or renamed a file of root's into the place of one.
        run(f"chmod 777 {SUPPORT}; mv {SUPPORT}/installed-build {SUPPORT}/installer-uid")
        self.helper.start_unseen()
        for name in "state.json", "secrets", "installer-uid", "client-requirement":
            self.assertFalse((SUPPORT / name).exists(), name)
            self.assertTrue((SUPPORT / f"{name}.distrusted").exists(), name)
        self.assertIn(f"{SUPPORT}/state.json: его мог записать не root", self.helper.output())
        # Until it is installed again, for its requirement could have been planted as well.
        self.assertIn("все клиенты будут отклонены", self.helper.output())
        self.assertEqual(run(f"stat -c %a {SUPPORT}"), "755")

    def test_a_planted_directory_is_set_aside_and_an_update_removes_nothing_of_anothers(self):
        run("useradd -u 5002 -G nimbrel member; echo root\\'s own >/etc/precious")
        # While the directory is open, a member plants what a later update would clean up as root.
        run(f"chmod 777 {SUPPORT}")
        run(f"mkdir {SUPPORT}/update {SUPPORT}/notes; ln -s /etc/precious {SUPPORT}/update/Nimbrel.app; "
            f"ln -s /etc {SUPPORT}/notes/etc; chown -R member {SUPPORT}/update {SUPPORT}/notes")
        self.helper.start_unseen()
        self.helper.stop()
        for name in "update", "notes":
            self.assertFalse((SUPPORT / name).exists(), name)
            self.assertIn(f"{SUPPORT}/{name}: его мог записать не root", self.helper.output())
        self.assertEqual(run(f"stat -c %U {SUPPORT}/update.distrusted"), "member")

        # Installed again, the helper updates itself, and what it cleans up is only its own.
        publisher = Publisher()
        publisher.become_trusted()
        run(f"echo 42 >{SUPPORT}/installed-build")
        bundle = publisher.sign(publisher.assemble("good"))
        self.helper.start_unseen()
        self.assertEqual(exchange(str(bundle), UPDATE_SOCKET, publisher.client()), "\n")
        self.assertEqual(self.helper.process.wait(30), 0)
        self.assertEqual(run("cat /etc/precious"), "root's own")
        self.assertEqual(run(f"readlink {SUPPORT}/update.distrusted/Nimbrel.app"), "/etc/precious")
        self.assertFalse((SUPPORT / "update").exists())
