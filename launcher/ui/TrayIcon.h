// The launcher's notification-area icon: one icon (id 0) on the main window,
// with the executable's icon (resource 101), the launcher title as tip and
// MSG_TRAY as its callback message. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include "Common/WideString.h"

namespace Nimbo
{

// The icon resource the tray shows (the executable's own icon).
constexpr int kTrayIconResource = 101;

// Adds the icon to `window`; the tip is cut to what the tip field holds.
// False when the shell refused it (for instance when the window has it
// already) or the window is null.
bool AddTrayIcon(HWND window, const _char* tip);
// Removes the icon of `window`; false when it had none.
bool RemoveTrayIcon(HWND window);

} // namespace Nimbo
