"""A corporate session that is turned off logs out of its gateway before its program ends."""
import time

from lab import MACHINE, Scenario, wait_until


class Logouts(Scenario):
    def test_a_session_logs_out_though_the_exit_goes_right_after_it(self):
        office, vps = self.world.gateway(1), self.world.exit(1)
        with self.leaving_no_trace():
            self.helper.start()
            self.helper.configure(office, vps)
            self.helper.connect(vps, office)

            turned_off = time.monotonic()
            self.helper.order("setEnabled", office.id, False)
            self.helper.order("setEnabled", vps.id, False)
            wait_until(lambda: office.logouts, "the logout", timeout=10)
            # The program's grace is 5 s; a logout that had lost its way would only come, if at all, after it.
            self.assertLess(time.monotonic() - turned_off, 4)
            self.assertEqual(office.logouts, [MACHINE])
