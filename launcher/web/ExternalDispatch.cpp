/*
 * Implements window.external for a hosted page as a bare IDispatch. GetIDsOfNames maps the four
 * exact member names to fixed ids, and Invoke either answers a property in place or turns the call
 * into a synchronous message to the outermost window above the browser window. The same Invoke
 * also answers the container's ambient download-control query from the SiteOptions it was given.
 * QueryInterface leaves every interface but IDispatch to the outer container when there is one,
 * and reference counts are constant, so the owner alone decides the object's lifetime.
 */
#include "web/ExternalDispatch.h"

#include <cwchar>

#include "ui/LauncherMessages.h"

namespace Nimbo
{

// Turns one option off by its letter: s scroll bars, a ActiveX, m messages, c context menu. For
// any other letter it changes nothing and returns false, so the caller can tell the letter named
// no option.
bool SiteOptions::Clear(wchar_t letter)
{
    switch (letter)
    {
    case L's':
        mScrollBars = false;
        return true;
    case L'a':
        mActiveX = false;
        return true;
    case L'm':
        mMessages = false;
        return true;
    case L'c':
        mContextMenu = false;
        return true;
    default:
        return false;
    }
}

LONG SiteOptions::DownloadControl() const
{
    // The two answers differ only by the ActiveX option; clearing it with Clear(L'a') switches the
    // answer to kDownloadControlNoActiveX.
    return mActiveX ? kDownloadControlDefault : kDownloadControlNoActiveX;
}

namespace
{

struct ExternalName
{
    const wchar_t* mName;
    DISPID mId;
};

// Compared with wcscmp, so case matters: a page asking for "ConsoleMsg" gets DISPID_UNKNOWN.
const ExternalName kExternalNames[] = {
    {L"getNewMsg", kExternalGetNewMsg},
    {L"getGsName", kExternalGetGsName},
    {L"consoleMsg", kExternalConsoleMsg},
    {L"ismc", kExternalIsMc},
};

// The first (leftmost) argument as text: a string as it is, anything else
// converted the way script engines convert it; "" when it has no text form.
struct ArgumentText
{
    // A by-reference VARIANT is followed one level. A BSTR is used in place, so mText then points
    // into the caller's string and lasts only as long as the argument. Any other type is converted
    // into mCopy, which the destructor frees; if the conversion fails, the text stays empty.
    explicit ArgumentText(const VARIANTARG& argument)
    {
        VariantInit(&mCopy);
        const VARIANTARG* value = &argument;
        if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr)
        {
            value = value->pvarVal;
        }
        if (value->vt == VT_BSTR)
        {
            mText = value->bstrVal != nullptr ? value->bstrVal : L"";
        }
        else if (SUCCEEDED(VariantChangeType(&mCopy, const_cast<VARIANTARG*>(value), 0, VT_BSTR)) &&
                 mCopy.bstrVal != nullptr)
        {
            mText = mCopy.bstrVal;
        }
    }
    ~ArgumentText()
    {
        VariantClear(&mCopy);
    }
    // Copying is deleted because two copies would each clear the same converted string.
    ArgumentText(const ArgumentText&) = delete;
    ArgumentText& operator=(const ArgumentText&) = delete;

    VARIANT mCopy;
    const wchar_t* mText = L"";
};

} // namespace

ExternalDispatch::ExternalDispatch(HWND window, const SiteOptions* options, IUnknown* outer)
    : mWindow(window), mOptions(options), mOuter(outer)
{
}

HRESULT STDMETHODCALLTYPE ExternalDispatch::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    // Part of a container, the container's IUnknown is the object's identity.
    if (IsEqualIID(iid, IID_IDispatch) || (IsEqualIID(iid, IID_IUnknown) && mOuter == nullptr))
    {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    // With an outer object every other interface, IUnknown included, is the container's answer,
    // counted by the container's own reference counting.
    if (mOuter != nullptr)
    {
        return mOuter->QueryInterface(iid, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ExternalDispatch::AddRef()
{
    // The count is constant and Release never deletes, so the owner must keep the object alive
    // while the page can still call it.
    return 1;
}

ULONG STDMETHODCALLTYPE ExternalDispatch::Release()
{
    return 1;
}

HRESULT STDMETHODCALLTYPE ExternalDispatch::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
    {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr)
    {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ExternalDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (names == nullptr || ids == nullptr || count == 0)
    {
        return E_INVALIDARG;
    }
    HRESULT answer = S_OK;
    // Every slot is filled even after a miss. For example, names {"consoleMsg", "x"} give ids
    // {8002, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME, since a named argument is never known.
    for (UINT index = 0; index < count; ++index)
    {
        ids[index] = DISPID_UNKNOWN;
        // Only the member name (the first) can be known; named arguments are not.
        if (index == 0 && names[0] != nullptr)
        {
            for (const ExternalName& known : kExternalNames)
            {
                if (std::wcscmp(names[0], known.mName) == 0)
                {
                    ids[0] = known.mId;
                }
            }
        }
        if (ids[index] == DISPID_UNKNOWN)
        {
            answer = DISP_E_UNKNOWNNAME;
        }
    }
    return answer;
}

HWND ExternalDispatch::TopLevelWindow() const
{
    HWND window = mWindow;
    // Climbs until GetParent returns null. GetParent also yields the owner of a popup window, so
    // the walk can continue from a popup into its owner. A null start window gives null.
    for (HWND parent = window != nullptr ? GetParent(window) : nullptr; parent != nullptr; parent = GetParent(parent))
    {
        window = parent;
    }
    return window;
}

HRESULT STDMETHODCALLTYPE ExternalDispatch::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters,
                                                   VARIANT* result, EXCEPINFO*, UINT*)
{
    // With no parameter block the count is 0, so the text methods fail before rgvarg is read.
    const UINT count = parameters != nullptr ? parameters->cArgs : 0;
    switch (id)
    {
    case kAmbientDownloadControl:
        if (result != nullptr)
        {
            VariantInit(result);
            result->vt = VT_I4;
            // Without options, a default-constructed SiteOptions gives the answer.
            result->lVal = mOptions != nullptr ? mOptions->DownloadControl() : SiteOptions().DownloadControl();
        }
        return S_OK;
    case kExternalIsMc:
        if (result != nullptr)
        {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    case kExternalGetNewMsg:
        // SendMessageW returns only after the top-level window has handled the message, so the
        // page's call ends after the launcher has acted.
        SendMessageW(TopLevelWindow(), kMsgNewIm, 0, 0);
        return S_OK;
    case kExternalGetGsName:
    case kExternalConsoleMsg: {
        if (count == 0 || parameters->rgvarg == nullptr)
        {
            return E_UNEXPECTED;
        }
        // Arguments arrive last first.
        const ArgumentText text(parameters->rgvarg[count - 1]);
        if (id == kExternalGetGsName)
        {
            SendMessageW(TopLevelWindow(), kMsgGameServerName, reinterpret_cast<WPARAM>(text.mText), 1);
        }
        else
        {
            SendMessageW(TopLevelWindow(), kMsgWebLog, reinterpret_cast<WPARAM>(text.mText), 0);
        }
        return S_OK;
    }
    default:
        return DISP_E_PARAMNOTOPTIONAL;
    }
}

} // namespace Nimbo
