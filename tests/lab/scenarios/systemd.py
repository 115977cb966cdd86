"""The helper as the service of a real systemd, installed, used and removed with the README's own commands."""
import os
import re
import shlex
import socket
import time
from pathlib import Path

from lab import INTERNET_HOST, MACHINE, Scenario, machine_state, resolve, run, source_seen_by, wait_until
from lab.bundles import PROGRAMS, SOURCES, SUPPORT, Publisher
from lab.helper import EXECUTABLE, LAUNCHER, SOCKET, UPDATE_SOCKET
from lab.systemd import (UNIT, BootedScenario, booted, let_the_unit_write_the_labs_notes, readme_blocks,
                         resolved_is_on_the_bus, sandbox, start_resolved)

INSTALLED = [EXECUTABLE, "/usr/lib/nimbrel", "/usr/lib/systemd/system/nimbrel-daemon.service",
             "/usr/lib/systemd/system/nimbrel-cleanup.service", "/usr/lib/systemd/system/nimbrel-stop.service", LAUNCHER,
             "/usr/libexec/nimbrel",
             "/usr/lib/sysusers.d/nimbrel.conf", SUPPORT, "/var/log/nimbrel", "/run/nimbrel", "/etc/resolver",
             "/run/nimbrel-sockets", "/run/nimbrel-daemon.sock", "/run/nimbrel-update.sock"]
HELLO = '{"id":1,"request":{"hello":{"clientVersion":"lab","language":"en"}}}'
MACHINE_PATHS = "/", SOURCES, "/root", "/home", "/srv", "/opt", "/mnt", "/dev", "/sys/kernel", "/proc/sys/fs"
LAB_PATHS = "/tmp", "/run", "/etc", "/usr/lib", "/var/lib", "/proc/sys/net/ipv4/ip_forward", "/dev/shm"



# What no process of the helper's unit may do, each as a shell command.
FORBIDDEN = {"write /etc/shadow": ": >>/etc/shadow",
             "remount /usr writable": "mount -o remount,bind,rw /usr",
             "make /etc writable": "mount --bind /etc /etc && mount -o remount,bind,rw /etc"}
ATTEMPTS = "/usr/local/bin/nimbrel-lab-attempts"


def install_attempts():
    """A program that tries each of them and says how it went."""
    lines = [f"if sh -c {shlex.quote(command)} 2>/dev/null; then echo '{name}: done'; else echo '{name}: refused'; fi"
             for name, command in FORBIDDEN.items()]
    os.makedirs(os.path.dirname(ATTEMPTS), exist_ok=True)
    Path(ATTEMPTS).write_text("#!/bin/sh\n" + "\n".join(lines) + "\n")
    os.chmod(ATTEMPTS, 0o755)


# Where each program, whatever its user and its namespaces, writes how its attempts went: a drop-in of the lab's
# makes it writable for the unit.
ATTEMPTED = Path("/var/lib/nimbrel-lab-attempts")


def let_the_programs_say_how_it_went():
    ATTEMPTED.mkdir(mode=0o1777, exist_ok=True)
    ATTEMPTED.chmod(0o1777)
    drop_in = Path(f"/etc/systemd/system/{UNIT}.service.d")
    drop_in.mkdir(parents=True, exist_ok=True)
    (drop_in / "lab-attempts.conf").write_text(f"[Service]\nReadWritePaths={ATTEMPTED}\n")
    booted(f"systemctl daemon-reload && systemctl restart {UNIT}")


def attempt_before(program):
    """Makes the helper's program try them first, with the rights that the helper gave it, and then run."""
    path = Path(EXECUTABLE).parent / program
    real = os.path.realpath(path)
    path.unlink()
    path.write_text(f'#!/bin/sh\n{ATTEMPTS} >{ATTEMPTED}/attempts-of-{program}\nexec {real} "$@"\n')
    path.chmod(0o755)


def attempts_with(*settings):
    """What the attempts give in a transient unit of the booted machine with these settings."""
    properties = " ".join(shlex.quote(f"--property={setting}") for setting in settings)
    return set(booted(f"systemd-run --quiet --wait --pipe {properties} {ATTEMPTS}").splitlines())


# Where systemd, udevd, modprobe, tmpfiles and sysctl take orders from, which no process of the unit may write; and
# the unit's own folders, which it must.
SYSTEMS_RUN = "/run", "/run/systemd/system", "/run/udev/rules.d", "/run/modprobe.d", "/run/tmpfiles.d", "/run/sysctl.d"
OWN_RUN = "/run/nimbrel", "/run/nimbrel-sockets", "/run/nimbrel-wireguard"
LINKS = {"/run/nimbrel-daemon.sock": SOCKET, "/run/nimbrel-update.sock": UPDATE_SOCKET}


