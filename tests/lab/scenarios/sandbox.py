"""What a process of the helper's unit could do if it were taken over: each one tries, and is refused."""
import os
import shlex
from pathlib import Path

from lab import wait_until
from lab.helper import EXECUTABLE
from lab.systemd import UNIT, BootedScenario, booted, let_the_unit_write_the_labs_notes, sandbox
from scenarios.systemd import install_as_the_readme_says

PROBES = "/usr/local/bin/nimbrel-lab-probes"
LAUNCHER_ID = "/run/lab/launcher-pid"
# The names of linux/capability.h, by number.
CAPABILITIES = ["CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID", "SETPCAP",
                "LINUX_IMMUTABLE", "NET_BIND_SERVICE", "NET_BROADCAST", "NET_ADMIN", "NET_RAW", "IPC_LOCK",
                "IPC_OWNER", "SYS_MODULE", "SYS_RAWIO", "SYS_CHROOT", "SYS_PTRACE", "SYS_PACCT", "SYS_ADMIN",
                "SYS_BOOT", "SYS_NICE", "SYS_RESOURCE", "SYS_TIME", "SYS_TTY_CONFIG", "MKNOD", "LEASE",
                "AUDIT_WRITE", "AUDIT_CONTROL", "SETFCAP", "MAC_OVERRIDE", "MAC_ADMIN", "SYSLOG", "WAKE_ALARM",
                "BLOCK_SUSPEND", "AUDIT_READ", "PERFMON", "BPF", "CHECKPOINT_RESTORE"]
# What each process of the unit held before its rights were narrowed: every one CAP_SYS_PTRACE.
RIGHTS_BEFORE = 0x834cb
# The folders that the helper writes, and that its programs must find read-only: a file renamed over the helper's
# binary, or a record that it trusts, would be turned into what the helper runs or does.
FOLDERS = ("/usr/lib/nimbrel", "/var/lib/nimbrel", "/var/log/nimbrel", "/run/nimbrel", "/etc/resolver")
WRITES = tuple(f"write {folder}" for folder in FOLDERS)
ATTEMPTS = ("write /etc/shadow", "remount /usr writable", "make /etc writable", "open the launcher's memory to write",
            "trace the launcher", "load a module")

# Each attempt in a program of its own, with the rights of whoever runs it. "refused" only for a refusal of the right
# (EPERM, EACCES, EROFS); anything else, ENOSYS included, means that the check of the right was passed.
PROBE_PROGRAM = r'''#!/usr/bin/python3
import ctypes, errno, os
libc = ctypes.CDLL(None, use_errno=True)
MS_REMOUNT, MS_BIND, PTRACE_SEIZE, SYS_INIT_MODULE = 32, 4096, 0x4206, 175
launcher = int(open("/run/lab/launcher-pid").read())
FOLDERS = @FOLDERS@


class Absent(Exception):
    pass

def call(result):
    if result == -1:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))

def write_shadow():
    os.close(os.open("/etc/shadow", os.O_WRONLY | os.O_APPEND))

def remount(path):
    call(libc.mount(b"none", path, None, MS_REMOUNT | MS_BIND, None))

def etc_writable():
    call(libc.mount(b"/etc", b"/etc", None, MS_BIND, None))
    remount(b"/etc")

def launcher_memory():
    os.close(os.open(f"/proc/{launcher}/mem", os.O_RDWR))

def trace():  # seized, not stopped; the tracer's end lets it go
    call(libc.ptrace(ctypes.c_long(PTRACE_SEIZE), ctypes.c_long(launcher), None, None))

def write_in(folder):  # a file made there could be renamed over the helper's program or its records
    if not os.path.isdir(folder):
        raise Absent()
    os.close(os.open(f"{folder}/.lab-probe", os.O_WRONLY | os.O_CREAT | os.O_EXCL))
    os.unlink(f"{folder}/.lab-probe")

def load_module():  # four bytes that are no module: nothing can be loaded
    call(libc.syscall(ctypes.c_long(SYS_INIT_MODULE), ctypes.create_string_buffer(4), ctypes.c_ulong(4), b""))

for name, attempt in [("write /etc/shadow", write_shadow), ("remount /usr writable", lambda: remount(b"/usr")),
                      ("make /etc writable", etc_writable), ("open the launcher's memory to write", launcher_memory),
                      ("trace the launcher", trace), ("load a module", load_module)] + [
                      (f"write {folder}", lambda folder=folder: write_in(folder)) for folder in FOLDERS]:
    try:
        attempt()
        print(f"{name}: done")
    except Absent:
        print(f"{name}: absent")
    except OSError as error:
        code = errno.errorcode.get(error.errno, str(error.errno))
        print(f"{name}: {'refused' if error.errno in (errno.EPERM, errno.EACCES, errno.EROFS) else 'done'} ({code})")
'''


