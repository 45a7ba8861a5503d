// Web transfers against the loopback server (tests/servers/web_server.py,
// started by ctest; run by hand the tests skip without it): the cases that
// need its special answers. The cases any server decides are run against
// nginx too, in WebServerCasesTest.cpp.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Web/TransferFixture.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace
{

using namespace Testing;

// --- destinations ----------------------------------------------------------

TEST_F(WebTransferTest, BytesTheBufferHeldBeforeAreKeptInFront)
{
    Transfer transfer(Destination::Buffer);
    ASSERT_TRUE(transfer.mBuffer.Assign("head", 4, true));
    // Started without a worker, Start returns nullptr and the bytes are there on return.
    EXPECT_EQ(transfer.Start(mServer.WideUrl("/bytes/1000"), kWebNoTimeout), nullptr);
    std::vector<unsigned char> bytes = transfer.Bytes();
    // Prefix and body together: 4 + 1000 = 1004 bytes, with the pattern checked from offset 0 just
    // after "head".
    ASSERT_EQ(bytes.size(), 1004u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "head");
    EXPECT_EQ(FirstPatternMismatch(bytes.data() + 4, 1000, 0), -1);
}

// --- resume ----------------------------------------------------------------

TEST_F(WebTransferTest, ResumeAnsweredWithTheWholeBodyStartsOver)
{
    // The retry asks for the rest; the server ignores the range and sends the
    // whole body with a 200, which must replace what was held, not follow it.
    const std::size_t size = 1500000 + 11;
    const std::size_t cut = 600007;
    struct Case
    {
        Destination destination;
        // Set in the buffer before the transfer starts, so it must still lead the output after the
        // restart.
        const char* held; // what the buffer holds before the transfer
    };
    for (Case c : {Case{Destination::Buffer, ""}, Case{Destination::Buffer, "head"}, Case{Destination::File, ""},
                   Case{Destination::Callback, ""}})
    {
        SCOPED_TRACE(std::string(DestinationName(c.destination)) + " holding \"" + c.held + "\"");
        // Clears the server's log, so the request counts below see only this case.
        mServer.Reset();
        // norange=1 makes the server ignore Range and answer 200; cut= ends the first answer after
        // `cut` body bytes; id keys the cut counter.
        std::string path = "/bytes/" + std::to_string(size) + "?norange=1&cut=" + std::to_string(cut) + "&id=" + mId;
        Transfer transfer(c.destination);
        ASSERT_TRUE(transfer.mBuffer.Assign(c.held, static_cast<int>(std::strlen(c.held)), true));
        ASSERT_TRUE(DownloadOnWorker(transfer, path, 10000));

        std::vector<unsigned char> bytes = transfer.Bytes();
        const std::size_t prefix = std::strlen(c.held);
        // Prefix plus exactly one whole body: the 600007 bytes of the cut attempt must have been
        // replaced, or 1500011 + 600007 bytes would be held.
        ASSERT_EQ(bytes.size(), prefix + size);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(prefix)), c.held);
        EXPECT_EQ(FirstPatternMismatch(bytes.data() + prefix, size, 0), -1);
        if (c.destination == Destination::Callback)
        {
            // The whole body is handed over again from offset 0.
            EXPECT_TRUE(transfer.mSink.mOffsetsInOrder);
            // The sink was told exactly once to start over from offset 0.
            EXPECT_EQ(transfer.mSink.mRestarts, 1);
        }

        std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
        ASSERT_EQ(requests.size(), 2u);
        // The second request really was a resume from the cut, which the server answered with the
        // whole body.
        EXPECT_EQ(requests[1].mRange, "bytes=" + std::to_string(cut) + "-");
    }
}

