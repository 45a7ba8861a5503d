// The browser container as the WebBrowser control sees it: every answer is
// asked through an interface obtained by QueryInterface, the way the control
// asks. Then the control itself, as this system has it: embedded for real,
// the capability probe, and hosts that could not embed anything.
#include <gtest/gtest.h>

#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Common/TestSupport.h"
#include "Platform/win32/WinTestSupport.h"
#include "Platform/win32/WinText.h"
#include "web/BrowserSite.h"
#include "web/ExternalDispatch.h"

namespace Nimbo
{
namespace
{

// Browser messages in the order RecordingProc received them. It is shared by every test and the
// fake views, so each test clears it before it checks anything.
std::vector<UINT> gEvents;

// The HTML document class of the system's HTML engine.
const CLSID kHtmlDocument = {0x25336920, 0x03f9, 0x11cf, {0x8f, 0xd0, 0x00, 0xaa, 0x00, 0x68, 0x6f, 0x13}};

// Only these five messages go into gEvents. Every other message goes to the default window
// procedure, so ordinary window traffic never shows up as an event.
bool IsBrowserMessage(UINT message)
{
    return message == kMsgBeforeNavigate || message == kMsgNavigateComplete || message == kMsgDocumentComplete ||
           message == kMsgNavigateError || message == kMsgBeforeScript;
}

// Browser messages are answered with 0 and recorded. Anything else gets the default handling, so
// the host window still creates, sizes and destroys itself normally.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (IsBrowserMessage(message))
    {
        gEvents.push_back(message);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The host window for both fixtures. RegisterClassW fails on every call after the first because
// the class already exists. That result is ignored, so later calls still create windows of the
// class registered the first time.
HWND MakeHostWindow()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BrowserSiteTestWindow";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

// Dispatches queued messages until `milliseconds` have passed since entry. Elapsed time comes from
// an unsigned subtraction of tick counts, so a tick-count wrap still gives the right difference.
void Pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
        {
            return;
        }
        // With no handles, this wakes when input arrives or when the remaining time runs out. The
        // loop then drains the queue again and checks the time.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

// Returns the interface pointer QueryInterface handed out, or nullptr when the object refuses the
// interface.
template <typename T> T* Ask(IUnknown* from, REFIID iid)
{
    void* object = nullptr;
    if (FAILED(from->QueryInterface(iid, &object)))
    {
        return nullptr;
    }
    return static_cast<T*>(object);
}

class BrowserSiteTest : public ::testing::Test
{
protected:
    // Each test gets a fresh host window and a fresh site built over it. Later tests change
    // mOptions after this point and expect the site's answers to change with it.
    void SetUp() override
    {
        mWindow = MakeHostWindow();
        ASSERT_NE(mWindow, nullptr);
        mSite = std::make_unique<BrowserSite>(mWindow, mOptions);
        // The control is handed the client site and finds the rest from it.
        mClientSite = mSite.get();
        gEvents.clear();
    }
    // mSite is reset before the window it was built on is destroyed. The site's lifetime is set by
    // this unique_ptr, not by COM reference counts.
    void TearDown() override
    {
        mSite.reset();
        DestroyWindow(mWindow);
    }

    IDocHostUIHandler* UiHandler()
    {
        return Ask<IDocHostUIHandler>(mClientSite, IID_IDocHostUIHandler);
    }
    IOleCommandTarget* Commands()
    {
        return Ask<IOleCommandTarget>(mClientSite, IID_IOleCommandTarget);
    }

    HWND mWindow = nullptr;
    SiteOptions mOptions;
    std::unique_ptr<BrowserSite> mSite;
    IOleClientSite* mClientSite = nullptr;
};

// COM identity is tested across every entry point the control can hold. Any interface asked for
// from any entry must yield the same pointer the client site gave for it.
TEST_F(BrowserSiteTest, EveryInterfaceAnswersForEveryOtherWithOnePointerEach)
{
    const IID* const asked[] = {&IID_IUnknown,          &IID_IOleClientSite,   &IID_IOleInPlaceSite,
                                &IID_IDocHostUIHandler, &IID_IDispatch,        &DIID_DWebBrowserEvents2,
                                &IID_IOleCommandTarget, &IID_IOleInPlaceFrame, &IID_IOleWindow};
    // The pointer each interface has, as the client site hands it out.
    std::map<const IID*, void*> expected;
    for (const IID* iid : asked)
    {
        void* object = nullptr;
        // The first round fixes the expected pointer for each interface. The later rounds compare
        // against these values, so every interface must be answered here.
        ASSERT_EQ(mClientSite->QueryInterface(*iid, &object), S_OK);
        ASSERT_NE(object, nullptr);
        expected[iid] = object;
    }
    // Every entry the control can hold: the ones above, the frame of the
    // window context, window.external of GetExternal.
    std::vector<std::pair<const char*, IUnknown*>> entries;
    for (const IID* iid : asked)
    {
        entries.push_back({"asked", static_cast<IUnknown*>(expected[iid])});
    }
    // The frame from GetWindowContext and the dispatch from GetExternal are also things the
    // control holds. Each must lead back to the same set of pointers.
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position;
    RECT clip;
    OLEINPLACEFRAMEINFO info = {sizeof(info)};
    ASSERT_EQ(static_cast<IOleInPlaceSite*>(expected[&IID_IOleInPlaceSite])
                  ->GetWindowContext(&frame, &document, &position, &clip, &info),
              S_OK);
    entries.push_back({"window context frame", frame});
    IDispatch* external = nullptr;
    ASSERT_EQ(UiHandler()->GetExternal(&external), S_OK);
    entries.push_back({"window.external", external});

    for (const auto& [name, entry] : entries)
    {
        for (const IID* iid : asked)
        {
            void* object = nullptr;
            EXPECT_EQ(entry->QueryInterface(*iid, &object), S_OK) << name;
            EXPECT_EQ(object, expected[iid]) << name << ": another pointer for the same interface";
        }
        // The out pointer is seeded with a non-null value. The next checks then prove that a
        // refused interface writes nullptr rather than leaving the slot untouched.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(entry->QueryInterface(IID_IOleObject, &none), E_NOINTERFACE) << name;
        EXPECT_EQ(none, nullptr) << name;
        // A null out pointer is rejected with E_POINTER, even for IUnknown, which every entry
        // otherwise answers.
        EXPECT_EQ(entry->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << name;
    }
    // The dispatch is window.external, the events sink is a dispatch of its
    // own.
    EXPECT_EQ(expected[&IID_IDispatch], static_cast<void*>(external));
    // Both of these are IDispatch-shaped. They still have to be distinct objects, so ambient
    // properties and window.external calls never land in the event sink, and events never land in
    // them.
    EXPECT_NE(expected[&DIID_DWebBrowserEvents2], expected[&IID_IDispatch]);
}

// Three releases and one AddRef leave more releases than references. The call below still works
// because the fixture's unique_ptr, not the reference count, owns the site.
TEST_F(BrowserSiteTest, ReferenceCountingKeepsTheSiteAlive)
{
    IDocHostUIHandler* handler = UiHandler();
    for (int i = 0; i < 3; ++i)
    {
        handler->Release();
    }
    handler->AddRef();
    // Still answering after more releases than references.
    DOCHOSTUIINFO info = {sizeof(info)};
    EXPECT_EQ(handler->GetHostInfo(&info), S_OK);
}

// Each row lists the option letters cleared before asking. SCROLL_NO appears only in rows that
// include 's', so "amc" gives the same flags as clearing nothing.
TEST_F(BrowserSiteTest, HostInfoHidesScrollBarsOnlyOnceScrollBarsAreCleared)
{
    struct Case
    {
        const char* mCleared;
        DWORD mFlags;
    };
    const Case cases[] = {
        {"", DOCHOSTUIFLAG_NO3DBORDER},
        {"amc", DOCHOSTUIFLAG_NO3DBORDER},
        {"s", DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO},
        {"samc", DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO},
    };
    for (const Case& c : cases)
    {
        mOptions = SiteOptions();
        // Each character of the row's string is cleared in turn. The empty string clears nothing.
        for (const char* letter = c.mCleared; *letter != 0; ++letter)
        {
            mOptions.Clear(static_cast<wchar_t>(*letter));
        }
        DOCHOSTUIINFO info = {sizeof(info)};
        // All bits are pre-set so the check proves GetHostInfo assigns the fields outright. If the
        // flags were only ORed in, the sentinel bits would survive.
        info.dwFlags = 0xFFFFFFFF;
        info.dwDoubleClick = 0xFFFFFFFF;
        ASSERT_EQ(UiHandler()->GetHostInfo(&info), S_OK);
        EXPECT_EQ(info.dwFlags, c.mFlags) << "cleared '" << c.mCleared << "'";
        EXPECT_EQ(info.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT));
    }
    EXPECT_EQ(UiHandler()->GetHostInfo(nullptr), E_POINTER);
}

// The ambient download control is read through the client site's IDispatch as a VT_I4 property.
TEST_F(BrowserSiteTest, AmbientDownloadControlStopsActiveXOnceCleared)
{
    IDispatch* ambient = Ask<IDispatch>(mClientSite, IID_IDispatch);
    ASSERT_NE(ambient, nullptr);
    auto download = [&]() {
        VARIANT value;
        VariantInit(&value);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                  &value, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        return value.lVal;
    };
    // The literal and the flag expression below are the same value. Clearing 's', 'm' or 'c'
    // leaves it unchanged.
    EXPECT_EQ(download(), 0x430);
    EXPECT_EQ(download(), DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS);
    mOptions.Clear(L's');
    mOptions.Clear(L'm');
    mOptions.Clear(L'c');
    EXPECT_EQ(download(), 0x430) << "only 'a' changes the download control";
    mOptions.Clear(L'a');
    // Clearing 'a' adds DLCTL_NO_RUNACTIVEXCTLS to the three flags already reported.
    EXPECT_EQ(download(), 0x630);
    EXPECT_EQ(download(), DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_RUNACTIVEXCTLS);
}

// Script errors are always answered S_OK with a VT_BOOL true, which keeps them quiet. The
// show-message command is claimed only after 'm' is cleared. A null group counts as the standard
// group. Any other group, and any other command, gets OLECMDERR_E_UNKNOWNGROUP.
TEST_F(BrowserSiteTest, ExecKeepsScriptsQuietAndSwallowsMessagesOnlyOnceCleared)
{
    struct Case
    {
        const char* mName;
        const GUID* mGroup;
        DWORD mCommand;
        bool mMessagesCleared;
        HRESULT mAnswer;
        bool mTrueOut; // VT_BOOL true written to the output
    };
    // A group GUID with arbitrary contents, chosen only so that it matches no group the site
    // recognises.
    const GUID otherGroup = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Case cases[] = {
        {"script error", &kDocHostCommandGroup, OLECMDID_SHOWSCRIPTERROR, false, S_OK, true},
        {"script error, messages cleared", &kDocHostCommandGroup, OLECMDID_SHOWSCRIPTERROR, true, S_OK, true},
        {"script error, standard group", nullptr, OLECMDID_SHOWSCRIPTERROR, false, S_OK, true},
        {"message", &kDocHostCommandGroup, OLECMDID_SHOWMESSAGE, false, OLECMDERR_E_NOTSUPPORTED, false},
        {"message, cleared", &kDocHostCommandGroup, OLECMDID_SHOWMESSAGE, true, S_OK, false},
        {"message, standard group, cleared", nullptr, OLECMDID_SHOWMESSAGE, true, S_OK, false},
        {"find", &kDocHostCommandGroup, OLECMDID_SHOWFIND, false, OLECMDERR_E_UNKNOWNGROUP, false},
        {"page setup", nullptr, OLECMDID_PAGESETUP, true, OLECMDERR_E_UNKNOWNGROUP, false},
        {"zero", nullptr, 0, false, OLECMDERR_E_UNKNOWNGROUP, false},
        {"40 of another group", &otherGroup, OLECMDID_SHOWSCRIPTERROR, false, OLECMDERR_E_UNKNOWNGROUP, false},
        {"41 of another group", &otherGroup, OLECMDID_SHOWMESSAGE, true, OLECMDERR_E_UNKNOWNGROUP, false},
    };
    for (const Case& c : cases)
    {
        // Options are reset for each row, so a clear from an earlier row never leaks into the next
        // one.
        mOptions = SiteOptions();
        if (c.mMessagesCleared)
        {
            mOptions.Clear(L'm');
        }
        // VariantInit leaves the output as VT_EMPTY. Rows without a true answer expect it
        // untouched, and VariantClear below releases whatever was written.
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(Commands()->Exec(c.mGroup, c.mCommand, OLECMDEXECOPT_DODEFAULT, nullptr, &out), c.mAnswer) << c.mName;
        if (c.mTrueOut)
        {
            EXPECT_EQ(out.vt, VT_BOOL) << c.mName;
            EXPECT_EQ(out.boolVal, VARIANT_TRUE) << c.mName;
        }
        else
        {
            EXPECT_EQ(out.vt, VT_EMPTY) << c.mName;
        }
        VariantClear(&out);
    }
    // Without room for the answer the script error is still kept quiet.
    EXPECT_EQ(Commands()->Exec(&kDocHostCommandGroup, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, nullptr), S_OK);
}

// Only WM_KEYDOWN of Backspace, Left and Right gets S_OK. Other keys, key-ups, WM_CHAR and
// WM_SYSKEYDOWN get S_FALSE, so the browser handles them itself.
TEST_F(BrowserSiteTest, AcceleratorsClaimBackspaceLeftAndRightKeyDownsOnly)
{
    struct Case
    {
        const char* mName;
        UINT mMessage;
        WPARAM mKey;
        HRESULT mAnswer;
    };
    const Case cases[] = {
        {"Backspace", WM_KEYDOWN, VK_BACK, S_OK},
        {"Left", WM_KEYDOWN, VK_LEFT, S_OK},
        {"Right", WM_KEYDOWN, VK_RIGHT, S_OK},
        {"Tab", WM_KEYDOWN, VK_TAB, S_FALSE},
        {"Delete", WM_KEYDOWN, VK_DELETE, S_FALSE},
        {"A", WM_KEYDOWN, 'A', S_FALSE},
        {"Up", WM_KEYDOWN, VK_UP, S_FALSE},
        {"F5", WM_KEYDOWN, VK_F5, S_FALSE},
        {"Backspace up", WM_KEYUP, VK_BACK, S_FALSE},
        {"Left as character", WM_CHAR, VK_LEFT, S_FALSE},
        {"Alt+Left", WM_SYSKEYDOWN, VK_LEFT, S_FALSE},
    };
    for (const Case& c : cases)
    {
        // The aggregate fills hwnd, message, wParam, lParam, time and pt in that order.
        MSG message = {mWindow, c.mMessage, c.mKey, 0, 0, {0, 0}};
        EXPECT_EQ(UiHandler()->TranslateAccelerator(&message, nullptr, 0), c.mAnswer) << c.mName;
    }
    // A null message is declined, not rejected as an error.
    EXPECT_EQ(UiHandler()->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
}

// S_FALSE lets the browser show its own menu; S_OK means the host handled it, so no menu appears.
// Only clearing 'c' switches to S_OK, and it then applies to other menu kinds too.
TEST_F(BrowserSiteTest, ContextMenuIsTheBrowsersUntilClearedThenNone)
{
    POINT point = {10, 10};
    EXPECT_EQ(UiHandler()->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr), S_FALSE);
    mOptions.Clear(L's');
    mOptions.Clear(L'a');
    mOptions.Clear(L'm');
    EXPECT_EQ(UiHandler()->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr), S_FALSE);
    mOptions.Clear(L'c');
    EXPECT_EQ(UiHandler()->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr), S_OK);
    EXPECT_EQ(UiHandler()->ShowContextMenu(CONTEXT_MENU_CONTROL, &point, nullptr, nullptr), S_OK);
}

TEST_F(BrowserSiteTest, GetExternalIsWindowExternal)
{
    IDispatch* external = nullptr;
    ASSERT_EQ(UiHandler()->GetExternal(&external), S_OK);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external, static_cast<IDispatch*>(mSite->External()));
    // The name "ismc" must map to kExternalIsMc. Reading that id as a property must then give a
    // VT_BOOL true.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"ismc")};
    DISPID id = 0;
    ASSERT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, kExternalIsMc);
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(
        external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(UiHandler()->GetExternal(nullptr), E_POINTER);
}

