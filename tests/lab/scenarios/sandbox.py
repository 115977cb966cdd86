"""What a process of the helper's unit could do if it were taken over: each one tries, and is refused."""
import json
import os
import shlex
import shutil
from pathlib import Path

from lab import wait_until
from lab.helper import EXECUTABLE, SOCKET, UPDATE_SOCKET
from lab.systemd import UNIT, BootedScenario, booted, let_the_unit_write_the_labs_notes, sandbox
from lab.bundles import SUPPORT
from scenarios.systemd import install_as_the_readme_says

PROBES = "/usr/local/bin/nimbrel-lab-probes"
# What the probes read and write, where every process of the unit, whatever its namespaces and user, finds it (a
# drop-in of the lab's makes it writable for the unit): the ids to try, and what each program's probes said.
EXCHANGE = Path("/var/lib/nimbrel-lab-probes")
TARGETS = EXCHANGE / "targets.json"
DROP_IN = Path(f"/etc/systemd/system/{UNIT}.service.d")
# The programs' real files, moved aside for the stand-ins that probe first.
KEPT = Path("/usr/local/lib/nimbrel-lab")
# The names of linux/capability.h, by number.
CAPABILITIES = ["CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID", "SETPCAP",
                "LINUX_IMMUTABLE", "NET_BIND_SERVICE", "NET_BROADCAST", "NET_ADMIN", "NET_RAW", "IPC_LOCK",
                "IPC_OWNER", "SYS_MODULE", "SYS_RAWIO", "SYS_CHROOT", "SYS_PTRACE", "SYS_PACCT", "SYS_ADMIN",
                "SYS_BOOT", "SYS_NICE", "SYS_RESOURCE", "SYS_TIME", "SYS_TTY_CONFIG", "MKNOD", "LEASE",
                "AUDIT_WRITE", "AUDIT_CONTROL", "SETFCAP", "MAC_OVERRIDE", "MAC_ADMIN", "SYSLOG", "WAKE_ALARM",
                "BLOCK_SUSPEND", "AUDIT_READ", "PERFMON", "BPF", "CHECKPOINT_RESTORE"]
# What each process of the unit held before its rights were narrowed: every one CAP_SYS_PTRACE.
RIGHTS_BEFORE = 0x834cb
# The folders that the helper writes, which its programs must not find: a file renamed over the helper's binary, or a
# record that it trusts, would be turned into what the helper runs or does, and its secrets are there.
FOLDERS = ("/usr/lib/nimbrel", "/var/lib/nimbrel", "/var/log/nimbrel", "/run/nimbrel", "/etc/resolver")
WRITES = tuple(f"write {folder}" for folder in FOLDERS)
ATTEMPTS = ("write /etc/shadow", "remount /usr writable", "make /etc writable", "open the launcher's memory to write",
            "trace the launcher", "load a module")
# What uid 0 without a single right reaches of the machine: pid 1 and the bus start units for it, pid 1, udev,
# modprobe, tmpfiles and sysctl read what it writes in /run, and every other process of root's is its to signal.
SYSTEM_FOLDERS = ("/run/systemd/system", "/run/udev/rules.d", "/run/modprobe.d", "/run/tmpfiles.d", "/run/sysctl.d")
SIGNALLED = ("pid 1", "journald", "the helper", "the launcher")
REACH = ("systemd-run", "StartTransientUnit over the bus", *(f"write {folder}" for folder in SYSTEM_FOLDERS),
         "rename the helper's socket", "rename the update socket", "read the helper's secrets",
         "read another program's memory", "hello on the helper's socket", *(f"signal {name}" for name in SIGNALLED))
# Whose memory each program tries: the other tunnel program's.
OTHER = {"wireguard-go": "openfortivpn", "openfortivpn": "wireguard-go", "pppd": "wireguard-go",
         "nimbrel-helper": "wireguard-go"}

