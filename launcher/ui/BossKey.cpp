/*
 * Registers the boss hotkey, moves its 8-byte settings file into and out of LauncherUiState, and
 * hides or shows the main window and its pop-ups together. RegisterBossKey turns the stored hotkey
 * word into a RegisterHotKey call on the main window. ToggleHidden and HideImWindow reach the IM
 * window and the video window only through PopupWindowHooks. ToggleHidden keeps one flag from a
 * hide to the next show, so the IM window comes back only if it was showing.
 */
#include "ui/BossKey.h"

#include <commctrl.h>

#include "Common/Log.h"
#include "Platform/File.h"
#include "Platform/win32/WinText.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

namespace Nimbo
{

const _char kBossKeySettingsFile[] = u"mcconfig.ini";

namespace
{

// The id used for both RegisterHotKey and UnregisterHotKey, so each registration replaces the
// previous boss key on the same window.
constexpr int kBossHotkeyId = 0;
constexpr int kSettingsSize = 8;

// Whether the IM window was visible when the toggle hid it.
bool gImWasVisible = false;

// Turns a pointer into an unsigned number for the log line's %x fields.
unsigned Number(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer));
}

// The browser windows' show/hide line.
void LogPage(const _char* verb, const PopupPage& page, bool forced)
{
    Trace(u"[MC] %ls page 0x%x in window 0x%x, pagedone %d, ready %d, force %d", verb, Number(page.mContainer),
          Number(page.mWindow), page.mPageDone ? 1 : 0, page.mReady ? 1 : 0, forced ? 1 : 0);
}

// With no hook the record is empty. A handle that no longer names a window is cleared, so callers
// only have to test for null.
PopupPage ImWindow()
{
    PopupWindowHooks& hooks = GetPopupWindowHooks();
    PopupPage page = hooks.mImWindow ? hooks.mImWindow() : PopupPage();
    if (page.mWindow != nullptr && !::IsWindow(page.mWindow))
        page.mWindow = nullptr;
    return page;
}

bool IsVisible(HWND window)
{
    return window != nullptr && ::IsWindowVisible(window) != FALSE;
}

} // namespace

PopupWindowHooks& GetPopupWindowHooks()
{
    static PopupWindowHooks hooks;
    return hooks;
}

