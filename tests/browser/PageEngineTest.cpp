// The built-in page engine against the loopback web server: the events a
// host window receives and their order, what is read from pages and frames,
// cookies shared with the system store, links, meta refresh, and what the
// engine paints.
#include <gtest/gtest.h>

#include <windows.h>

#include <wininet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Web/WebTestSupport.h"
#include "ui/UiTestSupport.h"
#include "web/PageEngine.h"

namespace Nimbo
{
namespace
{

using namespace Testing;
using Clock = std::chrono::steady_clock;

// One browser event as the host saw it. The completion flag lets tests check that only the top
// document's final completion sees the document as complete.
struct Event
{
    UINT mMessage;
    bool mComplete; // IsDocumentComplete() when it was raised
};

// State shared between the fixture and HostProc through gHost, because a window procedure cannot
// reach the fixture.
struct HostState
{
    std::vector<Event> mEvents;
    PageEngineHost* mEngine = nullptr;
    // Set by a test: what the host does on an event.
    UINT mCloseOn = 0; // destroys the engine from inside this event
    // Points at the fixture's unique_ptr, so HostProc can destroy the engine from inside an event.
    std::unique_ptr<BrowserHost>* mOwner = nullptr;
    int mTicks = 0;
};
// Null outside a test's lifetime. HostProc then passes every message to DefWindowProcW.
HostState* gHost = nullptr;

bool IsBrowserEvent(UINT message)
{
    return message == kMsgBeforeNavigate || message == kMsgNavigateComplete || message == kMsgDocumentComplete ||
           message == kMsgNavigateError || message == kMsgBeforeScript;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (gHost != nullptr && IsBrowserEvent(message))
    {
        // The engine pointer is null once an event has closed it, and then the state is recorded
        // as not complete.
        const bool complete = gHost->mEngine != nullptr && gHost->mEngine->IsDocumentComplete();
        gHost->mEvents.push_back({message, complete});
        if (message == gHost->mCloseOn && gHost->mOwner != nullptr)
        {
            // The raw pointer is cleared before the engine is destroyed, so any event that arrives
            // later never reads a destroyed engine.
            gHost->mEngine = nullptr;
            gHost->mOwner->reset();
        }
        return 0;
    }
    if (gHost != nullptr && message == WM_TIMER)
    {
        ++gHost->mTicks;
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

const char* EventName(UINT message)
{
    switch (message)
    {
    case kMsgBeforeNavigate:
        return "before-navigate";
    case kMsgNavigateComplete:
        return "navigate-complete";
    case kMsgDocumentComplete:
        return "document-complete";
    case kMsgNavigateError:
        return "navigate-error";
    case kMsgBeforeScript:
        return "before-script";
    default:
        return "?";
    }
}

// Keeps UTF-16 units below 128 as chars and turns every other unit into '?'. That is enough to
// compare ASCII addresses with std::string.
std::string Narrow(const WideString& text)
{
    std::string result;
    for (int i = 0; i < text.Length(); ++i)
        result += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return result;
}

class PageEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        // mId prefixes every stored page name and cookie name, so tests do not see each other's
        // pages, requests or cookies.
        mId = UniqueId();
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = HostProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PageEngineTestHost";
        ::RegisterClassW(&windowClass);
        mWindow = ::CreateWindowExW(0, windowClass.lpszClassName, L"Page engine test", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    20, 20, 640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(mWindow, nullptr);
        // Set before the engine exists, so HostProc records from the engine's first event on.
        gHost = &mState;
        mEngine = CreatePageEngineHost(mWindow);
        ASSERT_NE(mEngine, nullptr);
        // The static_cast relies on CreatePageEngineHost returning a PageEngineHost.
        mState.mEngine = static_cast<PageEngineHost*>(mEngine.get());
        mState.mOwner = &mEngine;
    }

    void TearDown() override
    {
        // The engine goes before gHost is cleared and the host window destroyed, so anything the
        // engine sends while closing still finds a valid host.
        mEngine.reset();
        gHost = nullptr;
        if (mWindow != nullptr)
            ::DestroyWindow(mWindow);
        DrainMessages();
    }

    PageEngineHost& Engine()
    {
        return *static_cast<PageEngineHost*>(mEngine.get());
    }

    // Stores a page for this test; its address.
    std::string Page(const std::string& name, const std::string& html, const std::string& query = "")
    {
        // The page is stored under the test's id. The returned address asks for it as HTML. query
        // is appended as is, so callers start it with '&', as in "&delay=1500".
        const std::string stored = mId + "-" + name;
        EXPECT_TRUE(mServer.PutFile(stored, html));
        return mServer.Url("/file/" + stored + "?type=html" + query);
    }
    // The path of a stored page as a page would link to it.
    std::string PagePath(const std::string& name, const std::string& query = "")
    {
        // The same path without the server part, for frame and link addresses written into pages.
        // Page's address is the server's Url of this path.
        return "/file/" + mId + "-" + name + "?type=html" + query;
    }

    // Each round dispatches pending messages before testing, so an event just handled counts. It
    // then waits at most 5 ms for new input. It returns false once the limit (10 s by default) has
    // passed without the predicate holding.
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
    void PumpFor(int milliseconds)
    {
        // The predicate never holds, so this pumps messages for the full time. Tests use it to
        // show that no further events arrive.
        PumpUntil([] { return false; }, milliseconds);
    }

    int Count(UINT message) const
    {
        int count = 0;
        for (const Event& event : mState.mEvents)
            count += event.mMessage == message ? 1 : 0;
        return count;
    }
    std::vector<UINT> Messages() const
    {
        std::vector<UINT> messages;
        for (const Event& event : mState.mEvents)
            messages.push_back(event.mMessage);
        return messages;
    }
    std::string Sequence() const
    {
        std::string text;
        for (const Event& event : mState.mEvents)
            text += std::string(EventName(event.mMessage)) + (event.mComplete ? "(complete) " : " ");
        return text;
    }

    // Navigates and pumps until the top document completes or fails.
    bool Load(const std::string& url)
    {
        // The event list is cleared first, so it holds only this navigation's events. The pump
        // stops on completion or on the first error, so Load returns true for a failed page too,
        // and callers read the events to tell which.
        mState.mEvents.clear();
        EXPECT_EQ(mEngine->Navigate(WideText(url)), 0);
        return PumpUntil([&] { return mEngine->IsDocumentComplete() || Count(kMsgNavigateError) > 0; });
    }

    std::vector<PageParam> Params(const char16_t* tag = u"param")
    {
        std::vector<PageParam> pairs;
        // Collects name/value pairs from elements with the given tag name, "param" by default.
        mEngine->CollectParams(WideString(tag), pairs);
        return pairs;
    }

    WebServer mServer;
    std::string mId;
    HWND mWindow = nullptr;
    HostState mState;
    std::unique_ptr<BrowserHost> mEngine;
};

// --- events -----------------------------------------------------------------

TEST_F(PageEngineTest, EventsComeInTheControlsOrderWithOneCompletionPerFrameAndTheTopsLast)
{
    // Stored only so frame A can load it. The address itself is not needed.
    const std::string frameC = Page("c", "<title>C</title>deep");
    const std::string frameA = Page("a", "<title>A</title><frameset><frame src=\"" + PagePath("c") + "\"></frameset>");
    const std::string frameB = Page("b", "<title>B</title>b text");
    struct Case
    {
        const char* mName;
        std::string mUrl;
        std::vector<UINT> mExpected;
    };
    // A page with scripts, or only an onload attribute, adds one before-script event. The frames
    // case expects one completion for each of the frames a, c and b and a final one for the top. A
    // frame that answers 404 still completes.
    const std::vector<Case> cases = {
        {"plain page",
         Page("plain", "<title>Plain</title><p>Hello</p>"),
         {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete}},
        {"page with scripts",
         Page("script", "<title>S</title><script>var x = 1;</script><p>Hi</p>"),
         {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgBeforeScript, kMsgDocumentComplete}},
        {"event handler attribute",
         Page("onload", "<body onload=\"go()\">x</body>"),
         {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgBeforeScript, kMsgDocumentComplete}},
        {"frames and a frame's frame",
         Page("top", "<title>Top</title><frameset><frame src=\"" + PagePath("a") + "\"><frame src=\"" + PagePath("b") +
                         "\"></frameset>"),
         {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete, kMsgDocumentComplete, kMsgDocumentComplete,
          kMsgDocumentComplete}},
        {"a frame that cannot be loaded still completes",
         Page("broken", "<title>Broken</title><iframe src=\"/status/404\"></iframe>"),
         {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete, kMsgDocumentComplete}},
        {"about:blank", "about:blank", {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.mName);
        ASSERT_TRUE(Load(test.mUrl)) << Sequence();
        PumpFor(150); // nothing more comes
        EXPECT_EQ(Messages(), test.mExpected) << Sequence();
        // Only the last completion (the top document's) sees the document complete.
        for (std::size_t i = 0; i + 1 < mState.mEvents.size(); ++i)
            EXPECT_FALSE(mState.mEvents[i].mComplete) << i << ": " << Sequence();
        // Only the final completion must see IsDocumentComplete() true. The loop above checks that
        // every earlier event sees it false.
        EXPECT_TRUE(mState.mEvents.back().mComplete) << Sequence();
        EXPECT_EQ(Narrow(mEngine->GetLocationURL()), test.mUrl);
    }
}

TEST_F(PageEngineTest, PageThatCannotBeLoadedRaisesTheErrorAndNoCompletion)
{
    // Port 1 on the loopback address is used as one where nothing answers. The last case fails
    // only after the redirect is followed.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing page (404)", mServer.Url("/file/" + mId + "-missing?type=html")},
        {"server error (500)", mServer.Url("/status/500")},
        {"nobody listening", "http://127.0.0.1:1/page.html"},
        {"redirect to a missing page", mServer.Url("/redirect/1?to=/status/404")},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.first);
        ASSERT_TRUE(Load(test.second)) << Sequence();
        PumpFor(150);
        // Each failure gives exactly a before-navigate and a navigate-error, with no completion
        // and nothing to read.
        EXPECT_EQ(Messages(), (std::vector<UINT>{kMsgBeforeNavigate, kMsgNavigateError})) << Sequence();
        EXPECT_FALSE(mEngine->IsDocumentComplete());
        EXPECT_TRUE(Params().empty());
    }
}

TEST_F(PageEngineTest, RedirectsAreFollowedAndTheLastAddressIsTheLocation)
{
    Page("target", "<title>Arrived</title><param name=\"where\" value=\"target\">");
    // Three redirect hops end at the stored page. The location must be the final address, not the
    // starting one, and the page's parameters must be readable.
    const std::string start = mServer.Url("/redirect/3?to=" + QueryEscape(PagePath("target")));
    ASSERT_TRUE(Load(start)) << Sequence();
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), mServer.Url(PagePath("target")));
    const std::vector<PageParam> params = Params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].mValue, u"target");

    // A location is at most 1024 units long.
    const std::string longer = mServer.Url("/echo?" + std::string(1500, 'q'));
    ASSERT_TRUE(Load(longer));
    // An address of more than 1500 characters is expected back cut to kMaxLocationChars
    // characters.
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), longer.substr(0, kMaxLocationChars));
}

