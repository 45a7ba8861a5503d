// The page bridge with an engine driven by hand: URL roles, the location
// switch, the game's commands, the exit request and the game parameters.
#include <gtest/gtest.h>

#include <string>

#include "Common/TestSupport.h"
#include "browser/BrowserSupport.h"
#include "ui/MainWindow.h"
#include "ui/UiTestSupport.h"
#include "web/PageBridge.h"
#include "web/PopupWindows.h"

namespace Nimbo
{
namespace
{

using Testing::ScriptedEngine;
using Testing::ScriptedHost;

bool Has(const std::u16string& text, const char16_t* piece)
{
    // A substring test on captured log text. The expected log lines are searched for, not compared
    // whole.
    return text.find(piece) != std::u16string::npos;
}

class PageBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GetPageBridge returns one bridge shared by the whole process. Every test therefore
        // resets its roles and stage and installs its own clock, time-out, size and callbacks. The
        // tests change time by adding to mClock. The time-out is 3000 ms, and 900 is the size used
        // when a page gives no usable one.
        mMain = Testing::MakeTestMainWindow(100, 100, 800, 600);
        ::ShowWindow(mMain, SW_SHOWNOACTIVATE); // activation waits for a window manager under Xvfb
        PageBridge& bridge = GetPageBridge();
        bridge.ResetRoles();
        bridge.ResetStage();
        *bridge.mMode = kWebModeNormal;
        bridge.mMainWindow = mMain;
        // The hooks capture this. TearDown sets them back to null so no later caller reaches a
        // fixture that has been destroyed.
        bridge.mNow = [this] { return mClock; };
        bridge.mAppTimeout = [] { return 3000; };
        bridge.mAppSize = [] { return 900; };
        bridge.mGameParamsRead = [this](const GameParamsRead& read) { mRead.push_back(read); };
        bridge.mOfferToGame = [this](WPARAM, LPARAM) { ++mOffered; };
        // Counts each exit question and answers with whatever mAnswer holds at that moment, so a
        // test can set the answer before each AskExit.
        bridge.mAskExitQuestion = [this](HWND) {
            ++mQuestions;
            return mAnswer;
        };
        RECT client;
        ::GetClientRect(mMain, &client);
        // The main page is created after the bridge's hooks are in place. mHost is its scripted
        // engine, through which the tests load addresses, set parameters and read the navigations
        // made.
        mPage = CreateMainPage(mMain, client);
        ASSERT_NE(mPage, nullptr);
        mHost = ScriptedEngine::Of(mPage);
        // Discards any quit request left over, so each later TakeQuit reports only what the test's
        // own step caused.
        Testing::TakeQuit();
    }
    void TearDown() override
    {
        // Pages and the video window go first, then the main window, then the bridge's hooks.
        // DrainMessages handles what was posted meanwhile, and a final TakeQuit drops any quit
        // that the teardown itself raised.
        ClearPageList();
        DestroyVideoWindow();
        ::DestroyWindow(mMain);
        PageBridge& bridge = GetPageBridge();
        bridge.ResetRoles();
        bridge.ResetStage();
        bridge.mMainWindow = nullptr;
        bridge.mNow = nullptr;
        bridge.mGameParamsRead = nullptr;
        bridge.mOfferToGame = nullptr;
        bridge.mAskExitQuestion = nullptr;
        Testing::DrainMessages();
        Testing::TakeQuit();
    }

    ScriptedEngine mEngine;
    Testing::LogCapture mLog;
    HWND mMain = nullptr;
    WebWindow* mPage = nullptr;
    ScriptedHost* mHost = nullptr;
    // The fake clock starts at 1000 ms and only moves when a test adds to it.
    DWORD mClock = 1000;
    std::vector<GameParamsRead> mRead;
    int mOffered = 0;
    int mQuestions = 0;
    bool mAnswer = false;
};