TEST_F(WebTransferTest, ResumeOfAResourceThatChangedStartsOverWithTheNewVersion)
{
    // The first answer (version 1) is cut; by the retry the resource has
    // changed. The resume names the version held, so the server sends the
    // whole new one instead of its tail.
    const std::size_t size = 800000 + 13;
    const std::size_t cut = 250003;
    // version 1's ETag as the server builds it: for 800013 bytes, "\"800013-v1\"".
    const std::string tag = "\"" + std::to_string(size) + "-v1\"";
    const std::string date = "Wed, 15 Nov 2023 22:13:20 GMT"; // version 1's Last-Modified
    struct Case
    {
        const char* validators; // what the server sends
        std::string ifRange;    // what the resume must send back
    };
    // Which validator the resume must send: the tag when an ETag is sent ("both" included), the
    // date for "date" and also for "weak".
    const Case cases[] = {{"both", tag}, {"etag", tag}, {"date", date}, {"weak", date}};
    for (const Case& c : cases)
    {
        for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
        {
            SCOPED_TRACE(std::string(c.validators) + " " + DestinationName(destination));
            mServer.Reset();
            // The destination name goes into the id, so each destination gets its own cut counter
            // and its first answer is cut too.
            std::string path = "/bytes/" + std::to_string(size) + "?change=1&validator=" + c.validators +
                               "&cut=" + std::to_string(cut) + "&id=" + mId + DestinationName(destination);
            Transfer transfer(destination);
            ASSERT_TRUE(DownloadOnWorker(transfer, path, 10000));
            // The output must be all of version 2, whose pattern starts kVersionShift bytes
            // further on.
            ExpectPattern(transfer.Bytes(), size, Testing::kVersionShift);

            std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].mRange, "bytes=" + std::to_string(cut) + "-");
            EXPECT_EQ(requests[1].mIfRange, c.ifRange);
        }
    }

    // Without a validator there is nothing to name: the resume is plain.
    mServer.Reset();
    // Without change=1 the resource stays version 1, so the plain resume completes the pattern
    // from offset 0.
    std::string path = "/bytes/" + std::to_string(size) + "?validator=none&cut=" + std::to_string(cut) + "&id=" + mId;
    Transfer transfer(Destination::Buffer);
    ASSERT_TRUE(DownloadOnWorker(transfer, path, 10000));
    ExpectPattern(transfer.Bytes(), size);
    std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].mIfRange, "");
}

TEST_F(WebTransferTest, ResumeOnACallerHandleKeepsItsHeadersAndTheConditionEndsWithIt)
{
    CURL* handle = CreateWebHandle(false);
    ASSERT_NE(handle, nullptr);
    // A header set on the handle must also go out on the resume.
    AddHeader(handle, u"X-Nimbo-Test: resume");
    const std::string path = "/bytes/300000?cut=100000&id=" + mId;
    Transfer transfer(Destination::Buffer);
    // A handle made with false still gives a worker that retries on that handle.
    mWorker = transfer.Start(mServer.WideUrl(path), kWebOnWorker, 0, kWebRangeToEnd, handle);
    ASSERT_NE(mWorker, nullptr);
    ASSERT_TRUE(FinishWorker(transfer, 10000));
    ExpectPattern(transfer.Bytes(), 300000);

    // The next request on the handle is no resume: no condition is left on it.
    Transfer next(Destination::Buffer);
    next.Start(mServer.WideUrl("/bytes/10?next=" + mId), kWebNoTimeout, 0, kWebRangeToEnd, handle);
    ExpectPattern(next.Bytes(), 10);
    FreeWebHandle(handle);

    std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].mRange, "bytes=100000-");
    // The resume names version 1 of the 300000-byte resource.
    EXPECT_EQ(requests[1].mIfRange, "\"300000-v1\"");
    for (const LoggedRequest& request : requests)
        EXPECT_NE(request.mLine.find("\"x-nimbo-test\": \"resume\""), std::string::npos) << request.mLine;
    // The third request has no If-Range and no Range, so the resume's condition did not stay on
    // the handle.
    EXPECT_EQ(requests[2].mIfRange, "");
    EXPECT_EQ(requests[2].mRange, "");
}

