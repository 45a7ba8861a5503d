// Everything the launcher scripts set, and the values the start-up sequence
// and the stage loop share: one process-wide record, created before the
// entry point runs. Windows only, UI thread only (the migration flag is the
// one field a worker writes).
#pragma once

#include <atomic>
#include <vector>

#include "Common/WideString.h"
#include "ui/ExitState.h"
#include "ui/FrameSlots.h"

namespace Nimbo
{

class FrameWindow;
struct MainWindow;

// What kind of launcher runs (`mcType`).
enum LauncherType : int
{
    kLauncherWebPage = 0,     // a web page fills the main window
    kLauncherWithWebView = 1, // the launcher window with an embedded web window
    kLauncherLocalLoader = 2,
};

// The start mode the self-update chain gives (`mode`).
enum LauncherMode : int
{
    kModeNormal = 0,
    kModeCopy = 1,
    kModeDelete = 2,
};

// Launcher flags word, read when the main window is created.
enum LauncherFlag : _dword
{
    kFlagCaption = 0x01,
    kFlagChild = 0x02,
    kFlagToolWindow = 0x04,
    kFlagTopmost = 0x08,
    kFlagSystemMenu = 0x10,
    kFlagMaximiseBox = 0x20,
    kFlagMinimiseBox = 0x40,
    kFlagNoSizingFrame = 0x80,
    kFlagMaximisedAtStart = 0x100,
    kDefaultLauncherFlags = 0x71,
};

// Menu command ids with a fixed meaning (0..999 open an address).
enum LauncherCommand : int
{
    kCommandLastUrl = 999,
    kCommandGame = 1000,
    kCommandRefresh = 1001,
    kCommandShortcut = 1002,
    kCommandCleanCache = 1003,
    kCommandClose = 1007,
    kCommandMaximise = 1008,
    kCommandRestore = 1009,
    kCommandMinimise = 1010,
    kCommandTray = 1011,
    kCommandIm = 1012,
    kCommandReserved = 1013,
    kCommandDropDown = 1014,
    kCommandUser = 1015,
    kCommandBoss = 1017,
};

// A queued menu command: classic records become menu-bar entries when the
// main window is created; custom ones only make their id known.
struct CommandRecord
{
    int mId = 0;
    WideString mCaption;
    WideString mUrl;
    int mBitmap = 0; // bitmap resource id, 0 for a text item, -1 for custom items
    bool mRightJustify = false;
    bool mCustom = false;
};

class LauncherState
{
public:
    LauncherState();
    ~LauncherState();
    LauncherState(const LauncherState&) = delete;
    LauncherState& operator=(const LauncherState&) = delete;

    // Back to the values a process starts with (tests; the singleton keeps
    // its identity).
    void Reset();

    // Start-up.
    WideString mCmd;
    WideString mExeName;
    WideString mInitialDirectory;
    bool mAbort = false;

    // Properties.
    WideString mAppName;
    WideString mFileName;
    WideString mTitle;
    _dword mFlags = kDefaultLauncherFlags;
    int mWidth = 1200;
    int mHeight = 900;
    bool mUseCurrentPath = false;
    int mAppSize = 900;
    int mAppTimeout = 3000;
    bool mAppAutoStart = false;
    WideString mPassArgs;

    // Stage loop and update chain.
    int mMcType = kLauncherWithWebView;
    int mMode = kModeNormal;
    WideString mModePath;
    // The update check's addresses (checkMC: the current build and its
    // digest text) and the channel report's (reportChannel).
    WideString mExecutableUrl;
    WideString mDigestUrl;
    WideString mReportUrl;
    WideString mPageUrl;
    // The address the main web stage opens in mode 0 (startGame).
    WideString mStartUrl;
    WideString mHallUrl, mHallArgs;
    int mExitState = kExitRunning;
    // The launcher window was shown by the stage loop (the frame hook's
    // guard against both windows showing at once reads it).
    bool mLauncherShown = false;

    // The game window's margins inside the main window's client area (left,
    // top, right, bottom; setGameMargins) and the texts startLoader hands to
    // the local loader.
    int mGameMargins[4] = {0, 0, 0, 0};
    std::vector<WideString> mLoaderArgs;
    // Non-zero while a refresh asked for through the menu is carried out;
    // the game stage's idle step clears it.
    int mRefreshCount = 0;

    // The servers the server data named (names and addresses in the same
    // order) and the one the player is on.
    std::vector<WideString> mServerNames;
    std::vector<WideString> mServerUrls;
    WideString mCurrentServer;

    // The server-information request (setInfoServer: address template, id
    // name, second id name, status key, success value, signature template),
    // and the plug-in installer's address (setupPlugin).
    WideString mInfoServer[6];
    WideString mPluginUrl;

    // Keys the server data is read with.
    WideString mUserKeys[2];
    WideString mServerKeys[4];
    WideString mImKeys[2];

    std::vector<CommandRecord> mCommands;

    // Start-up services.
    std::atomic<bool> mMigrationDone{false};

    // The main window record the title-bar and border properties live in.
    MainWindow* mMainWindow = _null;

    // Frame slot `slot` (0..6) or null when the slot is out of range or empty.
    FrameWindow* Frame(_dword slot) const;
};

LauncherState& GetLauncherState();

} // namespace Nimbo
