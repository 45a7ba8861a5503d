#!/usr/bin/env python3
"""Tests of the demo platform: a player's walk through its pages, the server
data in both forms, the loader, the update-check files, the plug-in installer,
the block list and how the server ends.

The launcher's own readers check what is served where the environment
variable NIMBO_TOOL names a native nimbo-tool (ctest sets it): its page
scanner, server-data parser, digests and block-list reader. Without it those
tests are skipped.
"""
import http.cookiejar
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from html.parser import HTMLParser

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "server.py")
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "demo", "loader"))
from engine_digest import digest_text, engine_digest  # noqa: E402

TOOL = os.environ.get("NIMBO_TOOL", "")
SERVER_KEYS = ["--status-key", "status", "--success", "ok", "--im-keys", "gsurl", "--user-keys",
               "user_name,logout_url", "--server-keys", "server_name,server_name,server_url", "--id-names", "sid"]


class Page(HTMLParser):
    """What the launcher's page engine reads: title, links, params, frames,
    meta refresh."""

    def __init__(self, text):
        super().__init__()
        self.title, self.links, self.params, self.frames, self.refresh = "", [], {}, [], None
        self._in_title = False
        self._link = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "title":
            self._in_title = True
        elif tag == "a":
            self._link = [attrs.get("href", ""), ""]
            self.links.append(self._link)
        elif tag == "param":
            self.params[attrs["name"]] = attrs.get("value", "")
        elif tag in ("iframe", "frame"):
            self.frames.append(attrs.get("src", ""))
        elif tag == "meta" and attrs.get("http-equiv", "").lower() == "refresh":
            self.refresh = attrs.get("content", "")

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag == "a":
            self._link = None

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        elif self._link is not None:
            self._link[1] += data


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def make_file(path, size, seed):
    with open(path, "wb") as out:
        out.write(bytes((i * 131 + seed) % 251 for i in range(size)))


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write_digest(path):
    """The digest text file the build writes beside a loader."""
    with open(path, "rb") as source:
        text = digest_text(engine_digest(source.read()))
    with open(os.path.splitext(path)[0] + ".md5", "w") as out:
        out.write(text)


