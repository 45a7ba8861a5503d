/*
 * Shows pages without running scripts in a child window of its host. Each page and frame is
 * fetched and scanned on a worker thread, which posts kViewFetchDone. FetchArrived drops results
 * of older navigations by generation number, TopArrived replaces the document list and starts
 * frame fetches, FrameArrived fills them in, and FinishIfComplete marks the page done once none is
 * pending. Progress reaches the host as sent messages through Raise, whose handlers may navigate
 * again or destroy the engine, so callers check Raise's answer and the generation before going on.
 * Layout into wrapped lines is lazy, and Paint draws those lines through a memory bitmap.
 */
#include "web/PageEngine.h"

#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Platform/win32/SystemCookies.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

// Registered once per process by RegisterViewClass; every engine's view uses it.
const wchar_t kViewClass[] = L"Nimbo Page View";
// A fetch ended (lparam: the Fetch); posted by its worker.
constexpr UINT kViewFetchDone = WM_APP + 0x51;
// The page's refresh timer: set by TopArrived and killed by every Navigate, so only the current
// page can fire it.
constexpr UINT_PTR kRefreshTimer = 1;
// A page whose frames are still on their way is first painted after this
// many milliseconds, or when it completes if that is sooner: no paint of a
// half-built page just before the whole one.
constexpr UINT_PTR kFirstPaintTimer = 2;
constexpr UINT kFirstPaintDelay = 100;
// Fetch workers kept for the next fetches (starting a thread costs more than
// a small page's fetch).
constexpr std::size_t kIdleFetchWorkers = 4;

// Layout.
constexpr int kMargin = 12;
// The indent added for each frame depth; LayOutDocument caps the total at a quarter of the width.
constexpr int kFrameIndent = 16;
constexpr int kMeasureChunk = 4096; // most units measured at first when wrapping
// Three text lines per notch: one WHEEL_DELTA of 120 with 16-pixel lines scrolls 48 pixels.
constexpr int kWheelLines = 3;

// Indexes mFonts and mFontHeights; MakeFonts fills all kFontCount entries.
enum Font
{
    kFontText,
    kFontTitle,
    kFontLink,
    kFontSmall,
    kFontCount
};

const COLORREF kTextColor = RGB(0x20, 0x20, 0x20);
const COLORREF kTitleColor = RGB(0x10, 0x10, 0x10);
const COLORREF kLinkColor = RGB(0x00, 0x33, 0xCC);
const COLORREF kAddressColor = RGB(0x60, 0x60, 0x60);
const COLORREF kErrorColor = RGB(0xB0, 0x20, 0x20);
const COLORREF kRuleColor = RGB(0xC8, 0xC8, 0xC8);
const COLORREF kBackground = RGB(0xFF, 0xFF, 0xFF);

// Two calls, the first measuring: the length is passed explicitly, so the result holds no
// terminating null.
std::string Utf8Of(const WideString& text)
{
    if (text.IsEmpty())
        return std::string();
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, AsWide(text.Text()), text.Length(), nullptr, 0, nullptr, nullptr);
    std::string result(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, AsWide(text.Text()), text.Length(), &result[0], bytes, nullptr, nullptr);
    return result;
}

// With length -1 the source is read to its null and the count includes that null, which is then
// popped: "ab" converts to 3 units and ends as 2. An empty or null source, or a failed conversion,
// gives an empty string.
WideString WideOf(const char* text, int length = -1)
{
    if (text == nullptr || length == 0 || *text == 0)
        return WideString();
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    if (units <= 0)
        return WideString();
    std::wstring result(units, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, length, &result[0], units);
    if (length < 0 && !result.empty() && result.back() == 0)
        result.pop_back();
    return WideString(AsUnits(result.c_str()), static_cast<int>(result.size()));
}

// Keeps the first `units` code units; a shorter text is returned whole.
WideString CutTo(const WideString& text, int units)
{
    return text.Length() <= units ? text : WideString(text.Text(), units);
}