// Each of the five mapped event ids produces exactly its one message. Ids with no mapping produce
// none, including ids that other dispatches of the site answer.
TEST_F(BrowserSiteTest, EventSinkTurnsTheFiveEventsIntoMessagesToTheHostWindow)
{
    IDispatch* sink = Ask<IDispatch>(mClientSite, DIID_DWebBrowserEvents2);
    ASSERT_NE(sink, nullptr);
    // Events are fired with no arguments and the HRESULT is ignored. Nothing is pumped between
    // firing and the check, so the message must reach RecordingProc during Invoke itself.
    auto fire = [&](DISPID id) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    };
    const std::pair<DISPID, UINT> mapped[] = {
        {DISPID_BEFORENAVIGATE2, kMsgBeforeNavigate},    {DISPID_NAVIGATECOMPLETE2, kMsgNavigateComplete},
        {DISPID_DOCUMENTCOMPLETE, kMsgDocumentComplete}, {DISPID_NAVIGATEERROR, kMsgNavigateError},
        {DISPID_BEFORESCRIPTEXECUTE, kMsgBeforeScript},
    };
    for (const auto& [id, message] : mapped)
    {
        gEvents.clear();
        fire(id);
        EXPECT_EQ(gEvents, std::vector<UINT>{message}) << "event " << id;
    }
    gEvents.clear();
    const DISPID others[] = {
        DISPID_NEWWINDOW2,       DISPID_STATUSTEXTCHANGE, DISPID_PROGRESSCHANGE, DISPID_TITLECHANGE,
        DISPID_DOWNLOADCOMPLETE, DISPID_NEWWINDOW3,       DISPID_BEFORENAVIGATE, 0,
        kExternalIsMc,           DISPID_AMBIENT_DLCONTROL};
    // These are fired without clearing in between. A single stray message from any of them fails
    // the check below.
    for (DISPID id : others)
    {
        fire(id);
    }
    EXPECT_TRUE(gEvents.empty()) << gEvents.size() << " messages for events that have none";
}

