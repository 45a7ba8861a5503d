// The bridge to the game platform's client under Wine, against the stand-in
// library of tests/fixtures/client: loading, creation and the calls in
// order, the message layout byte for byte, and every failure's log line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LauncherGame.h"
#include "game/ClientBridge.h"

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Each test starts with no client and a fresh log: SetUp releases any client left by an earlier
// test and names the log file through NIMBO_CLIENT_LOG, and TearDown resets the DLL search folder
// and unsets every switch the tests use.
class ClientBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Released first, so a client made by an earlier test cannot make creation or sending here
        // succeed.
        ReleaseTencentClient();
        mLog = mFolder.Join(u"client.log");
        ::SetEnvironmentVariableW(L"NIMBO_CLIENT_LOG", AsWide(mLog.Text()));
        // The library's folder lies beside the test executable, and the assertion stops the test
        // early if it is not there.
        mStandIn = StringFormatter::FormatString(u"%ls\\client-standin",
                                                 StringFormatter::GetDirectory(GetModulePath().Text(), true).Text());
        ASSERT_TRUE(FileExists(StringFormatter::FormatString(u"%ls\\QQGameProcMsgHelper.dll", mStandIn.Text()).Text()));
    }

    void TearDown() override
    {
        ReleaseTencentClient();
        ::SetDllDirectoryW(nullptr);
        // Unset so that no switch set by one test, such as NIMBO_CLIENT_NULL, carries over into
        // the next.
        for (const wchar_t* name :
             {L"NIMBO_CLIENT_LOG", L"NIMBO_CLIENT_NULL", L"NIMBO_CLIENT_CANSEND", L"NIMBO_CLIENT_RESULT"})
            ::SetEnvironmentVariableW(name, nullptr);
    }

    // The stand-in library becomes findable through the search order.
    void FindStandIn() const
    {
        // Until this is called the library is not on the search path, which is the case the first
        // test relies on.
        ASSERT_TRUE(::SetDllDirectoryW(AsWide(mStandIn.Text())));
    }

    // Rereads the whole log on each call and splits it at '\n', so "create\nstart\n" gives
    // {"create", "start"}; any text after the last newline is not returned.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        const std::vector<unsigned char> bytes = ReadFileBytes(mLog.Text());
        std::string line;
        for (unsigned char c : bytes)
        {
            if (c == '\n')
            {
                lines.push_back(line);
                line.clear();
            }
            else
                line += static_cast<char>(c);
        }
        return lines;
    }

    // Two lowercase hex digits per byte, so the bytes 03 00 become "0300"; the three-character
    // buffer holds the two digits and the terminator.
    static std::string Hex(const std::string& bytes)
    {
        std::string hex;
        char digits[3];
        for (unsigned char c : bytes)
        {
            std::snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        return hex;
    }

    // Little-endian, low byte first: Le32(3) is 03 00 00 00, and bits above the 32nd are dropped.
    static std::string Le32(unsigned value)
    {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    }

    // Little-endian in two bytes: Le16(63) is 3f 00.
    static std::string Le16(unsigned value)
    {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
    }

    TempFolder mFolder;
    // The file the library writes each call to, one line per call; Calls reads it back.
    WideString mLog;
    // The library's folder, which FindStandIn adds to the DLL search.
    WideString mStandIn;
};

// The library is not on the search path here, so creation fails with the load-failure line, and
// sending fails because no client exists.
TEST_F(ClientBridge, WithoutThePlatformLibraryNothingIsCreatedOrSent)
{
    LogCapture capture;
    EXPECT_FALSE(CreateTencentClient(u"hello"));
    EXPECT_NE(capture.DebugText().find(u"[MC] Load QQGameProcMsgHelper library failed!"), std::u16string::npos);
    EXPECT_FALSE(SendTencentMessage(1, 2, u"a", u"b"));
}

TEST_F(ClientBridge, CreationCallsStartHandlerAndOpenInOrder)
{
    FindStandIn();
    LogCapture capture;
    ASSERT_TRUE(CreateTencentClient(u"game=demo 世界"));
    EXPECT_NE(capture.DebugText().find(u"[MC] Create tencent client object Success!"), std::u16string::npos);
    // One creation writes four lines in this order, and the open line carries the text given to
    // creation unchanged, including its non-ASCII part.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "start", "handler", "open game=demo 世界"}));

    // A second call keeps the library and makes a new client.
    ASSERT_TRUE(CreateTencentClient(u"again"));
    // The log is not cleared between creations, so the second creation's four lines follow the
    // first four.
    EXPECT_EQ(Calls().size(), 8u);

    ::SetEnvironmentVariableW(L"NIMBO_CLIENT_NULL", L"1");
    capture.Clear();
    // With NIMBO_CLIENT_NULL set, creation is expected to fail and log the failure line.
    EXPECT_FALSE(CreateTencentClient(u"x"));
    EXPECT_NE(capture.DebugText().find(u"[MC] Create tencent client object failed!"), std::u16string::npos);
    // The earlier working client does not survive the failed creation, so sending fails as well.
    EXPECT_FALSE(SendTencentMessage(1, 2, u"a", u"b")) << "the failed creation left no client";
}

