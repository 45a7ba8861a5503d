"""Shared harness of the end-to-end suite: the deployed launcher under Wine
against the demo platform, watched through its log lines, the platform's
request log and its windows.

What a test gets:

  Session        one per test process: the build it runs (NIMBO_E2E_BUILD,
                 default build/windows), the Wine prefix in that build
                 (e2e-wineprefix, or NIMBO_E2E_WINEPREFIX), an Xvfb display
                 of its own when DISPLAY is unset, and the output folder for
                 failure evidence (NIMBO_E2E_OUT, default <build>/e2e-out).
  Platform       demo/platform/server.py on a free port, with the config.lua
                 it writes for that port; .saw(path prefix), .count(...),
                 .requests(), .url(path).
  LauncherRun    a fresh starting folder (launcher.exe, config.lua,
                 data/mc.cfg switching logging on, data/mcconfig.ini) and the
                 launcher started there under scripts/wine-run; .log_lines()
                 (its UTF-16 log files as text lines), .logged(text),
                 .game_calls() (the demo loader's call log), .running(),
                 .wait_exit(), .stop().
  Driver         nimbo-demo-driver.exe in the same prefix: rect, visible,
                 count, click, click_in, key, close, hotkey, shot, picture
                 (a decoded screenshot), find_colour, links, tree, repaint,
                 post (a message to a window), at (window and hit test at a
                 point).
  E2ETestCase    a unittest.TestCase that sets all of that up per test
                 (self.platform, self.driver, self.start_launcher(...)) and
                 waits with self.until(predicate, seconds, what): on a
                 timeout it saves a screenshot, the launcher's log, the
                 demo loader's calls, the platform's requests and the window
                 tree under the output folder and fails naming what was not
                 reached. Wine, the platform and the starting folder are
                 always stopped and removed at the end of a test.

Windows the launcher makes (class names): "Nimbo Frame Window" (launcher
window and the other numbered frames), "Nimbo Main Window" (the main window
and, as its child, the game host), "Nimbo Web Window" (every page).
"""
import atexit
import glob
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
SERVER = os.path.join(ROOT, "demo", "platform", "server.py")

FRAME_WINDOW = "Nimbo Frame Window"
MAIN_WINDOW = "Nimbo Main Window"
WEB_WINDOW = "Nimbo Web Window"
DIALOG = "#32770"
# The page engine draws links, and only links, in this colour.
LINK_COLOUR = "0033cc"


def winpath(path):
    """A Linux path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(predicate, seconds, interval=0.2):
    """Calls predicate until it returns a true value (returned) or the time
    is up (None)."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(interval)


