// The window handlers the launcher installs at start-up, against real frame
// windows and a real main window under Wine: closing each slot, the prompt's
// confirm button, the plug-in message, the guard against both windows
// showing, the main window's size, activation and close handling, and what
// each seam is handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "web/PageBridge.h"

#include "../ui/UiTestSupport.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

constexpr int kMain = -1; // a case's target: the main window instead of a frame slot

// Keeps only the low byte of each character, which is enough for the ASCII addresses compared
// below; a null text gives an empty string.
std::string Narrow(const WideString& text)
{
    std::string out;
    for (const _char* p = text.Text(); p != nullptr && *p != 0; ++p)
        out += static_cast<char>(*p);
    return out;
}

class LauncherHandlersApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Globals are reset before InstallWindowHandlers, so the handlers start from the default
        // seams and state. Each test then replaces only the seams it watches.
        GetLauncherState().Reset();
        GetLauncherSeams() = LauncherSeams();
        // No setup program is started from these tests (the default runs
        // this program elevated with "/regserver").
        GetLauncherSeams().mSetupPlugin = nullptr;
        GetFrameHooks() = FrameHooks();
        GetLauncherUiState() = LauncherUiState();
        GetMainWindow() = MainWindow();
        GetLauncherState().mMainWindow = &GetMainWindow();
        InstallWindowHandlers();
        // The exit question of the default exit seam: answered No here, so
        // that no message box waits for a player.
        GetPromptHooks().mMessageBox = [this](HWND, const _char*, const _char*, UINT) {
            ++mMessageBoxes;
            return IDNO;
        };
        // Takes any quit left by another test.
        Testing::TakeQuit();
    }

    void TearDown() override
    {
        // Seams are reset before the windows are destroyed, so no handler run during destruction
        // reaches a test callback whose captured locals are already gone.
        GetLauncherSeams() = LauncherSeams();
        DestroyAllFrames();
        DestroyMainWindow();
        GetMainWindow() = MainWindow();
        GetFrameHooks() = FrameHooks();
        GetPromptHooks() = PromptHooks();
        Testing::DrainMessages();
        Testing::TakeQuit();
        GetLauncherState().Reset();
    }

    // A frame in `slot`, shown without taking the focus. Slot 0 is layered
    // as start-up makes it; the dialogs are painted popups.
    HWND MakeFrame(int slot, bool show = true)
    {
        // The x position moves 10 pixels per slot, so no two frames lie exactly on top of each
        // other.
        EXPECT_TRUE(NewFrameWindow(slot, u"frame", 100 + 10 * slot, 100, 200, 100, slot == 0 ? 0 : 1));
        FrameWindow* frame = GetFrame(slot);
        if (frame == nullptr)
            return nullptr;
        if (show)
            ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        Testing::DrainMessages();
        return frame->mWindow;
    }

    HWND MakeMain(bool show = true)
    {
        MainWindowSettings settings;
        settings.mCaption = u"main window";
        settings.mWidth = 640;
        settings.mHeight = 480;
        EXPECT_TRUE(CreateMainWindow(settings));
        if (show)
            ::ShowWindow(GetMainWindow().mWindow, SW_SHOWNOACTIVATE);
        Testing::DrainMessages();
        return GetMainWindow().mWindow;
    }

    // kMain names the main window; a slot without a frame gives null.
    HWND Target(int target)
    {
        if (target == kMain)
            return GetMainWindow().mWindow;
        FrameWindow* frame = GetFrame(target);
        return frame != nullptr ? frame->mWindow : nullptr;
    }

    // Names a handle for the call strings the seams build. Null reads "none" and a handle that
    // matches nothing reads "other".
    std::string NameOf(HWND window)
    {
        if (window == nullptr)
            return "none";
        if (window == GetMainWindow().mWindow)
            return "main";
        if (window == mGameWindow)
            return "game";
        for (int slot = 0; slot < kFrameSlotCount; ++slot)
            if (GetFrame(slot) != nullptr && GetFrame(slot)->mWindow == window)
                return "frame" + std::to_string(slot);
        return "other";
    }

    // A stand-in for the game host window: same class as the main window,
    // a child of it, so the main hook sees its messages too.
    HWND MakeGameWindow()
    {
        mGameWindow = ::CreateWindowExW(0, kMainWindowClass, L"game", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                                        GetMainWindow().mWindow, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(mGameWindow, nullptr);
        return mGameWindow;
    }

    // Set by MakeGameWindow; NameOf reports this handle as "game".
    HWND mGameWindow = nullptr;
    int mMessageBoxes = 0;
};

