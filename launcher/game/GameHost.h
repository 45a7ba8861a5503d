// The game host: the child window of the main window the game runs in, the
// parameter list handed to the loader, the calls into the loader from the
// idle loop (create, set up, update and render, messages, delete), focus and
// activation, and the loading screen shown until the game runs. Windows
// only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "Common/WideString.h"

namespace Nimbo
{

// Animation frames advance after more than this many milliseconds.
constexpr DWORD kLoadingFrameMilliseconds = 83;
constexpr int kLoadingFrameCount = 24;
// The loading screen's background (and the window's, behind it).
constexpr _dword kLoadingBackground = 0x111111;

struct GameParam
{
    WideString mKey;
    WideString mValue;
};

struct GameHostState
{
    HWND mWindow = nullptr;
    std::vector<GameParam> mParams;
    bool mStarted = false; // the first update returned non-zero
    int mActivation = -1;  // -1 unknown, 1 active, 0 inactive
    DWORD mLastTick = 0;
    int mFrame = 0;
    DWORD mFrameTime = 0;
    // Counters for tests and benchmarks; mStartedCounter is the
    // performance counter when the first update succeeded (before its
    // render).
    int mLoadingScreenDraws = 0;
    long long mStartedCounter = 0;
    int mActivationsSent = 0;
};

GameHostState& GetGameHostState();

// What the idle step runs besides the game (the request processing, the
// chat item's flashing, the wait for the game page's parameters): set by
// the launcher core. Each may be empty.
struct GameHostHooks
{
    std::function<void()> mRequests;
    std::function<void()> mItemFlash;
    std::function<void()> mReadGameParams;
};

GameHostHooks& GetGameHostHooks();

// Creates the game host window (class "Nimbo Main Window", child of
// `parent` at `rect`) and prepares the loader in it; null when the window
// cannot be made. An existing host window is moved to `rect` and prepared
// again instead.
HWND CreateGameHostWindow(HWND parent, const RECT& rect);
// Announces the host to the game ("pluginok"), starts timer 1 for the
// loading screen (whose animation and fonts are made when it is first drawn)
// and prepares the loader; starts it when the file is ready. True when the
// game was created.
bool PrepareGameHost(HWND host);

// Appends a parameter: "key=value" splits at the first "=", anything else
// is (name, text). The last key "cdnip" gives the alternative addresses.
void AddGameParam(const WideString& name, const WideString& text);

// The loader file's checks, then loading, binding and creating the game.
bool StartLoader();
// _NimboCreate, then the set-up calls in order up to the first empty key,
// then the block list. True when the create call succeeded.
bool CreateGame();

// The game stage's idle function: loads a freshly downloaded loader, runs
// the game, then the launcher's own idle work. Always true.
bool GameIdleStep(DWORD elapsed);
// One game frame: activation, update and render, the block list and the
// loading screen.
void GameUpdate();
// Adds `elapsed` to the animation clock; true when the frame advanced.
bool StepLoadingAnimation(DWORD elapsed);
// Draws the loading screen into `window` now.
void DrawLoadingScreen(HWND window);
// The percentage text of the loading screen ("%3.0f%%").
WideString LoadingProgressText(float progress);

// Hands a window message to the running game; true when it handled it.
bool ForwardToGame(UINT message, WPARAM wparam, LPARAM lparam);

// Unloads the game and forgets every loader and host value (the window
// stays; the side file of a locked loader is deleted).
void TearDownGame();

} // namespace Nimbo