TEST_F(PageEngineTest, ANewerNavigationDropsTheOlderFetch)
{
    const std::string slow = Page("slow", "<title>Slow</title><param name=\"page\" value=\"slow\">", "&delay=1500");
    const std::string fast = Page("fast", "<title>Fast</title><param name=\"page\" value=\"fast\">");
    mState.mEvents.clear();
    mEngine->Navigate(WideText(slow));
    // Navigates again before the delayed answer arrives. Both navigations raise before-navigate,
    // but only the second page completes.
    mEngine->Navigate(WideText(fast));
    ASSERT_TRUE(PumpUntil([&] { return mEngine->IsDocumentComplete(); })) << Sequence();
    PumpFor(2000); // the slow page's answer has come and gone
    EXPECT_EQ(Messages(),
              (std::vector<UINT>{kMsgBeforeNavigate, kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete}))
        << Sequence();
    // After the slow answer has arrived, the location and parameters still belong to the fast
    // page.
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), fast);
    const std::vector<PageParam> params = Params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].mValue, u"fast");
}

TEST_F(PageEngineTest, TheUiThreadKeepsRunningDuringASlowFetch)
{
    const std::string slow = Page("slow", "<title>Slow</title>", "&delay=1500");
    mState.mEvents.clear();
    ::SetTimer(mWindow, 7, 20, nullptr);
    // Timer 7 ticks every 20 ms on this thread.
    EXPECT_EQ(mEngine->Navigate(WideText(slow)), 0);
    // Navigate returned before the page came: only the before-navigate event.
    EXPECT_EQ(Messages(), (std::vector<UINT>{kMsgBeforeNavigate}));
    EXPECT_FALSE(mEngine->IsDocumentComplete());
    ASSERT_TRUE(PumpUntil([&] { return mEngine->IsDocumentComplete(); }));
    ::KillTimer(mWindow, 7);
    // The timer kept ticking on this thread while the page was on its way.
    EXPECT_GE(mState.mTicks, 10);
}

