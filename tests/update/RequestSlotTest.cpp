// The download requests against the loopback server (tests/servers/
// web_server.py): the synchronous report and digest text, the slot's
// downloads with their saving and stall rule (on a clock the tests move),
// and the hall installer's slot.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Common/Compression.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Web/WebTestSupport.h"
#include "update/RequestSlot.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Fake millisecond clock that the request hooks read; SetUp sets it to 1000 and the stall test
// moves it forward by hand.
DWORD sNow = 0;

std::string AsBytes(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Packs the bytes with Compress into the container the downloads are expected to unpack; a failed
// compression is recorded, but the buffer is still returned.
std::string Container(const std::string& bytes)
{
    ByteBuffer packed;
    packed.Resize(static_cast<int>(bytes.size()));
    ::memcpy(packed.Data(), bytes.data(), bytes.size());
    EXPECT_TRUE(Compress(packed, false));
    return std::string(reinterpret_cast<const char*>(packed.Data()), static_cast<std::size_t>(packed.Size()));
}

class RequestSlotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        // The working directory is switched to the temporary folder so relative names such as
        // "nimbosetup.exe" land there; TearDown restores the saved one.
        mPrevious = current;
        ::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(mFolder.Path().Text()));
        // Releasing first means a transfer left by an earlier run cannot count in this test.
        ReleaseRequestSlot();
        sNow = 1000;
        // Every tick the slot reads comes from sNow, so stall timing depends only on what the test
        // adds.
        GetRequestHooks().mTick = [] { return sNow; };
    }
    void TearDown() override
    {
        // Both slots are released and the clock hook is cleared before the directory is restored.
        ReleaseRequestSlot();
        ReleaseHallSlot();
        GetRequestHooks().mTick = nullptr;
        ::SetCurrentDirectoryW(mPrevious.c_str());
    }

    // A file the server serves, named for this test.
    std::string Serve(const std::string& bytes)
    {
        // A fresh name per call keeps cases in a loop from reading bytes another case stored.
        const std::string name = "slot-" + UniqueId();
        EXPECT_TRUE(mServer.PutFile(name, bytes));
        return "/file/" + name;
    }

    // Polls until the slot's transfer has been released (finished) or 10 s
    // pass; the last poll's answer.
    bool PollUntilReleased()
    {
        bool answer = false;
        const DWORD start = ::GetTickCount();
        // Real time is used here; unsigned subtraction stays correct across a tick-count wrap.
        while (::GetTickCount() - start < 10000)
        {
            answer = PollRequestSlot();
            // A null transfer means the slot finished and released it, so the answer from that
            // poll is the one returned.
            if (GetRequestSlot().mTransfer == nullptr)
                break;
            ::Sleep(10);
        }
        return answer;
    }

    WebServer mServer;
    TempFolder mFolder;
    std::wstring mPrevious;
};

TEST_F(RequestSlotTest, TheDigestTextComesBackAsServedTrailingLineBreakIncluded)
{
    const std::string digest = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        const char* name;
        // An empty string paired with missing is never served, so the request asks for a name that
        // was never stored.
        std::string served; // "" with `missing`: the server answers 404
        bool missing;
        std::u16string expected;
    };
    const Case cases[] = {
        {"exact", digest, false, u"0123456789abcdef0123456789abcdef"},
        {"line break", digest + "\r\n", false, u"0123456789abcdef0123456789abcdef\r\n"},
        {"missing file", "", true, u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = c.missing ? "/file/never-stored-" + UniqueId() : Serve(c.served);
        LogCapture capture;
        const WideString text = FetchDigestText(mServer.WideUrl(path));
        // The trailing "\r\n" is kept as served, and a 404 yields empty text.
        EXPECT_EQ(ToU16(text), c.expected);
        // The start line is logged even for a missing file.
        EXPECT_NE(capture.DebugText().find(u"[MC] Start download mc md5 from " + ToU16(mServer.WideUrl(path))),
                  std::u16string::npos);
        // The reply buffer is empty again once the digest text has been taken out.
        EXPECT_EQ(GetRequestSlot().mReply.Size(), 0);
    }

    // No address: no request.
    mServer.Reset();
    // After Reset, an empty address must return empty text without the server seeing any request.
    EXPECT_TRUE(FetchDigestText(WideString()).IsEmpty());
    EXPECT_TRUE(mServer.Requests("/").empty());
}

