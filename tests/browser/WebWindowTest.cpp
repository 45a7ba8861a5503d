// Browser windows with an engine driven by hand: kinds, the show rules,
// closing, the captioned windows, the chat and video windows.
#include <gtest/gtest.h>

#include <string>

#include "Common/TestSupport.h"
#include "browser/BrowserSupport.h"
#include "ui/LauncherMessages.h"
#include "ui/UiTestSupport.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

namespace Nimbo
{
namespace
{

using Testing::MainWindowMessages;
using Testing::ScriptedEngine;
using Testing::ScriptedHost;

// True when piece occurs anywhere in text; the tests check log output by substring rather than by
// whole lines.
bool Has(const std::u16string& text, const char16_t* piece)
{
    return text.find(piece) != std::u16string::npos;
}

class WebWindowTest : public ::testing::Test
{
protected:
    // Every test starts from a main window at (100, 100) of 800 by 600, an empty list of messages
    // the main window received, and zeroed web window counters.
    void SetUp() override
    {
        mMain = Testing::MakeTestMainWindow(100, 100, 800, 600);
        ::ShowWindow(mMain, SW_SHOWNOACTIVATE); // activation waits for a window manager under Xvfb
        MainWindowMessages().clear();
        // The counters are global, so without this reset one test's windows would show up in the
        // next test's counts.
        GetWebWindowCounters() = WebWindowCounters();
    }
    void TearDown() override
    {
        ClearPageList();
        DestroyVideoWindow();
        // ReplaceImWindow runs with no parent and an empty address and title while the main window
        // still exists, so the shared chat window a test leaves behind is dealt with before its
        // parent goes.
        ReplaceImWindow(nullptr, WideString(), WideString());
        ::DestroyWindow(mMain);
        // Destroying the main window queues messages; they are dispatched here, and TakeQuit then
        // takes any quit request they raised so that it does not reach the next test.
        Testing::DrainMessages();
        Testing::TakeQuit();
    }

    // Creates a window of the given kind under the main window and records it in mMade; a null
    // result fails the test but is still returned.
    WebWindow* Make(int kind, int x = 10, int y = 20, int width = 300, int height = 200)
    {
        WebWindow* window = CreateWebWindow(kind, mMain, x, y, width, height);
        EXPECT_NE(window, nullptr);
        mMade.push_back(window);
        return window;
    }

    // Reads the system's visibility flag, not mShow, which only says whether the window may
    // appear.
    static bool Visible(const WebWindow* window)
    {
        return ::IsWindowVisible(window->mWindow) != FALSE;
    }