TEST_F(PageEngineTest, AFrameThatComesLateKeepsTheDocumentIncomplete)
{
    Page("late", "<title>Late</title><param name=\"late\" value=\"1\">");
    const std::string top = Page("top", "<title>Top</title><param name=\"top\" value=\"1\"><iframe src=\"" +
                                            PagePath("late", "&delay=2000") + "\"></iframe>");
    mState.mEvents.clear();
    mEngine->Navigate(WideText(top));
    // Waits only for the top page's navigate-complete. Its iframe is delayed by 2000 ms.
    ASSERT_TRUE(PumpUntil([&] { return Count(kMsgNavigateComplete) == 1; }));
    const int paints = Engine().PaintCount();
    PumpFor(1000);
    // A second later the document is still incomplete and no completion has been raised, yet more
    // paints have happened.
    EXPECT_FALSE(mEngine->IsDocumentComplete());
    EXPECT_EQ(Count(kMsgDocumentComplete), 0) << Sequence();
    EXPECT_GT(Engine().PaintCount(), paints) << "what has arrived is shown meanwhile";
    // What has arrived can already be read.
    ASSERT_EQ(Params().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return mEngine->IsDocumentComplete(); })) << Sequence();
    // The late frame completes first, then the top document, giving two completions and both
    // parameters.
    EXPECT_EQ(Count(kMsgDocumentComplete), 2) << Sequence();
    EXPECT_EQ(Params().size(), 2u);
}

TEST_F(PageEngineTest, RefreshRaisesTheEventsAgain)
{
    const std::string url = Page("page", "<title>Again</title>");
    ASSERT_TRUE(Load(url));
    mState.mEvents.clear();
    // RefreshPage raises the same three events as a first load. The server's log shows two
    // requests, so the page was fetched again rather than shown from memory.
    mEngine->RefreshPage();
    ASSERT_TRUE(PumpUntil([&] { return mEngine->IsDocumentComplete(); }));
    EXPECT_EQ(Messages(), (std::vector<UINT>{kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete}))
        << Sequence();
    EXPECT_EQ(mServer.Requests("/file/" + mId + "-page").size(), 2u);
}