// ---- WM_CLOSE per slot ----

TEST_F(LauncherHandlersApiTest, AltF4OnEachSlotKeepsTheWindowBehindItsSlot)
{
    // seamAnswer: -1 no exit seam installed; 0 or 1 what it answers.
    struct Case
    {
        int slot;
        int seamAnswer;
        bool visibleAfter;
        bool quit;
        int exitState;
        int asked;
    } cases[] = {
        {0, 0, true, false, kExitRunning, 1},   // asks; declined: stays
        {0, 1, true, true, kExitRunning, 1},    // asks; agreed: the pump ends
        {0, -1, true, true, kExitConfirmed, 0}, // nothing to ask with: leaving agreed
        {1, 1, false, false, kExitRunning, 0},  // dialogs only hide
        {2, 1, false, false, kExitRunning, 0},  {3, 1, false, false, kExitRunning, 0},
        {4, 1, true, true, kExitAtOnce, 0}, // plug-in and progress windows quit at once
        {5, 1, true, true, kExitAtOnce, 0},     {6, 1, true, true, kExitAtOnce, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " answer " + std::to_string(c.seamAnswer));
        // Each case starts in the running state, so a state left by the previous case cannot
        // decide this one.
        GetLauncherState().mExitState = kExitRunning;
        int asked = 0;
        GetLauncherSeams().mAskExit = nullptr;
        if (c.seamAnswer >= 0)
            GetLauncherSeams().mAskExit = [&](HWND owner, const WideString& url) {
                ++asked;
                EXPECT_EQ(owner, Target(c.slot));
                EXPECT_TRUE(url.IsEmpty());
                return c.seamAnswer == 1;
            };
        HWND window = MakeFrame(c.slot);
        ASSERT_NE(window, nullptr);
        // Alt+F4 arrives as the system menu's close command.
        ::SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        Testing::DrainMessages();
        // In every case the window and its slot handle survive the close, even when the pump is
        // told to end.
        EXPECT_TRUE(::IsWindow(window));
        ASSERT_NE(GetFrame(c.slot), nullptr);
        EXPECT_EQ(GetFrame(c.slot)->mWindow, window);
        EXPECT_EQ(::IsWindowVisible(window) != FALSE, c.visibleAfter);
        EXPECT_EQ(Testing::TakeQuit(), c.quit);
        EXPECT_EQ(GetLauncherState().mExitState, c.exitState);
        // Only slot 0 with a seam installed asks, and it asks once; every other slot asks nothing.
        EXPECT_EQ(asked, c.asked);
        // The slot serves again.
        ::ShowWindow(window, SW_SHOWNOACTIVATE);
        EXPECT_TRUE(::IsWindowVisible(window));
        // The slot is destroyed and the quit taken, so the next case builds a fresh frame from a
        // clean start.
        DestroyFrame(c.slot);
        Testing::TakeQuit();
    }
}

TEST_F(LauncherHandlersApiTest, ExitStateDecidesBeforeAnyQuestion)
{
    struct Case
    {
        int exitBefore;
        bool asked;
        bool quit;
    } cases[] = {
        {kExitRunning, true, true},
        {kExitConfirmed, false, true}, // agreed already
        {kExitAtOnce, false, true},    // leaving anyway
        {kExitAsking, false, false},   // a question is open: no second one
    };
    // One launcher frame serves all cases; each case only sets the exit state and sends WM_CLOSE.
    HWND window = MakeFrame(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("exit state " + std::to_string(c.exitBefore));
        bool asked = false;
        // Always answers Yes; whether it is called at all is what each case checks.
        GetLauncherSeams().mAskExit = [&](HWND, const WideString&) {
            asked = true;
            return true;
        };
        GetLauncherState().mExitState = c.exitBefore;
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(Testing::TakeQuit(), c.quit);
        EXPECT_TRUE(::IsWindow(window));
    }
}

