// The handlers start-up installs into the window layer: the frame-window
// hook, the button handler's exit question and exit state, and the main
// window's message hook. What depends on the stage loop, the web windows or
// the game goes through the seams.
//
// Every entry from the window layer runs through the boundary guard of its
// own, so a failing seam costs one message, never a window: a WM_CLOSE whose
// handling failed counts as handled (the window stays), any other message
// goes on to the window layer's own handling.
#include <windows.h>

#include "core/LauncherCommands.h"
#include "core/LauncherGame.h"
#include "core/LauncherPrompts.h"
#include "core/LauncherRequests.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "core/LauncherUpdate.h"
#include "core/LauncherWeb.h"
#include "core/StageLoop.h"
#include "game/GameHost.h"
#include "ui/BossKey.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBar.h"
#include "web/PageBridge.h"

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Platform/Process.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

unsigned HandleNumber(HWND window)
{
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window));
}

} // namespace

// The exit request: a decision already taken stands, an open question
// refuses a second one; otherwise the exit address or the question decides.
bool RequestExit(HWND owner, const WideString& exitUrl)
{
    switch (State().mExitState)
    {
    case kExitConfirmed:
    case kExitAtOnce:
        return true;
    case kExitAsking:
        return false;
    default:
        break;
    }
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mAskExit)
        return seams.mAskExit(owner, exitUrl);
    // No question can be asked in this build: leaving is what was asked for.
    State().mExitState = kExitConfirmed;
    return true;
}

namespace
{

// MSG_GS_NAME: the chat item shows the game server's name; its mask stays.
void NameChatItem(const _char* name)
{
    const TitleBarItems& items = GetTitleBarItems();
    for (const TitleItemGroup* group : {&items.mLeft, &items.mRight})
    {
        for (const TitleItem& item : *group)
        {
            if (item.mId == kCommandIm)
            {
                SetTitleItem(kCommandIm, u"", name, item.mMask);
                return;
            }
        }
    }
}

bool IsVisible(HWND window)
{
    return window != _null && ::IsWindowVisible(window) != FALSE;
}

// Slot of a message parameter, or -1 beyond the table.
int SlotParameter(WPARAM wparam)
{
    return wparam < static_cast<WPARAM>(kFrameSlotCount) ? static_cast<int>(wparam) : -1;
}

void HideFrame(int slot)
{
    FrameWindow* frame = slot >= 0 ? GetFrame(slot) : _null;
    if (frame != _null && frame->mWindow != _null)
        ::ShowWindow(frame->mWindow, SW_HIDE);
}

// MSG_CONFIRM: the prompt frame's confirm button. The frame goes, then its
// pending action runs and is used up.
void ConfirmPrompt(WPARAM wparam)
{
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mConfirmPrompt)
    {
        seams.mConfirmPrompt(static_cast<int>(wparam));
        return;
    }
    HideFrame(SlotParameter(wparam));
    LauncherUiState& ui = GetLauncherUiState();
    switch (ui.mPendingAction)
    {
    case kPromptExit:
        State().mExitState = kExitConfirmed;
        ::PostQuitMessage(0);
        break;
    case kPromptCleanCache:
        if (seams.mCleanCache)
            seams.mCleanCache();
        else
            Trace(u"[MC] Cache cleaning is not available in this build");
        break;
    case kPromptRefresh: {
        MainWindow& main = GetMainWindow();
        if (main.mCommand)
            main.mCommand(kCommandRefresh, WideString(), WideString());
        else
            Trace(u"[MC] Refresh is not available in this build");
        break;
    }
    default:
        break;
    }
    ui.mPendingAction = kPromptNotice;
}

// The installer download finished: it runs now, once.
void StartFinishedHallDownload()
{
    LauncherSeams& seams = GetLauncherSeams();
    if (!seams.mPollHallDownload || !seams.mPollHallDownload())
        return;
    LauncherState& state = State();
    state.mHallUrl = u"";
    WideString commandLine(u"hall.exe ");
    commandLine.Append(state.mHallArgs.Text() != _null ? state.mHallArgs.Text() : u"");
    if (!StartProcess(commandLine.Text(), _null))
        Trace(u"[MC] Start %ls fail", commandLine.Text());
}

