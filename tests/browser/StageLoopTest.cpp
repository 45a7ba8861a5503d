// The launcher's cycles on real windows under Wine with the built-in page
// engine, the loopback web server and the demo game loader: the local-loader
// mode, the exit question at the launcher window, the page commands, the
// title items between cycles, and one whole cycle from the launcher window's
// page to the running game and back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "Common/TestSupport.h"
#include "Web/WebTestSupport.h"
#include "core/LauncherGame.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "core/StageLoop.h"
#include "game/GameSupport.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBar.h"
#include "ui/TitleBarItems.h"
#include "ui/UiTestSupport.h"
#include "web/PageBridge.h"
#include "web/PageEngine.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

namespace Nimbo
{
namespace
{

using namespace Testing;

// The test's driver: called every 50 ms while a stage pumps.
std::function<void()> gDriver;
// Timer procedure for the thread timer set in SetUp: it runs whenever the pumping loop dispatches
// that WM_TIMER, and does nothing while no driver is installed.
void CALLBACK DriverTick(HWND, UINT, UINT_PTR, DWORD)
{
    if (gDriver)
        gDriver();
}

// Watches one window's style changes on this thread: counts those that make
// a child-styled window visible while it is still a top-level window (on the
// screen on its own, outside the window it is moving into).
struct TopLevelChildWatch
{
    // Static because the hook procedure gets no instance pointer, so the window to watch and the
    // count live in class statics; only one watch can be active at a time.
    static HWND sWindow;
    static int sShownAtTopLevel;
    HHOOK mHook = nullptr;