TEST_F(LauncherHandlersApiTest, LauncherCloseButtonAsksOnce)
{
    HWND window = MakeFrame(0);
    AddCloseButton(0, 10, 10, 20, 20, u"btn_n.png", u"btn_h.png", u"btn_p.png");
    // The cursor at offset 20,20 lies inside the button, which spans 10 to 30. The hit test comes
    // before the button-up, in the order of a real click.
    RECT rect{};
    ::GetWindowRect(window, &rect);
    int asked = 0;
    // The seam sets the confirmed state the way the question's Yes does; asked must stay at 1, so
    // the click leads to exactly one question.
    GetLauncherSeams().mAskExit = [&](HWND owner, const WideString&) {
        ++asked;
        EXPECT_EQ(owner, window);
        GetLauncherState().mExitState = kExitConfirmed; // the question's Yes
        return true;
    };
    ::SetCursorPos(rect.left + 20, rect.top + 20);
    ::SendMessageW(window, WM_NCHITTEST, 0, 0);
    ::SendMessageW(window, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_EQ(GetLauncherState().mExitState, kExitConfirmed);
}

// ---- MSG_CONFIRM ----

TEST_F(LauncherHandlersApiTest, ConfirmHidesItsFrameAndCarriesOutThePendingAction)
{
    struct Case
    {
        int target; // where the message goes
        int slot;   // the frame being confirmed
        int pending;
        int exitState;
        bool quit;
        const char* calls;
    } cases[] = {
        {3, 3, 0, kExitRunning, false, ""},  // a notice: only hides
        {3, 3, 1, kExitConfirmed, true, ""}, // exit
        {kMain, 3, 1, kExitConfirmed, true, ""},
        {3, 3, 2, kExitRunning, false, "cleanCache;"},       // clean cache
        {kMain, 3, 3, kExitRunning, false, "command 1001;"}, // refresh
        {kMain, 1, 0, kExitRunning, false, ""},              // the slot given is hidden, not the prompt
        {kMain, 9, 0, kExitRunning, false, ""},              // beyond the table: nothing hidden
    };
    // Frames 1 and 3 exist; slot 9 holds none.
    MakeMain();
    MakeFrame(1);
    MakeFrame(3);
    std::string calls;
    // The clean-cache seam and the main window's command callback write into one string, so each
    // case checks which of them ran.
    GetLauncherSeams().mCleanCache = [&] { calls += "cleanCache;"; };
    GetMainWindow().mCommand = [&](int id, const WideString&, const WideString&) {
        calls += "command " + std::to_string(id) + ";";
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("target " + std::to_string(c.target) + " slot " + std::to_string(c.slot) + " pending " +
                     std::to_string(c.pending));
        // Every case starts with both frames shown, no recorded calls and the running exit state.
        calls.clear();
        GetLauncherState().mExitState = kExitRunning;
        ::ShowWindow(GetFrame(1)->mWindow, SW_SHOWNOACTIVATE);
        ::ShowWindow(GetFrame(3)->mWindow, SW_SHOWNOACTIVATE);
        GetLauncherUiState().mPendingAction = c.pending;
        ::SendMessageW(Target(c.target), kMsgConfirm, static_cast<WPARAM>(c.slot), 0);
        // Only the slot named in wparam is hidden, whichever window receives the message; slot 9
        // hides neither frame.
        EXPECT_EQ(::IsWindowVisible(GetFrame(1)->mWindow) != FALSE, c.slot != 1);
        EXPECT_EQ(::IsWindowVisible(GetFrame(3)->mWindow) != FALSE, c.slot != 3);
        // The pending action is cleared by every confirm, even when nothing was pending or the
        // slot is unknown.
        EXPECT_EQ(GetLauncherUiState().mPendingAction, 0);
        EXPECT_EQ(GetLauncherState().mExitState, c.exitState);
        EXPECT_EQ(Testing::TakeQuit(), c.quit);
        EXPECT_EQ(calls, c.calls);
    }
}

// ---- every seam gets what belongs to it ----

TEST_F(LauncherHandlersApiTest, SeamsReceiveTheirArguments)
{
    struct Case
    {
        int target; // kMain, a frame slot, or kGame
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        const char* expected;
    };
    // Marks the game host child window as a case's target.
    constexpr int kGame = -2;
    // Message numbers and lparams appear in decimal. WM_ACTIVATE is 6, WM_SIZE is 5,
    // WM_LBUTTONDOWN is 513, and MAKELPARAM(10, 10) is 10 + 10 × 65536 = 655370.
    const Case cases[] = {
        {0, WM_CLOSE, 0, 0, "askExit(frame0,);"},
        {kMain, WM_CLOSE, 0, 0, "askExit(main,http://exit/);"},
        {3, kMsgConfirm, 3, 0, "confirmPrompt(3);"},
        {kMain, kMsgConfirm, 5, 0, "confirmPrompt(5);"},
        {4, kMsgSetupPlugin, 4, 0, "setupPlugin(4);"},
        {kMain, kMsgSetupPlugin, 4, 0, "stage(main,1129,4,0);"}, // the frames' message only
        {kMain, WM_ACTIVATE, WA_ACTIVE, 0, "videoOnTop(1);stage(main,6,1,0);"},
        {kMain, WM_ACTIVATE, WA_CLICKACTIVE, 0, "videoOnTop(1);stage(main,6,2,0);"},
        {kMain, WM_ACTIVATE, WA_INACTIVE, 0, "videoOnTop(0);stage(main,6,0,0);"},
        {kGame, WM_ACTIVATE, WA_ACTIVE, 0, "stage(game,6,1,0);"},
        // DefWindowProc passes a position change on as WM_SIZE.
        {kMain, WM_WINDOWPOSCHANGED, 0, 1, "dockVideo;stage(main,71,0,pos);fit(main,client);"},
        {kMain, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10), "fit(main,client);"},
        {kGame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10), "stage(game,5,0,655370);"},
        {kGame, kMsgTray, 0, WM_LBUTTONDOWN, "stage(game,1090,0,513);"}, // the main window's own only
        {kGame, WM_LBUTTONDOWN, 0, 0, "stage(game,513,0,0);"},
    };
    MakeMain();
    MakeGameWindow();
    // Frames 0, 3 and 4 stay hidden; the handlers call the seams for them without the frames being
    // shown.
    for (int slot : {0, 3, 4})
        MakeFrame(slot, false);
    // The address the main window's exit question receives; frame 0 receives an empty one.
    GetPageBridge().mExitUrl = u"http://exit/";
    // Active from the start, so that the activation cases below are the only ones.
    ::SetActiveWindow(GetMainWindow().mWindow);
    Testing::DrainMessages();

    std::string calls;
    // The message the current case sends. The stage seam records only that message, so messages
    // the handlers cause along the way stay out of the string.
    UINT watched = 0;
    // A WINDOWPOS that changes nothing, handed over as lparam for WM_WINDOWPOSCHANGED; the stage
    // seam prints "pos" when it receives this same pointer.
    WINDOWPOS pos{};
    pos.hwnd = GetMainWindow().mWindow;
    pos.flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    LauncherSeams& seams = GetLauncherSeams();
    // Answers No, so no close case ends the pump, as checked after the loop.
    seams.mAskExit = [&](HWND owner, const WideString& url) {
        calls += "askExit(" + NameOf(owner) + "," + Narrow(url) + ");";
        return false;
    };
    seams.mConfirmPrompt = [&](int slot) { calls += "confirmPrompt(" + std::to_string(slot) + ");"; };
    seams.mSetupPlugin = [&](int slot) { calls += "setupPlugin(" + std::to_string(slot) + ");"; };
    seams.mKeepVideoWindowOnTop = [&](bool active) {
        calls += std::string("videoOnTop(") + (active ? "1" : "0") + ");";
    };
    seams.mDockVideoWindow = [&] { calls += "dockVideo;"; };
    // Prints "client" only when the rectangle handed over equals the window's current client area.
    seams.mFitMainWindowContent = [&](HWND window, const RECT& client) {
        RECT actual{};
        ::GetClientRect(window, &actual);
        const bool same = ::EqualRect(&actual, &client) != FALSE;
        calls += "fit(" + NameOf(window) + "," + (same ? "client" : "other") + ");";
    };
    seams.mStageMessage = [&](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != watched)
            return false;
        const std::string param = lparam == reinterpret_cast<LPARAM>(&pos) ? "pos" : std::to_string(lparam);
        calls += "stage(" + NameOf(window) + "," + std::to_string(message) + "," + std::to_string(wparam) + "," +
                 param + ");";
        // Returning false lets the handler go on after the stage has seen the message.
        return false;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        calls.clear();
        watched = c.message;
        HWND target = c.target == kGame ? mGameWindow : Target(c.target);
        ASSERT_NE(target, nullptr);
        // WM_WINDOWPOSCHANGED needs a real WINDOWPOS, so the case's lparam is replaced by the
        // pointer above.
        const LPARAM lparam = c.message == WM_WINDOWPOSCHANGED ? reinterpret_cast<LPARAM>(&pos) : c.lparam;
        ::SendMessageW(target, c.message, c.wparam, lparam);
        // Cleared before the check, so messages sent after the case are not recorded.
        watched = 0;
        EXPECT_EQ(calls, c.expected);
        EXPECT_TRUE(::IsWindow(target));
    }
    EXPECT_FALSE(Testing::TakeQuit());
}

