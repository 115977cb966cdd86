"""A wireguard-go that a crashed run left behind runs as nimbrel-tunnel, whom the helper's commands hold no right to
signal, in a pid namespace of its own, whose first process is all that the helper could see of it. The next start ends
it all the same, through the exit's interface, which it holds, and the exit then comes up with a program of its own."""
import re
import subprocess
import sys
from pathlib import Path

from lab import INTERNET_HOST, Scenario, machine_state, programs, run, source_seen_by, wait_until
from lab.helper import WIREGUARD_SOCKET

SEEN_AS = "/run/wireguard/nimbrel-wg.sock"

# As the launcher hands them over: the TUN device that root made and the control socket that root bound, then
# wireguard-go as its user, with its one right, the child of a first process of root's that has lost its parent.
LEAVE_ONE_BEHIND = f"""
import fcntl, os, socket, struct
tun = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(tun, 0x400454CA, struct.pack("16sH", b"nimbrel-wg", 0x0001))  # TUNSETIFF, IFF_TUN
os.makedirs(os.path.dirname("{WIREGUARD_SOCKET}"), exist_ok=True)
control = socket.socket(socket.AF_UNIX)
control.bind("{WIREGUARD_SOCKET}")
control.listen()
# Also where wireguard-go looks for it, and ends when it is not: the launcher binds the folder there for it.
os.makedirs("/run/wireguard", exist_ok=True)
os.link("{WIREGUARD_SOCKET}", "{SEEN_AS}")
for given, number in ((tun, 3), (control.fileno(), 4)):
    os.dup2(given, number)
    os.set_inheritable(number, True)
os.execvpe("setsid", ["setsid", "--fork", "unshare", "--pid", "--fork", "setpriv", "--reuid=nimbrel-tunnel",
           "--regid=nimbrel-tunnel", "--clear-groups", "--inh-caps=+net_admin", "--ambient-caps=+net_admin",
           "/usr/lib/nimbrel/wireguard-go", "nimbrel-wg"],
           {{"PATH": os.environ["PATH"], "WG_TUN_FD": "3", "WG_UAPI_FD": "4", "WG_PROCESS_FOREGROUND": "1"}})
"""


def parent_of(pid):
    return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])


class LeftBehind(Scenario):
    def test_a_wireguard_go_of_its_own_user_is_ended_by_the_next_start(self):
        vps = self.world.exit(1)
        untouched = machine_state()
        subprocess.run([sys.executable, "-c", LEAVE_ONE_BEHIND], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        stray = wait_until(lambda: programs("wireguard-go"), "the wireguard-go left behind")[0]
        first = parent_of(stray)
        self.assertEqual(run(f"stat -c %U /proc/{stray}"), "nimbrel-tunnel")
        # What the helper's commands hold: no signal of theirs reaches it.
        rights = "-all,+net_admin,+net_bind_service"
        self.assertIn("Operation not permitted", run(f"setpriv --bounding-set={rights} kill -0 {stray} 2>&1", check=False))

        self.helper.start()
        wait_until(lambda: not Path(f"/proc/{stray}").exists() and not Path(f"/proc/{first}").exists(),
                   "the program left behind, and its first process, to end")
        # In the language of the helper's start, which no client has told it yet.
        wait_until(lambda: re.search("(removed interface|удалён интерфейс) nimbrel-wg", self.helper.logs()), "the note")
        self.helper.configure(vps)
        self.helper.connect(vps)
        self.assertEqual(source_seen_by(INTERNET_HOST), vps.client_address)
        self.helper.stop()
        Path(SEEN_AS).unlink()
        self.assert_becomes(machine_state, untouched, timeout=10)