class Session:
    """What every launcher run of this test process shares."""

    _current = None

    def __init__(self):
        self.build = os.path.abspath(os.environ.get("NIMBO_E2E_BUILD", os.path.join(ROOT, "build", "windows")))
        self.bin = os.path.join(self.build, "bin")
        self.deploy = os.path.join(self.build, "deploy")
        self.out = os.path.abspath(os.environ.get("NIMBO_E2E_OUT", os.path.join(self.build, "e2e-out")))
        self.prefix = os.path.abspath(
            os.environ.get("NIMBO_E2E_WINEPREFIX", os.path.join(self.build, "e2e-wineprefix")))
        self.deployed_exe = os.path.join(self.deploy, "launcher.exe")
        self.plain_exe = os.path.join(self.bin, "launcher.exe")
        self.loader = os.path.join(self.bin, "nimbo-demo-loader.dll")
        self.driver_exe = os.path.join(self.bin, "nimbo-demo-driver.exe")
        missing = [path for path in (self.deployed_exe, self.loader, self.loader_digest_file(), self.driver_exe)
                   if not os.path.isfile(path)]
        if missing:
            raise unittest.SkipTest("not built: %s (build launcher_deployed, nimbo_demo_loader and "
                                    "nimbo_demo_driver in the windows preset)" % ", ".join(missing))
        self.xvfb = None
        self.display = os.environ.get("DISPLAY") or self._start_xvfb()
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.display
        self.env["NIMBO_WINEPREFIX"] = self.prefix
        self.env.setdefault("WINEDEBUG", "-all")
        os.makedirs(self.out, exist_ok=True)
        # Wine makes the prefix on first use: that is not the launcher's time.
        self.start_wine()

    @classmethod
    def get(cls):
        if cls._current is None:
            cls._current = Session()
            atexit.register(cls._current.close)
        return cls._current

    def loader_digest_file(self):
        return os.path.splitext(self.loader)[0] + ".md5"

    def loader_digest(self):
        with open(self.loader_digest_file(), encoding="ascii") as source:
            return source.read().strip()

    def _start_xvfb(self):
        for number in range(90, 191):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or process.poll() is not None, 10,
                        0.05) and process.poll() is None:
                self.xvfb = process
                return ":%d" % number
            process.kill()
            process.wait()
        raise RuntimeError("could not start an Xvfb display")

    def stop_wine(self):
        """Ends every Windows process of the prefix (launcher, driver)."""
        env = dict(self.env, WINEPREFIX=self.prefix)
        for option in ("-k", "-w"):
            subprocess.run(["wineserver", option], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def start_wine(self):
        """Starts the prefix's Wine session (and makes the prefix on first
        use) with a call that leaves no window."""
        subprocess.run([WINE_RUN, self.driver_exe, "count", FRAME_WINDOW], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def close(self):
        try:
            self.stop_wine()
        except (OSError, subprocess.SubprocessError):
            pass
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None
        Session._current = None


class Platform:
    """The demo platform on a free loopback port."""

    def __init__(self, session, folder, extra_args=()):
        self.session = session
        self.config_path = os.path.join(folder, "platform-config.lua")
        port_file = os.path.join(folder, "platform.port")
        self.output_path = os.path.join(folder, "platform.out")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(
            ["python3", SERVER, "--port", "0", "--port-file", port_file, "--config-out", self.config_path,
             "--loader", session.loader, "--lifetime", "900"] + list(extra_args),
            stdout=self._output, stderr=subprocess.STDOUT)
        if not wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0
                        or self.process.poll() is not None, 30, 0.05) or self.process.poll() is not None:
            self.stop()
            with open(self.output_path, encoding="utf-8", errors="replace") as source:
                raise RuntimeError("the demo platform did not start: " + source.read())
        with open(port_file, encoding="ascii") as source:
            self.port = int(source.read().strip())
        self.base = "http://127.0.0.1:%d" % self.port

    def url(self, path):
        return self.base + path

    def config_text(self):
        with open(self.config_path, encoding="utf-8") as source:
            return source.read()

    def _get(self, path, timeout=10):
        import urllib.request
        with urllib.request.urlopen(self.base + path, timeout=timeout) as reply:
            return reply.read().decode("utf-8", "replace")

    def requests(self):
        """The paths (with query) requested so far, in order."""
        try:
            return [line for line in self._get("/_log").splitlines() if line and not line.startswith("/_log")]
        except OSError:
            return []

    def count(self, prefix):
        return sum(1 for path in self.requests() if path.startswith(prefix))

    def saw(self, prefix, times=1):
        return self.count(prefix) >= times

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._output.close()


class Picture:
    """A PNG screenshot as rows of (r, g, b) pixels (8-bit RGB or RGBA,
    not interlaced: what the driver saves)."""

    def __init__(self, path):
        with open(path, "rb") as source:
            data = source.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("%s is not a PNG file" % path)
        position, chunks = 8, b""
        while position < len(data):
            length, kind = struct.unpack(">I4s", data[position:position + 8])
            body = data[position + 8:position + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour_type not in (2, 6) or interlace:
                    raise ValueError("%s: unsupported PNG form" % path)
                channels = 3 if colour_type == 2 else 4
            elif kind == b"IDAT":
                chunks += body
            position += 12 + length
        raw = zlib.decompress(chunks)
        stride = self.width * channels
        self.rows = []
        previous = bytearray(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up = previous[i]
                corner = previous[i - channels] if i >= channels else 0
                if kind == 1:
                    line[i] = (line[i] + left) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + up) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    guess = left + up - corner
                    pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                    line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            self.rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(self.width)])
            previous = line

    def pixel(self, x, y):
        return self.rows[y][x]

    def lines_of_colour(self, colour, box=None, tolerance=24):
        """(x, y) of the first matching pixel of each band of rows that hold
        the colour (text lines drawn in it, such as the links of a page),
        top to bottom, within box."""
        if isinstance(colour, str):
            colour = int(colour, 16)
        want = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        x0, y0 = max(0, x0), max(0, y0)
        found, previous_row = [], -2
        for y in range(y0, min(self.height, y0 + h)):
            row = self.rows[y]
            for x in range(x0, min(self.width, x0 + w)):
                if all(abs(row[x][i] - want[i]) <= tolerance for i in range(3)):
                    if y != previous_row + 1:
                        found.append((x, y))
                    previous_row = y
                    break
        return found

    def has_colour(self, colour, box=None, tolerance=24):
        """Whether a pixel within `tolerance` of colour (0xRRGGBB or
        "rrggbb") lies in box (x, y, width, height; default all)."""
        if isinstance(colour, str):
            colour = int(colour, 16)
        want = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        for y in range(max(0, y0), min(self.height, y0 + h)):
            for pixel in self.rows[y][max(0, x0):min(self.width, x0 + w)]:
                if all(abs(pixel[i] - want[i]) <= tolerance for i in range(3)):
                    return True
        return False


