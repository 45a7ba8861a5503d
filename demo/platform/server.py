#!/usr/bin/env python3
"""The demo game platform: a loopback web server the launcher is walked against.

Binds 127.0.0.1 on --port (0: a free one; the demo deployment's config.lua
expects 47780), writes the port to --port-file, and stops by itself after
--lifetime seconds, when the process that started it ends, or on GET /_stop.
With --config-out FILE it also writes a launcher config.lua that points at
the port it got (what the launcher reads from its starting folder).

Every page is plain HTML that the launcher's built-in page engine can walk:
links, meta refresh and redirects, no page scripts. A person logs in by
following "Log in as demo1" (a session cookie set through a redirect), picks
a server and lands on its game page, whose <param> elements sit inside an
<iframe> as a platform's plug-in page would have them.

Routes (GET):
  /                      302 to /entry
  /entry                 log-in entry page: a "Log in as USER" link per test user
  /login?user=U[&next=P] sets the session cookie, 302 to the local path P
                         (a path on this server: "/" then not "/" or "\\")
                         or else to /servers (unknown user: 404 page with a
                         link back to /entry); a link straight into a game
                         page is /login?user=demo1&next=/game%3Fsid%3Ds1
  /logout                clears the session; a page linking back to /entry,
                         meta refresh to /entry after 5 s
  /servers               server list: links to /game?sid=ID of each server
                         (without a session: meta refresh to /entry)
  /game?sid=ID           game page: title, short text, an <iframe> holding
                         the game parameters (without a session: 302 to
                         /entry; unknown server: 404)
  /game/frame?sid=ID     the frame with the <param> elements: libmd5 (the
                         loader's digest text), liburl, size, paramServer,
                         paramUser, paramTicket, and paramCdn, whose value
                         "cdnip=localhost|127.0.0.1" names the loader's
                         alternative hosts
  /loader/NAME           the demo loader DLL given by --loader (any query,
                         such as ?pv=..., is ignored); its digest text is read
                         from the file the build writes beside it (the
                         DLL's name with .md5 in place of .dll)
  /serverinfo?sid=ID     server data, unsigned form (JSON, see server_data)
  /serverinfo/signed?sid=SID&sign=S
                         server data, signed form; S must be the digest text
                         of the MD5 of SIGN_TEMPLATE with {sid} replaced by
                         the id (403 with status "badsign" otherwise)
  /im?sid=ID             the VIP chat page the server data points at
  /mc/launcher.md5       digest text of the --mc-exe file (32 digits, no line
                         break), for the launcher's update check
  /mc/launcher.exe       the --mc-exe file
  /plugin/nimbosetup.exe the --plugin file (the browser plug-in installer)
  /blocklist.bin         the loader block list (records for retired loader
                         builds; with --block-loader also for the served one)
  /download/CODE         download centre page for a channel code
  /site/web, /site/charge, /site/bbs, /site/faq
                         official site, payment, forum and help pages
  /_log                  the paths requested so far, one per line
  /_stop                 stops the server

Files that were not given on the command line answer 404 with a line saying
which option is missing.
"""
import argparse
import ctypes
import ctypes.util
import hashlib
import html
import json
import os
import secrets
import signal
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "loader"))
from engine_digest import digest_text, engine_digest  # noqa: E402

DEMO_PORT = 47780
GAME_TITLE = "极光纪元"
USERS = ("demo1", "demo2", "demo3")
# (id, name shown in the launcher, short description)
SERVERS = (
    ("s1", "极光一区", "Aurora 1 - recommended"),
    ("s2", "极光二区", "Aurora 2 - new"),
    ("s3", "星辰一区", "Starfall 1 - busy"),
)
# What the signed server-info request hashes: {sid} becomes the request's id.
SIGN_TEMPLATE = "{sid}|aurora-demo-key"
# Retired loader builds the block list names (digest text, message).
RETIRED_LOADERS = (
    ("0123456789abcdef0123456789abcdef", "This game build was retired, please update the launcher."),
    ("fedcba9876543210fedcba9876543210", ""),
)
BLOCKED_MESSAGE = "This loader build is blocked by the platform."

STYLE = (
    "<style>body{font-family:sans-serif;background:#0e1f40;color:#e8eefc;margin:24px}"
    "a{color:#f0b040}h1{font-size:22px}</style>"
)


def signature_text(text):
    """The digest text of the MD5 of `text` (UTF-8) as the launcher writes it:
    the four state words, last first, each as 8 lower-case hex digits."""
    words = struct.unpack("<4I", hashlib.md5(text.encode("utf-8")).digest())
    return "".join("%08x" % word for word in reversed(words))