def writes_in_run_with(*settings):
    """Which folders of /run a transient unit of the booted machine with these settings can make a file in."""
    booted(f"mkdir -p {' '.join(SYSTEMS_RUN)}")
    probe = "/nimbrel-lab-probe"
    lines = [f"if touch {folder}{probe} 2>/dev/null; then rm {folder}{probe}; echo {folder}; fi"
             for folder in SYSTEMS_RUN + OWN_RUN]
    properties = " ".join(shlex.quote(f"--property={setting}") for setting in settings)
    script = shlex.quote("; ".join(lines))
    return set(booted(f"systemd-run --quiet --wait --pipe {properties} /bin/sh -c {script}").split())


def install_as_the_readme_says():
    """Its install block, but for building and for the packages, which the lab has already."""
    install, _ = readme_blocks()
    for line in install.splitlines():
        if not line.startswith(("scripts/build", "sudo apt-get")):
            booted(line)


class Unit(BootedScenario):
    def test_the_booted_machine_can_write_nothing_of_the_real_one(self):
        def reaches_the_machine(path):
            """Whether a file written at `path` by the booted machine is one of the machine's own. The lab's /usr,
            /etc and /var are throw-away layers over the machine's, so a checkout under /var/tmp is writable there,
            and what is written lands in the layer."""
            if booted(f"test -w {path} && echo writable || echo read-only") != "writable":
                return False
            probe = Path(path) / f".nimbrel-lab-probe-{os.getpid()}"
            if booted(f"touch {probe} 2>/dev/null && echo written || echo refused") != "written":
                return False
            try:
                layer = next((top for top in ("usr", "etc", "var") if probe.is_relative_to(f"/{top}")), None)
                return not layer or not (Path(f"/run/overlay/{layer}/upper") / probe.relative_to(f"/{layer}")).exists()
            finally:
                booted(f"rm -f {probe}")

        self.assertEqual(booted("findmnt -no SOURCE /tmp"), "lab-tmp")
        for path in MACHINE_PATHS:
            self.assertFalse(reaches_the_machine(path), path)
        for path in LAB_PATHS:
            self.assertEqual(booted(f"test -w {path} && echo writable || echo read-only"), "writable", path)

    def test_the_journal_shows_the_start_the_repairs_and_the_refusals(self):
        install_as_the_readme_says()
        booted(f"useradd -u 5003 outsider; chmod 666 {SOCKET}")
        request = '{"id":1,"request":{"disableAll":{}}}'
        refused = booted(f"echo '{request}' | runuser -u outsider -- socat - UNIX-CONNECT:{SOCKET}")
        self.assertIn("unauthorized", refused)
        # A first start has nothing to repair; a start after a change by hand repairs it, and says so.
        self.assertNotIn("права файлов", booted(f"journalctl -u {UNIT} --no-pager"))
        booted(f"chmod 777 /var/log/nimbrel; systemctl restart {UNIT}")
        # The journal stamps each line with the time and the program, so the helper's own lines come bare.
        journal = booted(f"journalctl -u {UNIT} -o cat --no-pager")
        for text in "запущен, версия", "права файлов: /var/log/nimbrel: права 777 заменены на 750", \
                "отклонён пользователь 5003":
            self.assertRegex(journal, f"(?m)^{re.escape(text)}")

    def test_an_install_without_wireguard_tools_links_nothing_that_is_not_there(self):
        booted("rm /usr/bin/wg")
        install_as_the_readme_says()
        programs = Path(EXECUTABLE).parent
        self.assertEqual(booted(f"find {programs} -xtype l"), "", "a link that points nowhere")
        self.assertEqual(sorted(path.name for path in programs.iterdir()), ["nimbrel-helper", "openfortivpn",
                                                                             "wireguard-go"])
        self.assertIn("hello", self.helper.request("hello", clientVersion="lab", language="en"))

    def assert_paths_work(self, office, vps):
        self.assertEqual(source_seen_by(office.server), office.client_address)
        self.assertEqual(source_seen_by("45.7.0.1"), MACHINE)
        self.assertEqual(source_seen_by(INTERNET_HOST), vps.client_address)

    def test_install_use_crash_stop_and_remove_as_the_readme_says(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        untouched = machine_state()
        install_as_the_readme_says()
        self.assertIn("hello", self.helper.request("hello", clientVersion="lab", language="en"))
        self.assertRegex(self.helper.output(), "(?m)запущен, версия [.0-9]+, сборка приложения 43$")

        with self.leaving_no_trace():
            self.helper.configure(office, vps, direct=["45.7.0.0/16"])
            self.helper.connect(office, vps)
            self.assert_paths_work(office, vps)

            # systemd starts it again at once, and that start undoes what the killed one left, and restores.
            killed = self.helper.main_pid()
            self.helper.kill()
            self.helper.await_restart(killed)
            self.helper.wait_for(office, "connected")
            self.helper.wait_for(vps, "connected")
            self.assert_paths_work(office, vps)
            self.assertEqual(self.helper.output().count("запущен, версия"), 2)
            self.helper.stop()

        # Another program's file among the helper's: the removal leaves it, and the folder with it.
        foreign = Path("/etc/resolver/other.example")
        foreign.parent.mkdir(exist_ok=True)
        foreign.write_text("nameserver 192.0.2.1\n")
        _, remove = readme_blocks()
        booted(remove)
        self.assertEqual(list(Path("/etc/resolver").iterdir()), [foreign])
        foreign.unlink()
        Path("/etc/resolver").rmdir()
        for path in INSTALLED:
            self.assertFalse(Path(path).exists(), path)
        self.assertEqual(run("getent group nimbrel", check=False), "")
        self.assertIn("not be found", booted(f"systemctl status {UNIT} 2>&1", check=False))
        self.assertEqual(machine_state(), untouched)

    def test_the_unit_writes_only_its_own_folders_of_run(self):
        install_as_the_readme_says()
        self.assertEqual(writes_in_run_with(*sandbox()), set(OWN_RUN))
        # The controls: the unit's sandbox as it was, with all of /run writable; and without saying that /run is
        # read-only, which ProtectSystem=strict alone does not keep so.
        as_it_was = [setting for setting in sandbox() if setting != "ReadOnlyPaths=/run"]
        self.assertEqual(writes_in_run_with(*as_it_was, "ReadWritePaths=/run"), set(SYSTEMS_RUN + OWN_RUN))
        self.assertEqual(writes_in_run_with(*as_it_was), set(SYSTEMS_RUN + OWN_RUN))
        # Clients that know the sockets by their old paths reach them through the unit's links.
        for link, target in LINKS.items():
            self.assertEqual(os.readlink(link), target)
        with socket.socket(socket.AF_UNIX) as client:
            client.settimeout(30)
            client.connect("/run/nimbrel-daemon.sock")
            client.sendall(HELLO.encode() + b"\n")
            self.assertIn(b'"hello"', client.makefile("rb").readline())

    def test_neither_the_helper_nor_its_programs_can_write_etc_or_remount(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        let_the_unit_write_the_labs_notes()
        install_as_the_readme_says()
        install_attempts()
        let_the_programs_say_how_it_went()
        self.helper.await_socket()
        # Both are the launcher's.
        programs = "wireguard-go", "openfortivpn"
        for program in programs:
            attempt_before(program)
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        for program in programs:
            self.assertEqual(set((ATTEMPTED / f"attempts-of-{program}").read_text().splitlines()),
                             {f"{name}: refused" for name in FORBIDDEN}, program)
        self.helper.stop()

        # The unit's own rights still allow mounting, which its launcher needs: the helper gave them up itself.
        self.assertEqual(attempts_with(*sandbox()), {"write /etc/shadow: refused", "remount /usr writable: done",
                                                     "make /etc writable: done"})
        # With /etc writable, as the unit had it before, each of them goes through.
        self.assertEqual(attempts_with(*sandbox(), "ReadWritePaths=/etc"), {f"{name}: done" for name in FORBIDDEN})

    def test_systemctl_start_returns_when_the_socket_answers(self):
        install_as_the_readme_says()
        for _ in range(5):
            self.helper.stop()
            self.assertFalse(Path(SOCKET).exists())
            began = time.monotonic()
            booted(f"systemctl start {UNIT}")
            returned = time.monotonic()
            # One try, no waiting: a service that told systemd too early fails it.
            self.assertIn("hello", self.helper.request("hello", clientVersion="lab", language="en"))
            print(f"systemctl start returned after {returned - began:.3f} s, and the socket answered hello at once")

    def test_a_self_update_is_followed_by_the_new_program(self):
        install_as_the_readme_says()
        publisher = Publisher()
        publisher.become_trusted()
        booted(f"systemctl restart {UNIT}")  # which reads the requirement as it starts
        Path(publisher.folder / "nimbrel-helper").write_bytes(Path(EXECUTABLE).read_bytes())
        client = publisher.client()
        bundle = publisher.sign(publisher.assemble("update", build=44))
        before = self.helper.main_pid()

        # The helper finds its clients' programs in its own pid namespace: this one is on the booted machine.
        def ask(line, path, user="root"):
            return booted(f"echo {shlex.quote(line)} | runuser -u {user} -- {client} -t 60 - UNIX-CONNECT:{path}")

        self.assertEqual(ask(str(bundle), UPDATE_SOCKET), "")
        self.helper.await_restart(before, greet=False)
        self.assertRegex(self.helper.output(), "(?m)сборка приложения 44$")
        booted("useradd -G nimbrel member")
        for user in "root", "member":  # whose program the helper sees, though it hides the processes of others
            self.assertIn('"hello"', ask(HELLO, SOCKET, user), user)
        self.assertEqual(run(f"{EXECUTABLE.rsplit('/', 1)[0]}/wg"), "new wg")
        self.assertEqual(sorted(path.name for path in Path(EXECUTABLE).parent.iterdir()), sorted(PROGRAMS))

    def test_resolved_restarts_and_stops_while_the_sessions_stay(self):
        """resolved keeps the links' settings across its restart, and without it the exit's names go by the file."""
        office, vps = self.world.gateway(1), self.world.exit(1)
        corporate, other = f"git.{office.domain}", "www.example.org"
        install_as_the_readme_says()

        def by_the_tunnels():
            return resolve(corporate) == office.dns.address_of(corporate) and \
                resolve(other) == vps.dns.address_of(other)

        def all_stayed():
            self.assertEqual(self.helper.main_pid(), helper)
            for peer in office, vps:
                self.assertEqual(self.helper.session(peer).get("status"), "connected", peer.name)

        with self.leaving_no_trace():
            self.helper.configure(office, vps)
            self.helper.connect(office, vps)
            helper = self.helper.main_pid()
            self.assertTrue(by_the_tunnels())

            booted("systemctl restart systemd-resolved")
            wait_until(resolved_is_on_the_bus, "systemd-resolved's name on the bus")
            wait_until(by_the_tunnels, "the names answered by their tunnels again", timeout=10)
            all_stayed()

            booted("systemctl stop systemd-resolved")
            wait_until(lambda: resolve(other) == vps.dns.address_of(other), "the exit's names by /etc/resolv.conf",
                       timeout=10)
            self.assertNotIn("127.0.0.53", Path("/etc/resolv.conf").read_text())
            all_stayed()

            booted("systemctl start systemd-resolved")
            wait_until(resolved_is_on_the_bus, "systemd-resolved's name on the bus")
            wait_until(by_the_tunnels, "the names answered by their tunnels again", timeout=10)
            all_stayed()
            # A pass that meets resolved on its way out may fail to set a link and says so; the next one sets it.
            self.helper.configure()

    def test_shutting_down_stops_the_helper_before_resolved(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        install_as_the_readme_says()
        untouched = machine_state()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        booted("systemctl poweroff")
        wait_until(lambda: not Path("/proc", run("cat /run/lab/systemd.init")).exists(), "systemd to end")
        self.helper.is_running = lambda: False  # and the journal is read from its files
        self.helper.output = lambda: run(f"journalctl -D /run/log/journal -u {UNIT} -o cat --no-pager")
        self.assert_stopped_first(run("journalctl -D /run/log/journal -o cat --no-pager"))
        self.assert_nothing_left_to_undo()
        Path("/run/lab/resolved.log").unlink()
        del untouched["resolved"]
        self.assertEqual(machine_state(), untouched)

    def assert_nothing_left_to_undo(self):
        self.assertNotIn("\tСБОЙ\t", Path("/var/log/nimbrel/watchdog.log").read_text())

    def assert_stopped_first(self, journal):
        """The helper ended before systemd-resolved was asked to."""
        lines = journal.splitlines()
        first = {prefix: next((index for index, line in enumerate(lines) if line.startswith(prefix)), None)
                 for prefix in (f"Stopped {UNIT}.service", "Stopping systemd-resolved.service")}
        self.assertLess(*first.values(), first)


class UnitFile(Scenario):
    resolved = False

    def test_the_service_is_exposed_little(self):
        unit = SOURCES / "packaging/nimbrel-daemon.service"
        report = run(f"systemd-analyze security --offline=yes {unit} 2>&1 | tail -1")
        exposure = float(re.search(r"exposure level for nimbrel-daemon.service: ([0-9.]+)", report)[1])
        self.assertLessEqual(exposure, 5.0, report)