def tool(*args, check=True):
    result = subprocess.run([TOOL] + list(args), capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("nimbo-tool %s: exit %d\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                               result.stderr))
    return result


def start_server(folder, *options, wait=True):
    port_file = os.path.join(folder, "port-%d" % time.monotonic_ns())
    process = subprocess.Popen([sys.executable, SERVER, "--port-file", port_file, "--lifetime", "120"] + list(options),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if not wait:
        return process, port_file, 0
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise AssertionError("the platform did not start: %s" % process.communicate()[1])
        time.sleep(0.05)
    with open(port_file) as source:
        return process, port_file, int(source.read())


def stop_server(process, port):
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/_stop" % port, timeout=5).read()
    except OSError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()
    process.stderr.close()


class PlatformTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        cls.loader = os.path.join(folder, "nimbo-demo-loader.dll")
        make_file(cls.loader, 70000, 1)
        write_digest(cls.loader)
        cls.mc_exe = os.path.join(folder, "launcher.exe")
        make_file(cls.mc_exe, 40000, 2)
        cls.plugin = os.path.join(folder, "setup.exe")
        make_file(cls.plugin, 3000, 3)
        cls.config = os.path.join(folder, "config.lua")
        cls.process, _, cls.port = start_server(folder, "--loader", cls.loader, "--mc-exe", cls.mc_exe, "--plugin",
                                                cls.plugin, "--config-out", cls.config)
        cls.base = "http://127.0.0.1:%d" % cls.port

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.process, cls.port)
        cls.folder.cleanup()

    def player(self):
        return urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def fetch(self, opener, path):
        with opener.open(self.base + path, timeout=10) as reply:
            return reply.geturl(), reply.read()

    def logged_in(self, user="demo1"):
        opener = self.player()
        entry = Page(self.fetch(opener, "/entry")[1].decode("utf-8"))
        href = next(href for href, text in entry.links if text == "Log in as " + user)
        url, body = self.fetch(opener, href)
        return opener, url, Page(body.decode("utf-8"))

    def save(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_a_player_logs_in_picks_a_server_and_reaches_the_game_parameters(self):
        opener, url, servers = self.logged_in("demo2")
        self.assertEqual(url, self.base + "/servers")
        self.assertIn("Choose a server", servers.title)
        games = [href for href, _ in servers.links if href.startswith("/game?sid=")]
        self.assertEqual(games, ["/game?sid=s1", "/game?sid=s2", "/game?sid=s3"])
        self.assertIn("/logout", [href for href, _ in servers.links])

        game = Page(self.fetch(opener, "/game?sid=s3")[1].decode("utf-8"))
        self.assertIn("星辰一区", game.title)
        self.assertEqual(game.params, {}, "the parameters belong in the frame")
        self.assertEqual(game.frames, ["/game/frame?sid=s3"])
        frame_bytes = self.fetch(opener, game.frames[0])[1]
        params = Page(frame_bytes.decode("utf-8")).params
        self.assertEqual(params["liburl"], self.base + "/loader/nimbo-demo-loader.dll")
        self.assertEqual(params["size"], "900")
        self.assertEqual((params["paramServer"], params["paramUser"]), ("s3", "demo2"))
        self.assertEqual(params["paramCdn"], "cdnip=localhost|127.0.0.1")
        loader = self.fetch(opener, urllib.parse.urlsplit(params["liburl"]).path + "?pv=10004")[1]
        with open(self.loader, "rb") as source:
            self.assertEqual(loader, source.read())
        self.assertEqual(params["libmd5"], digest_text(engine_digest(loader)))
        if TOOL:
            self.assertEqual(params["libmd5"], tool("digest", self.loader).stdout.strip())
            report = tool("page", self.save("frame.html", frame_bytes)).stdout
            self.assertIn("game page: yes", report)

    def test_pages_without_a_session_lead_back_to_the_entry_page(self):
        opener = self.player()
        servers = Page(self.fetch(opener, "/servers")[1].decode("utf-8"))
        self.assertEqual(servers.refresh, "0; url=/entry")
        bare = urllib.request.build_opener(NoRedirect())
        with self.assertRaises(urllib.error.HTTPError) as caught:
            bare.open(self.base + "/game?sid=s1", timeout=10)
        self.assertEqual((caught.exception.code, caught.exception.headers["Location"]), (302, "/entry"))
        for path in ("/game/frame?sid=s1", "/login?user=mallory"):
            with self.assertRaises(urllib.error.HTTPError) as caught:
                self.fetch(opener, path)
            self.assertEqual(caught.exception.code, 404, path)
        opener, _, _ = self.logged_in()
        with self.assertRaises(urllib.error.HTTPError) as caught:
            self.fetch(opener, "/game?sid=s9")
        self.assertEqual(caught.exception.code, 404)

    def test_log_in_leads_on_to_a_local_path_only(self):
        bare = urllib.request.build_opener(NoRedirect())
        cases = [
            ("/game%3Fsid%3Ds2", "/game?sid=s2"),
            ("/servers", "/servers"),
            ("", "/servers"),
            ("//evil.example/x", "/servers"),
            ("/%5Cevil.example", "/servers"),
            ("http://evil.example/", "/servers"),
            ("/game%0D%0ASet-Cookie:%20x=1", "/servers"),
        ]
        for given, expected in cases:
            with self.subTest(next=given):
                with self.assertRaises(urllib.error.HTTPError) as caught:
                    bare.open(self.base + "/login?user=demo1&next=" + given, timeout=10)
                self.assertEqual((caught.exception.code, caught.exception.headers["Location"]), (302, expected))
        # The session set on the way counts on the page it leads to.
        opener = self.player()
        url, body = self.fetch(opener, "/login?user=demo3&next=/game%3Fsid%3Ds1")
        self.assertEqual(url, self.base + "/game?sid=s1")
        self.assertEqual(Page(body.decode("utf-8")).frames, ["/game/frame?sid=s1"])

    def test_a_log_in_address_can_lead_straight_to_a_page_of_the_platform_only(self):
        opener = self.player()
        url, body = self.fetch(opener, "/login?user=demo3&next=%2Fgame%3Fsid%3Ds2")
        self.assertEqual(url, self.base + "/game?sid=s2")
        self.assertEqual(Page(body.decode("utf-8")).frames, ["/game/frame?sid=s2"])
        bare = urllib.request.build_opener(NoRedirect())
        for target in ("http://example.invalid/", "//example.invalid/x", "/\\example.invalid", "game?sid=s1"):
            with self.assertRaises(urllib.error.HTTPError) as caught:
                bare.open(self.base + "/login?user=demo1&next=" + urllib.parse.quote(target, safe=""), timeout=10)
            self.assertEqual((caught.exception.code, caught.exception.headers["Location"]), (302, "/servers"),
                             target)

    def test_log_off_ends_the_session(self):
        opener, _, _ = self.logged_in()
        url, body = self.fetch(opener, "/logout")
        page = Page(body.decode("utf-8"))
        self.assertEqual(page.refresh, "5; url=/entry")
        self.assertIn("/entry", [href for href, _ in page.links])
        self.assertEqual(Page(self.fetch(opener, "/servers")[1].decode("utf-8")).refresh, "0; url=/entry")

    def test_public_pages_read_by_the_launchers_page_scanner(self):
        if not TOOL:
            self.skipTest("NIMBO_TOOL is not set")
        entry = tool("page", self.base + "/entry").stdout
        self.assertIn("title: 极光纪元 - Log in", entry)
        self.assertEqual(entry.count("[Log in as demo"), 3)
        for path in ("/download/abc", "/site/web", "/site/charge", "/site/bbs", "/site/faq", "/im?sid=s1"):
            report = tool("page", self.base + path).stdout
            self.assertRegex(report, r"title: \S", path)

    def server_data(self, path, user="demo1"):
        opener, _, _ = self.logged_in(user) if user else (self.player(), None, None)
        return self.fetch(opener, path)[1]

    def test_unsigned_server_data(self):
        reply = self.server_data("/serverinfo?sid=s2", "demo3")
        data = json.loads(reply)
        self.assertEqual((data["status"], data["data"]["user_name"]), ("ok", "demo3"))
        self.assertNotIn(b", ", reply, "the launcher cuts the list at ',{'")
        if not TOOL:
            return
        report = tool("serverdata", self.save("unsigned.json", reply), "--last-url", self.base + "/game?sid=s2",
                      *SERVER_KEYS).stdout
        self.assertIn("user name:       demo3", report)
        self.assertIn("current server:  极光二区", report)
        self.assertIn("log-off address: %s/logout" % self.base, report)
        self.assertIn("IM address:      %s/im?sid=s2" % self.base, report)
        self.assertIn("* 极光二区\t%s/game?sid=s2" % self.base, report)
        self.assertIn("servers:         3", report)

    def test_server_data_without_a_session_is_not_a_success(self):
        reply = self.server_data("/serverinfo?sid=s2", user=None)
        self.assertEqual(json.loads(reply)["status"], "nologin")
        if TOOL:
            result = tool("serverdata", self.save("nologin.json", reply), *SERVER_KEYS, check=False)
            self.assertEqual(result.returncode, 1)

    def test_signed_server_data_checks_the_launchers_signature(self):
        if not TOOL:
            self.skipTest("NIMBO_TOOL is not set")
        template = self.base + "/serverinfo/signed?sid={sid}&sign={sign}"
        signed = tool("serverdata", "sign", "--template", template, "--page", self.base + "/game?sid=s3",
                      "--id-name", "sid", "--sign-template", "{sid}|aurora-demo-key").stdout
        address = signed.split("address:", 1)[1].strip()
        self.assertIn("sid=Ss3", address)
        reply = self.server_data(address[len(self.base):])
        report = tool("serverdata", self.save("signed.json", reply), "--signed", "--last-url",
                      self.base + "/game?sid=s3", *SERVER_KEYS).stdout
        self.assertIn("form:            signed", report)
        self.assertIn("* 星辰一区\t%s/game?sid=s3" % self.base, report)
        forged = address.replace("sign=", "sign=0")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            self.server_data(forged[len(self.base):])
        self.assertEqual(caught.exception.code, 403)

    def test_update_check_files_and_plug_in_installer(self):
        opener = self.player()
        text = self.fetch(opener, "/mc/launcher.md5")[1]
        self.assertRegex(text.decode("ascii"), r"^[0-9a-f]{32}$", "exactly 32 digits, no line break")
        with open(self.mc_exe, "rb") as source:
            self.assertEqual(self.fetch(opener, "/mc/launcher.exe")[1], source.read())
        if TOOL:
            self.assertEqual(text.decode("ascii"), tool("digest", self.mc_exe).stdout.strip())
        with open(self.plugin, "rb") as source:
            self.assertEqual(self.fetch(opener, "/plugin/nimbosetup.exe")[1], source.read())

    def test_update_digest_follows_the_served_file_at_every_tail_length(self):
        # The digest's tail rules differ at 0, 56 and 57 or more bytes past
        # the last whole block; the text follows the file when it changes.
        original = read(self.mc_exe)
        try:
            for size in (0, 1, 55, 56, 57, 63, 64, 65, 120, 1000, 70000 + 56):
                with self.subTest(size=size):
                    make_file(self.mc_exe, size, size % 7)
                    text = self.fetch(self.player(), "/mc/launcher.md5")[1].decode("ascii")
                    self.assertEqual(text, digest_text(engine_digest(read(self.mc_exe))))
        finally:
            with open(self.mc_exe, "wb") as out:
                out.write(original)

    def test_block_list_names_retired_loaders_only(self):
        if not TOOL:
            self.skipTest("NIMBO_TOOL is not set")
        path = self.save("blocklist.bin", self.fetch(self.player(), "/blocklist.bin")[1])
        listing = tool("blocklist", "list", path).stdout.splitlines()
        self.assertEqual([line.split(" ")[0] for line in listing],
                         ["0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"])
        self.assertIn("retired", listing[0])
        self.assertEqual(tool("blocklist", "check", path, self.loader, check=False).returncode, 0)

    def test_config_out_points_the_launcher_at_this_server(self):
        with open(self.config, encoding="utf-8") as source:
            config = source.read()
        self.assertIn('entry = "%s/entry"' % self.base, config)
        self.assertIn('_launcher:setInfoServer("%s/serverinfo?sid={sid}", "sid"' % self.base, config)
        with open(os.path.join(ROOT, "demo", "config.lua"), encoding="utf-8") as source:
            demo = source.read()
        settings = [line for line in config.splitlines() if not line.startswith("--")]
        self.assertEqual([line for line in demo.splitlines() if not line.startswith("--")],
                         [line.replace(self.base, "http://127.0.0.1:47780") for line in settings],
                         "demo/config.lua is the platform's config for the demo port")
        if TOOL:
            tool("script", "check", self.config)


class ServerLifeTest(unittest.TestCase):
    """Options, missing files, and how the server ends."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_block_loader_lists_the_served_loader_and_missing_files_answer_404(self):
        loader = os.path.join(self.folder.name, "game.dll")
        make_file(loader, 5000, 7)
        write_digest(loader)
        process, _, port = start_server(self.folder.name, "--loader", loader, "--block-loader")
        try:
            base = "http://127.0.0.1:%d" % port
            for path, option in (("/mc/launcher.md5", "--mc-exe"), ("/mc/launcher.exe", "--mc-exe"),
                                 ("/plugin/nimbosetup.exe", "--plugin"), ("/loader/other.dll", "--loader")):
                with self.assertRaises(urllib.error.HTTPError) as caught:
                    urllib.request.urlopen(base + path, timeout=10)
                self.assertEqual(caught.exception.code, 404, path)
                self.assertIn(option, caught.exception.read().decode(), path)
            if TOOL:
                blocks = os.path.join(self.folder.name, "blocklist.bin")
                with urllib.request.urlopen(base + "/blocklist.bin", timeout=10) as reply, open(blocks, "wb") as out:
                    out.write(reply.read())
                self.assertEqual(tool("blocklist", "check", blocks, loader, check=False).returncode, 3)
        finally:
            stop_server(process, port)

    def test_bad_files_on_the_command_line_are_refused(self):
        no_digest = os.path.join(self.folder.name, "plain.dll")
        make_file(no_digest, 100, 1)
        bad_digest = os.path.join(self.folder.name, "bad.dll")
        make_file(bad_digest, 100, 1)
        with open(os.path.join(self.folder.name, "bad.md5"), "w") as out:
            out.write("1234\n")
        for options, message in ((["--loader", "/nonexistent/x.dll"], "no such file"),
                                 (["--plugin", "/nonexistent/setup.exe"], "no such file"),
                                 (["--loader", no_digest], "plain.md5"),
                                 (["--loader", bad_digest], "32-digit")):
            result = subprocess.run([sys.executable, SERVER, "--lifetime", "5"] + options, capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, 2, options)
            self.assertIn(message, result.stderr, options)

    def test_ends_after_its_lifetime_and_removes_its_port_file(self):
        process, port_file, _ = start_server(self.folder.name, "--lifetime", "1")
        try:
            process.wait(timeout=20)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
            process.stderr.close()
        self.assertFalse(os.path.exists(port_file))

    def test_ends_when_the_process_that_started_it_ends(self):
        port_file = os.path.join(self.folder.name, "port")
        subprocess.run(["sh", "-c", '"$1" "$2" --port-file "$3" --lifetime 120 >/dev/null 2>&1 & sleep 1', "sh",
                        sys.executable, SERVER, port_file], timeout=30, check=True)
        deadline = time.monotonic() + 15
        while os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(os.path.exists(port_file), "the platform outlived the shell that started it")


if __name__ == "__main__":
    unittest.main()
