"""What a helper that runs for months must not pile up or give away. NIMBREL_ROUNDS is the number of cycles."""
import base64
import json
import os
import time
from pathlib import Path

from lab import Scenario, configuration, programs, resolve, run, wait_until
from lab.helper import EXECUTABLE

CYCLES = int(os.environ["NIMBREL_ROUNDS"] or 10)
WARM_UP = max(2, CYCLES // 10)
# The pool of workers and the heap have their ups and downs. The slack is the same for any number of cycles.
SLACK = {"descriptors": 0, "threads": 3, "KiB": 256}


class Cycles(Scenario):
    def cycle(self, count):
        for _ in range(count):
            self.helper.connect(*self.peers)
            self.assertIsNotNone(resolve(f"host{time.monotonic_ns()}.bank.example"))
            for peer in self.peers:
                self.helper.order("setEnabled", peer.id, False)
            wait_until(lambda: not programs("openfortivpn", "wireguard-go"), "the programs to end")

    def held(self):
        return {"descriptors": len(os.listdir(f"/proc/{self.helper.process.pid}/fd")),
                "threads": self.helper.status("Threads"), "KiB": self.helper.status("RssAnon")}

    def test_switching_on_and_off_piles_nothing_up(self):
        self.peers = self.world.gateway(1), self.world.exit(1)
        # A sanitizer keeps freed memory aside, so only a build without one says anything about memory.
        measures = SLACK.keys() - ({"KiB"} if b"__sanitizer_" in Path(EXECUTABLE).read_bytes() else set())
        self.helper.start()
        self.helper.configure(*self.peers, direct=["45.7.0.0/16", "bank.example"])
        with self.leaving_no_trace():
            self.cycle(WARM_UP)
            time.sleep(6)  # a program that was told to end is kept hold of for five seconds
            before = self.held()
            self.cycle(CYCLES)
            wait_until(lambda: all(self.held()[each] <= before[each] + SLACK[each] for each in measures),
                       lambda: f"{self.held()} to come down to {before}", timeout=45)
            print(f"before {CYCLES} cycles: {before}, afterwards: {self.held()}")


class Secrets(Scenario):
    # Where the tunnel programs too can write, whose /run is their own and which one runs as a user of its own.
    STARTS = Path("/var/lib/nimbrel-lab-starts")

    def record_every_start_of(self, *paths):
        """Most commands are over too soon to be seen in /proc, so each notes its arguments and environment itself."""
        run(f"mkdir /usr/real; install -m 0666 /dev/null {self.STARTS}")
        for path in map(Path, paths):
            real = f"/usr/real/{path.name}"
            run(f"mv {path} {real}")
            path.write_text(f'#!/bin/sh\ncat /proc/$$/cmdline /proc/$$/environ >>{self.STARTS}\nexec {real} "$@"\n')
            path.chmod(0o755)

    def test_none_is_in_a_log_an_argument_an_environment_or_a_snapshot(self):
        office, refusing, vps = self.world.gateway(1), self.world.gateway(2), self.world.exit(1)
        keys = [vps.client_key, vps.preshared_key]
        secrets = [office.password, refusing.password, *keys, *(base64.b64decode(key).hex() for key in keys)]
        self.record_every_start_of(*run("which ip nft ss ps wg resolvectl unshare openfortivpn wireguard-go").split())

        self.helper.start()
        self.helper.configure(office, refusing, vps)
        refusing.password = "changed meanwhile"
        self.helper.order("setEnabled", refusing.id, True)
        self.helper.wait_for(refusing, "authFailed")
        self.helper.connect(office, vps)
        self.helper.order("applyConfiguration", configuration(office, refusing, vps, direct=["45.7.0.0/16"]))
        snapshots = [self.helper.snapshot()]
        self.helper.kill()
        self.helper.start()
        self.helper.connect(office, vps)
        snapshots.append(self.helper.snapshot())

        # Each with a word that shows that the right thing was searched.
        places = [("nimbrel-wg", json.dumps(snapshots)),
                  ("--username=user", self.STARTS.read_text()),
                  ("Authenticated.", self.helper.logs() + self.helper.output()),
                  (vps.host, run("grep -rh --exclude=secrets '' /run/nimbrel /var/lib/nimbrel /etc/resolver"))]
        for landmark, text in places:
            self.assertIn(landmark, text)
            self.assertEqual([secret for secret in secrets if secret in text], [], landmark)