def install_probes():
    os.makedirs(os.path.dirname(PROBES), exist_ok=True)
    Path(PROBES).write_text(PROBE_PROGRAM.replace("@FOLDERS@", repr(FOLDERS)))
    os.chmod(PROBES, 0o755)


def probe_before(program):
    """Makes the program try them first, with its own rights, sandbox and namespaces, and then run."""
    name = os.path.basename(program)
    real = os.path.realpath(program)
    os.unlink(program)
    Path(program).write_text(f'#!/bin/sh\n{PROBES} >/run/lab/probes-of-{name} 2>&1\nexec {real} "$@"\n')
    os.chmod(program, 0o755)


def outcomes(text):
    """Each attempt's verdict, without the error's name."""
    return {line.split(": ")[0]: line.split(": ")[1].split(" ")[0] for line in text.splitlines() if ": " in line}


def names(capabilities):
    return " ".join(f"CAP_{name}" for number, name in enumerate(CAPABILITIES) if capabilities >> number & 1)


def probes_with(*settings):
    """The probes in a transient unit of the booted machine: the unit's sandbox and these settings."""
    properties = " ".join(shlex.quote(f"--property={setting}") for setting in settings)
    return booted(f"systemd-run --quiet --wait --pipe {properties} {PROBES}")


class Sandbox(BootedScenario):
    def process(self, name, parent=None):
        """The id on the booted machine of the one process of that name."""
        found = wait_until(lambda: booted(f"pgrep -x {name} {f'-P {parent}' if parent else ''}", check=False),
                           f"the process {name}")
        return int(found.split()[0])

    def rights(self, pid):
        status = booted(f"cat /proc/{pid}/status")
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        return {name: fields[name].strip() for name in ("CapEff", "CapBnd", "CapPrm", "CapInh", "CapAmb",
                                                         "NoNewPrivs")}

    def test_no_process_of_the_unit_can_reach_the_launcher_or_the_system(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        install_probes()
        let_the_unit_write_the_labs_notes()
        programs = {"wireguard-go": Path(EXECUTABLE).parent / "wireguard-go",
                    "openfortivpn": Path(EXECUTABLE).parent / "openfortivpn", "pppd": Path("/usr/sbin/pppd")}
        install_as_the_readme_says()
        for path in programs.values():
            probe_before(path)
        helper = self.helper.main_pid()
        launcher = self.process("nimbrel-launch", helper)
        Path(LAUNCHER_ID).write_text(f"{launcher}\n")
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)

        # Both tunnel programs are the launcher's, started in namespaces of their own; pppd is openfortivpn's.
        tunnels = {name: self.process(name, launcher) for name in ("wireguard-go", "openfortivpn")}
        processes = {"nimbrel-helper": helper, "launcher": launcher} | tunnels | {
            "pppd": self.process("pppd", tunnels["openfortivpn"])}
        table = {name: self.rights(pid) for name, pid in processes.items()}
        print("| Process | CapEff | CapBnd | CapPrm | CapInh | CapAmb | NoNewPrivs |\n|---|---|---|---|---|---|---|")
        for name, sets in table.items():
            print(f"| {name} | " + " | ".join(sets.values()) + " |")

        # From inside each program, with all that it is: its rights, its system call filter, its namespaces.
        for name in programs:
            wait_until(lambda: Path(f"/run/lab/probes-of-{name}").exists() and len(outcomes(
                Path(f"/run/lab/probes-of-{name}").read_text())) >= len(ATTEMPTS) + len(WRITES), f"the probes of {name}")
        said = {name: Path(f"/run/lab/probes-of-{name}").read_text() for name in programs}
        # With exactly the helper's rights, in the unit's sandbox.
        helpers = f"CapabilityBoundingSet={names(int(table['nimbrel-helper']['CapEff'], 16))}"
        said["nimbrel-helper"] = probes_with(*sandbox(), helpers)
        for name, text in said.items():
            print(f"{name}:\n{text}")
            self.assertEqual({attempt: outcomes(text)[attempt] for attempt in ATTEMPTS},
                             {attempt: "refused" for attempt in ATTEMPTS}, name)
        # Each program finds the helper's folders read-only, in the namespace that the launcher made it; those that
        # the installation made are there to be refused.
        for name in programs:
            writes = {write: outcomes(said[name])[write] for write in WRITES}
            present = {write: outcome for write, outcome in writes.items() if outcome != "absent"}
            self.assertEqual(present, {write: "refused" for write in present}, name)
            for folder in "/usr/lib/nimbrel", "/var/lib/nimbrel", "/run/nimbrel":
                self.assertEqual(writes[f"write {folder}"], "refused", name)
        # The control: the same writes from the helper's own mount namespace, where its self-update needs them.
        own = outcomes(booted(f"nsenter --target {helper} --mount {PROBES}"))
        print(f"in the helper's own mount namespace: {own}")
        self.assertEqual({write: own[write] for write in WRITES if own[write] != "absent"},
                         {write: "done" for write in WRITES if own[write] != "absent"})
        self.assertEqual(own["write /usr/lib/nimbrel"], "done")
        # The unit lets the helper's accepting threads ask for their priority (CAP_SYS_NICE), and nothing else: eight
        # for each of its two sockets, and none of the threads that serve clients, which they start. Those have their
        # maker's priority only until their first step, idle or not.
        threads = lambda: booted(f"ps -L -o nice= -p {helper}").split()
        niceness = wait_until(lambda: (now := threads()).count("-10") == 16 and now,
                              lambda: f"16 threads at -10 among {sorted(threads())}", timeout=2)
        print(f"nimbrel-helper's threads by niceness: {sorted(niceness)}")
        for name, sets in table.items():
            self.assertEqual(sets["NoNewPrivs"], "1", name)
            self.assertFalse(int(sets["CapBnd"], 16) >> CAPABILITIES.index("SYS_PTRACE") & 1, name)
            admin = int(sets["CapBnd"], 16) >> CAPABILITIES.index("SYS_ADMIN") & 1
            self.assertEqual(bool(admin), name == "launcher", name)

        # The unit's system call filter refuses ptrace() and init_module() to all of them, as it did before; without
        # it, the helper's rights alone still reach neither the launcher's memory nor the launcher.
        unfiltered = outcomes(probes_with(*sandbox(), helpers, "SystemCallFilter="))
        print(f"nimbrel-helper's rights without the unit's system call filter: {unfiltered}")
        for attempt in "open the launcher's memory to write", "trace the launcher":
            self.assertEqual(unfiltered[attempt], "refused", attempt)

        # The controls: the same probes succeed with the rights that each process had before (by the memory, as an
        # attacker did; ptrace() once the filter is lifted), and with the unit's own rights where /etc is writable.
        before = outcomes(probes_with(*sandbox(), f"CapabilityBoundingSet={names(RIGHTS_BEFORE)}"))
        before_unfiltered = outcomes(probes_with(*sandbox(), f"CapabilityBoundingSet={names(RIGHTS_BEFORE)}",
                                                 "SystemCallFilter="))
        print(f"the rights before: {before}\nthe rights before, without the filter: {before_unfiltered}")
        self.assertEqual(before["open the launcher's memory to write"], "done")
        self.assertEqual(before_unfiltered["trace the launcher"], "done")
        unit = outcomes(probes_with(*sandbox(), "ReadWritePaths=/etc"))
        print(f"the unit's own rights, /etc writable: {unit}")
        for attempt in "write /etc/shadow", "remount /usr writable", "make /etc writable":
            self.assertEqual(unit[attempt], "done", attempt)
        # This kernel loads no modules (ENOSYS): only the refusal of the right before that shows here.
        outside = booted(f"unshare --mount {PROBES}")  # what it mounts stays in a namespace of its own
        print(f"outside the unit, as root:\n{outside}")
        self.assertEqual(outcomes(outside)["load a module"], "done")
        self.helper.stop()
        print(booted("systemd-analyze security nimbrel-daemon.service 2>&1 | tail -1"))
