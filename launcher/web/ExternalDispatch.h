// The object a page sees as window.external, which is also the dispatch the
// browser control asks for ambient properties. Names are matched exactly:
//   ismc       8003  property: always true (the page runs in the launcher)
//   getNewMsg  8000  method: MSG_NEW_IM (0, 0) to the top-level window
//   getGsName  8001  method (text): MSG_GS_NAME (text, 1) to the top-level window
//   consoleMsg 8002  method (text): MSG_WEB_LOG (text, 0) to the top-level window
// The two text methods fail with E_UNEXPECTED without an argument; any other
// id fails with DISP_E_PARAMNOTOPTIONAL. The top-level window is the browser
// window's outermost parent (the IM window is its own, and passes the
// messages on). The ambient download control is answered from the options.
// Windows only, UI thread only. Reference counting does nothing: the object
// lives as long as its browser window.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include "web/BrowserHost.h"

namespace Nimbo
{

enum ExternalId : DISPID
{
    kExternalGetNewMsg = 8000,
    kExternalGetGsName = 8001,
    kExternalConsoleMsg = 8002,
    kExternalIsMc = 8003,
};

class ExternalDispatch final : public IDispatch
{
public:
    // `window`: the browser window the page is shown in. `options`: the
    // container's options (the download control answer), or null for the
    // default. `outer`: the container this object is part of, or null; it
    // answers QueryInterface for anything but IDispatch, IUnknown included
    // (one identity for the whole container).
    ExternalDispatch(HWND window, const SiteOptions* options, IUnknown* outer);

    void SetWindow(HWND window)
    {
        mWindow = window;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

private:
    HWND TopLevelWindow() const;

    HWND mWindow;
    const SiteOptions* mOptions;
    IUnknown* mOuter;
};

} // namespace Nimbo
