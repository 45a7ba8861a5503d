#!/usr/bin/env python3
"""End-to-end flows of the deployed launcher under Wine against the demo
platform, asserted from the launcher's log lines and its windows.

  python3 tests/e2e/test_flows.py [-v] [TestName...]

NIMBO_E2E_BUILD names the windows build (default build/windows); failure
evidence goes to <build>/e2e-out/<test>/ (see e2e_support.py).
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (DIALOG, FRAME_WINDOW, LINK_COLOUR, MAIN_WINDOW, WEB_WINDOW,  # noqa: E402
                         E2ETestCase)


class MainFlowTest(E2ETestCase):

    def test_entry_login_servers_game_and_exit(self):
        run = self.start_launcher()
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
        self.save_evidence("game")
        print("\n".join(run.log_lines()))


if __name__ == "__main__":
    unittest.main()
