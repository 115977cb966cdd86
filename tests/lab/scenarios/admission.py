"""Who may use the helper's sockets."""
import ctypes
import json
import os
import shutil
import subprocess

from lab import Scenario, run
from lab.bundles import SUPPORT, Publisher, exchange
from lab.helper import SOCKET, UPDATE_SOCKET

REQUEST = '{"id":1,"request":{"disableAll":{}}}'
PTRACE_TRACEME, PTRACE_CONT = 0, 7


def verdict(answer):
    frame = json.loads(answer)
    return frame["error"]["code"] if "error" in frame else "admitted"


def answer_under_a_debugger(socat, user):
    ptrace = ctypes.CDLL(None).ptrace
    ids = [int(number) for number in run(f"id -G {user}").split()]
    client = subprocess.Popen([socat, "-t", "60", "-", f"UNIX-CONNECT:{SOCKET}"], stdin=subprocess.PIPE, text=True,
                              stdout=subprocess.PIPE, user=user, group=ids[0], extra_groups=ids,
                              preexec_fn=lambda: ptrace(PTRACE_TRACEME, 0, None, None))
    os.waitpid(client.pid, 0)
    ptrace(PTRACE_CONT, client.pid, None, None)
    return client.communicate(REQUEST + "\n", timeout=30)[0]


def exchange_as_root_without_rights(socat):
    done = subprocess.run(["setpriv", "--bounding-set=-all", "--inh-caps=-all", "--", socat, "-t", "60", "-",
                           f"UNIX-CONNECT:{SOCKET}"], input=REQUEST + "\n", text=True, timeout=90, capture_output=True)
    return done.stdout or done.stderr


class Admission(Scenario):
    resolved = False

    def test_root_the_installer_and_the_group_and_nobody_else(self):
        run("useradd -u 5001 installer; useradd -u 5002 -G nimbrel member; useradd -u 5003 outsider")
        (SUPPORT / "installer-uid").write_text("5001\n")
        self.helper.start()
        for path in SOCKET, UPDATE_SOCKET:
            self.assertEqual(run(f"stat -c '%U:%G %a' {path}"), "installer:nimbrel 660")
        for user in "root", "installer", "member":
            self.assertEqual(verdict(exchange(REQUEST, user=user)), "admitted", user)
            self.assertIn("watchdog.log", run(f"runuser -u {user} ls /var/log/nimbrel"))
        self.assertIn("Permission denied", exchange(REQUEST, user="outsider"))
        self.assertEqual(run("runuser -u outsider ls /var/log/nimbrel", check=False), "")

        # The mode is only the first fence.
        run(f"chmod 666 {SOCKET} {UPDATE_SOCKET}")
        for _ in range(2):
            self.assertEqual(verdict(exchange(REQUEST, user="outsider")), "unauthorized")
        self.assertIn("no access to the Nimbrel service", exchange("/a.app", UPDATE_SOCKET, user="outsider"))
        self.assertEqual(self.helper.output().count("отклонён пользователь 5003"), 1)
        self.assertNotIn("самообновление", self.helper.output())

    def test_no_number_stands_in_for_a_missing_group_or_an_untrusted_installer_file(self):
        run("groupdel nimbrel; groupadd -o -g 80 eighty; useradd -u 5001 -g eighty -G root user")
        run(f"echo 5001 >{SUPPORT}/installer-uid; chown user {SUPPORT}/installer-uid")
        self.helper.start()
        run(f"chmod 666 {SOCKET}")
        self.assertEqual(verdict(exchange(REQUEST, user="user")), "unauthorized")

    def test_nobody_without_a_requirement_that_can_be_trusted(self):
        for count, damage in enumerate(["rm $f", ": >$f", "echo any-user >$f", "echo signed-by AAAA >$f", "chmod g+w $f",
                                        "chown nobody $f", "mv $f $f.real; ln -s $f.real $f"], 1):
            run(f"f={SUPPORT}/client-requirement; rm -f $f; echo any-program >$f; {damage}")
            self.helper.start_unseen()
            self.assertEqual(verdict(exchange(REQUEST)), "unauthorized", damage)
            self.helper.stop()
            self.assertEqual(self.helper.output().count("все клиенты будут отклонены"), count)

    def test_signed_by_admits_only_an_untraced_program_of_an_intact_bundle(self):
        # The helper reads a member's program with the member's own rights, and holds none over other processes.
        run("useradd -u 5002 -G nimbrel member")
        publisher = Publisher()
        publisher.become_trusted()
        self.helper.start_unseen()
        client = publisher.client()
        self.assertEqual(verdict(exchange(REQUEST, socat=client, user="member")), "admitted")
        self.assertEqual(verdict(answer_under_a_debugger(client, "member")), "unauthorized")

        smuggled = shutil.copy(client, publisher.client("smuggler").with_name("other"))
        patched = publisher.client("patched")
        run(f"echo >>{patched}")
        untrusted = "/usr/bin/socat", Publisher("stranger").client(), smuggled, patched
        for socat in untrusted:
            self.assertEqual(verdict(exchange(REQUEST, socat=socat, user="member")), "unauthorized", socat)
        # Root without rights beyond the helper's is checked as well; with them, as this test's root has, it could
        # make the signed program say anything, and is admitted as root.
        for socat in untrusted:
            self.assertEqual(verdict(exchange_as_root_without_rights(socat)), "unauthorized", socat)
        self.assertEqual(verdict(exchange_as_root_without_rights(client)), "admitted")
        self.assertEqual(verdict(exchange(REQUEST, socat="/usr/bin/socat")), "admitted")
