"""What scripts/demo shows, once it is inside the lab. Any wrong path ends it with a failure."""
import json
import os
import queue
import signal
import subprocess
import sys
import time
from pathlib import Path

from lab import MACHINE, Helper, World, machine_state, programs, resolve, run, source_seen_by, wait_until
from lab.system import in_background

DIRECT_DOMAIN = "bank.example"
BOTH_UP = "Connected: 2 of 2"


class Application:
    """examples/ThreePaths.cpp, which prints its menu whenever that changes."""

    def __init__(self, office, vps):
        home = Path("/run/lab/application")
        home.mkdir()
        (home / "exit.conf").write_text(vps.client_text())
        (home / "office.json").write_text(json.dumps(office.profile(name="Office")))
        (home / "office.password").write_text(office.password)
        program = Path(os.environ["NIMBREL_BUILD"], "examples/nimbrel-example")
        self.process = subprocess.Popen([program, home, DIRECT_DOMAIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.menus = queue.SimpleQueue()
        in_background(self._listen)

    def show_menu_until(self, headline):
        deadline = time.monotonic() + 60
        while True:
            try:
                menu = self.menus.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                menu = None
            assert menu, f'the menu never said "{headline}"'
            print("  " + menu)
            if menu.startswith(headline):
                return

    def quit(self):
        self.process.stdin.close()
        self.show_menu_until("Everything is off")
        assert self.process.wait(30) == 0, "the application failed"

    def _listen(self):
        for line in self.process.stdout:
            self.menus.put(line.rstrip())
        self.menus.put(None)


def show_paths(world, office, vps, host):
    """Each time with another host, so that no earlier answer can stand in for the path."""
    owners = {office.dns.address: "office", office.client_address: "office", world.dns.address: "local",
              MACHINE: "local", vps.dns.address: "exit", vps.client_address: "exit"}
    paths = (("corporate", office.domain, office.dns, office.client_address),
             ("direct", DIRECT_DOMAIN, world.dns, MACHINE),
             ("ordinary", "news.example", vps.dns, vps.client_address))

    def described(*addresses):
        return ", ".join(f"{address} ({owners.get(address, '?')})" for address in addresses)

    print(f"\n  {'':11}{'name':21}{'DNS that answered':24}source that the server saw")
    for kind, domain, dns, source in paths:
        name = f"{host}.{domain}"
        address = resolve(name)
        seen = address and source_seen_by(address)
        asked = sorted({server for server, _ in world.who_was_asked(name)})
        print(f"  {kind:11}{name:21}{described(*asked):24}{described(seen)}")
        assert (asked, seen) == ([dns.address], source), f"{name} took the wrong path"


def demonstrate(helper):
    world = World()
    office, vps = world.gateway(1), world.exit(1)
    run("start-resolved")
    before = machine_state()
    print("Starting the installed helper")
    helper.start()

    print("\nThe example application imports an exit, adds a corporate profile and a direct set, and switches them on")
    application = Application(office, vps)
    application.show_menu_until(BOTH_UP)
    show_paths(world, office, vps, "www")

    print("\nKilling wireguard-go")
    os.kill(*programs("wireguard-go"), signal.SIGKILL)
    application.show_menu_until("Connected: 1 of 2")
    application.show_menu_until(BOTH_UP)
    show_paths(world, office, vps, "mail")

    print("\nShutting down")
    application.quit()
    helper.stop()
    wait_until(lambda: machine_state() == before, "routes, DNS and filters to be as before", timeout=10)
    print("Every name took its own path. Routes, DNS and filters are as they were before.")


if __name__ == "__main__":
    installed = Helper()
    try:
        demonstrate(installed)
    except AssertionError as failure:
        sys.exit(f"{installed.logs()[-5000:]}{installed.output()[-5000:]}\nThe demo failed: {failure}")