TEST_F(PageBridgeTest, UrlsMatchEntriesTheyBeginWith)
{
    struct Case
    {
        const char16_t* entry;
        const char16_t* url;
        bool matches;
    } cases[] = {
        {u"http://127.0.0.1/login", u"http://127.0.0.1/login", true},
        {u"http://127.0.0.1/login", u"http://127.0.0.1/login?from=exit&x=1", true},
        {u"http://127.0.0.1/login", u"http://127.0.0.1/logi", false},
        {u"http://127.0.0.1/login", u"http://127.0.0.1/LOGIN", false},
        {u"http://127.0.0.1/login", u"HTTP://127.0.0.1/login", false},
        {u"", u"http://127.0.0.1/login", false},
        {u"", u"", false},
        {u"http://127.0.0.1/", u"", false},
    };
    // UrlMatches is a case-sensitive prefix test, and an empty entry never matches. For example,
    // "login?from=exit&x=1" matches the entry "login", while "logi", "LOGIN" and an upper-case
    // scheme do not. The sizes are printed because the u16 strings cannot be streamed directly.
    for (const Case& c : cases)
        EXPECT_EQ(UrlMatches(c.entry, c.url), c.matches)
            << std::u16string(c.entry).size() << " " << std::u16string(c.url).size();

    std::vector<WideString> list;
    AddUrls(list, {u"", u"http://a/", u"", u"http://b/"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(UrlMatchesAny(list, u"http://b/x"));
    EXPECT_FALSE(UrlMatchesAny(list, u"http://c/"));
}

TEST_F(PageBridgeTest, SwitchingToAFrameAddressEntersFrameModeAndARestartMakesANewPage)
{
    PageBridge& bridge = GetPageBridge();
    AddUrls(bridge.mFrameUrls, {u"http://127.0.0.1/login"});
    // A found game address and a running parameter timer are set first, so the test can show that
    // a frame switch resets both.
    bridge.mStageMarker = kGameUrlFound;
    bridge.mParamTimerRunning = true;

    // The address begins with a frame entry, so the mode becomes frame mode, the stage goes back
    // to kNoGameUrl and the timer stops. Without a restart the same page just navigates there.
    SwitchLocation(u"http://127.0.0.1/login?again=1", false);
    EXPECT_EQ(*bridge.mMode, kWebModeFramePage);
    EXPECT_EQ(bridge.mStageMarker, kNoGameUrl);
    EXPECT_FALSE(bridge.mParamTimerRunning);
    EXPECT_EQ(mHost->mNavigations.back(), WideString(u"http://127.0.0.1/login?again=1"));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Switch location to: http://127.0.0.1/login?again=1, restart 0"));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Switching to frame url http://127.0.0.1/login?again=1"));

    RECT before;
    ::GetWindowRect(mPage->mWindow, &before);
    bridge.mGamePage = mPage;
    HWND old = mPage->mWindow;
    // With a restart the old page window is destroyed and a new main page is made. It has the old
    // page's screen rectangle, the main window as parent, every engine option off and all three
    // navigation handlers set. The game page is forgotten, and the mode is normal again because
    // "/servers" is not a frame address.
    SwitchLocation(u"http://127.0.0.1/servers", true);
    EXPECT_EQ(*bridge.mMode, kWebModeNormal);
    EXPECT_FALSE(::IsWindow(old));
    EXPECT_EQ(bridge.mGamePage, nullptr);
    WebWindow* fresh = FindPage(kMainPageId);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(GetPageList().size(), 1u);
    RECT after;
    ::GetWindowRect(fresh->mWindow, &after);
    EXPECT_TRUE(::EqualRect(&before, &after));
    EXPECT_EQ(::GetParent(fresh->mWindow), mMain);
    ScriptedHost* host = ScriptedEngine::Of(fresh);
    EXPECT_EQ(host->mNavigations.at(0), WideString(u"http://127.0.0.1/servers"));
    EXPECT_FALSE(host->Options().mScrollBars || host->Options().mActiveX || host->Options().mMessages ||
                 host->Options().mContextMenu);
    EXPECT_TRUE(fresh->mNavigateComplete != nullptr && fresh->mBeforeNavigate != nullptr &&
                fresh->mDocumentComplete != nullptr);

    // Without a main page nothing moves.
    ClearPageList();
    SwitchLocation(u"http://127.0.0.1/login", true);
    EXPECT_TRUE(GetPageList().empty());
}

TEST_F(PageBridgeTest, AGameAddressIsFoundOnceAndEndsTheWebStageInFrameMode)
{
    PageBridge& bridge = GetPageBridge();
    // Quiet addresses are the ones treated as the game's page. Frame addresses decide the mode.
    AddUrls(bridge.mQuietUrls, {u"http://127.0.0.1/game"});
    AddUrls(bridge.mFrameUrls, {u"http://127.0.0.1/login"});

    // An ordinary page shows itself.
    mHost->Load(u"http://127.0.0.1/servers");
    // An ordinary address leaves the page visible, is kept as the last address and hides the logo.
    EXPECT_TRUE(::IsWindowVisible(mPage->mWindow));
    EXPECT_EQ(bridge.mLastUrl, WideString(u"http://127.0.0.1/servers"));
    EXPECT_EQ(GetMainWindow().mLogoVisible, 0);

    // A game page: hidden from the start of its load, marker 1.
    mHost->Load(u"http://127.0.0.1/game?sid=3");
    // A game address hides the page as its load starts, logs the find once and moves the stage to
    // kGameUrlFound.
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Onload called"));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Found game url, http://127.0.0.1/game?sid=3"));
    EXPECT_EQ(bridge.mStageMarker, kGameUrlFound);
    EXPECT_FALSE(::IsWindowVisible(mPage->mWindow));
    EXPECT_FALSE(Testing::TakeQuit()); // the main window is visible: the page is read in place

    // In frame mode with the main window hidden the web stage ends here.
    ::ShowWindow(mMain, SW_HIDE);
    *bridge.mMode = kWebModeFramePage;
    // The marker is put back so the next load counts as a new find of the game address.
    bridge.mStageMarker = kNoGameUrl;
    mHost->Load(u"http://127.0.0.1/game?sid=4");
    // In frame mode with the main window hidden, a found game address ends the web stage at once.
    // The bridge asks to quit, marks the quiet page as found and keeps this page as the game page.
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_TRUE(bridge.mQuietPageFound);
    EXPECT_EQ(bridge.mGamePage, mPage);
    // The game page is never hidden by its own navigation afterwards.
    mLog.Clear();
    mHost->Load(u"http://127.0.0.1/game?sid=5");
    EXPECT_FALSE(Has(mLog.DebugText(), u"[MC] Onload called"));
    EXPECT_FALSE(Testing::TakeQuit());
}