    explicit TopLevelChildWatch(HWND window)
    {
        sWindow = window;
        // The count starts at zero for each watch, so a test reads only the changes seen during
        // its own lifetime.
        sShownAtTopLevel = 0;
        // WH_CALLWNDPROCRET on this thread's id sees sent messages after the window procedure has
        // returned, so styleNew is the style already applied; a null hook is checked by the test.
        mHook = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &Seen, nullptr, ::GetCurrentThreadId());
    }
    ~TopLevelChildWatch()
    {
        if (mHook != nullptr)
            ::UnhookWindowsHookEx(mHook);
        sWindow = nullptr;
    }
    static LRESULT CALLBACK Seen(int code, WPARAM wparam, LPARAM lparam)
    {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
        // For WM_STYLECHANGED, wParam says which of GWL_STYLE or GWL_EXSTYLE changed; only the
        // plain style carries WS_VISIBLE and WS_CHILD.
        if (code == HC_ACTION && call->hwnd == sWindow && call->message == WM_STYLECHANGED &&
            static_cast<int>(call->wParam) == GWL_STYLE)
        {
            const auto* change = reinterpret_cast<const STYLESTRUCT*>(call->lParam);
            const bool madeVisible = (change->styleOld & WS_VISIBLE) == 0 && (change->styleNew & WS_VISIBLE) != 0;
            // A top-level window's GA_PARENT ancestor is the desktop, so this counts a show that
            // happens before the window has been reparented under its new owner.
            if (madeVisible && (change->styleNew & WS_CHILD) != 0 &&
                ::GetAncestor(call->hwnd, GA_PARENT) == ::GetDesktopWindow())
                ++sShownAtTopLevel;
        }
        // Every message is passed on, whether or not it was counted, so the hook never changes how
        // windows behave.
        return ::CallNextHookEx(nullptr, code, wparam, lparam);
    }
};
HWND TopLevelChildWatch::sWindow = nullptr;
int TopLevelChildWatch::sShownAtTopLevel = 0;

// Substring test on wide text, used against the captured debug log.
bool Has(const std::u16string& text, const char16_t* piece)
{
    return text.find(piece) != std::u16string::npos;
}

class StageLoopTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        // When the base setup failed or skipped, nothing below is installed, so TearDown then
        // restores only what SetUp saved.
        if (HasFatalFailure() || IsSkipped())
            return;
        LauncherState& state = GetLauncherState();
        state.Reset();
        state.mMainWindow = &GetMainWindow();
        state.mUseCurrentPath = true;
        // The seams and the host factory are saved before anything replaces them; TearDown puts
        // both back.
        mSeams = GetLauncherSeams();
        mSavedFactory = GetBrowserHostFactory();
        InstallWindowHandlers();
        GetBrowserHostFactory() = &CreatePageEngineHost;
        // The handlers install the deployment's loader settings: the tests
        // accept the demo loader.
        LoaderSettings settings;
        settings.mDigests.push_back(ParseDigestText(DemoLoaderDigestText().Text()));
        // This must follow InstallWindowHandlers, which installs the deployment's settings; the
        // demo loader's digest replaces them.
        SetLoaderSettings(settings);
        GetLoaderHooks().mTick = [] { return ::GetTickCount(); };
        // Message boxes are recorded instead of shown; answers are taken from the front of
        // mAnswers, and an empty queue answers IDYES. With {IDNO, IDYES}, the first box gets No,
        // the second Yes, and any further box Yes.
        GetPromptHooks().mMessageBox = [this](HWND, const _char* text, const _char*, UINT) {
            mBoxTexts.push_back(text != nullptr ? text : u"");
            const int answer = mAnswers.empty() ? IDYES : mAnswers.front();
            if (!mAnswers.empty())
                mAnswers.erase(mAnswers.begin());
            return answer;
        };
        PageBridge& bridge = GetPageBridge();
        bridge.ResetRoles();
        bridge.ResetStage();
        // Runs from the test folder, so relative paths resolve there; a failure here stops before
        // the timer exists.
        ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
        // A thread timer with no window: its callback runs each 50 ms from the thread's message
        // dispatch, which is why the driver only acts while a stage pumps messages.
        mTimer = ::SetTimer(nullptr, 0, 50, &DriverTick);
        TakeQuit();
    }
    void TearDown() override
    {
        ::KillTimer(nullptr, mTimer);
        gDriver = nullptr;
        ClearPageList();
        DestroyAllFrames();
        GetPageBridge().ResetRoles();
        GetPageBridge().ResetStage();
        GetBrowserHostFactory() = mSavedFactory;
        GetLauncherSeams() = mSeams;
        GetPromptHooks() = PromptHooks();
        LocalLoaderPath() = u"";
        GetLauncherState().Reset();
        // Reset clears the state, so the main window pointer is set again, as in SetUp.
        GetLauncherState().mMainWindow = &GetMainWindow();
        GameTest::TearDown();
        TakeQuit();
    }

    // Runs the loop with a time limit: past it the driver ends everything.
    void RunLoop(DWORD limit = 30000)
    {
        // Unsigned tick arithmetic survives wrap-around: a start of 0xFFFFFF00 and a now of 0x100
        // give 0x200, that is 512 ms.
        const DWORD start = ::GetTickCount();
        std::function<void()> driver = gDriver;
        // Wraps whatever driver the test installed; the time check runs first on each tick, then
        // the test's own driver.
        gDriver = [this, driver, start, limit] {
            if (::GetTickCount() - start > limit)
            {
                ADD_FAILURE() << "the loop did not end in time";
                // Ending at once with a posted quit is what makes the loop return, so a stuck test
                // fails instead of hanging.
                GetLauncherState().mExitState = kExitAtOnce;
                ::PostQuitMessage(0);
                return;
            }
            if (driver)
                driver();
        };
        RunStageLoop();
        // Cleared so the wrapper, which captures this fixture, never runs after RunLoop returns.
        gDriver = nullptr;
    }

    // Files are prefixed with the test's unique id: with id "abc", "menu" is stored as "abc-menu"
    // and served at "/file/abc-menu?type=html".
    std::string Page(const std::string& name, const std::string& html)
    {
        EXPECT_TRUE(mServer.PutFile(mId + "-" + name, html));
        return mServer.Url(PagePath(name));
    }
    std::string PagePath(const std::string& name)
    {
        return "/file/" + mId + "-" + name + "?type=html";
    }
    // Counts lines in the call log that contain the piece, one per line however often it appears
    // there.
    int Count(const std::string& piece) const
    {
        int count = 0;
        for (const std::string& line : ReadCallLog())
            count += line.find(piece) != std::string::npos ? 1 : 0;
        return count;
    }

    LauncherSeams mSeams;
    BrowserHostFactory mSavedFactory;
    UINT_PTR mTimer = 0;
    // Queued message-box answers, consumed front first by the prompt hook.
    std::vector<int> mAnswers;
    // Text of every message box shown, in order.
    std::vector<std::u16string> mBoxTexts;
    std::string mId = UniqueId();
    LogCapture mLog;
};