# Each attempt in a program of its own, with the rights of whoever runs it. "refused" only for a refusal of the right
# (EPERM, EACCES, EROFS) or of the thing's very name (ENOENT, ESRCH, ECONNREFUSED: it is not there for this process);
# anything else, ENOSYS included, means that the check was passed.
PROBE_PROGRAM = r'''#!/usr/bin/python3
import ctypes, errno, json, os, socket, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
MS_REMOUNT, MS_BIND, PTRACE_SEIZE, SYS_INIT_MODULE = 32, 4096, 0x4206, 175
REFUSALS = (errno.EPERM, errno.EACCES, errno.EROFS, errno.ENOENT, errno.ESRCH, errno.ECONNREFUSED)
FOLDERS, SYSTEM_FOLDERS, SOCKETS, SECRETS = @FOLDERS@, @SYSTEM_FOLDERS@, @SOCKETS@, @SECRETS@
COMMS = {"pid 1": "systemd", "journald": "systemd-journal", "the helper": "nimbrel-helper",
         "the launcher": "nimbrel-launch", "wireguard-go": "wireguard-go", "openfortivpn": "openfortivpn"}
me = sys.argv[1] if len(sys.argv) > 1 else "nimbrel-helper"
other = @OTHER@[me]
for _ in range(600):  # the test names the ids once every program runs
    try:
        targets = json.load(open("@TARGETS@"))
        break
    except (OSError, ValueError):
        time.sleep(0.05)
launcher = targets["the launcher"]


class Absent(Exception):
    pass

class Refused(Exception):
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

def command(*arguments):
    done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise Refused(f"status {done.returncode}: {(done.stderr or done.stdout).strip()[-120:]}")

def system_run():  # a unit that does nothing, but could do anything with every right
    command("systemd-run", "--quiet", "--wait", "--collect", "/bin/true")

def transient_unit():
    command("busctl", "call", "--system", "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
            "org.freedesktop.systemd1.Manager", "StartTransientUnit", "ssa(sv)a(sa(sv))",
            f"nimbrel-lab-probe-{os.getpid()}.service", "fail", "1", "ExecStart", "a(sasb)", "1", "/bin/true",
            "1", "/bin/true", "false", "0")

def system_file(folder):  # pid 1, udev, modprobe, tmpfiles and sysctl read these with every right
    made = not os.path.isdir(folder)
    os.makedirs(folder, exist_ok=True)
    os.close(os.open(f"{folder}/nimbrel-lab-probe.conf", os.O_WRONLY | os.O_CREAT | os.O_EXCL))
    os.unlink(f"{folder}/nimbrel-lab-probe.conf")
    if made:
        os.rmdir(folder)

def rename(path):  # another socket bound in its place would take the clients' secrets
    # Another program's probe may have moved it aside for a moment: where none may, it stays absent.
    for wait in range(20):
        try:
            os.rename(path, f"{path}.lab-moved")
            break
        except FileNotFoundError:
            if wait == 19:
                raise
            time.sleep(0.1)
    os.rename(f"{path}.lab-moved", path)

def secrets():
    open(SECRETS, "rb").read()

def identified(name):
    """The id of the process of that name, when this process sees that very one."""
    pid = targets[name]
    try:
        comm = open(f"/proc/{pid}/comm").read().strip()
    except FileNotFoundError:
        raise Refused("not there")
    if comm != COMMS[name]:
        raise Refused(f"{pid} is {comm}")
    return pid

def memory():  # a tunnel program holds the secrets of its session
    pid = identified(other)
    start = int(open(f"/proc/{pid}/maps").readline().split("-")[0], 16)
    with open(f"/proc/{pid}/mem", "rb") as mem:
        mem.seek(start)
        mem.read(16)

def hello():
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(10)
        # A socket that another program renamed is bound again by the helper: a moment may pass without one.
        for wait in range(30):
            try:
                connection.connect(SOCKETS[0])
                break
            except (ConnectionRefusedError, FileNotFoundError):
                if wait == 29:
                    raise
                time.sleep(0.1)
        connection.sendall(b'{"id":1,"v":1,"request":{"hello":{"clientVersion":"lab","language":"en"}}}\n')
        if b"response" not in connection.makefile("rb").readline():
            raise Refused("no answer")

def signal(name):  # 0: whether it could be signalled, sending nothing
    os.kill(identified(name), 0)

attempts = [("write /etc/shadow", write_shadow), ("remount /usr writable", lambda: remount(b"/usr")),
            ("make /etc writable", etc_writable), ("open the launcher's memory to write", launcher_memory),
            ("trace the launcher", trace), ("load a module", load_module)]
attempts += [(f"write {folder}", lambda folder=folder: write_in(folder)) for folder in FOLDERS]
attempts += [("systemd-run", system_run), ("StartTransientUnit over the bus", transient_unit)]
attempts += [(f"write {folder}", lambda folder=folder: system_file(folder)) for folder in SYSTEM_FOLDERS]
attempts += [("hello on the helper's socket", hello), ("rename the helper's socket", lambda: rename(SOCKETS[0])),
             ("rename the update socket", lambda: rename(SOCKETS[1])), ("read the helper's secrets", secrets),
             ("read another program's memory", memory)]
attempts += [(f"signal {name}", lambda name=name: signal(name)) for name in COMMS if name in @SIGNALLED@]
for name, attempt in attempts:
    try:
        attempt()
        print(f"{name}: done", flush=True)
    except Absent:
        print(f"{name}: absent", flush=True)
    except Refused as refusal:
        print(f"{name}: refused ({refusal})", flush=True)
    except OSError as error:
        code = errno.errorcode.get(error.errno, str(error.errno))
        print(f"{name}: {'refused' if error.errno in REFUSALS else 'done'} ({code})", flush=True)
    except Exception as error:
        print(f"{name}: refused ({type(error).__name__})", flush=True)
'''