TEST_F(PageBridgeTest, GameParametersArrivingInTimeAreReadAndLateOnesRefresh)
{
    PageBridge& bridge = GetPageBridge();
    AddUrls(bridge.mFrameUrls, {u"http://127.0.0.1/login"});
    mHost->mLocation = u"http://127.0.0.1/game";

    // Nothing yet: the timer starts; 3000 ms is not more than the time-out.
    bridge.mStageMarker = kGameUrlFound;
    // The first call with no parameters starts the wait at mClock 1000.
    ReadGameParams();
    mClock += 3000;
    mHost->mParams = {{u"only", u"one"}};
    // The page now has a parameter, but not the loader names, so this call at exactly 3000 ms
    // elapsed still counts as nothing read and does not refresh.
    ReadGameParams();
    EXPECT_EQ(mHost->mRefreshes, 0);
    mClock += 1;
    // At 3001 ms the wait is over. On a game page the page is refreshed once, and the stage stays
    // at kGameUrlFound so reading can go on.
    ReadGameParams();
    EXPECT_EQ(mHost->mRefreshes, 1);
    EXPECT_EQ(bridge.mStageMarker, kGameUrlFound);
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Timeout of getting game param, refresh http://127.0.0.1/game"));

    // The same on a frame page sends the stage back to its start instead.
    mHost->mLocation = u"http://127.0.0.1/login?x";
    // The location now begins with a frame entry. A time-out there does not refresh. It sends the
    // stage back to kNoGameUrl, as the unchanged refresh count and the marker show.
    ReadGameParams();
    mClock += 3001;
    ReadGameParams();
    EXPECT_EQ(mHost->mRefreshes, 1);
    EXPECT_EQ(bridge.mStageMarker, kNoGameUrl);

    // Parameters that come after 2 s are read.
    bridge.mStageMarker = kGameUrlFound;
    mHost->mLocation = u"http://127.0.0.1/game";
    mHost->mParams.clear();
    ReadGameParams();
    mClock += 2000;
    mHost->mParams = {{u"libmd5", u"0123456789ABCDEF0123456789abcdef"},
                      {u"liburl", u"http://127.0.0.1/loader.lod"},
                      {u"paramServer", u"Demo One"},
                      {u"other", u"x"},
                      {u"param2", u""},
                      {u"paramCdn", u"cdnip=cdn1.example|cdn2.example"}};
    // Read after 2000 ms, within the time-out. The loader digest and address are taken out as
    // separate fields. The size falls back to 900 because none is given. Only the three names
    // starting with "param" are passed on, in page order, including one with an empty value, while
    // "other" is dropped.
    ReadGameParams();
    ASSERT_EQ(mRead.size(), 1u);
    EXPECT_EQ(mRead[0].mLoaderDigest, WideString(u"0123456789ABCDEF0123456789abcdef"));
    EXPECT_EQ(mRead[0].mLoaderUrl, WideString(u"http://127.0.0.1/loader.lod"));
    EXPECT_EQ(mRead[0].mSize, 900);
    ASSERT_EQ(mRead[0].mParams.size(), 3u);
    EXPECT_EQ(mRead[0].mParams[0].mName, WideString(u"paramServer"));
    EXPECT_EQ(mRead[0].mParams[0].mValue, WideString(u"Demo One"));
    EXPECT_EQ(mRead[0].mParams[1].mName, WideString(u"param2"));
    EXPECT_EQ(mRead[0].mParams[2].mValue, WideString(u"cdnip=cdn1.example|cdn2.example"));
    // A successful read sets the stage to kGameParamsRead, keeps the page as the game page and
    // asks to quit without another refresh.
    EXPECT_EQ(bridge.mStageMarker, kGameParamsRead);
    EXPECT_EQ(bridge.mGamePage, mPage);
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_EQ(mHost->mRefreshes, 1);

    // Marker 2: nothing more is read.
    ReadGameParams();
    // With the stage at kGameParamsRead, nothing is read again.
    EXPECT_EQ(mRead.size(), 1u);
}

