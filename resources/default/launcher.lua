-- The default launcher script: reads the command line and the executable's
-- own name, chooses between the self-update steps, a web start and a game
-- start, and builds every window the player sees.
--
-- Deployment settings (addresses, title, application name) come from globals
-- that config.lua sets before this script runs; a setting config.lua leaves
-- unset keeps the default below.

local function setting(name, default)
    local value = rawget(_G, name)
    if value == nil then
        return default
    end
    if type(value) ~= "string" then
        print("config.lua: " .. name .. " is not text, the default is used")
        return default
    end
    return value
end

local site = "https://aurora.nimbo.example"
title = setting("title", "极光纪元")
appName = setting("appName", "NimboAurora")
dlurl = setting("dlurl", site .. "/download/")
entry = setting("entry", site .. "/entry")
logout = setting("logout", site .. "/logout")
servers = setting("servers", site .. "/servers")
servers2 = setting("servers2", "")
gamepage = setting("gamepage", site .. "/game")
gamepage2 = setting("gamepage2", "")
weburl = setting("weburl", site .. "/site/web")
bbsurl = setting("bbsurl", site .. "/site/bbs")
chargeurl = setting("chargeurl", site .. "/site/charge")
faqurl = setting("faqurl", site .. "/site/faq")
pluginurl = setting("pluginurl", site .. "/plugin/nimbosetup.exe")
mcurl = setting("mcurl", site .. "/mc/launcher.exe")
mcmd5url = setting("mcmd5url", site .. "/mc/launcher.md5")

-- Layout of the launcher window and its embedded page.
local bgw, bgh = 1200, 780
local webx, weby, webw, webh = 446, 284, 680, 370

DEFAULT_CURSOR = 0
HAND_CURSOR = 1
MSG_CS = 1124
MSG_LOGOFF = 1125
MSG_SETBOSS = 1126
MSG_CONFIRM = 1127
MSG_CLOSEFRM = 1128
MSG_SETUPPLUGIN = 1129
BOSS_WIN = 2
PLUGIN_WIN = 4
PLUGIN2_WIN = 5
COPYING_WIN = 6

-- Main window size for a screen, by width * height.
local screenSizes = {
    [480000] = {800, 500},
    [786432] = {1000, 700},
    [997056] = {1000, 800},
    [1228800] = {1100, 900},
    [1310720] = {1100, 900},
    [921600] = {1150, 650},
    [983040] = {1150, 650},
    [1024000] = {1150, 650},
    [1044480] = {1150, 650},
    [1049088] = {1350, 850},
    [1296000] = {1350, 850},
    [1440000] = {1350, 850},
    [1638400] = {1350, 850},
    [1764000] = {1350, 850},
    [2073600] = {1350, 850},
}

local L = _launcher
local screenW, screenH = L.screenWidth, L.screenHeight

-- Removes every occurrence of `what` (plain text, case-sensitive).
local function removeText(text, what)
    local out, from = "", 1
    while true do
        local at = string.find(text, what, from, true)
        if not at then
            return out .. string.sub(text, from)
        end
        out = out .. string.sub(text, from, at - 1)
        from = at + #what
    end
end

local function centred(w, h)
    return math.floor(((screenW or 0) - w) / 2), math.floor(((screenH or 0) - h) / 2)
end

-- 1. Names.
L.title = title
L.appName = appName
L.useCurrentPath = false

-- 2. Command line: a desktop shortcut unless told not to make one; the
-- switch travels on through the self-update chain.
local args = L.cmd or ""
if not string.find(string.lower(args), "/noshortcut", 1, true) then
    L:createShortcut(title)
else
    args = removeText(args, "/noshortcut")
    L.passArgs = "/noshortcut"
end

-- 3. A plug-in registration run does nothing else.
if string.find(string.lower(args), "/regserver", 1, true) then
    L:abort()
    return
end

-- 4. The copy and delete steps of a self-update.
if string.find(string.lower(args), "/copy", 1, true) then
    L:copyTo(removeText(args, "/copy "))
    args = ""
end
if string.find(string.lower(args), "/delete", 1, true) then
    L:deleteFile(removeText(args, "/delete "))
    args = ""