// ---- MSG_SETUPPLUGIN without its seam ----

TEST_F(LauncherHandlersApiTest, SetupPluginIsHandledEvenWithoutPluginSetup)
{
    HWND window = MakeFrame(4);
    GetLauncherSeams().mSetupPlugin = nullptr;
    Testing::LogCapture log;
    ::SendMessageW(window, kMsgSetupPlugin, 4, 0);
    // Without the seam, the message is logged, the plug-in frame stays visible and no quit is
    // requested.
    EXPECT_NE(log.DebugText().find(u"Plug-in setup is not available"), std::u16string::npos);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_FALSE(Testing::TakeQuit());
}

// ---- the guard against both windows ----

TEST_F(LauncherHandlersApiTest, MainWindowIsHiddenWhenTheLauncherWindowShows)
{
    struct Case
    {
        bool launcherShown;
        bool frameVisible;
        int target;
        UINT message;
        WPARAM wparam;
        bool mainHidden;
    } cases[] = {
        {true, true, 0, WM_NULL, 0, true},          {true, true, 2, WM_NULL, 0, true}, // any frame's message checks
        {true, true, 0, kMsgConfirm, 3, true}, // the confirm button goes on to the check
        {true, true, 0, WM_USER + 500, 7, true},    {true, true, 0, WM_CLOSE, 0, false}, // handled before
        {true, true, 0, kMsgSetupPlugin, 4, false},                                      // handled before
        {false, true, 0, WM_NULL, 0, false}, // the stage loop did not show the launcher window
        {true, false, 0, WM_NULL, 0, false}, // the launcher window is not on screen
    };
    // Answers No, so the WM_CLOSE case cannot end the pump.
    GetLauncherSeams().mAskExit = [](HWND, const WideString&) { return false; };
    HWND main = MakeMain();
    // The launcher frame in slot 0 and a frame in slot 2, both hidden until a case shows them.
    HWND launcher = MakeFrame(0, false);
    MakeFrame(2, false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("target " + std::to_string(c.target) + " message " + std::to_string(c.message));
        // The shown flag stays false while the windows are shown, so the guard cannot fire during
        // a case's setup; it is set only just before the message.
        GetLauncherState().mLauncherShown = false;
        ::ShowWindow(main, SW_SHOWNOACTIVATE);
        ::ShowWindow(launcher, c.frameVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
        Testing::DrainMessages();
        GetLauncherState().mLauncherShown = c.launcherShown;
        Testing::LogCapture log;
        ::SendMessageW(Target(c.target), c.message, c.wparam, 0x55);
        // The main window is hidden exactly when the log holds the guard's line.
        EXPECT_EQ(!::IsWindowVisible(main), c.mainHidden);
        EXPECT_EQ(log.DebugText().find(u"[MC] !!!!!!Mainwindow") != std::u16string::npos, c.mainHidden);
    }

    // The line names both windows and the message that found them.
    GetLauncherState().mLauncherShown = false;
    ::ShowWindow(main, SW_SHOWNOACTIVATE);
    ::ShowWindow(launcher, SW_SHOWNOACTIVATE);
    Testing::DrainMessages();
    GetLauncherState().mLauncherShown = true;
    Testing::LogCapture log;
    ::SendMessageW(launcher, WM_USER + 500, 0x12, 0x34);
    // The expected line casts each handle to unsigned and prints it in hex, followed by the
    // message number and its two parameters; 160 characters hold the whole line.
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "[MC] !!!!!!Mainwindow 0x%x shown when frame 0x%x shown, hide main msg 0x%x(0x12,0x34)",
                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(main)),
                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(launcher)), WM_USER + 500);
    const std::u16string text = log.DebugText();
    // The log is UTF-16. Each unit is narrowed for comparison with the char line, which is enough
    // for its ASCII text.
    EXPECT_NE(std::string(text.begin(), text.end()).find(expected), std::string::npos) << expected;
    EXPECT_FALSE(::IsWindowVisible(main));
    EXPECT_TRUE(::IsWindowVisible(launcher));
}

