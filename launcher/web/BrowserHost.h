// What a browser window embeds: one browser engine behind one interface. Two
// engines implement it: the system's WebBrowser control hosted as an in-place
// OLE object (BrowserSite.h), and the built-in page engine for systems whose
// control cannot load documents (PageEngine.h); EngineChoice.h picks one.
//
// Either engine reports navigation to its host window with the messages below,
// sent on the UI thread in the control's order: before-navigate,
// navigate-complete, before-script (only for pages with scripts),
// document-complete (once per document; frames each raise their own), and
// navigate-error instead of the completions when the page cannot be loaded.
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <memory>
#include <vector>

#include "Common/PageScanner.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Browser events as messages to the host window (wparam, lparam unused).
enum BrowserMessage : UINT
{
    kMsgBeforeNavigate = 1274,   // BeforeNavigate2 (dispatch id 250)
    kMsgNavigateComplete = 1276, // NavigateComplete2 (252)
    kMsgDocumentComplete = 1283, // DocumentComplete (259)
    kMsgNavigateError = 1295,    // NavigateError (271)
    kMsgBeforeScript = 1314,     // BeforeScriptExecute (290)
};

// The control's dispatch ids of those events.
enum BrowserEventId : DISPID
{
    kEventBeforeNavigate = 250,
    kEventNavigateComplete = 252,
    kEventDocumentComplete = 259,
    kEventNavigateError = 271,
    kEventBeforeScript = 290,
};

// Ambient download control answered to the control (DISPID_AMBIENT_DLCONTROL).
constexpr DISPID kAmbientDownloadControl = -5512;
constexpr LONG kDownloadControlDefault = 0x430;   // images, videos, no ActiveX downloads
constexpr LONG kDownloadControlNoActiveX = 0x630; // ... and no ActiveX controls run

// Longest location text a browser reports.
constexpr int kMaxLocationChars = 1024;
// Limits of a parameter collection: each name and value is cut to
// kMaxParamChars, all pairs together (name, value and one separator each)
// take at most kParamBufferChars; at most kMaxFramesPerCollection frames of
// each frame collection are visited.
constexpr int kMaxParamChars = 8192;
constexpr int kParamBufferChars = 16384;
constexpr int kMaxFramesPerCollection = 5;

// The container's four options; each starts set and is cleared by its letter.
struct SiteOptions
{
    bool mScrollBars = true;  // 's'
    bool mActiveX = true;     // 'a'
    bool mMessages = true;    // 'm'
    bool mContextMenu = true; // 'c'

    // Clears the option of `letter`; other letters change nothing (false).
    bool Clear(wchar_t letter);
    // The answer to the ambient download-control property.
    LONG DownloadControl() const;
};

class BrowserHost
{
public:
    virtual ~BrowserHost() = default;

    // Starts loading `url` (no flags, target or post data). 0, or a negative
    // code when nothing could be started.
    virtual int Navigate(const WideString& url) = 0;
    // The current location (at most kMaxLocationChars), "" when unknown.
    virtual WideString GetLocationURL() = 0;
    // The top document's ready state is complete.
    virtual bool IsDocumentComplete() = 0;
    // Reloads the page and stops at once (a reload that only restarts it).
    virtual void RefreshPage() = 0;
    // Called on WM_SIZE of the host window.
    virtual void Resize(int width, int height) = 0;
    // Every element with tag `tag` of the document and its frames, frames of
    // frames too (the first kMaxFramesPerCollection of each collection): the
    // attributes "name" and "value", within the limits above. Appends to
    // `pairs`.
    virtual void CollectParams(const WideString& tag, std::vector<PageParam>& pairs) = 0;
    // Offered every WM_KEYDOWN whose window is this browser's host window or
    // inside it; true when the browser consumed it.
    virtual bool TranslateAccelerator(MSG& message) = 0;
    // Releases the engine before its host window goes (further calls do
    // nothing).
    virtual void Close() = 0;

    // The options the container answers with; the caller clears them.
    SiteOptions& Options()
    {
        return mOptions;
    }
    // Which container the log lines name ("page 0x%x").
    virtual const void* Container() const = 0;
    // The page-visible window.external object (a reference for the caller).
    virtual IDispatch* External() = 0;

protected:
    SiteOptions mOptions;
};

} // namespace Nimbo