class _Md5Context(ctypes.Structure):
    _fields_ = [("state", ctypes.c_uint32 * 4), ("count", ctypes.c_uint32 * 2), ("data", ctypes.c_uint32 * 16),
                ("num", ctypes.c_uint)]


def _load_md5_blocks():
    """libcrypto's MD5_Init and MD5_Update, or None."""
    name = ctypes.util.find_library("crypto")
    try:
        library = ctypes.CDLL(name) if name else None
        init, update = library.MD5_Init, library.MD5_Update
    except (OSError, AttributeError):
        return None
    init.argtypes = [ctypes.POINTER(_Md5Context)]
    update.argtypes = [ctypes.POINTER(_Md5Context), ctypes.c_char_p, ctypes.c_size_t]
    return init, update


_MD5_BLOCKS = _load_md5_blocks()


def file_digest_text(data):
    """The engine digest text of `data`, as engine_digest_text gives it, in a
    fraction of the time for a large file (a launcher.exe of 30 MB takes
    engine_digest about 20 s, longer than the launcher waits for the text).
    The engine digest runs the MD5 compression function over the data's whole
    64-byte blocks and then over tail blocks of its own; libcrypto's MD5_Update
    runs exactly that function on whole blocks, whose state it keeps in the
    first four words of its context."""
    if _MD5_BLOCKS is None:
        return digest_text(engine_digest(data))
    init, update = _MD5_BLOCKS
    full, rest = divmod(len(data), 64)
    tail = b""
    if not data or rest:
        block = bytearray(128)
        block[:rest] = data[64 * full:]
        block[rest] = 0x80
        blocks = 1 if rest <= 56 else 2
        block[blocks * 64 - 8:blocks * 64] = struct.pack("<Q", len(data) * 8)
        tail = bytes(block[:blocks * 64])
    context = _Md5Context()
    init(ctypes.byref(context))
    update(ctypes.byref(context), data[:64 * full], 64 * full)
    update(ctypes.byref(context), tail, len(tail))
    return digest_text(tuple(context.state))


