// The launcher's yes/no questions and notices: the exit question, the
// clean-cache question, the too-simple boss key notice and the same-server
// question. Each shows in the prompt frame (slot 3) when the script built
// one, where its pending action waits for the frame's confirm button
// (MSG_CONFIRM); otherwise in a Windows message box that answers at once.
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "Common/WideString.h"

namespace Nimbo
{

// What the prompt frame's confirm button does (the launcher object's
// pending action).
enum PromptAction : int
{
    kPromptNotice = 0,
    kPromptExit = 1,
    kPromptCleanCache = 2,
    kPromptRefresh = 3,
};

// Prompt's answer when the prompt frame shows the text: the real answer
// comes later, through the frame's confirm button.
constexpr int kPromptInFrame = -1;

struct PromptHooks
{
    // Shows a message box and gives its answer (IDYES, IDNO, ... or 0 when
    // it could not be shown). Unset: MessageBoxW.
    std::function<int(HWND owner, const _char* text, const _char* caption, UINT type)> mMessageBox;
    // Cleans the game cache after the clean-cache question was answered
    // Yes. Unset: nothing (logged).
    std::function<void()> mCleanCache;
};
PromptHooks& GetPromptHooks();

// The script's texts; empty ones keep the text there was.
void SetCleanCachePrompt(const _char* caption, const _char* text);
void SetPrompts(const _char* exitQuestion, const _char* chatCaption, const _char* bossTooSimple,
                const _char* sameServer);

// Shows `text` in the prompt frame (centred on the main window, empty
// caption, `pendingAction` stored) and gives kPromptInFrame; without a prompt
// frame shows a message box (owner, text, caption, buttons) and gives its
// answer.
int Prompt(const _char* text, int pendingAction, HWND owner, const _char* caption, UINT buttons);

// The exit question. The launcher window as owner is replaced by its
// attached browser window when it has one. In the prompt frame (pending
// action 1) the answer is "no" for now: the exit comes from the frame's
// confirm button. In a message box the exit state (FrameHooks::mSetExitState)
// is kExitAsking while it is open, then kExitConfirmed for Yes or a box that
// could not be shown (answer "yes"), kExitRunning for No (answer "no").
bool AskExitQuestion(HWND owner);

// The question before switching to the server already running (pending
// action 3; message box owned by the main window, launcher title as
// caption). True only when the player agreed in a message box now; the
// prompt frame's confirm button refreshes instead.
bool AskSameServer();

// The clean-cache question (pending action 2). In the prompt frame the
// confirm button cleans. In a message box (clean-cache caption and question)
// Yes cleans (PromptHooks::mCleanCache); the pending action is 2 while it is
// open and 0 after. A null owner means the usual one: the main window for the
// menu command, the launcher window's attached window or else the launcher
// window for the script. While the script's question is open a second one
// from the script does nothing.
void AskCleanCache(HWND owner, bool fromScript);

// The notice for a boss key without modifier (pending action 0; message box
// owned by `owner`, the settings frame, launcher title as caption, OK and
// Cancel; the answer does not matter).
void ShowBossKeyTooSimple(HWND owner);

} // namespace Nimbo
