-- Demo deployment of Nimbo Launcher: the launcher window, its progress window
-- and its dialogs, drawn from the skins embedded in the demo build.
_launcher.title = "Nimbo Demo"
_launcher.appName = "NimboDemo"
_launcher.borderColor = 0x1E3A6E

-- The launcher window (slot 0 exists already: move and size it).
_launcher:resize(160, 120, 800, 520, 0)
_launcher:setBackground("DEMO_BG.PNG", 0)
_launcher:addMinimizeButton(728, 10, 28, 28, "MIN_N.PNG", "MIN_H.PNG", "MIN_P.PNG", 0)
_launcher:addCloseButton(760, 10, 28, 28, "CLOSE_N.PNG", "CLOSE_H.PNG", "CLOSE_P.PNG", 0)
_launcher:addLabel(1, 40, 440, 420, 28, "Welcome back, commander.", "Arial", 0xFFFFFF, 16, 0, 0)
_launcher:addLabel(2, 40, 472, 420, 22, "Server: Aurora (recommended)", "Arial", 0xC8D8FF, 11, 0, 0)
local start = _launcher:addUserButton(580, 430, 180, 56, "START_N.PNG", "START_H.PNG", "START_P.PNG", 1, 0)
if start then
    start.onClick = function(button) print("start pressed") end
end

-- The progress window shown while the launcher prepares itself.
_launcher:newFrameWin(6, "Nimbo Demo", 350, 300, 420, 120, 1)
_launcher:setBackground("PROGRESS_BG.PNG", 6)
_launcher:addLabel(1, 20, 28, 380, 22, "Preparing Nimbo Demo...", "Arial", 0xFFFFFF, 11, 0, 6)
_launcher:addProgressBar(2, 20, 72, 380, 14, "Arial", 0xFFFFFF, 9, 1, "BAR_FULL.PNG", "BAR_EMPTY.PNG", 6)

-- Dialogs: server switch, boss-key settings and the prompt.
_launcher:newFrameWin(1, "Switch server", 300, 200, 360, 220, 1)
_launcher:setBackground("DIALOG_BG.PNG", 1)
_launcher:addLabel(1, 20, 20, 320, 24, "Switch server", "Arial", 0xFFFFFF, 13, 0, 1)
_launcher:addComboBox(2, 20, 70, 320, 24, "Arial", 0x000000, 11, 0xFFFFFF, 1)
_launcher:addCloseButton(326, 8, 28, 28, "CLOSE_N.PNG", "CLOSE_H.PNG", "CLOSE_P.PNG", 1)

_launcher:newFrameWin(2, "Boss key", 300, 200, 360, 220, 1)
_launcher:setBackground("DIALOG_BG.PNG", 2)
_launcher:addLabel(1, 20, 20, 320, 24, "Boss key", "Arial", 0xFFFFFF, 13, 0, 2)
_launcher:addCheckBox(2, 20, 70, 16, 16, 2)
_launcher:addLabel(3, 44, 68, 280, 20, "Hide the game with a key", "Arial", 0xFFFFFF, 10, 0, 2)
_launcher:addHotkeyBox(4, 20, 110, 320, 24, "Arial", 0x000000, 11, 0xFFFFFF, 2)
_launcher:addCloseButton(326, 8, 28, 28, "CLOSE_N.PNG", "CLOSE_H.PNG", "CLOSE_P.PNG", 2)

-- The prompt: label 1 shows the question, the button confirms it (the
-- launcher then does what the question was about).
_launcher:setPrompts("Do you really want to quit Nimbo Demo?", "", "", "")
_launcher:newFrameWin(3, "Nimbo Demo", 300, 200, 360, 220, 1)
_launcher:setBackground("DIALOG_BG.PNG", 3)
_launcher:addLabel(1, 20, 60, 320, 60, "", "Arial", 0xFFFFFF, 12, 1, 3)
_launcher:addCloseButton(326, 8, 28, 28, "CLOSE_N.PNG", "CLOSE_H.PNG", "CLOSE_P.PNG", 3)
local confirm = _launcher:addUserButton(125, 150, 110, 36, "OK_N.PNG", "OK_H.PNG", "OK_P.PNG", 1, 3)
if confirm then
    confirm.onClick = function(button) _launcher:sendMsg(1127, 3, 0) end
end

print("demo launcher script loaded")
