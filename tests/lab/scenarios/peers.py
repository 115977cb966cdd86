import subprocess
from unittest import TestCase

from lab import INTERNET_HOST, MACHINE, ROUTER, World, machine_state, programs, resolve, run, source_seen_by, wait_until


class Peers(TestCase):
    """The lab without the helper: when this fails, the other scenarios mean nothing."""

    def test_each_path_shows_its_own_source(self):
        world = World()
        gateway, vps = world.gateway(1), world.exit(1)
        run("start-resolved")
        before = machine_state()
        self.assertEqual(source_seen_by(gateway.server), MACHINE)
        self.assertEqual(resolve("www.example.org"), world.dns.address_of("www.example.org"))
        self.assertEqual(world.who_was_asked("www.example.org"), {(ROUTER, MACHINE)})

        run(f"""wireguard-go wg0 &>/dev/null
                wg setconf wg0 <(grep -v '^Address\\|^DNS')
                ip address add {vps.client_address} dev wg0
                ip link set wg0 up
                ip route add {INTERNET_HOST} dev wg0""", input=vps.client_text())
        self.assertEqual(source_seen_by(INTERNET_HOST, timeout=10), vps.client_address)

        subprocess.Popen(f"echo {gateway.password} | openfortivpn -c /dev/null --no-routes --no-dns --username=user "
                         f"--trusted-cert={gateway.fingerprint} {gateway.host}:{gateway.port}", shell=True,
                         stdout=subprocess.DEVNULL)
        wait_until(lambda: run(f"ip route add {gateway.network} dev ppp0 && echo added", check=False), "ppp0")
        self.assertEqual(source_seen_by(gateway.server), gateway.client_address)

        self.assertEqual(len(programs("wireguard-go", "openfortivpn", "pppd")), 3)
        self.assertNotEqual(machine_state(), before)
