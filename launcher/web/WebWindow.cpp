/*
 * Each WebWindow record belongs to its window. CreateWebWindow allocates it, adds it to
 * gLiveWindows, stores it in the window's user data and asks the factory for a browser host;
 * WM_NCDESTROY closes the host, unlists the record and deletes it. FindWebWindow and HostOf accept
 * a record only while it is listed and its handle matches, so stale pointers and handles resolve
 * to null. The host's navigation messages set mReady and mPageDone and run the page callbacks, and
 * a window asked to show becomes visible only once its page is ready. The chat and video kinds
 * paint their own border, caption and close button, and a page list maps ids to child pages of the
 * main window that are shown one at a time.
 */
#include "web/WebWindow.h"

#include <algorithm>

#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "web/EngineChoice.h"

#include "Common/Log.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

// TranslateBrowserAccelerator also compares window class names with this one to find a web window
// among a window's ancestors.
const wchar_t kWebWindowClass[] = L"Nimbo Web Window";

namespace
{

// Every record made by CreateWebWindow that has not reached WM_NCDESTROY; IsLive searches it
// linearly.
std::vector<WebWindow*> gLiveWindows;

// Keeps the low 32 bits of a pointer for the %x fields of trace lines.
unsigned Number(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer));
}

bool IsLive(const WebWindow* window)
{
    return window != nullptr && std::find(gLiveWindows.begin(), gLiveWindows.end(), window) != gLiveWindows.end();
}

BrowserHost* HostOf(WebWindow* window)
{
    return IsLive(window) ? window->mHost.get() : nullptr;
}

bool IsVisible(HWND window)
{
    return window != nullptr && ::IsWindowVisible(window) != FALSE;
}

bool IsCaptioned(const WebWindow& window)
{
    // Only these two kinds get the non-client handling in HandleCaptionMessage.
    return window.mKind == kWebImWindow || window.mKind == kWebVideoWindow;
}

// The caption height of a captioned window: its image's, else the system's.
int CaptionHeight(const WebWindow& window)
{
    if (window.mCaptionImage && window.mCaptionImage->Height() > 0)
        return window.mCaptionImage->Height();
    const int system = ::GetSystemMetrics(SM_CYCAPTION);
    // 27 is used when the system metric is zero or negative.
    return system > 0 ? system : 27;
}

void DrawImage(HDC dc, const SkinImage* image, int x, int y, int width, int height)
{
    // Null images, images without a bitmap and empty sizes draw nothing; GDI+ stretches the bitmap
    // to the given width and height.
    if (image == nullptr || image->Bitmap() == nullptr || width <= 0 || height <= 0)
        return;
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(image->Bitmap(), x, y, width, height);
}

void DrawCloseButton(WebWindow& window, HDC dc, int windowWidth)
{
    // The hover image is used only while hot and when one was loaded, else the normal image.
    const SkinImage* image =
        window.mCloseHot && window.mCloseHover ? window.mCloseHover.get() : window.mCloseNormal.get();
    if (image == nullptr)
    {
        // An empty rectangle makes the close hit tests in HandleCaptionMessage miss.
        window.mCloseRect = RECT{0, 0, 0, 0};
        return;
    }
    // Placed from the right edge. Example: window width 400, mCloseRight 30, border 3 gives x =
    // 367; mCloseRect is rewritten on every draw, so hit tests use the last painted place.
    const int x = windowWidth - window.mStyle.mCloseRight - window.mBorder;
    const int y = window.mStyle.mCloseTop + window.mBorder;
    window.mCloseRect = RECT{x, y, x + image->Width(), y + image->Height()};
    DrawImage(dc, image, x, y, image->Width(), image->Height());
}

