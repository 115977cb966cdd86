import contextlib
import time
import unittest

from .helper import Helper
from .machine import machine_state
from .system import run
from .world import World


class Scenario(unittest.TestCase):
    """Gives a test `world` and `helper`, which is installed but not started. Each test needs a lab of its own."""

    resolved = True  # whether the machine runs systemd-resolved
    maxDiff = None

    def setUp(self):
        from . import systemd  # which builds on this module
        self.world = World()
        if systemd.EVERYWHERE:
            systemd.boot(self)
        if self.resolved:
            systemd.start_resolved() if systemd.EVERYWHERE else run("start-resolved")
        self.helper = Helper()

    def tearDown(self):
        try:
            if self.helper.is_running():
                self.helper.stop()
        finally:
            self.assertNotRegex(self.helper.output(), "Sanitizer|runtime error:|Assertion .* failed|terminate called")

    def run(self, result=None):
        result = super().run(result)
        if not result.wasSuccessful() and hasattr(self, "helper"):
            print(self.helper.logs()[-20000:], self.helper.output()[-20000:], sep="\n")
        return result

    def assert_becomes(self, read, expected, timeout=30):
        deadline = time.monotonic() + timeout
        while (value := read()) != expected and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(value, expected)

    @contextlib.contextmanager
    def leaving_no_trace(self):
        """The machine has to return to the state it has now. Programs that were told to end get a moment for it."""
        before = machine_state()
        yield
        self.assert_becomes(machine_state, before, timeout=10)
