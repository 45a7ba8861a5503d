/*
 * Creates, runs and tears down the launcher's one main window, whose record is a function-local
 * static shared by every function here. CreateMainWindow registers the class, turns the settings
 * flags into styles, creates the window at most once, then runs the record's on-created hook, sets
 * the icon and builds the menu bar; DestroyMainWindow runs the destroy hook and undoes this.
 * MainWindowProc hands each message to HandleMainMessage, which handles the skinned title bar,
 * size limits, logo painting and menu commands before offering the message to the record's message
 * hook. PumpMessages is the message loop, either blocking for input or calling an idle callback
 * and sleeping for a time chosen by PumpSleepMilliseconds.
 */
#include "ui/MainWindow.h"

#include <windowsx.h>

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Platform/win32/WinText.h"
#include "ui/SkinDrawing.h"
#include "ui/TitleBarItems.h"

namespace Nimbo
{

const wchar_t kMainWindowClass[] = L"Nimbo Main Window";

MainWindow& GetMainWindow()
{
    static MainWindow window;
    return window;
}

namespace
{

// Set just before CreateWindowExW and cleared only by DestroyMainWindow, so a repeated
// CreateMainWindow reports whether the first attempt produced a window instead of creating again;
// after a failed creation it keeps returning false until DestroyMainWindow runs.
bool gCreated = false;

bool RegisterMainClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &MainWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(nullptr, IDI_WINLOGO);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kMainWindowClass;
    // A class already registered counts as success, because DestroyMainWindow never unregisters it
    // and a later creation must still work.
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// One top-level item per command: a bitmap item when the named bitmap resource loads, otherwise a
// text item (empty text when none is set). An empty list gives null, so the window gets no menu
// bar and AdjustWindowRectEx is told there is none.
HMENU BuildMenu(const std::vector<MenuCommand>& items)
{
    if (items.empty())
        return nullptr;
    HMENU menu = ::CreateMenu();
    if (menu == nullptr)
        return nullptr;
    for (const MenuCommand& item : items)
    {
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_FTYPE;
        info.wID = static_cast<UINT>(item.mId);
        HBITMAP bitmap = nullptr;
        if (!item.mBitmap.IsEmpty())
            bitmap = static_cast<HBITMAP>(::LoadImageW(::GetModuleHandleW(nullptr), AsWide(item.mBitmap.Text()),
                                                       IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
        if (bitmap != nullptr)
        {
            // The menu keeps a bitmap item's handle for as long as it lives.
            info.fMask |= MIIM_BITMAP;
            info.hbmpItem = bitmap;
        }
        else
        {
            info.fMask |= MIIM_STRING;
            // The pointer is only needed during InsertMenuItemW, which copies the string into the
            // menu.
            info.dwTypeData = const_cast<wchar_t*>(AsWide(item.mText.Text() != nullptr ? item.mText.Text() : u""));
        }
        info.fType = item.mRightJustify ? MFT_RIGHTJUSTIFY : 0;
        ::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &info);
    }
    return menu;
}

// Detaches the menu from the window before destroying it so the window never refers to a destroyed
// menu; bitmaps are deleted here because DestroyMenu does not free them.
void DestroyMenuAndBitmaps(MainWindow& record)
{
    if (record.mMenu == nullptr)
        return;
    if (record.mWindow != nullptr && ::GetMenu(record.mWindow) == record.mMenu)
        ::SetMenu(record.mWindow, nullptr);
    const int count = ::GetMenuItemCount(record.mMenu);
    for (int i = 0; i < count; ++i)
    {
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_BITMAP;
        if (::GetMenuItemInfoW(record.mMenu, static_cast<UINT>(i), TRUE, &info) && info.hbmpItem != nullptr &&
            reinterpret_cast<ULONG_PTR>(info.hbmpItem) > 11) // 1..11 are the predefined HBMMENU_* values
            ::DeleteObject(info.hbmpItem);
    }
    ::DestroyMenu(record.mMenu);
    record.mMenu = nullptr;
}

// Places the window so its sizing border lies just outside the work area of its monitor (the
// primary work area if no monitor info): a work area of 0,0 to 1920 by 1040 with a 4-pixel frame
// gives position -4,-4 and size 1928 by 1048.
void MaximiseIntoWorkArea(HWND window)
{
    const int cx = ::GetSystemMetrics(SM_CXFRAME), cy = ::GetSystemMetrics(SM_CYFRAME);
    RECT work{};
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info))
        work = info.rcWork;
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::SetWindowPos(window, nullptr, work.left - cx, work.top - cy, work.right - work.left + 2 * cx,
                   work.bottom - work.top + 2 * cy, SWP_NOSENDCHANGING | SWP_NOZORDER);
}

} // namespace