TEST_F(PageBridgeTest, ParametersNeedBothLoaderNamesAndTakeTheSizeGiven)
{
    PageBridge& bridge = GetPageBridge();
    struct Case
    {
        std::vector<PageParam> params;
        bool read;
        int size;
    } cases[] = {
        {{{u"libmd5", u"aa"}, {u"size", u"700"}}, false, 0},
        {{{u"liburl", u"http://x/l"}, {u"size", u"700"}}, false, 0},
        {{{u"libmd5", u""}, {u"liburl", u"http://x/l"}}, false, 0},
        {{{u"libmd5", u"aa"}, {u"liburl", u"http://x/l"}, {u"size", u"700"}}, true, 700},
        {{{u"libmd5", u"aa"}, {u"liburl", u"http://x/l"}, {u"size", u"0"}}, true, 900},
        {{{u"libmd5", u"aa"}, {u"liburl", u"http://x/l"}, {u"size", u"big"}}, true, 900},
    };
    // Both loader names are needed, and an empty digest counts as missing. A positive size is used
    // as given. A size of 0 or text that is not a number falls back to the 900 from mAppSize.
    for (const Case& c : cases)
    {
        mRead.clear();
        // Reset on every case, because a successful read moves the stage on and stops all later
        // reads.
        bridge.mStageMarker = kGameUrlFound;
        mHost->mParams = c.params;
        ReadGameParams();
        ASSERT_EQ(mRead.size(), c.read ? 1u : 0u);
        if (c.read)
        {
            EXPECT_EQ(mRead[0].mSize, c.size);
        }
        // Each successful read asks to quit. Taking the request here keeps it from affecting the
        // next case.
        Testing::TakeQuit();
    }
}

