/*
 * Keeps one process-wide PageBridge that ties the embedded main page to the launcher's web stage.
 * The main page's navigation callbacks check each new URL against the frame and quiet role lists
 * and move the stage marker from 0 to 1. ReadGameParams, polled while the marker is 1, reads the
 * game page's param elements and moves it to 2, and HandleInvoke serves the game's own commands.
 * When a step settles the page (game page found, parameters read, location switched for log-off or
 * refresh), it posts a quit message, ending the running message loop so its owner sees the new
 * state. Empty hooks are skipped or replaced by defaults.
 */
#include "web/PageBridge.h"

#include <cwchar>

#include "ui/MainWindow.h"
#include "web/PopupWindows.h"

#include "Common/Log.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

// Never null, so the wide C-string helpers below can take any WideString, empty ones included.
const _char* Text(const WideString& text)
{
    return text.Text() != nullptr ? text.Text() : u"";
}

// Each hook falls back when unset: GetTickCount, a 3000 ms parameter wait, and a size of 900.
DWORD Now()
{
    PageBridge& bridge = GetPageBridge();
    return bridge.mNow ? bridge.mNow() : ::GetTickCount();
}

int AppTimeout()
{
    PageBridge& bridge = GetPageBridge();
    return bridge.mAppTimeout ? bridge.mAppTimeout() : 3000;
}

int AppSize()
{
    PageBridge& bridge = GetPageBridge();
    return bridge.mAppSize ? bridge.mAppSize() : 900;
}

// Exact and case-sensitive; two empty strings are equal.
bool Equals(const WideString& a, const WideString& b)
{
    return std::wcscmp(AsWide(Text(a)), AsWide(Text(b))) == 0;
}

// An empty prefix has length 0 and matches every text, which is why UrlMatches refuses empty
// entries.
bool BeginsWith(const WideString& text, const _char* prefix)
{
    const std::size_t length = std::wcslen(AsWide(prefix));
    return std::wcsncmp(AsWide(Text(text)), AsWide(prefix), length) == 0;
}

// An argument of _WM_INVOKE as a 32-bit integer: 0 unless it is one.
int IntegerArgument(const InvokeArguments& list, int index)
{
    // The index is not checked against mCount; callers check the count first.
    const Variable& value = list.mArguments[index];
    return !value.IsArray() && value.BaseTypeOf() == Variable::kInt ? value.AsInt() : 0;
}

// An argument as text: "" unless it is a wide string.
WideString TextArgument(const InvokeArguments& list, int index)
{
    const Variable& value = list.mArguments[index];
    return WideString(!value.IsArray() && value.BaseTypeOf() == Variable::kString ? value.GetString() : u"");
}

// A whole decimal number, or 0 for anything else.
int ParseSize(const WideString& text)
{
    // wcstol skips leading blanks and stops at the first non-digit, so "800px" gives 800 and "
    // 640" gives 640. "-5", "abc" and "2000000" all give 0.
    const wchar_t* start = AsWide(Text(text));
    wchar_t* end = nullptr;
    const long value = std::wcstol(start, &end, 10);
    if (end == start || value < 0 || value > 1000000)
        return 0;
    return static_cast<int>(value);
}

void OnNavigateComplete(WebWindow& window)
{
    PageBridge& bridge = GetPageBridge();
    // The frame follow-up runs first, even for a navigation that reports no URL.
    if (bridge.mFollowLauncherFrame)
        bridge.mFollowLauncherFrame();
    const WideString url = GetLocationURL(&window);
    if (url.IsEmpty())
        return;
    const bool quiet = UrlMatchesAny(bridge.mQuietUrls, url);
    // Until a quiet page has been found, every page that is not quiet goes through
    // ShowBrowserWindow; quiet pages are left as they are.
    if (!quiet && !bridge.mQuietPageFound)
        ShowBrowserWindow(window, false);
    // A repeated completion for the same address stops here, so the marker and the game-page check
    // run once for each new URL.
    if (Equals(url, bridge.mLastUrl))
        return;
    // A quiet URL marks the game address found unless the parameters were already read; setting
    // marker 1 again would start ReadGameParams again.
    if (quiet && bridge.mStageMarker != kGameParamsRead)
    {
        Trace(u"[MC] Found game url, %ls", url.Text());
        bridge.mStageMarker = kGameUrlFound;
    }
    bridge.mLastUrl = url;
    HWND main = bridge.mMainWindow != nullptr ? bridge.mMainWindow : GetMainWindow().mWindow;
    const bool mainVisible = main != nullptr && ::IsWindowVisible(main);
    // The game page is taken only while the main window is hidden, in frame mode, for a quiet URL
    // that is not itself a frame address, and only once. The quit message then ends the running
    // message loop.
    if (!mainVisible && *bridge.mMode == kWebModeFramePage && !UrlMatchesAny(bridge.mFrameUrls, url) && quiet &&
        !bridge.mQuietPageFound)
    {
        bridge.mGamePage = &window;
        bridge.mQuietPageFound = true;
        ::PostQuitMessage(0);
    }
}

} // namespace