bool CreateMainWindow(const MainWindowSettings& settings)
{
    MainWindow& record = GetMainWindow();
    if (gCreated)
        return record.mWindow != nullptr;
    const int width = settings.mWidth, height = settings.mHeight;
    // Centred on the primary screen by the requested size: a 1920-pixel screen and width 800 give
    // x = 560.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    if (!RegisterMainClass())
    {
        Trace(u"[MC] Register main window class fail, error %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }

    const _dword flags = settings.mFlags;
    DWORD style = (flags & kMainCaption) ? WS_CAPTION : WS_POPUP;
    DWORD exStyle = 0;
    if (flags & kMainToolWindow)
        exStyle |= WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
    if (flags & kMainTopmost)
        exStyle |= WS_EX_TOPMOST;
    // The system caption buttons are only added when the title bar is not skinned, since skinned
    // title items replace them.
    if (!record.HasCustomTitleBar())
    {
        if (flags & kMainSystemMenu)
            style |= WS_SYSMENU;
        if (flags & kMainMaximiseBox)
            style |= WS_MAXIMIZEBOX;
        if (flags & kMainMinimiseBox)
            style |= WS_MINIMIZEBOX;
    }
    record.mResizable = (flags & kMainFixedSize) ? 0 : 1;
    if (record.mResizable)
        style |= WS_THICKFRAME;
    const bool child = (flags & kMainChild) != 0;
    // A child window drops every style chosen above, skips the size adjustment and is created
    // inside the parent from the settings.
    if (child)
    {
        style = WS_CHILD | WS_VISIBLE;
        exStyle = 0;
    }

    RECT outer{0, 0, width, height};
    // Turns the requested client size into the outer size for these styles, counting a menu bar
    // when the menu list is not empty.
    if (!child && !::AdjustWindowRectEx(&outer, style, settings.mMenu.empty() ? FALSE : TRUE, exStyle))
    {
        Trace(u"[MC] Adjust main window size fail, error %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    gCreated = true;
    record.mWindow = ::CreateWindowExW(
        exStyle, kMainWindowClass, AsWide(settings.mCaption.Text() != nullptr ? settings.mCaption.Text() : u""), style,
        x, y, outer.right - outer.left, outer.bottom - outer.top, child ? settings.mParent : nullptr, nullptr,
        ::GetModuleHandleW(nullptr), nullptr);
    if (record.mWindow == nullptr)
    {
        Trace(u"[MC] Create main window fail, error %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    record.mMainThread = ::GetCurrentThreadId();

    // Unless maximised, the window is moved to the centred position with width and height as its
    // outer size, replacing the adjusted size used at creation.
    if ((flags & kMainMaximised) == 0)
    {
        const unsigned handle = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(record.mWindow));
        Trace(u"[MC] Move main window 0x%x at creation to %d, %d, %d, %d", handle, x, y, width, height);
        ::MoveWindow(record.mWindow, x, y, width, height, TRUE);
        Trace(u"[MC] Move main window 0x%x at creation to %d, %d, %d, %d done", handle, x, y, width, height);
    }
    // A refusing on-created hook destroys the window and clears the record before the icon and
    // menu are set up.
    if (record.mOnCreated && !record.mOnCreated(record.mWindow))
    {
        DestroyMainWindow();
        return false;
    }
    HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
    if (icon != nullptr)
        ::SendMessageW(record.mWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // The items are kept so WM_COMMAND can map a command id back to its text and url.
    record.mMenuItems = settings.mMenu;
    record.mMenu = BuildMenu(settings.mMenu);
    if (record.mMenu != nullptr)
        ::SetMenu(record.mWindow, record.mMenu);
    // The tray icon and the boss hotkey belong to the core's on-created step.
    return true;
}

// The destroy hook still sees the live window; mWindow is cleared before DestroyWindow, so
// messages sent during destruction are no longer treated as the main window's. Also resets the
// record after a failed creation.
void DestroyMainWindow()
{
    MainWindow& record = GetMainWindow();
    if (record.mWindow != nullptr)
    {
        if (record.mOnDestroy)
            record.mOnDestroy(record.mWindow);
        DestroyMenuAndBitmaps(record);
        HWND window = record.mWindow;
        record.mWindow = nullptr;
        ::DestroyWindow(window);
    }
    record.mMenuItems.clear();
    gCreated = false;
}

namespace
{

LRESULT HandleMainMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    MainWindow& p = GetMainWindow();
    const bool isMain = window == p.mWindow && window != nullptr;
    switch (message)
    {
    case WM_SIZE:
        // Only a visible, resizable window with a skinned title bar is refitted, since without a
        // system caption the default maximised size would not match the work area.
        if (isMain && wparam == SIZE_MAXIMIZED && p.HasCustomTitleBar() && p.mResizable && ::IsWindowVisible(window))
            MaximiseIntoWorkArea(window);
        break;
    case WM_PAINT:
        // Without a visible logo WM_PAINT goes on to the message hook and the default procedure.
        if (p.mLogo && p.mLogoVisible)
        {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(window, &paint);
            if (dc != nullptr)
                DrawBackgroundLogo(dc, window, *p.mLogo);
            ::EndPaint(window, &paint);
        }
        break;
    case WM_GETMINMAXINFO:
        // The minimum tracking size applies only when both limits are non-zero.
        if (isMain && p.mMinWidth != 0 && p.mMinHeight != 0)
        {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = p.mMinWidth;
            info->ptMinTrackSize.y = p.mMinHeight;
        }
        break;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        // Returning 1 here stops the system menu from opening on a skinned title bar, and the
        // message hook never sees these messages.
        if (p.HasCustomTitleBar())
        {
            ::SendMessageW(p.mWindow, WM_CANCELMODE, 0, 0);
            return 1;
        }
        break;
    case WM_NCHITTEST: {
        LRESULT hit = ::DefWindowProcW(window, message, wparam, lparam);
        // Hits on the system caption buttons become plain caption hits, so only the skinned title
        // items act as buttons; this message returns before the message hook.
        if (isMain && p.HasCustomTitleBar() && (hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE))
            hit = HTCAPTION;
        // The skinned title is taller than the system's caption: below that
        // caption the default finds nothing, and the system then delivers no
        // press to the title items there. The whole band above the client
        // area is the title.
        if (isMain && p.HasCustomTitleBar() && hit == HTNOWHERE)
        {
            const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            POINT origin{0, 0};
            RECT outer{};
            // Example: client origin at screen y 130, window top at 100, a point at y 115 inside
            // the window rectangle becomes HTCAPTION.
            if (::ClientToScreen(window, &origin) && ::GetWindowRect(window, &outer) && point.y < origin.y &&
                ::PtInRect(&outer, point))
                hit = HTCAPTION;
        }
        return hit;
    }
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCMOUSELEAVE:
        // The title bar callback decides which non-client messages it consumes; when it returns
        // true its result is returned and the hook and default procedure are skipped.
        if (p.HasCustomTitleBar() && p.mTitleBar)
        {
            LRESULT result = 0;
            if (p.mTitleBar(window, message, wparam, lparam, &result))
                return result;
        }
        break;
    case WM_ERASEBKGND:
        // Never erased, so the background is left to WM_PAINT and the hook, and the hook is not
        // offered this message.
        return 0;
    case WM_COMMAND:
        if (p.mCommand)
        {
            const int id = LOWORD(wparam);
            // The first menu item with the matching id is reported; ids not in the list are
            // ignored.
            for (const MenuCommand& item : p.mMenuItems)
            {
                if (item.mId == id)
                {
                    p.mCommand(id, item.mText, item.mUrl);
                    break;
                }
            }
        }
        break;
    default:
        break;
    }

    // The message hook: WM_SETCURSOR of the main window only over its client area.
    const bool offer = !(message == WM_SETCURSOR && isMain && LOWORD(lparam) != HTCLIENT);
    if (offer && p.mMessageHook && p.mMessageHook(window, message, wparam, lparam))
        return 0;
    // Closing the main window frees the menu, the title images and the title items, then posts
    // WM_QUIT so PumpMessages returns; the default procedure still destroys the window afterwards.
    if (message == WM_CLOSE && isMain)
    {
        DestroyMenuAndBitmaps(p);
        p.mTitleLeft.reset();
        p.mTitleMiddle.reset();
        p.mTitleRight.reset();
        p.mTitleIcon.reset();
        GetTitleBarItems().Clear();
        ::PostQuitMessage(0);
    }
    // Clears the record once the window is fully gone, so later calls see no main window.
    if (message == WM_NCDESTROY && isMain)
        p.mWindow = nullptr;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return GuardBoundary("main window procedure", static_cast<LRESULT>(0),
                         [&] { return HandleMainMessage(window, message, wparam, lparam); });
}

// Sleeps 200 ms while minimised, 20 ms while another window has the foreground, and otherwise 10
// ms in fast mode or 0 ms.
DWORD PumpSleepMilliseconds(HWND window, bool fast)
{
    if (window != nullptr && ::IsIconic(window))
        return 200;
    if (window != nullptr && ::GetForegroundWindow() != window)
        return 20;
    return fast ? 10 : 0;
}

// All queued messages are handled before any idle work; key presses the pre-translate callback
// consumes are neither translated nor dispatched, and the loop returns the WM_QUIT exit code.
int PumpMessages(HWND window, const std::function<bool(DWORD)>& idle, bool fast, const PreTranslate& preTranslate)
{
    DWORD last = ::GetTickCount();
    for (;;)
    {
        MSG message;
        if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_KEYDOWN && preTranslate && preTranslate(message))
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            if (message.message == WM_QUIT)
                return static_cast<int>(message.wParam);
            continue;
        }
        // MWMO_INPUTAVAILABLE also wakes for input already seen by an earlier peek but still
        // queued.
        if (!idle)
        {
            // Nothing to do between messages: wait for the next one (or a
            // queued completion routine) instead of waking to look.
            ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
            continue;
        }
        const DWORD now = ::GetTickCount();
        // The idle callback gets the milliseconds since its previous call, or since the loop
        // started; unsigned subtraction keeps this right when GetTickCount wraps. Returning false
        // ends the loop with 0.
        if (!idle(now - last))
            return 0;
        last = now;
        ::SleepEx(PumpSleepMilliseconds(window, fast), TRUE);
    }
}

} // namespace Nimbo
