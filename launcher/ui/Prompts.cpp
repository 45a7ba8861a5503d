/*
 * Shows the launcher's questions and notices, and each call chooses between the script-built
 * prompt frame and a Windows message box. When the prompt frame has a window, the text goes there
 * with a pending action and the caller gets no answer yet. Otherwise ShowMessageBox answers at
 * once, through PromptHooks::mMessageBox when it is set and MessageBoxW when it is not. The texts
 * live in the launcher UI state's PromptTexts, which SetCleanCachePrompt and SetPrompts overwrite
 * only with non-empty texts.
 */
#include "ui/Prompts.h"

#include "Common/Log.h"
#include "Platform/win32/WinText.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"

namespace Nimbo
{

namespace
{

const _char* OrEmpty(const WideString& text)
{
    // A WideString with no text gives a null pointer here, and boxes and frames need a real
    // string, so the empty literal is given instead.
    return text.Text() != nullptr ? text.Text() : u"";
}

void Replace(WideString& target, const _char* text)
{
    // A null or empty text keeps the current one. For example, SetPrompts(nullptr, u"", a, b)
    // changes only the boss-key and same-server texts.
    if (text != nullptr && text[0] != 0)
        target = text;
}

bool HasPromptFrame()
{
    FrameWindow* frame = GetFrame(kPromptFrame);
    // Both the slot and its window must exist; a slot whose mWindow is null means message boxes
    // are used.
    return frame != nullptr && frame->mWindow != nullptr;
}

int ShowMessageBox(HWND owner, const _char* text, const _char* caption, UINT type)
{
    PromptHooks& hooks = GetPromptHooks();
    if (hooks.mMessageBox)
        return hooks.mMessageBox(owner, text, caption, type);
    return ::MessageBoxW(owner, AsWide(text), AsWide(caption), type);
}

void SetExitState(int state)
{
    FrameHooks& hooks = GetFrameHooks();
    if (hooks.mSetExitState)
        hooks.mSetExitState(state);
}

void RunCleanCache()
{
    PromptHooks& hooks = GetPromptHooks();
    if (hooks.mCleanCache)
        hooks.mCleanCache();
    else
        Trace(u"[MC] Cache cleaning is not available in this build");
}

// The launcher window's attached (browser) window, else the launcher window.
HWND LauncherOwner()
{
    FrameWindow* launcher = GetFrame(kLauncherFrame);
    if (launcher == nullptr)
        return nullptr;
    return launcher->mAttached != nullptr ? launcher->mAttached : launcher->mWindow;
}

} // namespace

PromptHooks& GetPromptHooks()
{
    static PromptHooks hooks;
    return hooks;
}

void SetCleanCachePrompt(const _char* caption, const _char* text)
{
    PromptTexts& texts = GetLauncherUiState().mPrompts;
    Replace(texts.mCleanCacheCaption, caption);
    Replace(texts.mCleanCacheQuestion, text);
}

void SetPrompts(const _char* exitQuestion, const _char* chatCaption, const _char* bossTooSimple,
                const _char* sameServer)
{
    PromptTexts& texts = GetLauncherUiState().mPrompts;
    Replace(texts.mExitQuestion, exitQuestion);
    Replace(texts.mChatCaption, chatCaption);
    Replace(texts.mBossTooSimple, bossTooSimple);
    Replace(texts.mSameServer, sameServer);
}

int Prompt(const _char* text, int pendingAction, HWND owner, const _char* caption, UINT buttons)
{
    if (HasPromptFrame())
    {
        ShowFrame(kPromptFrame, 0, 0, true, u"", text, pendingAction);
        // The caller cannot tell yes from no yet, because the frame's confirm button carries out
        // the pending action later.
        return kPromptInFrame;
    }
    return ShowMessageBox(owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", buttons);
}

bool AskExitQuestion(HWND owner)
{
    LauncherUiState& state = GetLauncherUiState();
    FrameWindow* launcher = GetFrame(kLauncherFrame);
    // A question owned by the launcher window goes to its attached browser window instead, the
    // same choice LauncherOwner makes.
    if (launcher != nullptr && owner != nullptr && owner == launcher->mWindow && launcher->mAttached != nullptr)
        owner = launcher->mAttached;
    if (HasPromptFrame())
    {
        Prompt(OrEmpty(state.mPrompts.mExitQuestion), kPromptExit, owner, u"", 0);
        // The exit state is left as it is, because the exit happens later through the frame's
        // confirm button.
        return false;
    }
    // kExitAsking stays set for as long as the box is open.
    SetExitState(kExitAsking);
    const int answer =
        ShowMessageBox(owner, OrEmpty(state.mPrompts.mExitQuestion), OrEmpty(state.mTitle), MB_ICONQUESTION | MB_YESNO);
    // Only IDNO keeps the game running; IDYES and 0 (a box that could not be shown) both confirm
    // the exit.
    if (answer == IDNO)
    {
        SetExitState(kExitRunning);
        return false;
    }
    // Yes, or a box that could not be shown: the player asked to leave.
    SetExitState(kExitConfirmed);
    return true;
}

bool AskSameServer()
{
    LauncherUiState& state = GetLauncherUiState();
    // In the prompt frame, Prompt gives kPromptInFrame (-1), never IDYES, so the result is false
    // and the refresh waits for the frame.
    return Prompt(OrEmpty(state.mPrompts.mSameServer), kPromptRefresh, GetMainWindow().mWindow, OrEmpty(state.mTitle),
                  MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void AskCleanCache(HWND owner, bool fromScript)
{
    LauncherUiState& state = GetLauncherUiState();
    const PromptTexts& texts = state.mPrompts;
    if (HasPromptFrame())
    {
        ShowFrame(kPromptFrame, 0, 0, true, u"", OrEmpty(texts.mCleanCacheQuestion), kPromptCleanCache);
        return;
    }
    // Only script calls are dropped while the script's box is open; a menu call (fromScript false)
    // still asks.
    if (fromScript && state.mPendingAction == kPromptCleanCache)
        return; // the script's question is open already
    if (owner == nullptr)
        owner = fromScript ? LauncherOwner() : GetMainWindow().mWindow;
    // This is set before the box opens and reset afterwards, so the check above can see a question
    // that is still open.
    state.mPendingAction = kPromptCleanCache;
    const int answer = ShowMessageBox(owner, OrEmpty(texts.mCleanCacheQuestion), OrEmpty(texts.mCleanCacheCaption),
                                      MB_ICONQUESTION | MB_YESNO);
    if (answer == IDYES)
        RunCleanCache();
    state.mPendingAction = kPromptNotice;
}

void ShowBossKeyTooSimple(HWND owner)
{
    LauncherUiState& state = GetLauncherUiState();
    // The answer is ignored; the notice only informs.
    Prompt(OrEmpty(state.mPrompts.mBossTooSimple), kPromptNotice, owner, OrEmpty(state.mTitle), MB_OKCANCEL);
}

} // namespace Nimbo
