#!/usr/bin/env python3
"""The deployed launcher's services end to end, under Wine, against the demo
platform: the self-update chain, a preload pack installed and then merged,
and the plug-in offer at a confirmed exit. Each is asserted from the
launcher's log lines, the files it leaves, its windows and the requests the
platform answered.

  python3 tests/e2e/test_services.py [-v] [TestName...]

NIMBO_E2E_BUILD names the windows build (default build/windows); failure
evidence goes to <build>/e2e-out/<test>/ (see e2e_support.py).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "demo", "loader"))
from e2e_support import DIALOG, FRAME_WINDOW, MAIN_WINDOW, WINE_RUN, E2ETestCase, wait_for, winpath  # noqa: E402
from engine_digest import digest_text, engine_digest  # noqa: E402

APP_NAME = "NimboAurora"  # the demo deployment's application name
# The plug-in offer (frame 4) and the notice after its setup started
# (frame 5): 554 x 275; the offer's install button (290, 172, 128 x 31) and
# the close button both have (518, 40, 20 x 18).
OFFER_SIZE = (554, 275)
OFFER_INSTALL = (290 + 64, 172 + 15)
OFFER_CLOSE = (518 + 10, 40 + 9)
# The launcher window (frame 0) and a point inside its close button (1146,
# 148, 56 x 45).
LAUNCHER_SIZE = (1200, 780)
LAUNCHER_CLOSE_BUTTON = (1146 + 28, 148 + 22)


def read_bytes(path):
    with open(path, "rb") as source:
        return source.read()


def file_digest(path):
    try:
        return digest_text(engine_digest(read_bytes(path)))
    except OSError:
        return ""


class ServiceTestCase(E2ETestCase):
    """Helpers shared by the service tests."""

    def bin_file(self, *names):
        path = os.path.join(self.session.bin, *names)
        if not os.path.isfile(path):
            raise unittest.SkipTest("not built: %s" % path)
        return path

    def profile(self):
        users = [path for path in glob.glob(os.path.join(self.session.prefix, "drive_c", "users", "*"))
                 if os.path.basename(path) != "Public"]
        self.check(len(users) == 1, "the prefix has no single user profile: %s" % users)
        return users[0]

    def per_user_folder(self):
        return os.path.join(self.profile(), "nimbo", APP_NAME)

    def later_start(self, **options):
        """The launcher started again in the same folder, the earlier run
        stopped first; the profile keeps its install record."""
        self.run_.stop()
        return self.start_launcher(first_start=False, **options)

    def wait(self, predicate, seconds, what):
        """Like until, for a launcher whose first process may end on
        purpose (it handed over to another)."""
        if not wait_for(predicate, seconds, 0.25):
            self.fail_with_evidence("not reached within %g s: %s" % (seconds, what))

    def log(self):
        return self.run_.log_text()

    def frame_of_size(self, size):
        """The first visible frame window's rectangle when it has that size
        (the progress window shows at start-up before the launcher window)."""
        rect = self.driver.rect(FRAME_WINDOW)
        return rect if rect is not None and tuple(rect[2:]) == size else None

    def launcher_window(self):
        return self.frame_of_size(LAUNCHER_SIZE)


class SelfUpdate(ServiceTestCase):
    """The platform publishes a newer launcher.exe: the running launcher
    downloads it, the new build copies itself over the old file and hands
    over, the old path (now the new build) deletes the download and runs
    on. Started again it finds the published digest and downloads nothing."""

    def setUp(self):
        self.newer_folder = tempfile.mkdtemp(prefix="nimbo-e2e-newer-")
        self.newer = os.path.join(self.newer_folder, "launcher.exe")
        # The newer build: the same program with other bytes (an overlay
        # after the image, which the loader does not map).
        shutil.copyfile(self.session.deployed_exe, self.newer)
        with open(self.newer, "ab") as out:
            out.write(b"\0the newer build\0" * 101)
        self.platform_args = ("--mc-exe", self.newer)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.newer_folder, ignore_errors=True)

    def test_a_newer_build_replaces_the_running_one_and_runs_on(self):
        old_digest, new_digest = file_digest(self.session.deployed_exe), file_digest(self.newer)
        self.assertNotEqual(old_digest, new_digest)
        run = self.start_launcher(args=("/noshortcut",))
        exe = os.path.join(run.folder, "launcher.exe")

        # The old path ends up holding the newer build, the download is
        # gone, and the newer build runs as a normal launcher with the
        # deployment's config.lua (its entry page is the platform's).
        self.wait(lambda: file_digest(exe) == new_digest, 90, "launcher.exe replaced by the newer build")
        temporary = os.path.join(self.per_user_folder(), "%s[%s].exe" % (APP_NAME, new_digest))
        self.wait(lambda: not os.path.exists(temporary), 30, "the downloaded build deleted")
        self.wait(lambda: self.launcher_window(), 60, "the updated launcher's window")
        self.wait(lambda: self.platform.saw("/entry"), 30, "the updated launcher opening the platform's entry page")
        self.assertEqual(read_bytes(exe), read_bytes(self.newer))

        log = self.log()
        self.assertIn("[MC] Local mc md5 %s, remote mc md5 %s" % (old_digest, new_digest), log)
        self.assertIn("[MC] Start download mc from %s" % self.platform.url("/mc/launcher.exe"), log)
        # The download is saved as "<file name>[<digest>].exe" in the
        # per-user folder (the file name is the application name here).
        self.assertRegex(log, r"\[MC\] Save file to C:\\users\\[^\\]+\\nimbo\\%s\\%s\[%s\]\.exe, 1" %
                         (APP_NAME, APP_NAME, new_digest))
        for trouble in ("Downloaded build refused", "could not be replaced", "could not be removed", "Self-check"):
            self.assertNotIn(trouble, log)
        # One check and one download: the copy and delete steps ask nothing.
        self.assertEqual(self.platform.count("/mc/launcher.md5"), 1)
        self.assertEqual(self.platform.count("/mc/launcher.exe"), 1)
        # Three processes, each with its own log: the old build, the
        # download in its copy step, the newer build at the old path.
        traces = [os.path.basename(path) for path in glob.glob(os.path.join(run.data, "*[[]Trace[]].log"))]
        self.assertEqual(sorted(name.split("-mc")[0] for name in traces),
                         ["%s[%s]" % (APP_NAME, new_digest), "launcher", "launcher"], traces)

        # The newer build started again: the same digest, nothing to fetch.
        self.later_start(exe=self.newer, args=("/noshortcut",))
        self.until_logged("[MC] Local mc md5 %s, remote mc md5 %s" % (new_digest, new_digest), 60)
        self.until(lambda: self.launcher_window(), 60, "the launcher window")
        self.until_requested("/entry", 30, times=2)
        self.assertEqual(self.platform.count("/mc/launcher.md5"), 2)
        self.assertEqual(self.platform.count("/mc/launcher.exe"), 1, "the same digest downloads nothing")
        self.assertEqual(sum("Start download mc from" in line for line in self.run_.log_lines()), 1)

    def test_a_signed_launcher_refuses_an_unsigned_build(self):
        # The deployed program signed by a throw-away test signer that the
        # run accepts. (Wine's WinVerifyTrust approves every file, signed or
        # not, so what decides here is the signature's presence and signer,
        # which Wine does read.)
        if not (shutil.which("osslsigncode") and shutil.which("openssl")):
            self.skipTest("needs osslsigncode and openssl")
        signed_folder = os.path.join(self.folder, "signed")
        os.makedirs(signed_folder)
        subprocess.run([os.path.join(ROOT, "tests", "launcher", "sign-launcher.sh"), self.session.deployed_exe,
                        signed_folder], check=True, capture_output=True, timeout=120)
        signed = os.path.join(signed_folder, "launcher-accepted.exe")
        run = self.start_launcher(exe=signed, environment={"[NIMBO-SIGNERS]": "Nimbo Test Signer"})
        new_digest = file_digest(self.newer)
        self.until_logged("[MC] Downloaded build refused, it is not started: ", 60)
        self.assertIn("carries no signature", self.log())
        self.until(self.launcher_window, 60, "the launcher window of the build that stays")
        self.until_requested("/entry", 30)
        self.assertEqual(read_bytes(os.path.join(run.folder, "launcher.exe")), read_bytes(signed))
        self.assertFalse(os.path.exists(os.path.join(self.per_user_folder(), "%s[%s].exe" % (APP_NAME, new_digest))))
        self.assertEqual(self.platform.count("/mc/launcher.exe"), 1)
        self.assertNotIn("Self-check failed", self.log())


class PreloadPack(ServiceTestCase):
    """A deployment ships a preload pack beside launcher.exe and installs it
    from config.lua: the first start with it copies it into the data
    directory, a start with a newer pack merges the new items into the
    installed one, which keeps its own."""

    # config.lua runs before the launcher script: the application name the
    # data directory depends on is set here first.
    CONFIG = """
