/*
 * Runs the launcher from its command line to its exit as a fixed table of steps that share one
 * StartupRun record. The record holds the script manager, the progress frame, whether OLE started,
 * and an early exit code. RunLauncher calls the steps in order. A step that calls Finish stops the
 * table, and only frames, the owned script manager and OLE are then released. Most steps after the
 * scripts call a LauncherSeams entry and check the exit state, so they do nothing once the state
 * leaves kExitRunning. A completed table ends with Shutdown, which releases game, web, transfer
 * and window resources in a fixed order.
 */
#include "core/LauncherStartup.h"

#include <windows.h>

#include <ole2.h>
#include <shellapi.h>

#include "core/LauncherGame.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/LauncherWeb.h"
#include "core/NimboLauncher.h"
#include "game/ClientBridge.h"
#include "ui/Controls.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/TitleBarItems.h"
#include "ui/TrayIcon.h"
#include "update/RequestSlot.h"

#include "Common/BoundaryGuard.h"
#include "Common/Compression.h"
#include "Common/EngineContext.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/WorkerThread.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptPrint.h"

namespace Nimbo
{

LauncherSeams& GetLauncherSeams()
{
    // A function-local static: the seams are built with their defaults on first use, and every
    // part of the launcher reads and replaces the same instance.
    static LauncherSeams sSeams;
    return sSeams;
}

namespace
{

// `cmd` holds at most this many units.
constexpr int kCommandLineUnits = 1023;
// The launcher window as the program creates it before the scripts run.
constexpr int kLauncherFrameWidth = 800;
// The launcher frame's initial size. CreateLauncherFrame places it at 0,0.
constexpr int kLauncherFrameHeight = 600;
// Progress shown while the copy and delete steps of a self-update run.
constexpr float kCopyModeProgress = 0.95f;
constexpr float kDeleteModeProgress = 0.99f;
// The pause that lets the full progress bar be seen before it goes.
constexpr DWORD kProgressLingerMs = 50;
// Resource id of the icon that PrepareLauncherWindow sets on the launcher window.
constexpr int kApplicationIcon = 101;

struct StartupRun
{
    // Not owned. A null value is converted as an empty command line.
    const char* mAnsiCommandLine = _null;
    // The manager the steps use: the engine context's when it has one, otherwise mOwnedManager.
    IScriptManager* mManager = _null;
    // Non-null only when this run created the manager. Only this one is deleted at the end.
    LuaScriptManager* mOwnedManager = _null;
    FrameWindow* mProgress = _null;
    // Set only when OleInitialize succeeded, so OleUninitialize is called only to balance it.
    bool mOleStarted = false;
    // Set by a step that ends the sequence early with this code.
    bool mFinished = false;
    int mExitCode = kExitCodeNormal;
};

LauncherState& State()
{
    return GetLauncherState();
}

void Finish(StartupRun& run, int code)
{
    run.mFinished = true;
    run.mExitCode = code;
}

// ---- step 1 ----
void CaptureCommandLine(StartupRun& run)
{
    LauncherState& state = State();
    _char text[kCommandLineUnits + 1] = {};
    // The buffer is zero-filled and one unit larger than the limit, which keeps the text
    // terminated.
    StringEncoding::AnsiToWide(text, kCommandLineUnits + 1, run.mAnsiCommandLine != _null ? run.mAnsiCommandLine : "",
                               -1, _null, _null);
    state.mCmd = text;
    // Taken from the module path, not from the command line.
    state.mExeName = StringFormatter::GetFileName(GetModulePath().Text(), false, true);
    state.mInitialDirectory = GetCurrentFolder();
    Trace(u"[MC] %ls starting, command line \"%ls\"", state.mExeName.Text(), state.mCmd.Text());
}

void RegisterPlugins(StartupRun&)
{
    // An unset seam skips its step without a trace. The same check guards every seam call below.
    if (GetLauncherSeams().mRegisterBrowserPlugins)
        GetLauncherSeams().mRegisterBrowserPlugins();
}

void LinkMainWindow(StartupRun&)
{
    State().mMainWindow = &GetMainWindow();
}

void CreateScriptHost(StartupRun& run)
{
    // The WebBrowser objects of the web windows need OLE on this thread.
    run.mOleStarted = SUCCEEDED(::OleInitialize(_null));
    // An engine context that already owns a script manager is reused, and nothing is created.
    run.mManager = GetEngineContext().mScriptManager;
    if (run.mManager == _null)
    {
        run.mOwnedManager = new LuaScriptManager();
        run.mManager = run.mOwnedManager;
        Trace(u"[KL] Lua ScriptManager Created");
    }
}

void RegisterScriptGlobals(StartupRun& run)
{
    RegisterLauncherClass(*run.mManager);
    RegisterLauncherButtonClass(*run.mManager);
    // Both classes are registered before `_launcher` is created from the launcher class, so the
    // scripts find it ready.
    run.mManager->CreateGlobalObject("_launcher", NimboLauncher::kClassName);
    RegisterPrintFunctions(*run.mManager);
}

void SetEnvironment(StartupRun&)
{
    SetEnvironmentInt(u"[MICRO-CLIENT]", 1);
    SetEnvironmentInt(u"[NIMBO-3D]", 0);
}

void CreateLauncherFrame(StartupRun&)
{
    // A failed creation is only logged. Later steps look the frame up and skip it when it is
    // missing.
    if (!NewFrameWindow(kLauncherFrame, State().mTitle.Text(), 0, 0, kLauncherFrameWidth, kLauncherFrameHeight,
                        kLayeredFrame))
        Trace(u"[MC] The launcher window could not be created");
}

void InstallHandlers(StartupRun&)
{
    InstallWindowHandlers();
}

// The embedded resource of that name first (any letter case), else the file
// in the current folder. False when neither exists.
bool LoadScriptBytes(const _char* name, ByteBuffer& bytes)
{
    // The running executable's resources come first, so an embedded script wins over a file with
    // the same name.
    if (LoadEmbeddedResource(::GetModuleHandleW(_null), name, bytes))
        return true;
    return FileExists(name) && ReadWholeFile(name, bytes);
}

void RunScript(StartupRun& run, const _char* name, bool mayBeCompressed)
{
    ByteBuffer bytes;
    if (!LoadScriptBytes(name, bytes))
        return; // a missing script is not an error
    // Only launcher.lua may be compressed. A container that fails to decompress is skipped
    // entirely, not run partly.
    if (mayBeCompressed && IsCompressed(bytes.Data(), bytes.Size()) && !Decompress(bytes))
    {
        Trace(u"[MC] %ls is a damaged compressed container, not run", name);
        return;
    }
    // Errors are reported by the script manager; start-up goes on with what
    // the script set before the error.
    run.mManager->RunBuffer(bytes, kScriptDiscardResult);
}

void RunConfigScript(StartupRun& run)
{
    RunScript(run, u"config.lua", false);
}

void RunLauncherScript(StartupRun& run)
{
    RunScript(run, u"launcher.lua", true);
}

void CheckAbort(StartupRun& run)
{
    // Checked right after both scripts, so an abort requested there ends the run before
    // verification and before any window is shown.
    if (State().mAbort)
        Finish(run, kExitCodeAborted);
}

void VerifyExecutable(StartupRun& run)
{
    LauncherSeams& seams = GetLauncherSeams();
    // An unset verifier passes. Only an explicit false aborts the run.
    if (seams.mVerifyOwnExecutable && !seams.mVerifyOwnExecutable())
        Finish(run, kExitCodeAborted);
}

void ShowProgressWindow(StartupRun& run)
{
    FrameWindow* frame = GetFrame(kProgressFrame);
    // Without a progress frame, mProgress stays null, and the migration and progress-close steps
    // then do nothing.
    if (frame == _null || frame->mWindow == _null)
        return;
    ::ShowWindow(frame->mWindow, SW_SHOW);
    ::UpdateWindow(frame->mWindow);
    run.mProgress = frame;
    // The bar starts at 0.95 in copy mode and at 0.99 in delete mode. Other modes leave the bar as
    // the frame has it.
    if (State().mMode == kModeCopy)
        SetFrameProgress(frame, kCopyModeProgress);
    else if (State().mMode == kModeDelete)
        SetFrameProgress(frame, kDeleteModeProgress);
}

void AutoStart(StartupRun&)
{
    // Runs only when the scripts enabled autostart and a seam is set.
    if (State().mAppAutoStart && GetLauncherSeams().mAutoStart)
        GetLauncherSeams().mAutoStart();
}

void EnterData(StartupRun&)
{
    if (GetLauncherSeams().mEnterDataDirectory)
        GetLauncherSeams().mEnterDataDirectory();
}

void LogSwitch(StartupRun&)
{
    if (GetLauncherSeams().mApplyLogSwitch)
        GetLauncherSeams().mApplyLogSwitch();
}

void ModeStep(StartupRun&)
{
    if (GetLauncherSeams().mModeStep)
        GetLauncherSeams().mModeStep();
}

bool RunMigrationTask(WorkerThread*, void*, int)
{
    GuardBoundary("migration worker", [] {
        if (GetLauncherSeams().mMigrateVirtualizedFiles)
            GetLauncherSeams().mMigrateVirtualizedFiles();
    });
    // Set whatever happened, so the pump below always ends.
    State().mMigrationDone = true;
    return false;
}

void Migrate(StartupRun& run)
{
    // Migrates only while still running and only with a progress window to pump during the work.
    if (State().mExitState != kExitRunning || run.mProgress == _null)
        return;
    // Cleared before the worker starts, so the pump cannot end on a true left from before.
    State().mMigrationDone = false;
    WorkerThread* worker = WorkerThread::StartWorker(&RunMigrationTask, _null);
    if (worker == _null)
    {
        // When no worker thread starts, the migration runs here on the UI thread, with no pump
        // while it works.
        RunMigrationTask(_null, _null, 0);
        return;
    }
    PumpMessages(
        run.mProgress->mWindow, [](DWORD) { return !State().mMigrationDone.load(); }, true);
    // The worker is stopped and deleted only after the pump has seen the flag set.
    worker->Stop();
    delete worker;
}

void InstallCopy(StartupRun&)
{
    if (State().mExitState == kExitRunning && GetLauncherSeams().mInstallOwnCopy)
        GetLauncherSeams().mInstallOwnCopy();
}

void BossKey(StartupRun&)
{
    if (State().mExitState == kExitRunning && GetLauncherSeams().mLoadBossKey)
        GetLauncherSeams().mLoadBossKey();
}

void PrepareLauncherWindow(StartupRun&)
{
    LauncherState& state = State();
    // Only the web-view launcher type gets the icon, the title, the first page and the hall
    // download.
    if (state.mExitState != kExitRunning || state.mMcType != kLauncherWithWebView)
        return;
    FrameWindow* frame = GetFrame(kLauncherFrame);
    if (frame != _null && frame->mWindow != _null)
    {
        HICON icon = ::LoadIconW(::GetModuleHandleW(_null), MAKEINTRESOURCEW(kApplicationIcon));
        if (icon != _null)
            ::SendMessageW(frame->mWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SetWindowTextW(frame->mWindow,
                         reinterpret_cast<const wchar_t*>(state.mTitle.Text() != _null ? state.mTitle.Text() : u""));
    }
    LauncherSeams& seams = GetLauncherSeams();
    if (seams.mNavigateLauncherPage)
        seams.mNavigateLauncherPage(state.mPageUrl);
    // The hall download starts only when download() stored an address, that is, when its registry
    // key did not open.
    if (!state.mHallUrl.IsEmpty() && seams.mStartHallDownload)
        seams.mStartHallDownload(state.mHallUrl, state.mHallArgs);
}

void CloseProgressWindow(StartupRun& run)
{
    if (State().mExitState != kExitRunning || run.mProgress == _null)
        return;
    // The bar is filled to 1.0 and left for 50 ms before the frame is destroyed. SleepEx is
    // alertable, so queued APCs can run during the pause.
    SetFrameProgress(run.mProgress, 1.0f);
    ::SleepEx(kProgressLingerMs, TRUE);
    DestroyFrame(kProgressFrame);
    run.mProgress = _null;
}

// Until the stage loop is installed: the launcher window alone, until
// something ends its pump.
void ShowLauncherWindowOnly()
{
    FrameWindow* frame = GetFrame(kLauncherFrame);
    if (frame == _null || frame->mWindow == _null)
    {
        // With no launcher window there is nothing to show, so the exit counts as agreed at once
        // and Shutdown runs as after a normal exit.
        State().mExitState = kExitConfirmed;
        return;
    }
    Trace(u"[MC] Show frame window, %d, %d", 0, 0);
    State().mLauncherShown = true;
    ::ShowWindow(frame->mWindow, SW_SHOW);
    ::UpdateWindow(frame->mWindow);
    ::SetFocus(frame->mWindow);
    PumpMessages(frame->mWindow, {}, true, &PreTranslateBrowserKeys);
    // A pump that ended while the state was still running, for example on a quit message, counts
    // as an agreed exit. OfferMissingPlugins relies on that state.
    if (State().mExitState == kExitRunning)
        State().mExitState = kExitConfirmed;
}

void StageLoop(StartupRun&)
{
    if (State().mExitState != kExitRunning)
        return;
    // The installed stage loop replaces the plain launcher window. Either runs only while the
    // state is still kExitRunning.
    if (GetLauncherSeams().mRunStageLoop)
        GetLauncherSeams().mRunStageLoop();
    else
        ShowLauncherWindowOnly();
}

void Shutdown(StartupRun& run)
{
    // The game is unloaded and every transfer stopped before the windows go.
    CloseGameWindow();
    CloseWebWindows();
    ReleaseRequestSlot();
    ReleaseHallSlot();
    ReleaseTencentClient();
    MainWindow& main = GetMainWindow();
    if (main.mWindow != _null)
    {
        // The tray icon and hotkey 0 are removed while the main window handle is still valid,
        // before DestroyMainWindow.
        RemoveTrayIcon(main.mWindow);
        ::UnregisterHotKey(main.mWindow, 0);
    }
    DestroyMainWindow();
    // The plug-in offer runs after the main window is gone but before all frames are destroyed,
    // because it shows the prompt frame and pumps messages.
    if (GetLauncherSeams().mOfferMissingPlugins)
        GetLauncherSeams().mOfferMissingPlugins();
    DestroyAllFrames();
    GetTitleBarItems().Clear();
    // The main window's title-bar images are released only after the frames that may draw them are
    // gone.
    main.mLogo.reset();
    main.mTitleLeft.reset();
    main.mTitleMiddle.reset();
    main.mTitleRight.reset();
    main.mTitleIcon.reset();
    // Deleting null is a no-op when the engine context supplied the manager, so only a manager
    // this run created is freed.
    delete run.mOwnedManager;
    run.mOwnedManager = _null;
    run.mManager = _null;
    if (run.mOleStarted)
        ::OleUninitialize();
    run.mOleStarted = false;
}

// A named step. The name appears only in the trace of an early end.
struct Step
{
    const char* mName;
    void (*mRun)(StartupRun& run);
};

// The order is the launcher's contract with its scripts and its peers.
const Step kSteps[] = {
    {"capture command line", &CaptureCommandLine},
    {"register browser plug-ins", &RegisterPlugins},
    {"link main window", &LinkMainWindow},
    {"create script host", &CreateScriptHost},
    {"register script globals", &RegisterScriptGlobals},
    {"set environment", &SetEnvironment},
    {"create launcher window", &CreateLauncherFrame},
    {"install window handlers", &InstallHandlers},
    {"run config.lua", &RunConfigScript},
    {"run launcher.lua", &RunLauncherScript},
    {"abort", &CheckAbort},
    {"verify own executable", &VerifyExecutable},
    {"show progress window", &ShowProgressWindow},
    {"autostart", &AutoStart},
    {"enter data directory", &EnterData},
    {"apply log switch", &LogSwitch},
    {"mode step", &ModeStep},
    {"migrate virtualized files", &Migrate},
    {"install own copy", &InstallCopy},
    {"load boss key", &BossKey},
    {"prepare launcher window", &PrepareLauncherWindow},
    {"close progress window", &CloseProgressWindow},
    {"stage loop", &StageLoop},
};

} // namespace

int RunLauncher(const char* ansiCommandLine)
{
    StartupRun run;
    run.mAnsiCommandLine = ansiCommandLine;
    // Steps run strictly in table order. Each one sees what the earlier steps left in run and in
    // LauncherState.
    for (const Step& step : kSteps)
    {
        step.mRun(run);
        if (run.mFinished)
        {
            Trace(u"[MC] Start-up ends at step \"%s\" with exit code %d", step.mName, run.mExitCode);
            // abort() and a failed verification end before anything was
            // shown and before the data directory exists.
            DestroyAllFrames();
            // The shared manager from the engine context is left alone here too, because only
            // mOwnedManager is deleted.
            delete run.mOwnedManager;
            if (run.mOleStarted)
                ::OleUninitialize();
            return run.mExitCode;
        }
    }
    Shutdown(run);
    // A completed table always returns the normal code. Other exit codes come only from Finish.
    return kExitCodeNormal;
}

} // namespace Nimbo