TEST_F(PageEngineTest, HostThatClosesTheEngineInsideAnEventGetsNoMoreEvents)
{
    Page("f", "<title>F</title>");
    // The script and the iframe make all four kinds of event occur, so each can be the one that
    // closes the engine.
    const std::string url =
        Page("page", "<title>P</title><script>x()</script><iframe src=\"" + PagePath("f") + "\"></iframe>");
    for (UINT closeOn : {kMsgBeforeNavigate, kMsgNavigateComplete, kMsgBeforeScript, kMsgDocumentComplete})
    {
        SCOPED_TRACE(EventName(closeOn));
        if (!mEngine)
        {
            // The previous round destroyed the engine, so a new one is made for the next event
            // kind.
            mEngine = CreatePageEngineHost(mWindow);
            ASSERT_NE(mEngine, nullptr);
            mState.mEngine = static_cast<PageEngineHost*>(mEngine.get());
        }
        mState.mEvents.clear();
        mState.mCloseOn = closeOn;
        mEngine->Navigate(WideText(url));
        PumpUntil([&] { return !mEngine; }, 5000);
        EXPECT_FALSE(mEngine);
        PumpFor(300);
        ASSERT_FALSE(mState.mEvents.empty());
        // After the engine has gone, no further events are recorded. The last one is always the
        // event that closed it.
        EXPECT_EQ(mState.mEvents.back().mMessage, closeOn) << Sequence();
    }
    mState.mCloseOn = 0;
}

TEST_F(PageEngineTest, ClosingDuringAFetchEndsItQuietly)
{
    const std::string slow = Page("slow", "<title>Slow</title>", "&delay=1500");
    mState.mEvents.clear();
    mEngine->Navigate(WideText(slow));
    // After Close, Navigate returns -1 and the location is empty.
    mEngine->Close();
    EXPECT_EQ(mEngine->Navigate(WideText(slow)), -1);
    EXPECT_EQ(mEngine->GetLocationURL(), u"");
    PumpFor(1800);
    // The slow answer arrives during the pump but raises nothing after the first before-navigate.
    EXPECT_EQ(Messages(), (std::vector<UINT>{kMsgBeforeNavigate})) << Sequence();
}

// --- what is read from pages ------------------------------------------------

TEST_F(PageEngineTest, ParamsComeFromTheDocumentThenEachFrameRecursively)
{
    Page("c", "<param name=\"c\" value=\"3\">");
    Page("a", "<param name=\"a\" value=\"2\"><frameset><frame src=\"" + PagePath("c") + "\"></frameset>");
    Page("b", "<param name=\"b\" value=\"4\">");
    const std::string top = Page("top", "<object><param name=\"top\" value=\"1\"></object><iframe src=\"" +
                                            PagePath("a") + "\"></iframe><iframe src=\"" + PagePath("b") + "\">");
    // The top page's own parameter, inside an object element, comes first. Then each frame's
    // parameters are followed by its own frames', depth first: top, a, c, b.
    ASSERT_TRUE(Load(top)) << Sequence();
    std::vector<std::string> seen;
    for (const PageParam& pair : Params())
        seen.push_back(Narrow(pair.mName) + "=" + Narrow(pair.mValue));
    EXPECT_EQ(seen, (std::vector<std::string>{"top=1", "a=2", "c=3", "b=4"}));
    // Tag names are compared without case. A tag no page uses gives nothing.
    EXPECT_EQ(Params(u"PARAM").size(), 4u) << "tag names ignore case";
    EXPECT_TRUE(Params(u"embed").empty());

    // Only the first five frames of a frame list are read (all are fetched).
    std::string seven = "<param name=\"top\" value=\"0\">";
    for (int i = 1; i <= 7; ++i)
    {
        Page("f" + std::to_string(i), "<param name=\"f" + std::to_string(i) + "\" value=\"x\">");
        seven += "<iframe src=\"" + PagePath("f" + std::to_string(i)) + "\"></iframe>";
    }
    ASSERT_TRUE(Load(Page("seven", seven))) << Sequence();
    // All seven frames are fetched and complete, eight completions with the top, but parameters
    // are read only from the first five.
    EXPECT_EQ(Count(kMsgDocumentComplete), 8);
    seen.clear();
    for (const PageParam& pair : Params())
        seen.push_back(Narrow(pair.mName));
    EXPECT_EQ(seen, (std::vector<std::string>{"top", "f1", "f2", "f3", "f4", "f5"}));
}

