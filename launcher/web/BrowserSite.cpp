/*
 * Hosts the system's WebBrowser control as an in-place OLE object in a launcher window, and
 * implements BrowserHost over it. BrowserSite is the container side: it answers the control's
 * client-site, in-place site and frame, document-host and command-target calls from the
 * SiteOptions, and hands out the window.external object. Its nested event sink turns the control's
 * navigation events into messages sent to the host window. ControlHost owns the control's
 * interfaces: it embeds the control in a fixed order of steps and releases them in reverse in
 * Close. ParamWalk, with HtmlParamDocument, reads name and value attributes from the document
 * tree. ControlLoadsDocuments embeds a throw-away control to test whether it can complete
 * about:blank.
 */
#include "web/BrowserSite.h"

#include <mshtml.h>
#include <servprov.h>

#include <algorithm>

#include "Common/Log.h"
#include "Platform/win32/HandleOwners.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

// The document-host command group; Exec accepts it alongside the null, standard group.
const GUID kDocHostCommandGroup = {0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

// ---------------------------------------------------------------------------
// The container

BrowserSite::BrowserSite(HWND window, const SiteOptions& options)
    : mWindow(window), mOptions(options), mExternal(window, &options, static_cast<IOleClientSite*>(this)),
      mEvents(*this)
{
}

HRESULT STDMETHODCALLTYPE BrowserSite::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
    {
        *object = static_cast<IOleClientSite*>(this);
    }
    else if (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow))
    {
        *object = static_cast<IOleInPlaceSite*>(this);
    }
    else if (IsEqualIID(iid, IID_IOleInPlaceFrame) || IsEqualIID(iid, IID_IOleInPlaceUIWindow))
    {
        // Handed out by GetWindowContext; it answers for itself as COM asks.
        *object = static_cast<IOleInPlaceFrame*>(this);
    }
    else if (IsEqualIID(iid, IID_IDocHostUIHandler))
    {
        *object = static_cast<IDocHostUIHandler*>(this);
    }
    else if (IsEqualIID(iid, IID_IOleCommandTarget))
    {
        *object = static_cast<IOleCommandTarget*>(this);
    }
    else if (IsEqualIID(iid, IID_IDispatch))
    {
        *object = static_cast<IDispatch*>(&mExternal);
    }
    else if (IsEqualIID(iid, DIID_DWebBrowserEvents2))
    {
        *object = static_cast<IDispatch*>(&mEvents);
    }
    return *object != nullptr ? S_OK : E_NOINTERFACE;
}

// Lifetime is not counted: the site lives exactly as long as the object that holds it. The control
// must therefore be closed and detached from it before then, which ControlHost::Close does.
ULONG STDMETHODCALLTYPE BrowserSite::AddRef()
{
    return 1;
}

ULONG STDMETHODCALLTYPE BrowserSite::Release()
{
    return 1;
}

// IOleClientSite

