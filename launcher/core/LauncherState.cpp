/*
 * Keeps one process-wide LauncherState. Each constructed record tries to register itself in
 * sSingleton, and the destructor unregisters only the registered one. GetLauncherState hands out
 * the registered record, or this file's static one while none is registered. Reset puts every
 * script-set and shared field back to its start value, while the object and so its registration
 * stay the same.
 */
#include "core/LauncherState.h"

#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"

#include "Common/Assert.h"

namespace Nimbo
{

namespace
{

LauncherState* sSingleton = _null;

} // namespace

LauncherState::LauncherState()
{
    // One record per process; a second one is a programming error, and
    // the first stays the one everybody reads.
    if (NIMBO_ASSERT(sSingleton == _null))
        sSingleton = this;
}

LauncherState::~LauncherState()
{
    // A rejected second record leaves the first one registered when it is destroyed.
    if (sSingleton == this)
        sSingleton = _null;
}

void LauncherState::Reset()
{
    mCmd = u"";
    mExeName = u"";
    mInitialDirectory = u"";
    mAbort = false;
    mAppName = u"";
    mFileName = u"";
    mTitle = u"";
    mFlags = kDefaultLauncherFlags;
    mWidth = 1200;
    mHeight = 900;
    mUseCurrentPath = false;
    mAppSize = 900;
    mAppTimeout = 3000;
    mAppAutoStart = false;
    mPassArgs = u"";
    mMcType = kLauncherWithWebView;
    mMode = kModeNormal;
    mModePath = u"";
    mExecutableUrl = u"";
    mDigestUrl = u"";
    mReportUrl = u"";
    mPageUrl = u"";
    mStartUrl = u"";
    mHallUrl = u"";
    mHallArgs = u"";
    mExitState = kExitRunning;
    mLauncherShown = false;
    for (int& margin : mGameMargins)
        margin = 0;
    mLoaderArgs.clear();
    mRefreshCount = 0;
    for (WideString& value : mInfoServer)
        value = u"";
    mPluginUrl = u"";
    mGameSizeHint = 0;
    mServerNames.clear();
    mServerUrls.clear();
    mCurrentServer = u"";
    for (WideString& key : mUserKeys)
        key = u"";
    for (WideString& key : mServerKeys)
        key = u"";
    for (WideString& key : mImKeys)
        key = u"";
    mCommands.clear();
    mMigrationDone = false;
}

FrameWindow* LauncherState::Frame(_dword slot) const
{
    // Slots at or past kFrameSlotCount give null without calling GetFrame; the unsigned compare
    // also catches values that would be negative as an int.
    if (slot >= static_cast<_dword>(kFrameSlotCount))
        return _null;
    return GetFrame(static_cast<int>(slot));
}

// Created before the entry point runs.
static LauncherState sLauncherState;

LauncherState& GetLauncherState()
{
    return sSingleton != _null ? *sSingleton : sLauncherState;
}

} // namespace Nimbo
