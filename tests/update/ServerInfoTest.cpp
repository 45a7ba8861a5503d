// The server-information request under Wine against the loopback server:
// the cookies of the system's cookie store sent along and never logged, the
// signed request address, and what the replies change in the title bar, the
// server frame and the chat window, then the plug-in download.
#include <windows.h>

#include <wininet.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "ui/TitleBarItems.h"
#include "update/RequestSlot.h"
#include "update/ServerInfo.h"

#include "Common/Digest.h"
#include "Common/StringEncoding.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

class ServerInfo : public ::testing::Test
{
protected:
    // Each test runs in its own temp folder, which is where the plug-in installer is written, with
    // a free request slot, chat windows only recorded, and four title items whose masks start at
    // 0, so the tests can see which ones a reply sets.
    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        mServer.Reset();
        mStartFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
        // Frees anything a previous test left in the request slot before a new request starts.
        ReleaseRequestSlot();
        GetServerInfoHooks().mOpenChatWindow = [this](const WideString& url, const WideString& caption) {
            // Recorded as "url | caption", the form the tests expect.
            mChats.push_back(ToUtf8(url.Text()) + " | " + ToUtf8(caption.Text()));
        };
        // The server frame with its label and drop-down, and the title items
        // the data fills.
        ASSERT_TRUE(NewFrameWindow(kServerSwitchFrame, u"", 0, 0, 300, 200, 0));
        AddLabel(kServerSwitchFrame, 0, 10, 10, 200, 20, u"", u"Arial", 0xFFFFFF, 12, 0);
        AddComboBox(kServerSwitchFrame, 0, 10, 40, 200, 200, u"Arial", 0, 12, 0xFFFFFF);
        TitleBarItems& items = GetTitleBarItems();
        items.Clear();
        // Each item starts hidden with mask 0 and empty text.
        for (int id : {1012, 1013, 1014, 1015})
        {
            TitleItem item;
            item.mId = id;
            item.mMask = 0;
            InsertTitleItem(items.mRight, std::move(item));
        }
        // Key names matching the JSON replies in the tests: "ret" must equal "0" for success.
        mSettings.mKeys.mStatusKey = u"ret";
        mSettings.mKeys.mSuccessValue = u"0";
        mSettings.mKeys.mImKeys[0] = u"imurl";
        mSettings.mKeys.mImKeys[1] = u"im";
        mSettings.mKeys.mUserKeys[0] = u"user";
        mSettings.mKeys.mUserKeys[1] = u"logout";
        mSettings.mKeys.mServerKeys[0] = u"cur";
        mSettings.mKeys.mServerKeys[1] = u"name";
        mSettings.mKeys.mServerKeys[2] = u"url";
        // The page address's sid value replaces {sid} in the template; for example,
        // ?sid=abc_12&y=2 becomes a request to ?sid=abc_12.
        mSettings.mKeys.mIdNames[0] = u"sid";
        mSettings.mKeys.mIdNames[1] = u"serverid";
    }

    void TearDown() override
    {
        ReleaseRequestSlot();
        DestroyAllFrames();
        GetTitleBarItems().Clear();
        GetServerInfoHooks() = ServerInfoHooks();
        // Only restored if SetUp got far enough to record it.
        if (!mStartFolder.IsEmpty())
            SetCurrentFolder(mStartFolder.Text());
    }

    // Serves `reply` and runs the request for `page` until its reply was
    // handled (true) or 10 s passed.
    bool Exchange(const std::string& reply, const WideString& page)
    {
        const std::string name = "info-" + UniqueId();
        EXPECT_TRUE(mServer.PutFile(name, reply));
        mSettings.mAddressTemplate = mServer.WideUrl("/file/" + name + "?sid={sid}");
        StartServerInfoRequest(mSettings, page);
        for (int wait = 0; wait < 1000; ++wait, ::Sleep(10))
            if (HandleServerData(mSettings, mLastUrl))
                return true;
        return false;
    }

    // Null when no right-hand item has that id.
    const TitleItem* Item(int id) const
    {
        for (const TitleItem& item : GetTitleBarItems().mRight)
            if (item.mId == id)
                return &item;
        return nullptr;
    }

    // Reads the Win32 combo box directly and marks the selected entry with '*'; with no selection
    // CB_GETCURSEL returns -1, so nothing is marked. Empty if the control was never created.
    std::vector<std::string> DropDown() const
    {
        std::vector<std::string> entries;
        FrameComboBox* box = FindComboBox(GetFrame(kServerSwitchFrame), 0);
        if (box == nullptr || box->mControl == nullptr)
            return entries;
        const int count = static_cast<int>(::SendMessageW(box->mControl, CB_GETCOUNT, 0, 0));
        const int selected = static_cast<int>(::SendMessageW(box->mControl, CB_GETCURSEL, 0, 0));
        for (int i = 0; i < count; ++i)
        {
            wchar_t text[256] = {};
            ::SendMessageW(box->mControl, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            entries.push_back((i == selected ? "*" : "") + ToUtf8(AsUnits(text)));
        }
        return entries;
    }

    WebServer mServer;
    TempFolder mFolder;
    WideString mStartFolder;
    ServerInfoSettings mSettings;
    WideString mLastUrl;
    std::vector<std::string> mChats;
};

