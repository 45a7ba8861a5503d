/*
 * Tests the engine's logging. Trace and Error build a line from an optional date prefix, the
 * formatted message and an optional line end. The line goes either to the debugger output, which
 * Testing::LogCapture records here, or to a sink function and handle stored in the engine context.
 * The fixture swaps in RecordingSink to see each sink call, and the tests change the context flags
 * mDatePrefix, mLineEnd and mLoggingEnabled between calls. Other tests cover the console sink, the
 * three-line assertion report on the error channel, and UTF-16 log files that are named, opened
 * and closed through LogFileName, OpenLogFilesIn and CloseLogFiles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/LogFile.h"
#include "Platform/System.h"

namespace Nimbo
{
namespace
{

// One call seen by RecordingSink: the text, the handle that was passed and whether a line end was
// asked for. The text is copied into a u16string, so the checks do not depend on the caller's
// pointer after the call returns.
struct SinkCall
{
    std::u16string mText;
    void* mHandle;
    bool mNewline;
};

// Shared by every test in this file; SetUp empties it, so each test counts sink calls from zero.
std::vector<SinkCall> sSinkCalls;

// Has the sink signature used for both channels and only records. Because both channels use this
// one function, the tests tell them apart by the recorded handle.
void RecordingSink(const _char* text, void* handle, bool newline)
{
    sSinkCalls.push_back({text, handle, newline});
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sSinkCalls.clear();
    }

    // Both channels get the same function, and their handles differ unless the caller passes one
    // pointer twice; ChannelsShareSink compares both the function and the handle.
    void InstallRecordingSink(void* traceHandle, void* errorHandle)
    {
        EngineContext& context = GetEngineContext();
        context.mTraceSink = &RecordingSink;
        context.mTraceHandle = traceHandle;
        context.mErrorSink = &RecordingSink;
        context.mErrorHandle = errorHandle;
    }

    // Checks only the shape of the prefix, digit by digit, since the clock value differs on every
    // run.
    static bool IsDatePrefix(const std::u16string& text)
    {
        // "yyyy/mm/dd-hh:mm:ss "
        const std::u16string shape = u"0000/00/00-00:00:00 ";
        if (text.size() != shape.size())
            return false;
        for (std::size_t i = 0; i < shape.size(); ++i)
        {
            bool digit = text[i] >= u'0' && text[i] <= u'9';
            // A '0' in the shape accepts any digit; every other position must match exactly: '/'
            // at 4 and 7, '-' at 10, ':' at 13 and 16, and the trailing blank.
            if (shape[i] == u'0' ? !digit : text[i] != shape[i])
                return false;
        }
        return true;
    }

    // Records what reaches the debugger output while the test runs, one piece per output call,
    // which is why a full line shows up as three pieces.
    Testing::LogCapture mCapture;
};

TEST_F(LogTest, WithoutSinkALineReachesTheDebuggerAsThreeOutputs)
{
    Trace(u"[MC] started %d", 7);
    const auto& pieces = mCapture.DebugPieces();
    // The date prefix, the formatted message and the line end are written as separate outputs.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(IsDatePrefix(pieces[0])) << Testing::ToUtf8(pieces[0].c_str());
    EXPECT_EQ(pieces[1], u"[MC] started 7");
    EXPECT_EQ(pieces[2], u"\r\n");
}

TEST_F(LogTest, FlagsControlPrefixLineEndAndEverything)
{
    EngineContext& context = GetEngineContext();
    // With both flags off, only the message is written, as a single piece.
    context.mDatePrefix = 0;
    context.mLineEnd = 0;
    Error(u"plain");
    EXPECT_EQ(mCapture.DebugPieces(), std::vector<std::u16string>{u"plain"});

    mCapture.Clear();
    // With logging disabled, neither channel writes and a failing assertion writes nothing either.
    context.mLoggingEnabled = 0;
    Trace(u"dropped");
    Error(u"dropped");
    NIMBO_ASSERT(1 == 2);
    EXPECT_TRUE(mCapture.DebugPieces().empty());
}

TEST_F(LogTest, SinkReceivesPrefixThenMessageWithTheLineEndFlag)
{
    int traceHandle = 0;
    int errorHandle = 0;
    InstallRecordingSink(&traceHandle, &errorHandle);
    // With a sink installed, the prefix comes first without a newline request. The message follows
    // with mNewline set and the trace handle, so the sink is the one that ends the line.
    Trace(u"%ls", u"to trace");
    ASSERT_EQ(sSinkCalls.size(), 2u);
    EXPECT_TRUE(IsDatePrefix(sSinkCalls[0].mText));
    EXPECT_FALSE(sSinkCalls[0].mNewline);
    EXPECT_EQ(sSinkCalls[1].mText, u"to trace");
    EXPECT_TRUE(sSinkCalls[1].mNewline);
    EXPECT_EQ(sSinkCalls[1].mHandle, &traceHandle);

    sSinkCalls.clear();
    // With both flags off, one call without a newline request goes to the error handle. The
    // debugger stays empty because a sink is installed.
    GetEngineContext().mDatePrefix = 0;
    GetEngineContext().mLineEnd = 0;
    Error(u"to error");
    ASSERT_EQ(sSinkCalls.size(), 1u) << "only the message without the date prefix";
    EXPECT_EQ(sSinkCalls[0].mText, u"to error");
    EXPECT_FALSE(sSinkCalls[0].mNewline);
    EXPECT_EQ(sSinkCalls[0].mHandle, &errorHandle);
    EXPECT_TRUE(mCapture.DebugPieces().empty());
}

TEST_F(LogTest, LongMessageIsCutAt8191Units)
{
    GetEngineContext().mDatePrefix = 0;
    std::u16string message(10000, u'm');
    // Index 8190 is the last unit that is kept, so the marker proves the cut falls exactly after
    // 8191 units.
    message[8190] = u'L';
    Trace(u"%ls", message.c_str());
    // The cut message, then the line end.
    ASSERT_EQ(mCapture.DebugPieces().size(), 2u);
    EXPECT_EQ(mCapture.DebugPieces()[0], message.substr(0, 8191));
}

TEST_F(LogTest, ChannelsShareSinkOnlyWithSameSinkAndHandle)
{
    // By default neither channel has a sink, so both share the debugger output.
    EXPECT_TRUE(ChannelsShareSink()) << "both on the debugger output";
    UseConsoleLog();
    EXPECT_TRUE(ChannelsShareSink());
    int a = 0;
    int b = 0;
    InstallRecordingSink(&a, &b);
    // Same function but different handles: the channels do not share.
    EXPECT_FALSE(ChannelsShareSink());
    InstallRecordingSink(&a, &a);
    EXPECT_TRUE(ChannelsShareSink());
    // A different function with the same handle does not share either.
    GetEngineContext().mErrorSink = &FileSink;
    EXPECT_FALSE(ChannelsShareSink());
}

TEST_F(LogTest, AssertionWritesThreeLinesOnTheErrorChannelAndGoesOn)
{
    int traceHandle = 0;
    int errorHandle = 0;
    InstallRecordingSink(&traceHandle, &errorHandle);
    GetEngineContext().mDatePrefix = 0;

    int* pointer = nullptr;
    bool reached = false;
    // NIMBO_ASSERT yields the checked condition, so the caller can react to a failure and
    // execution goes on after the report.
    if (!NIMBO_ASSERT(pointer != _null))
        reached = true;
    EXPECT_TRUE(reached);
    // The source line of the assertion, three lines up, which the report must name.
    int line = __LINE__ - 3;

    ASSERT_EQ(sSinkCalls.size(), 1u);
    EXPECT_EQ(sSinkCalls[0].mHandle, &errorHandle);
    const std::u16string& report = sSinkCalls[0].mText;
    // The whole report arrives in one sink call: a build date line, the failed expression, then
    // file:line, with CRLF between the parts and none at the end.
    EXPECT_EQ(report.rfind(u"Build Date : ", 0), 0u);
    std::size_t dateEnd = report.find(u"\r\n");
    // 13 units of label plus at least 11 for the date text.
    EXPECT_GE(dateEnd, 13u + 11u) << "a date such as Sep 14 2015";
    std::string lineText = std::to_string(line);
    std::u16string rest = u"\r\nAssertion Failed : pointer != _null\r\n" + std::u16string(u"" __FILE__) + u":" +
                          std::u16string(lineText.begin(), lineText.end());
    EXPECT_EQ(report.substr(dateEnd), rest);

    // A passing check returns true and makes no sink call.
    EXPECT_TRUE(NIMBO_ASSERT(pointer == _null));
    EXPECT_EQ(sSinkCalls.size(), 1u) << "a passing check writes nothing";
}

TEST_F(LogTest, ConsoleSinkPrintsEachLineOnStandardOutput)
{
    UseConsoleLog();
    GetEngineContext().mDatePrefix = 0;
    ::testing::internal::CaptureStdout();
    Trace(u"[MC] console %d", 1);
    Error(u"[LS] once");
    std::string printed = ::testing::internal::GetCapturedStdout();
    // Each message is printed on its own line ending in '\n', with no CRLF, and nothing reaches
    // the debugger.
    EXPECT_EQ(printed, "[MC] console 1\n[LS] once\n");
    EXPECT_TRUE(mCapture.DebugPieces().empty());
}

TEST_F(LogTest, LogFileNames)
{
    // The name is folder, backslash, program name, an optional dash and tag, then -[Trace] or
    // -[Error]; an empty tag drops its dash as well.
    EXPECT_EQ(LogFileName(u"C:\\Game", u"launcher", u"mc1234", false), u"C:\\Game\\launcher-mc1234-[Trace].log");
    EXPECT_EQ(LogFileName(u"C:\\Game", u"launcher", u"mc1234", true), u"C:\\Game\\launcher-mc1234-[Error].log");
    EXPECT_EQ(LogFileName(u"C:\\Game", u"launcher", u"", false), u"C:\\Game\\launcher-[Trace].log");
    EXPECT_EQ(LogFileName(u"C:\\Game", u"launcher", u"", true), u"C:\\Game\\launcher-[Error].log");
}

// Reads the bytes as little-endian UTF-16 starting at from, so passing 2 skips the byte-order
// mark; a trailing odd byte is ignored.
std::u16string FileText(const std::vector<unsigned char>& bytes, std::size_t from)
{
    std::u16string text;
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

TEST_F(LogTest, LogFilesStartWithByteOrderMarkAndHoldUtf16Lines)
{
    Testing::TempFolder folder;
    ASSERT_FALSE(folder.Path().IsEmpty());
    WideString logs = folder.Join(u"logs");
    // The logs folder does not exist yet. Opening creates it with one file per channel, so the
    // channels stop sharing a sink.
    OpenLogFilesIn(logs.Text(), u"launcher", u"mc42");
    GetEngineContext().mDatePrefix = 0;
    EXPECT_FALSE(ChannelsShareSink());

    Trace(u"[MC] trace \u4E2D");
    Error(u"[LS] error %d", 5);
    Trace(u"second");

    WideString tracePath = LogFileName(logs.Text(), u"launcher", u"mc42", false);
    WideString errorPath = LogFileName(logs.Text(), u"launcher", u"mc42", true);
    std::vector<unsigned char> trace = Testing::ReadFileBytes(tracePath.Text());
    std::vector<unsigned char> error = Testing::ReadFileBytes(errorPath.Text());
    ASSERT_GE(trace.size(), 2u);
    ASSERT_GE(error.size(), 2u);
    // Each file begins with FF FE, the UTF-16 little-endian byte-order mark.
    EXPECT_EQ(trace[0], 0xFF);
    EXPECT_EQ(trace[1], 0xFE);
    EXPECT_EQ(error[0], 0xFF);
    EXPECT_EQ(error[1], 0xFE);
    // Each line goes to its own channel's file with CRLF, and the non-ASCII character is stored as
    // one UTF-16 unit.
    EXPECT_EQ(FileText(trace, 2), u"[MC] trace \u4E2D\r\nsecond\r\n");
    EXPECT_EQ(FileText(error, 2), u"[LS] error 5\r\n");

    CloseLogFiles();
    // After closing, a trace line neither grows the file nor falls back to the debugger.
    Trace(u"after close");
    EXPECT_EQ(Testing::ReadFileBytes(tracePath.Text()).size(), trace.size()) << "a closed file takes nothing";
    EXPECT_TRUE(mCapture.DebugPieces().empty());

    // Opening again replaces the files.
    OpenLogFilesIn(logs.Text(), u"launcher", u"mc42");
    Trace(u"new");
    CloseLogFiles();
    // Only the new line is there, so reopening truncates the file instead of appending.
    EXPECT_EQ(FileText(Testing::ReadFileBytes(tracePath.Text()), 2), u"new\r\n");
}

TEST_F(LogTest, UncreatableLogFileLeavesTheChannelOnTheDebugger)
{
    Testing::TempFolder folder;
    WideString blocker = folder.Join(u"file");
    ASSERT_TRUE(Testing::WriteFileBytes(blocker.Text(), "x", 1));
    // A folder path that runs through a file cannot be created.
    OpenLogFilesIn(blocker.Text(), u"launcher", u"");
    EngineContext& context = GetEngineContext();
    // A failed open leaves both sinks null, which sends the channels back to the debugger, as the
    // two pieces below show.
    EXPECT_EQ(context.mTraceSink, nullptr);
    EXPECT_EQ(context.mErrorSink, nullptr);
    context.mDatePrefix = 0;
    Trace(u"still here");
    EXPECT_EQ(mCapture.DebugPieces().size(), 2u);
    CloseLogFiles();
}

TEST_F(LogTest, OpenLogFilesUsesTheProgramNameInTheCurrentFolder)
{
    WideString program = GetModulePath();
    ASSERT_FALSE(program.IsEmpty());
    WideString baseName = StringFormatter::GetFileName(program.Text(), false, false);
    WideString folder = GetCurrentFolder();
    OpenLogFiles(u"unit-test");
    CloseLogFiles();
    // Both channel files must exist; each one is then deleted so the current folder is left as it
    // was.
    for (bool errorChannel : {false, true})
    {
        WideString path = LogFileName(folder.Text(), baseName.Text(), u"unit-test", errorChannel);
        EXPECT_TRUE(FileExists(path.Text())) << Testing::ToUtf8(path.Text());
        PlatformFile::DeleteSingleFile(path.Text());
    }
}

} // namespace
} // namespace Nimbo
