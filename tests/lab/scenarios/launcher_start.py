"""Under a booted systemd the unit starts the launcher's program, which forks the launcher and becomes the helper. The
helper's binary, which the unit can write for a self-update, is never run with more than the helper's rights, and
the tunnel programs keep the usual limit on open descriptors while the helper raises its own."""
import re
import shlex
from pathlib import Path

from lab import wait_until
from lab.helper import EXECUTABLE
from lab.systemd import UNIT, BootedScenario, booted, sandbox
from scenarios.sandbox import CAPABILITIES, names
from scenarios.systemd import install_as_the_readme_says

KEPT = Path("/usr/local/lib/nimbrel-lab")
MARK = "rewritten helper:"
# Says with what it runs, and whether that remounts /etc writable, and then runs the real helper.
REWRITTEN = f"""#!/bin/sh
grep -E '^(CapEff|CapBnd|NoNewPrivs):' /proc/self/status | sed -E 's/^([A-Za-z]+):[[:space:]]+/{MARK} \\1: /' >&2
if mount --bind /etc /etc 2>/dev/null && mount -o remount,bind,rw /etc 2>/dev/null; then
    echo '{MARK} make /etc writable: done' >&2
else
    echo '{MARK} make /etc writable: refused' >&2
fi
exec {KEPT}/nimbrel-helper "$@"
"""


def said(text):
    """The rewritten program's lines, as {name: value}."""
    return dict(line.split(MARK, 1)[1].strip().split(": ", 1) for line in text.splitlines() if MARK in line)


def in_unit(command, *settings, check=True):
    """Runs a command in a transient unit of the booted machine, with the helper's unit's sandbox and `settings`."""
    properties = " ".join(shlex.quote(f"--property={setting}") for setting in [*sandbox(), *settings])
    return booted(f"systemd-run --quiet --wait --pipe {properties} /bin/sh -c {shlex.quote(command)} 2>&1",
                  check=check)


def rights(pid):
    status = booted(f"cat /proc/{pid}/status")
    return dict(re.findall(r"^(CapEff|CapBnd|NoNewPrivs):\s*(\S+)$", status, re.M))


def open_files(pid):
    """The soft and the hard limit on open descriptors."""
    return tuple(map(int, re.search(r"^Max open files\s+(\d+)\s+(\d+)", booted(f"cat /proc/{pid}/limits"), re.M)
                     .groups()))


class LauncherStart(BootedScenario):
    resolved = False

    def process(self, name, parent):
        found = wait_until(lambda: booted(f"pgrep -x {name} -P {parent}", check=False), f"the process {name}")
        return int(found.split()[0])

    def test_a_helper_binary_rewritten_with_the_helpers_rights_gains_nothing_at_the_next_start(self):
        install_as_the_readme_says()
        helper = self.helper.main_pid()
        own = rights(helper)
        self.assertEqual(booted(f"cat /proc/{helper}/comm"), "nimbrel-helper")
        self.assertFalse(int(own["CapBnd"], 16) >> CAPABILITIES.index("SYS_ADMIN") & 1)
        KEPT.mkdir(parents=True, exist_ok=True)
        (KEPT / "nimbrel-helper").write_bytes(Path(EXECUTABLE).read_bytes())
        (KEPT / "nimbrel-helper").chmod(0o755)
        (KEPT / "rewritten").write_text(REWRITTEN)

        # Renamed over the helper's binary by a process with exactly the helper's rights, in the unit's sandbox.
        in_unit(f"cp {KEPT}/rewritten {EXECUTABLE}.lab && chmod 755 {EXECUTABLE}.lab && mv {EXECUTABLE}.lab {EXECUTABLE}",
                f"CapabilityBoundingSet={names(int(own['CapEff'], 16))}")
        self.assertEqual(Path(EXECUTABLE).read_text(), REWRITTEN)

        # The next start runs it, and then the real helper, which still finds the launcher that it was started beside.
        booted(f"systemctl restart {UNIT}")
        self.helper.await_socket()
        wait_until(lambda: len(said(self.helper.output())) == 4,
                   lambda: f"the rewritten program's lines: {self.helper.output()[-2000:]}")
        at_start = said(self.helper.output())
        # The control: the file run as the unit's first process, which is what ExecStart= named before. The real helper
        # that it then runs finds no launcher beside it, and ends.
        as_before = said(in_unit(EXECUTABLE, check=False))
        print(f"the rewritten helper at the daemon's next start: {at_start}\n"
              f"the same file started by the unit itself, as it was before: {as_before}")
        self.assertEqual(at_start, {"CapEff": own["CapEff"], "CapBnd": own["CapEff"], "NoNewPrivs": "1",
                                    "make /etc writable": "refused"})
        self.assertTrue(int(as_before["CapEff"], 16) >> CAPABILITIES.index("SYS_ADMIN") & 1, as_before)
        self.assertEqual(as_before["make /etc writable"], "done")
        # The launcher, the helper's child, is the one that holds the right to mount.
        launcher = self.process("nimbrel-launch", self.helper.main_pid())
        self.assertTrue(int(rights(launcher)["CapEff"], 16) >> CAPABILITIES.index("SYS_ADMIN") & 1)
        self.helper.stop()

    def test_the_tunnel_programs_keep_the_usual_descriptor_limit(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        install_as_the_readme_says()
        with self.leaving_no_trace():
            self.helper.configure(office, vps)
            self.helper.connect(office, vps)
            helper = self.helper.main_pid()
            launcher = self.process("nimbrel-launch", helper)
            # Each the child of the first process of its own pid namespace, which is the launcher's.
            inits = ",".join(booted(f"pgrep -x -P {launcher} nimbrel-init", check=False).split())
            tunnels = {name: self.process(name, inits) for name in ("wireguard-go", "openfortivpn")}
            processes = {"nimbrel-helper": helper, "launcher": launcher} | tunnels | {
                "pppd": self.process("pppd", tunnels["openfortivpn"])}
            limits = {name: open_files(pid) for name, pid in processes.items()}
            print(f"open descriptors, soft and hard: {limits}")
            self.assertEqual(limits.pop("nimbrel-helper"), (16384, 16384))
            # Go's runtime raises its own soft limit to the hard one as it starts, whatever it was given.
            self.assertEqual(limits.pop("wireguard-go"), (16384, 16384))
            self.assertEqual(limits, {name: (1024, 16384) for name in limits})
            self.helper.stop()
