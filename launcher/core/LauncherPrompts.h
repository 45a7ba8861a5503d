// The launcher's tray icon, boss key and prompts wired to the core: the
// defaults of the exit and clean-cache seams, the main window's creation
// step (tray icon, boss key) and the boss-key settings hook. Windows only,
// UI thread only.
#pragma once

#include <windows.h>

#include "Common/WideString.h"

namespace Nimbo
{

// The clean-cache default (LauncherSeams::mCleanCache): the cache files of
// `appName` and the launcher's downloads in the data directory.
void CleanLauncherCache();

// The main window's creation step: the tray icon (tip = launcher title),
// then the boss key when it is enabled. Always true.
bool OnMainWindowCreated(HWND window);

// Installs the main window's creation step, the boss-key settings hook
// (register or unregister, then save "mcconfig.ini") and the prompts'
// clean-cache action.
void InstallTrayAndPrompts();

} // namespace Nimbo