// The request carries the store's cookies, including the HTTP-only one, and the log line shows the
// address but not the cookie value. A host with no cookies gives empty text. The cookies are
// expired at the end so later tests do not see them.
TEST_F(ServerInfo, CookiesOfTheStoreGoAlongAndAreNeverLogged)
{
    const std::wstring host = L"http://127.0.0.1/";
    ASSERT_TRUE(::InternetSetCookieExW(host.c_str(), L"session", L"s3cr3t-value; path=/", INTERNET_COOKIE_HTTPONLY, 0));
    ASSERT_TRUE(::InternetSetCookieW(host.c_str(), L"plain", L"visible"));
    const WideString cookies = GetCookiesFor(mServer.WideUrl("/echo?sid={sid}"));
    EXPECT_NE(ToUtf8(cookies.Text()).find("session=s3cr3t-value"), std::string::npos) << ToUtf8(cookies.Text());
    EXPECT_NE(ToUtf8(cookies.Text()).find("plain=visible"), std::string::npos);
    EXPECT_EQ(GetCookiesFor(u"http://cookieless.example/"), u"");

    LogCapture capture;
    mSettings.mAddressTemplate = mServer.WideUrl("/echo?sid={sid}");
    StartServerInfoRequest(mSettings, u"http://game.example/play?sid=abc_12&y=2");
    std::vector<LoggedRequest> seen;
    // Polls for up to 200 × 25 ms = 5 s until the server has logged the request.
    for (int wait = 0; wait < 200 && seen.empty(); ++wait, ::Sleep(25))
        seen = mServer.Requests("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mPath, "/echo?sid=abc_12");
    EXPECT_NE(seen[0].mCookie.find("session=s3cr3t-value"), std::string::npos) << seen[0].mCookie;
    const std::string log = ToUtf8(capture.DebugText().c_str());
    EXPECT_NE(log.find("[MC] Start download server info from " + mServer.Url("/echo?sid=abc_12")), std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "the cookie text is never logged";
    ::InternetSetCookieExW(host.c_str(), L"session", L"; expires=Thu, 01-Jan-1970 00:00:00 GMT",
                           INTERNET_COOKIE_HTTPONLY, 0);
    ::InternetSetCookieW(host.c_str(), L"plain", L"; expires=Thu, 01-Jan-1970 00:00:00 GMT");
}

TEST_F(ServerInfo, ASuccessfulReplyFillsTheWindowsAndALaterOneOnlyMovesTheServer)
{
    mLastUrl = u"http://game.example/play?sid=2";
    mSettings.mPluginAddress = mServer.WideUrl("/file/plugin-" + UniqueId());
    const std::string reply = R"({"ret":"0","im":"1","imurl":"http://chat.example/room","user":"Li \u5c0f\u660e",
        "logout":"http://game.example/out","cur":"",
        "list":[{"name":"One","url":"http://game.example/play?sid=1"},{"name":"NoAddress"},{"name":"Two","url":"http://game.example/play?sid=2"}]})";
    ASSERT_TRUE(Exchange(reply, mLastUrl));
    // Held by reference, so the checks after the second exchange see what that reply did to the
    // same data.
    const ServerData& data = GetRequestSlot().mData;
    EXPECT_EQ(data.mServerNames, (std::vector<WideString>{u"One", u"Two"}));
    EXPECT_EQ(data.mCurrentServer, u"Two") << "the entry with the page's address";
    ASSERT_NE(Item(1015), nullptr);
    EXPECT_EQ(Item(1015)->mText, u"Li 小明");
    EXPECT_EQ(Item(1015)->mMask, 255);
    EXPECT_EQ(Item(1014)->mMask, 255);
    EXPECT_EQ(Item(1013)->mText, u"Two");
    EXPECT_EQ(Item(1013)->mMask, 255);
    EXPECT_EQ(Item(1012)->mUrl, u"http://chat.example/room");
    // The chat address is stored in item 1012 while its mask stays 0.
    EXPECT_EQ(Item(1012)->mMask, 0);
    EXPECT_EQ(mChats, (std::vector<std::string>{"http://chat.example/room | VIP专线"}));
    EXPECT_EQ(DropDown(), (std::vector<std::string>{"One", "*Two"}));

    // The plug-in installer is fetched after every reply.
    EXPECT_EQ(GetRequestSlot().mKind, kRequestPlugin);

    // A second reply in the same cycle keeps the list and moves the current
    // server to the page's address.
    mLastUrl = u"http://game.example/play?sid=1";
    // The second reply's list ("Other") is ignored; only the current server moves, to "One", which
    // matches sid=1.
    const std::string second = R"({"ret":"0","im":"0","user":"Li","cur":"",
        "list":[{"name":"Other","url":"http://game.example/play?sid=9"}]})";
    ASSERT_TRUE(Exchange(second, mLastUrl));
    EXPECT_EQ(data.mServerNames, (std::vector<WideString>{u"One", u"Two"}));
    EXPECT_EQ(data.mCurrentServer, u"One");
    EXPECT_EQ(DropDown(), (std::vector<std::string>{"*One", "Two"}));
}