TEST_F(PageEngineTest, ParamsStopWhereTheCollectionBufferIsFullAndLongTextsAreCut)
{
    const std::string half(8189, 'v'); // 1 + 8189 + 2 = 8192: two fill the buffer exactly
    ASSERT_TRUE(Load(Page("full", "<param name=\"a\" value=\"" + half + "\"><param name=\"b\" value=\"" + half +
                                      "\"><param name=\"c\" value=\"\">")));
    // The empty pair c no longer fits once a and b have filled the collection buffer.
    std::vector<PageParam> params = Params();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].mName, u"b");
    EXPECT_EQ(params[1].mValue.Length(), 8189);

    // One pair over the limit is cut to 8192 units; the next does not fit.
    ASSERT_TRUE(Load(Page("long", "<param name=\"long\" value=\"" + std::string(9000, 'w') +
                                      "\"><param name=\"x\" value=\"" + std::string(8200, 'y') + "\">")));
    // A value of 9000 units is cut to kMaxParamChars, and the 8200-unit pair after it no longer
    // fits.
    params = Params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].mValue.Length(), kMaxParamChars);

    // The budget is the whole collection's, frames included.
    Page("frame", "<param name=\"f\" value=\"" + half + "\"><param name=\"g\" value=\"1\">");
    // a here takes as much as a and b did in the first page, so f fills the rest. g is dropped
    // although it is tiny.
    ASSERT_TRUE(Load(Page("withframe", "<param name=\"a\" value=\"" + half + "\"><iframe src=\"" + PagePath("frame") +
                                           "\"></iframe>")));
    params = Params();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].mName, u"f");
}

TEST_F(PageEngineTest, MalformedOrCutPagesStillComplete)
{
    // Each page is cut off mid-tag, mid-attribute or mid-comment, or holds odd bytes and entities,
    // or is empty. The explicit length of 44 keeps the embedded zero byte in the string.
    const std::vector<std::string> pages = {
        "<html><head><title>Cut",
        "<a href=\"/x",
        "<frameset><frame src=",
        "<param name=a value=\"b",
        "<!-- never closed <param name=hidden value=1>",
        std::string("\xEF\xBB\xBF<p>\x00\xff\xfe<</p><<<>>>&#xFFFFFFFF;&#0;<script>", 44),
        "",
    };
    int index = 0;
    for (const std::string& html : pages)
    {
        SCOPED_TRACE(index);
        ASSERT_TRUE(Load(Page("bad" + std::to_string(index++), html))) << Sequence();
        // Each still loads to completion with no error. Reading parameters and painting must still
        // run on the broken markup.
        EXPECT_TRUE(mEngine->IsDocumentComplete()) << Sequence();
        EXPECT_EQ(Count(kMsgNavigateError), 0);
        Params();
        ::UpdateWindow(Engine().View()); // lays out and paints what there is
    }
}

TEST_F(PageEngineTest, APageThatFramesItselfEndsAfterTheFrameLimit)
{
    const std::string name = "self";
    const std::string url = Page(name, "<title>Mirror</title><iframe src=\"" + PagePath(name) + "\"></iframe>");
    ASSERT_TRUE(Load(url)) << Sequence();
    // The page frames itself, so nesting stops after kPageEngineMaxFrameDepth frames: one
    // completion per frame plus the top. The count is unchanged 200 ms later, so no further frames
    // are loaded afterwards.
    EXPECT_EQ(Count(kMsgDocumentComplete), 1 + kPageEngineMaxFrameDepth);
    PumpFor(200);
    EXPECT_EQ(Count(kMsgDocumentComplete), 1 + kPageEngineMaxFrameDepth);
}

// --- cookies ----------------------------------------------------------------

std::wstring StoreCookies(const std::string& url)
{
    // The address is widened char by char, which works only for ASCII addresses.
    const std::wstring wide(url.begin(), url.end());
    DWORD size = 4096;
    std::vector<wchar_t> buffer(size);
    // INTERNET_COOKIE_HTTPONLY makes the system store return HttpOnly cookies too. Any failure,
    // including no cookies at all, gives an empty string.
    if (!::InternetGetCookieExW(wide.c_str(), nullptr, buffer.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr))
        return L"";
    return buffer.data();
}

TEST_F(PageEngineTest, CookiesSetOnARedirectHopAndOnThePageReachTheSystemStore)
{
    const std::string hop = "hop" + mId;
    const std::string page = "page" + mId;
    Page("cookie", "<title>Cookies</title>");
    // The cookie text is percent-escaped: %3D, %3B, %20 and %2F stand for '=', ';', ' ' and '/'.
    // The target page sets an HttpOnly cookie.
    const std::string target = PagePath("cookie", "&setcookie=" + page + "%3D2%3B%20Path%3D%2F%3B%20HttpOnly");
    // The redirect hop sets its own cookie before sending the engine on to the target, so both the
    // hop's cookie and the page's cookie must reach the system store.
    ASSERT_TRUE(Load(mServer.Url("/redirect/1?setcookie=" + hop + "%3D1%3B%20Path%3D%2F&to=" + QueryEscape(target))))
        << Sequence();
    const std::wstring stored = StoreCookies(mServer.Url("/"));
    EXPECT_NE(stored.find(std::wstring(hop.begin(), hop.end()) + L"=1"), std::wstring::npos);
    EXPECT_NE(stored.find(std::wstring(page.begin(), page.end()) + L"=2"), std::wstring::npos)
        << "HttpOnly cookies are kept too";

    // The cookie the hop set goes with the next request already.
    const std::string next = "next" + mId;
    // The hop's cookie must already be sent with the request that follows the redirect, as the
    // echo log of that request shows.
    ASSERT_TRUE(Load(mServer.Url("/redirect/1?setcookie=" + next + "%3D3%3B%20Path%3D%2F&to=/echo%3Fhop")));
    const std::vector<LoggedRequest> echoes = mServer.Requests("/echo?hop");
    ASSERT_FALSE(echoes.empty());
    EXPECT_NE(echoes.back().mCookie.find(next + "=3"), std::string::npos) << echoes.back().mCookie;
}

