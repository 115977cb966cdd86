"""The helper replaces its own programs, or leaves them exactly as they were."""
from pathlib import Path

from lab import Scenario, run
from lab.bundles import PROGRAMS, SUPPORT, Publisher, exchange
from lab.helper import UPDATE_SOCKET

BIN = Path("/usr/lib/nimbrel")


def installation():
    """Every name, hidden ones too, with its kind, owner, mode, link target and content."""
    return run(f"find {BIN} {SUPPORT} -printf '%p %y %U:%G %m %l\\n' | sort; "
               f"find {BIN} {SUPPORT} -type f -exec cksum {{}} + | sort")


class SelfUpdate(Scenario):
    resolved = False

    def start(self):
        self.publisher = Publisher()
        self.publisher.become_trusted()
        self.client = self.publisher.client()
        self.helper.start_unseen()
        exchange('{"id":1,"request":{"disableAll":{}}}', socat=self.client)  # by its answer, the state is on the disk

    def update(self, bundle):
        return exchange(str(bundle), UPDATE_SOCKET, self.client)

    def assert_refused(self, bundle, text):
        before = installation()
        self.assertIn(text, self.update(bundle))
        self.assertEqual(installation(), before, text)

    def test_a_good_bundle_replaces_the_programs_and_the_helper_makes_way(self):
        self.start()
        (BIN / "wireguard-go").unlink()
        bundle = self.publisher.sign(self.publisher.assemble("it's \"$(new)\"", build=44))
        run(f"chown -R nobody {self.publisher.folder}/it*; chmod -R 6777 {self.publisher.folder}/it*")

        self.assertEqual(self.update(bundle), "\n")
        self.assertEqual(self.helper.process.wait(30), 0)
        self.assertEqual(run(f"find {BIN} -mindepth 1 -printf '%f %y %U:%G %m\\n' | sort").splitlines(),
                         [f"{name} f 0:0 755" for name in sorted(PROGRAMS)])
        for name in PROGRAMS:
            self.assertEqual(run(str(BIN / name)), f"new {name}")
        self.assertEqual((SUPPORT / "installed-build").read_text(), "44\n")
        self.assertFalse((SUPPORT / "update").exists())
        self.assertNotIn("new wg", Path("/usr/bin/wg").read_text(errors="replace"), "written through the link")

    def test_a_bad_bundle_changes_nothing(self):
        self.start()
        irregular, differs = "ссылка или особый файл", "(код 3)"
        cases = [  # before the signing, after it, the refusal
            ("", "rm Manifest*", "Новый пакет не подписан"),
            ("", "echo >>Resources/bin/wg", differs),
            ("", "sed -i s/44/45/ Info.plist", differs),
            ("", "touch extra", differs),
            ("touch extra", "rm extra", differs),
            ("", "echo >>Manifest", "(код 2)"),
            ("sed -i s/44/42/ Info.plist", "", "(42), чем у помощника (43)"),
            ("rm Info.plist", "", "нет номера сборки"),
            ("rm Resources/bin/wg", "", "В новом пакете нет файла wg"),
            ("", "mv Resources/bin/wg $OUT; ln -s $OUT Resources/bin/wg", "В новом пакете нет файла wg"),
            ("", "mv Resources/bin $OUT; ln -s $OUT Resources/bin", irregular),
            ("", "ln -s /etc/shadow link", irregular),
            ("", "mkfifo pipe", irregular),
            ("", "cd ../..; mv $APP $OUT; ln -s $OUT $APP", irregular),
            ("", "cd ../..; rm -r $APP", "Не удалось скопировать"),
        ]
        for number, (before, after, text) in enumerate(cases):
            bundle = self.publisher.assemble(str(number))
            inside = f"APP={bundle} OUT={bundle}.outside; cd $APP/Contents\n"
            run(inside + before)
            self.publisher.sign(bundle)
            run(inside + after)
            self.assert_refused(f"{bundle}/", text)

        good = self.publisher.sign(self.publisher.assemble("good"))
        self.assert_refused(f"{good}/../good.app", "Неверный путь к приложению")
        (SUPPORT / "installed-build").unlink()
        self.assert_refused(good, "Не известна сборка")
        self.assert_refused(Publisher("stranger").sign(good), "(код 2)")
        self.assertTrue(self.helper.is_running())

    def test_a_failure_at_any_step_of_the_swap_is_rolled_back(self):
        self.start()
        bundle = self.publisher.sign(self.publisher.assemble("same", build=43))
        run(f"cd {BIN}; rm openfortivpn wireguard-go wg; echo old >wireguard-go; echo old >wg")
        # A mount point can be neither linked nor replaced.
        for path, text in [(BIN / "nimbrel-helper", "сохранить прежний"), (BIN / "wireguard-go", "сохранить прежний"),
                           (BIN / "wg", "сохранить прежний"), (SUPPORT / "installed-build", "заменить")]:
            run(f"mount --bind {path} {path}")
            self.assert_refused(bundle, f"Не удалось {text} {path}: ")
            run(f"umount {path}")
        # A mount on another view of the directory lets the link be made, and stops only the rename.
        run(f"mkdir /run/view; mount --bind --make-private {BIN} /run/view")
        for name in ["nimbrel-helper", "wireguard-go", "wg"]:
            run(f"mount --bind /dev/null /run/view/{name}")
            self.assert_refused(bundle, f"Не удалось заменить {BIN / name}: ")
            run(f"umount /run/view/{name}")
        (BIN / ".wg.new").mkdir()
        self.assert_refused(bundle, "Не удалось скопировать wg: ")
        (BIN / ".wg.new").rmdir()

        self.assertEqual(self.update(bundle), "\n")
        self.assertEqual(self.helper.process.wait(30), 0)

    def test_under_any_program_nothing_vouches_for_a_bundle(self):
        publisher, self.client = Publisher(), "/usr/bin/socat"
        self.helper.start()
        self.helper.order("disableAll")
        self.assert_refused(publisher.sign(publisher.assemble("new")), "(код 5): нужна установка с паролем")

    def test_the_next_start_repairs_the_files(self):
        run(f"""cd {BIN}; touch .wg.new .wg.old; chmod 775 .; chown nobody:nogroup nimbrel-helper; chmod 757 nimbrel-helper
                mkdir -m 777 /var/log/nimbrel; useradd -u 5001 installer; echo 5001 >{SUPPORT}/installer-uid""")
        self.helper.start()
        for note in [f"{BIN}: права 775 заменены на 755", f"удалён остаток обновления {BIN}/.wg.new",
                     f"{BIN}/nimbrel-helper: владелец 65534:65534 заменён на 0:0"]:
            self.assertIn(f"nimbrel-helper: права файлов: {note}", self.helper.output())
        self.assertNotIn(f"{BIN}/wg:", self.helper.output(), "the link that the installation made")
        self.assertEqual(sorted(path.name for path in BIN.iterdir()), sorted(PROGRAMS))
        self.assertEqual(run(f"stat -c '%U:%G %a' {BIN}/nimbrel-helper /var/log/nimbrel").splitlines(),
                         ["root:root 755", "root:nimbrel 750"])
        may_read_logs = "runuser -u installer -- test -r /var/log/nimbrel && echo yes || echo no"
        self.assertEqual(run(may_read_logs), "yes")

        self.helper.stop()
        (SUPPORT / "installer-uid").unlink()
        self.helper.start()
        self.assertIn("/var/log/nimbrel: ACL убрана", self.helper.output())
        self.assertEqual(run(may_read_logs), "no")