// Both windows must never be left on screen together: when the stage loop
// showed the launcher window, a main window that comes up is hidden again.
void GuardAgainstBothWindows(UINT message, WPARAM wparam, LPARAM lparam)
{
    MainWindow& main = GetMainWindow();
    FrameWindow* launcher = GetFrame(kLauncherFrame);
    if (!State().mLauncherShown || launcher == _null || !IsVisible(main.mWindow) || !IsVisible(launcher->mWindow))
        return;
    Trace(u"[MC] !!!!!!Mainwindow 0x%x shown when frame 0x%x shown, hide main msg 0x%x(0x%x,0x%x)",
          HandleNumber(main.mWindow), HandleNumber(launcher->mWindow), message, static_cast<unsigned>(wparam),
          static_cast<unsigned>(lparam));
    ::ShowWindow(main.mWindow, SW_HIDE);
}

bool FrameHook(FrameWindow& frame, UINT message, WPARAM wparam, LPARAM lparam)
{
    StartFinishedHallDownload();
    LauncherSeams& seams = GetLauncherSeams();
    switch (message)
    {
    case WM_CLOSE:
        switch (frame.mSlot)
        {
        case kPluginPromptFrame:
        case kPluginNoticeFrame:
        case kProgressFrame:
            ::PostQuitMessage(0);
            State().mExitState = kExitAtOnce;
            break;
        case kLauncherFrame:
            if (RequestExit(frame.mWindow, WideString()))
                ::PostQuitMessage(0);
            break;
        default:
            ::ShowWindow(frame.mWindow, SW_HIDE);
            break;
        }
        // Never DefWindowProc: the frame's window must outlive its slot.
        return true;
    case kMsgConfirm:
        ConfirmPrompt(wparam);
        break;
    case kMsgSetupPlugin:
        if (seams.mSetupPlugin)
            seams.mSetupPlugin(static_cast<int>(wparam));
        else
            Trace(u"[MC] Plug-in setup is not available in this build");
        return true;
    default:
        break;
    }
    GuardAgainstBothWindows(message, wparam, lparam);
    return false;
}

// Set while the main window's content is being fitted: moving the pages and
// the game host window must not start another fit.
bool gFittingMainWindow = false;

struct FittingScope
{
    FittingScope()
    {
        gFittingMainWindow = true;
    }
    ~FittingScope()
    {
        gFittingMainWindow = false;
    }
};

void FitMainWindowContent(HWND window)
{
    LauncherSeams& seams = GetLauncherSeams();
    if (!seams.mFitMainWindowContent)
        return;
    FittingScope scope;
    RECT client{};
    ::GetClientRect(window, &client);
    seams.mFitMainWindowContent(window, client);
}

bool OfferToStage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    LauncherSeams& seams = GetLauncherSeams();
    return seams.mStageMessage && seams.mStageMessage(window, message, wparam, lparam);
}

void FocusGameWindow()
{
    HWND host = GetGameHostState().mWindow;
    if (host != _null && ::IsWindow(host))
        ::SetFocus(host);
}

