"""A machine that a real systemd booted (bin/start-systemd), with the helper as its service nimbrel-daemon."""
import contextlib
import itertools
import os
import re
import shlex
from pathlib import Path

from .bundles import SOURCES
from .helper import LAUNCHER, OUTPUT, Helper
from .scenario import Scenario
from .system import run, wait_until
from .world import ROUTER, World

UNIT = "nimbrel-daemon"
# With NIMBREL_SYSTEMD=1 every scenario runs on a booted machine, and its helper in the sandbox of the unit.
EVERYWHERE = os.environ.get("NIMBREL_SYSTEMD") == "1"
_launches = itertools.count(1)


def booted(command, check=True):
    """Runs a shell command in the source tree, as the machine's root would: under the booted systemd."""
    return run(f"booted bash -ec {shlex.quote(f'cd {SOURCES}; ' + command)}", check=check)


def readme_blocks():
    """The shell blocks of the README's section on installing, with the lab's build in place of the release."""
    section = (SOURCES / "README.md").read_text().split("## Install, use, remove")[1].split("\n## ")[0]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    return [block.replace("build/release", '"$NIMBREL_BUILD"') for block in blocks]


class ServiceHelper(Helper):
    """The helper that systemd runs. It is installed only by what a scenario runs."""

    def __init__(self):
        self.process = None

    def start(self):
        booted(f"systemctl start {UNIT}")
        self.await_socket()

    def stop(self):
        booted(f"systemctl stop {UNIT}")
        assert self.state() == "inactive", f"the service is {self.state()}:\n{self.output()[-3000:]}"

    def kill(self):
        booted(f"systemctl kill -s KILL {UNIT}")

    def state(self):
        return booted(f"systemctl is-active {UNIT}", check=False)

    def is_running(self):
        return self.state() in ("active", "activating", "deactivating", "reloading")

    def main_pid(self):
        return int(booted(f"systemctl show -p MainPID --value {UNIT}"))

    def await_restart(self, previous_pid, greet=True, timeout=30):
        """Waits for systemd to have started another helper that says it is ready, and for its socket."""
        wait_until(lambda: self.main_pid() not in (0, previous_pid) and self.state() == "active",
                   lambda: f"a new helper: {self.state()}, {self.main_pid()}", timeout)
        if greet:
            self.await_socket()

    def output(self):
        """What the helper wrote to its standard output and error: the journal of its unit."""
        return booted(f"journalctl -u {UNIT} -o cat --no-pager", check=False)

    def _greet(self):
        try:
            return self.request("hello", clientVersion="lab", language="en")
        except (FileNotFoundError, ConnectionRefusedError):
            return None


class BootedScenario(Scenario):
    """A scenario on a machine that systemd booted. systemd-resolved is one of its units, unless `resolved = False`."""

    def setUp(self):
        self.world = World()
        boot(self)
        if self.resolved:
            start_resolved()
        self.helper = ServiceHelper()

    def journal(self, *options):
        return booted(f"journalctl -o cat --no-pager {' '.join(options)}", check=False)


# The lab's own notes, which probes inside the helper's programs write; the unit leaves the rest of /run read-only.
LAB_NOTES = "ReadWritePaths=-/run/lab"


def let_the_unit_write_the_labs_notes():
    """A drop-in of the helper's unit, before it is installed and started."""
    folder = f"/etc/systemd/system/{UNIT}.service.d"
    booted(f"mkdir -p {folder}; printf '[Service]\\n{LAB_NOTES}\\n' >{folder}/lab-notes.conf; systemctl daemon-reload")


def start_resolved():
    """As a network manager on such a machine would have it."""
    run("ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf")
    booted("systemctl start systemd-resolved")
    # resolved says it is ready before the bus has given it its name, and a call before that asks the bus to start a
    # unit that does not exist.
    wait_until(resolved_is_on_the_bus, "systemd-resolved's name on the bus")
    booted(f"resolvectl dns eth0 {ROUTER}")
    # The machine's state then includes resolved's: see machine_state.
    Path("/run/lab/resolved.log").write_text("systemd-resolved runs as a unit: journalctl -u systemd-resolved\n")


