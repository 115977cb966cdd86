"""A member's update reads only what the member could read."""
from pathlib import Path

from lab import Scenario, run
from lab.bundles import SUPPORT, Publisher, exchange
from lab.helper import UPDATE_SOCKET

BIN = Path("/usr/lib/nimbrel")
HIDDEN = "/var/tmp/hidden"


def installation():
    return run(f"find {BIN} {SUPPORT} -printf '%p %y %U:%G %m %l\\n' | sort; find {BIN} -type f -exec cksum {{}} + | sort")


class MembersUpdate(Scenario):
    resolved = False

    def update(self, bundle):
        return exchange(str(bundle), UPDATE_SOCKET, self.client, user="member")

    def test_a_member_installs_only_a_bundle_that_the_member_can_read(self):
        run("useradd -u 5002 -G nimbrel member")
        publisher = Publisher()
        publisher.become_trusted()
        self.client = publisher.client()
        good = publisher.sign(publisher.assemble("good"))
        run(f"mkdir -m 700 {HIDDEN}; cp -a {good} {HIDDEN}/good.app; cp -a {good} {publisher.folder}/plist.app; "
            f"chmod 600 {publisher.folder}/plist.app/Contents/Info.plist")
        self.helper.start_unseen()
        before = installation()

        # Root would copy and install each of these; what the member hears of them tells nothing they could not see.
        hidden = "его нет или вам его не прочитать"
        for bundle in f"{HIDDEN}/good.app", f"{HIDDEN}/none.app", f"{publisher.folder}/plist.app", "/nowhere.app":
            self.assertEqual(self.update(bundle), f"Не удалось скопировать {bundle}: {hidden}\n", bundle)
        self.assertEqual(installation(), before)
        self.assertNotIn("/update", run(f"find {SUPPORT}"))

        # Readable through a group of the member's alone.
        run(f"chgrp -R nimbrel {HIDDEN}; chmod 750 {HIDDEN}")
        self.assertEqual(self.update(f"{HIDDEN}/good.app"), "\n")
        self.assertEqual(self.helper.process.wait(30), 0)
        self.assertEqual(run(str(BIN / "wg")), "new wg")
