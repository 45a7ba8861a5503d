// The built-in page engine against the loopback web server (run under Wine by
// bench/page-engine-bench.sh):
//
//   engine     Navigate of a 200 KB page with three frames (20 KB each) to
//              the top document's completion: the engine's fetches on its
//              workers, the system cookie store asked before each request,
//              the scans, the events to the host window;
//   fetch      the same four documents with the transfer layer alone, the
//              way the engine fetches them: the page, then its three frames
//              side by side (one thread each), each on a fresh handle;
//   click      from a click on a link (button down and up sent to the view)
//              to the end of the first paint of the page it leads to.
//
// Engine and fetch are timed in alternation; the figures are medians. Prints
// one JSON object.
//
//   nimbo_pagebench --port PORT [--repetitions N]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include <memory>

#include "web/PageEngine.h"

#include "Common/Memory.h"
#include "Platform/WebTransfer.h"

using namespace Nimbo;

namespace
{

// Builds a portal page with three iframes, an 8 KB target page and a one-link page on the loopback
// server, then each repetition times a plain transfer-layer fetch of the portal and its frames, an
// engine navigation to document completion, and a click through to the target's first paint.
// HostProc writes into the shared gHost the paint count when a navigation completes and the time
// the document completes, and Pump runs the message loop until a predicate on that state holds or
// a deadline passes. Results are medians in microseconds, and any failed run ends the program with
// exit code 1 and no JSON.
constexpr std::size_t kPageBytes = 200 * 1024;
constexpr std::size_t kFrameBytes = 20 * 1024;

double Now()
{
    // The frequency is read once, on the first call, through a function-local static, so each
    // later call costs one counter read.
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Takes the vector by value so sorting leaves the caller's samples alone; for an even count it
// picks the upper middle, e.g. sorted {1,2,3,4} gives values[2] = 3, and an empty vector gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string gBase;

std::string Url(const std::string& path)
{
    return gBase + path;
}

// Each byte becomes one UTF-16 unit unchanged, so the text is expected to be ASCII, as the URLs
// built here are.
WideString Wide(const std::string& text)
{
    std::u16string units(text.begin(), text.end());
    return WideString(units.c_str());
}

// Reports every byte as consumed so curl keeps going while the server's reply is thrown away.
size_t Ignore(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Success needs both a completed transfer and HTTP status 200; the body goes out as raw POST data
// with an explicit size, so it may hold any bytes.
bool Put(const std::string& name, const std::string& body)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return false;
    const std::string url = Url("/_put/" + name);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Ignore);
    const bool sent = curl_easy_perform(curl) == CURLE_OK;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    return sent && code == 200;
}

// Readable filler: paragraphs of words, links now and then.
std::string Filler(std::size_t bytes, const char* title, const std::string& extra)
{
    // Grows by whole paragraphs until it reaches at least bytes, so the page ends slightly over
    // the target plus the closing tags; each paragraph carries one relative link to /news/N.
    std::string html = "<html><head><title>" + std::string(title) + "</title></head><body>" + extra;
    int paragraph = 0;
    while (html.size() < bytes)
    {
        html += "<p>Paragraph " + std::to_string(paragraph) +
                ": the servers of this region are open, pick one and press play; news of the week and the "
                "patch notes follow below, with the <a href=\"/news/" +
                std::to_string(paragraph) + "\">full story</a> a click away.</p>\n";
        ++paragraph;
    }
    return html + "</body></html>";
}

struct Host
{
    PageEngineHost* mEngine = nullptr;
    // -1 means no navigation completion seen yet; Click sets it back to -1 before each click.
    int mPaintsAtArrival = -1;
    double mCompleteAt = 0; // when the top document's completion was raised
};
Host gHost;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The paint count at navigation completion is the baseline against which Click detects the new
    // page's first paint.
    if (message == kMsgNavigateComplete && gHost.mEngine != nullptr)
        gHost.mPaintsAtArrival = gHost.mEngine->PaintCount();
    // A completion message stamps the time only when the engine also reports the document
    // complete.
    if (message == kMsgDocumentComplete && gHost.mEngine != nullptr && gHost.mEngine->IsDocumentComplete())
        gHost.mCompleteAt = Now();
    // Messages in this notification range are answered with 0 here instead of going to
    // DefWindowProc.
    if (message >= kMsgBeforeNavigate && message <= kMsgBeforeScript)
        return 0;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Drains every queued message before testing done, so the predicate sees state the handlers just
// set; between rounds it waits up to 1 ms or until input arrives, and returns false once the
// deadline (20 s by default) passes.
template <typename Predicate> bool Pump(Predicate done, double seconds = 20.0)
{
    const double end = Now() + seconds;
    for (;;)
    {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done())
            return true;
        if (Now() > end)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

double EngineLoad(PageEngineHost& engine, const std::string& url)
{
    // Cleared first so a completion stamp left by an earlier load cannot end this wait; the result
    // is seconds from Navigate to completion, or -1 on timeout.
    gHost.mCompleteAt = 0;
    const double start = Now();
    engine.Navigate(Wide(url));
    if (!Pump([&] { return gHost.mCompleteAt != 0; }))
        return -1.0;
    return gHost.mCompleteAt - start;
}

bool FetchOne(const std::string& url)
{
    ByteBuffer body;
    float progress = 0.0f;
    const WideString wide = Wide(url);
    // Success is judged by the progress value reaching exactly 1.0 together with a non-empty body.
    DownloadToBuffer(wide.Text(), &body, kPageEngineFetchTimeout, 0, kWebRangeToEnd, nullptr, u"", &progress);
    return ReadProgress(&progress) == 1.0f && body.Size() > 0;
}

double FetchAll(const std::string& page, const std::vector<std::string>& frames)
{
    const double start = Now();
    if (!FetchOne(page))
        return -1.0;
    std::vector<std::thread> threads;
    // Room for eight results, so frames must number at most eight; each thread writes only its own
    // slot and join makes the writes visible before they are read.
    bool ok[8] = {};
    for (std::size_t i = 0; i < frames.size(); ++i)
        threads.emplace_back([&, i] { ok[i] = FetchOne(frames[i]); });
    for (std::thread& thread : threads)
        thread.join();
    // The time is taken before the results are checked; any failed frame turns the whole
    // measurement into -1.
    const double took = Now() - start;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!ok[i])
            return -1.0;
    return took;
}

double Click(PageEngineHost& engine, const std::string& from)
{
    // The link page's load is not timed; UpdateWindow then flushes its pending paint so that paint
    // is not counted as the target's.
    if (EngineLoad(engine, from) < 0)
        return -1.0;
    ::UpdateWindow(engine.View());
    RECT rect = {};
    if (!engine.LinkRect(0, rect))
        return -1.0;
    // The centre of link 0 is packed as mouse coordinates, e.g. rect (10,20)-(110,40) gives
    // (60,30).
    const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    gHost.mPaintsAtArrival = -1;
    const double start = Now();
    ::SendMessageW(engine.View(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(engine.View(), WM_LBUTTONUP, 0, at);
    const bool painted = Pump([&] {
        // Done needs three things at once: the navigation completed, at least one paint after it,
        // and the document complete.
        return gHost.mPaintsAtArrival >= 0 && engine.PaintCount() > gHost.mPaintsAtArrival &&
               engine.IsDocumentComplete();
    });
    const double took = Now() - start;
    return painted ? took : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 15;
    int port = 0;
    for (int i = 1; i < argc; ++i)
    {
        // Unknown arguments are skipped, and a repetition count that is zero, negative or not a
        // number becomes 1.
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            port = std::atoi(argv[++i]);
    }
    if (port <= 0)
    {
        std::fprintf(stderr, "pagebench: --port PORT of tests/servers/web_server.py is needed\n");
        return 2;
    }
    gBase = "http://127.0.0.1:" + std::to_string(port);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The process id in each name keeps separate runs from overwriting each other's pages on the
    // server.
    const std::string id = std::to_string(::GetCurrentProcessId());
    std::vector<std::string> frames;
    std::string frameTags;
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "bench-frame" + std::to_string(i) + "-" + id;
        // Each frame carries a param tag with its index, so the three documents differ.
        if (!Put(name, Filler(kFrameBytes, "Frame", "<param name=\"frame\" value=\"" + std::to_string(i) + "\">")))
        {
            std::fprintf(stderr, "pagebench: the server took no page\n");
            return 1;
        }
        frames.push_back(Url("/file/" + name + "?type=html"));
        // The iframe sources are the same paths fetched in frames, so engine and fetch ask for the
        // same URLs.
        frameTags += "<iframe src=\"/file/" + name + "?type=html\"></iframe>";
    }
    const std::string pageName = "bench-page-" + id;
    const std::string targetName = "bench-target-" + id;
    if (!Put(pageName, Filler(kPageBytes, "Portal", frameTags)) ||
        !Put(targetName, Filler(8 * 1024, "Server list", "")))
    {
        std::fprintf(stderr, "pagebench: the server took no page\n");
        return 1;
    }
    const std::string page = Url("/file/" + pageName + "?type=html");
    const std::string linkName = "bench-links-" + id;
    // One link only, which is why Click asks for link 0; it leads to the 8 KB target page.
    Put(linkName, "<title>Links</title><p><a href=\"/file/" + targetName + "?type=html\">Server list</a></p>");
    const std::string links = Url("/file/" + linkName + "?type=html");

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PageBenchHost";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Page bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                    800, 600, nullptr, nullptr, windowClass.hInstance, nullptr);
    std::unique_ptr<BrowserHost> host = CreatePageEngineHost(window);
    if (host == nullptr)
    {
        std::fprintf(stderr, "pagebench: no page engine\n");
        return 1;
    }
    // The cast takes the created host to be a PageEngineHost, whose view, links and paint count
    // the benchmark uses.
    PageEngineHost& engine = *static_cast<PageEngineHost*>(host.get());
    gHost.mEngine = &engine;

    // Warm-up: connections, the cookie store, the fonts.
    EngineLoad(engine, page);
    FetchAll(page, frames);

    std::vector<double> engineTimes, fetchTimes, clickTimes;
    // Each repetition runs fetch, engine and click in that order; one failed measurement aborts
    // the whole run.
    for (int r = 0; r < repetitions; ++r)
    {
        const double fetched = FetchAll(page, frames);
        const double loaded = EngineLoad(engine, page);
        const double clicked = Click(engine, links);
        if (fetched < 0 || loaded < 0 || clicked < 0)
        {
            std::fprintf(stderr, "pagebench: a run failed (fetch %.6f, engine %.6f, click %.6f)\n", fetched, loaded,
                         clicked);
            return 1;
        }
        // Seconds become microseconds for the JSON fields.
        fetchTimes.push_back(fetched * 1e6);
        engineTimes.push_back(loaded * 1e6);
        clickTimes.push_back(clicked * 1e6);
    }
    // The engine host is released while its parent window still exists.
    host.reset();
    ::DestroyWindow(window);
    std::printf("{\"engine_us\": %.1f, \"fetch_us\": %.1f, \"click_us\": %.1f, \"repetitions\": %d}\n",
                Median(engineTimes), Median(fetchTimes), Median(clickTimes), repetitions);
    return 0;
}
