// The built-in page engine: a browser host for systems whose browser control
// cannot load documents. It fetches pages with the launcher's own transfer
// layer on worker threads (redirects followed, cookies shared with the
// system's cookie store), reads them with the tolerant page scanner, raises
// the control's navigation events in the control's order and paints what a
// person needs to use the page: title, address, visible text and clickable
// links, frames below the page's own content. It runs no page scripts.
//
// Event order of one navigation, all sent to the host window on the UI thread:
//   before-navigate (at once, from Navigate)
//   navigate-complete (the top document arrived)
//   before-script (only when the top document has scripts)
//   document-complete for every frame document as it arrives, frames of
//     frames too, while the top document is not complete
//   document-complete for the top document, last, once all its frames are in
// A top document that cannot be fetched or answers with an HTTP error raises
// navigate-error instead of the completions and shows a short notice.
//
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "web/BrowserHost.h"
#include "web/ExternalDispatch.h"

namespace Nimbo
{

class WorkerThread;

// Frames are followed this many levels deep and at most this many frame
// documents are fetched per navigation: a page that frames itself ends there.
constexpr int kPageEngineMaxFrameDepth = 4;
constexpr int kPageEngineMaxFrameDocuments = 64;
// Time-out of one page fetch, in milliseconds.
constexpr int kPageEngineFetchTimeout = 30000;

class PageEngineHost final : public BrowserHost
{
public:
    explicit PageEngineHost(HWND hostWindow);
    ~PageEngineHost() override;
    PageEngineHost(const PageEngineHost&) = delete;
    PageEngineHost& operator=(const PageEngineHost&) = delete;

    int Navigate(const WideString& url) override;
    WideString GetLocationURL() override;
    bool IsDocumentComplete() override;
    void RefreshPage() override;
    void Resize(int width, int height) override;
    void CollectParams(const WideString& tag, std::vector<PageParam>& pairs) override;
    bool TranslateAccelerator(MSG& message) override;
    void Close() override;
    const void* Container() const override;
    IDispatch* External() override;

    // The engine's own window, filling the host window; null once closed.
    HWND View() const
    {
        return mView;
    }
    // Where link `index` (document order: the top document's links, then
    // each frame's) is drawn now, in view client coordinates; false when it
    // is not laid out or scrolled out of view. Lays the page out first.
    bool LinkRect(int index, RECT& rect);
    // How often the view has painted (for tests and benchmarks).
    int PaintCount() const
    {
        return mPaintCount;
    }
    // The first line of scroll position, in pixels.
    int ScrollPosition() const
    {
        return mScroll;
    }

    struct Document;
    struct Fetch;
    struct Line;

private:
    static LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleView(UINT message, WPARAM wparam, LPARAM lparam);

    void StartFetch(int document, const WideString& url);
    void CancelFetches();
    WorkerThread* TakeWorker();
    void ReleaseWorker(WorkerThread* worker);
    void FetchArrived(Fetch* fetch);
    void TopArrived(Fetch& fetch);
    void FrameArrived(Fetch& fetch);
    void StartFrames(int document);
    void FinishIfComplete();
    bool Raise(UINT message);
    void CollectFrom(int document, std::vector<PageParam>& pairs, int& budget, bool& full) const;

    void Relayout();
    void ReleasePaint();
    void EnsureLayout();
    void LayOutDocument(HDC dc, int document, int& y);
    // A link's place inside a text laid out with LayOutText: units [start, end).
    struct TextSpan
    {
        int mStart;
        int mEnd;
        int mLink;
    };
    void LayOutText(HDC dc, const WideString& text, int font, COLORREF color, int link, int& y, int indent,
                    const std::vector<TextSpan>* spans = nullptr);
    void AddLinePieces(HDC dc, const _char* units, int position, int take, Line& line,
                       const std::vector<TextSpan>& spans);
    void UpdateScrollBar();
    void ScrollTo(int position);
    void Paint(HDC dc);
    int LinkAt(int x, int y);
    void FollowLink(int link);
    void MakeFonts();

    HWND mHost;
    HWND mView = nullptr;
    ExternalDispatch mExternal;
    std::shared_ptr<bool> mAlive;

    int mGeneration = 0;
    WideString mLocation;
    bool mComplete = false;
    bool mFailed = false;
    WideString mFailure;                               // what the error notice says went wrong
    std::vector<std::unique_ptr<Document>> mDocuments; // [0]: the top document
    std::vector<Fetch*> mFetches;                      // running or arrived, not yet taken
    std::vector<WorkerThread*> mIdleWorkers;           // started, waiting for a fetch
    int mPendingFrames = 0;
    int mFrameDocuments = 0;

    // Painting.
    HFONT mFonts[4] = {};
    int mFontHeights[4] = {};
    std::vector<Line> mLines;
    // Link index -> the document and its link (resolved when followed).
    struct LinkPlace
    {
        int mDocument;
        int mLink;
    };
    std::vector<LinkPlace> mLinks;
    bool mLayoutValid = false;
    bool mPaintHeld = false; // a new page waits for its frames before its first paint
    int mLayoutLimit = 0;    // lines below it are not laid out yet
    bool mLayoutCut = false; // the last layout stopped at the limit
    int mLayoutWanted = 0;   // scrolled to while loading: laid out at least to here
    int mContentHeight = 0;
    int mScroll = 0;
    int mWidth = 0;
    int mHeight = 0;
    int mPressedLink = -1;
    int mPaintCount = 0;
};

// The built-in engine in a child window filling `window`.
std::unique_ptr<BrowserHost> CreatePageEngineHost(HWND window);

} // namespace Nimbo