end

-- 5. Main window.
L.resizable = true
L.maximAtStart = true
L.borderWidth = 2
L.borderColor = 0x806142
L:setMinSize(970, 700)

-- 6. Custom title bar and its window buttons.
L:setCustomMenuBarMargins(24, 150, 97, 2)
L:setCustomTitleBarIcon("logo.png")
L:setCustomTitleBarBackground("bg_top_l.png", "bg_top_m.png", "bg_top_r.png")
L:addCustomTrayButton(4, "tray01.png", "tray02.png", "tray03.png")
L:addCustomMinButton(3, "mini01.png", "mini02.png", "mini03.png")
L:addCustomMaxButton(2, "max01.png", "max02.png", "max03.png")
L:addCustomRestoreButton(2, "restore01.png", "restore02.png", "restore03.png")
L:addCustomCloseButton(1, "gameclose01.png", "gameclose02.png", "gameclose03.png")

-- 7. Title-bar items: greeting, user, server drop-down on the left; chat,
-- refresh, site, forum and boss key on the right.
L:addCustomURLMenu(false, 1, 0, "", "user.png", "user.png", "user.png", "欢迎登录!", 3, "blur.png")
L:addCustomUserMenu(false, 2, "", "", "", "", "user_name", "logout_url", 2, "blur.png")
L:addCustomDropDownMenu(false, 3, "drop01.png", "drop02.png", "drop03.png", "server_name", "server_name", "server_url")
L:addCustomIMMenu(true, 7, "button_im_up.png", "button_im_hover.png", "button_im_up.png", "VIP专线", "gsurl", "", 2,
    "blur.png")
L:addCustomRefreshMenu(true, 6, "button_refresh_up.png", "button_refresh_hover.png", "button_refresh_up.png", "刷新", 2,
    "blur.png")
L:addCustomURLMenu(true, 3, 0, weburl, "button_web_up.png", "button_web_hover.png", "button_web_up.png", "官网", 2,
    "blur.png")
L:addCustomURLMenu(true, 2, 0, bbsurl, "button_bbs_up.png", "button_bbs_hover.png", "button_bbs_up.png", "论坛", 2,
    "blur.png")
L:addCustomBossMenu(true, 1, "BUTTON_BOSS_UP.png", "BUTTON_BOSS_hover.png", "BUTTON_BOSS_UP.png", "老板键", 2, "blur.png")

-- 8. The launcher window (frame 0).
L:resize(math.floor((screenW or 0) / 2) - bgw / 2, math.floor((screenH or 0) / 2) - bgh / 2, bgw, bgh, 0)
L:setBackground("bg.png", 0)
L:addCloseButton(1146, 148, 56, 45, "close1.png", "close2.png", "close3.png", 0)
L:addMinimizeButton(1106, 132, 40, 38, "min1.png", "min2.png", "min3.png", 0)
local clean = L:addUserButton(978, 692, 76, 29, "clear1.png", "clear2.png", "clear1.png", HAND_CURSOR, 0)
if clean then
    clean.onClick = function()
        L:cleanCache()
    end
end
local links = {{"web", weburl}, {"charge", chargeurl}, {"bbs", bbsurl}, {"faq", faqurl}}
for i, item in ipairs(links) do
    local name, address = item[1], item[2]
    local button = L:addUserButton(632 + (i - 1) * 120, 222, 110, 35, name .. "1.png", name .. "2.png", name .. "3.png",
        HAND_CURSOR, 0)
    if button then
        button.onClick = function()
            L:browse(address)
        end
    end
end

-- 9. Boss-key settings (frame 2).
local x, y = centred(349, 164)
L:newFrameWin(BOSS_WIN, "老板键", x, y, 349, 164, 2)
L:setBackground("setboss_bg.png", BOSS_WIN)
local bossOk = L:addUserButton(244, 54, 70, 26, "set_ok1.png", "set_ok2.png", "set_ok1.png", DEFAULT_CURSOR, BOSS_WIN)
if bossOk then
    bossOk.onClick = function()
        L:sendMsg(MSG_SETBOSS, BOSS_WIN, 0)
    end