TEST_F(ClientBridge, MessagesHaveThePlatformLayoutByteForByte)
{
    FindStandIn();
    ASSERT_TRUE(CreateTencentClient(u""));
    struct Case
    {
        std::string mText1, mText2;
        // The byte counts kept of each text: the first case shows the first text cut to 63 bytes
        // and the second to 2047.
        std::size_t mKept1, mKept2;
    } cases[] = {
        {std::string(100, 'a'), std::string(3000, 'b'), 63, 2047},
        {"", "", 0, 0},
        {"name", "{\"k\":1}", 4, 7},
    };
    for (const Case& c : cases)
    {
        // The first text's size (100, 0 or 4) tells the cases apart in a failure message.
        SCOPED_TRACE(c.mText1.size());
        ::DeleteFileW(AsWide(mLog.Text()));
        LogCapture capture;
        ASSERT_TRUE(SendTencentMessage(7, 9, Utf8ToWideString(c.mText1), Utf8ToWideString(c.mText2)));
        EXPECT_NE(capture.DebugText().find(u"[MC] Send msg to tencent client success!"), std::u16string::npos);
        // The length counts the two 4-byte integers, the two 2-byte counts and the kept bytes: 12
        // + 63 + 2047 = 2122 for the first case.
        const unsigned length = static_cast<unsigned>(12 + c.mKept1 + c.mKept2);
        // After 3 and the length, the second argument (9) comes before the first (7), and each
        // text follows its 16-bit byte count.
        std::string message = Le32(3) + Le32(length) + Le32(9) + Le32(7) + Le16(static_cast<unsigned>(c.mKept1)) +
                              c.mText1.substr(0, c.mKept1) + Le16(static_cast<unsigned>(c.mKept2)) +
                              c.mText2.substr(0, c.mKept2);
        // Only 3 and the length lie outside the counted part, so the message is length + 8 bytes
        // long.
        ASSERT_EQ(message.size(), length + 8);
        message += std::string(length, '\0'); // the size covers as many zero bytes again
        const std::vector<std::string> calls = Calls();
        // The log was deleted before this case, and a send is preceded by a cansend query, so
        // there are exactly two lines.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "cansend");
        // The send line gives the size passed, 2 * length + 8 (4252 for the first case), then the
        // bytes as hex.
        EXPECT_EQ(calls[1], "send " + std::to_string(2 * length + 8) + " " + Hex(message));
    }
}

TEST_F(ClientBridge, RefusalsAndErrorCodesAreFalse)
{
    FindStandIn();
    ASSERT_TRUE(CreateTencentClient(u""));
    ::DeleteFileW(AsWide(mLog.Text()));

    ::SetEnvironmentVariableW(L"NIMBO_CLIENT_CANSEND", L"0");
    {
        LogCapture capture;
        // With NIMBO_CLIENT_CANSEND=0 the client refuses, so sending stops after the query and
        // writes no log line.
        EXPECT_FALSE(SendTencentMessage(1, 2, u"a", u"b"));
        EXPECT_EQ(capture.DebugText().find(u"[MC] Send msg"), std::u16string::npos) << "no log line";
        EXPECT_EQ(Calls(), std::vector<std::string>{"cansend"});
    }
    ::SetEnvironmentVariableW(L"NIMBO_CLIENT_CANSEND", nullptr);
    ::SetEnvironmentVariableW(L"NIMBO_CLIENT_RESULT", L"5");
    {
        LogCapture capture;
        // A non-zero result from the send makes it false, and the code (5) ends the failure line.
        EXPECT_FALSE(SendTencentMessage(1, 2, u"a", u"b"));
        EXPECT_NE(capture.DebugText().find(u"[MC] Send msg to tencent client failed! Error Code:5"),
                  std::u16string::npos);
    }

    // The main window passes a record on only when both integers are set.
    ::SetEnvironmentVariableW(L"NIMBO_CLIENT_RESULT", nullptr);
    ::DeleteFileW(AsWide(mLog.Text()));
    // The first two records each have a zero integer; the third has both integers set and a null
    // first text.
    const ClientMessageRecord records[] = {{0, 2, L"a", L"b"}, {1, 0, L"a", L"b"}, {1, 2, nullptr, L"b"}};
    for (const ClientMessageRecord& record : records)
        HandleTencentSend(reinterpret_cast<WPARAM>(&record));
    // A zero WPARAM adds no send either, since only two lines are expected in all.
    HandleTencentSend(0);
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 2u) << "only the record with both integers";
    // 34 is 2 * 13 + 8: the null first text is sent as empty, leaving 12 + 0 + 1 bytes in the
    // counted part.
    EXPECT_EQ(calls[1].substr(0, 8), "send 34 ");
}

} // namespace
} // namespace Testing
} // namespace Nimbo
