"""TUN and PPP pieces shared by the test gateway and the stand-in pppd."""
import fcntl
import os
import struct
import subprocess

IP, IPCP = b"\x00\x21", b"\x80\x21"
REQ, ACK, NAK = 1, 2, 3


def tun_open(name):
    """Returns (fd, actual name); the interface lives as long as fd."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    ifr = fcntl.ioctl(fd, 0x400454CA, struct.pack("16sH22x", name.encode(), 0x1001))  # TUNSETIFF, TUN|NO_PI
    return fd, ifr[:16].rstrip(b"\0").decode()


def tun_up(name, local, peer, mtu=1354):
    subprocess.run(["/bin/ip", "-batch", "-"], check=True, text=True, stdout=subprocess.DEVNULL,
                   input=f"addr add {local} peer {peer} dev {name}\nlink set {name} mtu {mtu} up\n")


def control(proto, code, ident, options=b""):
    return proto + struct.pack(">BBH", code, ident, 4 + len(options)) + options