HRESULT STDMETHODCALLTYPE BrowserSite::SaveObject()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetMoniker(DWORD, DWORD, IMoniker** moniker)
{
    // Out-pointers are nulled before the refusal, so the caller never reads an unset value.
    if (moniker != nullptr)
    {
        *moniker = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetContainer(IOleContainer** container)
{
    if (container != nullptr)
    {
        *container = nullptr;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE BrowserSite::ShowObject()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnShowWindow(BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::RequestNewObjectLayout()
{
    return E_NOTIMPL;
}

// IOleWindow

HRESULT STDMETHODCALLTYPE BrowserSite::GetWindow(HWND* window)
{
    if (window == nullptr)
    {
        return E_POINTER;
    }
    *window = mWindow;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}

// IOleInPlaceSite

HRESULT STDMETHODCALLTYPE BrowserSite::CanInPlaceActivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnInPlaceActivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnUIActivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                                        LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info)
{
    // The frame handed back is this object itself, and there is no separate document window.
    // Position and clip are both the whole client area of the host window, so the control fills
    // it.
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
    {
        return E_POINTER;
    }
    *frame = static_cast<IOleInPlaceFrame*>(this);
    *document = nullptr;
    RECT client = {};
    GetClientRect(mWindow, &client);
    *position = client;
    *clip = client;
    // The caller sets the size; the rest is this frame's.
    info->fMDIApp = FALSE;
    info->hwndFrame = mWindow;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Scroll(SIZE)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnUIDeactivate(BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnInPlaceDeactivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::DiscardUndoState()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::DeactivateAndUndo()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnPosRectChange(LPCRECT position)
{
    if (position == nullptr)
    {
        return E_POINTER;
    }
    // There is no object before Embed has set one, and none after Close has cleared it.
    if (mObject == nullptr)
    {
        return E_UNEXPECTED;
    }
    ComPtr<IOleInPlaceObject> inPlace;
    if (FAILED(mObject->QueryInterface(IID_IOleInPlaceObject, inPlace.ReceiveVoid())) || !inPlace)
    {
        return E_NOINTERFACE;
    }
    // The control's new rectangle serves as both position and clip, as in GetWindowContext.
    return inPlace->SetObjectRects(position, position);
}

// IOleInPlaceUIWindow and IOleInPlaceFrame

HRESULT STDMETHODCALLTYPE BrowserSite::GetBorder(LPRECT)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::SetBorderSpace(LPCBORDERWIDTHS)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::SetMenu(HMENU, HOLEMENU, HWND)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::RemoveMenus(HMENU)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::SetStatusText(LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::EnableModeless(BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::TranslateAccelerator(LPMSG, WORD)
{
    // The frame has no accelerators of its own.
    return S_FALSE;
}

// IDocHostUIHandler

HRESULT STDMETHODCALLTYPE BrowserSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*)
{
    // S_OK: the host has shown its menu (none), so the browser shows nothing.
    return mOptions.mContextMenu ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetHostInfo(DOCHOSTUIINFO* info)
{
    if (info == nullptr)
    {
        return E_POINTER;
    }
    // The 3D border is always dropped; scroll bars are turned off only when the 's' option was
    // cleared.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | (mOptions.mScrollBars ? 0 : DOCHOSTUIFLAG_SCROLL_NO);
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                              IOleInPlaceUIWindow*)
{
    // S_OK: the host shows the UI, so the browser adds no menus or toolbars.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::HideUI()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::UpdateUI()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnDocWindowActivate(BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnFrameWindowActivate(BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::TranslateAccelerator(LPMSG message, const GUID*, DWORD)
{
    // Claiming Backspace, Left and Right keeps the browser from going back or
    // forward on them; the key itself still reaches the page.
    if (message != nullptr && message->message == WM_KEYDOWN &&
        (message->wParam == VK_BACK || message->wParam == VK_LEFT || message->wParam == VK_RIGHT))
    {
        return S_OK;
    }
    // Every other key is left to the control's own handling.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetOptionKeyPath(LPOLESTR* key, DWORD)
{
    if (key != nullptr)
    {
        *key = nullptr;
    }
    // No option key of the host's own is named.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetDropTarget(IDropTarget*, IDropTarget** replacement)
{
    if (replacement != nullptr)
    {
        *replacement = nullptr;
    }
    return E_NOTIMPL;
}

// The page's window.external reaches the same object that QueryInterface returns for IDispatch.
HRESULT STDMETHODCALLTYPE BrowserSite::GetExternal(IDispatch** external)
{
    if (external == nullptr)
    {
        return E_POINTER;
    }
    *external = static_cast<IDispatch*>(&mExternal);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* translated)
{
    if (translated != nullptr)
    {
        *translated = nullptr;
    }
    // S_FALSE with no translation: the control loads each address as given.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE BrowserSite::FilterDataObject(IDataObject*, IDataObject** replacement)
{
    if (replacement != nullptr)
    {
        *replacement = nullptr;
    }
    return S_FALSE;
}

// IOleCommandTarget

HRESULT STDMETHODCALLTYPE BrowserSite::QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Exec(const GUID* group, DWORD command, DWORD, VARIANT*, VARIANT* out)
{
    // The browser asks in the document host's group; the standard group
    // carries the same command numbers. Another group's numbers mean other
    // things.
    const bool known = group == nullptr || IsEqualGUID(*group, kDocHostCommandGroup);
    if (known && command == OLECMDID_SHOWSCRIPTERROR)
    {
        // True: keep running the page's scripts, and show no dialog.
        if (out != nullptr)
        {
            // Any earlier value of the out-variant is released before it is overwritten.
            VariantClear(out);
            out->vt = VT_BOOL;
            out->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }
    if (known && command == OLECMDID_SHOWMESSAGE)
    {
        // With messages allowed, the command is declined, so the control shows its own message
        // box. With 'm' cleared, S_OK claims the message as shown, so nothing appears.
        return mOptions.mMessages ? OLECMDERR_E_NOTSUPPORTED : S_OK;
    }
    // Any other command, in a known group or another one, gets the unknown-group code.
    return OLECMDERR_E_UNKNOWNGROUP;
}

// The event sink

HRESULT STDMETHODCALLTYPE BrowserSite::Events::QueryInterface(REFIID iid, void** object)
{
    // The sink shares the site's interface map, so asking the sink for any of the site's
    // interfaces works too.
    return mSite.QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE BrowserSite::Events::AddRef()
{
    return 1;
}

ULONG STDMETHODCALLTYPE BrowserSite::Events::Release()
{
    return 1;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Events::GetTypeInfoCount(UINT* count)
{
    // No type information is offered; the control reaches Invoke by dispatch id alone.
    if (count == nullptr)
    {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Events::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr)
    {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Events::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BrowserSite::Events::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                                      UINT*)
{
    // Only the event's id is passed on: its arguments are not read, and wparam and lparam stay 0.
    UINT message = 0;
    switch (id)
    {
    case kEventBeforeNavigate:
        message = kMsgBeforeNavigate;
        break;
    case kEventNavigateComplete:
        message = kMsgNavigateComplete;
        break;
    case kEventDocumentComplete:
        message = kMsgDocumentComplete;
        break;
    case kEventNavigateError:
        message = kMsgNavigateError;
        break;
    case kEventBeforeScript:
        message = kMsgBeforeScript;
        break;
    default:
        // Events outside the five listed are declined.
        return DISP_E_MEMBERNOTFOUND;
    }
    // SendMessageW returns only after the host window has handled the message, so the host sees
    // each event, in the control's order, before the control goes on.
    SendMessageW(mSite.Window(), message, 0, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------
// The control

namespace
{

unsigned Number(const void* pointer)
{
    // Pointers and handles are cut to their low 32 bits for the %x log fields.
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer));
}

// OLE for this (the UI) thread, started once per process and kept.
void StartOle()
{
    // A function-local static runs OleInitialize on the first call only; later calls just read the
    // stored result.
    static const HRESULT started = OleInitialize(nullptr);
    static bool reported = false;
    if (FAILED(started) && !reported)
    {
        // Embedding is still tried: its own steps report what does not work.
        reported = true;
        Trace(u"[MC] OleInitialize failed, 0x%.8x", static_cast<unsigned>(started));
    }
}

// A BSTR owned for the length of a scope.
class Text
{
public:
    // A negative length copies up to the terminator; otherwise exactly `length` units are copied,
    // terminators included. A failed allocation leaves Get() null, which callers check.
    explicit Text(const wchar_t* text, int length = -1)
        : mText(length < 0 ? SysAllocString(text) : SysAllocStringLen(text, static_cast<UINT>(length)))
    {
    }
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text()
    {
        SysFreeString(mText);
    }
    BSTR Get() const
    {
        return mText;
    }
    // Frees any current string first, so one Text can receive several results in a row without
    // leaking.
    BSTR* Receive()
    {
        SysFreeString(mText);
        mText = nullptr;
        return &mText;
    }

private:
    BSTR mText = nullptr;
};

// A VARIANT cleared at the end of a scope.
struct Variant
{
    Variant()
    {
        VariantInit(&mValue);
    }
    ~Variant()
    {
        VariantClear(&mValue);
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT mValue;
};

// A VT_I4 holds no resource, so the copies passed by value need no clearing.
VARIANT IndexVariant(long index)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = index;
    return value;
}

// An attribute's value as text, at most kMaxParamChars: strings as they are,
// numbers and booleans converted, a missing attribute (null) as "".
WideString AttributeText(IHTMLElement* element, const wchar_t* name)
{
    Text attribute(name);
    Variant value;
    // An attribute name that could not be allocated and a failed lookup both give "".
    if (attribute.Get() == nullptr || FAILED(element->getAttribute(attribute.Get(), 0, &value.mValue)))
    {
        return WideString();
    }
    // A BSTR is taken as it is, and null or empty gives "". Anything else is converted in place,
    // so a numeric 5 reads "5"; a failed conversion also gives "".
    if (value.mValue.vt != VT_BSTR && (value.mValue.vt == VT_NULL || value.mValue.vt == VT_EMPTY ||
                                       FAILED(VariantChangeType(&value.mValue, &value.mValue, 0, VT_BSTR))))
    {
        return WideString();
    }
    const BSTR text = value.mValue.bstrVal;
    if (text == nullptr)
    {
        return WideString();
    }
    // The value is cut to kMaxParamChars units: a 10000-unit value keeps its first 8192.
    const int length = static_cast<int>(std::min<UINT>(SysStringLen(text), kMaxParamChars));
    return WideString(AsUnits(text), length);
}

// The parameter collection over any documents: the order and the limits.
class ParamWalk
{
public:
    ParamWalk(const WideString& tag, std::vector<PageParam>& pairs) : mTag(tag), mPairs(pairs) {}

    // Depth first: first this document's matching elements, then each of its first
    // kMaxFramesPerCollection frames in full, frames of frames included, before the next frame.
    void Document(ParamDocument& document)
    {
        document.ForEachElement(
            mTag, [this](WideString name, WideString value) { return Add(std::move(name), std::move(value)); });
        const int frames = std::min(document.FrameCount(), kMaxFramesPerCollection);
        // Once the budget is full, no further frame is opened.
        for (int index = 0; index < frames && !mFull; ++index)
        {
            std::unique_ptr<ParamDocument> frame = document.Frame(index);
            if (frame != nullptr)
            {
                Document(*frame);
            }
        }
    }

private:
    static WideString Cut(WideString text)
    {
        // Any text longer than kMaxParamChars keeps its first kMaxParamChars units.
        return text.Length() > kMaxParamChars ? WideString(text.Text(), kMaxParamChars) : text;
    }

    // Name, value and a separator after each, as long as the total fits;
    // false once it does not (nothing more is taken).
    bool Add(WideString name, WideString value)
    {
        // Full is final: after one pair did not fit, later pairs are refused even when they are
        // smaller.
        if (mFull)
        {
            return false;
        }
        name = Cut(std::move(name));
        value = Cut(std::move(value));
        // Each pair counts both texts plus two units. With 16380 units used, a pair "ab" and "cd"
        // needs 6, more than the 4 left, so the walk ends there.
        const int size = name.Length() + value.Length() + 2;
        if (size > kParamBufferChars - mUsed)
        {
            mFull = true;
            return false;
        }
        mUsed += size;
        mPairs.push_back({std::move(name), std::move(value)});
        return true;
    }

    // This is a reference, so the tag must outlive the walk, as it does within
    // CollectDocumentParams.
    const WideString& mTag;
    std::vector<PageParam>& mPairs;
    int mUsed = 0;
    bool mFull = false;
};

// A document of the control.
class HtmlParamDocument final : public ParamDocument
{
public:
    explicit HtmlParamDocument(ComPtr<IHTMLDocument2> document) : mDocument(std::move(document)) {}

    void ForEachElement(const WideString& tag,
                        const std::function<bool(WideString name, WideString value)>& take) override
    {
        ComPtr<IHTMLElementCollection> elements = Elements(tag);
        long count = 0;
        if (!elements || FAILED(elements->get_length(&count)))
        {
            return;
        }
        // Items that cannot be read as elements are skipped. The loop stops as soon as `take`
        // refuses a pair.
        for (long index = 0; index < count; ++index)
        {
            ComPtr<IDispatch> item;
            ComPtr<IHTMLElement> element;
            if (FAILED(elements->item(IndexVariant(index), IndexVariant(0), item.Receive())) || !item ||
                FAILED(item->QueryInterface(IID_IHTMLElement, element.ReceiveVoid())) || !element)
            {
                continue;
            }
            if (!take(AttributeText(element.Get(), L"name"), AttributeText(element.Get(), L"value")))
            {
                return;
            }
        }
    }

    int FrameCount() override
    {
        long count = 0;
        ComPtr<IHTMLFramesCollection2> frames = Frames();
        // A failed or negative length counts as no frames, and the count is clamped to the int
        // range.
        if (!frames || FAILED(frames->get_length(&count)) || count < 0)
        {
            return 0;
        }
        return static_cast<int>(std::min<long>(count, 0x7fffffff));
    }

    std::unique_ptr<ParamDocument> Frame(int index) override
    {
        // The frame collection is fetched again for each index.
        ComPtr<IHTMLFramesCollection2> frames = Frames();
        VARIANT position = IndexVariant(index);
        Variant frame;
        // Only a dispatch result is a frame. Anything else gives null, and the walk skips that
        // index.
        if (!frames || FAILED(frames->item(&position, &frame.mValue)) || frame.mValue.vt != VT_DISPATCH ||
            frame.mValue.pdispVal == nullptr)
        {
            return nullptr;
        }
        ComPtr<IHTMLDocument2> document = FrameDocument(frame.mValue.pdispVal);
        if (!document)
        {
            return nullptr;
        }
        return std::make_unique<HtmlParamDocument>(std::move(document));
    }

private:
    // The elements with the tag: the collection of all elements filtered by
    // tag, else the document's own search by tag name.
    ComPtr<IHTMLElementCollection> Elements(const WideString& tagName)
    {
        Text tagText(AsWide(tagName.Text()), tagName.Length());
        ComPtr<IHTMLElementCollection> result;
        if (tagText.Get() == nullptr)
        {
            return result;
        }
        ComPtr<IHTMLElementCollection> all;
        ComPtr<IDispatch> tagged;
        // The variant borrows tagText's string and is not cleared: the Text frees the string once,
        // when the scope ends.
        VARIANT tag;
        VariantInit(&tag);
        tag.vt = VT_BSTR;
        tag.bstrVal = tagText.Get();
        // The all-elements route is tried first. When any of its steps fails, the document's
        // getElementsByTagName is tried; without IHTMLDocument3 the result stays null.
        if (SUCCEEDED(mDocument->get_all(all.Receive())) && all && SUCCEEDED(all->tags(tag, tagged.Receive())) &&
            tagged && SUCCEEDED(tagged->QueryInterface(IID_IHTMLElementCollection, result.ReceiveVoid())) && result)
        {
            return result;
        }
        result.Reset();
        ComPtr<IHTMLDocument3> document3;
        if (SUCCEEDED(mDocument->QueryInterface(IID_IHTMLDocument3, document3.ReceiveVoid())) && document3 &&
            FAILED(document3->getElementsByTagName(tagText.Get(), result.Receive())))
        {
            result.Reset();
        }
        return result;
    }

    ComPtr<IHTMLFramesCollection2> Frames()
    {
        ComPtr<IHTMLFramesCollection2> frames;
        if (FAILED(mDocument->get_frames(frames.Receive())))
        {
            frames.Reset();
        }
        return frames;
    }

    // A frame's document: directly, or, for a frame of another domain whose
    // document is denied, through the frame's own browser.
    static ComPtr<IHTMLDocument2> FrameDocument(IDispatch* frame)
    {
        ComPtr<IHTMLDocument2> document;
        ComPtr<IHTMLWindow2> window;
        // The frame's window hands out its document directly when it is allowed to.
        if (SUCCEEDED(frame->QueryInterface(IID_IHTMLWindow2, window.ReceiveVoid())) && window &&
            SUCCEEDED(window->get_document(document.Receive())) && document)
        {
            return document;
        }
        document.Reset();
        ComPtr<IServiceProvider> services;
        ComPtr<IWebBrowser2> browser;
        ComPtr<IDispatch> browserDocument;
        // The fallback reaches the same document through the frame's own browser, via its service
        // provider.
        if (SUCCEEDED(frame->QueryInterface(IID_IServiceProvider, services.ReceiveVoid())) && services &&
            SUCCEEDED(services->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, browser.ReceiveVoid())) && browser &&
            SUCCEEDED(browser->get_Document(browserDocument.Receive())) && browserDocument &&
            FAILED(browserDocument->QueryInterface(IID_IHTMLDocument2, document.ReceiveVoid())))
        {
            document.Reset();
        }
        return document;
    }

    ComPtr<IHTMLDocument2> mDocument;
};

class ControlHost final : public BrowserHost
{
public:
    // The site is built on the host window and this host's options. No control exists until Embed
    // succeeds.
    explicit ControlHost(HWND window) : mSite(window, mOptions) {}
    ~ControlHost() override
    {
        // Closing here releases the control while the site, which is destroyed after this body,
        // still exists.
        Close();
    }

    // Algorithm of embedding; false (and everything released) on a failure.
    bool Embed(REFCLSID control);

    int Navigate(const WideString& url) override
    {
        if (!mBrowser)
        {
            // -1 means nothing is embedded, -2 that the address text could not be allocated, and
            // -3 that Navigate2 refused the address.
            return -1;
        }
        VARIANT address;
        VariantInit(&address);
        address.vt = VT_BSTR;
        address.bstrVal = SysAllocStringLen(AsWide(url.Text()), static_cast<UINT>(url.Length()));
        if (address.bstrVal == nullptr)
        {
            return -2;
        }
        // An empty VARIANT stands for the flags, target, post data and headers: none of them is
        // given.
        VARIANT none;
        VariantInit(&none);
        const HRESULT result = mBrowser->Navigate2(&address, &none, &none, &none, &none);
        // The address string is freed once Navigate2 has returned, whatever its result.
        VariantClear(&address);
        return SUCCEEDED(result) ? 0 : -3;
    }

    WideString GetLocationURL() override
    {
        Text location;
        if (!mBrowser || FAILED(mBrowser->get_LocationURL(location.Receive())) || location.Get() == nullptr)
        {
            return WideString();
        }
        const int length = static_cast<int>(std::min<UINT>(SysStringLen(location.Get()), kMaxLocationChars));
        return WideString(AsUnits(location.Get()), length);
    }

    bool IsDocumentComplete() override
    {
        return ReadyState() == READYSTATE_COMPLETE;
    }

    void RefreshPage() override
    {
        if (mBrowser)
        {
            mBrowser->Refresh();
            mBrowser->Stop();
        }
    }

    void Resize(int width, int height) override
    {
        if (mBrowser)
        {
            // Only the width and height change; left and top stay at the 0 that Embed set.
            mBrowser->put_Width(width);
            mBrowser->put_Height(height);
        }
    }

    void CollectParams(const WideString& tag, std::vector<PageParam>& pairs) override
    {
        ComPtr<IHTMLDocument2> document = Document();
        if (document)
        {
            HtmlParamDocument top(std::move(document));
            CollectDocumentParams(top, tag, pairs);
        }
    }

    bool TranslateAccelerator(MSG& message) override
    {
        // Only S_OK counts as consumed. Without an in-place active object, no key is taken.
        return mActive && mActive->TranslateAccelerator(&message) == S_OK;
    }

    void Close() override
    {
        // Release order: the key target, then the event connection (unadvised with its cookie),
        // then the browser interface, then the object, closed without saving and detached from the
        // site. Last comes the site's own pointer, so OnPosRectChange answers E_UNEXPECTED
        // afterwards. Every step checks its pointer, so repeated calls do nothing.
        mActive.Reset();
        if (mEventPoint)
        {
            mEventPoint->Unadvise(mEventCookie);
            mEventPoint.Reset();
        }
        mBrowser.Reset();
        if (mObject)
        {
            mObject->Close(OLECLOSE_NOSAVE);
            mObject->SetClientSite(nullptr);
            mObject.Reset();
        }
        mSite.SetObject(nullptr);
    }

    const void* Container() const override
    {
        return &mSite;
    }

    IDispatch* External() override
    {
        return mSite.External();
    }

    // The top document, null when there is none (yet).
    ComPtr<IHTMLDocument2> Document()
    {
        ComPtr<IDispatch> dispatch;
        ComPtr<IHTMLDocument2> document;
        if (mBrowser && SUCCEEDED(mBrowser->get_Document(dispatch.Receive())) && dispatch)
        {
            // A failed query leaves the document null.
            dispatch->QueryInterface(IID_IHTMLDocument2, document.ReceiveVoid());
        }
        return document;
    }

    READYSTATE ReadyState()
    {
        READYSTATE state = READYSTATE_UNINITIALIZED;
        // Without a browser, or on a failure, the state reads uninitialized, which
        // IsDocumentComplete treats as not complete.
        if (!mBrowser || FAILED(mBrowser->get_ReadyState(&state)))
        {
            return READYSTATE_UNINITIALIZED;
        }
        return state;
    }

private:
    bool Failed(const char16_t* step, HRESULT result)
    {
        // Logs the step and its code, then releases whatever was set up, so each failing step of
        // Embed can end with `return Failed(...)`.
        Trace(u"[MC] Browser control in window 0x%x: %ls failed, 0x%.8x", Number(mSite.Window()), step,
              static_cast<unsigned>(result));
        Close();
        return false;
    }

    // The site is declared first: the control lets go of it before it goes.
    BrowserSite mSite;
    ComPtr<IOleObject> mObject;
    ComPtr<IWebBrowser2> mBrowser;
    ComPtr<IOleInPlaceActiveObject> mActive;
    ComPtr<IConnectionPoint> mEventPoint;
    DWORD mEventCookie = 0;
};

bool ControlHost::Embed(REFCLSID control)
{
    const HWND window = mSite.Window();
    ComPtr<IClassFactory> factory;
    // Only an in-process server or handler is accepted for the class.
    HRESULT result = CoGetClassObject(control, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, nullptr, IID_IClassFactory,
                                      factory.ReceiveVoid());
    if (FAILED(result) || !factory)
    {
        return Failed(u"CoGetClassObject", result);
    }
    result = factory->CreateInstance(nullptr, IID_IOleObject, mObject.ReceiveVoid());
    if (FAILED(result) || !mObject)
    {
        mObject.Reset();
        return Failed(u"CreateInstance", result);
    }
    // The site gets the object before SetClientSite, so a position change reported during setup
    // already reaches the control.
    mSite.SetObject(mObject.Get());
    IOleClientSite* site = &mSite;
    if (FAILED(result = mObject->SetClientSite(site)))
    {
        return Failed(u"SetClientSite", result);
    }
    if (FAILED(result = mObject->SetHostNames(L"My Host Name", nullptr)))
    {
        return Failed(u"SetHostNames", result);
    }
    // Marks the object as embedded in this container.
    if (FAILED(result = OleSetContainedObject(mObject.Get(), TRUE)))
    {
        return Failed(u"OleSetContainedObject", result);
    }
    RECT client = {};
    GetClientRect(window, &client);
    // OLEIVERB_SHOW with the host window and its client rectangle activates the control in place,
    // filling the window.
    if (FAILED(result = mObject->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, window, &client)))
    {
        return Failed(u"DoVerb", result);
    }
    if (FAILED(result = mObject->QueryInterface(IID_IWebBrowser2, mBrowser.ReceiveVoid())) || !mBrowser)
    {
        mBrowser.Reset();
        return Failed(u"IWebBrowser2", result);
    }
    // The control is placed at the window's top-left corner, with the client size read before
    // DoVerb.
    mBrowser->put_Left(0);
    mBrowser->put_Top(0);
    mBrowser->put_Width(client.right - client.left);
    mBrowser->put_Height(client.bottom - client.top);
    ComPtr<IConnectionPointContainer> points;
    ComPtr<IConnectionPoint> point;
    if (FAILED(result = mObject->QueryInterface(IID_IConnectionPointContainer, points.ReceiveVoid())) || !points ||
        FAILED(result = points->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Receive())) || !point)
    {
        return Failed(u"FindConnectionPoint", result);
    }
    // The sink is attached under the returned cookie. The point is kept only after Advise has
    // succeeded, so Close unadvises only a connection that exists.
    if (FAILED(result = point->Advise(mSite.EventSink(), &mEventCookie)))
    {
        return Failed(u"Advise", result);
    }
    mEventPoint = std::move(point);
    // Keys go to the page through its in-place active object; a control
    // without one still shows pages.
    if (FAILED(mObject->QueryInterface(IID_IOleInPlaceActiveObject, mActive.ReceiveVoid())))
    {
        mActive.Reset();
    }
    return true;
}

std::unique_ptr<ControlHost> EmbedControl(HWND window, REFCLSID control)
{
    // A missing or destroyed window is refused before OLE is touched.
    if (window == nullptr || !IsWindow(window))
    {
        Trace(u"[MC] Browser control: no window to embed it in (0x%x)", Number(window));
        return nullptr;
    }
    StartOle();
    auto host = std::make_unique<ControlHost>(window);
    // Embed has already logged the failing step and released everything, so the host is simply
    // dropped.
    if (!host->Embed(control))
    {
        return nullptr;
    }
    return host;
}

const wchar_t kProbeClass[] = L"Nimbo Browser Probe";

// The probe's window notes a failed navigation in the flag its user data
// points to.
LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Only the navigate-error message is handled. While the user data is still unset it reads
    // null, and the note is skipped.
    if (message == kMsgNavigateError)
    {
        if (auto* failed = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        {
            *failed = true;
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

void CollectDocumentParams(ParamDocument& document, const WideString& tag, std::vector<PageParam>& pairs)
{
    // A fresh walk per call: the parameter budget counts only the pairs this call adds, not those
    // already in `pairs`.
    ParamWalk(tag, pairs).Document(document);
}

std::unique_ptr<BrowserHost> CreateControlHost(HWND window)
{
    // The system's WebBrowser class; the two-argument form takes any other class id.
    return CreateControlHost(window, CLSID_WebBrowser);
}

std::unique_ptr<BrowserHost> CreateControlHost(HWND window, REFCLSID control)
{
    return EmbedControl(window, control);
}

bool ControlLoadsDocuments(DWORD timeoutMs)
{
    // The timeout is measured from entry, so window and control creation count toward it.
    const DWORD start = GetTickCount();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kProbeClass;
    RegisterClassW(&windowClass); // fails harmlessly when already registered
    const HWND window =
        CreateWindowExW(0, kProbeClass, L"", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
    {
        Trace(u"[MC] Browser control probe: no window, error %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    bool loads = false;
    bool failed = false;
    READYSTATE state = READYSTATE_UNINITIALIZED;
    bool document = false;
    // The window procedure notes a navigation error in `failed` through this pointer, which stays
    // valid while this function runs.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&failed));
    {
        // The host lives only in this block, so the control is closed while its window still
        // exists, before DestroyWindow.
        std::unique_ptr<ControlHost> host = EmbedControl(window, CLSID_WebBrowser);
        if (host && host->Navigate(WideString(u"about:blank")) == 0)
        {
            bool quit = false;
            int quitCode = 0;
            for (;;)
            {
                MSG message;
                // Messages are pumped so that the control, which runs on this thread, can make
                // progress and report its events.
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                {
                    if (message.message == WM_QUIT)
                    {
                        // Not ours to take: handed back once the probe ends.
                        quit = true;
                        quitCode = static_cast<int>(message.wParam);
                        continue;
                    }
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                // A document that exists and is complete: the launcher shows
                // pages on completion and reads parameters from the document.
                state = host->ReadyState();
                document = static_cast<bool>(host->Document());
                if (document && state == READYSTATE_COMPLETE)
                {
                    loads = true;
                    break;
                }
                // A control that cannot even show about:blank loads nothing.
                const DWORD elapsed = GetTickCount() - start;
                // The loop ends on a quit request, on a reported navigation error, or when the
                // time is up.
                if (quit || failed || elapsed >= timeoutMs)
                {
                    break;
                }
                // Waits for input or at most 20 ms, never past the deadline: with a 1000 ms
                // timeout and 990 ms gone, the wait is 10 ms.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(timeoutMs - elapsed, 20), QS_ALLINPUT);
            }
            if (quit)
            {
                // The quit request is posted again with its exit code, so the caller's own loop
                // still ends.
                PostQuitMessage(quitCode);
            }
        }
    }
    DestroyWindow(window);
    // One log line records what the probe saw, whatever the outcome.
    Trace(u"[MC] Browser control probe: document %d, ready state %d, navigation error %d, loads documents %d, %u ms",
          document ? 1 : 0, static_cast<int>(state), failed ? 1 : 0, loads ? 1 : 0,
          static_cast<unsigned>(GetTickCount() - start));
    return loads;
}

} // namespace Nimbo