// The in-place site and its frame both report the host window. The position and clip rectangles
// are its client area, there is no separate document window, and there is no accelerator table.
TEST_F(BrowserSiteTest, InPlaceSiteAndFrameAreTheHostWindow)
{
    IOleInPlaceSite* inPlace = Ask<IOleInPlaceSite>(mClientSite, IID_IOleInPlaceSite);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
    EXPECT_EQ(window, mWindow);

    IOleInPlaceFrame* frame = nullptr;
    // The document slot and the haccel are seeded with non-null values. That shows
    // GetWindowContext writes nullptr into both rather than leaving them unchanged.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT position = {};
    RECT clip = {};
    OLEINPLACEFRAMEINFO info = {sizeof(info)};
    info.haccel = reinterpret_cast<HACCEL>(1);
    ASSERT_EQ(inPlace->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(document, nullptr);
    RECT client = {};
    GetClientRect(mWindow, &client);
    EXPECT_TRUE(EqualRect(&position, &client));
    EXPECT_TRUE(EqualRect(&clip, &client));
    EXPECT_EQ(info.hwndFrame, mWindow);
    EXPECT_EQ(info.haccel, nullptr);
    EXPECT_EQ(info.cAccelEntries, 0u);
    EXPECT_FALSE(info.fMDIApp);
    window = nullptr;
    ASSERT_EQ(frame->GetWindow(&window), S_OK);
    EXPECT_EQ(window, mWindow);
    EXPECT_EQ(frame->SetStatusText(L"loading"), S_OK);
    EXPECT_EQ(frame->SetActiveObject(nullptr, nullptr), S_OK);
    // Menu and border negotiation are not implemented. Status text and the active object are
    // accepted and answered S_OK.
    EXPECT_EQ(frame->InsertMenus(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(frame->RequestBorderSpace(nullptr), E_NOTIMPL);
    // Nothing embedded yet: a position change has no object to go to.
    EXPECT_EQ(inPlace->OnPosRectChange(&client), E_UNEXPECTED);

    // The client site keeps no container and no moniker.
    IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
    EXPECT_EQ(mClientSite->GetContainer(&container), E_NOINTERFACE);
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(mClientSite->ShowObject(), S_OK);
}

// The UI handler leaves these choices to the browser. URLs are not translated, no drop target
// replaces the browser's own, and no option key path is given. Each output pointer is set to null
// on return, as the seeded values prove.
TEST_F(BrowserSiteTest, UiHandlerLeavesUrlsAndDropTargetsToTheBrowser)
{
    wchar_t url[] = L"http://127.0.0.1/page";
    LPWSTR translated = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(UiHandler()->TranslateUrl(0, url, &translated), S_FALSE);
    EXPECT_EQ(translated, nullptr);
    IDropTarget* replacement = reinterpret_cast<IDropTarget*>(1);
    EXPECT_EQ(UiHandler()->GetDropTarget(nullptr, &replacement), E_NOTIMPL);
    EXPECT_EQ(replacement, nullptr);
    LPOLESTR key = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(UiHandler()->GetOptionKeyPath(&key, 0), S_FALSE);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(UiHandler()->ShowUI(DOCHOSTUITYPE_BROWSE, nullptr, nullptr, nullptr, nullptr), S_OK);
}

} // namespace
} // namespace Nimbo

namespace Nimbo
{
namespace
{

// A document of elements (tag, name, value) and frames; a null frame cannot
// be reached. Visits are recorded by document name.
struct FakeDocument
{
    // The name recorded in gVisits whenever this document's elements are walked.
    std::string mName;
    // Tag, name and value of each element, in document order.
    std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> mElements;
    // Child frames in order. A null entry is a frame that cannot be reached.
    std::vector<std::shared_ptr<FakeDocument>> mFrames;
};

// Documents in the order their elements were walked, one entry per ForEachElement call. Collect
// clears it before each run.
std::vector<std::string> gVisits;

// Serves FakeDocument through the ParamDocument interface that CollectDocumentParams walks.
class FakeView final : public ParamDocument
{
public:
    explicit FakeView(std::shared_ptr<FakeDocument> document) : mDocument(std::move(document)) {}

    // Logs the visit first, then offers every element whose tag matches to `take`. The walk stops
    // at the first element `take` declines.
    void ForEachElement(const WideString& tag,
                        const std::function<bool(WideString name, WideString value)>& take) override
    {
        gVisits.push_back(mDocument->mName);
        for (const auto& [elementTag, name, value] : mDocument->mElements)
        {
            if (elementTag == Testing::ToU16(tag) && !take(WideString(name.c_str(), static_cast<int>(name.size())),
                                                           WideString(value.c_str(), static_cast<int>(value.size()))))
            {
                return;
            }
        }
    }
    int FrameCount() override
    {
        return static_cast<int>(mDocument->mFrames.size());
    }
    // Asking outside 0..FrameCount()-1 fails the test, so the collector must stay in range. A null
    // frame gives nullptr, the same as a frame that cannot be reached.
    std::unique_ptr<ParamDocument> Frame(int index) override
    {
        if (index < 0 || index >= FrameCount())
        {
            ADD_FAILURE() << "frame " << index << " of " << FrameCount() << " asked for";
            return nullptr;
        }
        if (mDocument->mFrames[static_cast<size_t>(index)] == nullptr)
        {
            return nullptr;
        }
        return std::make_unique<FakeView>(mDocument->mFrames[static_cast<size_t>(index)]);
    }

private:
    std::shared_ptr<FakeDocument> mDocument;
};

std::shared_ptr<FakeDocument> Page(std::string name,
                                   std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> elements,
                                   std::vector<std::shared_ptr<FakeDocument>> frames = {})
{
    auto page = std::make_shared<FakeDocument>();
    page->mName = std::move(name);
    page->mElements = std::move(elements);
    page->mFrames = std::move(frames);
    return page;
}

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Runs CollectDocumentParams over `top` for `tag` into an empty list. The result comes back as
// UTF-16 pairs, and gVisits holds the documents walked during this call.
Pairs Collect(const std::shared_ptr<FakeDocument>& top, const char16_t* tag = u"param")
{
    gVisits.clear();
    std::vector<PageParam> found;
    FakeView view(top);
    CollectDocumentParams(view, WideString(tag), found);
    Pairs pairs;
    for (const PageParam& pair : found)
    {
        pairs.push_back({Testing::ToU16(pair.mName), Testing::ToU16(pair.mValue)});
    }
    return pairs;
}

// The top document's own elements come first. Then frames are walked depth-first, so left and its
// inner frame come before right. The null frame is skipped, the empty pair is kept, and elements
// with other tags are left out.
TEST(BrowserSiteParams, DocumentThenFramesDepthFirstOnlyTheTag)
{
    auto inner = Page("inner", {{u"param", u"libmd5", u"0123"}});
    auto left = Page("left", {{u"param", u"liburl", u"http://127.0.0.1/l.dll"}, {u"embed", u"skip", u"me"}}, {inner});
    auto right = Page("right", {{u"param", u"param1", u"one"}});
    auto top = Page("top", {{u"param", u"size", u"900"}, {u"input", u"user", u"x"}, {u"param", u"", u""}},
                    {left, nullptr, right});
    EXPECT_EQ(Collect(top), (Pairs{{u"size", u"900"},
                                   {u"", u""},
                                   {u"liburl", u"http://127.0.0.1/l.dll"},
                                   {u"libmd5", u"0123"},
                                   {u"param1", u"one"}}));
    EXPECT_EQ(gVisits, (std::vector<std::string>{"top", "left", "inner", "right"}));
    EXPECT_EQ(Collect(top, u"input"), (Pairs{{u"user", u"x"}}));
}

// Only frame indices 0 to 4 of any document are considered, and the null one at index 2 still uses
// a slot. The walk therefore covers f0, g0 to g4 (inside f0), f1, f3 and f4. With one pair each
// that makes 1 + 5 + 3 = 9 pairs, since top has none.
TEST(BrowserSiteParams, FirstFiveFramesOfEachCollection)
{
    // Builds `count` frames, each named prefix plus index and holding one param named the same.
    // Only the first frame gets the nested list.
    auto frames = [](const std::string& prefix, int count, std::vector<std::shared_ptr<FakeDocument>> nested = {}) {
        std::vector<std::shared_ptr<FakeDocument>> list;
        for (int i = 0; i < count; ++i)
        {
            const std::string name = prefix + std::to_string(i);
            list.push_back(Page(name, {{u"param", std::u16string(name.begin(), name.end()), u"v"}},
                                i == 0 ? nested : std::vector<std::shared_ptr<FakeDocument>>{}));
        }
        return list;
    };
    // Top: 7 frames, an unreachable one among the first five; the first has
    // 6 frames of its own.
    auto top = Page("top", {}, frames("f", 7, frames("g", 6)));
    top->mFrames[2] = nullptr;
    const Pairs pairs = Collect(top);
    EXPECT_EQ(gVisits, (std::vector<std::string>{"top", "f0", "g0", "g1", "g2", "g3", "g4", "f1", "f3", "f4"}));
    EXPECT_EQ(pairs.size(), 9u);
}

// Line feeds inside names and values are kept as they are. No pair is split or shifted by them, so
// the four pairs come back in order.
TEST(BrowserSiteParams, ValuesWithLineFeedsStayWholeAndKeepThePairsInStep)
{
    auto top = Page("top", {{u"param", u"libmd5", u"ab\ncd"},
                            {u"param", u"na\nme", u"x"},
                            {u"param", u"liburl", u"\n"},
                            {u"param", u"size", u"900"}});
    EXPECT_EQ(Collect(top), (Pairs{{u"libmd5", u"ab\ncd"}, {u"na\nme", u"x"}, {u"liburl", u"\n"}, {u"size", u"900"}}));
}

// Names and values are cut to kMaxParamChars each. Each pair costs name plus value plus 2 from the
// kParamBufferChars total. The first pair that does not fit ends the whole collection, including
// frames.
TEST(BrowserSiteParams, NamesAndValuesAreCutAndPairsStopWhenTheTotalIsFull)
{
    const std::u16string longName(9000, u'n');
    const std::u16string longValue(9000, u'v');
    // Cut to 8192 each: 8192 + 8192 + 2 does not fit 16384.
    EXPECT_EQ(Collect(Page("top", {{u"param", longName, u"x"}})),
              (Pairs{{std::u16string(kMaxParamChars, u'n'), u"x"}}));
    // After cutting, the first pair costs 8192 + 8192 + 2 = 16386, which is more than 16384. It is
    // dropped, and so is the small pair after it.
    EXPECT_EQ(Collect(Page("top", {{u"param", longName, longValue}, {u"param", u"a", u"b"}})), Pairs{})
        << "a pair over the total is not taken, nor anything after it";

    // Exactly full: 8192 + 8190 + 2 = 16384 is taken; nothing more fits,
    // not even an empty pair, and no frame is visited once full.
    const std::u16string fillValue(kParamBufferChars - kMaxParamChars - 2, u'v');
    auto frame = Page("frame", {{u"param", u"f", u"1"}});
    const Pairs full = Collect(Page("top", {{u"param", longName, fillValue}, {u"param", u"", u""}}, {frame}));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].second.size(), fillValue.size());
    // Once the total is full, the frame is never walked.
    EXPECT_EQ(gVisits, (std::vector<std::string>{"top"}));

    // One short of full: the empty pair (2 separators) is the last that fits.
    const std::u16string almost(kParamBufferChars - kMaxParamChars - 4, u'v');
    EXPECT_EQ(Collect(Page("top", {{u"param", longName, almost}, {u"param", u"", u""}, {u"param", u"", u""}})).size(),
              2u);
}

// The collector appends to what the list already holds and does not clear it first.
TEST(BrowserSiteParams, AppendsToPairsAlreadyThere)
{
    std::vector<PageParam> found;
    found.push_back({WideString(u"kept"), WideString(u"1")});
    FakeView view(Page("top", {{u"param", u"size", u"900"}}));
    CollectDocumentParams(view, WideString(u"param"), found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Testing::ToU16(found[0].mName), u"kept");
    EXPECT_EQ(Testing::ToU16(found[1].mName), u"size");
}

// The system's own control, embedded for real. Under Wine without an HTML
// engine it embeds, navigates and raises events, but never has a document.
class BrowserSiteControl : public ::testing::Test
{
protected:
    // Each test gets its own host window. gEvents is cleared so that only this test's control
    // events are seen.
    void SetUp() override
    {
        mWindow = MakeHostWindow();
        ASSERT_NE(mWindow, nullptr);
        gEvents.clear();
    }
    void TearDown() override
    {
        DestroyWindow(mWindow);
    }

    // Whether the system can make HTML documents at all.
    static bool HasHtmlEngine()
    {
        IUnknown* document = nullptr;
        if (FAILED(CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                    reinterpret_cast<void**>(&document))))
        {
            return false;
        }
        document->Release();
        return true;
    }

    // Pumps until the navigation ended (document complete or error), at
    // most `milliseconds`.
    static void PumpUntilNavigationEnds(DWORD milliseconds)
    {
        // gEvents is rescanned after every 20 ms pump. If the timeout passes without an ending
        // event, the function returns quietly and the caller's checks decide.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < milliseconds)
        {
            Pump(20);
            for (UINT message : gEvents)
            {
                if (message == kMsgDocumentComplete || message == kMsgNavigateError)
                {
                    return;
                }
            }
        }
    }

    // Every call on a closed host must be a no-op. Navigate fails, there is no URL or document,
    // the one entry already in the list is left alone, and Backspace is not claimed even though
    // the open site claims it. A second Close is harmless.
    static void ExpectDoesNothing(BrowserHost& host)
    {
        EXPECT_LT(host.Navigate(WideString(u"about:blank")), 0);
        EXPECT_TRUE(host.GetLocationURL().IsEmpty());
        EXPECT_FALSE(host.IsDocumentComplete());
        host.RefreshPage();
        host.Resize(10, 10);
        std::vector<PageParam> pairs(1);
        host.CollectParams(WideString(u"param"), pairs);
        EXPECT_EQ(pairs.size(), 1u);
        MSG message = {nullptr, WM_KEYDOWN, VK_BACK, 0, 0, {0, 0}};
        EXPECT_FALSE(host.TranslateAccelerator(message));
        host.Close();
    }

    HWND mWindow = nullptr;
};

