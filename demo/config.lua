-- The demo deployment: the demo platform (demo/platform/server.py) on its
-- fixed demo port, started as `server.py --port 47780 ...`. A platform on any
-- other port writes the same settings for its own port with --config-out;
-- put that file beside launcher.exe instead of this one.
-- The launcher runs this before its launcher script, which takes every global
-- set here in place of its own default.
title = "极光纪元"
appName = "NimboAurora"
entry = "http://127.0.0.1:47780/entry"
logout = "http://127.0.0.1:47780/logout"
servers = "http://127.0.0.1:47780/servers"
servers2 = ""
gamepage = "http://127.0.0.1:47780/game"
gamepage2 = ""
dlurl = "http://127.0.0.1:47780/download/"
weburl = "http://127.0.0.1:47780/site/web"
bbsurl = "http://127.0.0.1:47780/site/bbs"
chargeurl = "http://127.0.0.1:47780/site/charge"
faqurl = "http://127.0.0.1:47780/site/faq"
pluginurl = "http://127.0.0.1:47780/plugin/nimbosetup.exe"
mcurl = "http://127.0.0.1:47780/mc/launcher.exe"
mcmd5url = "http://127.0.0.1:47780/mc/launcher.md5"
-- Who is logged in, the current server, the server list and the chat address.
_launcher:setInfoServer("http://127.0.0.1:47780/serverinfo?sid={sid}", "sid", "", "status", "ok", "")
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
