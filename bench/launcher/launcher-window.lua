-- The launcher window of the start-up and idle measurements: the launcher
-- window (frame 0) as the player first sees it, 800 by 520 with a background
-- picture and a close button, and its embedded page at the bench's loopback
-- address. bench/launcher-bench.sh replaces @PAGE_URL@ with that address.
_launcher.title = "Nimbo Bench"
_launcher.appName = "NimboBench"
_launcher.useCurrentPath = true

_launcher:resize(160, 120, 800, 520, 0)
_launcher:setBackground("BENCH_BG.PNG", 0)
_launcher:addCloseButton(760, 10, 28, 28, "BENCH_CLOSE.PNG", "BENCH_CLOSE.PNG", "BENCH_CLOSE.PNG", 0)
_launcher:addLabel(1, 40, 440, 420, 28, "Bench launcher window", "Arial", 0xFFFFFF, 16, 0, 0)

-- The page, attached to the launcher window (kind 2) and shown once loaded.
-- Should the page not be made, the window still comes up, and says so.
local added, problem = pcall(function()
    _launcher:addWebWindow(20, 60, 760, 360, "@PAGE_URL@", 2, true, 0)
end)
if added then
    print("bench page added")
else
    print("bench page not added: " .. tostring(problem))
end
