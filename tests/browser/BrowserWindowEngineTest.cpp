// Browser windows and the page bridge with the built-in page engine against
// the loopback web server: when a page appears, the document callback,
// parameters in frames, and parameters that come late or never.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Common/TestSupport.h"
#include "Web/WebTestSupport.h"
#include "browser/BrowserSupport.h"
#include "ui/UiTestSupport.h"
#include "web/PageBridge.h"
#include "web/PageEngine.h"
#include "web/WebWindow.h"

namespace Nimbo
{
namespace
{

using namespace Testing;
using Clock = std::chrono::steady_clock;

// Each test prefixes the files it puts on the server with a unique id and installs the real page
// engine as host factory, restored in TearDown. It also wires a fresh main window to the page
// bridge with a 3000 ms app timeout and collects every game parameter read into mRead.
class BrowserWindowEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        mId = UniqueId();
        mSaved = GetBrowserHostFactory();
        GetBrowserHostFactory() = &CreatePageEngineHost;
        mMain = MakeTestMainWindow(60, 60, 700, 500);
        ::ShowWindow(mMain, SW_SHOWNOACTIVATE); // activation waits for a window manager under Xvfb
        PageBridge& bridge = GetPageBridge();
        // Roles and stage are reset here and again in TearDown, so bridge state from one test does
        // not carry into the next.
        bridge.ResetRoles();
        bridge.ResetStage();
        bridge.mMainWindow = mMain;
        bridge.mAppTimeout = [] { return 3000; };
        bridge.mGameParamsRead = [this](const GameParamsRead& read) { mRead.push_back(read); };
        // Discards any quit request left from earlier tests, so later TakeQuit checks see only
        // this test's.
        TakeQuit();
    }
    void TearDown() override
    {
        ClearPageList();
        // The bridge is detached from the main window before that window is destroyed. Pending
        // messages are then drained, so no late engine event reaches the next test.
        PageBridge& bridge = GetPageBridge();
        bridge.ResetRoles();
        bridge.ResetStage();
        bridge.mMainWindow = nullptr;
        bridge.mGameParamsRead = nullptr;
        bridge.mAppTimeout = nullptr;
        if (mMain != nullptr)
            ::DestroyWindow(mMain);
        GetBrowserHostFactory() = mSaved;
        DrainMessages();
        TakeQuit();
    }

    // Returns the full URL. For example, name "plain" with query "&delay=1500" is served at
    // "/file/<id>-plain?type=html&delay=1500".
    std::string Page(const std::string& name, const std::string& html, const std::string& query = "")
    {
        EXPECT_TRUE(mServer.PutFile(mId + "-" + name, html));
        return mServer.Url(PagePath(name, query));
    }
    std::string PagePath(const std::string& name, const std::string& query = "")
    {
        return "/file/" + mId + "-" + name + "?type=html" + query;
    }
    // Counts how often the server was asked for the named file, which the tests use to notice a
    // page reload.
    int Fetches(const std::string& name)
    {
        return static_cast<int>(mServer.Requests("/file/" + mId + "-" + name).size());
    }