TEST_F(PageBridgeTest, GameCommandsKickRefreshLogInAndOpenTheVideoWindow)
{
    PageBridge& bridge = GetPageBridge();
    // The kick command's name is taken from mKickFunction, so "kicked" is handled only because it
    // is set here.
    bridge.mKickFunction = u"kicked";

    // The kick with no exit address changes nothing.
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"kicked"), 0));
    EXPECT_TRUE(mHost->mNavigations.empty());
    EXPECT_FALSE(Testing::TakeQuit());
    bridge.mExitUrl = u"http://127.0.0.1/bye";
    // Once an exit address is known, the kick logs off to it: it navigates there, logs the address
    // and asks to quit. HandleInvoke returns true either way, because the bridge handled the
    // command.
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"kicked"), 0));
    EXPECT_EQ(mHost->mNavigations.back(), WideString(u"http://127.0.0.1/bye"));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Logoff to http://127.0.0.1/bye"));
    EXPECT_TRUE(Testing::TakeQuit());

    // "refresh": ignored without arguments; else to the first one's text.
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"refresh"), 0));
    // With no argument list, "refresh" is ignored and nothing quits.
    EXPECT_FALSE(Testing::TakeQuit());
    Variable arguments[6];
    arguments[0] = Variable(u"", Variable::kString);
    arguments[0].SetString(u"http://127.0.0.1/again");
    InvokeArguments list;
    list.mCount = 1;
    list.mArguments = arguments;
    // mArguments points at the Variable array and mCount says how many of its entries are used, so
    // the same array is reused for the later calls.
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"refresh"), reinterpret_cast<LPARAM>(&list)));
    EXPECT_EQ(mHost->mNavigations.back(), WideString(u"http://127.0.0.1/again"));
    EXPECT_TRUE(Testing::TakeQuit());

    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"logindone"), 0));
    // "logindone" only sets the logged-in flag.
    EXPECT_TRUE(bridge.mLoggedIn);

    // "openvideo" with five arguments: the count is logged, nothing opens.
    for (int i = 0; i < 4; ++i)
    {
        arguments[i] = Variable(u"", Variable::kInt);
        // Gives the integer arguments 10, 20, 320 and 240 for i = 0, 1, 2 and 3.
        arguments[i].SetInteger(static_cast<_qword>(i == 2 ? 320 : i == 3 ? 240 : 10 * (i + 1)));
    }
    arguments[4] = Variable(u"", Variable::kString);
    arguments[4].SetString(u"Pay now");
    arguments[5] = Variable(u"", Variable::kString);
    arguments[5].SetString(u"http://127.0.0.1/pay");
    Variable result;
    list.mCount = 5;
    list.mResult = &result;
    // Both video commands need six arguments. Five are only logged, with their count, and the
    // result stays empty.
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"openvideo"), reinterpret_cast<LPARAM>(&list)));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Openvideo / QQpay param count error 5"));
    EXPECT_EQ(GetVideoWindow(), nullptr);
    EXPECT_TRUE(result.IsEmpty());

    list.mCount = 6;
    EXPECT_TRUE(HandleInvoke(reinterpret_cast<WPARAM>(L"qqpay"), reinterpret_cast<LPARAM>(&list)));
    // The log lists the four numbers, then argument 5, then argument 4. The window's width is
    // argument 2 (320).
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] Openvideo / QQpay: 10,20,320,240,http://127.0.0.1/pay,Pay now"));
    WebWindow* video = GetVideoWindow();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->mWidth, 320);
    EXPECT_EQ(result.BaseTypeOf(), static_cast<_dword>(Variable::kBool));
    // The result is a boolean that is false while the new window's page has not arrived.
    EXPECT_FALSE(result.GetBool()); // its page has not arrived: not shown yet

    // Anything else goes to the game.
    EXPECT_FALSE(HandleInvoke(reinterpret_cast<WPARAM>(L"pluginok"), 0));
    // A name the bridge does not know, and even a null name, makes HandleInvoke return false and
    // hands the message to the game through mOfferToGame, giving two offers. The null name logs
    // nothing after "called, ", so either line ending is accepted.
    EXPECT_FALSE(HandleInvoke(0, 0));
    EXPECT_EQ(mOffered, 2);
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] _WM_INVOKE called, pluginok"));
    EXPECT_TRUE(Has(mLog.DebugText(), u"[MC] _WM_INVOKE called, \n") || Has(mLog.DebugText(), u"called, \r"));
}

TEST_F(PageBridgeTest, ExitWithAnAddressAsksNothingAndLogOffFollowsItsAddress)
{
    // Given an address, AskExit navigates there and returns true without asking. With an empty
    // address it asks, and its result is the answer.
    EXPECT_TRUE(AskExit(mMain, u"http://127.0.0.1/login?bye"));
    EXPECT_EQ(mQuestions, 0);
    EXPECT_EQ(mHost->mNavigations.back(), WideString(u"http://127.0.0.1/login?bye"));
    mAnswer = false;
    EXPECT_FALSE(AskExit(mMain, u""));
    mAnswer = true;
    EXPECT_TRUE(AskExit(mMain, u""));
    EXPECT_EQ(mQuestions, 2);

    PageBridge& bridge = GetPageBridge();
    const std::size_t navigations = mHost->mNavigations.size();
    // Without a log-off address LogOff neither navigates nor quits. Once one is set, it navigates
    // there and asks to quit.
    LogOff();
    EXPECT_EQ(mHost->mNavigations.size(), navigations);
    EXPECT_FALSE(Testing::TakeQuit());
    bridge.mLogoffUrl = u"http://127.0.0.1/logoff";
    LogOff();
    EXPECT_EQ(mHost->mNavigations.back(), WideString(u"http://127.0.0.1/logoff"));
    EXPECT_TRUE(Testing::TakeQuit());
}

} // namespace
} // namespace Nimbo
