/*
 * Drives the launcher's cycles. RunStageLoop repeats, while the exit state is kExitRunning, one
 * mode stage chosen by mMcType, then GameStage, then EndCycle, which resets the page bridge and
 * the windows. Most stages end in PumpMessages, so a cycle moves on only when the pump returns,
 * e.g. after the quit message that RefreshCommand posts. LauncherState and PageBridge carry the
 * shared state: mQuietPageFound, mRefreshCount and mStageMarker decide whether a stage shows the
 * launcher window, pumps the main window, or lets the game stage go ahead. RunPageCommand maps
 * menu ids to actions, and InstallStageLoop hands the loop and the commands to the seams, each
 * wrapped in a boundary guard.
 */
#include "core/StageLoop.h"

#include <windows.h>

#include "core/LauncherGame.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/LauncherWeb.h"
#include "core/Shortcut.h"
#include "game/GameHost.h"
#include "game/LoaderPackage.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/TitleBar.h"
#include "update/RequestSlot.h"
#include "web/PageBridge.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Platform/win32/Shell.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

bool IsVisible(HWND window)
{
    return window != _null && ::IsWindowVisible(window) != FALSE;
}

HWND MainHandle()
{
    return GetMainWindow().mWindow;
}

HWND LauncherWindow()
{
    FrameWindow* frame = GetFrame(kLauncherFrame);
    return frame != _null ? frame->mWindow : _null;
}

// The game page, when its window still exists.
WebWindow* GamePage()
{
    PageBridge& bridge = GetPageBridge();
    // The cached pointer is dropped once the window registry no longer maps its handle back to it,
    // so a destroyed page is never returned; callers then see null.
    if (bridge.mGamePage != _null && FindWebWindow(bridge.mGamePage->mWindow) != bridge.mGamePage)
        bridge.mGamePage = _null;
    return bridge.mGamePage;
}

// Idle hook for the pump; the read runs under a boundary guard, so a failure in it stays inside
// this call.
bool ReadParamsIdle(DWORD)
{
    GuardBoundary("game parameters", [] { ReadGameParams(); });
    return true;
}

void ShowAndUpdate(HWND window)
{
    if (window == _null)
        return;
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
}

