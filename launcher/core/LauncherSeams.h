// The places where later parts of the launcher connect to the start-up
// sequence and the window handlers. Each seam is one function object with a
// documented default; the part that owns the behaviour installs its own
// function when it starts (LauncherStartup fills them before step 1).
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "core/StartupServices.h"

#include "Common/WideString.h"

namespace Nimbo
{

struct LauncherSeams
{
    // Step 2: browser plug-in registration. Default: nothing.
    std::function<void()> mRegisterBrowserPlugins;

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

    // Step 18.4: the embedded web window's first navigation, and the
    // installer download. Defaults: nothing (logged).
    std::function<void(const WideString& url)> mNavigateLauncherPage;
    std::function<void(const WideString& url, const WideString& args)> mStartHallDownload;

    // Step 18.6: the stage loop, run until the exit state is non-zero.
    // Default: show the launcher window and pump it until a quit message,
    // then leave.
    std::function<void()> mRunStageLoop;

    // Step 19: the plug-in prompt at shutdown while a plug-in is missing.
    // Default: nothing.
    std::function<void()> mOfferMissingPlugins;

    // The exit question (frame 0 closing, main window closing) with the exit
    // address; true lets the launcher end. Default: the window layer's
    // question hook, or yes when none is installed.
    std::function<bool(HWND owner, const WideString& exitUrl)> mAskExit;
    // MSG_CONFIRM: the prompt frame's confirm button. Default: hide slot 3.
    std::function<void(int slot)> mConfirmPrompt;
    // MSG_SETUPPLUGIN: install the browser plug-in. Default: nothing (logged).
    std::function<void(int slot)> mSetupPlugin;
    // Main-window messages that belong to the stage loop, the web windows and
    // the game host (everything the core's main hook does not handle
    // itself); true = handled. Default: not handled.
    std::function<bool(HWND window, UINT message, WPARAM wparam, LPARAM lparam)> mStageMessage;
};

LauncherSeams& GetLauncherSeams();

} // namespace Nimbo