def block_list(entries):
    """The block-list file form of (digest text, message) pairs: per record the
    16 digest bytes (words w0..w3 little-endian), the message length in UTF-16
    units, then the UTF-16LE message."""
    out = bytearray()
    for text, message in entries:
        words = [int(text[24 - 8 * i:32 - 8 * i], 16) for i in range(4)]
        units = message.encode("utf-16-le")
        out += struct.pack("<4I", *words) + struct.pack("<I", len(units) // 2) + units
    return bytes(out)


def digest_file_of(loader):
    """Where the build writes a loader's digest text: bin/NAME.md5 beside
    bin/NAME.dll."""
    return os.path.splitext(loader)[0] + ".md5"


def page(title, body, head=""):
    return (
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title>%s%s</head>\n"
        "<body>\n%s\n</body></html>\n" % (html.escape(title), head, STYLE, body)
    ).encode("utf-8")


def local_path(text):
    """`text` when it is a path on this server, else None: a redirect never
    leads a player to another host ("//host" and "/\\host" name one)."""
    if not text.startswith("/") or text[1:2] in ("/", "\\") or any(ord(c) < 32 for c in text):
        return None
    return text


def link(href, text):
    return "<a href=\"%s\">%s</a>" % (html.escape(href), html.escape(text))


class Platform:
    """What the pages need to know: the address base, the served files and
    the sessions."""

    def __init__(self, port, loader, mc_exe, plugin, block_loader):
        self.base = "http://127.0.0.1:%d" % port
        self.loader = loader
        self.loader_digest = ""
        if loader:
            digest_file = digest_file_of(loader)
            with open(digest_file, encoding="ascii") as source:
                self.loader_digest = source.read().strip()
            if len(self.loader_digest) != 32:
                raise ValueError("%s does not hold a 32-digit digest text" % digest_file)
        self.mc_exe = mc_exe
        self.mc_digest = (None, "")  # (size and time of the file, its digest text)
        self.plugin = plugin
        self.block_loader = block_loader
        self.sessions = {}
        self.log = []
        self.lock = threading.Lock()

    def login(self, user):
        token = secrets.token_hex(16)
        with self.lock:
            self.sessions[token] = user
        return token

    def user_of(self, cookie_header):
        for part in (cookie_header or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "session":
                with self.lock:
                    return self.sessions.get(value)
        return None

    def mc_digest_text(self):
        """The digest text of the --mc-exe file as it is now (a test may put
        a newer build in its place between requests)."""
        info = os.stat(self.mc_exe)
        key = (info.st_size, info.st_mtime_ns)
        with self.lock:
            if self.mc_digest[0] == key:
                return self.mc_digest[1]
        with open(self.mc_exe, "rb") as source:
            text = file_digest_text(source.read())
        with self.lock:
            self.mc_digest = (key, text)
        return text

    def game_url(self, sid):
        return "%s/game?sid=%s" % (self.base, sid)

    def server_data(self, user, sid):
        """The server-information reply: status, then "data" with the chat
        address (gsurl), user name, current server and log-off address, then
        the server list. Compact separators: the launcher cuts the list into
        entries at each ",{"; ASCII only, names as \\u escapes."""
        current = next((name for ident, name, _ in SERVERS if ident == sid), "")
        reply = {
            "status": "ok",
            "data": {
                "gsurl": "%s/im?sid=%s" % (self.base, sid),
                "user_name": user,
                "server_name": current,
                "logout_url": self.base + "/logout",
            },
            "list": [{"server_name": name, "server_url": self.game_url(ident)} for ident, name, _ in SERVERS],
        }
        return json.dumps(reply, separators=(",", ":"), ensure_ascii=True)

    def config_lua(self):
        return CONFIG_TEMPLATE.replace("@BASE@", self.base)


# The launcher deployment settings for this platform (demo/config.lua is the
# same text for the fixed demo port).
CONFIG_TEMPLATE = """\
-- Deployment settings of the demo platform at @BASE@ (written by
-- demo/platform/server.py). The launcher runs this before its launcher
-- script, which takes every global set here in place of its own default.
title = "极光纪元"
appName = "NimboAurora"
entry = "@BASE@/entry"
logout = "@BASE@/logout"
servers = "@BASE@/servers"
servers2 = ""
gamepage = "@BASE@/game"
gamepage2 = ""
dlurl = "@BASE@/download/"
weburl = "@BASE@/site/web"
bbsurl = "@BASE@/site/bbs"
chargeurl = "@BASE@/site/charge"
faqurl = "@BASE@/site/faq"
pluginurl = "@BASE@/plugin/nimbosetup.exe"
mcurl = "@BASE@/mc/launcher.exe"
mcmd5url = "@BASE@/mc/launcher.md5"
-- Who is logged in, the current server, the server list and the chat address.
_launcher:setInfoServer("@BASE@/serverinfo?sid={sid}", "sid", "", "status", "ok", "")
-- The server-switch window under the title bar's drop-down (frame 1): the
-- current server, the servers of the list and a button that switches.
local switcher = 1
_launcher:newFrameWin(switcher, "选择服务器", 0, 0, 300, 116, 2)
_launcher:setBackground("switch_bg.png", switcher)
_launcher:addLabel(0, 100, 38, 184, 20, "", "黑体", 0xFFD27F, 14, 0, switcher)
_launcher:addComboBox(0, 16, 62, 180, 160, "黑体", 0x000000, 14, 0xFFFFFF, switcher)
local switchButton = _launcher:addUserButton(212, 62, 70, 26, "switch_ok1.png", "switch_ok2.png", "switch_ok1.png", 0,
    switcher)
if switchButton then
    switchButton.onClick = function()
        _launcher:sendMsg(1124, switcher, 0)
    end
end
_launcher:addCloseButton(278, 3, 19, 19, "set_close1.png", "set_close2.png", "set_close1.png", switcher)
"""


class Handler(BaseHTTPRequestHandler):
    server_version = "NimboDemoPlatform/1.0"

    def log_message(self, format, *args):  # quiet: /_log has the requests
        pass

    def send(self, code, body, content_type="text/html; charset=utf-8", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location, headers=()):
        self.send(302, page("Moved", link(location, "Continue")), headers=[("Location", location)] + list(headers))

    def not_found(self, text):
        self.send(404, page("Not found", "<h1>Not found</h1><p>%s</p><p>%s</p>" % (
            html.escape(text), link("/entry", "Back to the log-in page"))))

    def send_file(self, path, option, content_type="application/octet-stream"):
        if not path:
            self.send(404, ("not served: start the platform with %s\n" % option).encode(), "text/plain")
            return
        with open(path, "rb") as source:
            self.send(200, source.read(), content_type)

    def do_GET(self):
        platform = self.server.platform
        parts = urlsplit(self.path)
        query = {key: values[0] for key, values in parse_qs(parts.query).items()}
        with platform.lock:
            platform.log.append(self.path)
        try:
            self.route(platform, parts.path, query)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route(self, platform, path, query):
        user = platform.user_of(self.headers.get("Cookie"))
        servers = {ident: (name, text) for ident, name, text in SERVERS}
        if path == "/":
            self.redirect("/entry")
        elif path == "/entry":
            links = "".join("<li>%s</li>" % link("/login?user=" + name, "Log in as " + name) for name in USERS)
            self.send(200, page(GAME_TITLE + " - Log in", "<h1>Welcome to %s</h1><p>Pick a test account to log in."
                                "</p><ul>%s</ul>" % (GAME_TITLE, links)))
        elif path == "/login":
            name = query.get("user", "")
            if name not in USERS:
                self.not_found("There is no test account called '%s'." % name)
                return
            token = platform.login(name)
            self.redirect(local_path(query.get("next", "")) or "/servers",
                          [("Set-Cookie", "session=%s; Path=/; HttpOnly" % token)])
        elif path == "/logout":
            self.send(200, page(GAME_TITLE + " - Logged off", "<h1>You have logged off</h1><p>%s</p>" % link(
                "/entry", "Log in again"), "<meta http-equiv=\"refresh\" content=\"5; url=/entry\">"),
                headers=[("Set-Cookie", "session=; Path=/; Max-Age=0")])
        elif path == "/servers":
            if user is None:
                self.send(200, page(GAME_TITLE + " - Please log in", "<p>Please %s first.</p>" % link(
                    "/entry", "log in"), "<meta http-equiv=\"refresh\" content=\"0; url=/entry\">"))
                return
            rows = "".join("<li>%s - %s</li>" % (link("/game?sid=" + ident, name), html.escape(text))
                           for ident, name, text in SERVERS)
            self.send(200, page(GAME_TITLE + " - Choose a server", "<h1>Hello, %s</h1><p>Choose a server:</p>"
                                "<ul>%s</ul><p>%s</p>" % (html.escape(user), rows, link("/logout", "Log off"))))
        elif path == "/game":
            sid = query.get("sid", "")
            if user is None:
                self.redirect("/entry")
            elif sid not in servers:
                self.not_found("There is no server '%s'." % sid)
            else:
                name, text = servers[sid]
                self.send(200, page("%s - %s" % (GAME_TITLE, name), "<h1>%s</h1><p>%s. The game starts in the "
                                    "launcher.</p><iframe src=\"/game/frame?sid=%s\" width=\"1\" height=\"1\">"
                                    "</iframe><p>%s</p>" % (html.escape(name), html.escape(text), quote(sid),
                                                            link("/servers", "Back to the server list"))))
        elif path == "/game/frame":
            sid = query.get("sid", "")
            if user is None or sid not in servers:
                self.not_found("No game here: log in and pick a server.")
            elif not platform.loader:
                self.not_found("The game files are not available (start the platform with --loader).")
            else:
                loader = os.path.basename(platform.loader)
                params = [
                    ("libmd5", platform.loader_digest),
                    ("liburl", "%s/loader/%s" % (platform.base, loader)),
                    ("size", "900"),
                    ("paramServer", sid),
                    ("paramUser", user),
                    ("paramTicket", secrets.token_hex(8)),
                    ("paramCdn", "cdnip=localhost|127.0.0.1"),
                ]
                tags = "".join("<param name=\"%s\" value=\"%s\">" % (name, html.escape(value)) for name, value in params)
                self.send(200, page(GAME_TITLE, "<object type=\"application/x-nimbo-game\">%s</object>" % tags))
        elif path.startswith("/loader/"):
            if platform.loader and path[len("/loader/"):] == os.path.basename(platform.loader):
                self.send_file(platform.loader, "--loader")
            else:
                self.send_file(None, "--loader naming %s" % path[len("/loader/"):])
        elif path in ("/serverinfo", "/serverinfo/signed"):
            sid = query.get("sid", "")
            if path.endswith("/signed"):
                expected = signature_text(SIGN_TEMPLATE.replace("{sid}", sid))
                if query.get("sign", "") != expected:
                    self.send(403, b'{"status":"badsign"}', "application/json")
                    return
                sid = sid[1:] if sid.startswith("S") else sid
            if user is None:
                self.send(200, b'{"status":"nologin"}', "application/json")
            elif sid not in servers:
                self.send(200, b'{"status":"noserver"}', "application/json")
            else:
                self.send(200, platform.server_data(user, sid).encode("ascii"), "application/json")
        elif path == "/im":
            name = servers.get(query.get("sid", ""), ("", ""))[0]
            self.send(200, page("VIP专线", "<h1>VIP专线 %s</h1><p>Our game masters answer here around the "
                                "clock.</p>" % html.escape(name)))
        elif path == "/mc/launcher.md5":
            if platform.mc_exe:
                self.send(200, platform.mc_digest_text().encode("ascii"), "text/plain")
            else:
                self.send_file(None, "--mc-exe")
        elif path == "/mc/launcher.exe":
            self.send_file(platform.mc_exe, "--mc-exe")
        elif path == "/plugin/nimbosetup.exe":
            self.send_file(platform.plugin, "--plugin")
        elif path == "/blocklist.bin":
            entries = list(RETIRED_LOADERS)
            if platform.block_loader and platform.loader_digest:
                entries.append((platform.loader_digest, BLOCKED_MESSAGE))
            self.send(200, block_list(entries))
        elif path.startswith("/download/"):
            code = path[len("/download/"):]
            self.send(200, page(GAME_TITLE + " - Download centre", "<h1>Download centre</h1><p>Channel %s.</p>"
                                "<p>%s</p>" % (html.escape(code), link("/entry", "Play now"))))
        elif path.startswith("/site/"):
            titles = {"web": "Official site", "charge": "Top up", "bbs": "Forum", "faq": "Help"}
            kind = path[len("/site/"):]
            if kind not in titles:
                self.not_found("No such page.")
                return
            self.send(200, page("%s - %s" % (GAME_TITLE, titles[kind]), "<h1>%s</h1><p>%s</p>" % (
                titles[kind], link("/entry", "Play " + GAME_TITLE))))
        elif path == "/_log":
            with platform.lock:
                text = "".join(line + "\n" for line in platform.log)
            self.send(200, text.encode("utf-8"), "text/plain")
        elif path == "/_stop":
            self.send(200, b"stopping\n", "text/plain")
            self.server.stop_soon()
        else:
            self.not_found("No page at %s." % path)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.platform = None
        self.stopping = threading.Event()

    def stop_soon(self):
        if not self.stopping.is_set():
            self.stopping.set()
            threading.Thread(target=self.shutdown, daemon=True).start()


def watch_parent(server):
    """Stops the server when the process that started it ends."""
    parent = os.getppid()
    while not server.stopping.wait(0.5):
        if os.getppid() != parent:
            server.stop_soon()
            return


def write_file(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="0: a free port (the demo config expects %d)" % DEMO_PORT)
    parser.add_argument("--port-file")
    parser.add_argument("--config-out", help="write a launcher config.lua for this server's port")
    parser.add_argument("--lifetime", type=float, default=3600.0)
    parser.add_argument("--loader", help="the demo loader DLL (its digest text in NAME.md5 beside it)")
    parser.add_argument("--mc-exe", help="the executable served to the update check")
    parser.add_argument("--plugin", help="the browser plug-in installer")
    parser.add_argument("--block-loader", action="store_true", help="the block list also names the served loader")
    args = parser.parse_args()
    for option, path in (("--loader", args.loader), ("--mc-exe", args.mc_exe), ("--plugin", args.plugin)):
        if path and not os.path.isfile(path):
            print("server.py: %s %s: no such file" % (option, path), file=sys.stderr)
            return 2
    try:
        server = Server(args.port)
    except OSError as error:
        print("server.py: cannot listen on 127.0.0.1:%d: %s" % (args.port, error), file=sys.stderr)
        return 1
    port = server.server_address[1]
    try:
        server.platform = Platform(port, args.loader, args.mc_exe, args.plugin, args.block_loader)
    except (OSError, ValueError) as error:
        server.server_close()
        print("server.py: %s" % error, file=sys.stderr)
        return 2
    if args.config_out:
        write_file(args.config_out, server.platform.config_lua())
    if args.port_file:
        write_file(args.port_file, "%d\n" % port)
    signal.signal(signal.SIGTERM, lambda *_: server.stop_soon())
    print("demo platform on %s" % server.platform.base, flush=True)
    timer = threading.Timer(args.lifetime, server.stop_soon)
    timer.daemon = True
    timer.start()
    threading.Thread(target=watch_parent, args=(server,), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        timer.cancel()
        server.server_close()
        if args.port_file:
            try:
                os.remove(args.port_file)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
