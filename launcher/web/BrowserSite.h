// The system's WebBrowser control hosted as an in-place OLE object, and the
// container the control talks to.
//
// BrowserSite is the host side of the hosting interfaces: client site,
// in-place site and frame, the document host's UI handler, the command target
// (script errors, message boxes), the DWebBrowserEvents2 sink and, as its
// IDispatch, window.external with the ambient properties. Its answers:
//   GetHostInfo        DOCHOSTUIFLAG_NO3DBORDER, plus DOCHOSTUIFLAG_SCROLL_NO
//                      once 's' is cleared; default double-click behaviour
//   ShowContextMenu    S_FALSE (the browser's own menu) while 'c' is set,
//                      S_OK (no menu at all) once it is cleared
//   TranslateAccelerator  S_OK (claimed: no going back or forward) for
//                      WM_KEYDOWN of Backspace, Left and Right; S_FALSE for
//                      every other key, Tab and Delete included
//   Exec               standard or document-host group: OLECMDID_SHOWSCRIPTERROR
//                      S_OK with VT_BOOL true (scripts keep running, no
//                      dialog); OLECMDID_SHOWMESSAGE OLECMDERR_E_NOTSUPPORTED
//                      (the browser shows it) while 'm' is set, S_OK
//                      (swallowed) once cleared; anything else
//                      OLECMDERR_E_UNKNOWNGROUP
//   events             BeforeNavigate2, NavigateComplete2, DocumentComplete,
//                      NavigateError, BeforeScriptExecute become the
//                      BrowserMessage of BrowserHost.h, sent to the host window
// Every interface answers QueryInterface for the others; reference counting
// does nothing (the site lives as long as its browser window).
//
// Windows only, UI thread only (OLE single-threaded apartment).
#pragma once

#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <oleidl.h>

#include <functional>
#include <memory>

#include "web/BrowserHost.h"
#include "web/ExternalDispatch.h"

namespace Nimbo
{

// The command group the browser's requests to the host's command target come
// in (CGID_DocHostCommandHandler; the import libraries do not define it).
extern const GUID kDocHostCommandGroup;

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler,
                          public IOleCommandTarget
{
public:
    // `window`: the host window the browser is shown in and the events are
    // sent to. `options`: the container's options, read on every answer; they
    // must outlive the site.
    BrowserSite(HWND window, const SiteOptions& options);
    BrowserSite(const BrowserSite&) = delete;
    BrowserSite& operator=(const BrowserSite&) = delete;

    HWND Window() const
    {
        return mWindow;
    }
    // window.external and the ambient properties.
    ExternalDispatch* External()
    {
        return &mExternal;
    }
    // The DWebBrowserEvents2 sink to connect to the browser's connection point.
    IDispatch* EventSink()
    {
        return &mEvents;
    }
    // The embedded object (not owned), told of position changes; null when
    // none.
    void SetObject(IOleObject* object)
    {
        mObject = object;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override;
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) override;
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

    // IOleWindow (both the in-place site and the frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnUIActivate() override;
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) override;
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) override;
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;

    // IOleInPlaceUIWindow and IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) override;
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) override;
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override;
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) override;
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) override;
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) override;
    // Shared by IOleInPlaceFrame and IDocHostUIHandler: accepted.
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, WORD id) override;

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* point, IUnknown* commands, IDispatch* object) override;
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* commands,
                                     IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) override;
    HRESULT STDMETHODCALLTYPE HideUI() override;
    HRESULT STDMETHODCALLTYPE UpdateUI() override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID* group, DWORD command) override;
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* target, IDropTarget** replacement) override;
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* translated) override;
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* object, IDataObject** replacement) override;

    // IOleCommandTarget
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
    HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in, VARIANT* out) override;

private:
    // The DWebBrowserEvents2 sink: a dispatch of its own (the site's IDispatch
    // is window.external) whose other interfaces are the site's.
    class Events final : public IDispatch
    {
    public:
        explicit Events(BrowserSite& site) : mSite(site) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                                DISPID* ids) override;
        HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    private:
        BrowserSite& mSite;
    };

    HWND mWindow;
    const SiteOptions& mOptions;
    IOleObject* mObject = nullptr;
    ExternalDispatch mExternal;
    Events mEvents;
};

// One document as a parameter collection reads it (the control's documents,
// or a test's).
class ParamDocument
{
public:
    virtual ~ParamDocument() = default;
    // Calls `take` with the attributes "name" and "value" of each element
    // with tag `tag`, in document order, until it returns false.
    virtual void ForEachElement(const WideString& tag,
                                const std::function<bool(WideString name, WideString value)>& take) = 0;
    // How many frames the document has, and the document of one of them
    // (null when it cannot be reached).
    virtual int FrameCount() = 0;
    virtual std::unique_ptr<ParamDocument> Frame(int index) = 0;
};

// Appends the (name, value) pairs of every element with tag `tag` in
// `document` and its frames, frames of frames too, the first
// kMaxFramesPerCollection of each frame collection. Each name and value is cut
// to kMaxParamChars; pairs are taken while all of them together (name, value
// and a separator after each) stay within kParamBufferChars. A value with a
// line feed stays one value.
void CollectDocumentParams(ParamDocument& document, const WideString& tag, std::vector<PageParam>& pairs);

// A browser host embedding the control of class `control` (the system's
// WebBrowser control unless a test names another) in `window`, over its
// client area. Null, with a log line, when the window is not a window or the
// control cannot be created, embedded or connected; whatever was made by then
// is released again.
std::unique_ptr<BrowserHost> CreateControlHost(HWND window);
std::unique_ptr<BrowserHost> CreateControlHost(HWND window, REFCLSID control);

// Whether the WebBrowser control of this system really loads documents: it
// is embedded in a hidden window, sent to about:blank, and messages are
// pumped until a document exists and is complete (true), or the navigation
// failed or `timeoutMs` passed (false). Creating and navigating the control
// succeeding is not enough: a control without an HTML engine accepts both and
// then stays loading. A quit request seen while pumping ends the probe and is
// posted again. Logs one line with what it saw and how long it took.
bool ControlLoadsDocuments(DWORD timeoutMs);

} // namespace Nimbo
