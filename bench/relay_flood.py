"""Root's lookups through systemd-resolved while a user floods it with names that the exit's DNS never answers, beside
the same lookups without the flood. The installed helper with a real exit, in the lab.

Run it with `tests/lab/enter python3 bench/relay_flood.py`. Its rows have the form of those of Figures.h.
"""
import statistics
import time

from lab import Helper, World, run, wait_until
from scenarios.relay_floods import VOID, Flooder, lookup

RATE = 1000
LOOKUPS = 20
AT_MOST = 3


def roots_lookups():
    """The times of those that were answered, in milliseconds."""
    times = [lookup("127.0.0.53", f"r{number}-{time.monotonic_ns()}.example.org") for number in range(LOOKUPS)]
    return [each * 1000 for each in times if each is not None]


world, helper = World(), Helper()
vps = world.exit(1)
vps.dns.unanswered_zones = (f".{VOID}",)
run("start-resolved")
helper.start()
helper.configure(vps)
helper.connect(vps)
wait_until(lambda: lookup("127.0.0.53", f"ready{time.monotonic_ns()}.example.org"), "names through resolved")

calm = roots_lookups()
flooder = Flooder({"target": ["127.0.0.53", 53], "rate": RATE, "identities": ["own"]})
time.sleep(4)  # past the relay's deadline, so that the flood holds every slot that it can
flooded = roots_lookups()
flooder.stop()
helper.stop()

what = f"Root's lookups through resolved while nobody floods it with {RATE:,} never-answered names a second"
print(f"| {what}, answered | {len(flooded)} of {LOOKUPS} | | | | |")
median, reference = statistics.median(flooded or [float("inf")]), statistics.median(calm)
ratio = median / reference
print(f"| {what}, median | {median:.1f} ms | without the flood: {reference:.1f} ms | {ratio:.2f} | ≤ {AT_MOST} | "
      f"{'met' if ratio <= AT_MOST and len(flooded) == LOOKUPS else '**missed**'} |", flush=True)