TEST_F(WebTransferTest, ResumeAnsweredFromTheWrongByteIsAFailedAttempt)
{
    // First answer cut; the second is a 206 that starts 1000 bytes after the
    // byte asked for (none of it may be kept); the third is right.
    const std::size_t size = 900000 + 3;
    const std::size_t cut = 300001;
    for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
    {
        SCOPED_TRACE(DestinationName(destination));
        mServer.Reset();
        // shift=1000 makes the server's 206 start 1000 bytes after the byte asked for.
        std::string path = "/bytes/" + std::to_string(size) + "?shift=1000&cut=" + std::to_string(cut) + "&id=" + mId +
                           DestinationName(destination);
        Transfer transfer(destination);
        ASSERT_TRUE(DownloadOnWorker(transfer, path, 10000));
        ExpectPattern(transfer.Bytes(), size);

        std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
        // One full request and two resumes from the same cut: the shifted answer moved nothing
        // forward.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].mRange, "");
        EXPECT_EQ(requests[1].mRange, "bytes=" + std::to_string(cut) + "-");
        EXPECT_EQ(requests[2].mRange, "bytes=" + std::to_string(cut) + "-");
    }
}

TEST_F(WebTransferTest, ResumeFromTheVeryEndIsADownloadThatIsDone)
{
    // The first answer announces 10 bytes more than the resource and closes
    // after the last real one: the attempt fails holding every byte. The
    // retry's "bytes=N-" gets a 416 saying the resource has N bytes, which
    // ends the download instead of failing every second for ever.
    const std::size_t size = 250000 + 9;
    // The callback destination is not among these cases.
    for (Destination destination : {Destination::Buffer, Destination::File})
    {
        SCOPED_TRACE(DestinationName(destination));
        mServer.Reset();
        Testing::LogCapture log;
        // long=10 makes the server announce size + 10 bytes and close after the last real one.
        std::string path = "/bytes/" + std::to_string(size) + "?long=10&id=" + mId + DestinationName(destination);
        Transfer transfer(destination);
        ASSERT_TRUE(DownloadOnWorker(transfer, path, 10000));
        ExpectPattern(transfer.Bytes(), size);

        std::vector<LoggedRequest> requests = mServer.Requests("/bytes/");
        ASSERT_EQ(requests.size(), 2u);
        // The retry asks from the end, e.g. "bytes=250009-", and the 416 that answers it ends the
        // download.
        EXPECT_EQ(requests[1].mRange, "bytes=" + std::to_string(size) + "-");
        const std::string text = Testing::ToUtf8(log.DebugText().c_str());
        // The debug log says the download already holds every byte.
        EXPECT_NE(text.find("[WS] Web download already holds all " + std::to_string(size) + " bytes"),
                  std::string::npos)
            << text;
    }
}

TEST_F(WebTransferTest, ErrorPageIsNotPayloadAndIsRetriedEverySecondUntilStopped)
{
    Transfer transfer(Destination::Buffer);
    // The 404 carries a 5000-byte body, none of which may count as payload.
    mWorker = transfer.Start(mServer.WideUrl("/status/404?len=5000&id=" + mId), kWebOnWorker);
    ASSERT_NE(mWorker, nullptr);
    // 2.5 s leaves room for the first request and about two one-second retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(transfer.Progress(), 0.0f);
    mWorker->Stop();
    delete mWorker;
    mWorker = nullptr;

    // Nothing of the error body was stored.
    EXPECT_EQ(transfer.mBuffer.Size(), 0);
    std::vector<LoggedRequest> requests = mServer.Requests("/status/404?len=5000&id=" + mId);
    // Between two and four requests fit into the 2.5 s.
    ASSERT_GE(requests.size(), 2u);
    ASSERT_LE(requests.size(), 4u);
    for (std::size_t i = 1; i < requests.size(); ++i)
    {
        EXPECT_EQ(requests[i].mRange, "") << "an error page must not be resumed past";
        // One second apart on the server's clock, give or take 0.4 s.
        EXPECT_NEAR(requests[i].mTime - requests[i - 1].mTime, 1.0, 0.4);
    }
}

TEST_F(WebTransferTest, RetryAfterAnErrorPageFetchesTheWholeBody)
{
    for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
    {
        SCOPED_TRACE(DestinationName(destination));
        // fail=1 answers the first request with an error page and the second with the body.
        std::string path = "/bytes/5000?fail=1&id=" + mId + DestinationName(destination);
        Transfer transfer(destination);
        ASSERT_TRUE(DownloadOnWorker(transfer, path, 5000));
        ExpectPattern(transfer.Bytes(), 5000);
        std::vector<LoggedRequest> requests = mServer.Requests(path);
        ASSERT_EQ(requests.size(), 2u);
        // The retry asks from the start, since nothing of the error page counts as held.
        EXPECT_EQ(requests[1].mRange, "");
    }
}

