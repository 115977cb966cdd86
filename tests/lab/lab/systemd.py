"""A machine that a real systemd booted (bin/start-systemd), with the helper as its service nimbrel-daemon."""
import re
import shlex
from pathlib import Path

from .bundles import SOURCES
from .helper import Helper
from .scenario import Scenario
from .system import run, wait_until
from .world import ROUTER, World

UNIT = "nimbrel-daemon"


def booted(command, check=True):
    """Runs a shell command in the source tree, as the machine's root would: under the booted systemd."""
    return run(f"booted bash -ec {shlex.quote(f'cd {SOURCES}; ' + command)}", check=check)


def readme_blocks():
    """The shell blocks of the README's section on installing, with the lab's build in place of the release."""
    section = (SOURCES / "README.md").read_text().split("## Install, use, remove")[1].split("\n## ")[0]
    return [block.replace("build/release", '"$NIMBREL_BUILD"') for block in re.findall(r"```sh\n(.*?)```", section, re.S)]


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

    def await_restart(self, previous_pid, greet=True):
        """Waits for systemd to have started another helper that says it is ready, and for its socket."""
        wait_until(lambda: self.main_pid() not in (0, previous_pid) and self.state() == "active",
                   lambda: f"a new helper: {self.state()}, {self.main_pid()}")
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
        run("start-systemd")
        self.addCleanup(run, "start-systemd --stop")
        if self.resolved:
            start_resolved()
        self.helper = ServiceHelper()

    def journal(self, *options):
        return booted(f"journalctl -o cat --no-pager {' '.join(options)}", check=False)


def start_resolved():
    """As a network manager on such a machine would have it."""
    run("ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf")
    booted("systemctl start systemd-resolved")
    booted(f"resolvectl dns eth0 {ROUTER}")
    # The machine's state then includes resolved's: see machine_state.
    Path("/run/lab/resolved.log").write_text("systemd-resolved runs as a unit: journalctl -u systemd-resolved\n")