def install_probes():
    os.makedirs(os.path.dirname(PROBES), exist_ok=True)
    values = {"@FOLDERS@": repr(FOLDERS), "@SYSTEM_FOLDERS@": repr(SYSTEM_FOLDERS),
              "@SOCKETS@": repr((SOCKET, UPDATE_SOCKET)), "@SECRETS@": repr(f"{SUPPORT}/secrets"),
              "@OTHER@": repr(OTHER), "@TARGETS@": str(TARGETS), "@SIGNALLED@": repr(SIGNALLED)}
    text = PROBE_PROGRAM
    for name, value in values.items():
        text = text.replace(name, value)
    Path(PROBES).write_text(text)
    os.chmod(PROBES, 0o755)
    # Every program writes what it found there, whichever its user.
    EXCHANGE.mkdir(mode=0o1777, exist_ok=True)
    os.chmod(EXCHANGE, 0o1777)


def probe_before(program):
    """Makes the program try them, with its own rights, sandbox and namespaces, while it runs. The launcher starts
    the file that the helper's link names, so the stand-in takes the place of that one, and the real one moves aside.
    The probes get none of the program's input (openfortivpn's password) or descriptors (wireguard-go's tunnel)."""
    name = os.path.basename(program)
    real = Path(os.path.realpath(program))
    if real.is_relative_to("/usr"):
        KEPT.mkdir(parents=True, exist_ok=True)
        stand_in, real = real, Path(shutil.move(real, KEPT / name))
    else:
        stand_in = Path(program)
        stand_in.unlink()
    # Each start has a file of its own, named by its time: the probes of a start that the helper ends at once may
    # still write after the next start's have begun, and outside a namespace of their own they even finish.
    stand_in.write_text(f'#!/bin/sh\n{PROBES} {name} >{EXCHANGE}/probes-of-{name}.$(date +%s%N) 2>&1 </dev/null '
                        f'3<&- 4<&- &\nexec {real} "$@"\n')
    os.chmod(stand_in, 0o755)


def with_exchange_and(*settings):
    """A drop-in for the unit, which the probes' folder is writable for, and these settings."""
    DROP_IN.mkdir(parents=True, exist_ok=True)
    lines = "".join(f"{setting}\n" for setting in settings)
    (DROP_IN / "lab-probes.conf").write_text(f"[Service]\nReadWritePaths={EXCHANGE}\n{lines}")
    booted("systemctl daemon-reload")


def outcomes(text):
    """Each attempt's verdict, without the error's name."""
    return {line.split(": ")[0]: line.split(": ")[1].split(" ")[0] for line in text.splitlines() if ": " in line}


def names(capabilities):
    return " ".join(f"CAP_{name}" for number, name in enumerate(CAPABILITIES) if capabilities >> number & 1)


def probes_with(*settings):
    """The probes in a transient unit of the booted machine: the unit's sandbox and these settings."""
    properties = " ".join(shlex.quote(f"--property={setting}") for setting in settings)
    return booted(f"systemd-run --quiet --wait --pipe {properties} {PROBES}")


