"""What a whole-system scenario is written with. See ../README.md."""
import os

if os.environ.get("NIMBREL_LAB") != "inside":
    raise SystemExit("This changes routes and DNS, so it runs only inside the lab: see tests/lab/enter.")

from .helper import Helper, configuration, secrets
from .leaks import watching_sources
from .machine import machine_state, programs, resolve, source_seen_by
from .queries import ask, asking_all_the_time
from .scenario import Scenario
from .system import Background, Namespace, run, wait_until
from .world import INTERNET_HOST, MACHINE, ROUTER, World, guest_behind_shared_bridge
