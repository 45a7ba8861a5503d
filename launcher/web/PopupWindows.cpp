/*
 * Keeps two remembered handles, one for the chat window and one for the video window, and reaches
 * their records only through Live. Live forgets a handle whose record is gone, so a destroyed
 * window is never used and the next request makes a new one. Both windows are made with
 * CreateWebWindow, styled from their settings, have three site options cleared and are navigated.
 * The chat window hides on close and is placed under its title-bar item; the video window is kept
 * topmost and docked at an offset from the main window. InstallPopupWindowHooks gives the boss key
 * a snapshot of the chat window and the video window's destroy call.
 */
#include "web/PopupWindows.h"

#include <algorithm>

#include "ui/BossKey.h"
#include "ui/TitleBar.h"

#include "Common/Log.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

HWND gImWindow = nullptr;
HWND gVideoWindow = nullptr;

// Gives an empty text in place of a string with no buffer, so trace lines and window titles always
// get a valid pointer.
const _char* Text(const WideString& text)
{
    return text.Text() != nullptr ? text.Text() : u"";
}

// The record of a window made here, or null once it is gone.
WebWindow* Live(HWND& window)
{
    // Clearing the remembered handle here means later lookups start from null and the callers make
    // a new window.
    WebWindow* record = FindWebWindow(window);
    if (record == nullptr)
        window = nullptr;
    return record;
}