TEST_F(WebTransferTest, SynchronousErrorKeepsNothingAndLogsTheFinishLine)
{
    Testing::LogCapture log;
    Transfer transfer(Destination::Buffer);
    EXPECT_EQ(transfer.Start(mServer.WideUrl("/status/500"), kWebNoTimeout), nullptr);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_EQ(transfer.mBuffer.Size(), 0);
    std::string text = Testing::ToUtf8(log.DebugText().c_str());
    EXPECT_NE(text.find("[WS] Web download finish : 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find(" <-> 127.0.0.1:" + mServer.Url("").substr(17) + " (500)"), std::string::npos) << text;
}

// --- redirects -------------------------------------------------------------

TEST_F(WebTransferTest, RedirectOnAWorkerAndOnACallerMultiHandleBringsNoRedirectPage)
{
    for (int code : {302, 307, 308})
    {
        SCOPED_TRACE(code);
        mServer.Reset();
        const std::string path = "/redirect/1?code=" + std::to_string(code) + "&to=/bytes/2000&id=" + mId;
        for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
        {
            SCOPED_TRACE(DestinationName(destination));
            Transfer transfer(destination);
            // On a worker the redirect is followed and only the 2000 target bytes are in the
            // output, for every destination.
            ASSERT_TRUE(DownloadOnWorker(transfer, path, 5000));
            ExpectPattern(transfer.Bytes(), 2000);
        }

        // A caller-driven transfer does not follow: it fails and records the
        // target, and the next request on the handle goes there.
        CURL* handle = CreateWebHandle(true);
        ASSERT_NE(handle, nullptr);
        // Round 0 fails at the redirect and round 1 succeeds because the handle goes straight to
        // the recorded target.
        for (int round = 0; round < 2; ++round)
        {
            Transfer transfer(Destination::Buffer);
            transfer.Start(mServer.WideUrl(path), kWebOnWorker, 0, kWebRangeToEnd, handle);
            bool finished = false;
            bool succeeded = false;
            Clock::time_point start = Clock::now();
            // The caller drives the multi handle: perform, read the finished messages, and wait up
            // to 50 ms; libcurl's result goes to FinishWebTransfer, whose return is the transfer's
            // success.
            while (!finished && MsSince(start) < 5000)
            {
                int running = 0;
                curl_multi_perform(GetWebMultiHandle(handle), &running);
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(GetWebMultiHandle(handle), &left))
                {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    {
                        succeeded = FinishWebTransfer(handle, message->data.result);
                        finished = true;
                    }
                }
                if (!finished)
                    curl_multi_poll(GetWebMultiHandle(handle), nullptr, 0, 50, nullptr);
            }
            ASSERT_TRUE(finished);
            EXPECT_EQ(succeeded, round == 1);
            if (round == 0)
            {
                EXPECT_EQ(transfer.Progress(), 0.0f);
                EXPECT_EQ(transfer.mBuffer.Size(), 0);
            }
            else
            {
                EXPECT_EQ(transfer.Progress(), 1.0f);
                ExpectPattern(transfer.Bytes(), 2000);
            }
        }
        // The recorded target for the start URL is the full target URL.
        EXPECT_EQ(std::string(GetRedirectTarget(handle, mServer.Url(path).c_str())), mServer.Url("/bytes/2000"));
        FreeWebHandle(handle);
    }
}

TEST_F(WebTransferTest, RedirectChainLongerThanEightFails)
{
    Transfer transfer(Destination::Buffer);
    EXPECT_EQ(transfer.Start(mServer.WideUrl("/endless?id=" + mId), kWebNoTimeout), nullptr);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_EQ(transfer.mBuffer.Size(), 0);
    // The request and eight followed redirects; the ninth 302 ends it.
    EXPECT_EQ(mServer.Requests("/endless").size(), 9u);

    mServer.Reset();
    Transfer nine(Destination::Buffer);
    // Nine redirects are one more than followed, so the target is never requested.
    nine.Start(mServer.WideUrl("/redirect/9?to=/bytes/10"), kWebNoTimeout);
    EXPECT_EQ(nine.mBuffer.Size(), 0);
    EXPECT_NE(nine.Progress(), 1.0f);
    EXPECT_EQ(mServer.Requests("/bytes/").size(), 0u);
}

TEST_F(WebTransferTest, RecordedRedirectIsReusedByTheNextAttempt)
{
    // The target cuts the first response: the retry must go straight to it.
    const std::string target = "/bytes/400000?cut=100000&id=" + mId;
    Transfer transfer(Destination::Buffer);
    mWorker = transfer.Start(mServer.WideUrl("/redirect/2?to=" + QueryEscape(target)), kWebOnWorker);
    ASSERT_NE(mWorker, nullptr);
    ASSERT_TRUE(FinishWorker(transfer, 10000));
    ExpectPattern(transfer.Bytes(), 400000);
    std::vector<LoggedRequest> requests = mServer.Log();
    // Two redirect hops, the cut target, and then the retry going straight to the target.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].mPath.compare(0, 11, "/redirect/2"), 0);
    EXPECT_EQ(requests[1].mPath.compare(0, 11, "/redirect/1"), 0);
    EXPECT_EQ(requests[2].mPath, target);
    EXPECT_EQ(requests[3].mPath, target);
    // The retry resumes after the 100000 bytes of the cut answer.
    EXPECT_EQ(requests[3].mRange, "bytes=100000-");
}

TEST_F(WebTransferTest, CallerHandleKeepsItsRedirectsForTheNextRequest)
{
    CURL* handle = CreateWebHandle(false);
    ASSERT_NE(handle, nullptr);
    const std::string start = mServer.Url("/redirect/1?to=/bytes/64");
    // Round 2 uses the redirect recorded in round 1.
    for (int round = 0; round < 2; ++round)
    {
        Transfer transfer(Destination::Buffer);
        transfer.Start(mServer.WideUrl("/redirect/1?to=/bytes/64"), kWebNoTimeout, 0, kWebRangeToEnd, handle);
        ExpectPattern(transfer.Bytes(), 64);
    }
    EXPECT_EQ(std::string(GetRedirectTarget(handle, start.c_str())), mServer.Url("/bytes/64"));
    // The redirect was asked once, while the target was asked on both rounds.
    EXPECT_EQ(mServer.Requests("/redirect/").size(), 1u);
    EXPECT_EQ(mServer.Requests("/bytes/64").size(), 2u);
    FreeWebHandle(handle);
}

// --- time-outs and stops ---------------------------------------------------

TEST_F(WebTransferTest, SynchronousTimeOutOf3000MsGivesUpAfterThreeSeconds)
{
    Transfer transfer(Destination::Buffer);
    Clock::time_point start = Clock::now();
    // The server sends 10 bytes and then stalls; the 3000 ms time-out ends the wait.
    EXPECT_EQ(transfer.Start(mServer.WideUrl("/stall/100000?after=10&id=" + mId), 3000), nullptr);
    long long elapsed = MsSince(start);
    // The elapsed time must lie between 2800 and 4500 ms.
    EXPECT_GE(elapsed, 2800);
    EXPECT_LE(elapsed, 4500);
    EXPECT_LT(transfer.Progress(), 1.0f);
    // The bytes that did arrive are held (a worker would resume after them).
    ExpectPattern(transfer.Bytes(), 10);
}

TEST_F(WebTransferTest, ConnectionThatIsNeverAnsweredGivesUpWithoutATimeOut)
{
    // Without a transfer time-out only the connect time-out ends the wait.
    // The bound is a guard far above it and far below the system's own give-up
    // (about two minutes), so a connect time-out taken as seconds shows.
    int port = mServer.BlackholePort();
    // The server must have given a port for the unanswered connection.
    ASSERT_GT(port, 0);
    Transfer transfer(Destination::Buffer);
    Clock::time_point start = Clock::now();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bytes/10";
    EXPECT_EQ(transfer.Start(Testing::WideText(url), kWebNoTimeout), nullptr);
    EXPECT_LT(MsSince(start), 60000);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_EQ(transfer.mBuffer.Size(), 0);
}

TEST_F(WebTransferTest, StopDuringADownloadAbortsWithinOneProgressCallbackKeepingWhatArrived)
{
    const std::size_t size = 100000;
    for (Destination destination : {Destination::Buffer, Destination::File})
    {
        SCOPED_TRACE(DestinationName(destination));
        mServer.Reset();
        Testing::LogCapture log;
        Transfer transfer(destination);
        mWorker =
            transfer.Start(mServer.WideUrl("/trickle/" + std::to_string(size) + "?delay=20&id=" + mId), kWebOnWorker);
        ASSERT_NE(mWorker, nullptr);
        // Waits for the first bytes, so the stop falls mid-download.
        ASSERT_TRUE(WaitFor([&] { return transfer.Progress() >= 0.0001f; }, 5000));
        // Bytes that had arrived when the stop was asked for: every one of
        // them must be in the output (a file keeps none in memory).
        std::size_t arrived = static_cast<std::size_t>(transfer.Progress() * static_cast<float>(size));
        // Taken before Stop, for the "aborted" log line that names the thread.
        void* thread = mWorker->ThreadId();
        Clock::time_point start = Clock::now();
        mWorker->Stop();
        // The stop takes effect within 1500 ms, even while the server trickles.
        EXPECT_LT(MsSince(start), 1500);
        delete mWorker;
        mWorker = nullptr;
        EXPECT_LT(transfer.Progress(), 1.0f);
        std::vector<unsigned char> bytes = transfer.Bytes();
        // The + 1 allows for float rounding in Progress() * size.
        EXPECT_GE(bytes.size() + 1, arrived);
        EXPECT_LT(bytes.size(), size);
        // What was kept is an unbroken prefix of the pattern.
        ExpectPattern(bytes, bytes.size());

        std::string expected =
            Testing::ToUtf8(StringFormatter::FormatString(u"[WS] Web download aborted at thread 0x%p", thread).Text());
        std::string text = Testing::ToUtf8(log.DebugText().c_str());
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        // One attempt only: a stopped transfer is not retried.
        EXPECT_EQ(mServer.Requests("/trickle/").size(), 1u);
    }
}

TEST_F(WebTransferTest, ProgressStaysBelowOneUntilTheEnd)
{
    Transfer transfer(Destination::Buffer);
    mWorker = transfer.Start(mServer.WideUrl("/trickle/40?delay=25&id=" + mId), kWebOnWorker);
    ASSERT_NE(mWorker, nullptr);
    float highest = 0.0f;
    bool sawFraction = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            float value = transfer.Progress();
            // Each fraction seen stays at or below 0.9999 and never goes down; 1.0 comes only at
            // the end.
            if (value > 0.0f && value < 1.0f)
            {
                sawFraction = true;
                EXPECT_LE(value, 0.9999f);
                EXPECT_GE(value, highest);
                highest = value;
            }
            return value == 1.0f;
        },
        10000));
    EXPECT_TRUE(sawFraction);
    // The transfer had already reported 1.0, so finishing needs only a short wait.
    ASSERT_TRUE(FinishWorker(transfer, 100));
    ExpectPattern(transfer.Bytes(), 40);
}

