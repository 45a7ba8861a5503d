// The loopback servers the web tests talk to (tests/servers/web_server.py,
// started by ctest as the fixture "web_server", which also runs Debian's
// nginx beside itself) and a few process probes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/WideString.h"

namespace Nimbo
{
namespace Testing
{

// One request from the server's log.
struct LoggedRequest
{
    std::string mPath;
    std::string mRange;   // "" when the request had no Range header
    std::string mCookie;  // "" when it sent none
    std::string mIfRange; // "" when it sent none
    std::string mLine;    // the whole JSON line
    double mTime = 0;     // server clock, seconds
};

// The server a generated resource is served by.
enum class Origin
{
    Python, // tests/servers/web_server.py
    Nginx,  // Debian's nginx, reached through a relay of the Python server
};
const char* OriginName(Origin origin);

// How a generated resource (pattern bytes) is served.
struct Serving
{
    std::size_t mSize = 0;
    bool mChunked = false; // no Content-Length (nginx then serves no ranges either)
    bool mGzip = false;    // gzip-compressed for a client that asks, chunked, no ranges
    std::size_t mCut = 0;  // the first mCuts responses end after mCut body bytes
    int mCuts = 0;
    bool mChange = false;        // version 2 is served after the first cut
    std::vector<int> mRedirects; // redirect codes answered first, in order
};

// A resource made for one test.
struct Resource
{
    std::string mUrl;
    std::string mPath; // the resource's own request target as the log shows it
};

class WebServer
{
public:
    // The server named by NIMBO_TEST_SERVER_PORT_FILE; false (with `why`)
    // when there is none.
    static bool Find(WebServer& server, std::string& why);

    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    WideString WideUrl(const std::string& path) const;

    // Read with a plain libcurl call, not with the code under test.
    std::vector<LoggedRequest> Log() const;
    // Requests whose path begins with `prefix`.
    std::vector<LoggedRequest> Requests(const std::string& prefix) const;
    void Reset() const;
    // A loopback port where a connection attempt is never answered.
    int BlackholePort() const;

    // Whether nginx runs beside the server.
    bool HasNginx() const;
    // A resource of `serving.mSize` pattern bytes on `origin`, named after
    // `id` (which also keys its cut counters); an empty URL when it cannot
    // be made.
    Resource MakeResource(Origin origin, const Serving& serving, const std::string& id) const;
    // Stores `bytes` for the server to serve as /file/<name>; false when the
    // server did not take them.
    bool PutFile(const std::string& name, const std::string& bytes) const;

private:
    int mPort = 0;
};

// A text for a query parameter's value (?, &, = and % escaped).
std::string QueryEscape(const std::string& text);

// UTF-8 to the engine's wide text.
WideString WideText(const std::string& text);

// True when the tests must not skip for want of a server (set by ctest).
bool ServerRequired();

// Where version 2 of a changing resource (change=1) starts in the pattern.
constexpr std::size_t kVersionShift = 7919;

// Byte `i` of the server's generated bodies.
unsigned char PatternByte(std::size_t i);
// Index of the first byte that differs from the pattern at `offset`, or -1.
long long FirstPatternMismatch(const unsigned char* data, std::size_t count, std::size_t offset);

// Threads of this process and its open handles (descriptors on POSIX).
int CountThreads();
int CountHandles();

// A name no other test run uses (for the server's cut and fail counters).
std::string UniqueId();

} // namespace Testing
} // namespace Nimbo

// Makes the fixture's `mServer` usable, or skips the test when run by hand
// without a server (fails instead under ctest, which always starts one).
#define NIMBO_REQUIRE_WEB_SERVER(server)                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        std::string why_;                                                                                              \
        if (!::Nimbo::Testing::WebServer::Find(server, why_))                                                          \
        {                                                                                                              \
            if (::Nimbo::Testing::ServerRequired())                                                                    \
                FAIL() << why_;                                                                                        \
            GTEST_SKIP() << why_ << " (start tests/servers/web_server.py and set NIMBO_TEST_SERVER_PORT_FILE)";        \
        }                                                                                                              \
    } while (0)
