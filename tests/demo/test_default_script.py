#!/usr/bin/env python3
"""Tests of the default launcher script (resources/default/launcher.lua): it
compiles in the launcher's script host, and run against a recording stand-in
for the launcher object (default_script_harness.lua) it makes the calls a
command line, an executable name and a screen size ask for.

Needs a native nimbo-tool named by the environment variable NIMBO_TOOL
(ctest sets it).
"""
import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "resources", "default", "launcher.lua")
SKINS = os.path.join(ROOT, "resources", "default", "skins.py")
HARNESS = os.path.join(HERE, "default_script_harness.lua")
TOOL = os.environ.get("NIMBO_TOOL", "")

DEMO = "http://127.0.0.1:47780"
CONFIG = ["entry=%s/entry" % DEMO, "logout=%s/logout" % DEMO, "servers=%s/servers" % DEMO,
          "dlurl=%s/download/" % DEMO, "mcurl=%s/mc/launcher.exe" % DEMO, "mcmd5url=%s/mc/launcher.md5" % DEMO]


def run(cmd="", exe="launcher.exe", width=1920, height=1080, config=CONFIG):
    """The recorded calls and writes, in order: (kind, name, args)."""
    with open(SCRIPT, encoding="utf-8") as source:
        text = source.read()
    result = subprocess.run([TOOL, "script", "run", HARNESS, text, exe, cmd, str(width), str(height)] + list(config),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("the script failed: %s" % result.stderr)
    events = []
    for line in result.stdout.splitlines():
        fields = line.split("\t", 2)
        if len(fields) == 3 and fields[0] in ("call", "set", "click"):
            events.append((fields[0], fields[1], json.loads(fields[2])))
        else:
            events.append(("print", line, None))
    return events


def calls(events, name):
    return [args for kind, what, args in events if kind == "call" and what == name]


def writes(events):
    return {name: args[0] for kind, name, args in events if kind == "set"}


@unittest.skipUnless(TOOL, "NIMBO_TOOL is not set")
class DefaultScriptTest(unittest.TestCase):
    def test_compiles_in_the_launchers_script_host_and_starts_with_a_byte_order_mark(self):
        with open(SCRIPT, "rb") as source:
            self.assertEqual(source.read(3), b"\xef\xbb\xbf")
        subprocess.run([TOOL, "script", "check", SCRIPT], check=True, capture_output=True, timeout=60)

    def test_start_decision(self):
        entry_page = [446, 284, 680, 370, DEMO + "/entry", 2, True, 0]
        cases = [
            # (command line, executable, web window address or None, game address or None, update check)
            ("", "launcher.exe", DEMO + "/entry", None, True),
            ("", "aurora-abc.exe", DEMO + "/download/abc", None, True),
            ("", "aurora[2]-abc.exe", DEMO + "/download/abc", None, True),
            ("", "aurora_0123456789xyz.exe", DEMO + "/entry?eno=0123456789&mac=00AABBCCDDEE", None, True),
            ("", "aurora_0123456789xyz[3].exe", DEMO + "/entry?eno=0123456789&mac=00AABBCCDDEE", None, True),
            # no ".exe" at the end: neither name form
            ("", "aurora-abc.EXE", DEMO + "/entry", None, True),
            (DEMO + "/servers?from=mail extra words", "launcher.exe", DEMO + "/servers?from=mail", None, False),
            ("http://elsewhere.example/play x", "launcher.exe", None, "http://elsewhere.example/play", False),
            ("/noshortcut", "launcher.exe", DEMO + "/entry", None, True),
            # the capitalised switch is recognised but stays in the command line
            ("/NoShortcut", "launcher.exe", None, "/NoShortcut", False),
            ("abc", "launcher.exe", DEMO + "/entry", None, True),
        ]
        for cmd, exe, page, game, update in cases:
            with self.subTest(cmd=cmd, exe=exe):
                events = run(cmd, exe)
                windows = calls(events, "addWebWindow")
                self.assertEqual(windows, [entry_page[:4] + [page] + entry_page[5:]] if page else [])
                self.assertEqual(calls(events, "startGame"), [[game]] if game else [])
                self.assertEqual(len(calls(events, "checkMC")), 1 if update else 0)
                self.assertEqual(calls(events, "setExitURL"), [[DEMO + "/servers"]] if page else [])
                if page:
                    self.assertEqual(calls(events, "setFrameURLs")[0], [DEMO + "/entry", DEMO + "/logout",
                                                                        DEMO + "/servers", ""])
                # the plug-in address and the window size follow the start in every case
                order = [name for kind, name, _ in events if kind == "call"]
                self.assertGreater(order.index("setupPlugin"), order.index(
                    "addWebWindow" if page else "startGame"))

    def test_platform_address_with_a_hyphen_on_the_command_line_opens_in_the_launcher_window(self):
        config = ["entry=http://my-platform.example/entry", "servers=http://my-platform.example/servers"]
        events = run("http://my-platform.example/servers?sid=1", config=config)
        self.assertEqual(calls(events, "startGame"), [])
        self.assertEqual(calls(events, "addWebWindow")[0][4], "http://my-platform.example/servers?sid=1")

    def test_channel_code_names_the_installed_copy(self):
        events = run("", "aurora_0123456789xyz.exe")
        self.assertEqual(writes(events)["fileName"], "NimboAurora_0123456789")
        self.assertEqual(calls(events, "setFrameURLs")[1], [DEMO + "/download/"])
        self.assertNotIn("fileName", writes(run("", "aurora-abc.exe")))

    def test_command_line_switches(self):
        cases = [
            # (command line, shortcut made, passArgs, copyTo, deleteFile)
            ("", True, None, None, None),
            ("/noshortcut", False, "/noshortcut", None, None),
            ("/NoShortcut", False, "/noshortcut", None, None),
            ("/copy  C:\\Games\\My Aurora\\old.exe ", True, None, " C:\\Games\\My Aurora\\old.exe ", None),
            ("/noshortcut /delete C:\\tmp\\new[ab].exe", False, "/noshortcut", None, " C:\\tmp\\new[ab].exe"),
        ]
        for cmd, shortcut, pass_args, copy, delete in cases:
            with self.subTest(cmd=cmd):
                events = run(cmd)
                self.assertEqual(calls(events, "createShortcut"), [["极光纪元"]] if shortcut else [])
                self.assertEqual(writes(events).get("passArgs"), pass_args)
                self.assertEqual(calls(events, "copyTo"), [[copy]] if copy else [])
                self.assertEqual(calls(events, "deleteFile"), [[delete]] if delete else [])
                if copy or delete:
                    # the command line is used up: the executable's name decides
                    self.assertEqual(calls(events, "addWebWindow")[0][4], DEMO + "/entry")
                    self.assertEqual(len(calls(events, "checkMC")), 1)

    def test_registration_run_stops_before_any_window_is_built(self):
        events = run("/RegServer")
        self.assertEqual(calls(events, "abort"), [[]])
        self.assertEqual(events[-1][:2], ("call", "abort"))
        self.assertEqual(calls(events, "resize"), [])

    def test_screen_size_table(self):
        cases = [((800, 600), (800, 500)), ((1024, 768), (1000, 700)), ((1366, 768), (1350, 850)),
                 ((1280, 720), (1150, 650)), ((1280, 1024), (1100, 900)), ((1920, 1080), (1350, 850)),
                 ((2560, 1440), (1000, 700)), ((0, 0), (700, 550))]
        for (width, height), (main_w, main_h) in cases:
            with self.subTest(screen=(width, height)):
                events = run(width=width, height=height)
                self.assertEqual((writes(events)["width"], writes(events)["height"]), (main_w, main_h))

    def test_launcher_window_is_centred_and_frames_use_their_ids(self):
        events = run(width=1366, height=768)
        self.assertEqual(calls(events, "resize"), [[83, -6, 1200, 780, 0]])
        frames = {args[0]: args[1:] for args in calls(events, "newFrameWin")}
        self.assertEqual(frames, {2: ["老板键", 508, 302, 349, 164, 2], 4: ["极光纪元", 406, 246, 554, 275, 0],
                                  5: ["极光纪元", 406, 246, 554, 275, 0], 6: ["极光纪元", 408, 246, 550, 275, 1]})
        self.assertEqual(calls(events, "setLoader"), [["nimbo3d.lod"]])
        self.assertEqual(writes(events)["borderColor"], 0x806142)

    def test_buttons_do_what_their_pictures_say(self):
        events = run()
        clicks = []
        for i, (kind, name, args) in enumerate(events):
            if kind == "click":
                following = events[i + 1] if i + 1 < len(events) else ("", "", [])
                clicks.append((following[1], following[2]) if following[0] == "call" else None)
        self.assertEqual(clicks, [
            ("cleanCache", []),
            ("browse", ["https://aurora.nimbo.example/site/web"]),
            ("browse", ["https://aurora.nimbo.example/site/charge"]),
            ("browse", ["https://aurora.nimbo.example/site/bbs"]),
            ("browse", ["https://aurora.nimbo.example/site/faq"]),
            ("sendMsg", [1126, 2, 0]),
            ("sendMsg", [1129, 4, 0]),
        ])

    def test_settings_not_set_by_the_deployment_keep_the_defaults(self):
        events = run(config=["entry=http://portal.example/login", "title=Demo", "servers#=42"])
        self.assertIn(("print", "config.lua: servers is not text, the default is used", None), events)
        self.assertEqual(calls(events, "addWebWindow")[0][4], "http://portal.example/login")
        self.assertEqual(writes(events)["title"], "Demo")
        self.assertEqual(calls(events, "setExitURL"), [["https://aurora.nimbo.example/servers"]])
        self.assertEqual(calls(events, "setupPlugin"), [["https://aurora.nimbo.example/plugin/nimbosetup.exe"]])

    def test_every_picture_the_script_names_is_drawn(self):
        # the default script's pictures and those the demo deployment adds
        text = ""
        for path in (SCRIPT, os.path.join(ROOT, "demo", "config.lua")):
            with open(path, encoding="utf-8") as source:
                text += source.read()
        named = {name.lower() for name in re.findall(r'"([A-Za-z][A-Za-z0-9_]*\.png)"', text)}
        # the launcher window's four link buttons build their names
        for link in ("web", "charge", "bbs", "faq"):
            named |= {"%s%d.png" % (link, state) for state in (1, 2, 3)}
        listed = subprocess.run([sys.executable, SKINS, "--list"], capture_output=True, text=True, check=True).stdout
        drawn = {name.lower() for name in listed.split()}
        self.assertEqual(named - drawn, set())


if __name__ == "__main__":
    unittest.main()
