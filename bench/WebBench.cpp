// Web transfer throughput on loopback: a large generated body into a buffer
// and into a file, each next to plain libcurl reading the same URL into a
// discarding callback ("<name>@curl_easy").
//
// The server: NIMBO_WEB_BENCH_BASE ("http://127.0.0.1:PORT"), else the one
// whose port is in NIMBO_TEST_SERVER_PORT_FILE, else tests/servers/web_server.py
// is started for the run. NIMBO_BENCH_WEB_MIB sets the size (default 256).
//
// `nimbo_bench_web --fetch URL --to buffer|file [PATH]` makes one download and
// exits; bench/web-bench.sh times it and measures its peak memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"

namespace
{

using namespace Nimbo;

// gBase holds scheme, host and port with no trailing slash, and PayloadUrl appends the path. Only
// FindServer sets it.
std::string gBase;
// StopOwnServer acts only when this is non-empty, so a server given through the environment keeps
// running after the run.
std::string gOwnPortFile; // set when this run started the server

int PayloadMiB()
{
    const char* text = std::getenv("NIMBO_BENCH_WEB_MIB");
    int mib = text != nullptr ? std::atoi(text) : 256;
    // Values outside 1..2047 fall back to 256. atoi gives 0 for text that is not a number, so
    // "abc", "0" and "4096" all yield 256.
    return mib > 0 && mib < 2048 ? mib : 256;
}

WideString Wide(const std::string& text)
{
    // result is built from these units before HeapRelease frees them two lines down.
    _char* units = StringEncoding::Utf8ToWide(nullptr, 0, text.c_str());
    WideString result(units);
    HeapRelease(units);
    return result;
}

std::string ServerScript()
{
    std::string here = __FILE__;
    std::size_t slash = here.find_last_of('/');
    // The script is found relative to this source's compile-time path. When __FILE__ holds no '/',
    // "." is used as the folder.
    return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/../tests/servers/web_server.py";
}

int ReadPort(const std::string& path)
{
    std::ifstream in(path);
    int port = 0;
    in >> port;
    // port stays 0 when the file is missing or does not begin with a number, and FindServer treats
    // 0 as no server.
    return port;
}

bool FindServer()
{
    // An explicit base wins. Next comes a port file named in the environment, and only then does
    // the run start a server of its own.
    if (const char* base = std::getenv("NIMBO_WEB_BENCH_BASE"))
    {
        gBase = base;
        return true;
    }
    std::string portFile;
    if (const char* file = std::getenv("NIMBO_TEST_SERVER_PORT_FILE"))
    {
        portFile = file;
    }
    else
    {
        // The process id keeps the port files of concurrent runs apart.
        portFile = "/tmp/nimbo-web-bench-" + std::to_string(getpid()) + ".port";
        std::string command = "python3 '" + ServerScript() + "' --daemon --lifetime 600 --port-file '" + portFile + "'";
        // A non-zero exit status from the command ends the search before any port file is read.
        if (std::system(command.c_str()) != 0)
            return false;
        gOwnPortFile = portFile;
    }
    int port = ReadPort(portFile);
    if (port <= 0)
        return false;
    gBase = "http://127.0.0.1:" + std::to_string(port);
    return true;
}

void StopOwnServer()
{
    if (gOwnPortFile.empty())
        return;
    std::string command = "python3 '" + ServerScript() + "' --stop --port-file '" + gOwnPortFile + "'";
    (void)std::system(command.c_str());
}

std::string PayloadUrl()
{
    // With the default of 256 MiB, 256 << 20 = 268435456, so the URL ends in "/bytes/268435456".
    return gBase + "/bytes/" + std::to_string(static_cast<long long>(PayloadMiB()) << 20);
}

// One synchronous download; false unless the whole body arrived.
bool FetchToBuffer(const std::string& url, long long expected)
{
    ByteBuffer buffer;
    float progress = 0.0f;
    DownloadToBuffer(Wide(url).Text(), &buffer, kWebNoTimeout, 0, kWebRangeToEnd, nullptr, u"", &progress);
    // Passing expected < 0, as FetchOnce does, skips the size check and leaves only the progress
    // test.
    return ReadProgress(&progress) == 1.0f && (expected < 0 || buffer.Size() == expected);
}

bool FetchToFile(const std::string& url, const std::string& path, long long expected)
{
    File file;
    if (!file.Create(Wide(path).Text()))
        return false;
    float progress = 0.0f;
    DownloadToFile(Wide(url).Text(), &file, kWebNoTimeout, 0, kWebRangeToEnd, nullptr, u"", &progress);
    // The size is read before Close, while the file is still open.
    bool whole = ReadProgress(&progress) == 1.0f && (expected < 0 || static_cast<long long>(file.Size()) == expected);
    file.Close();
    return whole;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    // Returning the full size * count tells libcurl that every byte was taken. Any other value
    // makes libcurl stop the transfer with a write error.
    return size * count;
}

bool FetchWithPlainCurl(const std::string& url)
{
    // Each call uses a new easy handle, so no handle state carries over between iterations.
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    CURLcode result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return result == CURLE_OK;
}

void SetBytes(benchmark::State& state)
{
    // The byte count comes from the configured payload, not from bytes actually received. For
    // example, 10 iterations of 256 MiB report 2684354560 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (static_cast<int64_t>(PayloadMiB()) << 20));
}

void BM_WebBuffer(benchmark::State& state)
{
    std::string url = PayloadUrl();
    for (auto _ : state)
        if (!FetchToBuffer(url, static_cast<long long>(PayloadMiB()) << 20))
            state.SkipWithError("download failed");
    SetBytes(state);
}

void BM_WebFile(benchmark::State& state)
{
    std::string url = PayloadUrl();
    std::string path = "/tmp/nimbo-web-bench-" + std::to_string(getpid()) + ".bin";
    for (auto _ : state)
    {
        // The previous output goes outside the timing: truncating it would
        // wait for its write-back, which is not part of a download.
        state.PauseTiming();
        // The file is deleted before each download rather than reopened in place.
        std::remove(path.c_str());
        state.ResumeTiming();
        if (!FetchToFile(url, path, static_cast<long long>(PayloadMiB()) << 20))
            state.SkipWithError("download failed");
    }
    // Removes the output left by the last iteration.
    std::remove(path.c_str());
    SetBytes(state);
}

void BM_PlainCurl(benchmark::State& state)
{
    // One function serves both "@curl_easy" entries, since plain libcurl discards the body whether
    // the target is a buffer or a file.
    std::string url = PayloadUrl();
    for (auto _ : state)
        if (!FetchWithPlainCurl(url))
            state.SkipWithError("download failed");
    SetBytes(state);
}

int FetchOnce(int argc, char** argv)
{
    // --fetch URL --to buffer|file [PATH]
    if (argc < 5 || std::strcmp(argv[3], "--to") != 0)
    {
        std::fprintf(stderr, "usage: %s --fetch URL --to buffer|file [PATH]\n", argv[0]);
        return 2;
    }
    std::string url = argv[2];
    // Any target other than "file" means a buffer download. Without a PATH, a fixed file under
    // /tmp is used.
    bool ok = std::strcmp(argv[4], "file") == 0 ? FetchToFile(url, argc > 5 ? argv[5] : "/tmp/nimbo-web-fetch.bin", -1)
                                                : FetchToBuffer(url, -1);
    // The exit status is 0 for a whole download, 1 for a failed one and 2 for a usage error.
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Global libcurl set-up comes first, because the --fetch path also reaches curl through the
    // download calls.
    curl_global_init(CURL_GLOBAL_ALL);
    if (argc > 1 && std::strcmp(argv[1], "--fetch") == 0)
        return FetchOnce(argc, argv);

    // A server is looked for only when benchmarks are run; --fetch already returned above.
    if (!FindServer())
    {
        std::fprintf(stderr, "nimbo_bench_web: no loopback server\n");
        return 1;
    }
    // Real time is the measure, since a download spends most of its time waiting rather than using
    // this thread's CPU.
    benchmark::RegisterBenchmark("web.buffer", &BM_WebBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("web.buffer@curl_easy", &BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("web.file", &BM_WebFile)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("web.file@curl_easy", &BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
    // Runs after registration, so the benchmark library's command-line filters can match these
    // names.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopOwnServer();
    return 0;
}