// ---- the main window: close, size, clicks ----

TEST_F(LauncherHandlersApiTest, ClosingTheMainWindowEndsTheStageButKeepsTheWindow)
{
    struct Case
    {
        int seamAnswer; // -1 no exit seam
        bool quit;
        int exitState;
        bool gameHeard;
    } cases[] = {
        {0, false, kExitRunning, false},
        {1, true, kExitRunning, true},
        {-1, true, kExitConfirmed, true},
    };
    HWND main = MakeMain();
    for (const Case& c : cases)
    {
        SCOPED_TRACE("answer " + std::to_string(c.seamAnswer));
        // Each case starts in the running state with its own exit seam, or with none for -1.
        GetLauncherState().mExitState = kExitRunning;
        GetLauncherSeams().mAskExit = nullptr;
        if (c.seamAnswer >= 0)
            GetLauncherSeams().mAskExit = [&](HWND, const WideString&) { return c.seamAnswer == 1; };
        bool gameHeard = false;
        // Records whether the game host was told of the close; only the cases that leave pass it
        // on.
        GetLauncherSeams().mStageMessage = [&](HWND, UINT message, WPARAM, LPARAM) {
            gameHeard = gameHeard || message == WM_CLOSE;
            return message == WM_CLOSE; // the game's answer does not keep the launcher
        };
        ::SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        Testing::DrainMessages();
        // Declining keeps the launcher running. Yes quits and leaves the state at running. With no
        // seam, the state becomes confirmed and the launcher quits.
        EXPECT_EQ(Testing::TakeQuit(), c.quit);
        EXPECT_EQ(GetLauncherState().mExitState, c.exitState);
        EXPECT_EQ(gameHeard, c.gameHeard);
        // The window lives on for the next cycle and for shutdown.
        EXPECT_TRUE(::IsWindow(main));
        EXPECT_EQ(GetMainWindow().mWindow, main);
        // A second create with default settings still succeeds while the window exists.
        EXPECT_TRUE(CreateMainWindow(MainWindowSettings()));
    }
}