end
L:addCloseButton(330, 3, 19, 19, "set_close1.png", "set_close2.png", "set_close1.png", BOSS_WIN)
L:addCheckBox(0, 136, 102, 15, 15, BOSS_WIN)
L:addHotkeyBox(0, 134, 54, 100, 26, "黑体", 0xFFF064, 12, 0xFFFF00, BOSS_WIN)

-- 10. Plug-in prompt (frame 4).
x, y = centred(554, 275)
L:newFrameWin(PLUGIN_WIN, title, x, y, 554, 275, 0)
L:setBackground("plugin1_bg.png", PLUGIN_WIN)
local pluginOk = L:addUserButton(290, 172, 128, 31, "plugin1_ok1.png", "plugin1_ok2.png", "plugin1_ok3.png",
    DEFAULT_CURSOR, PLUGIN_WIN)
if pluginOk then
    pluginOk.onClick = function()
        L:sendMsg(MSG_SETUPPLUGIN, PLUGIN_WIN, 0)
    end
end
L:addCloseButton(518, 40, 20, 18, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png", PLUGIN_WIN)

-- 11. Plug-in notice (frame 5): the picture itself closes it.
L:newFrameWin(PLUGIN2_WIN, title, x, y, 554, 275, 0)
L:setBackground("plugin2_bg.png", PLUGIN2_WIN)
L:addCloseButton(518, 40, 20, 18, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png", PLUGIN2_WIN)
L:addCloseButton(0, 33, 356, 205, "plugin2_close.png", "plugin2_close.png", "plugin2_close.png", PLUGIN2_WIN)

-- 12. Progress window (frame 6).
x, y = centred(550, 275)
L:newFrameWin(COPYING_WIN, title, x, y, 550, 275, 1)
L:setBackground("copybg.png", COPYING_WIN)
L:addCloseButton(518, 40, 20, 18, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png", COPYING_WIN)
L:addProgressBar(0, 283, 162, 165, 14, "黑体", 0xFFFFFF, 14, 1, "copypg1.png", "copypg2.png", COPYING_WIN)

-- 13. The embedded loader package and the game pages.
L:setLoader("nimbo3d.lod")
L:setQuietURLs(gamepage, gamepage2)

-- 14. Start: an address on the command line, else the executable's name.
local function openPage(address)
    L:addWebWindow(webx, weby, webw, webh, address, 2, true, 0)
end

if #args > 3 then
    local cmd = string.match(args, "^[^ ]*")
    -- Plain text search: as a pattern, an address with a hyphen (as in
    -- "my-platform.example") would not even find itself.
    local isFrame = false
    for _, address in ipairs({entry, logout, servers, servers2}) do
        if address ~= "" and string.find(cmd, address, 1, true) then
            isFrame = true
        end
    end
    if isFrame then
        L:setFrameURLs(entry, logout, servers, servers2)
        L:setExitURL(servers)
        openPage(cmd)
    else
        L:startGame(cmd)
    end
else
    local exename = string.gsub(L.exeName or "", "(%[%d%])", "")
    L:setFrameURLs(entry, logout, servers, servers2)
    L:setFrameURLs(dlurl)
    L:setExitURL(servers)
    L:checkMC(mcurl, mcmd5url)
    local channel = string.match(exename, "^[^-]*-(.*)%.exe$")
    local code = string.match(exename, "^[^-]*_(.*)%.exe$")
    if channel then
        openPage(dlurl .. channel)
    elseif code then
        local eno = string.sub(code, 1, 10)
        local mac = L:getMACAddress() or ""
        L.fileName = appName .. "_" .. eno
        openPage(entry .. "?eno=" .. eno .. "&mac=" .. mac)
    else
        openPage(entry)
    end
end

-- 15. Where the browser plug-in installer comes from.
L:setupPlugin(pluginurl)

-- 16. Main window size for this screen.
if not screenW or not screenH or screenW == 0 or screenH == 0 then
    L.width = 700
    L.height = 550
else
    local size = screenSizes[screenW * screenH] or {1000, 700}
    L.width = size[1]
    L.height = size[2]
end