def resolved_is_on_the_bus():
    answer = booted("busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s "
                    "org.freedesktop.resolve1", check=False)
    return answer.strip() == "b true"


def boot(scenario):
    run("start-systemd")
    scenario.addCleanup(run, "start-systemd --stop")


class UnitProcess:
    """A helper that systemd runs with the settings of the installed unit, and that a scenario holds as a process."""

    def __init__(self, *arguments, environment=None):
        for command in commands_before_start():
            run(command)
        self.unit = f"lab-helper-{next(_launches)}"
        kind = "exec" if arguments else "notify"
        # Only the service is watched; the clean-up tells systemd nothing.
        settings = sandbox() + (watchdog() if kind == "notify" else []) + [LAB_NOTES]
        properties = [f"--property={setting}" for setting in settings]
        properties += [f"--setenv={name}={value}" for name, value in (environment or {}).items()]
        booted(f"systemd-run --quiet --unit={self.unit} --property=Type={kind} --property=RemainAfterExit=yes "
               f"--property=KillMode=mixed --property=StandardOutput=append:{OUTPUT} "
               f"--property=StandardError=append:{OUTPUT} --setenv=UBSAN_OPTIONS=print_stacktrace=1 "
               f"{' '.join(map(shlex.quote, properties))} {LAUNCHER} {' '.join(arguments)}", check=False)
        self.pid = self._lab_pid(int(self._show("MainPID") or 0))

    def poll(self):
        """As Popen's: None while it runs, else its exit status, or the signal that ended it as a negative number."""
        if self._show("MainPID") not in ("", "0"):
            return None
        status = int(self._show("ExecMainStatus") or 0)
        return -status if self._show("ExecMainCode") in ("2", "3") else status

    def wait(self, timeout=None):
        wait_until(lambda: self.poll() is not None, f"{self.unit} to end", timeout or 60)
        return self.poll()

    def send_signal(self, number):
        if self.pid and self.poll() is None:
            with contextlib.suppress(ProcessLookupError):  # it ended meanwhile, which Popen ignores as well
                os.kill(self.pid, number)

    def terminate(self):
        self.send_signal(15)

    def kill(self):
        self.send_signal(9)

    def _show(self, name):
        return booted(f"systemctl show -p {name} --value {self.unit}", check=False)

    @staticmethod
    def _lab_pid(inner):
        """The number under which the lab sees a process of the booted machine."""
        for status in Path("/proc").glob("[0-9]*/status"):
            try:
                numbers = re.search(r"^NSpid:\s+(.*)$", status.read_text(), re.M)[1].split()
            except (OSError, TypeError):
                continue
            # The launcher's program becomes the helper in the same process.
            if len(numbers) > 1 and int(numbers[-1]) == inner and "nimbrel-" in status.read_text():
                return int(numbers[0])
        return None


def service_settings():
    """The [Service] settings of the installed unit, as pairs of name and value."""
    text = Path("/usr/lib/systemd/system/nimbrel-daemon.service").read_text().split("[Service]")[1].split("[")[0]
    return [line.split("=", 1) for line in text.splitlines() if "=" in line and not line.startswith("#")]


def commands_before_start():
    """What the installed unit runs, with every right, before it starts the helper (its ExecStartPre=+)."""
    return [value.lstrip("+-") for name, value in service_settings() if name == "ExecStartPre"]


def sandbox():
    """The settings of the installed unit that confine the helper."""
    skipped = ("Type", "ExecStart", "ExecStartPre", "Restart", "RestartSec", "StandardError", "KillMode") + WATCHDOG
    settings = service_settings()
    # In a unit file the lines of one set add up; a transient unit takes the last.
    capabilities = " ".join(value for name, value in settings if name == "CapabilityBoundingSet")
    return [f"CapabilityBoundingSet={capabilities}"] + [
        f"{name}={value}" for name, value in settings if name not in skipped + ("CapabilityBoundingSet",)]


WATCHDOG = ("WatchdogSec", "WatchdogSignal", "NotifyAccess")


def watchdog():
    """The installed unit's watchdog, which ends a helper that stops telling systemd that it gets on."""
    return [f"{name}={value}" for name, value in service_settings() if name in WATCHDOG]