TEST_F(RequestSlotTest, TheChannelReportIsSentOnceAndItsReplyDropped)
{
    const std::string path = Serve("report answer");
    mServer.Reset();
    LogCapture capture;
    SendChannelReport(mServer.WideUrl(path));
    // Exactly one request after Reset; the answer is neither kept in mReply nor reflected in
    // progress.
    EXPECT_EQ(mServer.Requests(path).size(), 1u);
    EXPECT_NE(capture.DebugText().find(u"[MC] Report to url " + ToU16(mServer.WideUrl(path))), std::u16string::npos);
    EXPECT_EQ(GetRequestSlot().mReply.Size(), 0);
    EXPECT_EQ(ReadProgress(&GetRequestSlot().mProgress), 0.0f);

    mServer.Reset();
    SendChannelReport(WideString());
    EXPECT_TRUE(mServer.Requests("/").empty());
}

// A transfer that delivers nothing more (at progress 0, or at exactly 0.5)
// ends the wait for the executable after more than 5000 ms on the clock;
// other kinds wait on.
TEST_F(RequestSlotTest, OnlyTheExecutableDownloadGivesUpAStalledTransfer)
{
    struct Case
    {
        const char* name;
        int kind;
        int after; // bytes of 100 sent before the server falls silent
        float progress;
    };
    const Case cases[] = {
        {"executable at 0", kRequestExecutable, 0, 0.0f},
        {"executable at one half", kRequestExecutable, 50, 0.5f},
        {"server info at 0", kRequestServerInfo, 0, 0.0f},
        {"plug-in at one half", kRequestPlugin, 50, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The stall path sends `after` of 100 bytes and then falls silent, so 50 gives progress 50
        // / 100 = 0.5.
        StartSlotRequest(mServer.WideUrl("/stall/100?after=" + std::to_string(c.after)), c.kind, WideString());
        RequestSlot& slot = GetRequestSlot();
        ASSERT_NE(slot.mTransfer, nullptr);
        EXPECT_EQ(slot.mKind, c.kind);
        // Wait (in real time) until the stalled value is reached.
        const DWORD start = ::GetTickCount();
        // Exact float comparison works because 0.0 and 0.5 are exact in binary.
        while (ReadProgress(&slot.mProgress) != c.progress && ::GetTickCount() - start < 5000)
            ::Sleep(10);
        if (c.after > 0)
            ::Sleep(300); // the first bytes have arrived and nothing follows
        ASSERT_EQ(ReadProgress(&slot.mProgress), c.progress);

        EXPECT_FALSE(PollRequestSlot()); // the stall clock starts here
        // Clock 1000 + 5000 = 6000: the elapsed 5000 ms is not more than 5000.
        sNow += 5000;
        EXPECT_FALSE(PollRequestSlot()) << "5000 ms are not yet more than 5000";
        // Clock 6001: 5001 ms elapsed, so only the executable kind gives up.
        sNow += 1;
        EXPECT_EQ(PollRequestSlot(), c.kind == kRequestExecutable);
        // At 66001 the answer is the same, and the transfer is still not released.
        sNow += 60000;
        EXPECT_EQ(PollRequestSlot(), c.kind == kRequestExecutable);
        EXPECT_NE(slot.mTransfer, nullptr) << "a stalled transfer is left alone";

        // Releasing clears the transfer, the kind and the reply together.
        ReleaseRequestSlot();
        EXPECT_EQ(slot.mTransfer, nullptr);
        EXPECT_EQ(slot.mKind, kRequestNone);
        EXPECT_EQ(slot.mReply.Size(), 0);
    }
}

TEST_F(RequestSlotTest, FinishedDownloadsAreSavedUnpackedAndOnlyTheExecutableEndsTheWait)
{
    // The length 20 covers the 16 characters of "installer bytes ", the three control bytes and
    // one space, so the body is 3020 bytes with raw bytes among the text.
    const std::string body = std::string("installer bytes \x01\x02\x03 ", 20) + std::string(3000, 'x');
    struct Case
    {
        const char* name;
        bool executable;
        bool container;
    };
    const Case cases[] = {
        {"plug-in, plain", false, false},
        {"plug-in, container", false, true},
        {"executable, plain", true, false},
        {"executable, container", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Serve(c.container ? Container(body) : body);
        const WideString target = mFolder.Join(c.executable ? u"new.exe" : u"setup.exe");
        // Deleting first matters for the plug-in cases: an existing plug-in file stops the
        // download.
        DeleteFile(target.Text());
        LogCapture capture;
        if (c.executable)
            StartExecutableDownload(mServer.WideUrl(path), target);
        else
            StartPluginDownload(mServer.WideUrl(path), target);
        EXPECT_EQ(GetRequestSlot().mKind, c.executable ? kRequestExecutable : kRequestPlugin);
        // Finishing a plug-in download returns false; only the executable ends the wait.
        EXPECT_EQ(PollUntilReleased(), c.executable);
        // Container cases must be saved unpacked, byte for byte equal to the plain body.
        EXPECT_EQ(AsBytes(ReadFileBytes(target.Text())), body);
        const std::u16string log = capture.DebugText();
        EXPECT_NE(log.find((c.executable ? u"[MC] Start download mc from " : u"[MC] Start download plugin from ") +
                           ToU16(mServer.WideUrl(path))),
                  std::u16string::npos);
        EXPECT_NE(log.find(u"[MC] Save file to " + ToU16(target) + u", 1"), std::u16string::npos)
            << ToUtf8(log.c_str());
        // After saving, the target path is cleared and progress is back at 0.
        EXPECT_TRUE(GetRequestSlot().mTargetPath.IsEmpty());
        EXPECT_EQ(ReadProgress(&GetRequestSlot().mProgress), 0.0f);
    }
}

TEST_F(RequestSlotTest, AServerInfoReplyStaysInMemoryAndCarriesTheCookieText)
{
    mServer.Reset();
    // The cookie text goes with the request; the echo path returns what it received.
    StartSlotRequest(mServer.WideUrl("/echo"), kRequestServerInfo, WideString(u"sid=abc; other=1"));
    EXPECT_TRUE(PollUntilReleased());
    const std::string reply(reinterpret_cast<const char*>(GetRequestSlot().mReply.Data()),
                            static_cast<std::size_t>(GetRequestSlot().mReply.Size()));
    EXPECT_NE(reply.find("sid=abc; other=1"), std::string::npos) << reply;
    const std::vector<LoggedRequest> requests = mServer.Requests("/echo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mCookie, "sid=abc; other=1");
}

TEST_F(RequestSlotTest, AnExistingPluginFilePreventsTheDownload)
{
    const std::string path = Serve("new installer");
    // 13 is the length of "old installer".
    ASSERT_TRUE(WriteWholeFile(u"nimbosetup.exe", "old installer", 13));
    mServer.Reset();
    LogCapture capture;
    StartPluginDownload(mServer.WideUrl(path), WideString(u"nimbosetup.exe"));
    // An existing file means no transfer starts and no request reaches the server; the old
    // contents stay.
    EXPECT_EQ(GetRequestSlot().mTransfer, nullptr);
    EXPECT_TRUE(mServer.Requests(path).empty());
    EXPECT_NE(capture.DebugText().find(u"[MC] Plugin file exists nimbosetup.exe"), std::u16string::npos);
    EXPECT_EQ(AsBytes(ReadFileBytes(u"nimbosetup.exe")), "old installer");

    // Without the file it is fetched.
    DeleteFile(u"nimbosetup.exe");
    StartPluginDownload(mServer.WideUrl(path), WideString(u"nimbosetup.exe"));
    // The plug-in download ends with false even though the file is written.
    EXPECT_FALSE(PollUntilReleased());
    EXPECT_EQ(AsBytes(ReadFileBytes(u"nimbosetup.exe")), "new installer");
}

TEST_F(RequestSlotTest, TheHallDownloadReplacesTheOldFileWithTheBytesAsServed)
{
    // A container stays a container: the hall installer is saved unchanged.
    const std::string served = Container(std::string(5000, 'h'));
    const std::string path = Serve(served);
    const WideString target = mFolder.Join(u"hall.exe");
    ASSERT_TRUE(WriteWholeFile(target.Text(), "old hall", 8));
    LogCapture capture;
    StartHallDownload(mServer.WideUrl(path), target);
    // The old file is already deleted when StartHallDownload returns.
    EXPECT_FALSE(FileExists(target.Text())) << "the old file goes when the download starts";
    EXPECT_NE(capture.DebugText().find(u"[MC] Start download hall from " + ToU16(mServer.WideUrl(path))),
              std::u16string::npos);
    bool done = false;
    const DWORD start = ::GetTickCount();
    // Polls in real time for up to 10 s until the hall download reports completion.
    while (!done && ::GetTickCount() - start < 10000)
    {
        done = PollHallDownload();
        ::Sleep(10);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(AsBytes(ReadFileBytes(target.Text())), served);
    EXPECT_NE(capture.DebugText().find(u"[MC] Save file to " + ToU16(target) + u", 1"), std::u16string::npos);
    // A second poll after completion returns false, and the hall slot's transfer is released.
    EXPECT_FALSE(PollHallDownload()) << "reported once";
    EXPECT_EQ(GetHallSlot().mTransfer, nullptr);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