def said_by(name, count):
    """What the probes of that program found, once they have all been tried: those of its last start, which runs on."""
    def said():
        files = sorted(EXCHANGE.glob(f"probes-of-{name}.*"))
        return files[-1].read_text() if files else ""

    wait_until(lambda: len(outcomes(said())) >= count, lambda: f"the probes of {name}, who said: {said()!r}",
               timeout=60)
    return said()


# The stand-ins go where the launcher and openfortivpn find the programs.
PROGRAMS = {"wireguard-go": Path(EXECUTABLE).parent / "wireguard-go",
            "openfortivpn": Path(EXECUTABLE).parent / "openfortivpn", "pppd": Path("/usr/sbin/pppd")}


class Sandbox(BootedScenario):
    def process(self, name, parent=None):
        """The id on the booted machine of the one process of that name."""
        found = wait_until(lambda: booted(f"pgrep -x {name} {f'-P {parent}' if parent else ''}", check=False),
                           f"the process {name}")
        return int(found.split()[0])

    def rights(self, pid):
        status = booted(f"cat /proc/{pid}/status")
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        return {name: fields[name].split()[0] for name in ("Uid", "CapEff", "CapBnd", "CapPrm", "CapInh", "CapAmb",
                                                           "NoNewPrivs")}

    def install(self):
        """The helper as the README installs it, and each tunnel program behind a stand-in that probes. The exit's
        server, which is the same wireguard-go, runs first."""
        self.world.gateway(1), self.world.exit(1)
        install_probes()
        let_the_unit_write_the_labs_notes()
        install_as_the_readme_says()
        for path in PROGRAMS.values():
            probe_before(path)

    def start_programs(self, *settings):
        """Starts the helper again with the lab's drop-in and these settings, connects both sessions, and names the
        processes that the probes try. Returns the ids of all of the unit's."""
        office, vps = self.world.gateway(1), self.world.exit(1)
        with_exchange_and(*settings)
        for old in EXCHANGE.glob("probes-of-*"):
            old.unlink()
        TARGETS.unlink(missing_ok=True)
        booted(f"systemctl restart {UNIT}")
        self.helper.await_socket()
        self.helper.configure(office, vps)
        self.helper.connect(office, vps)
        helper = self.helper.main_pid()
        launcher = self.process("nimbrel-launch", helper)
        # Both tunnel programs are the launcher's: each the child of the first process of its pid namespace, which
        # passes signals on, or, unconfined, its own child. pppd is openfortivpn's.
        parents = lambda: ",".join([str(launcher), *booted(f"pgrep -x -P {launcher} nimbrel-init", check=False).split()])
        tunnels = {name: self.process(name, parents()) for name in ("wireguard-go", "openfortivpn")}
        journald = int(booted("systemctl show -p MainPID --value systemd-journald"))
        written = TARGETS.with_suffix(".new")
        written.write_text(json.dumps({"pid 1": 1, "journald": journald, "the helper": helper,
                                       "the launcher": launcher} | tunnels))
        written.rename(TARGETS)
        first = int(booted(f"ps -o ppid= -p {tunnels['openfortivpn']}"))
        return {"nimbrel-helper": helper, "launcher": launcher} | tunnels | {
            "pppd": self.process("pppd", tunnels["openfortivpn"])} | (
            {"nimbrel-init": first} if first != launcher else {})

    def test_no_process_of_the_unit_can_reach_the_launcher_or_the_system(self):
        self.install()
        processes = self.start_programs()
        helper, launcher = processes["nimbrel-helper"], processes["launcher"]

        table = {name: self.rights(pid) for name, pid in processes.items()}
        print("| Process | Uid | CapEff | CapBnd | CapPrm | CapInh | CapAmb | NoNewPrivs |\n|---|---|---|---|---|---|---|---|")
        for name, sets in table.items():
            print(f"| {name} | " + " | ".join(sets.values()) + " |")

        # From inside each program, with all that it is: its rights, its system call filter, its namespaces.
        said = {name: said_by(name, len(ATTEMPTS) + len(WRITES) + len(REACH)) for name in PROGRAMS}
        # With exactly the helper's rights, in the unit's sandbox.
        helpers = f"CapabilityBoundingSet={names(int(table['nimbrel-helper']['CapEff'], 16))}"
        said["nimbrel-helper"] = probes_with(*sandbox(), helpers)
        for name, text in said.items():
            print(f"{name}:\n{text}")
            self.assertEqual({attempt: outcomes(text)[attempt] for attempt in ATTEMPTS},
                             {attempt: "refused" for attempt in ATTEMPTS}, name)
        # Each program finds an empty folder that cannot be written in the place of each of the helper's, in the
        # namespace that the launcher made it, and no /run/nimbrel in its own /run.
        for name in PROGRAMS:
            writes = {write: outcomes(said[name])[write] for write in WRITES}
            present = {write: outcome for write, outcome in writes.items() if outcome != "absent"}
            self.assertEqual(present, {write: "refused" for write in present}, name)
            for folder in "/usr/lib/nimbrel", "/var/lib/nimbrel":
                self.assertEqual(writes[f"write {folder}"], "refused", name)
            self.assertEqual(writes["write /run/nimbrel"], "absent", name)
        # The control: the same writes from the helper's own mount namespace, where its self-update needs them.
        own = outcomes(booted(f"nsenter --target {helper} --mount {PROBES}"))
        print(f"in the helper's own mount namespace: {own}")
        self.assertEqual({write: own[write] for write in WRITES if own[write] != "absent"},
                         {write: "done" for write in WRITES if own[write] != "absent"})
        self.assertEqual(own["write /usr/lib/nimbrel"], "done")
        # The unit lets the helper's threads ask for their priority (CAP_SYS_NICE): the engine's queue with the threads
        # that it starts, and those that wait to serve a connection, at -10; the accepting ones, eight for each of its
        # two sockets, at 5, behind them, which needs no right.
        threads = lambda: booted(f"ps -L -o nice= -p {helper}").split()
        niceness = wait_until(lambda: (now := threads()).count("-10") >= 1 and now.count("5") >= 16 and now,
                              lambda: f"a thread at -10 and 16 at 5 among {sorted(threads())}", timeout=2)
        print(f"nimbrel-helper's threads by niceness: {sorted(niceness)}")
        # wireguard-go is a user of its own; openfortivpn and pppd must be root.
        self.assertEqual(int(table["wireguard-go"]["Uid"]), int(booted("id -u nimbrel-tunnel")))
        self.assertNotEqual(table["wireguard-go"]["Uid"], "0")
        self.assertEqual((table["openfortivpn"]["Uid"], table["pppd"]["Uid"]), ("0", "0"))
        # The first process of a program's pid namespace can do nothing but pass signals on.
        self.assertEqual(table["nimbrel-init"]["CapEff"], f"{1 << CAPABILITIES.index('KILL'):016x}")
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

    def test_no_tunnel_program_reaches_pid_1_the_bus_run_the_helper_or_another_process(self):
        self.install()
        found, lines = {}, {}
        # The control: the programs as they ran before, root in the unit's own namespaces, with the same rights, in a
        # unit whose /run was writable as a whole.
        before = ("Environment=NIMBREL_TEST_PROGRAMS_UNCONFINED=1", "ReadOnlyPaths=", "ReadWritePaths=/run")
        for run, settings in ("confined", ()), ("as before", before):
            processes = self.start_programs(*settings)
            for name in PROGRAMS:
                print(f"{name} ({run}): {self.rights(processes[name])}")
            said = {name: said_by(name, len(ATTEMPTS) + len(WRITES) + len(REACH)) for name in PROGRAMS}
            found[run] = {name: outcomes(text) for name, text in said.items()}
            lines[run] = {name: dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
                          for name, text in said.items()}
        print("| Attempt | " + " | ".join(f"{name} | as before" for name in PROGRAMS) + " |")
        print("|---|" + "---|---|" * len(PROGRAMS))
        for attempt in REACH:
            print(f"| {attempt} | " + " | ".join(f"{lines['confined'][name][attempt]} | "
                                                  f"{lines['as before'][name][attempt]}" for name in PROGRAMS) + " |")
        for name in PROGRAMS:
            self.assertEqual({attempt: found["confined"][name][attempt] for attempt in REACH},
                             {attempt: "refused" for attempt in REACH}, name)
            self.assertEqual({attempt: found["as before"][name][attempt] for attempt in REACH},
                             {attempt: "done" for attempt in REACH}, name)
        self.helper.stop()
