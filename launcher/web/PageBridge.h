// The page bridge: the URL roles the script gives (frame, quiet, exit and
// log-off addresses, the kick command), the main page's location switch, the
// commands the game sends with _WM_INVOKE, the exit request, and reading the
// game parameters a game page declares. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "web/WebWindow.h"

#include "Common/Variable.h"
#include "Common/WideString.h"

namespace Nimbo
{

// A URL matches an entry when it begins with it (case-sensitive); an empty
// entry matches nothing.
bool UrlMatches(const WideString& entry, const WideString& url);
bool UrlMatchesAny(const std::vector<WideString>& entries, const WideString& url);

enum GameStageMarker : int
{
    kNoGameUrl = 0,
    kGameUrlFound = 1,
    kGameParamsRead = 2,
};

enum WebLauncherMode : int
{
    kWebModeNormal = 0,
    kWebModeFramePage = 1,
    kWebModeOwnHost = 2,
};

// The argument list of _WM_INVOKE: a count, the arguments and a result the
// launcher may fill.
struct InvokeArguments
{
    int mCount = 0;
    Variable* mArguments = nullptr;
    Variable* mResult = nullptr;
};

// What a game page declared: the loader's address and digest text, the
// window size hint and every param* pair (name and value as declared; a
// value "key=value" names its own key, as "cdnip=..." does).
struct GameParamsRead
{
    WideString mLoaderUrl;
    WideString mLoaderDigest;
    int mSize = 0;
    std::vector<PageParam> mParams;
};

struct PageBridge
{
    // URL roles; the lists only grow.
    std::vector<WideString> mFrameUrls;
    std::vector<WideString> mQuietUrls;
    WideString mExitUrl;
    WideString mLogoffUrl;
    WideString mKickFunction;

    // Shared with the stage loop.
    int mStageMarker = kNoGameUrl;
    // The launcher mode (the core keeps it; it points there once connected).
    int* mMode = nullptr;
    WideString mLastUrl;
    bool mLoggedIn = false;
    bool mQuietPageFound = false;
    WebWindow* mGamePage = nullptr;
    bool mParamTimerRunning = false;
    DWORD mParamTimerStart = 0;

    // Connections to the rest of the launcher.
    HWND mMainWindow = nullptr;
    std::function<int()> mAppTimeout; // default 3000
    std::function<int()> mAppSize;    // default 900
    // Frame 0's attached browser window follows it (navigate-complete).
    std::function<void()> mFollowLauncherFrame;
    // After the parameters were read (marker 2): the report or plug-in
    // request, the loader source and the game parameters.
    std::function<void(const GameParamsRead&)> mGameParamsRead;
    // Any other _WM_INVOKE command: offered to the running game.
    std::function<void(WPARAM, LPARAM)> mOfferToGame;
    // The exit question (true: agreed); the exit state it keeps.
    std::function<bool(HWND owner)> mAskExitQuestion;
    std::function<int()> mExitState;
    // Milliseconds now (tests give their own clock).
    std::function<DWORD()> mNow;

    void ResetRoles();
    void ResetStage();
};

PageBridge& GetPageBridge();

// Appends the non-empty addresses to a role list.
void AddUrls(std::vector<WideString>& list, const std::vector<WideString>& urls);

// Moves the main page to `url`; with `restart` into a new browser window in
// the old one's place. Then launcher mode 1 for a frame address (stage
// marker back to 0), else 0.
void SwitchLocation(const WideString& url, bool restart);
// Makes the main page: a child browser window of `parent` with the page
// callbacks and all four container options cleared, entered as page -1.
WebWindow* CreateMainPage(HWND parent, const RECT& place);
// The main page's three callbacks.
void InstallMainPageCallbacks(WebWindow& window);
// The before-navigate callback alone (menu pages hide while they load) and
// the document-complete one (the background logo goes once a page loaded).
void HideOnNavigate(WebWindow& window);
void ClearLogoOnDocumentComplete(WebWindow& window);

// _WM_INVOKE; true when the command was one of the launcher's own.
bool HandleInvoke(WPARAM command, LPARAM arguments);
// The exit request: true lets the launcher end.
bool AskExit(HWND owner, const WideString& exitUrl);
// The web stage's idle function while the stage marker is 1.
void ReadGameParams();
// MSG_LOGOFF.
void LogOff();

} // namespace Nimbo
