// Browser windows: a plain window of class "Nimbo Web Window" that embeds one
// browser engine (BrowserHost.h), the show/hide rules that keep half-loaded
// pages invisible, the custom caption of the chat (IM) and video windows,
// and the page list of the main window. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/SkinImage.h"
#include "web/BrowserHost.h"

#include "Common/WideString.h"

namespace Nimbo
{

extern const wchar_t kWebWindowClass[]; // "Nimbo Web Window"

enum WebWindowKind : int
{
    kWebChild = 0,      // child window filling a parent (menu pages, the main page)
    kWebToolWindow = 1, // captioned tool window owned by the parent
    kWebFramePage = 2,  // visible pop-up placed at the parent's position plus (x, y)
    kWebImWindow = 3,   // free overlapped window with the custom caption
    kWebVideoWindow = 4 // tool window with the custom caption, kept beside the main window
};

struct WebWindow;
using PageCallback = std::function<void(WebWindow&)>;

// How a captioned window (kinds 3 and 4) looks; also the IM and video window
// settings the script gives.
struct CaptionStyle
{
    _dword mBorderColour = 0xA9D6DB;
    _dword mTextColour = 0xFFFFFF;
    WideString mFontFace = u"幼圆";
    WideString mSuffix;
    WideString mCaptionImage; // skin resource names
    WideString mCloseNormal;
    WideString mCloseHover;
    int mCloseRight = 0; // close button offset from the right edge
    int mCloseTop = 0;   // and from the top
};

struct WebWindow
{
    HWND mWindow = nullptr;
    std::unique_ptr<BrowserHost> mHost;
    int mKind = kWebChild;
    HWND mParent = nullptr;
    bool mHideOnClose = false;
    bool mVisibleBeforeBoss = false;
    bool mTopmost = false;
    int mX = 0, mY = 0, mWidth = 0, mHeight = 0;
    // Page state: ready (document complete), page-done (scripts started),
    // a third byte cleared with them, show (meant to be visible), force
    // (page-done counts as soon as scripts start).
    bool mReady = false;
    bool mPageDone = false;
    bool mStarted = false;
    bool mShow = false;
    bool mForce = false;
    PageCallback mBeforeNavigate;
    PageCallback mNavigateComplete;
    PageCallback mDocumentComplete;
    int mBorder = 0;
    CaptionStyle mStyle;
    SkinImagePtr mCaptionImage;
    SkinImagePtr mCloseNormal;
    SkinImagePtr mCloseHover;
    RECT mCloseRect = {0, 0, 0, 0};
    bool mCloseHot = false;
    // Kind 4: the offsets from the main window's top-left corner it keeps.
    int mDockX = 0, mDockY = 0;

    // What the log lines name as the page.
    const void* Container() const
    {
        return mHost ? mHost->Container() : nullptr;
    }
};

// Makes the engine of a new browser window; null leaves the window without
// browser (every browser call on it then does nothing). Default: the engine
// chosen for this system (EngineChoice.h, CreateBrowserHost).
using BrowserHostFactory = std::function<std::unique_ptr<BrowserHost>(HWND window)>;
BrowserHostFactory& GetBrowserHostFactory();

// Creates a browser window of `kind` (positions of kinds 2 and 4 are
// relative to the parent window; kinds 2 to 4 get no parent or owner). The
// window is hidden until its page is ready. Null when no window could be
// made. The record lives until the window is destroyed.
WebWindow* CreateWebWindow(int kind, HWND parent, int x, int y, int width, int height);
// The record of a browser window, null for any other window.
WebWindow* FindWebWindow(HWND window);
// 0, or negative without browser or for an empty address.
int Navigate(WebWindow* window, const WideString& url);
WideString GetLocationURL(WebWindow* window);
bool IsDocumentComplete(WebWindow* window);
void RefreshPage(WebWindow* window);
void ResizeBrowser(WebWindow* window, int width, int height);
// Clears option 's', 'a', 'm' or 'c' of the window's container.
void SetSiteOption(WebWindow* window, wchar_t letter);
std::vector<PageParam> CollectParams(WebWindow* window, const WideString& tag);
// For WM_KEYDOWN: the nearest browser window at or above the message's
// window gets the key first; true when its browser consumed it.
bool TranslateBrowserAccelerator(MSG& message);
void DestroyWebWindow(WebWindow* window);

// The show rule: the window is made visible only when its page-done or
// ready flag is set; otherwise only the show flag is set and the next
// document-complete or script start shows it. Writes the "Show" line
// (`forced`: restoring after the boss key, opening the IM or video window).
void ShowBrowserWindow(WebWindow& window, bool forced);
// Hides the window with the "Hide" line and clears its show flag.
void HideBrowserWindow(WebWindow& window);
// The show/hide line itself.
void LogPageLine(const _char* verb, const WebWindow& window, bool forced);

// The main window's pages: (id, window) in insertion order; the script's
// main page has id -1, menu pages their command id.
constexpr int kMainPageId = -1;
struct PageEntry
{
    int mId;
    WebWindow* mWindow;
};
std::vector<PageEntry>& GetPageList();
WebWindow* FindPage(int id);
// Removes the page from the list (the window stays).
void ForgetPage(WebWindow* window);
// Destroys every page of the list.
void ClearPageList();
// Hides every page whose id differs and shows the one with `id`; when none
// had it and `create` is set, makes a child page filling `mainWindow`'s
// client area, navigates it to `url` (when not empty) and appends it.
// Returns the page shown, or null.
WebWindow* ShowWebPage(HWND mainWindow, int id, const WideString& url, const PageCallback& beforeNavigate, bool create);
// Fits every page of the list to the client rectangle.
void FitPages(const RECT& client);

// Test and diagnostic counters.
struct WebWindowCounters
{
    int mShows = 0;
    int mHides = 0;
    int mDocumentCallbacks = 0;
};
WebWindowCounters& GetWebWindowCounters();

} // namespace Nimbo