TEST_F(PageEngineTest, CookiesOfTheSystemStoreAreSentWithEveryRequest)
{
    const std::string name = "given" + mId;
    const std::string root = mServer.Url("/");
    const std::wstring url(root.begin(), root.end());
    const std::wstring value = std::wstring(name.begin(), name.end()) + L"=yes; HttpOnly";
    // The cookie is put straight into the system store, bypassing the engine.
    ASSERT_NE(::InternetSetCookieExW(url.c_str(), nullptr, value.c_str(), INTERNET_COOKIE_HTTPONLY, 0), 0u);
    Page("framed-echo", "<iframe src=\"/echo?framed\"></iframe>");
    ASSERT_TRUE(Load(mServer.Url(PagePath("framed-echo"))));
    // Both the top page's request and the iframe's request must carry that cookie.
    for (const char* path : {"/file/", "/echo?framed"})
    {
        SCOPED_TRACE(path);
        const std::vector<LoggedRequest> requests = mServer.Requests(path);
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests.back().mCookie.find(name + "=yes"), std::string::npos) << requests.back().mCookie;
    }
}

// --- links, refresh, keys -----------------------------------------------------

TEST_F(PageEngineTest, ClickingALinkNavigatesThroughBeforeNavigate)
{
    const std::string target = Page("target", "<title>Target</title>");
    const std::string url = Page("links", "<title>Links</title><p>Pick one.</p><a href=\"javascript:go()\">Script</a>"
                                          "<a href=\"" +
                                              PagePath("target") + "\">Go to the target</a>");
    ASSERT_TRUE(Load(url));
    ASSERT_TRUE(PumpUntil([&] { return Engine().PaintCount() > 0; }));

    // Posts a press and a release at the centre of the link's rectangle.
    auto click = [&](int link) {
        RECT rect = {};
        EXPECT_TRUE(Engine().LinkRect(link, rect));
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        ::PostMessageW(Engine().View(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(Engine().View(), WM_LBUTTONUP, 0, at);
    };
    // A script link goes nowhere: no scripts run here.
    mState.mEvents.clear();
    // Link 0 is a javascript: link. No script runs here, so clicking it raises no event at all.
    click(0);
    PumpFor(200);
    EXPECT_TRUE(mState.mEvents.empty()) << Sequence();

    click(1);
    // A real link goes through before-navigate like any navigation and ends at the target address.
    ASSERT_TRUE(PumpUntil([&] { return Count(kMsgDocumentComplete) == 1; })) << Sequence();
    EXPECT_EQ(Messages(), (std::vector<UINT>{kMsgBeforeNavigate, kMsgNavigateComplete, kMsgDocumentComplete}));
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), target);

    // A press that ends off the link is no click.
    ASSERT_TRUE(Load(url));
    // Waits for the page to paint, so that the link rectangles exist.
    PumpUntil([&] { return Engine().PaintCount() > 0; });
    RECT rect = {};
    ASSERT_TRUE(Engine().LinkRect(1, rect));
    // The press is inside the link and the release 40 pixels below it. Since the release is off
    // the link, nothing navigates.
    mState.mEvents.clear();
    ::SendMessageW(Engine().View(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rect.left + 2, rect.top + 2));
    ::SendMessageW(Engine().View(), WM_LBUTTONUP, 0, MAKELPARAM(rect.left + 2, rect.bottom + 40));
    PumpFor(200);
    EXPECT_TRUE(mState.mEvents.empty()) << Sequence();
}