// --- request options -------------------------------------------------------

TEST_F(WebTransferTest, RangeFromAServerWithoutRangesIsCutFromTheWholeBody)
{
    // The server answers every range with the whole body (200): the output is
    // still the range asked for.
    struct Case
    {
        // `start` and `end` go to Start, `header` is the Range expected on the wire, and `offset`
        // and `size` describe the expected output.
        int start;
        int end;
        const char* header;
        std::size_t offset;
        std::size_t size;
    };
    // The end is exclusive: 100..200 goes out as "bytes=100-199", and 4000..9000 is limited by the
    // 5000-byte body to 1000 bytes.
    const Case cases[] = {
        {1200, kWebRangeToEnd, "bytes=1200-", 1200, 3800},
        {100, 200, "bytes=100-199", 100, 100},
        {0, 1, "bytes=0-0", 0, 1},
        {4000, 9000, "bytes=4000-8999", 4000, 1000},
    };
    for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(DestinationName(destination)) + " " + std::to_string(c.start) + ".." +
                         std::to_string(c.end));
            mServer.Reset();
            Transfer transfer(destination);
            transfer.Start(mServer.WideUrl("/bytes/5000?norange=1"), kWebNoTimeout, c.start, c.end);
            EXPECT_EQ(transfer.Progress(), 1.0f);
            ExpectPattern(transfer.Bytes(), c.size, c.offset);
            if (destination == Destination::Callback)
            {
                // The range is cut out of the whole body with no restart of the sink.
                EXPECT_TRUE(transfer.mSink.mOffsetsInOrder);
                EXPECT_EQ(transfer.mSink.mRestarts, 0);
            }
            std::vector<LoggedRequest> requests = mServer.Log();
            // One request only: the range comes out of the 200 answer with no retry.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].mRange, c.header);
        }
    }
}