TEST_F(ServerInfo, AFailedStatusChangesNothingButStillFetchesThePlugin)
{
    const std::string pluginName = "plugin-" + UniqueId();
    ASSERT_TRUE(mServer.PutFile(pluginName, "MZ plug-in installer"));
    mSettings.mPluginAddress = mServer.WideUrl("/file/" + pluginName);
    // Status "7" is stored but nothing visible changes: the user name stays hidden and empty, no
    // chat opens, and the drop-down stays empty.
    ASSERT_TRUE(
        Exchange(R"({"ret":"7","user":"Nobody","list":[{"name":"One","url":"http://x/?sid=1"}]})", u"http://x/?sid=1"));
    EXPECT_EQ(GetRequestSlot().mData.mStatus, u"7");
    EXPECT_EQ(Item(1015)->mMask, 0);
    EXPECT_EQ(Item(1015)->mText, u"");
    EXPECT_TRUE(mChats.empty());
    EXPECT_TRUE(DropDown().empty());

    // The plug-in download runs to its file.
    const WideString plugin = mFolder.Join(kPluginSetupFile);
    // Drives the slot until the installer file appears in the temp folder, for up to 500 × 10 ms.
    for (int wait = 0; wait < 500 && !FileExists(plugin.Text()); ++wait, ::Sleep(10))
        PollRequestSlot();
    EXPECT_EQ(ReadFileBytes(plugin.Text()).size(), std::string("MZ plug-in installer").size());
}

TEST_F(ServerInfo, TheChatOnlyFormOpensTheChatWindow)
{
    // With a signature template set and the user key emptied, the reply carries only data.imurl;
    // the escaped slashes must be decoded.
    mSettings.mSignatureTemplate = u"key={sid}&secret";
    mSettings.mKeys.mUserKeys[0] = u"";
    ASSERT_TRUE(Exchange(R"({"ret":"0","data":{"imurl":"http:\/\/chat.example\/s"}})", u"http://x/?sid=5"));
    EXPECT_EQ(Item(1012)->mUrl, u"http://chat.example/s");
    EXPECT_EQ(mChats, (std::vector<std::string>{"http://chat.example/s | VIP专线"}));
    EXPECT_EQ(Item(1015)->mMask, 0) << "the chat-only form touches nothing else";
    // The signed request carries the prefixed id.
    const std::vector<LoggedRequest> seen = mServer.Requests("/file/info-");
    ASSERT_EQ(seen.size(), 1u);
    // With the signature template set, the page's sid 5 reaches the server as S5.
    EXPECT_NE(seen[0].mPath.find("?sid=S5"), std::string::npos) << seen[0].mPath;
}

} // namespace
} // namespace Testing
} // namespace Nimbo
