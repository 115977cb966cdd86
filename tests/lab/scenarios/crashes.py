"""The helper is killed at random moments. NIMBREL_SEED chooses the moments and NIMBREL_ROUNDS says how many."""
import collections
import contextlib
import fcntl
import functools
import json
import os
import random
import signal
import threading
import time
from pathlib import Path

from lab import (INTERNET_HOST, MACHINE, Scenario, asking_all_the_time, configuration, machine_state, programs, resolve,
                 run, secrets, source_seen_by, wait_until)
from lab.bundles import SUPPORT
from lab.system import libc

SEED = int(os.environ["NIMBREL_SEED"] or 1)
ROUNDS = int(os.environ["NIMBREL_ROUNDS"] or 6)
WRITTEN_DIRECTORIES = (SUPPORT, "/run/nimbrel", "/etc/resolver", "/etc")
IN_CREATE = 0x100

# What an activity does when nobody disturbs it. `versions` holds the stored files before it and after each step.
Rehearsal = collections.namedtuple("Rehearsal", "seconds versions")


def stored_files():
    return {name: (SUPPORT / name).read_bytes() for name in ("state.json", "secrets")}


def temporary_files():
    return [path for directory in WRITTEN_DIRECTORIES for pattern in (".*.tmp", "*.nimbrel")
            for path in Path(directory).glob(pattern)]


def kill_in_next_write(process):
    """A write is over too soon to be hit by chance, so the kernel itself sends the signal when a file is created."""
    events = libc.inotify_init1(os.O_CLOEXEC)
    fcntl.fcntl(events, fcntl.F_SETOWN, process.pid)
    fcntl.fcntl(events, fcntl.F_SETFL, os.O_ASYNC)
    fcntl.fcntl(events, fcntl.F_SETSIG, signal.SIGKILL)
    for directory in WRITTEN_DIRECTORIES:
        libc.inotify_add_watch(events, os.fsencode(directory), IN_CREATE)
    return events