// ASCII case-insensitive prefix test; text that ends first fails, and an empty prefix matches
// anything.
bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix != 0; ++text, ++prefix)
    {
        if (*text == 0 ||
            ::tolower(static_cast<unsigned char>(*text)) != ::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// The system cookies of each request's address, redirect hops included.
void CookiesForRequest(const char* url, std::string& cookie, void*)
{
    cookie = Utf8Of(GetSystemCookies(WideOf(url)));
}

} // namespace

// One page or frame. Index 0 of mDocuments is the top page, and frames are appended after it, so
// an index stays valid until TopArrived or Close clears the list.
struct PageEngineHost::Document
{
    WideString mUrl; // the address asked for, then the one that answered
    PageScan mScan;
    int mDepth = 0;
    bool mArrived = false;
    bool mFailed = false;
    std::vector<int> mFrames; // documents of this one's frames, in frame order
};

// One page fetch on its own worker. The worker owns it until it posts
// kViewFetchDone; then the engine stops the worker and deletes both.
struct PageEngineHost::Fetch
{
    HWND mView = nullptr;
    // Compared with mGeneration on arrival; a fetch from an older navigation is deleted unseen.
    int mGeneration = 0;
    // -1 for the top page, otherwise the index of its frame document in mDocuments.
    int mDocument = 0;
    WideString mUrl;
    WorkerThread* mWorker = nullptr;
    // Results, written by the worker before it posts.
    ByteBuffer mBody;
    WideString mFinalUrl;
    int mStatus = 0; // of the last response, 0 when none came
    bool mSucceeded = false;
    PageScan mScan; // of a page that arrived
};

// One drawn run of text, or a rule, in page coordinates. mY is unscrolled, and mLink indexes
// mLinks or is -1.
struct PageEngineHost::Line
{
    int mY = 0;
    int mX = 0;
    int mWidth = 0;
    int mHeight = 0;
    int mFont = kFontText; // -1: a horizontal rule
    COLORREF mColor = kTextColor;
    int mLink = -1;
    WideString mText;
};

namespace
{

// Every response header of a page fetch: the status of the last response and
// the cookies each response sets, stored for the address that set them.
void ReadHeader(const char* url, const char* line, int length, void* argument)
{
    PageEngineHost::Fetch& fetch = *static_cast<PageEngineHost::Fetch*>(argument);
    // Each response's status line overwrites the last one, so after a redirect the final answer's
    // status is kept, not the 302's.
    if (StartsWithNoCase(line, "HTTP/"))
    {
        const char* space = static_cast<const char*>(std::memchr(line, ' ', static_cast<std::size_t>(length)));
        fetch.mStatus = space != nullptr ? std::atoi(space + 1) : 0;
        return;
    }
    if (!StartsWithNoCase(line, "Set-Cookie:"))
        return;
    // 11 is the length of "Set-Cookie:"; blanks after the colon are skipped.
    const char* value = line + 11;
    while (*value == ' ' || *value == '\t')
        ++value;
    // Stored under the address that set it, before the next hop is requested, so CookiesForRequest
    // already sends it on that hop.
    if (*value != 0 && !SetSystemCookie(WideOf(url), WideOf(value)))
        Trace(u"Built-in page engine: the cookie store refused a cookie of %ls", WideOf(url).Text());
}

// Runs on the worker: downloads, scans on success, records any redirect target, and always posts
// the Fetch back. After the post, the UI thread owns and deletes the Fetch, so nothing here
// touches it afterwards.
bool FetchTask(WorkerThread* worker, void* userData, int)
{
    PageEngineHost::Fetch& fetch = *static_cast<PageEngineHost::Fetch*>(userData);
    CURL* handle = CreateWebHandle(false);
    if (handle != nullptr)
    {
        SetHandleWorker(handle, worker);
        SetCookieSource(handle, &CookiesForRequest, nullptr);
        SetHeaderCallback(handle, &ReadHeader, &fetch);
        float progress = 0.0f;
        DownloadToBuffer(fetch.mUrl.Text(), &fetch.mBody, kPageEngineFetchTimeout, 0, kWebRangeToEnd, handle, u"",
                         &progress);
        // Success needs the transfer's progress to reach exactly 1.0 with no stop request, so a
        // cancelled fetch arrives as a failure.
        fetch.mSucceeded = ReadProgress(&progress) == 1.0f && !worker->StopRequested();
        // Error statuses (400 and up) are not scanned; TopArrived and FrameArrived treat them as
        // failures.
        if (fetch.mSucceeded && fetch.mStatus < 400)
        {
            // Read here, off the UI thread; the bytes are not needed after.
            fetch.mScan = ScanPage(fetch.mBody.Data(), static_cast<std::size_t>(fetch.mBody.Size()));
            fetch.mBody = ByteBuffer();
        }
        // An empty target means no redirect; mFinalUrl stays empty and the arrival code falls back
        // to mUrl.
        const char* target = GetRedirectTarget(handle, Utf8Of(fetch.mUrl).c_str());
        if (target != nullptr && *target != 0)
            fetch.mFinalUrl = WideOf(target);
        FreeWebHandle(handle);
    }
    ::PostMessageW(fetch.mView, kViewFetchDone, 0, reinterpret_cast<LPARAM>(&fetch));
    return false;
}

bool RegisterViewClass(WNDPROC procedure)
{
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kViewClass;
    // A class already registered counts as success. A failed registration leaves the flag false,
    // so the next engine tries again.
    registered = ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

} // namespace

// mExternal keeps the address of mOptions, so later option changes reach its download-control
// answer. `this` goes to CreateWindowExW and is stored by ViewProc at WM_NCCREATE. When no view
// can be made, mView stays null and every method below does nothing.
PageEngineHost::PageEngineHost(HWND hostWindow)
    : mHost(hostWindow), mExternal(hostWindow, &mOptions, nullptr), mAlive(std::make_shared<bool>(true))
{
    MakeFonts();
    RECT client = {};
    ::GetClientRect(hostWindow, &client);
    if (RegisterViewClass(&PageEngineHost::ViewProc))
        mView = ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPSIBLINGS, 0, 0,
                                  client.right, client.bottom, hostWindow, nullptr, ::GetModuleHandleW(nullptr), this);
    if (mView == nullptr)
        Trace(u"Built-in page engine: no page window in window 0x%p", static_cast<void*>(hostWindow));
}

PageEngineHost::~PageEngineHost()
{
    // Close runs first, then the shared flag drops, so a Raise still on the stack sees that its
    // engine is gone.
    Close();
    *mAlive = false;
    for (HFONT& font : mFonts)
    {
        if (font != nullptr)
            ::DeleteObject(font);
        font = nullptr;
    }
}

std::unique_ptr<BrowserHost> CreatePageEngineHost(HWND window)
{
    std::unique_ptr<PageEngineHost> engine(new PageEngineHost(window));
    // An engine without a view is deleted here and the caller gets null.
    if (engine->View() == nullptr)
        return nullptr;
    return std::unique_ptr<BrowserHost>(engine.release());
}

void PageEngineHost::MakeFonts()
{
    LOGFONTW base = {};
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    // Starts from the system message font, or the default GUI font when the metrics cannot be
    // read; a height of 0 becomes -12, a character height.
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
        base = metrics.lfMessageFont;
    else
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(base), &base);
    if (base.lfHeight == 0)
        base.lfHeight = -12;
    LOGFONTW fonts[kFontCount] = {base, base, base, base};
    fonts[kFontTitle].lfWeight = FW_BOLD;
    // With a base of -12: title -18, small -10 (integer division truncates). Small falls back to
    // the base when that rounds to 0.
    fonts[kFontTitle].lfHeight = base.lfHeight * 3 / 2;
    fonts[kFontLink].lfUnderline = TRUE;
    fonts[kFontSmall].lfHeight = base.lfHeight * 9 / 10 != 0 ? base.lfHeight * 9 / 10 : base.lfHeight;
    HDC dc = ::GetDC(nullptr);
    for (int i = 0; i < kFontCount; ++i)
    {
        mFonts[i] = ::CreateFontIndirectW(&fonts[i]);
        HGDIOBJ old = ::SelectObject(dc, mFonts[i] != nullptr ? mFonts[i] : ::GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW text = {};
        ::GetTextMetricsW(dc, &text);
        // Line height is the font height plus its external leading, or 16 when that is not
        // positive. A font that failed to create is measured with the default GUI font.
        mFontHeights[i] = text.tmHeight + text.tmExternalLeading > 0 ? text.tmHeight + text.tmExternalLeading : 16;
        ::SelectObject(dc, old);
    }
    ::ReleaseDC(nullptr, dc);
}

// --- navigation -------------------------------------------------------------

bool PageEngineHost::Raise(UINT message)
{
    // The copy keeps the flag alive if the handler deletes the engine. The flag is tested before
    // mView, so a deleted engine's members are never read. On false the caller must return at
    // once.
    std::shared_ptr<bool> alive = mAlive;
    ::SendMessageW(mHost, message, 0, 0);
    return *alive && mView != nullptr;
}

int PageEngineHost::Navigate(const WideString& url)
{
    // -1 only for no view or an empty URL; every other call returns 0, and its outcome comes later
    // through the host messages.
    if (mView == nullptr || url.IsEmpty())
        return -1;
    // The generation rises before the cancel, so every fetch in flight is already stale when it
    // arrives.
    const int generation = ++mGeneration;
    CancelFetches();
    ::KillTimer(mView, kRefreshTimer);
    ReleasePaint();
    mComplete = false;
    if (!Raise(kMsgBeforeNavigate) || generation != mGeneration)
        return 0; // closed, or sent elsewhere by the handler
    // The requested address is reported as the location while loading; TopArrived replaces it with
    // the answering one. The previous documents stay in mDocuments until then.
    mLocation = CutTo(url, kMaxLocationChars);
    mPendingFrames = 0;
    mFrameDocuments = 0;
    // about:blank arrives as a successful fetch with an empty scan, through the same queue, so the
    // host's events come just as asynchronously as for a real page.
    if (url.Equals(u"about:blank"))
    {
        // Completes without a fetch, as any other arrival: from the queue.
        Fetch* fetch = new Fetch();
        fetch->mView = mView;
        fetch->mGeneration = generation;
        fetch->mDocument = -1;
        fetch->mUrl = url;
        fetch->mSucceeded = true;
        mFetches.push_back(fetch);
        ::PostMessageW(mView, kViewFetchDone, 0, reinterpret_cast<LPARAM>(fetch));
        return 0;
    }
    StartFetch(-1, url);
    return 0;
}

void PageEngineHost::StartFetch(int document, const WideString& url)
{
    Fetch* fetch = new Fetch();
    fetch->mView = mView;
    fetch->mGeneration = mGeneration;
    fetch->mDocument = document;
    fetch->mUrl = url;
    // Listed before the worker is taken, so CancelFetches and Close find the fetch even when no
    // worker could start.
    mFetches.push_back(fetch);
    fetch->mWorker = TakeWorker();
    if (fetch->mWorker != nullptr)
    {
        fetch->mWorker->Post(&FetchTask, fetch, 0);
        fetch->mWorker->WakeSleeper();
    }
    else
    {
        // Ends as a fetch that failed, from the queue like any other.
        Trace(u"Built-in page engine: no worker to fetch %ls", url.Text());
        ::PostMessageW(mView, kViewFetchDone, 0, reinterpret_cast<LPARAM>(fetch));
    }
}

// Cancelled fetches stay listed; each leaves the list when its kViewFetchDone arrives.
void PageEngineHost::CancelFetches()
{
    // Their transfers end at the next progress report; what they bring is
    // dropped when it arrives (another generation).
    for (Fetch* fetch : mFetches)
    {
        if (fetch->mWorker != nullptr)
            fetch->mWorker->RequestStop();
    }
}

WorkerThread* PageEngineHost::TakeWorker()
{
    // The most recently returned idle worker is reused first.
    if (!mIdleWorkers.empty())
    {
        WorkerThread* worker = mIdleWorkers.back();
        mIdleWorkers.pop_back();
        return worker;
    }
    // Started without waiting for the thread: its first pass runs the fetch.
    WorkerThread* worker = new WorkerThread();
    if (!worker->Start(WorkerThread::kDefaultInterval, true) || !worker->Resume())
    {
        worker->Stop();
        delete worker;
        return nullptr;
    }
    return worker;
}

void PageEngineHost::ReleaseWorker(WorkerThread* worker)
{
    if (worker == nullptr)
        return;
    // A worker asked to stop (its fetch was cancelled) cannot run another.
    if (!worker->StopRequested() && mIdleWorkers.size() < kIdleFetchWorkers)
    {
        mIdleWorkers.push_back(worker);
        return;
    }
    worker->Stop();
    delete worker;
}

void PageEngineHost::FetchArrived(Fetch* arrived)
{
    // A Fetch that is not listed was already deleted by Close, so it is ignored.
    auto found = std::find(mFetches.begin(), mFetches.end(), arrived);
    if (found == mFetches.end())
        return;
    mFetches.erase(found);
    // Released before the generation test, so a cancelled fetch's worker is also stopped.
    ReleaseWorker(arrived->mWorker); // its fetch has ended
    arrived->mWorker = nullptr;
    // Held here: a handler of the events below may close the engine.
    std::unique_ptr<Fetch> fetch(arrived);
    // A stale arrival ends here; the unique_ptr deletes it.
    if (fetch->mGeneration != mGeneration)
        return;
    if (fetch->mDocument < 0)
        TopArrived(*fetch);
    else
        FrameArrived(*fetch);
}

void PageEngineHost::TopArrived(Fetch& fetch)
{
    // Taken now to detect a handler that navigates again during a Raise below.
    const int generation = mGeneration;
    std::unique_ptr<Document> top(new Document());
    top->mUrl = fetch.mFinalUrl.IsEmpty() ? fetch.mUrl : fetch.mFinalUrl;
    top->mArrived = true;
    mLocation = CutTo(top->mUrl, kMaxLocationChars);
    // Arrival of the top page is what replaces the previous page's documents and resets the
    // scroll.
    mDocuments.clear();
    mLayoutWanted = 0;
    mScroll = 0;
    const bool statusFailed = fetch.mStatus >= 400;
    // A failure keeps the top document for its address in the error layout. mFailed stops
    // FinishIfComplete, so no completion follows the navigate error.
    if (!fetch.mSucceeded || statusFailed)
    {
        top->mFailed = true;
        mFailed = true;
        if (statusFailed)
            mFailure = StringFormatter::FormatString(u"The server answered with status %d.", fetch.mStatus);
        else
            mFailure = u"The server could not be reached, or the page did not arrive.";
        Trace(u"Built-in page engine: %ls could not be loaded (status %d)", top->mUrl.Text(), fetch.mStatus);
        mDocuments.push_back(std::move(top));
        Relayout();
        Raise(kMsgNavigateError);
        return;
    }
    mFailed = false;
    top->mScan = std::move(fetch.mScan);
    mDocuments.push_back(std::move(top));
    // Holding paint keeps Relayout from invalidating until the first-paint timer fires or the page
    // completes.
    mPaintHeld = true;
    Relayout();
    if (!Raise(kMsgNavigateComplete) || generation != mGeneration)
        return;
    const PageScan& scan = mDocuments[0]->mScan;
    if (scan.mHasScripts)
    {
        Trace(u"Built-in page engine: %ls has scripts; this engine runs no page scripts", mLocation.Text());
        if (!Raise(kMsgBeforeScript) || generation != mGeneration)
            return;
    }
    if (scan.mRefreshSeconds >= 0)
    {
        // Capped at one day: 86400 s times 1000 still fits a UINT. A negative value means the page
        // asked for no refresh.
        const int seconds = std::min(scan.mRefreshSeconds, 24 * 3600);
        ::SetTimer(mView, kRefreshTimer, static_cast<UINT>(seconds) * 1000u, nullptr);
    }
    StartFrames(0);
    // A page without frames completes here, within this call. A page still waiting for frames gets
    // the first-paint timer instead.
    FinishIfComplete();
    if (mPaintHeld && mView != nullptr && generation == mGeneration)
        ::SetTimer(mView, kFirstPaintTimer, kFirstPaintDelay, nullptr);
}

void PageEngineHost::StartFrames(int document)
{
    const int depth = mDocuments[document]->mDepth + 1;
    const std::vector<WideString> frames = mDocuments[document]->mScan.mFrames;
    for (const WideString& source : frames)
    {
        // Past the depth or total-document limit, the remaining frames of this document are all
        // skipped, not just the current one.
        if (depth > kPageEngineMaxFrameDepth || mFrameDocuments >= kPageEngineMaxFrameDocuments)
        {
            Trace(u"Built-in page engine: frames of %ls not followed (too deep or too many)",
                  mDocuments[document]->mUrl.Text());
            return;
        }
        const WideString url = ResolvePageUrl(mDocuments[document]->mUrl, source);
        if (url.IsEmpty())
            continue;
        std::unique_ptr<Document> frame(new Document());
        frame->mUrl = url;
        frame->mDepth = depth;
        const int index = static_cast<int>(mDocuments.size());
        mDocuments.push_back(std::move(frame));
        // The parent lists its frames in source order, so layout and parameter collection walk
        // them in that order.
        mDocuments[document]->mFrames.push_back(index);
        ++mPendingFrames;
        ++mFrameDocuments;
        StartFetch(index, url);
    }
}

void PageEngineHost::FrameArrived(Fetch& fetch)
{
    const int generation = mGeneration;
    // A document index beyond the current list is ignored.
    if (fetch.mDocument >= static_cast<int>(mDocuments.size()))
        return;
    Document& frame = *mDocuments[fetch.mDocument];
    if (!fetch.mFinalUrl.IsEmpty())
        frame.mUrl = fetch.mFinalUrl;
    frame.mArrived = true;
    // A failed frame counts as arrived too, so the page can still complete. Frames nested in it
    // are counted before FinishIfComplete runs.
    --mPendingFrames;
    if (fetch.mSucceeded && fetch.mStatus < 400)
    {
        frame.mScan = std::move(fetch.mScan);
        if (frame.mScan.mHasScripts)
            Trace(u"Built-in page engine: %ls has scripts; this engine runs no page scripts", frame.mUrl.Text());
        StartFrames(fetch.mDocument);
    }
    else
    {
        frame.mFailed = true;
        Trace(u"Built-in page engine: frame %ls could not be loaded (status %d)", frame.mUrl.Text(), fetch.mStatus);
    }
    // While loading only what shows is laid out: a frame below it changes
    // nothing on the screen until the page is complete.
    if (!mLayoutValid || !mLayoutCut)
        Relayout();
    // The host gets a document-complete for each frame as it arrives, and one more for the whole
    // page from FinishIfComplete.
    if (!Raise(kMsgDocumentComplete) || generation != mGeneration)
        return;
    FinishIfComplete();
}

void PageEngineHost::FinishIfComplete()
{
    // Complete needs a top page that arrived without failure and no frame pending, and it happens
    // once per navigation.
    if (mComplete || mFailed || mPendingFrames > 0 || mDocuments.empty() || !mDocuments[0]->mArrived)
        return;
    mComplete = true;
    ReleasePaint();
    Relayout(); // the whole page now
    Raise(kMsgDocumentComplete);
}

WideString PageEngineHost::GetLocationURL()
{
    return mView != nullptr ? mLocation : WideString();
}

bool PageEngineHost::IsDocumentComplete()
{
    return mView != nullptr && mComplete;
}

void PageEngineHost::RefreshPage()
{
    if (mView != nullptr && !mLocation.IsEmpty())
        Navigate(WideString(mLocation));
}

void PageEngineHost::Resize(int width, int height)
{
    if (mView != nullptr)
        ::MoveWindow(mView, 0, 0, width, height, TRUE);
}

void PageEngineHost::CollectParams(const WideString& tag, std::vector<PageParam>& pairs)
{
    WideString lower(tag);
    lower.ToLower();
    // Only the tag "param" is answered, in any case.
    if (mView == nullptr || lower != u"param" || mDocuments.empty())
        return;
    // Each pair costs its name plus its value plus 2 units of kParamBufferChars: name "size" with
    // value "800" costs 9.
    int budget = kParamBufferChars;
    bool full = false;
    CollectFrom(0, pairs, budget, full);
}

// Depth first: the document's own pairs, then those of its first kMaxFramesPerCollection frames.
// The first pair over budget sets `full`, and nothing after it is collected anywhere. Documents
// not arrived or failed add nothing.
void PageEngineHost::CollectFrom(int document, std::vector<PageParam>& pairs, int& budget, bool& full) const
{
    const Document& source = *mDocuments[document];
    if (!source.mArrived || source.mFailed)
        return;
    for (const PageParam& param : source.mScan.mParams)
    {
        PageParam pair{CutTo(param.mName, kMaxParamChars), CutTo(param.mValue, kMaxParamChars)};
        const int cost = pair.mName.Length() + pair.mValue.Length() + 2;
        if (cost > budget)
        {
            full = true;
            return;
        }
        budget -= cost;
        pairs.push_back(std::move(pair));
    }
    const int frames = std::min(static_cast<int>(source.mFrames.size()), kMaxFramesPerCollection);
    for (int i = 0; i < frames && !full; ++i)
        CollectFrom(source.mFrames[i], pairs, budget, full);
}

bool PageEngineHost::TranslateAccelerator(MSG& message)
{
    if (mView == nullptr || message.message != WM_KEYDOWN)
        return false;
    // No history: Backspace, Left and Right navigate nowhere.
    return message.wParam == VK_BACK || message.wParam == VK_LEFT || message.wParam == VK_RIGHT;
}

void PageEngineHost::Close()
{
    if (mView == nullptr)
        return;
    // The generation rises so that any Raise caller still running sees the page replaced.
    ++mGeneration;
    for (Fetch* fetch : mFetches)
    {
        if (fetch->mWorker != nullptr)
            fetch->mWorker->RequestStop();
    }
    // Busy and idle workers are all stopped and deleted with their fetches. A kViewFetchDone still
    // queued is then answered by ViewProc, because the view's engine pointer is cleared below.
    for (Fetch* fetch : mFetches)
    {
        if (fetch->mWorker != nullptr)
        {
            fetch->mWorker->Stop();
            delete fetch->mWorker;
        }
        delete fetch;
    }
    mFetches.clear();
    for (WorkerThread* worker : mIdleWorkers)
    {
        worker->Stop();
        delete worker;
    }
    mIdleWorkers.clear();
    HWND view = mView;
    // mView is null before the window goes, so Raise and every method treat the engine as closed
    // during DestroyWindow.
    mView = nullptr;
    ::KillTimer(view, kRefreshTimer);
    ::KillTimer(view, kFirstPaintTimer);
    ::SetWindowLongPtrW(view, GWLP_USERDATA, 0);
    ::DestroyWindow(view);
    mDocuments.clear();
    mLines.clear();
    mComplete = false;
}

const void* PageEngineHost::Container() const
{
    return this;
}

// The same object every time; its AddRef changes nothing.
IDispatch* PageEngineHost::External()
{
    mExternal.AddRef();
    return &mExternal;
}

// --- layout and painting ----------------------------------------------------

void PageEngineHost::Relayout()
{
    // Only marks the layout stale. While paint is held no repaint is asked for, though a WM_PAINT
    // from elsewhere still lays out.
    mLayoutValid = false;
    if (mView != nullptr && !mPaintHeld)
        ::InvalidateRect(mView, nullptr, FALSE);
}

void PageEngineHost::ReleasePaint()
{
    if (!mPaintHeld)
        return;
    mPaintHeld = false;
    if (mView != nullptr)
        ::KillTimer(mView, kFirstPaintTimer);
}

void PageEngineHost::EnsureLayout()
{
    if (mLayoutValid || mView == nullptr)
        return;
    mLayoutValid = true;
    const bool bar = mOptions.mScrollBars;
    const bool hasBar = (::GetWindowLongPtrW(mView, GWL_STYLE) & WS_VSCROLL) != 0;
    // The scroll bar is shown or hidden to match the option before the client area is measured,
    // since it changes the width text wraps to.
    if (bar != hasBar)
        ::ShowScrollBar(mView, SB_VERT, bar ? TRUE : FALSE); // sizes the client area again
    RECT client = {};
    ::GetClientRect(mView, &client);
    mWidth = client.right;
    mHeight = client.bottom;
    mLines.clear();
    mLinks.clear();
    // While the page is loading only what shows is laid out; the whole page
    // is once it is complete.
    mLayoutLimit = mComplete || mFailed ? INT_MAX : std::max(mScroll, mLayoutWanted) + mHeight + mHeight / 2;
    mLayoutCut = false;
    HDC dc = ::GetDC(mView);
    int y = kMargin;
    // With no documents yet, the title and address show while a location exists; a view never
    // navigated stays blank.
    if (mDocuments.empty())
    {
        if (!mLocation.IsEmpty())
        {
            LayOutText(dc, u"Loading\u2026", kFontTitle, kTitleColor, -1, y, 0);
            LayOutText(dc, mLocation, kFontSmall, kAddressColor, -1, y, 0);
        }
    }
    else if (mFailed)
    {
        LayOutText(dc, u"This page cannot be shown", kFontTitle, kErrorColor, -1, y, 0);
        LayOutText(dc, mDocuments[0]->mUrl, kFontSmall, kAddressColor, -1, y, 0);
        y += mFontHeights[kFontText] / 2;
        LayOutText(dc, mFailure, kFontText, kTextColor, -1, y, 0);
    }
    else
    {
        LayOutDocument(dc, 0, y);
    }
    ::ReleaseDC(mView, dc);
    // Content height is the last y plus the bottom margin; the scroll range comes from it.
    mContentHeight = y + kMargin;
    UpdateScrollBar();
}

void PageEngineHost::LayOutDocument(HDC dc, int document, int& y)
{
    // A document that starts below the limit is skipped whole, and the layout is marked cut so a
    // later scroll lays out further.
    if (y > mLayoutLimit)
    {
        mLayoutCut = true;
        return;
    }
    const Document& page = *mDocuments[document];
    // Indent is 16 per depth, at most a quarter of the width: depth 2 gives 32 unless the view is
    // narrower than 128.
    const int indent = std::min(page.mDepth * kFrameIndent, mWidth / 4);
    if (document != 0)
    {
        y += mFontHeights[kFontText] / 2;
        Line rule;
        rule.mY = y;
        rule.mX = kMargin + indent;
        rule.mWidth = std::max(0, mWidth - 2 * kMargin - indent);
        rule.mHeight = 1;
        rule.mFont = -1;
        rule.mColor = kRuleColor;
        mLines.push_back(rule);
        y += mFontHeights[kFontText] / 2;
        LayOutText(dc, WideString(u"Frame: ") += page.mUrl, kFontSmall, kAddressColor, -1, y, indent);
        // A frame not yet arrived, or failed, shows a placeholder after its label and no title,
        // text or nested frames.
        if (!page.mArrived)
        {
            LayOutText(dc, u"Loading\u2026", kFontText, kAddressColor, -1, y, indent);
            return;
        }
        if (page.mFailed)
        {
            LayOutText(dc, u"This frame cannot be shown.", kFontText, kErrorColor, -1, y, indent);
            return;
        }
    }
    const PageScan& scan = page.mScan;
    if (!scan.mTitle.IsEmpty())
        LayOutText(dc, scan.mTitle, kFontTitle, kTitleColor, -1, y, indent);
    if (document == 0)
        LayOutText(dc, page.mUrl, kFontSmall, kAddressColor, -1, y, indent);
    // Links are drawn where their text stands in the page's text; those whose
    // text cannot be found there (or that have none) are listed after it.
    std::vector<TextSpan> spans;
    std::vector<int> listed;
    const _char* text = scan.mText.Text();
    const int length = scan.mText.Length();
    int cursor = 0;
    for (const PageLink& link : scan.mLinks)
    {
        const int index = static_cast<int>(mLinks.size());
        // Every link of the document gets an mLinks entry, found in the text or not, so its index
        // is the entries before it plus its position: 5 earlier entries and 3 links give indices
        // 5, 6 and 7.
        mLinks.push_back({document, static_cast<int>(&link - scan.mLinks.data())});
        const _char* needle = link.mText.Text();
        const int size = link.mText.Length();
        // Each search starts after the previous match, so spans come out in order and never
        // overlap, as AddLinePieces' binary search needs. A link whose text appears only before
        // the cursor is listed at the end.
        const _char* found = size > 0 ? std::search(text + cursor, text + length, needle, needle + size) : nullptr;
        if (found == nullptr || found == text + length)
        {
            listed.push_back(static_cast<int>(&link - scan.mLinks.data()));
            continue;
        }
        const int start = static_cast<int>(found - text);
        spans.push_back({start, start + size, index});
        cursor = start + size;
    }
    const int firstLink = static_cast<int>(mLinks.size() - scan.mLinks.size());
    if (!scan.mText.IsEmpty())
    {
        y += mFontHeights[kFontText] / 2;
        LayOutText(dc, scan.mText, kFontText, kTextColor, -1, y, indent, &spans);
    }
    if (!listed.empty())
    {
        y += mFontHeights[kFontText] / 2;
        for (int i : listed)
        {
            const PageLink& link = scan.mLinks[i];
            LayOutText(dc, link.mText.IsEmpty() ? link.mHref : link.mText, kFontLink, kLinkColor, firstLink + i, y,
                       indent);
        }
    }
    // Nested frames come after the document's own text and listed links, each laid out depth
    // first.
    for (int frame : page.mFrames)
        LayOutDocument(dc, frame, y);
}

void PageEngineHost::LayOutText(HDC dc, const WideString& text, int font, COLORREF color, int link, int& y, int indent,
                                const std::vector<TextSpan>* spans)
{
    HGDIOBJ old = ::SelectObject(dc, mFonts[font]);
    const int left = kMargin + indent;
    // At least 40 pixels of room, so even a very narrow view can break lines.
    const int room = std::max(mWidth - kMargin - left, 40);
    const int height = mFontHeights[font];
    const _char* units = text.Text();
    const int length = text.Length();
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    // A line's worth plus half, plus 16: 600 pixels of room with an average width of 6 gives 166
    // units, never more than 4096.
    const int guess = std::min(room / std::max<int>(metrics.tmAveCharWidth, 1) * 3 / 2 + 16, kMeasureChunk);
    std::vector<int> widths;
    int start = 0;
    // The `<=` gives text ending in a newline a last empty paragraph. Each empty paragraph,
    // including that of an empty text, adds half a line.
    while (start <= length && y <= mLayoutLimit)
    {
        int end = start;
        while (end < length && units[end] != u'\n')
            ++end;
        // One paragraph: [start, end).
        int position = start;
        if (position == end)
            y += height / 2;
        while (position < end)
        {
            if (y > mLayoutLimit)
            {
                mLayoutCut = true;
                break;
            }
            // Measure a little more than a line holds (more only when it all
            // fits): the cost of a line stays that of its own text.
            int chunk = std::min(end - position, guess);
            int fit = 0;
            SIZE size = {};
            for (;;)
            {
                // A chunk that fits whole doubles until text no longer fits or the paragraph ends,
                // so a long paragraph is never measured all at once for one line.
                widths.resize(static_cast<std::size_t>(chunk));
                ::GetTextExtentExPointW(dc, AsWide(units + position), chunk, room, &fit, widths.data(), &size);
                if (fit < chunk || chunk == end - position)
                    break;
                chunk = std::min(end - position, chunk * 2);
            }
            int take = fit;
            if (fit < end - position)
            {
                // Break after the last blank that fits; a word longer than the
                // line is cut where the line ends.
                int blank = position + fit;
                while (blank > position && units[blank] != u' ')
                    --blank;
                // With no blank that fits, the line takes what fits, and at least one unit, so the
                // loop always advances.
                take = blank > position ? blank - position : std::max(fit, 1);
            }
            // The extents are cumulative, so the width of `take` units is widths[take - 1]. When
            // `take` exceeds `fit` (one unit that does not fit), it is measured instead.
            const int takenWidth = take <= fit && take > 0 ? widths[static_cast<std::size_t>(take - 1)] : -1;
            Line line;
            line.mY = y;
            line.mX = left;
            line.mHeight = height;
            line.mFont = font;
            line.mColor = color;
            line.mLink = link;
            if (spans != nullptr && !spans->empty())
            {
                AddLinePieces(dc, units, position, take, line, *spans);
            }
            else
            {
                line.mText = WideString(units + position, take);
                line.mWidth = takenWidth;
                if (takenWidth < 0)
                {
                    SIZE drawn = {};
                    ::GetTextExtentPoint32W(dc, AsWide(units + position), take, &drawn);
                    line.mWidth = drawn.cx;
                }
                mLines.push_back(std::move(line));
            }
            y += height;
            position += take;
            // Blanks at a line break are dropped rather than starting the next line.
            while (position < end && units[position] == u' ')
                ++position;
        }
        start = end + 1;
    }
    ::SelectObject(dc, old);
}

// One wrapped line of text with links in it: a piece per run of plain text
// and per link, each placed after the width of what precedes it (the link
// font only adds an underline, so the widths agree with the wrapping).
void PageEngineHost::AddLinePieces(HDC dc, const _char* units, int position, int take, Line& line,
                                   const std::vector<TextSpan>& spans)
{
    const int end = position + take;
    // Finds the first span ending after the line's start; spans are sorted and disjoint.
    auto span = std::lower_bound(spans.begin(), spans.end(), position,
                                 [](const TextSpan& item, int at) { return item.mEnd <= at; });
    int at = position;
    while (at < end)
    {
        int pieceEnd = end;
        int link = -1;
        if (span != spans.end() && span->mStart <= at)
        {
            pieceEnd = std::min(end, span->mEnd);
            link = span->mLink;
        }
        else if (span != spans.end() && span->mStart < end)
        {
            pieceEnd = span->mStart;
        }
        Line piece = line;
        SIZE before = {};
        ::GetTextExtentPoint32W(dc, AsWide(units + position), at - position, &before);
        SIZE drawn = {};
        ::GetTextExtentPoint32W(dc, AsWide(units + at), pieceEnd - at, &drawn);
        piece.mX = line.mX + before.cx;
        piece.mWidth = drawn.cx;
        piece.mText = WideString(units + at, pieceEnd - at);
        if (link >= 0)
        {
            piece.mFont = kFontLink;
            piece.mColor = kLinkColor;
            piece.mLink = link;
        }
        mLines.push_back(std::move(piece));
        at = pieceEnd;
        if (span != spans.end() && at >= span->mEnd)
            ++span;
    }
}

void PageEngineHost::UpdateScrollBar()
{
    // Scroll is clamped to 0 through content height minus view height. Without scroll bars it is
    // always 0.
    const int most = std::max(0, mContentHeight - mHeight);
    if (!mOptions.mScrollBars)
        mScroll = 0;
    mScroll = std::min(std::max(mScroll, 0), most);
    if (!mOptions.mScrollBars)
        return;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    // SIF_DISABLENOSCROLL keeps a bar that has nothing to scroll visible but disabled.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = std::max(mContentHeight - 1, 0);
    info.nPage = static_cast<UINT>(std::max(mHeight, 0));
    info.nPos = mScroll;
    ::SetScrollInfo(mView, SB_VERT, &info, TRUE);
}

void PageEngineHost::ScrollTo(int position)
{
    // Without scroll bars nothing scrolls: keys, wheel and bar all stop here.
    if (!mOptions.mScrollBars)
        return;
    EnsureLayout();
    if (mLayoutCut && position > mScroll)
    {
        // Scrolling into a page still loading: lay out down to there first.
        mLayoutWanted = position;
        mLayoutValid = false;
        EnsureLayout();
    }
    const int most = std::max(0, mContentHeight - mHeight);
    position = std::min(std::max(position, 0), most);
    if (position == mScroll)
        return;
    mScroll = position;
    ::SetScrollPos(mView, SB_VERT, mScroll, TRUE);
    ::InvalidateRect(mView, nullptr, FALSE);
}

void PageEngineHost::Paint(HDC target)
{
    ++mPaintCount;
    RECT client = {};
    ::GetClientRect(mView, &client);
    // Drawn off screen and copied in one blit; with WM_ERASEBKGND answered as done, the view never
    // shows a half-drawn page.
    HDC dc = ::CreateCompatibleDC(target);
    HBITMAP bitmap =
        ::CreateCompatibleBitmap(target, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
    HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
    HBRUSH background = ::CreateSolidBrush(kBackground);
    ::FillRect(dc, &client, background);
    ::DeleteObject(background);
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = ::SelectObject(dc, mFonts[kFontText]);
    // Lines are in y order: skip to the first one that shows.
    auto first = std::lower_bound(mLines.begin(), mLines.end(), mScroll,
                                  [](const Line& line, int top) { return line.mY + line.mHeight <= top; });
    for (auto line = first; line != mLines.end() && line->mY - mScroll < client.bottom; ++line)
    {
        const int y = line->mY - mScroll;
        if (line->mFont < 0)
        {
            RECT rule = {line->mX, y, line->mX + line->mWidth, y + 1};
            HBRUSH brush = ::CreateSolidBrush(line->mColor);
            ::FillRect(dc, &rule, brush);
            ::DeleteObject(brush);
            continue;
        }
        ::SelectObject(dc, mFonts[line->mFont]);
        ::SetTextColor(dc, line->mColor);
        ::TextOutW(dc, line->mX, y, AsWide(line->mText.Text()), line->mText.Length());
    }
    ::SelectObject(dc, oldFont);
    ::BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
}

int PageEngineHost::LinkAt(int x, int y)
{
    EnsureLayout();
    // Client y becomes page y by adding the scroll. Returns -1 when no link line covers the point.
    const int top = y + mScroll;
    for (const Line& line : mLines)
    {
        if (line.mLink >= 0 && top >= line.mY && top < line.mY + line.mHeight && x >= line.mX &&
            x < line.mX + line.mWidth)
            return line.mLink;
    }
    return -1;
}

bool PageEngineHost::LinkRect(int index, RECT& rect)
{
    if (mView == nullptr)
        return false;
    EnsureLayout();
    for (const Line& line : mLines)
    {
        if (line.mLink != index)
            continue;
        const int y = line.mY - mScroll;
        // Only a link's first line counts, and only when that line is wholly inside the view.
        if (y < 0 || y + line.mHeight > mHeight)
            return false;
        rect = {line.mX, y, line.mX + line.mWidth, y + line.mHeight};
        return true;
    }
    return false;
}

void PageEngineHost::FollowLink(int link)
{
    if (link < 0 || link >= static_cast<int>(mLinks.size()))
        return;
    const LinkPlace place = mLinks[link];
    if (place.mDocument >= static_cast<int>(mDocuments.size()))
        return;
    const Document& page = *mDocuments[place.mDocument];
    if (place.mLink >= static_cast<int>(page.mScan.mLinks.size()))
        return;
    // Resolved against the address of the document holding the link, so a link in a frame is
    // resolved against the frame's own address and then replaces the whole page.
    const WideString url = ResolvePageUrl(page.mUrl, page.mScan.mLinks[place.mLink].mHref);
    if (url.StartsWith(u"javascript:", false))
    {
        Trace(u"Built-in page engine: a script link is not followed (this engine runs no page scripts)");
        return;
    }
    if (url.IsEmpty())
        return;
    Navigate(url);
}

LRESULT CALLBACK PageEngineHost::ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE)
    {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    PageEngineHost* engine = reinterpret_cast<PageEngineHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // During CreateWindowExW mView is still null, and after Close it is null again, so those
    // messages get default handling.
    if (engine == nullptr || engine->mView != window)
    {
        if (message == kViewFetchDone)
            return 0; // the engine is closing and releases the fetch itself
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return engine->HandleView(message, wparam, lparam);
}

LRESULT PageEngineHost::HandleView(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message)
    {
    case kViewFetchDone:
        FetchArrived(reinterpret_cast<Fetch*>(lparam));
        return 0;
    case WM_TIMER:
        if (wparam == kFirstPaintTimer)
        {
            ReleasePaint();
            Relayout();
            return 0;
        }
        if (wparam == kRefreshTimer)
        {
            ::KillTimer(mView, kRefreshTimer);
            WideString target = mLocation;
            if (!mDocuments.empty() && !mDocuments[0]->mScan.mRefreshUrl.IsEmpty())
            {
                const WideString resolved = ResolvePageUrl(mDocuments[0]->mUrl, mDocuments[0]->mScan.mRefreshUrl);
                if (!resolved.IsEmpty())
                    target = resolved;
            }
            Navigate(target);
        }
        return 0;
    case WM_SIZE:
        mWidth = LOWORD(lparam);
        mHeight = HIWORD(lparam);
        Relayout();
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(mView, &paint);
        EnsureLayout();
        Paint(dc);
        ::EndPaint(mView, &paint);
        return 0;
    }
    case WM_VSCROLL: {
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = SIF_ALL;
        ::GetScrollInfo(mView, SB_VERT, &info);
        const int line = mFontHeights[kFontText];
        int position = mScroll;
        switch (LOWORD(wparam))
        {
        case SB_LINEUP:
            position -= line;
            break;
        case SB_LINEDOWN:
            position += line;
            break;
        case SB_PAGEUP:
            // A page is the view height less one line, but at least one line: 600 with 16-pixel
            // lines gives 584.
            position -= std::max(mHeight - line, line);
            break;
        case SB_PAGEDOWN:
            position += std::max(mHeight - line, line);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // nTrackPos carries the full 32-bit position while the thumb is dragged.
            position = info.nTrackPos;
            break;
        case SB_TOP:
            position = 0;
            break;
        case SB_BOTTOM:
            // Content height is beyond the last scroll position; ScrollTo clamps it to the bottom.
            position = mContentHeight;
            break;
        default:
            break;
        }
        ScrollTo(position);
        return 0;
    }
    case WM_MOUSEWHEEL: {
        const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
        // A positive delta (wheel forward) scrolls up.
        ScrollTo(mScroll - delta * kWheelLines * mFontHeights[kFontText] / WHEEL_DELTA);
        return 0;
    }
    case WM_KEYDOWN: {
        const int line = mFontHeights[kFontText];
        const int page = std::max(mHeight - line, line);
        switch (wparam)
        {
        case VK_UP:
            ScrollTo(mScroll - line);
            return 0;
        case VK_DOWN:
            ScrollTo(mScroll + line);
            return 0;
        case VK_PRIOR:
            ScrollTo(mScroll - page);
            return 0;
        case VK_NEXT:
        case VK_SPACE:
            ScrollTo(mScroll + page);
            return 0;
        case VK_HOME:
            ScrollTo(0);
            return 0;
        case VK_END:
            ScrollTo(mContentHeight);
            return 0;
        default:
            break;
        }
        // Keys not handled here fall through to DefWindowProcW.
        break;
    }
    case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT)
        {
            POINT point = {};
            ::GetCursorPos(&point);
            ::ScreenToClient(mView, &point);
            ::SetCursor(::LoadCursorW(nullptr, LinkAt(point.x, point.y) >= 0 ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        ::SetFocus(mView);
        mPressedLink = LinkAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_LBUTTONUP: {
        const int link = LinkAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        // A link is followed only when both press and release land on it.
        const bool follow = link >= 0 && link == mPressedLink;
        mPressedLink = -1;
        if (follow)
            FollowLink(link);
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(mView, message, wparam, lparam);
}

} // namespace Nimbo