// Border, caption image, caption text and close button, in window coordinates.
void PaintCaption(WebWindow& window)
{
    // GetWindowDC draws in window coordinates, so the origin is the frame's top-left and not the
    // client area's.
    HDC dc = ::GetWindowDC(window.mWindow);
    if (dc == nullptr)
        return;
    RECT bounds;
    ::GetWindowRect(window.mWindow, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const int border = window.mBorder;
    HBRUSH brush = ::CreateSolidBrush(ToGdiColour(window.mStyle.mBorderColour));
    const RECT bands[] = {{0, 0, width, border},
                          {0, height - border, width, height},
                          {0, 0, border, height},
                          {width - border, 0, width, height}};
    for (const RECT& band : bands)
        ::FillRect(dc, &band, brush);
    const int captionHeight = CaptionHeight(window);
    // The caption image is stretched over the full width between the borders; without an image the
    // caption band gets the border colour.
    if (window.mCaptionImage)
        DrawImage(dc, window.mCaptionImage.get(), border, border, width - 2 * border, captionHeight);
    else
    {
        const RECT caption = {border, border, width - border, border + captionHeight};
        ::FillRect(dc, &caption, brush);
    }
    ::DeleteObject(brush);

    // At most 511 characters of the title are drawn.
    wchar_t text[512] = {};
    ::GetWindowTextW(window.mWindow, text, 512);
    LOGFONTW font = {};
    // A negative height selects fonts by character height, here 12 units.
    font.lfHeight = -12;
    font.lfWeight = FW_NORMAL;
    // Captions are Chinese text first: a face that lacks it falls back to one that has it.
    font.lfCharSet = GB2312_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    const WideString& face = window.mStyle.mFontFace;
    // An empty face name leaves the face choice to GDI within the requested character set.
    lstrcpynW(font.lfFaceName, AsWide(face.Text() != nullptr ? face.Text() : u""), LF_FACESIZE);
    HFONT handle = ::CreateFontIndirectW(&font);
    HGDIOBJ old = ::SelectObject(dc, handle);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ToGdiColour(window.mStyle.mTextColour));
    // Inset 8 by 4 from the border, cut with an ellipsis, and with & drawn literally.
    RECT textRect = {border + 8, border + 4, width - 2 * border, border + captionHeight};
    ::DrawTextW(dc, text, -1, &textRect, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::DeleteObject(handle);

    // Drawn last so the button lies over the caption image.
    DrawCloseButton(window, dc, width);
    ::ReleaseDC(window.mWindow, dc);
}

// A point in screen coordinates, relative to the window's top-left corner.
POINT WindowPoint(HWND handle, LPARAM lparam)
{
    RECT bounds;
    ::GetWindowRect(handle, &bounds);
    // Non-client mouse messages carry screen coordinates; the short casts keep negative values on
    // monitors left of or above the primary one, and the result matches mCloseRect.
    return POINT{static_cast<short>(LOWORD(lparam)) - bounds.left, static_cast<short>(HIWORD(lparam)) - bounds.top};
}

void RedrawCloseButton(WebWindow& window, bool hot)
{
    // Only a change of hover state redraws, and only the close button, so mouse moves over the
    // caption do not repaint it all.
    if (window.mCloseHot == hot)
        return;
    window.mCloseHot = hot;
    HDC dc = ::GetWindowDC(window.mWindow);
    if (dc == nullptr)
        return;
    RECT bounds;
    ::GetWindowRect(window.mWindow, &bounds);
    DrawCloseButton(window, dc, bounds.right - bounds.left);
    ::ReleaseDC(window.mWindow, dc);
}

// Hide-on-close windows only hide (and let the main window clear its blur);
// the others close.
void CloseCaptioned(WebWindow& window)
{
    if (window.mHideOnClose)
    {
        HideBrowserWindow(window);
        // The parent gets kMsgClearBlur because the hidden window no longer covers it.
        if (window.mParent != nullptr)
            ::SendMessageW(window.mParent, kMsgClearBlur, 0, 0);
        return;
    }
    ::DestroyWindow(window.mWindow);
}

// Kind 4 stays inside the main window: g = 10 when it is maximised, else 0;
// the right and bottom limits win over the left and top ones.
void KeepInsideMainWindow(const WebWindow& window, WINDOWPOS& position)
{
    HWND main = window.mParent;
    if (main == nullptr)
        return;
    RECT bounds;
    if (!::GetWindowRect(main, &bounds))
        return;
    RECT own;
    ::GetWindowRect(window.mWindow, &own);
    // The requested position and size are used unless SWP_NOMOVE or SWP_NOSIZE ask to keep the
    // current ones.
    int x = (position.flags & SWP_NOMOVE) != 0 ? own.left : position.x;
    int y = (position.flags & SWP_NOMOVE) != 0 ? own.top : position.y;
    const int width = (position.flags & SWP_NOSIZE) != 0 ? own.right - own.left : position.cx;
    const int height = (position.flags & SWP_NOSIZE) != 0 ? own.bottom - own.top : position.cy;
    // Example: main (0, 0, 1000, 800) not maximised, window 300 by 200 requested at (-50, 20): x =
    // max(-50, 0) = 0, y = max(20, 50) = 50, then min(0, 700) = 0 and min(50, 600) = 50, so (0,
    // 50).
    const int g = ::IsZoomed(main) ? 10 : 0;
    x = std::max(x, static_cast<int>(bounds.left) + g);
    y = std::max(y, static_cast<int>(bounds.top) + g + 50);
    x = std::min(x, static_cast<int>(bounds.right) - g - width);
    y = std::min(y, static_cast<int>(bounds.bottom) - g - height);
    // A change that would leave the window outside moves it too.
    if ((position.flags & SWP_NOMOVE) != 0 && x == own.left && y == own.top)
        return;
    position.x = x;
    position.y = y;
    // Clearing SWP_NOMOVE makes the corrected position take effect even for a size-only change.
    position.flags &= ~SWP_NOMOVE;
}

void ShowOnEvent(WebWindow& window)
{
    // For a frame page over a visible parent, focus also goes back to the parent so the page does
    // not keep the keyboard.
    LogPageLine(u"Show", window, false);
    window.mShow = true;
    ++GetWebWindowCounters().mShows;
    ::ShowWindow(window.mWindow, window.mPageDone || window.mReady ? SW_SHOWNA : SW_HIDE);
    if (window.mKind == kWebFramePage && IsVisible(window.mParent))
        ::SetFocus(window.mParent);
}

LRESULT HandleCaptionMessage(WebWindow& window, UINT message, WPARAM wparam, LPARAM lparam, bool* handled)
{
    *handled = true;
    HWND handle = window.mWindow;
    switch (message)
    {
    case WM_NCCALCSIZE:
        // Only the form with NCCALCSIZE_PARAMS and only with a caption image. Example: window
        // rectangle (0, 0, 400, 300), border 3, image 30 high gives the client area (3, 33, 397,
        // 297); the clamps keep it from going negative in a tiny window.
        if (wparam != 0 && window.mCaptionImage)
        {
            NCCALCSIZE_PARAMS* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
            RECT& client = sizes->rgrc[0];
            const int border = window.mBorder;
            client.left += border;
            client.right -= border;
            client.bottom -= border;
            client.top += border + window.mCaptionImage->Height();
            if (client.bottom < client.top)
                client.bottom = client.top;
            if (client.right < client.left)
                client.right = client.left;
            return 0;
        }
        break;
    case WM_NCPAINT:
        PaintCaption(window);
        return 0;
    case WM_NCACTIVATE:
        PaintCaption(window);
        // Returning 1 lets the activation change go ahead, after the custom caption is painted
        // over the default one.
        return 1;
    case WM_NCMOUSEMOVE: {
        const POINT point = WindowPoint(handle, lparam);
        RedrawCloseButton(window, ::PtInRect(&window.mCloseRect, point) != FALSE);
        // TME_NONCLIENT asks for WM_NCMOUSELEAVE, which drops the hover image when the pointer
        // leaves the window.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_NONCLIENT, handle, 0};
        ::TrackMouseEvent(&track);
        break;
    }
    case WM_NCMOUSELEAVE:
        RedrawCloseButton(window, false);
        break;
    case WM_NCLBUTTONDOWN: {
        const POINT point = WindowPoint(handle, lparam);
        // Presses elsewhere fall through to default processing, so dragging by the caption still
        // works.
        if (::PtInRect(&window.mCloseRect, point))
        {
            CloseCaptioned(window);
            return 0;
        }
        break;
    }
    case WM_CLOSE:
        CloseCaptioned(window);
        return 0;
    case WM_NCHITTEST: {
        const LRESULT hit = ::DefWindowProcW(handle, message, wparam, lparam);
        // The system's minimise, maximise and close button areas act as caption so they cannot be
        // pressed; the drawn close button is handled through WM_NCLBUTTONDOWN instead.
        return hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE ? HTCAPTION : hit;
    }
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        ::SendMessageW(handle, WM_CANCELMODE, 0, 0);
        return 0;
    case WM_WINDOWPOSCHANGING:
        if (window.mKind == kWebVideoWindow)
            KeepInsideMainWindow(window, *reinterpret_cast<WINDOWPOS*>(lparam));
        break;
    case WM_WINDOWPOSCHANGED:
        // Records the offset from the main window's top-left after every move, which
        // DockVideoWindow restores; skipped while the main window is minimised.
        if (window.mKind == kWebVideoWindow && window.mParent != nullptr && !::IsIconic(window.mParent))
        {
            RECT main, own;
            if (::GetWindowRect(window.mParent, &main) && ::GetWindowRect(handle, &own))
            {
                window.mDockX = own.left - main.left;
                window.mDockY = own.top - main.top;
            }
        }
        break;
    default:
        break;
    }
    *handled = false;
    return 0;
}

LRESULT CALLBACK WebWindowProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    WebWindow* window = FindWebWindow(handle);
    // Messages sent during CreateWindowExW, before the record is stored in the user data, and
    // those after WM_NCDESTROY get default processing only.
    if (window == nullptr)
        return ::DefWindowProcW(handle, message, wparam, lparam);
    switch (message)
    {
    case kMsgBeforeNavigate:
        // Resets only when the previous page was ready; a before-navigate during loading changes
        // no flags and runs no callback.
        if (window->mReady)
        {
            window->mReady = false;
            window->mPageDone = false;
            window->mStarted = false;
            if (window->mBeforeNavigate)
                window->mBeforeNavigate(*window);
        }
        return 0;
    case kMsgNavigateComplete:
        if (window->mNavigateComplete)
            window->mNavigateComplete(*window);
        return 0;
    case kMsgDocumentComplete: {
        // mReady is set on the first document-complete after a reset, whichever document it is
        // for; the counter and callback run only when the host reports the whole page complete at
        // that moment, and later completions of the same navigation do not run them.
        if (!window->mReady)
        {
            if (IsDocumentComplete(window))
            {
                ++GetWebWindowCounters().mDocumentCallbacks;
                if (window->mDocumentComplete)
                    window->mDocumentComplete(*window);
            }
            window->mReady = true;
        }
        // A window that was asked to show but is still hidden appears now.
        if (window->mShow && !IsVisible(handle))
        {
            Trace(u"[MC] Page 0x%x ready in window 0x%x, doc ready %d", Number(window->Container()), Number(handle),
                  IsDocumentComplete(window) ? 1 : 0);
            ShowOnEvent(*window);
        }
        return 0;
    }
    case kMsgNavigateError:
        // Only logged: the flags stay, so a window still hidden is not shown by an error.
        Trace(u"[MC] Page 0x%x visit error, pagedone %d, ready %d", Number(window->Container()),
              window->mPageDone ? 1 : 0, window->mReady ? 1 : 0);
        return 0;
    case kMsgBeforeScript:
        // Windows with mForce count as done when scripts start and may show then; the others wait
        // for document-complete.
        if (window->mForce)
        {
            window->mPageDone = true;
            if (window->mShow && !IsVisible(handle))
            {
                Trace(u"[MC] Page 0x%x done in window 0x%x, show is %d", Number(window->Container()), Number(handle),
                      window->mShow ? 1 : 0);
                ShowOnEvent(*window);
            }
        }
        else
            Trace(u"[MC] Start to load page, but not shown");
        return 0;
    case WM_SIZE:
        // The host follows the client size in pixels carried in lparam.
        ResizeBrowser(window, LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_PAINT: {
        // Only this window's own area: the browser's windows inside it keep
        // theirs and paint themselves.
        PAINTSTRUCT paint;
        ::BeginPaint(handle, &paint);
        ::EndPaint(handle, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Returning nonzero tells the system the background is handled, so it is not erased under
        // the browser.
        return 1;
    case WM_MOUSEWHEEL:
        // Swallowed here, so default processing does not pass wheel messages on to the parent.
        return 0;
    case WM_MOUSEACTIVATE:
        // A frame page over a visible parent hands focus to the parent; every other window takes
        // focus itself before activating.
        if (window->mKind == kWebFramePage && IsVisible(window->mParent))
            ::SetFocus(window->mParent);
        else
            ::SetFocus(handle);
        return MA_ACTIVATE;
    case WM_SYSCOMMAND:
        // The low four bits of wparam are used by the system, hence the mask; default processing
        // still performs the restore.
        if ((wparam & 0xFFF0) == SC_RESTORE)
        {
            Trace(u"webpage restored, clear blur");
            if (window->mParent != nullptr)
                ::SendMessageW(window->mParent, kMsgClearBlur, 0, 0);
        }
        break;
    case kMsgNewIm:
        // While the window is in front and visible the message is only logged; otherwise the
        // parent is told, a hidden window appears minimised without activation, and its caption
        // flashes.
        if (::GetForegroundWindow() == handle && IsVisible(handle))
            Trace(u"webpage got new msg, but window foreground");
        else
        {
            Trace(u"webpage got new msg");
            if (window->mParent != nullptr)
                ::SendMessageW(window->mParent, kMsgNewIm, 0, 0);
            if (!IsVisible(handle))
                ::ShowWindow(handle, SW_SHOWMINNOACTIVE);
            ::FlashWindow(handle, TRUE);
        }
        return 0;
    case kMsgGameServerName: {
        // wparam carries a wide-string pointer, read during the send; the caption becomes that
        // text plus the style's suffix, and the parent gets the same parameters.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(wparam);
        WideString caption = WideString(AsUnits(text != nullptr ? text : L""));
        caption += window->mStyle.mSuffix;
        ::SetWindowTextW(handle, AsWide(caption.Text() != nullptr ? caption.Text() : u""));
        if (window->mParent != nullptr)
            ::SendMessageW(window->mParent, kMsgGameServerName, wparam, lparam);
        ::RedrawWindow(handle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        // Captioned windows paint their caption themselves, so it is redrawn at once.
        if (IsCaptioned(*window))
            PaintCaption(*window);
        return 0;
    }
    case kMsgWebLog: {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(wparam);
        const WideString line = WideString(AsUnits(text != nullptr ? text : L""));
        // Page log lines are traced with the page's container number.
        Trace(u"[MC] WEB 0x%x LOG: %ls", Number(window->Container()), line.Text() != nullptr ? line.Text() : u"");
        return 0;
    }
    case WM_NCDESTROY: {
        // The record is still valid here, so the page list and the host are dealt with first; then
        // unlisting and clearing the user data make later lookups of this handle return null
        // before the record is deleted.
        ForgetPage(window);
        if (window->mHost)
            window->mHost->Close();
        gLiveWindows.erase(std::remove(gLiveWindows.begin(), gLiveWindows.end(), window), gLiveWindows.end());
        ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        delete window;
        return ::DefWindowProcW(handle, message, wparam, lparam);
    }
    default:
        break;
    }
    // Messages that the switch passed on go to the caption handling for the chat and video kinds;
    // the other kinds pass WM_CLOSE to their parent and never close themselves.
    if (IsCaptioned(*window))
    {
        bool handled = false;
        const LRESULT answer = HandleCaptionMessage(*window, message, wparam, lparam, &handled);
        if (handled)
            return answer;
    }
    else if (message == WM_CLOSE)
    {
        if (window->mParent != nullptr)
            ::SendMessageW(window->mParent, WM_CLOSE, 0, 0);
        return 0;
    }
    return ::DefWindowProcW(handle, message, wparam, lparam);
}

bool RegisterWebWindowClass()
{
    // A success is cached for the process; a class already registered also counts, and a failure
    // is tried again on the next call.
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WebWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hIcon = ::LoadIconW(nullptr, IDI_WINLOGO);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWebWindowClass;
    registered = ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

HWND InnermostChild(HWND window)
{
    // Follows the first-child chain to its deepest window; returns the window itself when it has
    // no children and null for null.
    for (HWND child = window != nullptr ? ::GetWindow(window, GW_CHILD) : nullptr; child != nullptr;
         child = ::GetWindow(child, GW_CHILD))
        window = child;
    return window;
}

} // namespace

BrowserHostFactory& GetBrowserHostFactory()
{
    // Replacing the function through the returned reference changes the hosts of windows made
    // afterwards; an empty factory leaves them without a host.
    static BrowserHostFactory factory = &CreateBrowserHost;
    return factory;
}

WebWindowCounters& GetWebWindowCounters()
{
    static WebWindowCounters counters;
    return counters;
}

void LogPageLine(const _char* verb, const WebWindow& window, bool forced)
{
    Trace(u"[MC] %ls page 0x%x in window 0x%x, pagedone %d, ready %d, force %d", verb, Number(window.Container()),
          Number(window.mWindow), window.mPageDone ? 1 : 0, window.mReady ? 1 : 0, forced ? 1 : 0);
}

void ShowBrowserWindow(WebWindow& window, bool forced)
{
    LogPageLine(u"Show", window, forced);
    // mShow records the wish to be shown; the window is really shown only once mPageDone or mReady
    // is set, and forced only changes the log line.
    window.mShow = true;
    ++GetWebWindowCounters().mShows;
    ::ShowWindow(window.mWindow, window.mPageDone || window.mReady ? SW_SHOWNA : SW_HIDE);
}

void HideBrowserWindow(WebWindow& window)
{
    LogPageLine(u"Hide", window, false);
    // Hidden on purpose: a later completion of its page does not bring it back.
    window.mShow = false;
    ++GetWebWindowCounters().mHides;
    ::ShowWindow(window.mWindow, SW_HIDE);
}

WebWindow* FindWebWindow(HWND window)
{
    if (window == nullptr)
        return nullptr;
    WebWindow* record = reinterpret_cast<WebWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // A user-data value that is not a live record, or whose record names another handle, gives
    // null.
    return IsLive(record) && record->mWindow == window ? record : nullptr;
}

WebWindow* CreateWebWindow(int kind, HWND parent, int x, int y, int width, int height)
{
    // Kinds are accepted only within the range from kWebChild to kWebVideoWindow.
    if (kind < kWebChild || kind > kWebVideoWindow || !RegisterWebWindowClass())
        return nullptr;
    ::OleInitialize(nullptr);
    // The tool-window style keeps these kinds off the taskbar.
    DWORD exStyle = kind == kWebToolWindow || kind == kWebFramePage || kind == kWebVideoWindow ? WS_EX_TOOLWINDOW : 0;
    DWORD style = 0;
    switch (kind)
    {
    case kWebChild:
        style = WS_CHILD | WS_VISIBLE;
        break;
    case kWebToolWindow:
        style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        break;
    case kWebFramePage:
        style = WS_POPUP | WS_VISIBLE;
        break;
    default:
        break;
    }
    // Frame pages and video windows take x and y relative to the parent's top-left corner; the
    // record keeps the values as given.
    int left = x, top = y;
    if ((kind == kWebFramePage || kind == kWebVideoWindow) && parent != nullptr)
    {
        RECT bounds;
        if (::GetWindowRect(parent, &bounds))
        {
            left += bounds.left;
            top += bounds.top;
        }
    }
    // Only the child and tool kinds are tied to the parent window; the others are top-level
    // windows without an owner.
    HWND owner = kind == kWebChild || kind == kWebToolWindow ? parent : nullptr;
    // A pop-up is made hidden: the show rule below hides it at once anyway,
    // and a top-level window shown at creation would be activated first.
    if (kind == kWebFramePage)
        style &= ~static_cast<DWORD>(WS_VISIBLE);
    auto record = std::make_unique<WebWindow>();
    record->mKind = kind;
    record->mParent = parent;
    record->mX = x;
    record->mY = y;
    record->mWidth = width;
    record->mHeight = height;
    // The dialog frame width becomes the border that the caption code paints and leaves out of the
    // client area.
    record->mBorder = ::GetSystemMetrics(SM_CXDLGFRAME);
    HWND handle = ::CreateWindowExW(exStyle, kWebWindowClass, L"", style, left, top, width, height, owner, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (handle == nullptr)
    {
        Trace(u"[MC] Web window of kind %d could not be created, error %u", kind, ::GetLastError());
        // On failure the unique_ptr frees the record, which was never listed.
        return nullptr;
    }
    WebWindow* window = record.release();
    window->mWindow = handle;
    // Listed only once the window exists, so messages during creation find no record.
    gLiveWindows.push_back(window);
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    BrowserHostFactory& factory = GetBrowserHostFactory();
    if (factory)
        window->mHost = factory(handle);
    if (!window->mHost)
        Trace(u"[MC] Web window 0x%x has no browser", Number(handle));
    // Every kind but the chat window asks to show at once and becomes visible when ready; the chat
    // window waits for its toggle.
    if (kind != kWebImWindow)
        ShowBrowserWindow(*window, false);
    return window;
}

int Navigate(WebWindow* window, const WideString& url)
{
    BrowserHost* host = HostOf(window);
    if (host == nullptr)
        return -1;
    // -1 when the window is not live or has no host; otherwise the host's result.
    return host->Navigate(url);
}

WideString GetLocationURL(WebWindow* window)
{
    BrowserHost* host = HostOf(window);
    return host != nullptr ? host->GetLocationURL() : WideString();
}

bool IsDocumentComplete(WebWindow* window)
{
    BrowserHost* host = HostOf(window);
    return host != nullptr && host->IsDocumentComplete();
}

void RefreshPage(WebWindow* window)
{
    if (BrowserHost* host = HostOf(window))
        host->RefreshPage();
}

void ResizeBrowser(WebWindow* window, int width, int height)
{
    if (BrowserHost* host = HostOf(window))
        host->Resize(width, height);
}

void SetSiteOption(WebWindow* window, wchar_t letter)
{
    if (BrowserHost* host = HostOf(window))
        host->Options().Clear(letter);
}

std::vector<PageParam> CollectParams(WebWindow* window, const WideString& tag)
{
    std::vector<PageParam> pairs;
    if (BrowserHost* host = HostOf(window))
        host->CollectParams(tag, pairs);
    return pairs;
}

bool TranslateBrowserAccelerator(MSG& message)
{
    // Only key presses are offered; the walk up the parents stops at the first web window, which
    // decides alone, even when it has no host.
    if (message.message != WM_KEYDOWN)
        return false;
    for (HWND window = message.hwnd; window != nullptr; window = ::GetParent(window))
    {
        wchar_t name[32] = {};
        if (::GetClassNameW(window, name, 32) > 0 && lstrcmpW(name, kWebWindowClass) == 0)
        {
            BrowserHost* host = HostOf(FindWebWindow(window));
            return host != nullptr && host->TranslateAccelerator(message);
        }
    }
    return false;
}

void DestroyWebWindow(WebWindow* window)
{
    // The destroy leads to WM_NCDESTROY, which deletes the record, so the pointer is invalid
    // afterwards.
    if (!IsLive(window))
        return;
    ::DestroyWindow(window->mWindow);
}

std::vector<PageEntry>& GetPageList()
{
    static std::vector<PageEntry> pages;
    return pages;
}

WebWindow* FindPage(int id)
{
    for (const PageEntry& entry : GetPageList())
        if (entry.mId == id)
            return entry.mWindow;
    return nullptr;
}

void ForgetPage(WebWindow* window)
{
    std::vector<PageEntry>& pages = GetPageList();
    pages.erase(std::remove_if(pages.begin(), pages.end(),
                               [window](const PageEntry& entry) { return entry.mWindow == window; }),
                pages.end());
}

void ClearPageList()
{
    std::vector<PageEntry> pages;
    // Swapped out first, so ForgetPage during each destroy works on the emptied list and not on
    // the one being walked.
    pages.swap(GetPageList());
    for (const PageEntry& entry : pages)
        DestroyWebWindow(entry.mWindow);
}

WebWindow* ShowWebPage(HWND mainWindow, int id, const WideString& url, const PageCallback& beforeNavigate, bool create)
{
    WebWindow* shown = nullptr;
    // A copy is walked, so calls that change the page list do not disturb the loops.
    const std::vector<PageEntry> pages = GetPageList();
    for (const PageEntry& entry : pages)
    {
        if (entry.mId != id)
        {
            Trace(u"[MC] Hide web page id %d", entry.mId);
            HideBrowserWindow(*entry.mWindow);
        }
    }
    for (const PageEntry& entry : pages)
    {
        // Only the first entry with the id is shown; later duplicates stay hidden.
        if (entry.mId == id && shown == nullptr)
        {
            Trace(u"[MC] Show web page id %d", entry.mId);
            ShowBrowserWindow(*entry.mWindow, false);
            ::SetFocus(InnermostChild(entry.mWindow->mWindow));
            shown = entry.mWindow;
        }
    }
    // Without a match and with create false, null is returned and nothing is made.
    if (shown != nullptr || !create)
        return shown;
    RECT client = {0, 0, 0, 0};
    if (mainWindow != nullptr)
        ::GetClientRect(mainWindow, &client);
    // The new child page fills the main window's client area, or has zero size without a main
    // window.
    WebWindow* window = CreateWebWindow(kWebChild, mainWindow, 0, 0, client.right, client.bottom);
    if (window == nullptr)
        return nullptr;
    if (!url.IsEmpty())
    {
        Trace(u"[MC] Show web page at: %ls", url.Text());
        Navigate(window, url);
    }
    GetMainWindow().mLogoVisible = 1;
    LogPageLine(u"Show", *window, false);
    // The callback is attached only after the first Navigate call has been made.
    window->mBeforeNavigate = beforeNavigate;
    ::SetFocus(InnermostChild(window->mWindow));
    GetPageList().push_back(PageEntry{id, window});
    return window;
}

void FitPages(const RECT& client)
{
    // Every listed page is moved to the given rectangle and repainted.
    for (const PageEntry& entry : GetPageList())
        ::MoveWindow(entry.mWindow->mWindow, client.left, client.top, client.right - client.left,
                     client.bottom - client.top, TRUE);
}

} // namespace Nimbo