class CrashScenario(Scenario):
    """An activity is a method that prepares the helper and returns the steps among which it is to be killed."""

    def setUp(self):
        super().setUp()
        run("ip address add fd00:77::2/64 dev eth0 nodad; ip route add default via fd00:77::1")
        self.office, self.branch = self.world.gateway(1), self.world.gateway(2)
        self.vps, self.other_vps = self.world.exit(1), self.world.exit(2)
        self.peers = (self.office, self.branch, self.vps)
        self.options = {"direct": ["45.7.0.0/16", "bank.example"], "changes": {self.branch: {"viaExit": True}}}

    def order(self, *request):
        return functools.partial(self.helper.order, *request)

    def until_connected(self, *peers):
        return [functools.partial(self.helper.wait_for, peer, "connected") for peer in peers]

    def connecting(self):
        return [self.order("setEnabled", peer.id, True) for peer in self.peers] + self.until_connected(*self.peers)

    def reconfiguring(self):
        self.helper.connect(*self.peers)
        peers = (*self.peers, self.other_vps)
        options = {"direct": [f"45.8.{third}.0/24" for third in range(0, 200, 2)] + ["shop.example"],
                   "changes": {self.office: {"username": "another"}, self.vps: {"mtu": 1380}}}
        return [self.order("applyConfiguration", configuration(*self.peers, **options)),
                *self.until_connected(self.vps),
                self.order("stageRemote", configuration(*peers, **options), secrets(*peers)),
                self.order("setEnabled", self.other_vps.id, True),
                *self.until_connected(self.office, self.branch, self.other_vps)]

    def answering_direct_names(self):
        self.helper.connect(*self.peers)
        address = self.world.dns.address_of("probe50.bank.example")

        def ask():
            with asking_all_the_time("bank.example"):
                wait_until(lambda: self.helper.snapshot() and source_seen_by(address) == MACHINE, "a direct route")

        return [ask]

    def disconnecting(self):
        self.helper.connect(*self.peers)
        return [self.order("setEnabled", peer.id, False) for peer in (self.office, self.vps, self.branch)]

    def shutting_down(self):
        self.helper.connect(*self.peers)
        return [self.helper.stop]

    def recovering(self):
        self.helper.connect(*self.peers)
        self.helper.kill()
        self.helper.launch()
        return [self.helper.await_socket, *self.until_connected(*self.peers)]

    def prepare(self, activity):
        (SUPPORT / "state.json").unlink(missing_ok=True)
        self.helper.start()
        self.helper.configure(*self.peers, **self.options)
        return activity()

    def rehearse(self, activity):
        steps = self.prepare(activity)
        versions, start = [stored_files()], time.monotonic()
        for step in steps:
            step()
            versions.append(stored_files())
        seconds = time.monotonic() - start
        self.helper.stop()
        return Rehearsal(seconds, versions)

    def interrupt(self, steps, delay, in_a_write):
        """Returns the number of steps that the helper lived to finish."""
        process, finished = self.helper.process, 0
        with contextlib.ExitStack() as traps:
            killer = threading.Timer(delay, (lambda: traps.callback(os.close, kill_in_next_write(process)))
                                     if in_a_write else process.kill)
            killer.start()
            try:
                for step in steps:
                    step()
                    finished += 1
            except (OSError, ValueError, AssertionError):
                if process.wait(10) != -signal.SIGKILL:
                    raise
            finally:
                killer.cancel()
                killer.join()
        self.helper.kill()
        return finished

    def restart(self):
        enabled = json.loads(stored_files()["state.json"])["enabled"]
        offices = [peer for peer in (self.office, self.branch) if peer.id in enabled]
        exits = [peer for peer in (self.vps, self.other_vps) if peer.id in enabled]
        self.helper.start()
        wait_until(lambda: self.helper.snapshot()["sessions"], "the recovery")
        if not exits and self.branch in offices:
            offices.remove(self.branch)  # it waits for an exit
        for peer in offices + exits:
            self.helper.wait_for(peer, "connected")
        self.assert_becomes(lambda: len(programs("openfortivpn", "wireguard-go")), len(offices + exits))

        for office in offices:
            self.assertEqual(source_seen_by(office.server), office.client_address)
            if self.resolved:
                self.assertEqual(resolve(f"git.{office.domain}"), office.dns.address_of(f"git.{office.domain}"))
        self.assertEqual(source_seen_by(INTERNET_HOST), exits[0].client_address if exits else MACHINE)
        dns = exits[0].dns if exits else self.world.dns
        self.assertEqual(resolve("www.example.org"), dns.address_of("www.example.org"))
        self.helper.stop()

    def clean_up(self):
        self.assertEqual(self.helper.cleanup(), 0)

    def crash_again_and_again(self):
        activities = (self.connecting, self.reconfiguring, self.answering_direct_names, self.disconnecting,
                      self.shutting_down, self.recovering)
        dice, rehearse, untouched = random.Random(SEED), functools.cache(self.rehearse), machine_state()
        for number in range(ROUNDS):
            activity = activities[number % len(activities)]
            rehearsal = rehearse(activity)
            delay, in_a_write = dice.uniform(0, rehearsal.seconds), dice.random() < 0.4
            recover = dice.choice((self.restart, self.clean_up))
            finished = self.interrupt(self.prepare(activity), delay, in_a_write)
            print(f"seed {SEED}, round {number}: killed {delay:.3f} s into {activity.__name__}, after {finished} of "
                  f"{len(rehearsal.versions) - 1} steps, with {len(temporary_files())} files half written; "
                  f"{recover.__name__}", flush=True)

            for name, contents in stored_files().items():
                self.assertIn(contents, [version[name] for version in rehearsal.versions[finished:finished + 2]])
            recover()
            self.assert_becomes(machine_state, untouched, timeout=10)
            self.assertEqual(temporary_files(), [])


class WithResolved(CrashScenario):
    def test_nothing_is_lost_or_left_behind(self):
        run("resolvectl domain eth0 lan")
        self.crash_again_and_again()


class WithoutResolved(CrashScenario):
    resolved = False

    def test_nothing_is_lost_or_left_behind(self):
        self.crash_again_and_again()

    def test_nothing_is_lost_or_left_behind_when_resolv_conf_is_a_link(self):
        run("mv /etc/resolv.conf /run/lab; ln -s /run/lab/resolv.conf /etc/resolv.conf")
        self.crash_again_and_again()

    def test_half_written_files_go_from_every_directory_and_those_of_others_stay(self):
        others = Path("/etc/.passwd.1.tmp")
        self.helper.start()
        self.helper.configure(self.vps)
        self.helper.connect(self.vps)
        self.helper.kill()
        run(f"mkdir -p /etc/resolver; touch {others}")
        for directory in WRITTEN_DIRECTORIES:
            Path(directory, ".resolv.conf.1.tmp").touch()
        self.clean_up()
        self.assertEqual(temporary_files(), [others])