void HideOnNavigate(WebWindow& window)
{
    // A navigation of the recorded game page leaves that page visible; every other page with this
    // callback hides while it loads.
    if (&window == GetPageBridge().mGamePage)
        return;
    Trace(u"[MC] Onload called");
    HideBrowserWindow(window);
}

void ClearLogoOnDocumentComplete(WebWindow&)
{
    MainWindow& main = GetMainWindow();
    // Only the first completion after the logo was shown causes a repaint, and the invalidation
    // leaves the background unerased.
    if (main.mLogoVisible != 0)
    {
        main.mLogoVisible = 0;
        if (main.mWindow != nullptr)
            ::InvalidateRect(main.mWindow, nullptr, FALSE);
    }
}

bool UrlMatches(const WideString& entry, const WideString& url)
{
    if (entry.IsEmpty())
        return false;
    return BeginsWith(url, entry.Text());
}

bool UrlMatchesAny(const std::vector<WideString>& entries, const WideString& url)
{
    for (const WideString& entry : entries)
        if (UrlMatches(entry, url))
            return true;
    return false;
}

void PageBridge::ResetRoles()
{
    mFrameUrls.clear();
    mQuietUrls.clear();
    mExitUrl = u"";
    mLogoffUrl = u"";
    mKickFunction = u"";
}

// Returns to the state before any game URL: marker 0, no last URL (so the next completion counts
// as new), no game page and no parameter wait.
void PageBridge::ResetStage()
{
    mStageMarker = kNoGameUrl;
    mLastUrl = u"";
    mLoggedIn = false;
    mQuietPageFound = false;
    mGamePage = nullptr;
    mParamTimerRunning = false;
    mParamTimerStart = 0;
}

PageBridge& GetPageBridge()
{
    // Function-local statics, built on the first call. Whenever mMode is found null it is pointed
    // at ownMode, so code that reaches the bridge through this function can always dereference it.
    static PageBridge bridge;
    static int ownMode = kWebModeNormal;
    if (bridge.mMode == nullptr)
        bridge.mMode = &ownMode;
    return bridge;
}

void AddUrls(std::vector<WideString>& list, const std::vector<WideString>& urls)
{
    for (const WideString& url : urls)
        if (!url.IsEmpty())
            list.push_back(url);
}

void InstallMainPageCallbacks(WebWindow& window)
{
    window.mBeforeNavigate = &HideOnNavigate;
    window.mNavigateComplete = &OnNavigateComplete;
    window.mDocumentComplete = &ClearLogoOnDocumentComplete;
}

WebWindow* CreateMainPage(HWND parent, const RECT& place)
{
    // The RECT holds edges but the window wants a size: {10, 20, 810, 620} gives an 800 by 600
    // window at (10, 20).
    WebWindow* window =
        CreateWebWindow(kWebChild, parent, place.left, place.top, place.right - place.left, place.bottom - place.top);
    if (window == nullptr)
        return nullptr;
    InstallMainPageCallbacks(*window);
    for (wchar_t letter : {L's', L'a', L'm', L'c'})
        SetSiteOption(window, letter);
    // Registered as kMainPageId, which is how SwitchLocation and ReadGameParams find it again.
    GetPageList().push_back(PageEntry{kMainPageId, window});
    return window;
}