TEST_F(LauncherHandlersApiTest, SizeFitsTheContentOnceAndStaysFromTheGame)
{
    HWND main = MakeMain();
    int fits = 0;
    RECT lastClient{};
    bool gameSawSize = false;
    LauncherSeams& seams = GetLauncherSeams();
    seams.mFitMainWindowContent = [&](HWND window, const RECT& client) {
        ++fits;
        lastClient = client;
        // Moving things around may size the main window again: not fitted twice.
        if (fits == 1)
            ::SetWindowPos(window, nullptr, 0, 0, 700, 520, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // Notes any WM_SIZE of the main window that reaches the stage seam; such sizes must stay with
    // the launcher.
    seams.mStageMessage = [&](HWND window, UINT message, WPARAM, LPARAM) {
        gameSawSize = gameSawSize || (window == main && message == WM_SIZE);
        return false;
    };
    ::SetWindowPos(main, nullptr, 0, 0, 660, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The nested 700 by 520 resize inside the first fit is not fitted again, so two size changes
    // give one fit.
    EXPECT_EQ(fits, 1);
    EXPECT_FALSE(gameSawSize);
    // A later size is fitted again, to the client area of that moment.
    ::SetWindowPos(main, nullptr, 0, 0, 720, 540, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(fits, 2);
    RECT client{};
    ::GetClientRect(main, &client);
    // The rectangle handed over matches the client area after the 720 by 540 resize.
    EXPECT_TRUE(::EqualRect(&client, &lastClient));
}

TEST_F(LauncherHandlersApiTest, ClicksCloseTheOpenDialogsAndFocusTheMainWindow)
{
    struct Case
    {
        UINT message;
        bool hidesDialogs;
    } cases[] = {
        {WM_LBUTTONDOWN, true},
        {WM_NCLBUTTONDOWN, true},
        {WM_RBUTTONDOWN, false},
        {WM_MOUSEMOVE, false},
    };
    HWND main = MakeMain();
    // Slots 1 to 4 are created hidden; each case shows them all first.
    for (int slot = 1; slot <= 4; ++slot)
        MakeFrame(slot, false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        for (int slot = 1; slot <= 4; ++slot)
            ::ShowWindow(GetFrame(slot)->mWindow, SW_SHOWNOACTIVATE);
        ::SendMessageW(main, c.message, c.message == WM_NCLBUTTONDOWN ? HTCLIENT : 0, 0);
        // Left presses, in the client area or outside it, hide slots 1 to 3; right presses and
        // moves leave them shown.
        for (int slot = 1; slot <= 3; ++slot)
            EXPECT_EQ(::IsWindowVisible(GetFrame(slot)->mWindow) == FALSE, c.hidesDialogs) << "slot " << slot;
        EXPECT_TRUE(::IsWindowVisible(GetFrame(4)->mWindow)); // not a drop-down or dialog
    }

    ::SetForegroundWindow(main);
    ::SetFocus(nullptr);
    ::SendMessageW(main, WM_LBUTTONUP, 0, 0);
    // With the focus cleared, a left button release gives the focus back to the main window.
    EXPECT_EQ(::GetFocus(), main);
}

TEST_F(LauncherHandlersApiTest, MainHookMessagesWithoutAStage)
{
    HWND main = MakeMain();
    MakeFrame(2);
    // MSG_CLOSEFRM hides the slot it names and ignores the rest.
    ::SendMessageW(main, kMsgCloseFrame, 7, 0);
    // Slot 7 holds no frame, so nothing changes.
    EXPECT_TRUE(::IsWindowVisible(GetFrame(2)->mWindow));
    ::SendMessageW(main, kMsgCloseFrame, 2, 0);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(2)->mWindow));

    // MSG_NOTIFY_CLOSE ends the launcher.
    Testing::LogCapture log;
    ::SendMessageW(main, kMsgNotifyClose, 0, 0);
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_EQ(GetLauncherState().mExitState, kExitConfirmed);
    // The close is logged as well as confirmed.
    EXPECT_NE(log.DebugText().find(u"[MC] Notify to be closed"), std::u16string::npos);
}

TEST_F(LauncherHandlersApiTest, BossKeySettingsAreStoredFromTheirFrame)
{
    HWND main = MakeMain();
    // The stored settings are set before the controls are added, so the check box and hotkey field
    // start with them. They are cleared afterwards, so any values stored later can only come from
    // the controls.
    GetLauncherUiState().mBossHotkey = 0x27B; // Ctrl+F12, the controls start with it
    GetLauncherUiState().mBossEnabled = true;
    MakeFrame(2);
    AddCheckBox(2, 0, 10, 10, 20, 20);
    AddHotkeyField(2, 0, 40, 10, 100, 20, u"", 0, 12, 0);
    GetLauncherUiState().mBossHotkey = 0;
    GetLauncherUiState().mBossEnabled = false;
    std::vector<std::pair<int, bool>> applied;
    // Records each hotkey and flag that is applied.
    GetFrameHooks().mApplyBossKey = [&](_word hotkey, bool enabled) { applied.emplace_back(hotkey, enabled); };

    ::SendMessageW(main, kMsgSetBoss, 9, 0); // no such slot
    // Slot 9 holds no frame, so nothing is applied and slot 2 stays shown.
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(::IsWindowVisible(GetFrame(2)->mWindow));

    ::SendMessageW(main, kMsgSetBoss, 2, 0);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first, 0x27B);
    EXPECT_TRUE(applied[0].second);
    // The controls' values are applied once, stored back into the UI state, and the frame is
    // hidden.
    EXPECT_EQ(GetLauncherUiState().mBossHotkey, 0x27B);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(2)->mWindow));
}