TEST_F(BrowserSiteControl, EmbedsInPlaceRaisesEventsAndLetsGoOnClose)
{
    // Creating the host embeds the control in the host window. The first child window checked
    // below is the control's.
    std::unique_ptr<BrowserHost> host = CreateControlHost(mWindow);
    ASSERT_NE(host, nullptr);
    // In-place activation through the site made the control's window inside
    // the host window, over its client area.
    const HWND control = GetWindow(mWindow, GW_CHILD);
    ASSERT_NE(control, nullptr);
    RECT client = {};
    RECT placed = {};
    GetClientRect(mWindow, &client);
    GetWindowRect(control, &placed);
    // The client rectangle starts at 0,0, so its right and bottom are the width and height the
    // control must have.
    EXPECT_EQ(placed.right - placed.left, client.right);
    EXPECT_EQ(placed.bottom - placed.top, client.bottom);

    EXPECT_NE(host->Container(), nullptr);
    ASSERT_NE(host->External(), nullptr);
    void* external = nullptr;
    // window.external answers for the UI handler interface, which shows it belongs to the same
    // container object.
    ASSERT_EQ(host->External()->QueryInterface(IID_IDocHostUIHandler, &external), S_OK)
        << "window.external is part of the container";

    // Navigate returns 0 on success. Its events arrive only while messages are pumped.
    ASSERT_EQ(host->Navigate(WideString(u"about:blank")), 0);
    PumpUntilNavigationEnds(5000);
    // The sink is connected: the control's events reach the host window.
    ASSERT_FALSE(gEvents.empty());
    EXPECT_EQ(gEvents.front(), kMsgBeforeNavigate);
    EXPECT_EQ(Testing::ToU16(host->GetLocationURL()), u"about:blank");
    const bool complete = host->IsDocumentComplete();
    std::printf("about:blank: %zu events, last %u, document complete %d\n", gEvents.size(), gEvents.back(),
                complete ? 1 : 0);
    // Without an HTML engine, navigation ends in an error with no document, so no params can be
    // collected.
    if (!HasHtmlEngine())
    {
        EXPECT_EQ(gEvents.back(), kMsgNavigateError);
        EXPECT_FALSE(complete);
        std::vector<PageParam> pairs;
        host->CollectParams(WideString(u"param"), pairs);
        EXPECT_TRUE(pairs.empty());
    }

    // Resize sets the control window's size. Its width and height must follow exactly.
    host->Resize(200, 100);
    GetWindowRect(control, &placed);
    EXPECT_EQ(placed.right - placed.left, 200);
    EXPECT_EQ(placed.bottom - placed.top, 100);

    host->Close();
    // Close destroys the control's window. After that the host only does nothing and sends no
    // messages.
    EXPECT_FALSE(IsWindow(control)) << "the control's window went with it";
    gEvents.clear();
    ExpectDoesNothing(*host);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(BrowserSiteControl, ProbeSaysNoWithoutAnHtmlEngine)
{
    const DWORD start = GetTickCount();
    // The probe is given 1500 ms, and its real duration is printed and recorded. The only hard
    // expectation is no when there is no HTML engine.
    const bool loads = ControlLoadsDocuments(1500);
    const DWORD elapsed = GetTickCount() - start;
    std::printf("control loads documents: %d, probe took %lu ms, HTML engine %d\n", loads ? 1 : 0,
                static_cast<unsigned long>(elapsed), HasHtmlEngine() ? 1 : 0);
    RecordProperty("probe_ms", static_cast<int>(elapsed));
    if (!HasHtmlEngine())
    {
        EXPECT_FALSE(loads);
    }
    // The probe leaves no window of its own behind.
    EXPECT_EQ(FindWindowW(L"Nimbo Browser Probe", nullptr), nullptr);
}

// A quit request posted before the probe must still be in the queue afterwards, with its exit code
// of 7. Pumping inside the probe must not consume it.
TEST_F(BrowserSiteControl, ProbeHandsBackAQuitRequestItSaw)
{
    PostQuitMessage(7);
    ControlLoadsDocuments(1500);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

TEST_F(BrowserSiteControl, NothingIsLeftWhenTheControlCannotBeEmbedded)
{
    // The shell's link object: a class factory, but no OLE object.
    const CLSID shellLink = {0x00021401, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
    // A CLSID that no class is registered under, so creating it fails.
    const CLSID unregistered = {0x6d1f0c3a, 0x51b2, 0x4c77, {0x9e, 0x10, 0x2a, 0x44, 0x71, 0x0b, 0x93, 0x5c}};
    struct Case
    {
        const char* mName;
        const CLSID* mControl;
    };
    const Case cases[] = {
        {"a class nobody registered", &unregistered},
        {"a class that is no OLE object", &shellLink},
    };
    for (const Case& c : cases)
    {
        // Both failures must return nullptr and leave no child window in the host.
        EXPECT_EQ(CreateControlHost(mWindow, *c.mControl), nullptr) << c.mName;
        EXPECT_EQ(GetWindow(mWindow, GW_CHILD), nullptr) << c.mName;
    }
    EXPECT_EQ(CreateControlHost(nullptr), nullptr);
    // A window that is created and then destroyed gives a handle that no longer refers to a
    // window. The host must refuse to embed into it.
    const HWND gone = MakeHostWindow();
    DestroyWindow(gone);
    EXPECT_EQ(CreateControlHost(gone), nullptr);
}

// Close followed by the destructor, with another Close inside ExpectDoesNothing, must leave no
// control window behind.
TEST_F(BrowserSiteControl, ClosedHostDoesNothingAndClosesTwiceSafely)
{
    std::unique_ptr<BrowserHost> host = CreateControlHost(mWindow);
    ASSERT_NE(host, nullptr);
    host->Close();
    ExpectDoesNothing(*host);
    host.reset();
    EXPECT_EQ(GetWindow(mWindow, GW_CHILD), nullptr);
}

} // namespace
} // namespace Nimbo