class Driver:
    """nimbo-demo-driver.exe, one Wine process per command."""

    def __init__(self, session):
        self.session = session

    def run(self, *args, timeout=60):
        """(exit code, output without carriage returns). The output goes
        through a file, not a pipe: Wine's background processes, when this
        call starts a Wine session, inherit its handles and would hold a
        pipe open for as long as the session lasts."""
        with tempfile.TemporaryFile() as output:
            try:
                code = subprocess.run([WINE_RUN, self.session.driver_exe] + [str(arg) for arg in args],
                                      env=self.session.env, stdin=subprocess.DEVNULL, stdout=output,
                                      stderr=subprocess.DEVNULL, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                raise AssertionError("the demo driver did not answer %s within %d s" % (" ".join(map(str, args)),
                                                                                        timeout))
            output.seek(0)
            return code, output.read().decode("utf-8", "replace").replace("\r", "").strip()

    def rect(self, class_name):
        """(x, y, width, height) of the first visible window of the class, or None."""
        code, out = self.run("rect", class_name)
        fields = out.split()
        if code != 0 or len(fields) != 4:
            return None
        return tuple(int(field) for field in fields)

    def visible(self, class_name):
        return self.rect(class_name) is not None

    def hidden(self, class_name):
        return self.rect(class_name) is None

    def count(self, class_name):
        code, out = self.run("count", class_name)
        try:
            return int(out.split()[0])
        except (IndexError, ValueError):
            return 0

    def click(self, x, y):
        return self.run("click", int(x), int(y))[0] == 0

    def click_in(self, class_name, dx, dy):
        """A click at (dx, dy) inside the first visible window of the class."""
        rect = self.rect(class_name)
        return rect is not None and self.click(rect[0] + dx, rect[1] + dy)

    def key(self, combination):
        return self.run("key", combination)[0] == 0

    def close(self, class_name):
        return self.run("close", class_name)[0] == 0

    def hotkey(self, class_name):
        return self.run("hotkey", class_name)[0] == 0

    def shot(self, path, class_name=None):
        args = ["shot", winpath(path)] + ([class_name] if class_name else [])
        return self.run(*args)[0] == 0

    def picture(self, path, class_name=None):
        """The screen (or that window's rectangle) as a Picture saved at
        path; None when it could not be taken."""
        if not self.shot(path, class_name) or not os.path.exists(path):
            return None
        return Picture(path)

    def find_colour(self, class_name, colour):
        """(x, y) of the first pixel of that colour in the window, or None."""
        code, out = self.run("find-colour", class_name, colour)
        fields = out.split()
        if code != 0 or len(fields) != 2:
            return None
        return int(fields[0]), int(fields[1])

    def links(self, path):
        """(x, y) of each line of links drawn in the visible page, top to
        bottom (from a screenshot saved at path)."""
        page = self.rect(WEB_WINDOW)
        picture = self.picture(path) if page is not None else None
        return picture.lines_of_colour(LINK_COLOUR, page) if picture is not None else []

    def click_first_link(self):
        """Clicks the first link drawn in a visible page; false when none."""
        at = self.find_colour(WEB_WINDOW, LINK_COLOUR)
        return at is not None and self.click(at[0] + 3, at[1] + 4)

    def tree(self):
        return self.run("tree")[1]

    def post(self, class_name, index, message, wparam=0, lparam=0):
        """Posts a message to the index-th visible window of the class
        (top-level windows before their children); false when there is none."""
        return self.run("post", class_name, index, message, wparam, lparam)[0] == 0

    def at(self, x, y):
        """(handle, class, hit-test answer) of the window at a screen point."""
        code, out = self.run("at", x, y)
        fields = out.rsplit(" ", 1)
        if code != 0 or len(fields) != 2:
            return None
        handle, _, class_name = fields[0].partition(" ")
        return handle, class_name, int(fields[1])

    def repaint(self, class_name):
        return self.run("repaint", class_name)[0] == 0


def decode_log(data):
    """A launcher log file's bytes (UTF-16 with a byte-order mark, perhaps
    cut in the middle of a line while it is written) as text."""
    if len(data) % 2:
        data = data[:-1]
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le", "replace")
    if data.startswith(b"\xfe\xff"):
        return data[2:].decode("utf-16-be", "replace")
    return data.decode("utf-16-le", "replace")


class LauncherRun:
    """One launcher process in its own fresh starting folder.

    exe: "deployed" (deploy/launcher.exe with the default script built in),
    "plain" (bin/launcher.exe, which runs launcher.lua from its folder), or a
    path. config: the text of config.lua placed beside it (None: none).
    files: {relative path: bytes or text} written into the folder first.
    args: the command line after the program name. first_start false: a
    later start in the same folder, with the profile's install record kept.
    """

    def __init__(self, session, folder, exe="deployed", args=(), config=None, files=None, environment=None,
                 logging=True, boss_key=True, first_start=True):
        self.session = session
        self.folder = folder
        self.data = os.path.join(folder, "data")
        os.makedirs(self.data, exist_ok=True)
        source = {"deployed": session.deployed_exe, "plain": session.plain_exe}.get(exe, exe)
        if not os.path.isfile(source):
            raise unittest.SkipTest("not built: %s" % source)
        self.exe_name = "launcher.exe"
        shutil.copyfile(source, os.path.join(folder, self.exe_name))
        if config is not None:
            with open(os.path.join(folder, "config.lua"), "w", encoding="utf-8", newline="\n") as out:
                out.write(config)
        if logging:
            with open(os.path.join(self.data, "mc.cfg"), "wb") as out:
                out.write(b"mclog\r\n")
        if boss_key:
            # Ctrl+Alt+Z (0x065A), switched on.
            with open(os.path.join(self.data, "mcconfig.ini"), "wb") as out:
                out.write(b"\x5a\x06\x00\x00\x01\x00\x00\x00")
        for name, content in (files or {}).items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(content.encode("utf-8") if isinstance(content, str) else content)
        self.game_log = os.path.join(folder, "game-calls.log")
        # A first start: no install record of an earlier run in the profile
        # (it would send the launcher to that run's data folder). A later
        # start (first_start false) keeps what the earlier ones left.
        for record in glob.glob(os.path.join(session.prefix, "drive_c", "users", "*", "nimbo")) if first_start else []:
            shutil.rmtree(record, ignore_errors=True)
        env = dict(session.env)
        env["[NIMBO-LOADER-DIGESTS]"] = session.loader_digest()
        env["NIMBO_DEMO_LOADER_LOG"] = winpath(self.game_log)
        env["WINEDEBUG"] = "-all,warn+seh"
        env.update(environment or {})
        self.wine_output_path = os.path.join(folder, "wine.out")
        self._wine_output = open(self.wine_output_path, "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen([WINE_RUN, self.exe_name] + list(args), cwd=folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._wine_output, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    # --- what the launcher wrote -------------------------------------------
    def log_text(self):
        parts = []
        for path in sorted(glob.glob(os.path.join(self.data, "*.log"))):
            try:
                with open(path, "rb") as source:
                    parts.append(decode_log(source.read()))
            except OSError:
                pass
        return "\n".join(parts).replace("\r", "")

    def log_lines(self):
        return [line for line in self.log_text().split("\n") if line]

    def logged(self, text, times=1):
        """Whether `text` occurs in at least `times` log lines."""
        return sum(1 for line in self.log_lines() if text in line) >= times

    def log_index(self, text, start=0):
        """Index of the first log line from `start` on holding `text`, or -1."""
        lines = self.log_lines()
        for index in range(start, len(lines)):
            if text in lines[index]:
                return index
        return -1

    def game_calls(self):
        try:
            with open(self.game_log, encoding="utf-8", errors="replace") as source:
                return [line.rstrip("\n") for line in source if line.strip()]
        except OSError:
            return []

    def game_count(self, prefix):
        return sum(1 for line in self.game_calls() if line.startswith(prefix))

    # --- the process -------------------------------------------------------
    def running(self):
        return self.process.poll() is None

    def wait_exit(self, seconds):
        """The exit code, or None when still running after `seconds`."""
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.session.stop_wine()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._wine_output.close()


class E2ETestCase(unittest.TestCase):
    """Base of the end-to-end tests: a platform per test, the launcher
    started by start_launcher, everything stopped in tearDown."""

    platform_args = ()

    @classmethod
    def setUpClass(cls):
        cls.session = Session.get()

    def setUp(self):
        # A fresh Wine session for every test: no window of an earlier one.
        self.session.stop_wine()
        self.session.start_wine()
        self.folder = tempfile.mkdtemp(prefix="nimbo-e2e-")
        self.run_ = None
        self.platform = Platform(self.session, self.folder, self.platform_args)
        self.driver = Driver(self.session)
        self.evidence = os.path.join(self.session.out, self.id().split(".", 1)[-1])
        shutil.rmtree(self.evidence, ignore_errors=True)

    def tearDown(self):
        try:
            if self.run_ is not None:
                self.run_.stop()
            else:
                self.session.stop_wine()
        finally:
            self.platform.stop()
            shutil.rmtree(self.folder, ignore_errors=True)

    # --- starting ------------------------------------------------------------
    def start_launcher(self, exe="deployed", args=(), config_extra="", config=True, files=None, environment=None,
                       **options):
        """Starts the launcher in a fresh folder under the run folder. With
        config true its config.lua is the platform's, followed by
        config_extra; with config a text, that text."""
        if config is True:
            config = self.platform.config_text() + config_extra
        elif config is False:
            config = None
        folder = os.path.join(self.folder, "run")
        self.run_ = LauncherRun(self.session, folder, exe=exe, args=args, config=config, files=files,
                                environment=environment, **options)
        return self.run_

    # --- waiting -------------------------------------------------------------
    def until(self, predicate, seconds, what):
        """Waits until predicate() is true (its value is returned); on a
        timeout, or when the launcher has ended without it, saves the
        evidence and fails with `what` (what was not reached)."""
        end = time.monotonic() + seconds
        while True:
            value = predicate()
            if value:
                return value
            if self.run_ is not None and not self.run_.running():
                value = predicate()
                if value:
                    return value
                self.fail_with_evidence("not reached: %s (the launcher ended, exit code %s)" %
                                        (what, self.run_.process.returncode))
            if time.monotonic() >= end:
                self.fail_with_evidence("not reached within %g s: %s" % (seconds, what))
            time.sleep(0.2)

    def until_logged(self, text, seconds, times=1):
        return self.until(lambda: self.run_.logged(text, times), seconds, "the log line %r" % text)

    def until_requested(self, prefix, seconds, times=1):
        return self.until(lambda: self.platform.saw(prefix, times), seconds,
                          "the platform request %s%s" % (prefix, "" if times == 1 else " (%d times)" % times))

    def save_evidence(self, stem="failed"):
        """Screenshot, logs and window tree under the evidence folder; the
        folder's path."""
        os.makedirs(self.evidence, exist_ok=True)
        try:
            self.driver.shot(os.path.join(self.evidence, stem + ".png"))
            with open(os.path.join(self.evidence, "windows.txt"), "w", encoding="utf-8") as out:
                out.write(self.driver.tree() + "\n")
        except (OSError, subprocess.SubprocessError):
            pass
        with open(os.path.join(self.evidence, "platform.log"), "w", encoding="utf-8") as out:
            out.write("\n".join(self.platform.requests()) + "\n")
        if self.run_ is not None:
            with open(os.path.join(self.evidence, "launcher.log"), "w", encoding="utf-8") as out:
                out.write("\n".join(self.run_.log_lines()) + "\n")
            with open(os.path.join(self.evidence, "game-calls.log"), "w", encoding="utf-8") as out:
                out.write("\n".join(self.run_.game_calls()) + "\n")
            if os.path.exists(self.run_.wine_output_path):
                shutil.copyfile(self.run_.wine_output_path, os.path.join(self.evidence, "wine.out"))
        return self.evidence

    def fail_with_evidence(self, message):
        folder = self.save_evidence()
        tail = "\n".join(self.run_.log_lines()[-15:]) if self.run_ is not None else ""
        self.fail("%s\n  evidence: %s\n  last launcher log lines:\n%s" % (message, folder, tail))

    def check(self, condition, message):
        """An assertion that saves the evidence when it fails."""
        if not condition:
            self.fail_with_evidence(message)
