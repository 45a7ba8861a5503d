// The places where later parts of the launcher connect to the start-up
// sequence and the window handlers. Each seam is one function object with a
// documented default; the part that owns the behaviour installs its own
// function when it starts (LauncherStartup fills them before step 1).
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "core/LauncherPlugins.h"
#include "core/LauncherPrompts.h"
#include "core/StartupServices.h"
#include "web/PageBridge.h"

#include "Common/WideString.h"

namespace Nimbo
{

struct LauncherSeams
{
    // Step 2: browser plug-in registration. Default: the embedded plug-ins
    // installed when absent (LauncherPlugins.h).
    std::function<void()> mRegisterBrowserPlugins = &RegisterBrowserPlugins;

    // Steps 12, 14-16 and 18.1-18.3: the start-up services
    // (StartupServices.h).
    std::function<bool()> mVerifyOwnExecutable = &VerifyOwnExecutable;
    std::function<void()> mAutoStart = &RegisterAutoStart;
    std::function<void()> mEnterDataDirectory = &EnterDataDirectory;
    std::function<void()> mApplyLogSwitch = &ApplyLogSwitch;
    // Runs the migration to its end (the caller pumps frame 6 meanwhile).
    std::function<void()> mMigrateVirtualizedFiles = &MigrateVirtualizedFiles;
    std::function<void()> mInstallOwnCopy = &InstallOwnCopy;
    std::function<void()> mLoadBossKey = &LoadBossKey;

    // Step 17: the self-update mode step (update check, copy or delete).
    // Default: nothing.
    std::function<void()> mModeStep;

    // Step 18.4: the embedded web window's first navigation (default:
    // nothing, logged), and the installer download into "hall.exe" (the
    // hall slot, installed with the update handlers).
    std::function<void(const WideString& url)> mNavigateLauncherPage;
    std::function<void(const WideString& url, const WideString& args)> mStartHallDownload;

    // Step 18.6: the stage loop, run until the exit state is non-zero.
    // Default: show the launcher window and pump it until a quit message,
    // then leave.
    std::function<void()> mRunStageLoop;

    // Step 19: the plug-in prompt at shutdown while a plug-in is missing.
    // Default: the prompt frame (LauncherPlugins.h).
    std::function<void()> mOfferMissingPlugins = &OfferMissingPlugins;

    // The exit request (frame 0 closing, its close button, the main window
    // closing) with the exit address, asked only while the exit state is 0
    // (1 and 2 agree at once, 3 refuses: a question is already open). Moves
    // to the exit address (agreeing without a question: the stage ends and
    // the next one shows that page) or asks the exit question, which sets
    // the exit state as the answer does; true lets the stage end. Default:
    // the page bridge's (PageBridge.h). Unset: agree and set the exit state
    // to 1.
    std::function<bool(HWND owner, const WideString& exitUrl)> mAskExit = &AskExit;
    // MSG_CONFIRM: the prompt frame's confirm button, replacing the core's
    // own (hide the frame, then the pending action: 1 exit, 2 clean cache,
    // 3 refresh through the main window's command callback).
    std::function<void(int slot)> mConfirmPrompt;
    // The clean-cache action (the prompt's pending action 2, a Yes to the
    // clean-cache question). Default: the cache files in the data directory
    // (LauncherPrompts.h). Unset: nothing (logged).
    std::function<void()> mCleanCache = &CleanLauncherCache;
    // MSG_SETUPPLUGIN: install the browser plug-in. Default: the setup run
    // (LauncherPlugins.h). Unset: nothing (logged).
    std::function<void(int slot)> mSetupPlugin = &RunPluginSetup;
    // The installer download of step 18.4: true once, when its transfer has
    // finished and the file was written; the frame hook then starts
    // "hall.exe" with `hallArgs`. Installed with the update handlers.
    std::function<bool()> mPollHallDownload;
    // WM_SIZE of the main window: fit every web page to the client area and
    // the game host window to it less the game margins. Default: nothing.
    std::function<void(HWND main, const RECT& client)> mFitMainWindowContent;
    // WM_ACTIVATE of the main window: the video/payment window is topmost
    // while the main window is active. Default: nothing.
    std::function<void(bool active)> mKeepVideoWindowOnTop;
    // WM_WINDOWPOSCHANGED of the main window: a docked video/payment window
    // moves back to its place beside it. Default: nothing.
    std::function<void()> mDockVideoWindow;
    // Moves the main page to `url` (and, with `restart`, into a new browser
    // window). Default: nothing (logged).
    std::function<void(const WideString& url, bool restart)> mSwitchLocation;
    // Menu and title-bar commands of the pages and the game (0 the system
    // browser, 1000 the game page, 1001 refresh, 1002 the shortcut, 1012 the
    // chat window, any other id a web page). Default: nothing (logged).
    std::function<void(int id, const WideString& text, const WideString& url)> mPageCommand;
    // Main-window messages that belong to the stage loop, the web windows and
    // the game host (everything the core's main hook does not handle
    // itself, and an agreed WM_CLOSE, whose answer is not used); true =
    // handled. Default: not handled.
    std::function<bool(HWND window, UINT message, WPARAM wparam, LPARAM lparam)> mStageMessage;
};

LauncherSeams& GetLauncherSeams();

} // namespace Nimbo