TEST_F(StageLoopTest, ALocalLoaderGoesStraightToTheGameWithoutAPage)
{
    LauncherState& state = GetLauncherState();
    state.mMcType = kLauncherLocalLoader;
    const WideString loader = mFolder.Join(u"local-loader.dll");
    ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), loader.Text()));
    LocalLoaderPath() = loader;
    state.mLoaderArgs = {u"server=Local One"};
    // The loop is ended only once the game host has started, so the checks below see a full cycle
    // with the game.
    gDriver = [] {
        if (GetGameHostState().mStarted)
        {
            GetLauncherState().mExitState = kExitConfirmed;
            ::PostQuitMessage(0);
        }
    };
    RunLoop();
    EXPECT_TRUE(GetPageList().empty());
    const std::u16string log = mLog.DebugText();
    EXPECT_TRUE(Has(log, u"[MC] Show game window, game stage 0, mc type 2"));
    EXPECT_FALSE(Has(log, u"[MC] Show frame window"));
    EXPECT_FALSE(Has(log, u"[MC] Show web window"));
    // One create and one setup for the single loader argument show the game was loaded once.
    EXPECT_EQ(Count("create "), 1);
    EXPECT_EQ(Count("setup \"server\" \"Local One\""), 1);
    // The cycle's end released the game.
    EXPECT_EQ(GetLoaderState().mModule, nullptr);
    EXPECT_EQ(GetGameHostState().mWindow, nullptr);
}

TEST_F(StageLoopTest, ClosingTheLauncherWindowAsksAndNoKeepsItOpen)
{
    GetLauncherState().mMcType = kLauncherWithWebView;
    ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"launcher", 100, 100, 400, 300, 1));
    HWND launcher = GetFrame(kLauncherFrame)->mWindow;
    // The first close request is refused and the second confirmed.
    mAnswers = {IDNO, IDYES};
    int step = 0;
    bool openAfterNo = false;
    // Steps count only ticks on which the launcher is visible; step 0 sends the first close and
    // step 5, five ticks later, checks the window survived the No before closing again.
    gDriver = [&] {
        if (!::IsWindowVisible(launcher))
            return;
        if (step == 0)
            ::PostMessageW(launcher, WM_CLOSE, 0, 0);
        else if (step == 5)
        {
            openAfterNo = ::IsWindowVisible(launcher) && GetLauncherState().mExitState == kExitRunning;
            ::PostMessageW(launcher, WM_CLOSE, 0, 0);
        }
        ++step;
    };
    RunLoop();
    EXPECT_TRUE(openAfterNo);
    // Exactly two questions: one for each close.
    EXPECT_EQ(mBoxTexts.size(), 2u);
    EXPECT_EQ(GetLauncherState().mExitState, kExitConfirmed);
    EXPECT_FALSE(::IsWindowVisible(launcher)) << "the cycle's end hides the frames";
    EXPECT_FALSE(::IsWindowVisible(GetMainWindow().mWindow)) << "never both windows";
}

