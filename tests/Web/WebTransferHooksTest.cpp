// The transfer layer's header and cookie hooks: a caller that keeps its own
// cookie store sees every Set-Cookie (redirect hops too) and gives each
// request, hop by hop, the cookies of its own address.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/WebTransfer.h"
#include "Web/TransferFixture.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace
{

using namespace Testing;

// A toy cookie store keyed by request path: what a browser-like caller does
// with the hooks.
struct HookLog
{
    std::vector<std::pair<std::string, std::string>> mLines; // (url, line)
    std::vector<std::string> mAsked;                         // urls the cookie source was asked for
    std::map<std::string, std::string> mCookies;             // url -> cookie text to send
};

void RecordLine(const char* url, const char* line, int length, void* argument)
{
    static_cast<HookLog*>(argument)->mLines.emplace_back(url, std::string(line, length));
}

void GiveCookie(const char* url, std::string& cookie, void* argument)
{
    HookLog& log = *static_cast<HookLog*>(argument);
    log.mAsked.push_back(url);
    auto found = log.mCookies.find(url);
    if (found != log.mCookies.end())
        cookie = found->second;
}

std::vector<std::string> SetCookieUrls(const HookLog& log, const std::string& value)
{
    std::vector<std::string> urls;
    for (const auto& entry : log.mLines)
        if (entry.second == "Set-Cookie: " + value)
            urls.push_back(entry.first);
    return urls;
}

TEST_F(WebTransferTest, HeaderHookSeesEveryResponseOfARedirectChainWithItsAddress)
{
    CURL* handle = CreateWebHandle(false);
    ASSERT_NE(handle, nullptr);
    HookLog log;
    SetHeaderCallback(handle, &RecordLine, &log);
    const std::string start = "/redirect/2?setcookie=hop%3D1";
    Transfer transfer(Destination::Buffer);
    transfer.Start(mServer.WideUrl(start), kWebNoTimeout, 0, kWebRangeToEnd, handle);
    EXPECT_EQ(transfer.Progress(), 1.0f);
    const std::vector<std::string> urls = SetCookieUrls(log, "hop=1");
    ASSERT_EQ(urls.size(), 2u) << "one Set-Cookie per redirect hop";
    EXPECT_EQ(urls[0], mServer.Url(start));
    EXPECT_NE(urls[1].find("/redirect/1?"), std::string::npos) << urls[1];
    ASSERT_FALSE(log.mLines.empty());
    EXPECT_EQ(log.mLines.front().second.rfind("HTTP/", 0), 0u) << "status lines are passed on";
    for (const auto& entry : log.mLines)
        EXPECT_EQ(entry.second.find_first_of("\r\n"), std::string::npos) << "no line breaks";
    const std::vector<unsigned char> body = transfer.Bytes();
    EXPECT_EQ(std::string(body.begin(), body.end()), "done");

    // Switched off: nothing more is reported.
    SetHeaderCallback(handle, nullptr, nullptr);
    const std::size_t seen = log.mLines.size();
    Transfer again(Destination::Buffer);
    again.Start(mServer.WideUrl("/fixed/x"), kWebNoTimeout, 0, kWebRangeToEnd, handle);
    EXPECT_EQ(again.Progress(), 1.0f);
    EXPECT_EQ(log.mLines.size(), seen);
    FreeWebHandle(handle);
}

TEST_F(WebTransferTest, CookieSourceIsAskedForEveryHopInsteadOfTheFixedCookie)
{
    CURL* handle = CreateWebHandle(false);
    ASSERT_NE(handle, nullptr);
    HookLog log;
    const std::string start = mServer.Url("/redirect/1?to=/echo");
    const std::string target = mServer.Url("/echo");
    log.mCookies[start] = "first=1";
    log.mCookies[target] = "second=2";
    SetCookieSource(handle, &GiveCookie, &log);
    Transfer transfer(Destination::Buffer);
    transfer.Start(WideText(start), kWebNoTimeout, 0, kWebRangeToEnd, handle, u"fixed=0");
    std::vector<unsigned char> bytes = transfer.Bytes();
    const std::string echo(bytes.begin(), bytes.end());
    EXPECT_NE(echo.find("\"cookie\": \"second=2\""), std::string::npos) << echo;
    EXPECT_EQ(log.mAsked, (std::vector<std::string>{start, target}));
    const std::vector<LoggedRequest> hops = mServer.Requests("/redirect/1");
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].mCookie, "first=1");

    // An address the source has nothing for goes without a cookie, even
    // though the transfer was given one.
    Transfer none(Destination::Buffer);
    none.Start(mServer.WideUrl("/echo?other"), kWebNoTimeout, 0, kWebRangeToEnd, handle, u"fixed=0");
    bytes = none.Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("\"cookie\""), std::string::npos);

    // Switched off: the transfer's own cookie again.
    SetCookieSource(handle, nullptr, nullptr);
    Transfer fixed(Destination::Buffer);
    fixed.Start(mServer.WideUrl("/echo"), kWebNoTimeout, 0, kWebRangeToEnd, handle, u"fixed=0");
    bytes = fixed.Bytes();
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\"cookie\": \"fixed=0\""), std::string::npos);
    FreeWebHandle(handle);
}

} // namespace
} // namespace Nimbo