TEST_F(WebTransferTest, ResumeInsideARangeAsksForTheRestOfIt)
{
    Transfer transfer(Destination::File);
    std::string path = "/bytes/3000000?cut=50000&id=" + mId;
    // The range 1000000..2000000 is cut after 50000 bytes, so the resume starts at 1050000 and
    // keeps the end 1999999.
    mWorker = transfer.Start(mServer.WideUrl(path), kWebOnWorker, 1000000, 2000000);
    ASSERT_NE(mWorker, nullptr);
    ASSERT_TRUE(FinishWorker(transfer, 10000));
    ExpectPattern(transfer.Bytes(), 1000000, 1000000);
    std::vector<LoggedRequest> requests = mServer.Requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mRange, "bytes=1000000-1999999");
    EXPECT_EQ(requests[1].mRange, "bytes=1050000-1999999");
}

TEST_F(WebTransferTest, CookieDefaultAndExtraHeadersAreSent)
{
    CURL* handle = CreateWebHandle(false);
    ASSERT_NE(handle, nullptr);
    AddHeader(handle, u"X-Nimbo-Test: \u00e9t\u00e9");
    // An empty header and a null handle are both ignored without error.
    AddHeader(handle, u""); // ignored
    AddHeader(nullptr, u"X-Nobody: 1");
    Transfer transfer(Destination::Buffer);
    transfer.Start(mServer.WideUrl("/echo"), kWebNoTimeout, 0, kWebRangeToEnd, handle, u"session=abc; lang=en");
    std::vector<unsigned char> bytes = transfer.Bytes();
    std::string echo(bytes.begin(), bytes.end());
    EXPECT_NE(echo.find("\"cookie\": \"session=abc; lang=en\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"x-nimbo-test\": \"\\u00c3\\u00a9t\\u00c3\\u00a9\""), std::string::npos) << echo;
    // Defaults that go out without being asked for.
    EXPECT_NE(echo.find("\"user-agent\": \"libcurl-agent/1.0\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"accept\": \"*/*\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"connection\": \"Keep-Alive\""), std::string::npos) << echo;

    // The same handle without a cookie or range: nothing carries over.
    Transfer second(Destination::Buffer);
    // A second transfer on the same handle with no cookie argument: the first cookie must not be
    // sent again.
    second.Start(mServer.WideUrl("/echo"), kWebNoTimeout, 0, kWebRangeToEnd, handle);
    bytes = second.Bytes();
    echo.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(echo.find("\"cookie\""), std::string::npos) << echo;
    FreeWebHandle(handle);
}