TEST_F(StageLoopTest, PageCommandsOpenPagesAndAnEmptyAddressOpensNothing)
{
    HWND main = GetMainWindow().mWindow;
    // Id zero with an empty address creates no page at all.
    RunPageCommand(0, u"", u"");
    EXPECT_TRUE(GetPageList().empty());
    const std::string url = Page("menu", "<title>Menu page</title><p>menu</p>");
    // Page commands open pages as children of the main window.
    RunPageCommand(1020, u"Forum", WideText(url));
    WebWindow* forum = FindPage(1020);
    ASSERT_NE(forum, nullptr);
    EXPECT_EQ(::GetParent(forum->mWindow), main);
    // A non-zero id with an empty address still creates its page, which then has no location.
    RunPageCommand(1021, u"Empty", u"");
    WebWindow* empty = FindPage(1021);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(GetLocationURL(empty).IsEmpty());
    // Opening the second page hides the first.
    EXPECT_FALSE(::IsWindowVisible(forum->mWindow));
}

TEST_F(StageLoopTest, TheChatItemIsHiddenAgainAtEveryCycleEnd)
{
    TitleItem chat;
    chat.mId = kImItemId;
    chat.mMask = kTitleItemAlways;
    InsertTitleItem(GetTitleBarItems().mRight, std::move(chat));
    TitleItem user;
    user.mId = 1015;
    InsertTitleItem(GetTitleBarItems().mRight, std::move(user));
    // The chat item's text is expected to come back as this caption after each cycle end.
    GetLauncherUiState().mPrompts.mChatCaption = u"VIP 线路";
    // Two cycles show the reset repeats, not just happens once after the items were first set.
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SetTitleItem(kImItemId, u"http://127.0.0.1/chat", u"Chat", kTitleItemAlways);
        SetTitleItem(1015, u"", u"player", kTitleItemAlways);
        EndCycle();
        for (const TitleItem& item : GetTitleBarItems().mRight)
        {
            EXPECT_EQ(item.mMask, kTitleItemHidden) << item.mId;
            if (item.mId == kImItemId)
            {
                EXPECT_EQ(item.mText, WideString(u"VIP 线路"));
            }
        }
    }
    // Title items are shared state; clearing them keeps later tests from seeing these two.
    GetTitleBarItems().Clear();
}