TEST_F(PageEngineTest, MetaRefreshNavigatesAfterItsDelay)
{
    const std::string target = Page("target", "<title>After</title>");
    const std::string start = Page("start", "<meta http-equiv=\"refresh\" content=\"0; url=" + PagePath("target") +
                                                "\"><title>Before</title>");
    // A refresh with delay 0 and an address moves on to the target right away. That makes two
    // before-navigate events: the start page and the target.
    ASSERT_TRUE(Load(start));
    ASSERT_TRUE(PumpUntil([&] { return Narrow(mEngine->GetLocationURL()) == target && mEngine->IsDocumentComplete(); }))
        << Sequence();
    EXPECT_EQ(Count(kMsgBeforeNavigate), 2) << Sequence();

    // Without an address the page reloads itself.
    const std::string again = Page("again", "<meta http-equiv=\"refresh\" content=\"1\"><title>Again</title>");
    ASSERT_TRUE(Load(again));
    // A one-second refresh without an address requests the same page again, within four seconds.
    ASSERT_TRUE(PumpUntil([&] { return mServer.Requests("/file/" + mId + "-again").size() >= 2; }, 4000));
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), again);

    // A navigation elsewhere cancels a pending refresh.
    const std::string slow = Page("slowrefresh", "<meta http-equiv=\"refresh\" content=\"1; url=/echo?refreshed\">");
    ASSERT_TRUE(Load(slow));
    // Navigating elsewhere within the one-second delay cancels the refresh, so its address is
    // never requested.
    ASSERT_TRUE(Load(target));
    PumpFor(1500);
    EXPECT_TRUE(mServer.Requests("/echo?refreshed").empty());
    EXPECT_EQ(Narrow(mEngine->GetLocationURL()), target);
}

TEST_F(PageEngineTest, HistoryKeysAreSwallowedAndOthersLeftToThePage)
{
    struct Case
    {
        UINT mMessage;
        WPARAM mKey;
        bool mTaken;
    };
    // Only key-down for Backspace, Left and Right is taken. Other keys, key-up and WM_CHAR are all
    // left to the page.
    const Case cases[] = {
        {WM_KEYDOWN, VK_BACK, true}, {WM_KEYDOWN, VK_LEFT, true},    {WM_KEYDOWN, VK_RIGHT, true},
        {WM_KEYDOWN, VK_TAB, false}, {WM_KEYDOWN, VK_DELETE, false}, {WM_KEYDOWN, VK_NEXT, false},
        {WM_KEYUP, VK_BACK, false},  {WM_CHAR, VK_BACK, false},
    };
    for (const Case& test : cases)
    {
        MSG message = {};
        message.hwnd = Engine().View();
        message.message = test.mMessage;
        message.wParam = test.mKey;
        EXPECT_EQ(mEngine->TranslateAccelerator(message), test.mTaken) << test.mMessage << " " << test.mKey;
    }
}

