// The browser container as the WebBrowser control sees it: every answer is
// asked through an interface obtained by QueryInterface, the way the control
// asks. Then the control itself, as this system has it: embedded for real,
// the capability probe, and hosts that could not embed anything.
#include <gtest/gtest.h>

#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Platform/win32/WinTestSupport.h"
#include "Platform/win32/WinText.h"
#include "web/BrowserSite.h"
#include "web/ExternalDispatch.h"

namespace Nimbo
{
namespace
{

std::vector<UINT> gEvents;

bool IsBrowserMessage(UINT message)
{
    return message == kMsgBeforeNavigate || message == kMsgNavigateComplete || message == kMsgDocumentComplete ||
           message == kMsgNavigateError || message == kMsgBeforeScript;
}

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (IsBrowserMessage(message))
    {
        gEvents.push_back(message);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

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
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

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
    void SetUp() override
    {
        mWindow = MakeHostWindow();
        ASSERT_NE(mWindow, nullptr);
        mSite = std::make_unique<BrowserSite>(mWindow, mOptions);
        // The control is handed the client site and finds the rest from it.
        mClientSite = mSite.get();
        gEvents.clear();
    }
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
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(entry->QueryInterface(IID_IOleObject, &none), E_NOINTERFACE) << name;
        EXPECT_EQ(none, nullptr) << name;
        EXPECT_EQ(entry->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << name;
    }
    // The dispatch is window.external, the events sink is a dispatch of its
    // own.
    EXPECT_EQ(expected[&IID_IDispatch], static_cast<void*>(external));
    EXPECT_NE(expected[&DIID_DWebBrowserEvents2], expected[&IID_IDispatch]);
}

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
        for (const char* letter = c.mCleared; *letter != 0; ++letter)
        {
            mOptions.Clear(static_cast<wchar_t>(*letter));
        }
        DOCHOSTUIINFO info = {sizeof(info)};
        info.dwFlags = 0xFFFFFFFF;
        info.dwDoubleClick = 0xFFFFFFFF;
        ASSERT_EQ(UiHandler()->GetHostInfo(&info), S_OK);
        EXPECT_EQ(info.dwFlags, c.mFlags) << "cleared '" << c.mCleared << "'";
        EXPECT_EQ(info.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT));
    }
    EXPECT_EQ(UiHandler()->GetHostInfo(nullptr), E_POINTER);
}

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
    EXPECT_EQ(download(), 0x430);
    EXPECT_EQ(download(), DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS);
    mOptions.Clear(L's');
    mOptions.Clear(L'm');
    mOptions.Clear(L'c');
    EXPECT_EQ(download(), 0x430) << "only 'a' changes the download control";
    mOptions.Clear(L'a');
    EXPECT_EQ(download(), 0x630);
    EXPECT_EQ(download(), DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_RUNACTIVEXCTLS);
}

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
        mOptions = SiteOptions();
        if (c.mMessagesCleared)
        {
            mOptions.Clear(L'm');
        }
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
        MSG message = {mWindow, c.mMessage, c.mKey, 0, 0, {0, 0}};
        EXPECT_EQ(UiHandler()->TranslateAccelerator(&message, nullptr, 0), c.mAnswer) << c.mName;
    }
    EXPECT_EQ(UiHandler()->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
}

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

TEST_F(BrowserSiteTest, EventSinkTurnsTheFiveEventsIntoMessagesToTheHostWindow)
{
    IDispatch* sink = Ask<IDispatch>(mClientSite, DIID_DWebBrowserEvents2);
    ASSERT_NE(sink, nullptr);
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
    for (DISPID id : others)
    {
        fire(id);
    }
    EXPECT_TRUE(gEvents.empty()) << gEvents.size() << " messages for events that have none";
}

TEST_F(BrowserSiteTest, InPlaceSiteAndFrameAreTheHostWindow)
{
    IOleInPlaceSite* inPlace = Ask<IOleInPlaceSite>(mClientSite, IID_IOleInPlaceSite);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
    EXPECT_EQ(window, mWindow);

    IOleInPlaceFrame* frame = nullptr;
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
