"""The helper speaks to the kernel and to systemd-resolved itself: it starts no tool for what a call can do."""
import os
import signal
from pathlib import Path

from lab import Scenario, configuration, programs, run, wait_until
from lab.helper import EXECUTABLE

STARTS = Path("/run/lab/helper-starts")
# ps and kill stay: they end the programs that a crashed helper left behind, and show that a start is seen.
WATCHED = ("ip", "ss", "resolvectl", "ps")


class Tools(Scenario):
    def setUp(self):
        super().setUp()
        run("mkdir -p /usr/real")
        for path in map(Path, run(f"which {' '.join(WATCHED)}").split()):
            real = f"/usr/real/{path.name}"
            run(f"mv {path} {real}")
            # Only the helper's own starts count: the lab's checks use the same tools. By its name, which its
            # programs may read, unlike the file that it runs.
            path.write_text(f'#!/bin/sh\n[ "$(cat /proc/$PPID/comm)" = {os.path.basename(EXECUTABLE)} ] && '
                            f'echo "{path.name} $*" >>{STARTS}\nexec {real} "$@"\n')
            path.chmod(0o755)

    def started(self, *names):
        lines = STARTS.read_text().splitlines() if STARTS.exists() else []
        return [line for line in lines if line.split()[0] in names]

    def test_none_while_sessions_connect_repair_and_stop(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        self.helper.start()
        self.helper.configure(office, vps, direct=["45.7.0.0/16"])
        self.helper.connect(office, vps)
        self.helper.order("applyConfiguration", configuration(office, vps, direct=["45.7.0.0/16", "45.8.0.0/16"]))

        run("ip route delete 0.0.0.0/1")
        if self.resolved:
            run("resolvectl revert nimbrel-wg")
        for name in ("wireguard-go", "openfortivpn"):
            old = programs(name)
            os.kill(*old, signal.SIGKILL)
            wait_until(lambda: programs(name) not in ([], old), f"a new {name}")
        self.helper.wait_for(vps, "connected")
        self.helper.wait_for(office, "connected")
        wait_until(lambda: "0.0.0.0/1" in run("ip -4 route"), "the exit's route to come back")

        self.helper.kill()
        self.helper.start()
        self.helper.connect(office, vps)
        for peer in (office, vps):
            self.helper.order("setEnabled", peer.id, False)
        wait_until(lambda: not programs("openfortivpn", "wireguard-go"), "the programs to end")
        self.helper.stop()

        self.assertEqual(self.started("ip", "ss", "resolvectl"), [])
        self.assertNotEqual(self.started("ps"), [], "the leftovers of the crash were looked at with ps")


class ToolsWithoutResolved(Tools):
    resolved = False

    def test_none_while_sessions_connect_repair_and_stop(self):
        super().test_none_while_sessions_connect_repair_and_stop()