    // Same loop as Testing::PumpUntil, but timed with steady_clock and taking any callable.
    template <typename Predicate> bool PumpUntil(Predicate predicate, int milliseconds = 10000)
    {
        const Clock::time_point start = Clock::now();
        for (;;)
        {
            DrainMessages();
            if (predicate())
                return true;
            if (Clock::now() - start > std::chrono::milliseconds(milliseconds))
                return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }

    WebWindow* MainPage()
    {
        RECT client;
        ::GetClientRect(mMain, &client);
        // The main page fills the client area of the test main window.
        WebWindow* page = CreateMainPage(mMain, client);
        EXPECT_NE(page, nullptr);
        return page;
    }

    WebServer mServer;
    std::string mId;
    BrowserHostFactory mSaved;
    HWND mMain = nullptr;
    std::vector<GameParamsRead> mRead;
    LogCapture mLog;
};

TEST_F(BrowserWindowEngineTest, WithForceAPageShowsWhenItsScriptsStartElseWhenItIsComplete)
{
    // The frame comes late: scripts start long before the document is complete.
    Page("late-frame", "<p>frame</p>", "&delay=1500");
    const std::string url = Page("scripted", "<title>Scripted</title><script>var x = 1;</script><p>text</p>"
                                             "<iframe src=\"" +
                                                 PagePath("late-frame", "&delay=1500") + "\"></iframe>");
    // With force the window must show once scripts start, while the iframe delayed 1500 ms keeps
    // the document incomplete. Without force it shows only after completion.
    for (bool force : {true, false})
    {
        SCOPED_TRACE(force);
        WebWindow* window = CreateWebWindow(kWebChild, mMain, 0, 0, 400, 300);
        ASSERT_NE(window, nullptr);
        window->mForce = force;
        ASSERT_EQ(Navigate(window, WideText(url)), 0);
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(window->mWindow) != FALSE; }));
        EXPECT_EQ(IsDocumentComplete(window), !force);
        EXPECT_EQ(window->mPageDone, force);
        ASSERT_TRUE(PumpUntil([&] { return IsDocumentComplete(window); }));
        DestroyWebWindow(window);
    }
    // The debug log must hold this message from at least one of the two runs.
    EXPECT_NE(mLog.DebugText().find(u"[MC] Start to load page, but not shown"), std::u16string::npos);
}

TEST_F(BrowserWindowEngineTest, TheDocumentCallbackRunsOnceUntilTheNextNavigation)
{
    const std::string plain = Page("plain", "<title>Plain</title><p>one</p>");
    Page("frame", "<p>frame</p>");
    const std::string framed = Page("framed", "<title>Framed</title><frameset><frame src=\"" + PagePath("frame") +
                                                  "\"><frame src=\"" + PagePath("frame") + "\"></frameset>");
    WebWindow* window = CreateWebWindow(kWebChild, mMain, 0, 0, 400, 300);
    int calls = 0;
    window->mDocumentComplete = [&](WebWindow&) { ++calls; };

    ASSERT_EQ(Navigate(window, WideText(plain)), 0);
    // The callback has already run once by the time mReady is set.
    ASSERT_TRUE(PumpUntil([&] { return window->mReady; }));
    EXPECT_EQ(calls, 1);
    // A refresh counts as a new load, so the callback runs a second time.
    RefreshPage(window);
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));

    // With frames the frames complete first: ready is set then, and the top
    // document's own completion does not call back again.
    ASSERT_EQ(Navigate(window, WideText(framed)), 0);
    ASSERT_TRUE(PumpUntil([&] { return IsDocumentComplete(window); }));
    // One more drain lets any late completion message for the top document be handled before calls
    // is checked.
    DrainMessages();
    EXPECT_TRUE(window->mReady);
    EXPECT_EQ(calls, 2);
}

TEST_F(BrowserWindowEngineTest, GameParametersAreFoundInNestedFramesWithinTheFrameLimit)
{
    // This params page sits two iframes deep under "nested". In "six" it is the sixth iframe,
    // after five empty ones that differ only by their n query.
    Page("params", "<param name=\"libmd5\" value=\"0123456789abcdef0123456789abcdef\">"
                   "<param name=\"liburl\" value=\"http://127.0.0.1/loader.lod\">"
                   "<param name=\"paramServer\" value=\"Demo &amp; One\"><param name=\"size\" value=\"640\">");
    Page("inner", "<iframe src=\"" + PagePath("params") + "\"></iframe>");
    const std::string nested = Page("nested", "<title>Game</title><iframe src=\"" + PagePath("inner") + "\"></iframe>");
    Page("empty", "<p>no parameters here</p>");
    std::string six = "<title>Six</title>";
    for (int i = 0; i < 5; ++i)
        six += "<iframe src=\"" + PagePath("empty", "&n=" + std::to_string(i)) + "\"></iframe>";
    six += "<iframe src=\"" + PagePath("params") + "\"></iframe>";
    const std::string sixth = Page("six", six);

    PageBridge& bridge = GetPageBridge();
    WebWindow* page = MainPage();
    ASSERT_EQ(Navigate(page, WideText(nested)), 0);
    ASSERT_TRUE(PumpUntil([&] { return IsDocumentComplete(page); }));
    // The stage is set by hand to kGameUrlFound before each read, once the page is complete.
    bridge.mStageMarker = kGameUrlFound;
    ReadGameParams();
    ASSERT_EQ(mRead.size(), 1u);
    EXPECT_EQ(mRead[0].mLoaderUrl, WideString(u"http://127.0.0.1/loader.lod"));
    EXPECT_EQ(mRead[0].mSize, 640);
    // liburl and size land in their own fields and libmd5 is not among mParams, so only
    // paramServer remains, with its &amp; decoded.
    ASSERT_EQ(mRead[0].mParams.size(), 1u);
    EXPECT_EQ(mRead[0].mParams[0].mName, WideString(u"paramServer"));
    EXPECT_EQ(mRead[0].mParams[0].mValue, WideString(u"Demo & One"));
    // A successful read leaves a quit request that TakeQuit consumes.
    EXPECT_TRUE(TakeQuit());

    // The sixth frame of a page is not looked into.
    mRead.clear();
    ASSERT_EQ(Navigate(page, WideText(sixth)), 0);
    ASSERT_TRUE(PumpUntil([&] { return IsDocumentComplete(page); }));
    bridge.mStageMarker = kGameUrlFound;
    ReadGameParams();
    EXPECT_TRUE(mRead.empty());
    // CollectParams on the page also finds nothing past the frame limit.
    EXPECT_TRUE(CollectParams(page, u"param").empty());
}