// Makes `window` a plain child (WS_CHILD | WS_VISIBLE, no extended style) of
// `parent`. A hidden window becomes visible only once it is the child: made
// visible while still top-level, it would be put on the screen on its own
// for a moment, and taken off again by the change of parent.
void MakeChild(HWND window, HWND parent)
{
    // Only the visible bit of the old style survives the first write, so a shown window stays
    // shown through SetParent and a hidden one stays hidden until the last style write;
    // SWP_FRAMECHANGED then makes the new styles take effect without moving or resizing.
    const LONG_PTR shown = ::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE;
    ::SetWindowLongPtrW(window, GWL_STYLE, WS_CHILD | shown);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, 0);
    ::SetParent(window, parent);
    ::SetWindowLongPtrW(window, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    ::SetWindowPos(window, _null, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The main page goes back to the launcher window: beside a layered launcher
// window as its attached pop-up, inside any other kind as a child.
void ReturnPageToLauncherWindow(WebWindow& page, FrameWindow& frame)
{
    // With a layered frame the page is a top-level tool window placed over the frame in screen
    // coordinates, e.g. a frame at (100,50) with attach offset (10,30) puts the page at (110,80),
    // and mAttached records it; otherwise the offsets are client coordinates of the frame and
    // mAttached is cleared.
    if (frame.IsLayered())
    {
        ::SetParent(page.mWindow, _null);
        ::SetWindowLongPtrW(page.mWindow, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        ::SetWindowLongPtrW(page.mWindow, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
        frame.mAttached = page.mWindow;
        RECT bounds{};
        ::GetWindowRect(frame.mWindow, &bounds);
        ::SetWindowPos(page.mWindow, _null, bounds.left + frame.mAttachX, bounds.top + frame.mAttachY,
                       frame.mAttachWidth, frame.mAttachHeight, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    else
    {
        MakeChild(page.mWindow, frame.mWindow);
        frame.mAttached = _null;
        ::SetWindowPos(page.mWindow, _null, frame.mAttachX, frame.mAttachY, frame.mAttachWidth, frame.mAttachHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    page.mParent = frame.mWindow;
}

void HideFrames()
{
    // Every slot from the launcher slot up to kFrameSlotCount is hidden; empty slots and slots
    // without a window are skipped.
    for (int slot = kLauncherFrame; slot < kFrameSlotCount; ++slot)
    {
        FrameWindow* frame = GetFrame(slot);
        if (frame != _null && frame->mWindow != _null)
            ::ShowWindow(frame->mWindow, SW_HIDE);
    }
}

void ResetTitleItems()
{
    const WideString& caption = GetLauncherUiState().mPrompts.mChatCaption;
    // The chat item keeps its caption but is hidden, with a null caption text becoming empty;
    // three further items are emptied and hidden too.
    SetTitleItem(kImItemId, u"", caption.Text() != _null ? caption.Text() : u"", kTitleItemHidden);
    for (int id : {1015, 1014, 1013})
        SetTitleItem(id, u"", u"", kTitleItemHidden);
}

bool GameRunning()
{
    HWND host = GetGameHostState().mWindow;
    // A game counts as running only while its host window exists and is shown and a loader module
    // is loaded.
    return host != _null && IsVisible(host) && GetLoaderState().mModule != _null;
}

void RefreshCommand()
{
    LauncherState& state = State();
    PageBridge& bridge = GetPageBridge();
    if (GameRunning())
    {
        // The local loader restarts, a logged-in page game refreshes itself;
        // a refresh already under way is not repeated.
        if (RefreshRunningGame(bridge.mLoggedIn))
            return;
        // A non-zero count makes the next LauncherWindowStage skip the launcher window's pump and
        // go on to the main window's pump; GameStage sets it back to zero.
        ++state.mRefreshCount;
        WebWindow* page = FindPage(kMainPageId);
        const WideString location = GetLocationURL(page);
        Trace(u"[MC] Refresh %ls", location.Text() != _null ? location.Text() : u"");
        // The new location is set and the quit message ends the current pump, so the cycle runs
        // EndCycle and starts again from there.
        SwitchLocation(location, true);
        ::PostQuitMessage(0);
        return;
    }
    // Without a running game, the first visible page in the list is reloaded; nothing happens when
    // none is visible.
    for (const PageEntry& entry : GetPageList())
    {
        if (IsVisible(entry.mWindow->mWindow))
        {
            RefreshPage(entry.mWindow);
            return;
        }
    }
}

} // namespace

bool EnsureMainWindow()
{
    MainWindow& main = GetMainWindow();
    // Once the window exists, later calls return true at once, so settings changed after creation
    // are not applied.
    if (main.mWindow != _null)
        return true;
    const LauncherState& state = State();
    MainWindowSettings settings;
    settings.mFlags = state.mFlags;
    settings.mWidth = state.mWidth;
    settings.mHeight = state.mHeight;
    settings.mCaption = state.mTitle;
    // Custom commands are left out of the menu; the others keep their order.
    for (const CommandRecord& record : state.mCommands)
    {
        if (record.mCustom)
            continue;
        MenuCommand item;
        item.mId = record.mId;
        item.mText = record.mCaption;
        item.mUrl = record.mUrl;
        // A zero or negative number leaves the item without a bitmap; 5 would give the name "#5".
        if (record.mBitmap > 0)
        {
            // A numbered bitmap resource, in the "#n" form resource names take.
            wchar_t name[16];
            ::wsprintfW(name, L"#%d", record.mBitmap);
            item.mBitmap = WideString(AsUnits(name));
        }
        item.mRightJustify = record.mRightJustify;
        settings.mMenu.push_back(item);
    }
    return CreateMainWindow(settings);
}

void LauncherWindowStage()
{
    LauncherState& state = State();
    PageBridge& bridge = GetPageBridge();
    Trace(u"[MC] Show frame window, %d, %d", bridge.mQuietPageFound ? 1 : 0, state.mRefreshCount);
    if (!bridge.mQuietPageFound)
    {
        // Without a quiet page the launcher window is shown and the main window hidden; the game
        // page goes back into the launcher window first unless it is a web-frame page.
        state.mLauncherShown = true;
        HWND launcher = LauncherWindow();
        ShowAndUpdate(launcher);
        if (MainHandle() != _null)
            ::ShowWindow(MainHandle(), SW_HIDE);
        if (WebWindow* page = GamePage())
        {
            FrameWindow* frame = GetFrame(kLauncherFrame);
            if (page->mKind != kWebFramePage && frame != _null && frame->mWindow != _null)
                ReturnPageToLauncherWindow(*page, *frame);
            ShowBrowserWindow(*page, false);
        }
        if (launcher != _null)
            ::SetFocus(launcher);
        // The launcher window's own pump runs only on a cycle without a refresh. Both flags are
        // checked again afterwards because the work the pump dispatches can change them; with
        // neither set, the stage ends and GameStage follows.
        if (state.mRefreshCount == 0 && launcher != _null)
            PumpMessages(launcher, {}, true, &PreTranslateBrowserKeys);
        if (!bridge.mQuietPageFound && state.mRefreshCount == 0)
        {
            Trace(u"[MC] Show frame window return, %d, %d", 0, 0);
            return;
        }
    }
    if (!EnsureMainWindow())
        return;
    // A quiet page or a pending refresh continues in the main window, pumped with the
    // game-parameter reader as its idle hook.
    if (bridge.mQuietPageFound || state.mRefreshCount != 0)
    {
        Trace(u"[MC] No game window, continue loop main window.");
        PumpMessages(MainHandle(), &ReadParamsIdle, true, &PreTranslateBrowserKeys);
    }
}

void MainWebStage()
{
    LauncherState& state = State();
    Trace(u"[MC] Show web window");
    // The main window and its page are built only on the first pass; later cycles reuse them and
    // just show them again.
    if (MainHandle() == _null)
    {
        if (!EnsureMainWindow())
            return;
        WebWindow* page = ShowWebPage(MainHandle(), kMainPageId, WideString(), &HideOnNavigate, true);
        if (page != _null)
        {
            InstallMainPageCallbacks(*page);
            // Four site options, one call per letter, are set before the first navigation.
            for (wchar_t letter : {L'a', L'm', L's', L'c'})
                SetSiteOption(page, letter);
            Trace(u"[MC] Show page at: %ls", state.mStartUrl.Text() != _null ? state.mStartUrl.Text() : u"");
            Navigate(page, state.mStartUrl);
        }
    }
    HWND main = MainHandle();
    ShowAndUpdate(main);
    if (WebWindow* page = FindPage(kMainPageId))
    {
        // A minimised window is restored before the page is sized to its client area, so the page
        // gets the restored size.
        if (::IsIconic(main))
            ::ShowWindow(main, SW_RESTORE);
        RECT client{};
        ::GetClientRect(main, &client);
        ::MoveWindow(page->mWindow, 0, 0, client.right, client.bottom, TRUE);
        ShowBrowserWindow(*page, false);
    }
    PumpMessages(main, &ReadParamsIdle, true, &PreTranslateBrowserKeys);
}

void LoaderStage()
{
    if (!EnsureMainWindow())
        return;
    ShowAndUpdate(MainHandle());
    // This stage runs no pump of its own; the game stage follows directly.
    PrepareLocalLoader();
}

void GameStage()
{
    LauncherState& state = State();
    PageBridge& bridge = GetPageBridge();
    Trace(u"[MC] Show game window, game stage %d, mc type %d", bridge.mStageMarker, state.mMcType);
    // The game stage goes ahead only when the game parameters have been read or the launcher runs
    // a local loader; otherwise the cycle goes straight to EndCycle.
    if (bridge.mStageMarker != kGameParamsRead && state.mMcType != kLauncherLocalLoader)
        return;
    if (!EnsureMainWindow())
    {
        Trace(u"[MC] Create main window fail");
        return;
    }
    // Both flags are cleared on entry, so the launcher-window state no longer applies while the
    // game runs.
    bridge.mQuietPageFound = false;
    state.mLauncherShown = false;
    if (HWND launcher = LauncherWindow())
        ::ShowWindow(launcher, SW_HIDE);
    HWND main = MainHandle();
    ShowAndUpdate(main);
    if ((state.mFlags & kFlagMaximisedAtStart) != 0)
        ::ShowWindow(main, SW_SHOWMAXIMIZED);
    RECT client{};
    ::GetClientRect(main, &client);

    // Without a game page, the game window goes straight into the main window.
    HWND parent = main;
    WebWindow* page = GamePage();
    if (page != _null)
    {
        // The page is hidden while it moves into the main window and is shown again once the game
        // window exists; if it was the launcher frame's attached pop-up, it stops being so.
        HideBrowserWindow(*page);
        MakeChild(page->mWindow, main);
        FrameWindow* frame = GetFrame(kLauncherFrame);
        if (frame != _null && frame->mAttached == page->mWindow)
            frame->mAttached = _null;
        page->mParent = main;
        // The game window goes inside the page's innermost window (at most
        // three levels down).
        parent = page->mWindow;
        // E.g. page, then A, then B, then C: the walk stops at C after three steps; a page without
        // children is itself the parent.
        for (int level = 0; level < 3; ++level)
        {
            HWND child = ::GetWindow(parent, GW_CHILD);
            if (child == _null)
                break;
            parent = child;
        }
        ::MoveWindow(page->mWindow, 0, 0, client.right, client.bottom, TRUE);
        InstallMainPageCallbacks(*page);
    }
    HWND game = OpenGameWindow(parent);
    if (page != _null)
        ShowBrowserWindow(*page, true);
    if (game != _null)
    {
        ShowAndUpdate(game);
        ::SetFocus(game);
    }
    // The refresh count is cleared, and the game pump uses the main window's own idle hook instead
    // of ReadParamsIdle.
    state.mRefreshCount = 0;
    MainWindow& record = GetMainWindow();
    PumpMessages(main, record.mIdle, false, &PreTranslateBrowserKeys);
}

void EndCycle()
{
    LauncherState& state = State();
    PageBridge& bridge = GetPageBridge();
    // The page bridge returns to its start values, so the next cycle begins with no game URL, no
    // quiet page and no login.
    bridge.mStageMarker = kNoGameUrl;
    bridge.mQuietPageFound = false;
    bridge.mLoggedIn = false;
    bridge.mLastUrl = u"";

    ReleaseRequestSlot();
    ReplaceImWindow(_null, WideString(), WideString());
    DestroyVideoWindow();

    // The parameter timer is marked stopped only when a game host window exists, and this happens
    // before that window is closed.
    if (GetGameHostState().mWindow != _null)
        bridge.mParamTimerRunning = false;
    CloseGameWindow();

    FrameWindow* frame = GetFrame(kLauncherFrame);
    WebWindow* page = FindPage(kMainPageId);
    // In web-view mode the main page goes back into the launcher window hidden, ready for the next
    // cycle's launcher stage.
    if (state.mMcType == kLauncherWithWebView && page != _null && frame != _null && frame->mWindow != _null)
    {
        HideBrowserWindow(*page);
        ReturnPageToLauncherWindow(*page, *frame);
    }
    HideFrames();
    if (state.mMcType == kLauncherWithWebView && MainHandle() != _null)
        ::ShowWindow(MainHandle(), SW_HIDE);
    ResetTitleItems();
}

void RunStageLoop()
{
    LauncherState& state = State();
    while (state.mExitState == kExitRunning)
    {
        // A cycle with no window to show could never be ended by the player.
        const bool launcherWindow = LauncherWindow() != _null;
        // E.g. a web-view launcher whose launcher window and main window are both gone, with no
        // game parameters read, sets kExitConfirmed and leaves instead of cycling.
        if (state.mMcType == kLauncherWithWebView && !launcherWindow && MainHandle() == _null &&
            GetPageBridge().mStageMarker != kGameParamsRead)
        {
            Trace(u"[MC] No launcher window to show, leaving");
            state.mExitState = kExitConfirmed;
            break;
        }
        // An unknown mode runs no mode stage; the game and end stages still run.
        switch (state.mMcType)
        {
        case kLauncherWithWebView:
            LauncherWindowStage();
            break;
        case kLauncherWebPage:
            MainWebStage();
            break;
        case kLauncherLocalLoader:
            LoaderStage();
            break;
        default:
            break;
        }
        GameStage();
        EndCycle();
    }
}

void RunPageCommand(int id, const WideString& text, const WideString& url)
{
    LauncherState& state = State();
    HWND main = MainHandle();
    HWND game = GetGameHostState().mWindow;
    switch (id)
    {
    // Id 0 hands the url to the shell; an empty url does nothing.
    case 0:
        if (!url.IsEmpty())
            OpenWithShell(url.Text());
        return;
    // The game page is shown over the game; with a local loader the game window is shown first,
    // and focus goes back to the game when it exists.
    case 1000:
        if (state.mMcType == kLauncherLocalLoader)
            ShowAndUpdate(game);
        ShowWebPage(main, kMainPageId, WideString(), &ClearLogoOnDocumentComplete,
                    state.mMcType != kLauncherLocalLoader);
        if (game != _null)
            ::SetFocus(game);
        return;
    case 1001:
        RefreshCommand();
        return;
    case 1002: {
        // Only for a script that switched shortcuts on.
        wchar_t program[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(_null, program, MAX_PATH);
        // A result equal to MAX_PATH may be a truncated path, so it is skipped; the url field
        // carries the link name.
        if (IsShortcutCreationOn() && length > 0 && length < MAX_PATH)
            RefreshDesktopShortcut(url.Text() != _null ? url.Text() : u"", AsUnits(program));
        return;
    }
    case kImItemId:
        ToggleImWindow(main, url, GetLauncherUiState().mPrompts.mChatCaption);
        return;
    default:
        break;
    }
    (void)text;
    // Any other id opens a web page in the main window; with a local loader the game window is
    // hidden and focus released first.
    if (state.mMcType == kLauncherLocalLoader && game != _null)
    {
        ::ShowWindow(game, SW_HIDE);
        ::SetFocus(_null);
    }
    ShowWebPage(main, id, url, &HideOnNavigate, true);
}

void InstallStageLoop()
{
    LauncherSeams& seams = GetLauncherSeams();
    // Each seam runs its work inside a named boundary guard.
    seams.mRunStageLoop = [] { GuardBoundary("stage loop", [] { RunStageLoop(); }); };
    seams.mPageCommand = [](int id, const WideString& text, const WideString& url) {
        GuardBoundary("page command", [&] { RunPageCommand(id, text, url); });
    };
    GetGameHostHooks().mReadGameParams = [] { GuardBoundary("game parameters", [] { ReadGameParams(); }); };
}

} // namespace Nimbo