    // The engine the tests drive by hand; the host behind each window is reached with
    // ScriptedEngine::Of and raises engine events on demand.
    ScriptedEngine mEngine;
    // Collects debug log output; DebugText returns all of it so far and Clear starts again.
    Testing::LogCapture mLog;
    HWND mMain = nullptr;
    std::vector<WebWindow*> mMade;
};

TEST_F(WebWindowTest, KindsGetTheirStylesOwnersAndPlaces)
{
    RECT main;
    ::GetWindowRect(mMain, &main);
    struct Case
    {
        int kind;
        DWORD style;   // bits that must be set
        DWORD exStyle; // WS_EX_TOOLWINDOW or 0
        bool child;    // parent is the main window
        bool owned;    // owner is the main window
        // With the main window at (100, 100) and x, y of 30, 70, an absolute kind lands at (130,
        // 170), while an unparented kind that is not absolute lands at (30, 70) on the screen.
        bool absolute; // placed at the main window's position + (x, y)
    } cases[] = {
        {kWebChild, WS_CHILD, 0, true, false, false},
        {kWebToolWindow, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW, false, true, false},
        {kWebFramePage, WS_POPUP, WS_EX_TOOLWINDOW, false, false, true},
        {kWebImWindow, 0, 0, false, false, false},
        {kWebVideoWindow, 0, WS_EX_TOOLWINDOW, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        WebWindow* window = Make(c.kind, 30, 70, 300, 200);
        ASSERT_NE(window, nullptr);
        wchar_t name[64] = {};
        ::GetClassNameW(window->mWindow, name, 64);
        EXPECT_STREQ(name, L"Nimbo Web Window");
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window->mWindow, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window->mWindow, GWL_EXSTYLE));
        EXPECT_EQ(style & c.style, c.style);
        EXPECT_EQ(exStyle & WS_EX_TOOLWINDOW, c.exStyle);
        // Chat and video windows carry none of the child, popup, frame or system-menu bits; the
        // caption test shows they draw their own caption and border.
        if (c.kind == kWebImWindow || c.kind == kWebVideoWindow)
        {
            EXPECT_EQ(style & (WS_CHILD | WS_POPUP | WS_THICKFRAME | WS_SYSMENU), 0u);
        }
        // Only kWebChild is parented under the main window, and only kWebToolWindow is owned by
        // it; every kind still records the main window in mParent.
        EXPECT_EQ(::GetAncestor(window->mWindow, GA_PARENT) == mMain, c.child);
        EXPECT_EQ(::GetWindow(window->mWindow, GW_OWNER) == mMain, c.owned);
        EXPECT_EQ(window->mParent, mMain);
        RECT place;
        ::GetWindowRect(window->mWindow, &place);
        if (c.absolute)
        {
            EXPECT_EQ(place.left, main.left + 30);
            EXPECT_EQ(place.top, main.top + 70);
        }
        else if (!c.child)
        {
            // Reached for the tool window and the chat window, whose x and y are used as screen
            // coordinates.
            EXPECT_EQ(place.left, 30);
            EXPECT_EQ(place.top, 70);
        }
        // Nothing is visible before its page is.
        EXPECT_FALSE(Visible(window));
        // Every kind except the chat window is created with mShow set.
        EXPECT_EQ(window->mShow, c.kind != kWebImWindow);
    }
}

TEST_F(WebWindowTest, APageAppearsOnDocumentCompleteOrWithForceWhenScriptsStart)
{
    // Each run uses a new window; the log is cleared so the checked lines come only from that run.
    for (bool force : {false, true})
    {
        SCOPED_TRACE(force);
        mLog.Clear();
        WebWindow* window = Make(kWebChild, 0, 0, 400, 300);
        window->mForce = force;
        ScriptedHost* host = ScriptedEngine::Of(window);
        ASSERT_NE(host, nullptr);
        host->Raise(kMsgBeforeNavigate);
        host->Raise(kMsgNavigateComplete);
        // The engine's before-script event is the point where a forced window is shown and marked
        // page-done; an unforced one only logs that loading started.
        host->Raise(kMsgBeforeScript);
        EXPECT_EQ(Visible(window), force);
        EXPECT_EQ(window->mPageDone, force);
        const std::u16string log = mLog.DebugText();
        EXPECT_EQ(Has(log, u"[MC] Start to load page, but not shown"), !force);
        EXPECT_EQ(Has(log, u" done in window 0x"), force);
        // Only a completion with mComplete set counts as the whole document, which is what shows
        // an unforced window.
        host->mComplete = true;
        host->Raise(kMsgDocumentComplete);
        EXPECT_TRUE(Visible(window));
        EXPECT_TRUE(window->mReady);
        // The "ready" line is written only on the unforced path, because a forced window already
        // wrote its "done" line when scripts started.
        EXPECT_EQ(Has(mLog.DebugText(), u" ready in window 0x"), !force);
        EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Show page 0x"));
    }
}

TEST_F(WebWindowTest, TheDocumentCallbackRunsOncePerNavigation)
{
    WebWindow* window = Make(kWebChild, 0, 0, 400, 300);
    int calls = 0, befores = 0;
    window->mDocumentComplete = [&](WebWindow&) { ++calls; };
    window->mBeforeNavigate = [&](WebWindow&) { ++befores; };
    ScriptedHost* host = ScriptedEngine::Of(window);

    // A frame completes before the top document: ready, but no callback.
    host->Raise(kMsgBeforeNavigate);
    // With mComplete still false, this completion sets mReady but does not run mDocumentComplete.
    host->Raise(kMsgDocumentComplete);
    EXPECT_TRUE(window->mReady);
    EXPECT_EQ(calls, 0);
    host->mComplete = true;
    host->Raise(kMsgDocumentComplete);
    // A later completion of the whole document still gives no callback, because this navigation
    // began without Load.
    EXPECT_EQ(calls, 0);

    // A new navigation clears the state; its first completion calls back once.
    host->Load(u"http://127.0.0.1/next");
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(calls, 1);
    // Further completions of the same navigation are ignored, so calls stays at 1.
    host->Raise(kMsgDocumentComplete);
    host->Raise(kMsgDocumentComplete);
    EXPECT_EQ(calls, 1);
    // Before-navigate while not ready (a redirect) changes nothing.
    host->Raise(kMsgBeforeNavigate);
    host->Raise(kMsgBeforeNavigate);
    // Two raises add only one: the first finds the window ready and starts a new navigation, and
    // the second arrives while not ready, so befores goes from 1 to 2, not 3.
    EXPECT_EQ(befores, 2);
    host->Raise(kMsgDocumentComplete);
    // The new navigation's first completion calls back again, bringing calls to 2.
    EXPECT_EQ(calls, 2);
}

TEST_F(WebWindowTest, ErrorsAreLoggedAndTheWindowStaysHidden)
{
    WebWindow* window = Make(kWebChild, 0, 0, 400, 300);
    ScriptedHost* host = ScriptedEngine::Of(window);
    host->Raise(kMsgBeforeNavigate);
    host->Raise(kMsgNavigateError);
    EXPECT_FALSE(Visible(window));
    // The error line reports page-done and ready as 0 because neither event came before the error.
    EXPECT_TRUE(Has(mLog.DebugText(), u" visit error, pagedone 0, ready 0"));
}

TEST_F(WebWindowTest, BrowserCallsReachTheEngineAndAWindowWithoutEngineDoesNothing)
{
    WebWindow* window = Make(kWebChild, 0, 0, 400, 300);
    ScriptedHost* host = ScriptedEngine::Of(window);
    EXPECT_EQ(Navigate(window, u"http://127.0.0.1/a"), 0);
    EXPECT_EQ(GetLocationURL(window), WideString(u"http://127.0.0.1/a"));
    RefreshPage(window);
    EXPECT_EQ(host->mRefreshes, 1);
    ::MoveWindow(window->mWindow, 0, 0, 321, 123, TRUE);
    EXPECT_EQ(host->mWidth, 321);
    EXPECT_EQ(host->mHeight, 123);
    SetSiteOption(window, L's');
    SetSiteOption(window, L'q');
    // After the two option letters, scroll bars are off and ActiveX is on.
    EXPECT_FALSE(host->Options().mScrollBars);
    EXPECT_TRUE(host->Options().mActiveX);

    // Keys: the nearest browser window above the focused child gets them.
    HWND inner =
        ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, window->mWindow, nullptr, nullptr, nullptr);
    // The message is addressed to a child of the browser window, so the lookup has to climb
    // parents to find it.
    MSG key = {inner, WM_KEYDOWN, VK_BACK, 0, 0, {0, 0}};
    // Only a Backspace press on a window inside a browser window is reported as translated; Tab, a
    // key release and a key aimed at the main window are not.
    EXPECT_TRUE(TranslateBrowserAccelerator(key));
    MSG tab = {inner, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_FALSE(TranslateBrowserAccelerator(tab));
    MSG up = {inner, WM_KEYUP, VK_BACK, 0, 0, {0, 0}};
    EXPECT_FALSE(TranslateBrowserAccelerator(up));
    MSG elsewhere = {mMain, WM_KEYDOWN, VK_BACK, 0, 0, {0, 0}};
    EXPECT_FALSE(TranslateBrowserAccelerator(elsewhere));
    // The host counts two keys even though only the Backspace press was reported as translated.
    EXPECT_EQ(host->mKeys, 2);

    // Destroying the window closes its engine and forgets it.
    DestroyWebWindow(window);
    EXPECT_EQ(FindWebWindow(window->mWindow), nullptr);
    EXPECT_EQ(Navigate(window, u"http://127.0.0.1/b"), -1);
    EXPECT_EQ(GetLocationURL(window), WideString());
    EXPECT_FALSE(IsDocumentComplete(window));

    BrowserHostFactory none;
    // An empty factory is swapped in just long enough to create one window without an engine, then
    // swapped back so later windows get engines again.
    std::swap(GetBrowserHostFactory(), none);
    WebWindow* empty = Make(kWebChild, 0, 0, 100, 100);
    std::swap(GetBrowserHostFactory(), none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Navigate(empty, u"http://127.0.0.1/c"), -1);
    EXPECT_EQ(GetLocationURL(empty), WideString());
    // Without an engine, navigation fails with -1, the address and parameter list are empty, and a
    // refresh does nothing.
    EXPECT_TRUE(CollectParams(empty, u"param").empty());
    RefreshPage(empty);
}

TEST_F(WebWindowTest, ClosingForwardsToTheParentOrHidesOrCloses)
{
    // For these three kinds the window ignores WM_CLOSE itself: it stays registered, and exactly
    // one WM_CLOSE is passed on to the main window.
    for (int kind : {kWebChild, kWebToolWindow, kWebFramePage})
    {
        MainWindowMessages().clear();
        WebWindow* window = Make(kind);
        ::SendMessageW(window->mWindow, WM_CLOSE, 0, 0);
        EXPECT_NE(FindWebWindow(window->mWindow), nullptr) << kind;
        ASSERT_EQ(MainWindowMessages().size(), 1u) << kind;
        EXPECT_EQ(MainWindowMessages()[0].mMessage, static_cast<UINT>(WM_CLOSE));
    }
    for (int kind : {kWebImWindow, kWebVideoWindow})
    {
        MainWindowMessages().clear();
        WebWindow* hiding = Make(kind);
        hiding->mHideOnClose = true;
        // mReady is set directly so that ShowBrowserWindow shows the window without a navigation.
        hiding->mReady = true;
        ShowBrowserWindow(*hiding, false);
        ASSERT_TRUE(Visible(hiding));
        HWND handle = hiding->mWindow;
        ::SendMessageW(handle, WM_CLOSE, 0, 0);
        // With mHideOnClose set, closing only hides: the same window stays registered, and the
        // main window receives one kMsgClearBlur.
        EXPECT_EQ(FindWebWindow(handle), hiding) << kind;
        EXPECT_FALSE(Visible(hiding));
        ASSERT_EQ(MainWindowMessages().size(), 1u);
        EXPECT_EQ(MainWindowMessages()[0].mMessage, static_cast<UINT>(kMsgClearBlur));

        WebWindow* closing = Make(kind);
        handle = closing->mWindow;
        ::SendMessageW(handle, WM_CLOSE, 0, 0);
        // Without mHideOnClose, a chat or video window is destroyed on close.
        EXPECT_FALSE(::IsWindow(handle)) << kind;
    }
}

TEST_F(WebWindowTest, ChatWindowMessagesReachTheMainWindow)
{
    WebWindow* window = Make(kWebImWindow);
    window->mStyle.mSuffix = u" - chat";
    ::SendMessageW(window->mWindow, kMsgGameServerName, reinterpret_cast<WPARAM>(L"二区"), 1);
    wchar_t text[64] = {};
    ::GetWindowTextW(window->mWindow, text, 64);
    EXPECT_STREQ(text, L"二区 - chat");
    ::SendMessageW(window->mWindow, kMsgWebLog, reinterpret_cast<WPARAM>(L"hello from the page"), 0);
    EXPECT_TRUE(Has(mLog.DebugText(), u" LOG: hello from the page"));

    // A new message while hidden: the main window hears of it, the window
    // comes up minimised.
    ::SendMessageW(window->mWindow, kMsgNewIm, 0, 0);
    EXPECT_TRUE(Has(mLog.DebugText(), u"webpage got new msg"));
    EXPECT_TRUE(::IsIconic(window->mWindow));
    // The main window received both the server name, with its text, and the new-message notice, in
    // that order.
    ASSERT_EQ(MainWindowMessages().size(), 2u);
    EXPECT_EQ(MainWindowMessages()[0].mMessage, static_cast<UINT>(kMsgGameServerName));
    EXPECT_EQ(MainWindowMessages()[0].mText, L"二区");
    EXPECT_EQ(MainWindowMessages()[1].mMessage, static_cast<UINT>(kMsgNewIm));

    MainWindowMessages().clear();
    ::SendMessageW(window->mWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(Has(mLog.DebugText(), u"webpage restored, clear blur"));
    ASSERT_FALSE(MainWindowMessages().empty());
    EXPECT_EQ(MainWindowMessages()[0].mMessage, static_cast<UINT>(kMsgClearBlur));
}

TEST_F(WebWindowTest, TheChatWindowOpensUnderItsItemOrWhereItIsTold)
{
    const RECT main = {100, 50, 1000, 700};
    const RECT farItem = {900, 10, 940, 40};
    const RECT nearItem = {300, 10, 340, 42};
    struct Case
    {
        int x, y;
        const RECT* item;
        const RECT* main;
        int width;
        POINT expected;
    } cases[] = {
        {0, 0, &farItem, &main, 300, {694, 40}},
        {0, 0, &nearItem, &main, 300, {300, 42}},
        {50, 0, &farItem, &main, 300, {50, 0}},
        {0, 60, &farItem, &main, 300, {0, 60}},
        {0, 0, nullptr, &main, 300, {1280 - 300 - 30, 60}},
        {0, 0, &farItem, nullptr, 250, {1280 - 250 - 30, 60}},
    };
    for (const Case& c : cases)
    {
        const POINT place = ImWindowPlaceFor(c.x, c.y, c.item, c.main, c.width, 1280);
        EXPECT_EQ(place.x, c.expected.x);
        EXPECT_EQ(place.y, c.expected.y);
    }
}

TEST_F(WebWindowTest, TheChatWindowTogglesAndIsReplacedForANewAddress)
{
    // The chat settings are global; they are set for this test and reset at its end so other tests
    // see the defaults.
    GetImSettings() = PopupSettings();
    GetImSettings().mX = 40;
    GetImSettings().mY = 50;
    GetImSettings().mWidth = 320;
    GetImSettings().mHeight = 240;
    ToggleImWindow(mMain, u"http://127.0.0.1/chat", u"Chat");
    WebWindow* im = GetImWindow();
    ASSERT_NE(im, nullptr);
    // The window is created hidden with hide-on-close set, has one navigation started, and has
    // messages, scroll bars and the context menu off.
    EXPECT_TRUE(im->mHideOnClose);
    EXPECT_FALSE(Visible(im));
    ScriptedHost* host = ScriptedEngine::Of(im);
    ASSERT_EQ(host->mNavigations.size(), 1u);
    EXPECT_FALSE(host->Options().mMessages);
    EXPECT_FALSE(host->Options().mScrollBars);
    EXPECT_FALSE(host->Options().mContextMenu);
    EXPECT_TRUE(host->Options().mActiveX);
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Open IM window: http://127.0.0.1/chat, Chat, xy(40, 50), wh(320, 240)"));

    // Shown by the toggle only once its page is there.
    ToggleImWindow(mMain, u"", u"");
    EXPECT_FALSE(Visible(im));
    host->Load(u"http://127.0.0.1/chat");
    EXPECT_TRUE(Visible(im));
    ToggleImWindow(mMain, u"", u"");
    EXPECT_FALSE(Visible(im));
    // Hiding by toggle keeps the same window, and the next toggle shows it again.
    EXPECT_EQ(GetImWindow(), im);
    ToggleImWindow(mMain, u"", u"");
    EXPECT_TRUE(Visible(im));

    ReplaceImWindow(mMain, u"http://127.0.0.1/chat2", u"Chat 2");
    WebWindow* second = GetImWindow();
    ASSERT_NE(second, nullptr);
    // Replacing makes a new window for the new address; it starts hidden like the first one.
    EXPECT_EQ(ScriptedEngine::Of(second)->mNavigations.at(0), WideString(u"http://127.0.0.1/chat2"));
    EXPECT_FALSE(Visible(second));
    GetImSettings() = PopupSettings();
}

TEST_F(WebWindowTest, TheVideoWindowStaysInsideTheMainWindowAndFollowsIt)
{
    // An empty address makes OpenVideoWindow return false and create no window.
    EXPECT_FALSE(OpenVideoWindow(mMain, 20, 60, 300, 200, u"Pay", u""));
    EXPECT_EQ(GetVideoWindow(), nullptr);
    OpenVideoWindow(mMain, 20, 60, 300, 200, u"Pay", u"http://127.0.0.1/pay");
    WebWindow* video = GetVideoWindow();
    ASSERT_NE(video, nullptr);
    EXPECT_NE(::GetWindowLongPtrW(video->mWindow, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    ScriptedEngine::Of(video)->Load(u"http://127.0.0.1/pay");
    EXPECT_TRUE(Visible(video));
    RECT place;
    ::GetWindowRect(video->mWindow, &place);
    // The requested (20, 60) is taken relative to the main window at (100, 100), which gives (120,
    // 160).
    EXPECT_EQ(place.left, 120);
    EXPECT_EQ(place.top, 160);

    // Main window (100, 100)-(900, 700): x in [100, 600], y in [150, 500].
    struct Case
    {
        int x, y;
        POINT expected;
    } cases[] = {
        {0, 0, {100, 150}},
        {2000, 2000, {600, 500}},
        {300, 120, {300, 150}},
        {700, 400, {600, 400}},
    };
    for (const Case& c : cases)
    {
        ::SetWindowPos(video->mWindow, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::GetWindowRect(video->mWindow, &place);
        EXPECT_EQ(place.left, c.expected.x) << c.x << "," << c.y;
        EXPECT_EQ(place.top, c.expected.y) << c.x << "," << c.y;
    }
    // A video window wider than the main window: the right edge wins.
    ::SetWindowPos(video->mWindow, nullptr, 0, 0, 900, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetWindowRect(video->mWindow, &place);
    // When both limits cannot hold, the right edge is put on the main window's right edge at 900,
    // so the left edge falls outside the main window.
    EXPECT_EQ(place.right, 900);
    ::SetWindowPos(video->mWindow, nullptr, 300, 200, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    // The dock offsets are taken from the main window's top-left corner: 300 - 100 = 200 and 200 -
    // 100 = 100.
    EXPECT_EQ(video->mDockX, 200);
    EXPECT_EQ(video->mDockY, 100);

    // The offsets are kept when the main window moves.
    ::SetWindowPos(mMain, nullptr, 150, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    DockVideoWindow();
    ::GetWindowRect(video->mWindow, &place);
    // After the main window moves to (150, 130), docking puts the video window at 150 + 200 = 350
    // and 130 + 100 = 230.
    EXPECT_EQ(place.left, 350);
    EXPECT_EQ(place.top, 230);

    // The topmost flag can be turned off and back on without recreating the window.
    KeepVideoWindowOnTop(false);
    EXPECT_EQ(::GetWindowLongPtrW(video->mWindow, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    KeepVideoWindowOnTop(true);
    EXPECT_NE(::GetWindowLongPtrW(video->mWindow, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // A second request raises the same window.
    EXPECT_TRUE(OpenVideoWindow(mMain, 0, 0, 10, 10, u"Pay", u"http://127.0.0.1/other"));
    EXPECT_EQ(GetVideoWindow(), video);
    // A second open with a different address returns true, reuses the window, and logs "force 1".
    EXPECT_TRUE(Has(mLog.DebugText(), u"force 1"));
}

TEST_F(WebWindowTest, WithAMaximisedMainWindowTheVideoWindowKeepsAMargin)
{
    ::ShowWindow(mMain, SW_MAXIMIZE);
    RECT main;
    ::GetWindowRect(mMain, &main);
    OpenVideoWindow(mMain, 0, 0, 300, 200, u"Video", u"http://127.0.0.1/video");
    WebWindow* video = GetVideoWindow();
    ASSERT_NE(video, nullptr);
    ::SetWindowPos(video->mWindow, nullptr, -500, -500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT place;
    ::GetWindowRect(video->mWindow, &place);
    // Maximised, the limits become 10 pixels in from the left, 60 down from the top, and 10 in
    // from the right and bottom, compared with 0 and 50 for a normal window.
    EXPECT_EQ(place.left, main.left + 10);
    EXPECT_EQ(place.top, main.top + 60);
    ::SetWindowPos(video->mWindow, nullptr, 5000, 5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetWindowRect(video->mWindow, &place);
    EXPECT_EQ(place.right, main.right - 10);
    EXPECT_EQ(place.bottom, main.bottom - 10);
}

TEST_F(WebWindowTest, ShowWebPageShowsOnePageAndMakesMissingOnes)
{
    RECT client;
    ::GetClientRect(mMain, &client);
    int befores = 0;
    PageCallback before = [&](WebWindow&) { ++befores; };
    // The final true lets ShowWebPage create a page for an id it does not know yet.
    WebWindow* first = ShowWebPage(mMain, 1003, u"http://127.0.0.1/one", before, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ScriptedEngine::Of(first)->mNavigations.at(0), WideString(u"http://127.0.0.1/one"));
    RECT place;
    ::GetClientRect(first->mWindow, &place);
    // A new page fills the main window's client area.
    EXPECT_EQ(place.right, client.right);
    EXPECT_EQ(place.bottom, client.bottom);
    ScriptedEngine::Of(first)->Load(u"http://127.0.0.1/one");
    EXPECT_TRUE(Visible(first));

    WebWindow* second = ShowWebPage(mMain, 1004, u"", before, true);
    ASSERT_NE(second, nullptr);
    // An empty address creates the page without any navigation; showing it hides the page that was
    // showing before.
    EXPECT_TRUE(ScriptedEngine::Of(second)->mNavigations.empty());
    EXPECT_FALSE(Visible(first));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Hide web page id 1003"));
    ASSERT_EQ(GetPageList().size(), 2u);

    EXPECT_EQ(ShowWebPage(mMain, 1003, u"", before, false), first);
    EXPECT_TRUE(Visible(first));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Show web page id 1003"));
    // With false, an unknown id returns null and adds nothing to the page list.
    EXPECT_EQ(ShowWebPage(mMain, 1099, u"", before, false), nullptr);
    EXPECT_EQ(GetPageList().size(), 2u);

    // The before-navigate callback belongs to the page.
    ScriptedEngine::Of(first)->Load(u"http://127.0.0.1/two");
    EXPECT_EQ(befores, 1);

    ClearPageList();
    EXPECT_TRUE(GetPageList().empty());
}

TEST_F(WebWindowTest, TheCaptionIsDrawnWithBorderImageTextAndCloseButton)
{
    // GDI+ is kept running for the solid images and the drawing of the caption.
    Testing::UiTestGdiplus gdiplus;
    WebWindow* window = Make(kWebImWindow, 200, 200, 360, 240);
    window->mHideOnClose = true;
    window->mReady = true;
    // A caption strip and a close button drawn for the test.
    window->mCaptionImage = Testing::SolidImage(340, 30, 0xFF2060C0);
    window->mCloseNormal = Testing::SolidImage(20, 18, 0xFFE0E0E0);
    window->mCloseHover = Testing::SolidImage(20, 18, 0xFFE04040);
    // The close button is placed 30 pixels from the right and 6 from the top of the caption area,
    // inside the border.
    window->mStyle.mCloseRight = 30;
    window->mStyle.mCloseTop = 6;
    ::SetWindowTextW(window->mWindow, L"Chat: 二区");
    ::SetWindowPos(window->mWindow, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowBrowserWindow(*window, false);
    ::RedrawWindow(window->mWindow, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    ::SendMessageW(window->mWindow, WM_NCPAINT, 1, 0);

    RECT bounds, client;
    ::GetWindowRect(window->mWindow, &bounds);
    ::GetClientRect(window->mWindow, &client);
    POINT origin = {0, 0};
    ::ClientToScreen(window->mWindow, &origin);
    const int border = window->mBorder;
    // The client area starts the border plus the caption image's 30 pixels below the window top,
    // and one border in from the left.
    EXPECT_EQ(origin.y - bounds.top, border + 30);
    EXPECT_EQ(origin.x - bounds.left, border);

    const int width = bounds.right - bounds.left;
    // The close rectangle is in window coordinates, 20 by 18 like mCloseNormal, shifted by the
    // border.
    const RECT expectedClose = {width - 30 - border, 6 + border, width - 30 - border + 20, 6 + border + 18};
    EXPECT_TRUE(::EqualRect(&window->mCloseRect, &expectedClose));

    DibSurface shot = Testing::CaptureWindow(window->mWindow);
    Testing::SaveSurfacePng(shot, u"im-window-caption");
    // The leftmost column, 100 pixels down, is checked for the border colour.
    EXPECT_EQ(Testing::Rgb(shot, 0, 100), 0xA9D6DBu);
    // A point a third of the way across and 26 pixels into the 30-pixel strip shows the caption
    // image's colour.
    EXPECT_EQ(Testing::Rgb(shot, width / 3, border + 26), 0x2060C0u);
    EXPECT_EQ(Testing::Rgb(shot, expectedClose.left + 2, expectedClose.top + 2), 0xE0E0E0u);

    // Hovering lights the close button; a press on it hides the window.
    const LPARAM onClose = MAKELPARAM(bounds.left + expectedClose.left + 3, bounds.top + expectedClose.top + 3);
    ::SendMessageW(window->mWindow, WM_NCMOUSEMOVE, HTCAPTION, onClose);
    EXPECT_TRUE(window->mCloseHot);
    shot = Testing::CaptureWindow(window->mWindow);
    EXPECT_EQ(Testing::Rgb(shot, expectedClose.left + 2, expectedClose.top + 2), 0xE04040u);
    ::SendMessageW(window->mWindow, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_FALSE(window->mCloseHot);
    ::SendMessageW(window->mWindow, WM_NCLBUTTONDOWN, HTCAPTION, onClose);
    // A press on the button hides the window, since mHideOnClose is set, and leaves it registered.
    EXPECT_FALSE(Visible(window));
    EXPECT_NE(FindWebWindow(window->mWindow), nullptr);
}

} // namespace
} // namespace Nimbo