// Needs mWindow to be set, so it runs only after CreateWebWindow succeeded; image paths that fail
// to load leave null images, which the caption painting handles.
void ApplyStyle(WebWindow& window, const CaptionStyle& style)
{
    window.mStyle = style;
    window.mCaptionImage = LoadSkinImage(style.mCaptionImage.Text());
    window.mCloseNormal = LoadSkinImage(style.mCloseNormal.Text());
    window.mCloseHover = LoadSkinImage(style.mCloseHover.Text());
    // The caption area changes with the image.
    ::SetWindowPos(window.mWindow, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Goes through SetSiteOption, which does nothing for a window without a browser host.
void ClearPopupOptions(WebWindow& window)
{
    SetSiteOption(&window, L'm');
    SetSiteOption(&window, L's');
    SetSiteOption(&window, L'c');
}

// The window gets the configured size at the place from ImWindowPlace; gImWindow is set before
// navigation so GetImWindow finds it while the page loads. CreateWebWindow does not show this
// kind, so it stays hidden until toggled, and focus goes back to the main window.
WebWindow* CreateImWindow(HWND main, const WideString& url, const WideString& caption)
{
    const PopupSettings& settings = GetImSettings();
    const POINT place = ImWindowPlace(main, settings.mWidth);
    Trace(u"[MC] Open IM window: %ls, %ls, xy(%d, %d), wh(%d, %d)", Text(url), Text(caption), place.x, place.y,
          settings.mWidth, settings.mHeight);
    WebWindow* window = CreateWebWindow(kWebImWindow, main, place.x, place.y, settings.mWidth, settings.mHeight);
    if (window == nullptr)
        return nullptr;
    gImWindow = window->mWindow;
    ApplyStyle(*window, settings.mStyle);
    ClearPopupOptions(*window);
    // Makes CloseCaptioned hide this window instead of destroying it.
    window->mHideOnClose = true;
    ::SetWindowTextW(window->mWindow, AsWide(Text(caption)));
    Navigate(window, url);
    if (main != nullptr)
        ::SetFocus(main);
    return window;
}

} // namespace

// One settings object per window kind for the whole process, filled by the callers before windows
// are made.
PopupSettings& GetImSettings()
{
    static PopupSettings settings;
    return settings;
}

PopupSettings& GetVideoSettings()
{
    static PopupSettings settings;
    return settings;
}

// A nonzero x or y is used as given. Example with both 0: item left 900 and bottom 40, main right
// 1000, width 300 gives x = min(900, 1000 - 300 - 6) = 694, so (694, 40); with no item or main
// rectangle and a 1920 screen it gives (1590, 60).
POINT ImWindowPlaceFor(int x, int y, const RECT* item, const RECT* main, int width, int screenWidth)
{
    if (x != 0 || y != 0)
        return POINT{x, y};
    if (item != nullptr && main != nullptr)
        return POINT{std::min(static_cast<int>(item->left), static_cast<int>(main->right) - width - 6), item->bottom};
    return POINT{screenWidth - width - 30, 60};
}

POINT ImWindowPlace(HWND main, int width)
{
    const PopupSettings& settings = GetImSettings();
    RECT item;
    RECT bounds;
    // A missing title item or main window rectangle passes null, which selects the screen-corner
    // fallback.
    const bool haveItem = GetTitleItemRect(kImItemId, &item);
    const bool haveMain = main != nullptr && ::GetWindowRect(main, &bounds);
    return ImWindowPlaceFor(settings.mX, settings.mY, haveItem ? &item : nullptr, haveMain ? &bounds : nullptr, width,
                            ::GetSystemMetrics(SM_CXSCREEN));
}

WebWindow* GetImWindow()
{
    return Live(gImWindow);
}

void ToggleImWindow(HWND main, const WideString& url, const WideString& caption)
{
    // A visible, not minimised window is hidden. Any other existing window stops the item's
    // flashing, is moved to its place using its own width, is shown forced, restored if minimised
    // and brought to the front. With no window, an empty url does nothing.
    WebWindow* window = GetImWindow();
    if (window != nullptr)
    {
        if (::IsWindowVisible(window->mWindow) && !::IsIconic(window->mWindow))
        {
            HideBrowserWindow(*window);
            return;
        }
        StopItemFlash();
        const POINT place = ImWindowPlace(main, window->mWidth);
        ::SetWindowPos(window->mWindow, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowBrowserWindow(*window, true);
        if (::IsIconic(window->mWindow))
            ::ShowWindow(window->mWindow, SW_RESTORE);
        ::SetForegroundWindow(window->mWindow);
        return;
    }
    if (!url.IsEmpty())
        CreateImWindow(main, url, caption);
}

void ReplaceImWindow(HWND main, const WideString& url, const WideString& caption)
{
    if (WebWindow* old = GetImWindow())
        DestroyWebWindow(old);
    // Reset even when no window was live, so the new window (made hidden, as the chat kind is)
    // becomes the remembered one.
    gImWindow = nullptr;
    if (!url.IsEmpty())
        CreateImWindow(main, url, caption);
}

WebWindow* GetVideoWindow()
{
    return Live(gVideoWindow);
}

bool OpenVideoWindow(HWND main, int x, int y, int width, int height, const WideString& title, const WideString& url)
{
    // An existing window is only raised; its address and position stay as they are.
    if (WebWindow* window = GetVideoWindow())
    {
        ShowBrowserWindow(*window, true);
        if (::IsIconic(window->mWindow))
            ::ShowWindow(window->mWindow, SW_RESTORE);
        ::SetForegroundWindow(window->mWindow);
        return ::IsWindowVisible(window->mWindow) != FALSE;
    }
    if (url.IsEmpty())
        return false;
    // CreateWebWindow takes x and y for this kind relative to the main window's top-left corner.
    WebWindow* window = CreateWebWindow(kWebVideoWindow, main, x, y, width, height);
    if (window == nullptr)
        return false;
    gVideoWindow = window->mWindow;
    ApplyStyle(*window, GetVideoSettings().mStyle);
    ClearPopupOptions(*window);
    ::SetWindowTextW(window->mWindow, AsWide(Text(title)));
    Navigate(window, url);
    window->mTopmost = true;
    ::SetWindowPos(window->mWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // ShowBrowserWindow makes the window visible only once mPageDone or mReady is set, so the
    // result can be false right after creation; the window then appears when its page becomes
    // ready with mShow set.
    ShowBrowserWindow(*window, false);
    if (main != nullptr)
        ::SetFocus(main);
    return ::IsWindowVisible(window->mWindow) != FALSE;
}

void DestroyVideoWindow()
{
    if (WebWindow* window = GetVideoWindow())
        DestroyWebWindow(window);
    gVideoWindow = nullptr;
}

void KeepVideoWindowOnTop(bool active)
{
    WebWindow* window = GetVideoWindow();
    if (window == nullptr)
        return;
    // mTopmost keeps the state that was last applied.
    window->mTopmost = active;
    ::SetWindowPos(window->mWindow, active ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void DockVideoWindow()
{
    WebWindow* window = GetVideoWindow();
    // mDockX and mDockY are the offsets recorded after each move; a minimised main window's
    // rectangle is not its normal place, so nothing moves then.
    if (window == nullptr || window->mParent == nullptr || ::IsIconic(window->mParent))
        return;
    RECT main;
    if (!::GetWindowRect(window->mParent, &main))
        return;
    ::SetWindowPos(window->mWindow, nullptr, main.left + window->mDockX, main.top + window->mDockY, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void InstallPopupWindowHooks()
{
    PopupWindowHooks& hooks = GetPopupWindowHooks();
    // With no chat window the hook returns a page with its default fields.
    hooks.mImWindow = [] {
        PopupPage page;
        if (WebWindow* window = GetImWindow())
        {
            page.mWindow = window->mWindow;
            page.mContainer = window->Container();
            page.mPageDone = window->mPageDone;
            page.mReady = window->mReady;
        }
        return page;
    };
    hooks.mDestroyVideoWindow = &DestroyVideoWindow;
}

} // namespace Nimbo
