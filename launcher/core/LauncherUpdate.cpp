/*
 * Wires the self-update chain to the launcher record. The script methods store addresses, the mode
 * and its path in LauncherState. RunModeStep, installed as the mode seam, later copies these into
 * an UpdateChain and picks the update check, the copy step or the delete step. The signature
 * settings are set before that choice, so whichever branch runs sees them.
 */
#include "core/LauncherUpdate.h"

#include "core/DeploymentSettings.h"
#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/ScriptArguments.h"
#include "core/StartupServices.h"
#include "update/RequestSlot.h"
#include "update/SelfUpdate.h"

#include "Common/BoundaryGuard.h"
#include "Platform/System.h"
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

WideString WithoutOuterBlanks(WideString text)
{
    text.Trim(u" \t");
    return text;
}

UpdateChain ChainFromState()
{
    LauncherState& state = State();
    UpdateChain chain;
    chain.mReportAddress = state.mReportUrl;
    chain.mExecutableAddress = state.mExecutableUrl;
    chain.mDigestAddress = state.mDigestUrl;
    chain.mPassArgs = state.mPassArgs;
    chain.mAppName = state.mAppName;
    chain.mFileName = state.mFileName;
    chain.mStartFolder = state.mInitialDirectory;
    // This is a pointer rather than a copy, so the chain's steps write the exit state straight
    // into the shared record.
    chain.mExitState = &state.mExitState;
    return chain;
}

} // namespace

void RunModeStep()
{
    // A signed launcher passed its self-check before this step, so its
    // signature verifies: what it downloads must be signed as well.
    SelfUpdateSettings settings;
    settings.mAcceptedSigners = GetDeploymentSettings().mAcceptedSigners;
    settings.mRequireSignature = ExecutableCarriesSignature(GetModulePath().Text());
    SetSelfUpdateSettings(settings);

    const UpdateChain chain = ChainFromState();
    // Any mode other than copy or delete runs the update check, out-of-range values included.
    switch (State().mMode)
    {
    case kModeCopy:
        CopyStep(chain, State().mModePath);
        break;
    case kModeDelete:
        DeleteStep(State().mModePath);
        break;
    default:
        CheckForUpdate(chain);
        break;
    }
}

void InstallUpdateHandlers()
{
    LauncherSeams& seams = GetLauncherSeams();
    seams.mModeStep = [] { GuardBoundary("mode step", [] { RunModeStep(); }); };
    // The installer download of start-up and its poll from the frame hook.
    seams.mStartHallDownload = [](const WideString& url, const WideString&) {
        // The second argument is ignored; the target file is always "hall.exe".
        GuardBoundary("hall download", [&] { StartHallDownload(url, WideString(u"hall.exe")); });
    };
    seams.mPollHallDownload = [] {
        return GuardBoundary("hall download poll", false, [] { return PollHallDownload(); });
    };
}

int CheckMcMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString executable = ArgumentText(manager, 0);
    const WideString digest = ArgumentText(manager, 1);
    // Both addresses must pass, otherwise neither stored address changes, so a single call never
    // stores one without the other.
    if (IsSettableNotNil(executable) && IsSettableNotNil(digest))
    {
        State().mExecutableUrl = executable;
        State().mDigestUrl = digest;
    }
    return kNoScriptResult;
}

int CopyToMethod(IScriptManager& manager, ScriptObject*)
{
    State().mMode = kModeCopy;
    // Only spaces and tabs are trimmed, so "  C:\a.exe\t" becomes "C:\a.exe"; an empty result is
    // still stored.
    State().mModePath = WithoutOuterBlanks(ArgumentText(manager, 0));
    return kNoScriptResult;
}

int DeleteFileMethod(IScriptManager& manager, ScriptObject*)
{
    State().mMode = kModeDelete;
    State().mModePath = WithoutOuterBlanks(ArgumentText(manager, 0));
    return kNoScriptResult;
}

int ReportChannelMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = ArgumentText(manager, 0);
    if (IsSettableNotNil(address))
        State().mReportUrl = address;
    return kNoScriptResult;
}

} // namespace Nimbo