TEST_F(BrowserWindowEngineTest, ParametersTwoSecondsLateAreReadAndMissingOnesRefreshThePage)
{
    PageBridge& bridge = GetPageBridge();
    WebWindow* page = MainPage();
    // Each pump round retries ReadGameParams until a read has been reported.
    const auto waitForRead = [&](int milliseconds) {
        return PumpUntil(
            [&] {
                ReadGameParams();
                return !mRead.empty();
            },
            milliseconds);
    };

    // The parameters sit in a frame the server answers after 2 s.
    Page("late-params", "<param name=\"libmd5\" value=\"aa\"><param name=\"liburl\" value=\"http://127.0.0.1/l\">",
         "&delay=2000");
    const std::string late = Page("late-game", "<title>Game</title><iframe src=\"" +
                                                   PagePath("late-params", "&delay=2000") + "\"></iframe>");
    ASSERT_EQ(Navigate(page, WideText(late)), 0);
    bridge.mStageMarker = kGameUrlFound;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(waitForRead(6000));
    // The read cannot come before about 2 s because the params frame is delayed 2000 ms. The 1900
    // ms bound leaves slack for timer granularity.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(Fetches("late-game"), 1) << "read in time: no refresh";
    EXPECT_EQ(bridge.mStageMarker, kGameParamsRead);
    TakeQuit();

    // No parameters at all: after more than 3 s the page is loaded again.
    const std::string bare = Page("bare-game", "<title>Game</title><p>still loading</p>");
    mRead.clear();
    ASSERT_EQ(Navigate(page, WideText(bare)), 0);
    ASSERT_TRUE(PumpUntil([&] { return IsDocumentComplete(page); }));
    bridge.mStageMarker = kGameUrlFound;
    // Within 2500 ms, below the 3000 ms app timeout set in SetUp, nothing is read and no reload
    // has happened yet.
    ASSERT_FALSE(waitForRead(2500));
    EXPECT_EQ(Fetches("bare-game"), 1);
    // Polling past the timeout makes the bridge reload the page, seen as a second fetch. The stage
    // stays kGameUrlFound for another attempt.
    ASSERT_TRUE(PumpUntil(
        [&] {
            ReadGameParams();
            return Fetches("bare-game") == 2;
        },
        4000));
    EXPECT_EQ(bridge.mStageMarker, kGameUrlFound);
    EXPECT_NE(mLog.DebugText().find(u"[MC] Timeout of getting game param, refresh"), std::u16string::npos);

    // The same on a frame page ends the wait instead.
    AddUrls(bridge.mFrameUrls, {WideText(bare)});
    ASSERT_TRUE(PumpUntil(
        [&] {
            ReadGameParams();
            return bridge.mStageMarker == kNoGameUrl;
        },
        5000));
    EXPECT_EQ(Fetches("bare-game"), 2);
}

} // namespace
} // namespace Nimbo
