// The boss key: a global hotkey (id 0 on the main window) that hides the
// main window, its pop-ups and the tray icon in one stroke and brings them
// back with the next; its settings file; and the hide/show toggle the tray
// icon shares. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "Common/WideString.h"

namespace Nimbo
{

// The settings file's name, in the launcher's current folder.
extern const _char kBossKeySettingsFile[];

// Unregisters hotkey 0 of `window`, then registers the boss key word there
// (low byte the virtual key; second byte HOTKEYF_SHIFT, HOTKEYF_CONTROL and
// HOTKEYF_ALT, translated to MOD_*). Other modifier bits and bits above the
// second byte are dropped with a log line. A word of 0 only unregisters.
// True when a hotkey is registered now; a refusal (a combination taken by
// another program) is logged, never shown to the player.
bool RegisterBossKey(HWND window, _dword hotkey);

// The settings file (8 bytes, little-endian: the 32-bit hotkey word, the
// enabled byte, 3 reserved bytes) into LauncherUiState. A missing, shorter
// or unreadable file leaves the settings as they are (false).
bool LoadBossKeySettings(const _char* path);
// Writes the settings anew: an existing file loses its attributes and is
// deleted first. False (logged) when it cannot be written.
bool SaveBossKeySettings(const _char* path);

// The pop-up windows of the web layer that the toggle hides with the main
// window.
struct PopupPage
{
    HWND mWindow = nullptr;
    const void* mContainer = nullptr;
    bool mPageDone = false;
    bool mReady = false;
};

struct PopupWindowHooks
{
    // The IM (chat) window, or a record with no window when there is none.
    std::function<PopupPage()> mImWindow;
    // Destroys the video/payment window when there is one.
    std::function<void()> mDestroyVideoWindow;
};
PopupWindowHooks& GetPopupWindowHooks();

// Hides everything or shows it again; with `withTray` (the boss key) the
// tray icon goes and comes with the window, without it (the tray icon's
// click, the title bar's tray button) it stays. Nothing happens while the
// launcher window (slot 0) is visible.
//  - hide (the main window is visible): the main window, the IM window (its
//    visibility remembered), the video/payment window (destroyed), frames 1
//    to 6;
//  - show: the main window (restored when minimised), the IM window when it
//    was visible before; the video/payment window stays gone.
void ToggleHidden(bool withTray);

// Hides the IM window (when there is one) with the browser windows' "Hide"
// line; minimising the main window takes it along.
void HideImWindow();

} // namespace Nimbo
