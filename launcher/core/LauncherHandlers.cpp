// The handlers start-up installs into the window layer: the frame-window
// hook, the button handler's exit question and exit state, and the main
// window's message hook. What depends on the stage loop, the web windows or
// the game goes through the seams.
#include <windows.h>

#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"

#include "Common/Log.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

bool AskExit(HWND owner, const WideString& exitUrl)
{
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mAskExit)
        return seams.mAskExit(owner, exitUrl);
    return true;
}

bool IsVisible(HWND window)
{
    return window != _null && ::IsWindowVisible(window) != FALSE;
}

void HideFrame(int slot)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame != _null && frame->mWindow != _null)
        ::ShowWindow(frame->mWindow, SW_HIDE);
}

// Slot of a message parameter, or -1 beyond the table.
int SlotParameter(WPARAM wparam)
{
    return wparam < static_cast<WPARAM>(kFrameSlotCount) ? static_cast<int>(wparam) : -1;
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
          static_cast<unsigned>(reinterpret_cast<UINT_PTR>(main.mWindow)),
          static_cast<unsigned>(reinterpret_cast<UINT_PTR>(launcher->mWindow)), message, static_cast<unsigned>(wparam),
          static_cast<unsigned>(lparam));
    ::ShowWindow(main.mWindow, SW_HIDE);
}

bool FrameHook(FrameWindow& frame, UINT message, WPARAM wparam, LPARAM lparam)
{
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
            if (AskExit(frame.mWindow, WideString()))
                ::PostQuitMessage(0);
            break;
        default:
            ::ShowWindow(frame.mWindow, SW_HIDE);
            break;
        }
        // Never DefWindowProc: the frame's window must outlive its slot.
        return true;
    case kMsgConfirm:
        if (seams.mConfirmPrompt)
            seams.mConfirmPrompt(static_cast<int>(wparam));
        else
            HideFrame(kPromptFrame);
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

bool MainHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    MainWindow& main = GetMainWindow();
    LauncherSeams& seams = GetLauncherSeams();
    const bool isMain = window == main.mWindow;
    switch (message)
    {
    case kMsgNotifyClose:
        Trace(u"[MC] Notify to be closed");
        State().mExitState = kExitConfirmed;
        ::PostQuitMessage(0);
        return true;
    case kMsgCloseFrame:
        if (SlotParameter(wparam) >= 0)
            HideFrame(SlotParameter(wparam));
        return true;
    case kMsgConfirm:
        if (seams.mConfirmPrompt)
            seams.mConfirmPrompt(static_cast<int>(wparam));
        else
            HideFrame(kPromptFrame);
        return true;
    case WM_CLOSE:
        if (isMain && !AskExit(window, State().mExitUrl))
            return true; // declined: the window stays
        break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // A click elsewhere closes the open drop-downs and dialogs.
        HideFrame(kServerSwitchFrame);
        HideFrame(kBossKeyFrame);
        HideFrame(kPromptFrame);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (main.mWindow != _null)
            ::SetFocus(main.mWindow);
        break;
    default:
        break;
    }
    return seams.mStageMessage && seams.mStageMessage(window, message, wparam, lparam);
}

} // namespace

void InstallWindowHandlers()
{
    FrameHooks& hooks = GetFrameHooks();
    hooks.mFrameHook = &FrameHook;
    hooks.mConfirmExit = [](HWND owner) { return AskExit(owner, WideString()); };
    hooks.mSetExitState = [](int state) { State().mExitState = state; };
    GetMainWindow().mMessageHook = &MainHook;
}

} // namespace Nimbo
