"""The helper as a service: its installation, its socket, its stored state and its clean-up."""
import re
import signal
import subprocess
import threading
from pathlib import Path

from lab import Scenario, configuration, machine_state, programs, run, secrets
from lab.bundles import SOURCES, SUPPORT, exchange
from lab.helper import EXECUTABLE, SOCKET, UPDATE_SOCKET


def stored_files():
    return {path.name: path.read_bytes() for path in SUPPORT.iterdir()}


class Installation(Scenario):
    resolved = False

    def test_the_unit_is_valid_and_the_helper_has_no_web_client(self):
        for unit in "nimbrel-daemon", "nimbrel-cleanup", "nimbrel-stop":
            self.assertEqual(run(f"systemd-analyze verify {unit}.service 2>&1"), "", unit)
        self.assertNotIn("curl", run(f"ldd {EXECUTABLE}"))
        self.assertEqual(run("find -L /usr/lib/nimbrel -type f -executable | wc -l"), "4")
        self.assertEqual(programs("nimbrel-helper"), [])

    def test_it_honours_destdir_and_keeps_a_requirement(self):
        run(f"echo kept >{SUPPORT}/client-requirement")
        run('umask 0; SUDO_UID=5001 DESTDIR=/var/tmp/staged cmake --install "$NIMBREL_BUILD"')
        self.assertFalse((SUPPORT / "installer-uid").exists())
        self.assertEqual(run("cd /var/tmp/staged; find . -type f -printf '%P %m\\n' | sort").splitlines(), [
            "usr/lib/nimbrel/nimbrel-helper 755", "usr/lib/systemd/system/nimbrel-cleanup.service 644",
            "usr/lib/systemd/system/nimbrel-daemon.service 644", "usr/lib/systemd/system/nimbrel-stop.service 644",
            "usr/lib/sysusers.d/nimbrel.conf 644", "usr/libexec/nimbrel/nimbrel-launcher 755",
            "usr/libexec/nimbrel/nimbrel-release 755", "var/lib/nimbrel/client-requirement 644",
            "var/lib/nimbrel/installed-build 644"])
        run('SUDO_UID=5001 cmake --install "$NIMBREL_BUILD"')
        self.assertEqual(stored_files(),
                         {"client-requirement": b"kept\n", "installed-build": b"43\n", "installer-uid": b"5001\n"})


class Service(Scenario):
    resolved = False

    def test_the_documented_lines_get_the_documented_answers(self):
        examples = re.findall(r"```json\n(.+)\n(.+)\n```", (SOURCES / "docs/protocol.md").read_text())
        self.assertGreater(len(examples), 12)
        self.helper.start()
        self.helper.order("disableAll")
        for request, answer in examples:
            self.assertRegex(exchange(request), "^" + re.escape(answer).replace("…", ".*") + "\n$")

    def test_state_survives_a_restart_even_with_requests_waiting_at_the_start(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps, direct=["45.7.0.0/16"])
        self.helper.order("setEnabled", office.id, True)
        digest = self.helper.snapshot()["configurationDigest"]
        self.helper.process.send_signal(signal.SIGINT)
        self.assertEqual(self.helper.process.wait(30), 0)
        self.assertFalse(Path(SOCKET).exists() or Path(UPDATE_SOCKET).exists())
        self.assertEqual(run(f"stat -c %a {SUPPORT}/secrets"), "600")

        def save_secrets_at_once():
            while True:
                try:
                    return self.helper.order("updateSecrets", [])
                except OSError:
                    pass

        impatient = threading.Thread(target=save_secrets_at_once, daemon=True)
        impatient.start()
        self.helper.start()
        impatient.join(30)
        snapshot = self.helper.snapshot()
        self.assertEqual((snapshot["configurationDigest"], snapshot["missingSecrets"]), (digest, []))
        self.assertEqual([session["enabled"] for session in snapshot["sessions"]], [True, False])

    def test_a_full_disk_is_a_failure_and_loses_nothing(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        run(f"cp -a {SUPPORT} /run/lab/support; mount -t tmpfs -o size=256k,mode=755 small {SUPPORT}; "
            f"cp -a /run/lab/support/. {SUPPORT}")
        self.helper.start()
        self.helper.configure(office)
        run(f"cat /dev/zero >{SUPPORT}/filler", check=False)
        before = stored_files()
        for request in [("replaceAll", configuration(vps), secrets(vps)), ("applyConfiguration", configuration(vps)),
                        ("stageRemote", configuration(vps), secrets(vps)),
                        ("updateSecrets", [{"remove": {"_0": office.id}}])]:
            self.assertIn("failure", self.helper.request(*request), request[0])
        self.helper.stop()
        self.assertEqual(stored_files(), before)

        self.helper.start()
        self.assert_becomes(lambda: self.helper.session(office).get("kind"), "internal")
        self.assertEqual(self.helper.snapshot()["missingSecrets"], [])

    def test_neither_a_second_helper_nor_a_cleanup_gets_in_the_way(self):
        refused = subprocess.run([EXECUTABLE, "--cleanup"], user="nobody", capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertRegex(refused.stderr, r"^[-\d]{10} [:\d]{8}  nimbrel-helper: --cleanup: нужны права root\n$")
        # Only the launcher's program starts it to serve, as the unit does; root's --cleanup goes through it.
        alone = subprocess.run([EXECUTABLE], capture_output=True, text=True, timeout=30)
        self.assertEqual(alone.returncode, 1)
        self.assertIn("nimbrel-helper: запущен без процесса-запускателя: помощника запускает "
                      "/usr/libexec/nimbrel/nimbrel-launcher, как это делает служба\n", alone.stderr)

        self.helper.start()
        self.assertIn("запущен, версия 2.3.28, сборка приложения 43\n", self.helper.output())
        self.assertEqual(self.helper.cleanup(), 1)
        self.assertEqual(subprocess.run([EXECUTABLE], capture_output=True, timeout=30).returncode, 1)
        self.helper.order("disableAll")


class Crash(Scenario):
    def connect_and_crash(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        untouched = machine_state()
        self.helper.start()
        self.helper.configure(office, vps, direct=["45.7.0.0/16"])
        self.helper.connect(office, vps)
        self.helper.kill()
        self.assertNotEqual(machine_state(), untouched)

    def test_the_next_start_undoes_what_a_killed_helper_left(self):
        with self.leaving_no_trace():
            self.connect_and_crash()
            (SUPPORT / "state.json").unlink()  # or the sessions would come back, and hide what is left
            self.helper.start()

    def test_cleanup_undoes_what_a_killed_helper_left(self):
        with self.leaving_no_trace():
            self.connect_and_crash()
            self.assertEqual(self.helper.cleanup(), 0)


class CrashWithoutResolved(Crash):
    resolved = False

    def test_cleanup_fails_while_something_is_left_to_undo(self):
        with self.leaving_no_trace():
            self.connect_and_crash()
            # Not a read-only mount, which the helper's launcher makes writable where it writes: a read-only file system.
            run("mount -o remount,ro /etc")
            self.assertEqual(self.helper.cleanup(), 3)
            run("mount -o remount,rw /etc")
            self.assertEqual(self.helper.cleanup(), 0)