TEST_F(WebTransferTest, OverlongUrlIsRefusedRatherThanCut)
{
    Transfer transfer(Destination::Buffer);
    // A URL of over 1100 characters is refused before any request, so the server logs nothing.
    transfer.Start(mServer.WideUrl("/bytes/10?pad=" + std::string(1100, 'x')), kWebNoTimeout);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_EQ(transfer.mBuffer.Size(), 0);
    EXPECT_EQ(mServer.Requests("/bytes/").size(), 0u);
}

// --- caller-driven multi handles -------------------------------------------

TEST_F(WebTransferTest, MultiHandleTransferIsDrivenByTheCaller)
{
    CURL* handle = CreateWebHandle(true);
    ASSERT_NE(handle, nullptr);
    CURLM* multi = GetWebMultiHandle(handle);
    ASSERT_NE(multi, nullptr);
    Transfer transfer(Destination::Buffer);
    // With a multi handle Start returns no worker, and nothing moves until the caller drives the
    // handle.
    EXPECT_EQ(transfer.Start(mServer.WideUrl("/bytes/200000"), kWebOnWorker, 0, kWebRangeToEnd, handle), nullptr);
    EXPECT_EQ(transfer.Progress(), 0.0f);

    bool finished = false;
    Clock::time_point start = Clock::now();
    while (!finished && MsSince(start) < 10000)
    {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            {
                EXPECT_TRUE(FinishWebTransfer(handle, message->data.result));
                finished = true;
            }
        }
        if (!finished)
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(transfer.Progress(), 1.0f);
    ExpectPattern(transfer.Bytes(), 200000);
    FreeWebHandle(handle);
}

