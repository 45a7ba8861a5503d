/*
 * Connects the game host to the launcher. Start-up copies the loader settings out of the
 * deployment settings and installs the idle step, message and resize hooks. The script methods
 * store the local loader's path, its texts and the game margins in the shared launcher state.
 * These are read later: PrepareLocalLoader turns the path and texts into the loader source and
 * game parameters, GameWindowRect applies the margins whenever the game window is opened or
 * fitted, and the idle step resets the counter that limits RefreshRunningGame to one refresh per
 * idle turn.
 */
#include "core/LauncherGame.h"

#include "Platform/win32/WindowsHeaders.h"

#include "core/DeploymentSettings.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/ScriptArguments.h"
#include "core/StartupServices.h"
#include "game/ClientBridge.h"
#include "game/GameHost.h"
#include "game/LoaderPackage.h"
#include "game/LoaderSettings.h"
#include "ui/MainWindow.h"
#include "ui/TitleBar.h"

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

// The folder setLoader writes to: the data directory, or "data" in the
// current folder with useCurrentPath.
WideString LoaderFolder(bool insertData)
{
    // Without useCurrentPath the data directory is used as it is and insertData has no effect.
    if (!State().mUseCurrentPath)
        return GetDataDirectory();
    WideString folder = GetCurrentFolder();
    // Example: current folder C:\Games gives C:\Games\data; an empty folder stays empty instead of
    // becoming a bare \data.
    if (insertData && !folder.IsEmpty())
        folder.Append(u"\\data");
    return folder;
}

bool HandleGameMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    GameHostState& host = GetGameHostState();
    // Timer 1 only keeps the pump awake for the loading screen.
    if (message == WM_TIMER && window == host.mWindow && host.mWindow != _null)
        return true;
    // Any other message is handled or not as the game decides.
    return ForwardToGame(message, wparam, lparam);
}

} // namespace

void InstallGameHandlers()
{
    const DeploymentSettings& deployment = GetDeploymentSettings();
    LoaderSettings settings;
    settings.mSigners = deployment.mLoaderSigners;
    settings.mDigests = deployment.mLoaderDigests;
    settings.mSupportAddress = deployment.mSupportAddress;
    settings.mBlockListUrl = deployment.mBlockListUrl;
    SetLoaderSettings(settings);

    GetGameHostHooks().mItemFlash = [] { StepItemFlash(::GetTickCount()); };
    GetMainWindow().mIdle = [](DWORD elapsed) {
        return GuardBoundary("game idle step", true, [&] {
            GameIdleStep(elapsed);
            // Resetting the count after each step is what lets RefreshRunningGame take its next
            // refresh.
            State().mRefreshCount = 0;
            return true;
        });
    };
    LauncherSeams& seams = GetLauncherSeams();
    // A seam already set is kept, so an earlier installer takes precedence.
    if (!seams.mStageMessage)
        seams.mStageMessage = &HandleGameMessage;
    if (!seams.mFitMainWindowContent)
        seams.mFitMainWindowContent = [](HWND main, const RECT&) {
            // The game sits in the main window or inside the page there;
            // either way it fills its parent within the margins, as when
            // it was opened. (The page has taken its new size by now.)
            HWND host = GetGameHostState().mWindow;
            if (host == _null || !::IsWindow(host))
                return;
            HWND parent = ::GetParent(host);
            // A host whose parent lies outside the main window is left where it is.
            if (parent != main && !::IsChild(main, parent))
                return;
            const RECT rect = GameWindowRect(parent);
            ::MoveWindow(host, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        };
}

RECT GameWindowRect(HWND parent)
{
    RECT client{};
    if (parent != _null)
        ::GetClientRect(parent, &client);
    const int* margins = State().mGameMargins;
    // Example: a 1000 x 700 client with margins {10, 20, 10, 30} gives {10, 20, 990, 670}; margins
    // wider than the client collapse the rect to zero width or height instead of inverting it.
    RECT rect{margins[0], margins[1], client.right - margins[2], client.bottom - margins[3]};
    if (rect.right < rect.left)
        rect.right = rect.left;
    if (rect.bottom < rect.top)
        rect.bottom = rect.top;
    return rect;
}

HWND OpenGameWindow(HWND parent)
{
    return CreateGameHostWindow(parent, GameWindowRect(parent));
}

void CloseGameWindow()
{
    TearDownGame();
    GameHostState& host = GetGameHostState();
    HWND window = host.mWindow;
    // The handle is cleared before DestroyWindow, so messages sent during destruction no longer
    // match host.mWindow in HandleGameMessage.
    host.mWindow = _null;
    if (window != _null && ::IsWindow(window))
        ::DestroyWindow(window);
}

void PrepareLocalLoader()
{
    LauncherState& state = State();
    WideString address(u"local:\\\\");
    address += LocalLoaderPath();
    SetLoaderSource(address, WideString());
    // With useCurrentPath the install folder gets an empty name instead of the app name.
    ChooseInstallFolder(state.mUseCurrentPath ? WideString() : state.mAppName, state.mAppSize, false);
    // Every stored text becomes a game parameter with an empty name, in the order startLoader
    // received it.
    for (const WideString& text : state.mLoaderArgs)
        AddGameParam(WideString(), text);
}

bool RefreshRunningGame(bool loggedIn)
{
    LauncherState& state = State();
    HWND host = GetGameHostState().mWindow;
    if (host == _null || !::IsWindowVisible(host) || GetLoaderState().mModule == _null)
        return false;
    // Later calls in the same idle turn report success without acting, until the idle step sets
    // the count back to zero.
    if (state.mRefreshCount != 0)
        return true; // one refresh per idle turn
    // A local loader restarts whether or not the user is logged in.
    if (state.mMcType == kLauncherLocalLoader)
    {
        ++state.mRefreshCount;
        Trace(u"[MC] Refresh, re-initializing");
        TearDownGame();
        PrepareLocalLoader();
        PrepareGameHost(host);
        return true;
    }
    if (!loggedIn)
        return false;
    ++state.mRefreshCount;
    Trace(u"[MC] Send msg to game, %d, %d, %d", 1091, 1, 0);
    ForwardToGame(1091, 1, 0);
    return true;
}

int SetLoaderMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString name = ArgumentText(manager, 0);
    if (name.IsEmpty())
        return kNoScriptResult;
    const bool use = manager.GetArgBool(1);
    WideString target;
    // The local loader path changes only when the write succeeded and use is set.
    if (WriteEmbeddedLoader(name, use, LoaderFolder(true), true, &target) && use)
        LocalLoaderPath() = target;
    return kNoScriptResult;
}

int StartLoaderMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString name = ArgumentText(manager, 0);
    if (name.IsEmpty())
        return kNoScriptResult;
    LauncherState& state = State();
    state.mMcType = kLauncherLocalLoader;
    WideString target;
    WriteEmbeddedLoader(name, true, LoaderFolder(false), true, &target);
    LocalLoaderPath() = target;
    const int count = manager.GetArgCount();
    // Example: four arguments give i = 1..3, so three texts. Arguments past the ninth are ignored
    // and empty ones are skipped. The texts are appended to any already stored.
    for (int i = 1; i <= 9 && i < count; ++i)
    {
        const WideString text = ArgumentText(manager, i);
        if (!text.IsEmpty())
            state.mLoaderArgs.push_back(text);
    }
    return kNoScriptResult;
}

void HandleTencentSend(WPARAM wparam)
{
    // A record of two integers and two texts from the game; passed on only
    // when both integers are set.
    const auto* record = reinterpret_cast<const ClientMessageRecord*>(wparam);
    // A null record or a zero in either integer drops the message; a null text is passed on as
    // empty.
    if (record == _null || record->mFirst == 0 || record->mSecond == 0)
        return;
    SendTencentMessage(record->mFirst, record->mSecond,
                       WideString(AsUnits(record->mText1 != _null ? record->mText1 : L"")),
                       WideString(AsUnits(record->mText2 != _null ? record->mText2 : L"")));
}

int CreateTencentClientMethod(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnBool(CreateTencentClient(ArgumentText(manager, 0)));
}

int SetGameMarginsMethod(IScriptManager& manager, ScriptObject*)
{
    // Only the shared state changes here; the game window moves the next time GameWindowRect is
    // used.
    for (int i = 0; i < 4; ++i)
        State().mGameMargins[i] = manager.GetArgInt(i);
    return kNoScriptResult;
}

} // namespace Nimbo