TEST_F(StageLoopTest, AWholeCycleFromTheLauncherWindowToTheGameAndBack)
{
    // The platform: a log-in page that is a frame page and moves on to the
    // game page by itself; the game page declares the loader and a server.
    ASSERT_TRUE(mServer.PutFile(mId + "-loader", DemoLoaderBytes()));
    const std::string game =
        Page("game", "<title>Game</title><param name=\"libmd5\" value=\"" + ToUtf8(DemoLoaderDigestText().Text()) +
                         "\"><param name=\"liburl\" value=\"" + mServer.Url("/file/" + mId + "-loader") +
                         "\"><param name=\"paramServer\" value=\"Demo One\"><param name=\"size\" value=\"10\">"
                         "<param name=\"paramCdn\" value=\"cdnip=127.0.0.2 | 127.0.0.3\">");
    const std::string login =
        Page("login", "<title>Log in</title><meta http-equiv=\"refresh\" content=\"0; url=" + PagePath("game") +
                          "\"><a href=\"" + PagePath("game") + "\">Play</a>");
    PageBridge& bridge = GetPageBridge();
    // The log-in page is listed as a frame page and the game page as quiet; the log-in address
    // also serves as the exit address, which is why no exit question is expected.
    AddUrls(bridge.mFrameUrls, {WideText(login)});
    AddUrls(bridge.mQuietUrls, {WideText(game)});
    bridge.mExitUrl = WideText(login);

    // The launcher window with its page, as the script's addWebWindow makes it.
    LauncherState& state = GetLauncherState();
    state.mMcType = kLauncherWithWebView;
    ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"launcher", 100, 100, 600, 400, 1));
    FrameWindow* frame = GetFrame(kLauncherFrame);
    WebWindow* page = CreateWebWindow(kWebFramePage, frame->mWindow, 20, 40, 500, 300);
    ASSERT_NE(page, nullptr);
    AttachWindow(kLauncherFrame, page->mWindow, 20, 40, 500, 300);
    InstallMainPageCallbacks(*page);
    GetPageList().push_back(PageEntry{kMainPageId, page});
    // Navigate returns zero when it accepts the address.
    ASSERT_EQ(Navigate(page, WideText(login)), 0);

    HWND main = GetMainWindow().mWindow;
    // Watches the page window as it moves from the launcher frame into the main window.
    TopLevelChildWatch watch(page->mWindow);
    ASSERT_NE(watch.mHook, nullptr);
    int phase = 0;
    bool bothVisible = false;
    std::vector<WideString> alternatives;
    std::pair<LONG, LONG> gameSize, wantedSize;
    gDriver = [&] {
        // Checked on every tick, through both phases.
        if (::IsWindowVisible(main) && ::IsWindowVisible(frame->mWindow))
            bothVisible = true;
        if (phase == 0 && GetGameHostState().mStarted)
        {
            phase = 1;
            alternatives = GetLoaderState().mAlternatives;
            // The main window grows: the game inside the page grows with it.
            RECT outer{};
            ::GetWindowRect(main, &outer);
            ::SetWindowPos(main, nullptr, 0, 0, outer.right - outer.left + 40, outer.bottom - outer.top + 20,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            HWND host = GetGameHostState().mWindow;
            // Measured in the same tick as the resize, so the game window must already have
            // followed the main window by the time SetWindowPos returns.
            const RECT wanted = GameWindowRect(::GetParent(host));
            RECT placed{};
            ::GetWindowRect(host, &placed);
            gameSize = {placed.right - placed.left, placed.bottom - placed.top};
            wantedSize = {wanted.right - wanted.left, wanted.bottom - wanted.top};
            // A refresh asked for twice before the next idle turn: once.
            bridge.mLoggedIn = true;
            RunPageCommand(1001, u"", u"");
            RunPageCommand(1001, u"", u"");
            ::PostMessageW(main, WM_CLOSE, 0, 0);
        }
        else if (phase == 1 && ::IsWindowVisible(frame->mWindow) && state.mLauncherShown)
        {
            phase = 2;
            state.mExitState = kExitConfirmed;
            ::PostQuitMessage(0);
        }
    };
    RunLoop(40000);
    EXPECT_EQ(phase, 2);
    EXPECT_FALSE(bothVisible) << "the launcher window and the main window are never both shown";
    EXPECT_EQ(gameSize, wantedSize) << "the game follows the main window's size inside the page";
    EXPECT_GT(wantedSize.first, 0);
    // The hidden page moves into the main window without being put on the
    // screen by itself on the way.
    EXPECT_EQ(TopLevelChildWatch::sShownAtTopLevel, 0);
    const std::u16string log = mLog.DebugText();
    for (const char16_t* line :
         {u"[MC] Show frame window, 0, 0", u"[MC] Found game url", u"[MC] No game window, continue loop main window.",
          u"[MC] Use remote loader: ", u"[MC] Show game window, game stage 2, mc type 1", u"[MC] Switch location to: ",
          u"[MC] Switching to frame url "})
        EXPECT_TRUE(Has(log, line)) << ToUtf8(line);
    EXPECT_TRUE(mBoxTexts.empty()) << "an exit address asks nothing";
    // The two refresh commands sent in phase 0 appear as this call once.
    EXPECT_EQ(Count(" 1091 1 0"), 1);
    EXPECT_EQ(Count("setup \"paramServer\" \"Demo One\""), 1);
    EXPECT_EQ(state.mMcType, kLauncherWithWebView);
    // The page's "cdnip" list reached the loader's address rotation.
    ASSERT_EQ(alternatives.size(), 2u);
    EXPECT_EQ(alternatives[1], WideString(u"127.0.0.3"));
}

} // namespace
} // namespace Nimbo