void SwitchLocation(const WideString& url, bool restart)
{
    PageBridge& bridge = GetPageBridge();
    Trace(u"[MC] Switch location to: %ls, restart %d", Text(url), restart ? 1 : 0);
    // A location switch ends any running parameter wait, so an old timeout cannot refresh the new
    // page.
    bridge.mParamTimerRunning = false;
    WebWindow* page = FindPage(kMainPageId);
    if (page == nullptr)
        return;
    if (restart)
    {
        // The old window's rectangle is read in screen coordinates and mapped, both corner POINTs
        // at once, into the parent's client coordinates, so the new window takes the same spot.
        HWND parent = ::GetParent(page->mWindow);
        RECT place = {0, 0, 0, 0};
        ::GetWindowRect(page->mWindow, &place);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
        // The page is removed from the list before it is destroyed, and the game-page pointer is
        // cleared, so nothing keeps pointing at the destroyed window.
        ForgetPage(page);
        DestroyWebWindow(page);
        bridge.mGamePage = nullptr;
        page = CreateMainPage(parent, place);
        if (page == nullptr)
            return;
    }
    Navigate(page, url);
    // The mode follows the address asked for, set right after Navigate returns and before any
    // completion arrives.
    if (UrlMatchesAny(bridge.mFrameUrls, url))
    {
        *bridge.mMode = kWebModeFramePage;
        Trace(u"[MC] Switching to frame url %ls", Text(url));
        bridge.mStageMarker = kNoGameUrl;
    }
    else
        *bridge.mMode = kWebModeNormal;
}

bool HandleInvoke(WPARAM command, LPARAM arguments)
{
    PageBridge& bridge = GetPageBridge();
    // wparam carries the command as a wide string pointer and lparam an InvokeArguments pointer; a
    // null command reads as empty.
    const wchar_t* raw = reinterpret_cast<const wchar_t*>(command);
    const WideString text(AsUnits(raw != nullptr ? raw : L""));
    const InvokeArguments* list = reinterpret_cast<const InvokeArguments*>(arguments);
    Trace(u"[MC] _WM_INVOKE called, %ls", Text(text));
    // The kick command is checked before the built-in names. Without an exit address it is
    // accepted and does nothing.
    if (!bridge.mKickFunction.IsEmpty() && Equals(text, bridge.mKickFunction))
    {
        if (bridge.mExitUrl.IsEmpty())
            return true;
        Trace(u"[MC] Logoff to %ls", bridge.mExitUrl.Text());
        SwitchLocation(bridge.mExitUrl, false);
        ::PostQuitMessage(0);
        return true;
    }
    if (Equals(text, u"refresh"))
    {
        // refresh moves the main page to the text of its first argument ("" if that is not a
        // string) and ends the loop. Without arguments it is accepted and ignored.
        if (list != nullptr && list->mCount > 0 && list->mArguments != nullptr)
        {
            SwitchLocation(TextArgument(*list, 0), false);
            ::PostQuitMessage(0);
        }
        return true;
    }
    if (Equals(text, u"logindone"))
    {
        bridge.mLoggedIn = true;
        return true;
    }
    if (Equals(text, u"openvideo") || Equals(text, u"qqpay"))
    {
        // openvideo and qqpay share one layout: x, y, width and height as integers, then title and
        // address as text. A call with fewer than six arguments is traced and ignored; when a
        // result slot is given, it receives a bool telling whether the window was shown.
        const int count = list != nullptr && list->mArguments != nullptr ? list->mCount : 0;
        if (count < 6)
        {
            Trace(u"[MC] Openvideo / QQpay param count error %d", count);
            return true;
        }
        const int x = IntegerArgument(*list, 0), y = IntegerArgument(*list, 1);
        const int width = IntegerArgument(*list, 2), height = IntegerArgument(*list, 3);
        const WideString title = TextArgument(*list, 4);
        const WideString url = TextArgument(*list, 5);
        Trace(u"[MC] Openvideo / QQpay: %d,%d,%d,%d,%ls,%ls", x, y, width, height, Text(url), Text(title));
        HWND main = bridge.mMainWindow != nullptr ? bridge.mMainWindow : GetMainWindow().mWindow;
        const bool shown = OpenVideoWindow(main, x, y, width, height, title, url);
        if (list->mResult != nullptr)
        {
            *list->mResult = Variable(u"", Variable::kBool);
            list->mResult->SetBool(shown);
        }
        return true;
    }
    // Any other command goes to the game hook and returns false, marking it as not one of the
    // launcher's own.
    if (bridge.mOfferToGame)
        bridge.mOfferToGame(command, arguments);
    return false;
}