-- The preload pack beside the program goes into the data directory.
_launcher.appName = appName
_launcher:installPreloadPack("preload")
"""

    def tool(self, *args):
        tool = self.bin_file("nimbo-tool.exe")
        with tempfile.TemporaryFile() as output:
            code = subprocess.run([WINE_RUN, tool] + list(args), env=self.session.env, stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT, timeout=120).returncode
            output.seek(0)
            text = output.read().decode("utf-8", "replace").replace("\r", "")
        if code != 0:
            raise AssertionError("nimbo-tool %s: exit %d\n%s" % (" ".join(args), code, text))
        return text

    def make_pack(self, name, items):
        path = os.path.join(self.folder, name)
        self.tool("archive", "create", winpath(path))
        for index, (item, data) in enumerate(sorted(items.items())):
            content = os.path.join(self.folder, "%s-%d.bin" % (name, index))
            with open(content, "wb") as out:
                out.write(data)
            self.tool("archive", "add", winpath(path), item, winpath(content))
        return read_bytes(path)

    def keys(self, path):
        return sorted(line.split(" ")[0] for line in self.tool("archive", "list", winpath(path)).splitlines()
                      if line.strip())

    def item(self, pack, name):
        out = os.path.join(self.folder, "item.out")
        self.tool("archive", "get", winpath(pack), name, "-o", winpath(out))
        return read_bytes(out)

    def start_with_pack(self, pack):
        files = {"preload/preload.fod": pack, "preload/preload.fob": b"the pack's index " * 50}
        run = self.later_start(files=files, config_extra=self.CONFIG)
        self.until(lambda: self.launcher_window(), 60, "the launcher window")
        return run

    def test_a_pack_is_installed_then_merged(self):
        first = {"maps/a.txt": b"alpha", "maps/b.txt": b"bravo, first edition"}
        second = {"maps/b.txt": b"bravo, second edition", "maps/c.txt": b"charlie"}
        first_pack, second_pack = self.make_pack("first.fod", first), self.make_pack("second.fod", second)
        first_keys = self.keys(os.path.join(self.folder, "first.fod"))
        second_keys = self.keys(os.path.join(self.folder, "second.fod"))
        self.assertEqual(len(set(first_keys) | set(second_keys)), 3)

        # An installed launcher: an earlier start chose its data folder.
        run = self.start_launcher()
        self.until(lambda: self.launcher_window(), 60, "the launcher window")
        installed = os.path.join(run.data, "preload.fod")

        # The first pack: nothing installed yet, it is copied as it is.
        self.start_with_pack(first_pack)
        self.assertEqual(read_bytes(installed), first_pack)
        self.assertEqual(read_bytes(os.path.join(run.data, "preload.fob")), b"the pack's index " * 50)

        # A newer pack: the installed one keeps its own items and takes every
        # item of the new one, the changed one replaced.
        self.start_with_pack(second_pack)
        source = os.path.join(run.folder, "preload", "preload.fod")
        self.run_.stop()
        self.assertEqual(read_bytes(source), second_pack, "the pack beside the program is not changed")
        self.assertEqual(self.keys(installed), sorted(set(first_keys) | set(second_keys)))
        self.assertEqual(self.item(installed, "maps/a.txt"), b"alpha")
        self.assertEqual(self.item(installed, "maps/b.txt"), b"bravo, second edition")
        self.assertEqual(self.item(installed, "maps/c.txt"), b"charlie")
        self.tool("archive", "verify", winpath(installed))


class PluginOffer(ServiceTestCase):
    """A browser plug-in is missing: at a confirmed exit the launcher offers
    its setup. Yes runs the installer the launcher fetched from the platform
    during the game; closing the offer runs nothing."""

    def setUp(self):
        self.installer = self.bin_file("plugin-fixtures", "nimbosetup.exe")
        self.platform_args = ("--plugin", self.installer)
        super().setUp()

    def setup_runs(self):
        # The stand-in installer appends its command line to a file beside
        # itself.
        path = os.path.join(self.run_.data, "setup-run.log")
        return read_bytes(path).decode("utf-8", "replace") if os.path.exists(path) else ""

    def offer(self):
        return self.frame_of_size(OFFER_SIZE)

    def confirm_exit(self, ask):
        """Asks to leave (`ask` does) and answers the exit question yes; the
        offer's rectangle."""
        # A first click on a window that is not yet active may only make it
        # active: asked again while no question shows.
        box = None
        for _ in range(3):
            ask()
            box = wait_for(lambda: self.driver.rect(DIALOG), 10, 0.25)
            if box is not None:
                break
        self.check(box is not None, "no exit question")
        button = self.until(lambda: self.driver.rect("Button"), 10, "the exit question's buttons")
        self.check(button[0] < box[0] + box[2] // 2, "the first button (yes) is on the left")
        self.driver.click(button[0] + button[2] // 2, button[1] + button[3] // 2)
        offer = self.until(self.offer, 30, "the plug-in offer")
        self.until_logged("[MC] A browser plug-in is missing; offering its setup", 10)
        return offer

    def test_yes_runs_the_installer_fetched_from_the_platform(self):
        # Straight into a game page (launcher mode 0): the game stage fetches
        # the installer after the server data.
        run = self.start_launcher(args=(self.platform.url("/login?user=demo1&next=/game%3Fsid%3Ds1"),))
        fetched = os.path.join(run.data, "nimbosetup.exe")
        self.until(lambda: os.path.exists(fetched) and read_bytes(fetched) == read_bytes(self.installer), 90,
                   "the installer fetched into the data folder")
        self.until_logged("[MC] Start download plugin from %s" % self.platform.url("/plugin/nimbosetup.exe"), 10)
        self.assertEqual(self.platform.count("/plugin/nimbosetup.exe"), 1)
        self.until(lambda: self.driver.visible(MAIN_WINDOW), 30, "the main window")
        self.assertEqual(self.setup_runs(), "", "nothing runs before the player answers")

        x, y, _, _ = self.confirm_exit(lambda: self.driver.close(MAIN_WINDOW))
        self.driver.click(x + OFFER_INSTALL[0], y + OFFER_INSTALL[1])
        line = self.until(self.setup_runs, 30, "the installer running")
        self.assertIn("nimbosetup.exe", line)
        self.assertEqual(line.split("nimbosetup.exe", 1)[1].strip(" \"\n"), "-s")
        # The notice that follows ends the launcher when it is closed.
        notice = self.until(self.offer, 30, "the notice after the setup started")
        self.driver.click(notice[0] + OFFER_CLOSE[0], notice[1] + OFFER_CLOSE[1])
        self.assertEqual(run.wait_exit(30), 0)
        self.assertNotIn("Plug-in setup refused", self.log())

    def test_closing_the_offer_runs_nothing(self):
        # The installer an earlier game left in the data folder.
        run = self.start_launcher(files={"data/nimbosetup.exe": read_bytes(self.installer)})
        launcher = self.until(self.launcher_window, 60, "the launcher window")
        self.until_requested("/entry", 30)
        x, y, _, _ = self.confirm_exit(
            lambda: self.driver.click(launcher[0] + LAUNCHER_CLOSE_BUTTON[0], launcher[1] + LAUNCHER_CLOSE_BUTTON[1]))
        self.driver.click(x + OFFER_CLOSE[0], y + OFFER_CLOSE[1])
        self.assertEqual(run.wait_exit(30), 0)
        self.assertEqual(self.setup_runs(), "", "the installer did not run")
        self.assertEqual(self.platform.count("/plugin/nimbosetup.exe"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
