/*
 * Helpers the web tests use to reach the loopback server and to probe the process. WebServer::Find
 * must succeed before any other WebServer call, because every URL is built from the port it reads.
 * Control requests such as /_log, /_reset, /_blackhole, /_nginx, /_put and /_relay go through the
 * plain libcurl calls in Fetch and Post, which collect each response body as a string. Log splits
 * the server's newline-separated JSON log and pulls fields out with a small string scanner.
 * MakeResource composes a resource's path and URL for either origin from a Serving description;
 * the remaining functions check pattern bytes and count threads and handles through OS interfaces.
 */
#include "Web/WebTestSupport.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/System.h"

#if defined(_WIN32)
#include <tlhelp32.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace Nimbo
{
namespace Testing
{

namespace
{

// libcurl write callback: appends each delivered chunk to the std::string passed as WRITEDATA and
// returns the full byte count, which tells libcurl the chunk was taken.
size_t AppendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// GET helper that returns only the body: an empty string when no handle can be made, and whatever
// arrived when the request fails, since the result of curl_easy_perform is not looked at.
std::string Fetch(const std::string& url)
{
    std::string body;
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    // At most ten seconds per call; NOSIGNAL keeps libcurl from using signals for that time-out,
    // as needed when transfers also run on other threads.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return body;
}

// Same as Fetch, but sends `bytes` as a POST body.
std::string Post(const std::string& url, const std::string& bytes)
{
    std::string body;
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // POSTFIELDS points into `bytes` rather than copying it, so `bytes` must outlive
    // curl_easy_perform; the explicit size lets bodies with zero bytes through whole.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return body;
}

// The string value of "key": "..." in one JSON line (our server's log has
// plain string values only).
std::string JsonValue(const std::string& line, const std::string& key)
{
    // Exactly one space after the colon is expected, as in the server's lines `"cookie": "..."`.
    std::string marker = "\"" + key + "\": ";
    std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return std::string();
    at += marker.size();
    // An unquoted value such as a number runs up to the next comma or closing brace, so `"time":
    // 12.5, ...` gives "12.5".
    if (line.compare(at, 1, "\"") != 0)
    {
        std::size_t end = line.find_first_of(",}", at);
        return line.substr(at, end - at);
    }
    std::string value;
    for (std::size_t i = at + 1; i < line.size(); ++i)
    {
        if (line[i] == '\\' && i + 1 < line.size())
            value += line[++i];
        else if (line[i] == '"')
            break;
        else
            value += line[i];
    }
    return value;
}

#if !defined(_WIN32)
// Counts the entries whose names do not begin with '.', which leaves out "." and ".."; -1 when the
// folder cannot be opened.
int CountEntries(const char* folder)
{
    DIR* directory = opendir(folder);
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(directory);
    return count; // tests compare counts, so the listing's own descriptor does not matter
}
#endif

} // namespace

bool ServerRequired()
{
    // Only a value starting with '1' counts; when it is unset or anything else, tests may skip.
    const char* value = std::getenv("NIMBO_TEST_SERVER_REQUIRED");
    return value != nullptr && *value == '1';
}

bool WebServer::Find(WebServer& server, std::string& why)
{
    const char* path = std::getenv("NIMBO_TEST_SERVER_PORT_FILE");
    if (path == nullptr || *path == 0)
    {
        why = "NIMBO_TEST_SERVER_PORT_FILE is not set";
        return false;
    }
    // ReadWholeFile takes the engine's wide text; a failed conversion counts as an unreadable
    // file, and HeapRelease runs on every path.
    _char* widePath = StringEncoding::Utf8ToWide(nullptr, 0, path);
    ByteBuffer content;
    bool read = widePath != nullptr && ReadWholeFile(widePath, content);
    HeapRelease(widePath);
    if (!read)
    {
        why = std::string("cannot read the port file ") + path;
        return false;
    }
    std::string text(reinterpret_cast<const char*>(content.Data()), static_cast<std::size_t>(content.Size()));
    // atoi reads the leading digits, so a trailing newline in the file does no harm; text without
    // a number gives 0, which is reported as "no port".
    server.mPort = std::atoi(text.c_str());
    if (server.mPort <= 0)
    {
        why = std::string("no port in ") + path;
        return false;
    }
    // libcurl's global setup runs once a port is known, before any Fetch or Post issued through
    // this server.
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
}

std::string WebServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

WideString WebServer::WideUrl(const std::string& path) const
{
    return WideText(Url(path));
}

WideString WideText(const std::string& text)
{
    // The conversion fills a heap buffer that is copied into the WideString and then freed.
    _char* units = StringEncoding::Utf8ToWide(nullptr, 0, text.c_str());
    WideString result(units);
    HeapRelease(units);
    return result;
}

// One GET of /_log; each non-empty line becomes a LoggedRequest, a missing key leaves its field
// empty, and a missing time gives 0.
std::vector<LoggedRequest> WebServer::Log() const
{
    std::vector<LoggedRequest> requests;
    std::string text = Fetch(Url("/_log"));
    std::size_t start = 0;
    while (start < text.size())
    {
        // A last line without a '\n' is still taken; `start` then moves past the text and ends the
        // loop.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        LoggedRequest request;
        request.mPath = JsonValue(line, "path");
        request.mRange = JsonValue(line, "range");
        request.mCookie = JsonValue(line, "cookie");
        request.mIfRange = JsonValue(line, "if-range");
        request.mTime = std::atof(JsonValue(line, "time").c_str());
        request.mLine = line;
        requests.push_back(request);
    }
    return requests;
}

// An empty prefix matches every request; a path shorter than the prefix never matches.
std::vector<LoggedRequest> WebServer::Requests(const std::string& prefix) const
{
    std::vector<LoggedRequest> matching;
    for (const LoggedRequest& request : Log())
        if (request.mPath.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(request);
    return matching;
}

void WebServer::Reset() const
{
    Fetch(Url("/_reset"));
}

int WebServer::BlackholePort() const
{
    // The server answers with the port number as text; any other answer gives 0.
    return std::atoi(Fetch(Url("/_blackhole")).c_str());
}

bool WebServer::PutFile(const std::string& name, const std::string& bytes) const
{
    // Succeeds only when the reply is exactly "stored <n>", with n the number of bytes sent: five
    // bytes need "stored 5".
    return Post(Url("/_put/" + name), bytes) == "stored " + std::to_string(bytes.size());
}

bool WebServer::HasNginx() const
{
    // nginx counts as present when /_nginx answers with a positive port.
    return std::atoi(Fetch(Url("/_nginx")).c_str()) > 0;
}

const char* OriginName(Origin origin)
{
    return origin == Origin::Nginx ? "nginx" : "python";
}

Resource WebServer::MakeResource(Origin origin, const Serving& serving, const std::string& id) const
{
    Resource resource;
    std::string size = std::to_string(serving.mSize);
    std::string base;
    if (origin == Origin::Python)
    {
        // The Python server takes every option from the query; `id` names the resource and keys
        // its cut counters.
        resource.mPath = "/bytes/" + size + "?id=" + id;
        if (serving.mChunked)
            resource.mPath += "&chunked=1";
        if (serving.mGzip)
            resource.mPath += "&gzip=1";
        // Cut options are sent only when mCuts > 0; mCut on its own is ignored.
        if (serving.mCuts > 0)
            resource.mPath += "&cut=" + std::to_string(serving.mCut) + "&cuts=" + std::to_string(serving.mCuts);
        if (serving.mChange)
            resource.mPath += "&change=1";
        base = Url("");
    }
    else
    {
        // The Python server first writes the file "r-<id>.bin" for nginx to serve; any answer but
        // "ok" gives an empty Resource.
        const std::string name = "r-" + id + ".bin";
        if (Fetch(Url("/_nginx/file?name=" + name + "&size=" + size + "&version=1")) != "ok")
            return Resource();
        // gzip wins over chunked when both are set.
        resource.mPath = (serving.mGzip ? "/gzip/" : serving.mChunked ? "/chunked/" : "/files/") + name;
        std::string port = Fetch(Url("/_nginx"));
        // With cuts or a change, a relay from the Python server stands between the client and
        // nginx and its port replaces nginx's; swap=<name> is sent only for a change.
        if (serving.mCuts > 0 || serving.mChange)
            port = Fetch(Url("/_relay?cut=" + std::to_string(serving.mCut) + "&cuts=" + std::to_string(serving.mCuts) +
                             (serving.mChange ? "&swap=" + name : "")));
        // An empty Resource when no port came back.
        if (std::atoi(port.c_str()) <= 0)
            return Resource();
        base = "http://127.0.0.1:" + std::to_string(std::atoi(port.c_str()));
    }
    std::string path = resource.mPath;
    // Redirects wrap from the last code outward, so the first code answers first. Python with
    // {301, 302}: /redirect/1?code=301&to=<escaped /redirect/1?code=302&to=<escaped path>>; nginx:
    // /r301/r302/files/r-<id>.bin.
    for (auto code = serving.mRedirects.rbegin(); code != serving.mRedirects.rend(); ++code)
    {
        if (origin == Origin::Python)
            path = "/redirect/1?code=" + std::to_string(*code) + "&to=" + QueryEscape(path);
        else
            path = "/r" + std::to_string(*code) + path;
    }
    resource.mUrl = base + path;
    return resource;
}

// Only ?, &, = and % are percent-encoded, so "a?b=c" gives "a%3Fb%3Dc"; escaping '%' too keeps an
// escaped path whole when it is nested inside another.
std::string QueryEscape(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '?' || c == '&' || c == '=' || c == '%')
        {
            char hex[4];
            // Four characters hold '%', two hex digits and the terminator.
            std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

// Depends on `i` alone, so any slice of a body can be checked knowing only its offset.
unsigned char PatternByte(std::size_t i)
{
    // Mirrors pattern_byte() in tests/servers/web_server.py.
    unsigned long long j = i % 1048573ull;
    return static_cast<unsigned char>(((j * 2654435761ull) >> 13) & 0xFF);
}

// The result is an index into `data`, not the absolute offset; -1 when all `count` bytes match,
// and always when `count` is 0.
long long FirstPatternMismatch(const unsigned char* data, std::size_t count, std::size_t offset)
{
    for (std::size_t i = 0; i < count; ++i)
        if (data[i] != PatternByte(offset + i))
            return static_cast<long long>(i);
    return -1;
}

int CountThreads()
{
#if defined(_WIN32)
    // The snapshot lists the threads of every process, so only those owned by this process are
    // counted; -1 when no snapshot can be taken.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    // THREADENTRY32 must have its size set before Thread32First.
    entry.dwSize = sizeof(entry);
    int count = 0;
    DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    CloseHandle(snapshot);
    return count;
#else
    return CountEntries("/proc/self/task");
#endif
}

int CountHandles()
{
#if defined(_WIN32)
    DWORD count = 0;
    // -1 when the handle count cannot be read.
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
#else
    return CountEntries("/proc/self/fd");
#endif
}

std::string UniqueId()
{
    // Process id, tick count and a per-process atomic counter together keep two calls apart even
    // within one millisecond and across threads.
    static std::atomic<int> sCounter{0};
    return std::to_string(GetProcessIdentifier()) + "-" + std::to_string(GetTickMs()) + "-" +
           std::to_string(sCounter.fetch_add(1));
}

} // namespace Testing
} // namespace Nimbo