TEST_F(PageEngineTest, LongPagesScrollWithTheKeysTheWheelAndTheBarUnlessScrollingIsOff)
{
    std::string text = "<title>Long</title>";
    for (int i = 0; i < 200; ++i)
        text += "<p>Line " + std::to_string(i) + "</p>";
    const std::string url = Page("long", text);
    ASSERT_TRUE(Load(url));
    ::UpdateWindow(Engine().View());
    HWND view = Engine().View();
    EXPECT_EQ(Engine().ScrollPosition(), 0);
    ::SendMessageW(view, WM_KEYDOWN, VK_NEXT, 0);
    const int afterPage = Engine().ScrollPosition();
    // Two hundred lines are far taller than the view. One page-down moves more than 100 pixels,
    // and one wheel notch down moves further.
    EXPECT_GT(afterPage, 100);
    ::SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(Engine().ScrollPosition(), afterPage);
    ::SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(Engine().ScrollPosition(), 0);
    ::SendMessageW(view, WM_KEYDOWN, VK_END, 0);
    const int bottom = Engine().ScrollPosition();
    ::SendMessageW(view, WM_VSCROLL, SB_LINEDOWN, 0);
    // End reaches the bottom, and a line-down there leaves the position where it is. The scroll
    // bar's position is checked to match it.
    EXPECT_EQ(Engine().ScrollPosition(), bottom) << "no scrolling past the end";
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_POS;
    ASSERT_TRUE(::GetScrollInfo(view, SB_VERT, &info));
    EXPECT_EQ(info.nPos, bottom);

    // While a late frame keeps the page loading, scrolling reaches past the
    // first screens too.
    Page("late", "<title>Late</title>");
    // The same long text with an iframe delayed by 2000 ms keeps the document incomplete while the
    // test scrolls.
    const std::string loading = Page("loading", text + "<iframe src=\"" + PagePath("late", "&delay=2000") + "\">");
    mState.mEvents.clear();
    mEngine->Navigate(WideText(loading));
    ASSERT_TRUE(PumpUntil([&] { return Count(kMsgNavigateComplete) == 1; }));
    ::UpdateWindow(view);
    RECT client = {};
    ::GetClientRect(view, &client);
    for (int i = 0; i < 5; ++i)
        ::SendMessageW(view, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_FALSE(mEngine->IsDocumentComplete());
    // Five page-downs go past three view heights before the load completes, so scrolling is not
    // limited to what was laid out first.
    EXPECT_GT(Engine().ScrollPosition(), 3 * client.bottom);
    ASSERT_TRUE(PumpUntil([&] { return mEngine->IsDocumentComplete(); }));

    // Clearing the 's' option turns scrolling off. The reloaded page has no vertical bar and
    // ignores page-down.
    mEngine->Options().Clear(u's');
    ASSERT_TRUE(Load(url));
    ::UpdateWindow(view);
    EXPECT_EQ(::GetWindowLongPtrW(view, GWL_STYLE) & WS_VSCROLL, 0);
    ::SendMessageW(view, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_EQ(Engine().ScrollPosition(), 0);
}

// --- painting -----------------------------------------------------------------

TEST_F(PageEngineTest, PaintsTheTitleTheAddressTheTextAndTheLinks)
{
    const std::string url =
        Page("shown", "<html><head><title>Nimbo Demo Portal</title></head><body>"
                      "<h1>Welcome back</h1><p>Pick a server and press Play. The game starts in this window; "
                      "progress is shown while the loader arrives. This sentence is long enough to wrap to the "
                      "next line of the window.</p>"
                      "<a href=\"/servers\">Server list</a> <a href=\"/news\">News</a> <a href=\"/logoff\">Log off</a>"
                      "<a href=\"/picture\"><img src=\"p.png\"></a></body></html>");
    ASSERT_TRUE(Load(url));
    HWND view = Engine().View();
    RECT client = {};
    ::GetClientRect(view, &client);
    RECT host = {};
    ::GetClientRect(mWindow, &host);
    // The view fills the host's client area, less a scroll bar's width when one is shown.
    EXPECT_GE(client.right, host.right - ::GetSystemMetrics(SM_CXVSCROLL) - 1) << "the view fills the host window";
    EXPECT_EQ(client.bottom, host.bottom);
    ::RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    DrainMessages();

    DibSurface shot;
    HDC dc = ::GetDC(view);
    ASSERT_TRUE(shot.Create(dc, client.right, client.bottom));
    ::BitBlt(shot.DC(), 0, 0, shot.Width(), shot.Height(), dc, 0, 0, SRCCOPY);
    ::ReleaseDC(view, dc);
    ::GdiFlush();
    // GDI does not fill the alpha byte, so it is forced to opaque before the image is saved.
    for (int i = 0; i < shot.Width() * shot.Height(); ++i)
        shot.Pixels()[i] |= 0xFF000000u;
    EXPECT_TRUE(SaveSurfacePng(shot, u"page-engine"));

    // Link colour where each link is (the one without text shows its
    // address), dark text in the title's rows.
    for (int link = 0; link < 4; ++link)
    {
        // Four links are expected: three with text and one image link, which shows its address.
        // Each rectangle must hold more than 10 pixels with blue above 150 and red below 80.
        RECT rect = {};
        ASSERT_TRUE(Engine().LinkRect(link, rect)) << link;
        int blue = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
            {
                const DWORD p = shot.PixelAt(x, y);
                blue += Blue(p) > 150 && Red(p) < 80 ? 1 : 0;
            }
        EXPECT_GT(blue, 10) << "link " << link;
    }
    int dark = 0;
    // The window's top-left area, where the title row is drawn, must have more than 50 dark
    // pixels.
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 200; ++x)
            dark += Red(shot.PixelAt(x, y)) < 80 && Blue(shot.PixelAt(x, y)) < 80 ? 1 : 0;
    EXPECT_GT(dark, 50) << "the title";

    // Link rows get the hand cursor.
    RECT rect = {};
    // The cursor is moved onto link 0 and a WM_SETCURSOR sent, so the view picks the hand cursor.
    ASSERT_TRUE(Engine().LinkRect(0, rect));
    POINT point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ::ClientToScreen(view, &point);
    ::SetCursorPos(point.x, point.y);
    ::SendMessageW(view, WM_SETCURSOR, reinterpret_cast<WPARAM>(view), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND));

    // A page that cannot be shown gets a notice in the error colour.
    ASSERT_TRUE(Load(mServer.Url("/status/404")));
    ::RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // A 404 page shows a notice. More than 30 strongly red pixels in the same top-left area are
    // expected.
    DibSurface notice;
    dc = ::GetDC(view);
    ASSERT_TRUE(notice.Create(dc, client.right, client.bottom));
    ::BitBlt(notice.DC(), 0, 0, notice.Width(), notice.Height(), dc, 0, 0, SRCCOPY);
    ::ReleaseDC(view, dc);
    ::GdiFlush();
    int red = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 200; ++x)
            red += Red(notice.PixelAt(x, y)) > 120 && Green(notice.PixelAt(x, y)) < 90 ? 1 : 0;
    EXPECT_GT(red, 30);

    // The view follows the host's size.
    mEngine->Resize(300, 200);
    ::GetClientRect(view, &client);
    // After Resize the view is 200 high and at least 300 wide, less a scroll bar.
    EXPECT_EQ(client.bottom, 200);
    EXPECT_GE(client.right, 300 - ::GetSystemMetrics(SM_CXVSCROLL) - 1);
}

TEST_F(PageEngineTest, ExternalIsTheEnginesWindowExternalObject)
{
    // External hands back a counted reference, which the test releases after use. Its ids are
    // those of the external dispatch, so "ismc" gives kExternalIsMc.
    IDispatch* external = mEngine->External();
    ASSERT_NE(external, nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(L"ismc");
    DISPID id = 0;
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, kExternalIsMc);
    external->Release();
    // The container is the engine object itself.
    EXPECT_EQ(mEngine->Container(), mEngine.get());
}

} // namespace
} // namespace Nimbo