bool MainHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    MainWindow& main = GetMainWindow();
    LauncherSeams& seams = GetLauncherSeams();
    const bool isMain = window != _null && window == main.mWindow;
    switch (message)
    {
    case kMsgNotifyClose:
        Trace(u"[MC] Notify to be closed");
        State().mExitState = kExitConfirmed;
        ::PostQuitMessage(0);
        return true;
    case kMsgCloseFrame:
        HideFrame(SlotParameter(wparam));
        return true;
    case kMsgConfirm:
        ConfirmPrompt(wparam);
        return true;
    case kMsgSetBoss:
        if (SlotParameter(wparam) >= 0)
            CheckBossKeySettings(SlotParameter(wparam), static_cast<int>(lparam));
        return true;
    case kMsgChangeServer:
        if (SlotParameter(wparam) >= 0)
            ChangeServer(SlotParameter(wparam), static_cast<int>(lparam));
        return true;
    case kMsgNewIm:
        StartItemFlash(kCommandIm);
        return true;
    case kMsgClearBlur:
        StopItemFlash();
        return true;
    case kMsgTencentSend:
        if (isMain)
        {
            HandleTencentSend(wparam);
            return true;
        }
        break;
    case kMsgGameServerName:
        if (wparam != 0)
            NameChatItem(reinterpret_cast<const _char*>(wparam));
        if (main.mWindow != _null)
            ::SendMessageW(main.mWindow, WM_NCACTIVATE, TRUE, 0);
        return true;
    case kMsgTray:
        if (!isMain)
            break;
        // A click on the tray icon shows or hides everything; the icon
        // stays. Its other mouse messages are ignored.
        if (wparam == 0 && lparam == WM_LBUTTONDOWN)
            ToggleHidden(false);
        return true;
    case WM_HOTKEY:
        // The boss key (hotkey 0): the tray icon goes and comes with the window.
        if (isMain && wparam == 0)
        {
            ToggleHidden(true);
            return true;
        }
        break;
    case WM_SIZE:
        if (!isMain)
            break; // the game host window's own size is the game's business
        if (!gFittingMainWindow)
            FitMainWindowContent(window);
        return true;
    case WM_ACTIVATE:
        if (isMain && seams.mKeepVideoWindowOnTop)
            seams.mKeepVideoWindowOnTop(LOWORD(wparam) != WA_INACTIVE);
        break;
    case WM_WINDOWPOSCHANGED:
        if (isMain && seams.mDockVideoWindow)
            seams.mDockVideoWindow();
        break;
    case WM_CLOSE:
        if (!isMain)
            break;
        if (!RequestExit(window, GetPageBridge().mExitUrl))
            return true; // declined: the window stays
        // The game hears of it, then the running stage ends. The window
        // itself lives on until shutdown destroys it: a main window closed
        // here could never be created again for the next cycle.
        OfferToStage(window, message, wparam, lparam);
        ::PostQuitMessage(0);
        return true;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // A click elsewhere closes the open drop-downs and dialogs; a click
        // in the client area gives the game the keyboard.
        HideFrame(kServerSwitchFrame);
        HideFrame(kBossKeyFrame);
        HideFrame(kPromptFrame);
        if (message == WM_LBUTTONDOWN)
            FocusGameWindow();
        break;
    case WM_RBUTTONDOWN:
        FocusGameWindow();
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (main.mWindow != _null)
            ::SetFocus(main.mWindow);
        break;
    default:
        break;
    }
    return OfferToStage(window, message, wparam, lparam);
}

} // namespace

void InstallWindowHandlers()
{
    FrameHooks& hooks = GetFrameHooks();
    hooks.mFrameHook = [](FrameWindow& frame, UINT message, WPARAM wparam, LPARAM lparam) {
        return GuardBoundary("frame hook", message == WM_CLOSE,
                             [&] { return FrameHook(frame, message, wparam, lparam); });
    };
    hooks.mConfirmExit = [](HWND owner) {
        return GuardBoundary("frame exit question", false, [&] { return RequestExit(owner, WideString()); });
    };
    hooks.mSetExitState = [](int state) { GuardBoundary("frame exit state", [&] { State().mExitState = state; }); };
    InstallTitleBar();
    InstallTrayAndPrompts();
    MainWindow& main = GetMainWindow();
    main.mCommand = [](int id, const WideString& text, const WideString& url) {
        GuardBoundary("menu command", [&] { RunMenuCommand(id, text, url); });
    };
    // The game stage's idle step: the game, then the flashing title item's
    // clock; the game's messages and place in the main window.
    InstallGameHandlers();
    InstallWebHandlers();
    InstallStageLoop();
    InstallUpdateHandlers();
    InstallRequestHandlers();
    GetMainWindow().mMessageHook = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        return GuardBoundary("main window hook", message == WM_CLOSE,
                             [&] { return MainHook(window, message, wparam, lparam); });
    };
}

} // namespace Nimbo