// ---- the finished installer download ----

TEST_F(LauncherHandlersApiTest, FinishedHallDownloadStartsOnce)
{
    // The test executable itself is copied as hall.exe, so the started program is a Google Test
    // binary. Its arguments run no test and write an XML report, which proves that it ran.
    Testing::TempFolder folder;
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const WideString hall = folder.Join(u"hall.exe");
    ASSERT_TRUE(::CopyFileW(self, reinterpret_cast<const wchar_t*>(hall.Text()), FALSE));
    wchar_t previous[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    // With the folder as the current directory, the report lands there under its relative name.
    ASSERT_TRUE(::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(folder.Path().Text())));

    LauncherState& state = GetLauncherState();
    state.mHallUrl = u"http://127.0.0.1/hall.exe";
    state.mHallArgs = u"--gtest_filter=NoSuchTest.None --gtest_output=xml:hall-ran.xml";
    int polls = 0;
    bool finished = false;
    // Reports a finished download once and then false again, so a later poll cannot start a second
    // copy.
    GetLauncherSeams().mPollHallDownload = [&] {
        ++polls;
        const bool now = finished;
        finished = false; // reported once
        return now;
    };
    HWND window = MakeFrame(1);
    ::SendMessageW(window, WM_NULL, 0, 0);
    // Any frame message polls. The download is not finished yet, so the address stays.
    EXPECT_GE(polls, 1);
    EXPECT_FALSE(state.mHallUrl.IsEmpty()); // still downloading

    finished = true;
    ::SendMessageW(window, WM_NULL, 0, 0);
    // The finished download clears the address and starts hall.exe with the stored arguments.
    EXPECT_TRUE(state.mHallUrl.IsEmpty());
    const WideString marker = folder.Join(u"hall-ran.xml");
    bool ran = false;
    // Waits up to 300 × 100 ms, that is 30 seconds, for the report to appear.
    for (int i = 0; i < 300 && !ran; ++i)
    {
        ran = ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(marker.Text())) != INVALID_FILE_ATTRIBUTES;
        if (!ran)
            ::Sleep(100);
    }
    EXPECT_TRUE(ran) << "hall.exe was not started with its arguments";
    ::SetCurrentDirectoryW(previous);
    // Let the started copy end before its folder goes.
    for (int i = 0; i < 100 && !::DeleteFileW(reinterpret_cast<const wchar_t*>(hall.Text())); ++i)
        ::Sleep(100);
}

