/*
 * Connects the page bridge, the server-information hooks and the launcher seams to the launcher
 * record and the web windows. InstallWebHandlers points the bridge at LauncherState values and
 * wraps each callback in GuardBoundary. For the sizing and stage-message seams it captures the
 * handlers already installed and calls them after its own work. StartGameFromPage feeds a page's
 * game parameters to the game host.
 */
#include "core/LauncherWeb.h"

#include "Common/BoundaryGuard.h"
#include "core/LauncherGame.h"
#include "core/LauncherRequests.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "game/GameHost.h"
#include "game/LoaderPackage.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "update/RequestSlot.h"
#include "update/ServerInfo.h"
#include "web/PageBridge.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

#include "Common/Log.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

// Frame 0's attached browser window goes back to its place beside the frame
// when the frame is shown.
void FollowLauncherFrame()
{
    FrameWindow* frame = GetFrame(kLauncherFrame);
    if (frame == _null || frame->mWindow == _null || frame->mAttached == _null || !::IsWindowVisible(frame->mWindow))
        return;
    // Marks the frame as followed again; AddWebWindowMethod clears this flag when it creates the
    // window hidden.
    frame->mFollow = 1;
    RECT bounds;
    // The attached window is placed at the frame's top-left plus the stored offset and keeps the
    // stored size. For example, a frame at (100, 50) with offset (10, 20) puts it at (110, 70),
    // raised to the top.
    if (!::GetWindowRect(frame->mWindow, &bounds))
        return;
    ::SetWindowPos(frame->mAttached, HWND_TOP, bounds.left + frame->mAttachX, bounds.top + frame->mAttachY,
                   frame->mAttachWidth, frame->mAttachHeight, SWP_NOSENDCHANGING);
}

} // namespace

void StartGameFromPage(const GameParamsRead& read)
{
    LauncherState& state = State();
    const PageBridge& bridge = GetPageBridge();
    // The server-information request takes precedence; the plug-in download starts only when no
    // info-server template is set.
    if (!state.mInfoServer[0].IsEmpty())
        RequestServerInfo(bridge.mLastUrl);
    else if (!state.mPluginUrl.IsEmpty())
        StartPluginDownload(state.mPluginUrl, WideString(kPluginSetupFile));
    const WideString& local = LocalLoaderPath();
    if (!local.IsEmpty())
    {
        Trace(u"[MC] Use local loader: %ls", local.Text());
        // The C++ literal holds two backslashes, so a loader at C:\L\load.dll becomes
        // local:\\C:\L\load.dll, with no digest.
        WideString address(u"local:\\\\");
        address += local;
        SetLoaderSource(address, WideString());
    }
    else
    {
        Trace(u"[MC] Use remote loader: %ls, %ls", read.mLoaderUrl.Text(), read.mLoaderDigest.Text());
        SetLoaderSource(read.mLoaderUrl, read.mLoaderDigest);
    }
    // The install folder takes the page's size hint.
    ChooseInstallFolder(state.mUseCurrentPath ? WideString() : state.mAppName, read.mSize, false);
    for (const PageParam& pair : read.mParams)
        AddGameParam(pair.mName, pair.mValue);
}

void CloseWebWindows()
{
    ClearPageList();
    DestroyVideoWindow();
    ReplaceImWindow(_null, WideString(), WideString());
    GetPageBridge().mGamePage = _null;
}

bool PreTranslateBrowserKeys(MSG& message)
{
    GuardBoundary("browser keys", [&] { TranslateBrowserAccelerator(message); });
    return false;
}

void InstallWebHandlers()
{
    PageBridge& bridge = GetPageBridge();
    // This is a pointer, so the bridge sees later startGame or addWebWindow changes; the two
    // lambdas below read the record at each call for the same reason.
    bridge.mMode = &State().mMcType;
    bridge.mMainWindow = _null;
    bridge.mAppTimeout = [] { return State().mAppTimeout; };
    bridge.mAppSize = [] { return State().mAppSize; };
    bridge.mFollowLauncherFrame = &FollowLauncherFrame;
    bridge.mGameParamsRead = [](const GameParamsRead& read) {
        GuardBoundary("game parameters", [&] { StartGameFromPage(read); });
    };
    bridge.mOfferToGame = [](WPARAM command, LPARAM arguments) { ForwardToGame(kMsgInvoke, command, arguments); };
    bridge.mAskExitQuestion = [](HWND owner) { return AskExitQuestion(owner); };
    InstallPopupWindowHooks();
    // New server data with a chat address: the chat window is made anew.
    GetServerInfoHooks().mOpenChatWindow = [](const WideString& url, const WideString& caption) {
        GuardBoundary("chat window", [&] { ReplaceImWindow(GetMainWindow().mWindow, url, caption); });
    };

    LauncherSeams& seams = GetLauncherSeams();
    seams.mSwitchLocation = [](const WideString& url, bool restart) {
        GuardBoundary("location switch", [&] { SwitchLocation(url, restart); });
    };
    seams.mKeepVideoWindowOnTop = [](bool active) {
        GuardBoundary("video window order", [&] { KeepVideoWindowOnTop(active); });
    };
    seams.mDockVideoWindow = [] { GuardBoundary("video window place", [] { DockVideoWindow(); }); };
    seams.mNavigateLauncherPage = [](const WideString& url) {
        GuardBoundary("launcher page", [&] {
            WebWindow* page = FindPage(kMainPageId);
            if (page != _null && !url.IsEmpty())
                Navigate(page, url);
        });
    };
    // The seam installed before is captured by value and called after the pages are sized, so the
    // game's own fitting still happens.
    auto fitGame = seams.mFitMainWindowContent;
    seams.mFitMainWindowContent = [fitGame](HWND main, const RECT& client) {
        // The matching pages are copied first, so the loop walks a snapshot even if a handler run
        // during MoveWindow changes the page list.
        std::vector<PageEntry> pages;
        for (const PageEntry& entry : GetPageList())
            if (::GetParent(entry.mWindow->mWindow) == main)
                pages.push_back(entry);
        // The client rectangle starts at (0, 0), so right and bottom are its width and height; a
        // 1184 by 861 client gives each page that size.
        for (const PageEntry& entry : pages)
            ::MoveWindow(entry.mWindow->mWindow, 0, 0, client.right, client.bottom, TRUE);
        if (fitGame)
            fitGame(main, client);
    };
    auto gameMessage = seams.mStageMessage;
    seams.mStageMessage = [gameMessage](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message)
        {
        case kMsgInvoke:
            // The launcher's own commands, the rest offered to the game.
            HandleInvoke(wparam, lparam);
            return true;
        case kMsgLogoff:
            LogOff();
            return true;
        default:
            // Messages the web side does not take go to the earlier handler, and count as
            // unhandled when there is none.
            return gameMessage && gameMessage(window, message, wparam, lparam);
        }
    };
}

} // namespace Nimbo