bool RegisterBossKey(HWND window, _dword hotkey)
{
    // Without a window the hotkey would belong to the thread, and its
    // WM_HOTKEY would reach no window procedure.
    if (window == nullptr)
    {
        Trace(u"[MC] The boss key 0x%x needs the main window", static_cast<unsigned>(hotkey));
        return false;
    }
    ::UnregisterHotKey(window, kBossHotkeyId);
    if (hotkey == 0)
        return false;
    // Example: the word 0x0241 gives modifiers 0x02 (HOTKEYF_CONTROL) and key 0x41, registered as
    // MOD_CONTROL with virtual key 0x41. The word 0x0841 sets bit 0x08 of the modifier byte
    // instead, which is not Shift, Ctrl or Alt. The log line then reports bits 0x0800, and the key
    // is registered with no modifier.
    const unsigned modifiers = (hotkey >> 8) & 0xFF;
    const unsigned known = HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT;
    if ((modifiers & ~known) != 0 || (hotkey >> 16) != 0)
        Trace(u"[MC] Boss key 0x%.8x: bits 0x%.8x are not Shift, Ctrl or Alt and are ignored",
              static_cast<unsigned>(hotkey), static_cast<unsigned>(hotkey & ~(known << 8 | 0xFFu)));
    UINT mod = 0;
    if (modifiers & HOTKEYF_SHIFT)
        mod |= MOD_SHIFT;
    if (modifiers & HOTKEYF_CONTROL)
        mod |= MOD_CONTROL;
    if (modifiers & HOTKEYF_ALT)
        mod |= MOD_ALT;
    const UINT key = hotkey & 0xFF;
    if (!::RegisterHotKey(window, kBossHotkeyId, mod, key))
    {
        Trace(u"[MC] Register boss key 0x%x fail, error %u", static_cast<unsigned>(hotkey),
              static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return true;
}

bool LoadBossKeySettings(const _char* path)
{
    File file;
    if (path == nullptr || !file.OpenRead(path))
        return false;
    _byte bytes[kSettingsSize] = {};
    if (!file.Read(bytes, sizeof(bytes)))
        return false; // shorter than 8 bytes, or unreadable
    LauncherUiState& ui = GetLauncherUiState();
    // Little-endian: bytes 41 02 00 00 01 give the hotkey 0x0241 with the key enabled, and bytes 5
    // to 7 are not used. Nothing is assigned until both the open and the read succeed, so a failed
    // load leaves the state untouched.
    ui.mBossHotkey = static_cast<_dword>(bytes[0]) | (static_cast<_dword>(bytes[1]) << 8) |
                     (static_cast<_dword>(bytes[2]) << 16) | (static_cast<_dword>(bytes[3]) << 24);
    ui.mBossEnabled = bytes[4] != 0;
    return true;
}

bool SaveBossKeySettings(const _char* path)
{
    if (path == nullptr || path[0] == 0)
        return false;
    // Clearing the attributes lets a read-only or hidden file be deleted before the new one is
    // written. A folder with that name is refused instead.
    const DWORD attributes = ::GetFileAttributesW(AsWide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            Trace(u"[MC] The boss key settings cannot replace the folder %ls", path);
            return false;
        }
        ::SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(AsWide(path));
    }
    const LauncherUiState& ui = GetLauncherUiState();
    const _dword hotkey = ui.mBossHotkey;
    // The layout LoadBossKeySettings reads: hotkey 0x0241, enabled, is written as 41 02 00 00 01
    // 00 00 00.
    const _byte bytes[kSettingsSize] = {static_cast<_byte>(hotkey),
                                        static_cast<_byte>(hotkey >> 8),
                                        static_cast<_byte>(hotkey >> 16),
                                        static_cast<_byte>(hotkey >> 24),
                                        static_cast<_byte>(ui.mBossEnabled ? 1 : 0),
                                        0,
                                        0,
                                        0};
    if (!WriteWholeFile(path, bytes, kSettingsSize))
    {
        Trace(u"[MC] The boss key settings could not be written to %ls", path);
        return false;
    }
    return true;
}

void ToggleHidden(bool withTray)
{
    FrameWindow* launcher = GetFrame(kLauncherFrame);
    if (launcher != nullptr && IsVisible(launcher->mWindow))
        return;
    HWND main = GetMainWindow().mWindow;
    if (main == nullptr)
        return;
    PopupWindowHooks& hooks = GetPopupWindowHooks();
    if (IsVisible(main))
    {
        if (withTray)
            RemoveTrayIcon(main);
        ::ShowWindow(main, SW_HIDE);
        const PopupPage im = ImWindow();
        // Reset before looking, so a missing IM window cannot leave behind an older true for the
        // next show to act on.
        gImWasVisible = false;
        if (im.mWindow != nullptr)
        {
            gImWasVisible = IsVisible(im.mWindow);
            LogPage(u"Hide", im, false);
            ::ShowWindow(im.mWindow, SW_HIDE);
        }
        if (hooks.mDestroyVideoWindow)
            hooks.mDestroyVideoWindow();
        // Slots 1 to 6 are only hidden, not destroyed, and the show branch does not bring them
        // back.
        for (int slot = kServerSwitchFrame; slot <= kProgressFrame; ++slot)
        {
            FrameWindow* frame = GetFrame(slot);
            if (frame != nullptr && frame->mWindow != nullptr)
                ::ShowWindow(frame->mWindow, SW_HIDE);
        }
        return;
    }
    if (withTray)
    {
        const WideString& title = GetLauncherUiState().mTitle;
        AddTrayIcon(main, title.Text() != nullptr ? title.Text() : u"");
    }
    ::ShowWindow(main, SW_SHOW);
    ::UpdateWindow(main);
    if (::IsIconic(main))
        ::ShowWindow(main, SW_RESTORE);
    if (gImWasVisible)
    {
        // Cleared before showing, so a later show that follows a hide without an IM window does
        // not show it again.
        gImWasVisible = false;
        const PopupPage im = ImWindow();
        if (im.mWindow != nullptr)
        {
            LogPage(u"Show", im, true);
            ::ShowWindow(im.mWindow, SW_SHOW);
        }
    }
}

void HideImWindow()
{
    const PopupPage im = ImWindow();
    if (im.mWindow == nullptr)
        return;
    LogPage(u"Hide", im, false);
    ::ShowWindow(im.mWindow, SW_HIDE);
}

} // namespace Nimbo
