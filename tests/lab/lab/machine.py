"""The machine under test, as its user sees it."""
import os
import re
import socket
from pathlib import Path

from .system import run


def source_seen_by(address, timeout=2):
    """The source address that a server at `address` sees; None when the connection fails."""
    try:
        with socket.create_connection((address, 7), timeout) as connection:
            return connection.recv(64).decode().strip() or None
    except OSError:
        return None


def resolve(name):
    """The address that the C library gives an ordinary program, or None."""
    answer = run(f"RES_OPTIONS='timeout:2 attempts:1' getent ahostsv4 {name}.", check=False)
    return answer.split()[0] if answer else None


def programs(*names):
    """The ids of the live processes with one of these names, the world's servers apart."""
    home, found = os.readlink("/proc/thread-self/ns/net"), []
    for process in Path("/proc").glob("[0-9]*"):
        try:
            if (process / "comm").read_text().strip() in names and os.readlink(process / "ns/net") == home:
                found.append(int(process.name))
        except OSError:
            pass  # it has ended
    return found


def machine_state():
    """All that the helper may change and has to put back."""
    resolv_conf = Path("/etc/resolv.conf")
    state = {
        "links": sorted(os.listdir("/sys/class/net")),
        "addresses": sorted(re.findall(r"(\S+) +inet6? (\S+)", run("ip -oneline address"))),
        "routes": run("ip -4 route").splitlines(),
        "rules": run("ip -4 rule").splitlines(),
        # A table that was never made is as empty as one that the helper emptied.
        **{f"routes of table {table}": run(f"ip -4 route show table {table}", check=False).splitlines()
           for table in (78, 79)},
        "IPv6 routes": sorted(run("ip -6 route").splitlines()),
        "IPv6 off": run("grep -l 1 /proc/sys/net/ipv6/conf/*/disable_ipv6", check=False).splitlines(),
        "forwarding": Path("/proc/sys/net/ipv4/ip_forward").read_text(),
        "resolv.conf": (os.readlink(resolv_conf) if resolv_conf.is_symlink() else None, resolv_conf.read_bytes()),
        "resolver files": sorted(path.name for path in Path("/etc/resolver").glob("*")),
        "nftables": run("nft list ruleset").splitlines(),
        "programs": programs("wireguard-go", "openfortivpn", "pppd"),
    }
    if os.path.exists("/run/lab/resolved.log"):
        # A listing fails when a link vanishes in the middle of it.
        state["resolved"] = run("""for setting in dns domain default-route; do
                                       listing=$(resolvectl $setting) || listing=$(resolvectl $setting)
                                       echo "$listing"
                                   done""").splitlines()
    return state
