/*
 * Supplies the launcher's defaults for the tray icon, the boss key and the clean-cache action, and
 * installs them into the main window, frame and prompt hooks. The creation hook set by
 * InstallTrayAndPrompts only affects a main window created after it runs. Each installed lambda
 * does its work inside GuardBoundary under a named label.
 */
#include "core/LauncherPrompts.h"

#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/StartupServices.h"
#include "ui/BossKey.h"
#include "ui/CleanCache.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TrayIcon.h"

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"

namespace Nimbo
{

void CleanLauncherCache()
{
    const WideString folder = GetDataDirectory();
    // The local loader's own package is kept by the loader that uses it; no
    // launcher has one yet.
    CleanCache(folder.Text(), GetLauncherState().mAppName.Text(), false);
}

bool OnMainWindowCreated(HWND window)
{
    const LauncherUiState& ui = GetLauncherUiState();
    const WideString& title = GetLauncherState().mTitle;
    // A null title becomes an empty tip. A failed tray icon is only logged, and creation still
    // reports success.
    if (!AddTrayIcon(window, title.Text() != _null ? title.Text() : u""))
        Trace(u"[MC] Add tray icon fail");
    if (ui.mBossEnabled)
        RegisterBossKey(window, ui.mBossHotkey);
    return true;
}

void InstallTrayAndPrompts()
{
    GetMainWindow().mOnCreated = [](HWND window) {
        // The guard's true is handed back as this hook's result.
        return GuardBoundary("main window creation", true, [&] { return OnMainWindowCreated(window); });
    };
    GetFrameHooks().mApplyBossKey = [](_dword hotkey, bool enabled) {
        GuardBoundary("boss key settings", [&] {
            HWND main = GetMainWindow().mWindow;
            if (main != _null)
            {
                // Disabling removes hotkey id 0, the same id Shutdown unregisters. The settings
                // file is saved in every case, even with no main window.
                if (enabled)
                    RegisterBossKey(main, hotkey);
                else
                    ::UnregisterHotKey(main, 0);
            }
            SaveBossKeySettings(kBossKeySettingsFile);
        });
    };
    GetPromptHooks().mCleanCache = [] {
        GuardBoundary("clean cache", [] {
            LauncherSeams& seams = GetLauncherSeams();
            // An unset seam only logs, so the prompt's action never fails outright.
            if (seams.mCleanCache)
                seams.mCleanCache();
            else
                Trace(u"[MC] Cache cleaning is not available in this build");
        });
    };
}

} // namespace Nimbo
