"""Signed bundles, made with the project's own script, and clients that run from them."""
import shutil
import subprocess
from pathlib import Path

from .helper import SOCKET
from .system import run

SOURCES = Path(__file__).resolve().parents[3]
SUPPORT = Path("/var/lib/nimbrel")
PROGRAMS = ("nimbrel-helper", "openfortivpn", "wireguard-go", "wg")


def exchange(line, path=SOCKET, socat="/usr/bin/socat", user="root"):
    """Sends one line as that user and returns what came back, or socat's complaint."""
    from . import systemd  # which builds on this module
    if systemd.EVERYWHERE:  # where the helper can see the program
        command = ["booted", "runuser", "-u", user, "--", socat, "-t", "60", "-", f"UNIX-CONNECT:{path}"]
        done = subprocess.run(command, input=line + "\n", text=True, timeout=90, capture_output=True)
        return done.stdout or done.stderr
    done = subprocess.run([socat, "-t", "60", "-", f"UNIX-CONNECT:{path}"], input=line + "\n", text=True, timeout=90,
                          capture_output=True, user=user, group=int(run(f"id -g {user}")),
                          extra_groups=[int(group) for group in run(f"id -G {user}").split()])
    return done.stdout or done.stderr


class Publisher:
    """Holds a key of its own."""

    def __init__(self, name="publisher"):
        self.folder = Path("/var/tmp") / f"lab-{name}"
        self.folder.mkdir()
        self.key = self.folder / "key.pem"
        self.requirement = self._script("key", self.key)
        for program in PROGRAMS:
            (self.folder / program).write_text(f"#!/bin/sh\necho new {program}\n")

    def assemble(self, name, build=44):
        bundle = self.folder / f"{name}.app"
        self._script("assemble", bundle, str(build), self.folder)
        return bundle

    def sign(self, bundle):
        self._script("sign", bundle, self.key)
        return bundle

    def client(self, name="client"):
        """The path of a socat that belongs to a signed bundle."""
        bundle = self.assemble(name)
        socat = shutil.copy("/usr/bin/socat", bundle / "Contents")
        self.sign(bundle)
        return Path(socat)

    def become_trusted(self):
        (SUPPORT / "client-requirement").write_text(self.requirement + "\n")

    @staticmethod
    def _script(*arguments):
        return subprocess.check_output([SOURCES / "scripts/bundle", *arguments], text=True).strip()