// ---- failures stop at the handler ----

TEST_F(LauncherHandlersApiTest, FailingSeamCostsOneMessageNotTheWindow)
{
    HWND frame = MakeFrame(1);
    // Every poll throws, so each message to the frame passes through a failing seam.
    GetLauncherSeams().mPollHallDownload = []() -> bool { throw std::runtime_error("poll failed"); };
    Testing::LogCapture log;
    // The frame still answers as a frame: dragged by its background.
    EXPECT_EQ(::SendMessageW(frame, WM_NCHITTEST, 0, 0), HTCAPTION);
    // The exception is logged with the frame-hook prefix and its message.
    EXPECT_NE(log.DebugText().find(u"[KL] Exception at frame hook: poll failed"), std::u16string::npos);
    ::SendMessageW(frame, WM_CLOSE, 0, 0);
    // The close is still handled and the frame survives.
    EXPECT_TRUE(::IsWindow(frame));
    // The throwing poll is removed before the main window is made.
    GetLauncherSeams().mPollHallDownload = nullptr;

    HWND main = MakeMain();
    GetLauncherSeams().mStageMessage = [](HWND, UINT, WPARAM, LPARAM) -> bool {
        throw std::runtime_error("stage failed");
    };
    // Drops the frame's lines, so the search below finds only the main window's.
    log.Clear();
    // The default answer still comes back: the caption "main window" has 11 characters.
    EXPECT_EQ(::SendMessageW(main, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(wcslen(L"main window")));
    EXPECT_NE(log.DebugText().find(u"[KL] Exception at main window hook: stage failed"), std::u16string::npos);
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(main));
    // Takes any quit the close requested, leaving none for the teardown.
    Testing::TakeQuit();
}

} // namespace
} // namespace Nimbo