bool AskExit(HWND owner, const WideString& exitUrl)
{
    // With an exit address the page is sent there and exit is granted without asking.
    if (!exitUrl.IsEmpty())
    {
        SwitchLocation(exitUrl, false);
        return true;
    }
    PageBridge& bridge = GetPageBridge();
    // Without a question hook, exit is always granted.
    return bridge.mAskExitQuestion ? bridge.mAskExitQuestion(owner) : true;
}

void ReadGameParams()
{
    PageBridge& bridge = GetPageBridge();
    // Runs only between marker 1 and 2: game URL found, parameters not yet read.
    if (bridge.mStageMarker != kGameUrlFound)
        return;
    WebWindow* page = FindPage(kMainPageId);
    if (page == nullptr)
        return;
    const std::vector<PageParam> pairs = CollectParams(page, u"param");
    // Fewer than two pairs means the page is still building. The first such call starts a wait,
    // and a later one past AppTimeout gives up. The unsigned difference survives the tick count
    // wrapping: a start of 4294967000 and a now of 2000 give 2296 ms.
    if (pairs.size() < 2)
    {
        const DWORD now = Now();
        if (!bridge.mParamTimerRunning)
        {
            bridge.mParamTimerRunning = true;
            bridge.mParamTimerStart = now;
        }
        else if (static_cast<int>(now - bridge.mParamTimerStart) > AppTimeout())
        {
            bridge.mParamTimerRunning = false;
            const WideString url = GetLocationURL(page);
            Trace(u"[MC] Timeout of getting game param, refresh %ls", Text(url));
            // On timeout a frame address goes back to marker 0 to wait for a new game URL. Any
            // other page is reloaded with the marker still 1, so the next short read starts a new
            // wait.
            if (UrlMatchesAny(bridge.mFrameUrls, url))
                bridge.mStageMarker = kNoGameUrl;
            else
                RefreshPage(page);
        }
        return;
    }
    GameParamsRead read;
    bool haveDigest = false, haveUrl = false;
    // The first non-empty libmd5 and liburl values win, and size is tried until one parses to
    // non-zero. Later libmd5 or liburl pairs fall through every branch and are dropped, while
    // names beginning with param are kept in page order.
    for (const PageParam& pair : pairs)
    {
        if (!haveDigest && Equals(pair.mName, u"libmd5") && !pair.mValue.IsEmpty())
        {
            read.mLoaderDigest = pair.mValue;
            haveDigest = true;
        }
        else if (!haveUrl && Equals(pair.mName, u"liburl") && !pair.mValue.IsEmpty())
        {
            read.mLoaderUrl = pair.mValue;
            haveUrl = true;
        }
        else if (read.mSize == 0 && Equals(pair.mName, u"size"))
            read.mSize = ParseSize(pair.mValue);
        else if (BeginsWith(pair.mName, u"param"))
            read.mParams.push_back(pair);
    }
    // Both loader fields are required. Without them the call returns with the marker still 1 and
    // no new wait started, so the next idle call reads the page again.
    if (!haveDigest || !haveUrl)
        return;
    if (read.mSize == 0)
        read.mSize = AppSize();
    // Marker 2 stops further reads before the hook runs; the page is then recorded as the game
    // page and the loop ends.
    bridge.mStageMarker = kGameParamsRead;
    // The wait is over: a later game page starts its own.
    bridge.mParamTimerRunning = false;
    if (bridge.mGameParamsRead)
        bridge.mGameParamsRead(read);
    bridge.mGamePage = page;
    ::PostQuitMessage(0);
}

void LogOff()
{
    PageBridge& bridge = GetPageBridge();
    // Without a log-off address MSG_LOGOFF does nothing.
    if (bridge.mLogoffUrl.IsEmpty())
        return;
    Trace(u"[MC] Logoff to %ls", bridge.mLogoffUrl.Text());
    SwitchLocation(bridge.mLogoffUrl, false);
    ::PostQuitMessage(0);
}

} // namespace Nimbo
