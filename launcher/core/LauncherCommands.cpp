/*
 * Carries out the main window's menu and title-bar commands and the server switch chosen in the
 * server-switch frame. RunMenuCommand handles the window commands itself and hands any other id to
 * the page-command seam. ChangeServer checks the drop-down selection against the shared launcher
 * state and calls SwitchServer, which moves the page, records the new current server and ends the
 * running message loop.
 */
#include <windows.h>

#include "core/LauncherCommands.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "ui/BossKey.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBar.h"
#include "web/PageBridge.h"

#include "Common/Log.h"

#include <algorithm>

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

void HideFrame(int slot)
{
    // A slot with no frame, or a frame with no window yet, is skipped.
    FrameWindow* frame = GetFrame(slot);
    if (frame != _null && frame->mWindow != _null)
        ::ShowWindow(frame->mWindow, SW_HIDE);
}

// Frame 1 (the server switch) below title-bar item 1014, its right edge at
// the item's right edge; centred on the main window while the item has no
// place yet.
void ToggleServerFrame()
{
    FrameWindow* frame = GetFrame(kServerSwitchFrame);
    if (frame == _null || frame->mWindow == _null)
        return;
    // A second use of the command hides the visible frame, so the command toggles.
    if (IsVisible(frame->mWindow))
    {
        ::ShowWindow(frame->mWindow, SW_HIDE);
        return;
    }
    RECT own{};
    ::GetWindowRect(frame->mWindow, &own);
    RECT item{};
    int x = 0, y = 0; // ShowFrame centres at (0, 0)
    if (GetTitleItemRect(kCommandDropDown, &item) && item.left != item.right)
    {
        // Example: item right edge 900 and frame width 240 give x = 660, lining up both right
        // edges. A zero-width item rect counts as unplaced and keeps (0, 0).
        x = item.right - (own.right - own.left);
        y = item.bottom;
    }
    ShowFrame(kServerSwitchFrame, x, y, false, u"", u"", 0);
}

void SwitchServer(FrameWindow* frame, size_t index)
{
    LauncherState& state = State();
    // ChangeServer has already checked index against both vectors.
    const WideString name = state.mServerNames[index];
    const WideString url = state.mServerUrls[index];
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mSwitchLocation)
        seams.mSwitchLocation(url, true);
    else
        Trace(u"[MC] Moving the main page to %ls is not available in this build", url.Text());
    // The current name and the frame's first label change even when no seam could move the page;
    // PostQuitMessage then ends the running message loop.
    state.mCurrentServer = name;
    SetLabelText(frame, 0, name.Text());
    ::PostQuitMessage(0);
}

} // namespace

void RunMenuCommand(int id, const WideString& text, const WideString& url)
{
    MainWindow& main = GetMainWindow();
    HWND window = main.mWindow;
    switch (id)
    {
    case kCommandCleanCache:
        AskCleanCache(window, false);
        return;
    case kCommandClose:
        Trace(u"[MC] Exit to %ls", GetPageBridge().mExitUrl.Text());
        // Quits only when RequestExit agrees; a refused or still-open question leaves the window
        // as it is.
        if (RequestExit(window, GetPageBridge().mExitUrl))
            ::PostQuitMessage(0);
        return;
    case kCommandMaximise:
        if (window != _null && !::IsZoomed(window))
            ::ShowWindow(window, SW_SHOWMAXIMIZED);
        return;
    case kCommandRestore:
        if (window != _null && ::IsZoomed(window))
            ::ShowWindow(window, SW_RESTORE);
        return;
    case kCommandMinimise:
        // The three pop-up frames and the chat window are hidden before the main window is
        // minimised.
        HideFrame(kServerSwitchFrame);
        HideFrame(kBossKeyFrame);
        HideFrame(kPromptFrame);
        HideImWindow();
        if (window != _null)
            ::ShowWindow(window, SW_SHOWMINIMIZED);
        return;
    case kCommandTray:
        ToggleHidden(false);
        return;
    case kCommandDropDown:
    case kCommandUser:
        ToggleServerFrame();
        return;
    case kCommandBoss:
        // Shown centred, with the stored settings in its check box and field.
        ShowFrame(kBossKeyFrame, 0, 0, false, u"", u"", 0);
        return;
    default:
        break;
    }
    // Any id not handled above reaches the page-command seam with its text and address unchanged.
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mPageCommand)
        seams.mPageCommand(id, text, url);
    else
        Trace(u"[MC] Command %d (%ls) is not available in this build", id, url.Text());
}

void ChangeServer(int slot, int listId)
{
    FrameWindow* frame = GetFrame(slot);
    FrameComboBox* list = FindComboBox(frame, listId);
    if (list == _null || list->mControl == _null)
        return;
    // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected, which the check below rejects.
    const LRESULT selected = ::SendMessageW(list->mControl, CB_GETCURSEL, 0, 0);
    LauncherState& state = State();
    // The list and the names are filled together; an index either of them
    // lacks is no server.
    const size_t known = std::min(state.mServerNames.size(), state.mServerUrls.size());
    // Example: 3 names and 2 addresses give known = 2, so selection 2 is ignored.
    if (selected < 0 || static_cast<size_t>(selected) >= known)
        return;
    const size_t index = static_cast<size_t>(selected);
    Trace(u"[MC] Change server to %ls", state.mServerNames[index].Text());
    // Only choosing the current server again needs AskSameServer to agree.
    if (state.mServerNames[index] != state.mCurrentServer || AskSameServer())
        SwitchServer(frame, index);
}

} // namespace Nimbo