TEST_F(WebTransferTest, MultiHandleFreedMidTransferKeepsExactlyWhatArrived)
{
    // The buffer is sized ahead of the data: freeing the handle before the
    // transfer is done must cut it back to the bytes that really came.
    CURL* handle = CreateWebHandle(true);
    ASSERT_NE(handle, nullptr);
    CURLM* multi = GetWebMultiHandle(handle);
    Transfer transfer(Destination::Buffer);
    transfer.Start(mServer.WideUrl("/trickle/1000?delay=10&id=" + mId), kWebOnWorker, 0, kWebRangeToEnd, handle);
    Clock::time_point start = Clock::now();
    // Drives the handle until 0.5% (5 of 1000 bytes) has arrived, or 5 s have passed.
    while (transfer.Progress() < 0.005f && MsSince(start) < 5000)
    {
        int running = 0;
        curl_multi_perform(multi, &running);
        curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    }
    ASSERT_GE(transfer.Progress(), 0.005f);
    // Freed while the trickle is still running.
    FreeWebHandle(handle);
    // At least the 5 bytes seen and fewer than the 1000 asked for are kept.
    ASSERT_GE(transfer.mBuffer.Size(), 5);
    ASSERT_LT(transfer.mBuffer.Size(), 1000);
    ExpectPattern(transfer.Bytes(), static_cast<std::size_t>(transfer.mBuffer.Size()));
}

// --- teardown --------------------------------------------------------------

TEST_F(WebTransferTest, StartStopCyclesOfDownloadsLeaveNoThreadOrHandle)
{
    // Warm up libcurl's process-wide state before counting.
    {
        // A first transfer leaves libcurl's process-wide threads and handles in place, so they are
        // not counted as leaks.
        Transfer warm(Destination::Buffer);
        warm.Start(mServer.WideUrl("/bytes/10"), kWebNoTimeout);
    }
    int threadsBefore = Testing::CountThreads();
    int handlesBefore = Testing::CountHandles();
    for (int i = 0; i < 100; ++i)
    {
        // Every third cycle writes a file, odd cycles trickle while even ones fetch 100000 bytes,
        // and every fourth waits 5 ms, so stops land both before and during the data.
        Transfer transfer(i % 3 == 0 ? Destination::File : Destination::Buffer);
        WorkerThread* worker =
            transfer.Start(mServer.WideUrl(i % 2 ? "/trickle/1000?delay=10" : "/bytes/100000"), kWebOnWorker);
        ASSERT_NE(worker, nullptr);
        if (i % 4 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        worker->Stop();
        delete worker;
    }
    // Thread counts must match exactly right after the loop.
    EXPECT_EQ(Testing::CountThreads(), threadsBefore);
    // Handles settle once the last sockets are closed.
    EXPECT_TRUE(WaitFor([&] { return Testing::CountHandles() <= handlesBefore; }, 2000))
        << Testing::CountHandles() << " handles, " << handlesBefore << " before";
}

} // namespace
} // namespace Nimbo
