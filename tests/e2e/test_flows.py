#!/usr/bin/env python3
"""End-to-end flows of the deployed launcher under Wine against the demo
platform, asserted from the launcher's log lines and its windows.

  python3 tests/e2e/test_flows.py [-v] [TestName...]

NIMBO_E2E_BUILD names the windows build (default build/windows); failure
evidence goes to <build>/e2e-out/<test>/ (see e2e_support.py).
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (DIALOG, FRAME_WINDOW, LINK_COLOUR, MAIN_WINDOW, WEB_WINDOW,  # noqa: E402
                         E2ETestCase)


# The title bar's height and the gold of its icons in the default skins.
TITLE_BAR_HEIGHT = 56
GOLD = "f0b040"
# A point inside the launcher window's close button (1146, 148, 56 x 45).
LAUNCHER_CLOSE_BUTTON = (1174, 170)
# The title bar's refresh item: its icon's middle, from the main window's
# right edge and top (the right-hand items are laid out from the right).
REFRESH_ITEM_FROM_RIGHT = (530, 38)
# Keys the demo game answers with a command to the launcher (see
# NIMBO_DEMO_LOADER_COMMANDS in demo/loader/DemoLoader.cpp).
WM_KEYDOWN = 0x100
WM_COMMAND = 0x111
COMMAND_REFRESH = 1001
KEY_LOGINDONE = 0x4C  # L
KEY_KICKED = 0x4B  # K
GAME_COMMANDS = {"NIMBO_DEMO_LOADER_COMMANDS": "4C=logindone;4B=kicked"}
MSG_LOGOFF = 1125
# The deployment's kick command and log-off address, after the platform's
# config.lua.
KICK_AND_LOGOFF = """
_launcher:setKickFunc("kicked")
_launcher:setLogoffURL(logout)
"""


class GameTestCase(E2ETestCase):
    """Helpers for a running game."""

    def click_title_item(self, from_right, down):
        """A click on the main window's title bar, at a point given from its
        right edge and top."""
        main = self.driver.rect(MAIN_WINDOW)
        self.check(main is not None, "no main window for a title-bar click")
        self.check(self.driver.click(main[0] + main[2] - from_right, main[1] + down), "the click failed")

    def click_refresh(self):
        self.click_title_item(*REFRESH_ITEM_FROM_RIGHT)

    def game_key(self, key):
        """A key-down for the game, posted to the game host window (the main
        window's class, the first such window inside the main window)."""
        self.check(self.driver.run("post", MAIN_WINDOW, 1, WM_KEYDOWN, key, 1)[0] == 0, "no game window for a key")

    def game_running(self, creates=1, frames=3):
        """The game created `creates` times and drawing after the last one."""
        calls = self.run_.game_calls()
        created = [i for i, line in enumerate(calls) if line.startswith("create ")]
        return len(created) >= creates and sum(
            1 for line in calls[created[creates - 1]:] if line.startswith("render ")) >= frames


class MainFlowTest(GameTestCase):

    def test_entry_login_servers_game_kick_logoff_and_exit(self):
        run = self.start_launcher(config_extra=KICK_AND_LOGOFF, environment=GAME_COMMANDS)
        base = self.platform.base
        # The launcher window with the entry page in it.
        self.until(lambda: self.driver.visible(FRAME_WINDOW), 60, "the launcher window")
        self.until_requested("/entry", 30)
        self.until(lambda: self.driver.find_colour(WEB_WINDOW, LINK_COLOUR), 20, "the entry page's links drawn")
        self.until_logged("[MC] Show frame window, 0, 0", 5)
        self.check(self.driver.hidden(MAIN_WINDOW), "the main window is shown beside the launcher window")
        # Log-in through the first user's link, then the server list.
        first_link = self.driver.find_colour(WEB_WINDOW, LINK_COLOUR)
        self.check(self.driver.click_first_link(), "no link to click on the entry page")
        self.until_requested("/login?user=demo1", 20)
        self.until_requested("/servers", 20)
        if not self.driver.find_colour(WEB_WINDOW, LINK_COLOUR):
            self.until(lambda: self.driver.find_colour(WEB_WINDOW, LINK_COLOUR), 10, "the server list's links")
        self.check(self.driver.click_first_link() or self.driver.click(first_link[0] + 3, first_link[1] + 4),
                   "no server link to click")
        # The game page: found, its parameters read, the loader downloaded.
        self.until_logged("[MC] Found game url, %s/game?sid=s1" % base, 20)
        self.until_requested("/game/frame?sid=s1", 20)
        self.until_logged("[MC] Use remote loader: ", 20)
        self.until_requested("/loader/nimbo-demo-loader.dll", 30)
        self.until(lambda: run.game_count("create") >= 1, 30, "the demo loader's create call")
        # The main window with the game drawing in it.
        self.until(lambda: self.driver.visible(MAIN_WINDOW), 30, "the main window")
        self.until(lambda: run.game_count("render") > 5, 30, "the game drawing frames")
        self.until_logged("[MC] Show game window, game stage 2, mc type 1", 5)
        self.check(self.driver.count(FRAME_WINDOW) == 0, "the launcher window stays visible beside the game")
        # The game got the page's parameters and the platform's session.
        calls = run.game_calls()
        for expected in ('setup "paramServer" "s1"', 'setup "paramUser" "demo1"',
                         'setup "cdnip" "localhost|127.0.0.1"'):
            self.check(expected in calls, "the game was not given %s" % expected)
        # The custom title bar: its gold items (the greeting's icon, the
        # drop-down's arrow, the buttons' icons) along the top of the main
        # window, and none of them over the game below (whose ball is a
        # darker orange).
        main = self.driver.rect(MAIN_WINDOW)
        picture = self.driver.picture(os.path.join(self.folder, "game.png"))
        self.check(picture is not None, "no screenshot of the game")
        self.check(picture.has_colour(GOLD, (main[0], main[1], main[2], TITLE_BAR_HEIGHT)),
                   "no custom title bar at the top of the main window %s" % (main,))
        self.check(not picture.has_colour(GOLD, (main[0], main[1] + TITLE_BAR_HEIGHT + 8, main[2], main[3] // 2)),
                   "title-bar gold over the game below the title bar")
        self.until_logged("[MC] Server data done", 20)

        # The game reports that the player was removed (the command the
        # deployment named with setKickFunc): the launcher goes back to the
        # exit address, the server list, in the launcher window.
        servers_before = self.platform.count("/servers")
        self.game_key(KEY_KICKED)
        self.until_logged("[MC] _WM_INVOKE called, kicked", 10)
        self.until_logged("[MC] Logoff to %s/servers" % base, 5)
        self.until_logged("[MC] Switching to frame url %s/servers" % base, 5)
        self.until(lambda: self.platform.count("/servers") > servers_before, 15, "the server list shown again")
        self.until(lambda: run.game_count("delete") >= 1, 15, "the kicked game deleted")
        self.until(lambda: self.driver.visible(FRAME_WINDOW), 15, "the launcher window back")
        self.until(lambda: self.driver.hidden(MAIN_WINDOW), 15, "the main window hidden")
        self.check(run.running(), "the launcher ended on the kick")

        # Back into a game from the list, the second server this time.
        links = self.until(lambda: self.driver.links(os.path.join(self.folder, "servers.png"))[1:2], 15,
                           "the server list's second link")
        self.driver.click(links[0][0] + 3, links[0][1] + 4)
        self.until_requested("/game/frame?sid=s2", 20)
        self.until(lambda: self.game_running(creates=2), 30, "the game on the second server")
        self.check('setup "paramServer" "s2"' in run.game_calls(), "the game was not given the second server")

        # Log-off (the message a script's button sends): the log-off address
        # in the launcher window; the platform's page ends the session and
        # leads back to the log-in page.
        entries_before = self.platform.count("/entry")
        self.check(self.driver.run("post", MAIN_WINDOW, 0, MSG_LOGOFF, 0, 0)[0] == 0, "the log-off was not posted")
        self.until_logged("[MC] Logoff to %s/logout" % base, 10)
        self.until_logged("[MC] Switching to frame url %s/logout" % base, 5)
        self.until_requested("/logout", 15)
        self.until(lambda: run.game_count("delete") >= 2, 15, "the game deleted at the log-off")
        self.until(lambda: self.driver.visible(FRAME_WINDOW), 15, "the launcher window at the log-off")
        self.check(self.driver.hidden(MAIN_WINDOW), "the main window stays visible after the log-off")
        self.until(lambda: self.platform.count("/entry") > entries_before, 20, "the log-in page after the log-off")
        self.until(lambda: self.driver.find_colour(WEB_WINDOW, LINK_COLOUR), 15, "the log-in page's links")
        self.check(run.running(), "the launcher ended on the log-off")

        # The launcher window's close button asks; Yes ends the launcher.
        self.check(self.driver.click_in(FRAME_WINDOW, *LAUNCHER_CLOSE_BUTTON), "no launcher window to close")
        self.until(lambda: self.driver.visible(DIALOG), 10, "the exit question")
        self.check(run.running(), "the launcher ended without asking")
        button = self.driver.rect("Button")
        self.check(button is not None, "the exit question has no button")
        self.driver.click(button[0] + button[2] // 2, button[1] + button[3] // 2)
        self.until(lambda: not run.running(), 30, "the launcher's end after the answer Yes")
        self.assertEqual(0, run.wait_exit(0), "exit code")
        self.check(run.game_count("delete") >= 1, "the game was not deleted when the launcher ended")


class CommandLineAddressTest(GameTestCase):
    """Mode 0: an address on the command line that is no launcher-window page
    opens in the main window; the game starts there."""

    def test_address_on_the_command_line_goes_straight_to_the_game(self):
        base = self.platform.base
        address = self.platform.url("/login?user=demo2&next=%2Fgame%3Fsid%3Ds2")
        run = self.start_launcher(args=[address], environment=GAME_COMMANDS)
        self.until(lambda: self.game_running(), 60, "the game drawing")
        self.until_logged("[MC] Show game window, game stage 2, mc type 0", 5)
        for line in ("[MC] Show web window", "[MC] Show page at: " + address,
                     "[MC] Found game url, %s/game?sid=s2" % base,
                     "[MC] Use remote loader: %s/loader/nimbo-demo-loader.dll" % base):
            self.check(run.logged(line), "missing log line %r" % line)
        self.check(not run.logged("[MC] Show frame window"), "the launcher window stage ran")
        self.check(self.driver.visible(MAIN_WINDOW), "no main window")
        self.check(self.driver.count(FRAME_WINDOW) == 0, "a launcher window is shown")
        calls = run.game_calls()
        for expected in ('setup "paramServer" "s2"', 'setup "paramUser" "demo2"'):
            self.check(expected in calls, "the game was not given %s" % expected)
        self.check(self.platform.count("/entry") == 0 and self.platform.count("/servers") == 0,
                   "the log-in or server pages were visited: %s" % self.platform.requests())

        # Refresh before the game reported its log-in: the page is loaded
        # again in a new page window and the game starts over.
        games = self.platform.count("/game?sid=s2")
        self.click_refresh()
        self.until_logged("[MC] Refresh %s/game?sid=s2" % base, 10)
        self.until_logged("[MC] Switch location to: %s/game?sid=s2, restart 1" % base, 5)
        self.until(lambda: self.platform.count("/game?sid=s2") > games, 20, "the game page requested again")
        self.until(lambda: self.game_running(creates=2), 30, "the game started again after the refresh")
        self.check(run.game_count("delete") >= 1, "the first game was not deleted")
        self.until_logged("[MC] Show game window, game stage 2, mc type 0", 5, times=2)

        # The game reports its log-in: a refresh is now a message to the game.
        self.game_key(KEY_LOGINDONE)
        self.until(lambda: any(line.startswith('invoke "logindone"') for line in run.game_calls()), 10,
                   "the game's log-in report sent")
        self.until_logged("[MC] _WM_INVOKE called, logindone", 5)
        self.click_refresh()
        self.until_logged("[MC] Send msg to game, 1091, 1, 0", 10)
        self.until(lambda: any(line.startswith("message ") and line.endswith(" 1091 1 0") for line in run.game_calls()),
                   10, "the refresh message in the game")
        self.check(run.game_count("create") == 2, "the game was started again instead of asked to refresh")
        self.check(self.driver.count(FRAME_WINDOW) == 0, "a launcher window is shown")



# A launcher script for the plain launcher.exe (no script built in): the game
# loader started directly from the starting folder, no page at all.
LOCAL_LOADER_SCRIPT = """\
local L = _launcher
L.title = "Nimbo local game"
L.appName = "NimboLocal"
L.useCurrentPath = true
L.width = 800
L.height = 600
L:addRefreshMenu("Refresh", 0, false)
L:startLoader("nimbo-demo-loader.dll", "server=local-1", "user=player one", "", "mode")
"""


class LocalLoaderTest(GameTestCase):
    """Mode 2: a script that calls startLoader runs the loader from disk in
    the main window, with no web page and no platform."""

    def test_start_loader_runs_the_game_without_a_page(self):
        with open(self.session.loader, "rb") as source:
            loader = source.read()
        run = self.start_launcher(exe="plain", config=False, files={
            "launcher.lua": LOCAL_LOADER_SCRIPT, "nimbo-demo-loader.dll": loader})
        self.until(lambda: self.game_running(), 60, "the local game drawing")
        self.until_logged("[MC] Show game window, game stage 0, mc type 2", 5)
        for stage in ("[MC] Show frame window", "[MC] Show web window", "[MC] Found game url"):
            self.check(not run.logged(stage), "a page stage ran: %r" % stage)
        self.check(self.driver.count(WEB_WINDOW) == 0, "a page window is shown")
        self.check(self.driver.count(FRAME_WINDOW) == 0, "a launcher window is shown")
        self.check(self.driver.visible(MAIN_WINDOW), "no main window")
        self.check(self.platform.requests() == [], "requests were made: %s" % self.platform.requests())
        # The script's texts as name=value pairs, in order; the empty one is
        # skipped, and one without "=" has no name, which ends the list.
        self.assertEqual(self.setups(), [("server", "local-1"), ("user", "player one")])

        # Refresh from the native menu: the loader is set up again.
        self.check(self.driver.run("post", MAIN_WINDOW, 0, WM_COMMAND, COMMAND_REFRESH, 0)[0] == 0,
                   "the menu command was not posted")
        self.until_logged("[MC] Refresh, re-initializing", 10)
        self.until(lambda: self.game_running(creates=2), 30, "the local game started again")
        self.check(run.game_count("delete") >= 1, "the first game was not deleted")
        self.assertEqual(self.setups(after_create=2), [("server", "local-1"), ("user", "player one")])
        self.check(not run.logged("[MC] Show web window"), "a page stage ran after the refresh")

    def setups(self, after_create=1):
        """The (key, value) setup calls after the given create call."""
        calls = self.run_.game_calls()
        created = [i for i, line in enumerate(calls) if line.startswith("create ")]
        pairs = []
        for line in calls[created[after_create - 1] + 1:]:
            if line.startswith("create "):
                break
            match = re.match(r'^setup "(.*)" "(.*)"$', line)
            if match:
                pairs.append(match.groups())
        return pairs

if __name__ == "__main__":
    unittest.main()
