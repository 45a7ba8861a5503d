// The transfer cases a real server decides: whole and chunked bodies, ranges,
// 416 answers, gzip bodies, redirects, cut connections and resumes, and a
// resource that changes between attempts. Each runs against the Python test
// server and against Debian's nginx (started beside it by ctest), with the same
// expectations.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Platform/WebTransfer.h"
#include "Web/TransferFixture.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace
{

using namespace Testing;

class WebServerCasesTest : public WebTransferTest, public ::testing::WithParamInterface<Origin>
{
protected:
    void SetUp() override
    {
        WebTransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == Origin::Nginx && !mServer.HasNginx())
        {
            if (ServerRequired())
                FAIL() << "nginx does not run beside the test server (web_server.py --nginx)";
            GTEST_SKIP() << "no nginx beside the test server";
        }
    }

    // A resource for this test; `tag` tells the resources of one test apart.
    Resource Make(const Serving& serving, const std::string& tag = "")
    {
        Resource resource = mServer.MakeResource(GetParam(), serving, mId + tag);
        EXPECT_FALSE(resource.mUrl.empty()) << "cannot make the resource on " << OriginName(GetParam());
        return resource;
    }

    ::testing::AssertionResult DownloadOnWorker(Transfer& transfer, const Resource& resource, int milliseconds,
                                                int rangeStart = 0, CURL* handle = nullptr)
    {
        mWorker = transfer.Start(WideText(resource.mUrl), kWebOnWorker, rangeStart, kWebRangeToEnd, handle);
        if (mWorker == nullptr)
            return ::testing::AssertionFailure() << "no worker for " << resource.mUrl;
        if (!FinishWorker(transfer, milliseconds))
            return ::testing::AssertionFailure() << resource.mUrl << " did not finish in " << milliseconds << " ms";
        return ::testing::AssertionSuccess();
    }

    // Whether the server answers ranges for a body served like this (nginx
    // serves no ranges where it sends no length).
    bool ServesRanges(const Serving& serving) const
    {
        return !serving.mGzip && !(serving.mChunked && GetParam() == Origin::Nginx);
    }
};

Serving Plain(std::size_t size)
{
    Serving serving;
    serving.mSize = size;
    return serving;
}

Serving Chunked(std::size_t size)
{
    Serving serving = Plain(size);
    serving.mChunked = true;
    return serving;
}

// The gzip stream `bytes` unpacked, or "" with `ok` false.
std::vector<unsigned char> Gunzip(const std::vector<unsigned char>& bytes, bool& ok)
{
    std::vector<unsigned char> out;
    z_stream stream = {};
    ok = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
    if (!ok)
        return out;
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    unsigned char block[65536];
    while (result == Z_OK)
    {
        stream.next_out = block;
        stream.avail_out = sizeof(block);
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), block, block + (sizeof(block) - stream.avail_out));
    }
    ok = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return out;
}

TEST_P(WebServerCasesTest, EveryDestinationGetsTheWholeBodySyncAndOnWorker)
{
    // Crosses the 1 MiB file blocks, the buffer's growth steps and the 16 KiB
    // write pieces unevenly; a chunked body announces no length at all.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    for (const Serving& serving : {Plain(size), Chunked(size)})
    {
        const Resource resource = Make(serving, serving.mChunked ? "c" : "p");
        for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
        {
            for (int timeout : {kWebNoTimeout, 10000, kWebOnWorker})
            {
                SCOPED_TRACE(resource.mUrl + " " + DestinationName(destination) + " timeout " +
                             std::to_string(timeout));
                Transfer transfer(destination);
                mWorker = transfer.Start(WideText(resource.mUrl), timeout);
                if (timeout == kWebOnWorker)
                {
                    ASSERT_NE(mWorker, nullptr);
                    ASSERT_TRUE(FinishWorker(transfer, 20000));
                }
                else
                {
                    EXPECT_EQ(mWorker, nullptr);
                }
                EXPECT_EQ(transfer.Progress(), 1.0f);
                ExpectPattern(transfer.Bytes(), size);
                if (destination == Destination::Callback)
                {
                    EXPECT_TRUE(transfer.mSink.mOffsetsInOrder);
                    EXPECT_EQ(transfer.mSink.mRestarts, 0);
                    EXPECT_EQ(transfer.mSink.mSecond, &transfer.mSink);
                }
            }
        }
    }
}

TEST_P(WebServerCasesTest, RangeStartAndEndMapToTheRequestHeadersAndTheOutput)
{
    struct Case
    {
        int start;
        int end;
        const char* header;
        std::size_t offset;
        std::size_t size;
    };
    const Case cases[] = {
        {0, kWebRangeToEnd, "", 0, 5000},
        {1200, kWebRangeToEnd, "bytes=1200-", 1200, 3800},
        {100, 200, "bytes=100-199", 100, 100},
        {0, 1, "bytes=0-0", 0, 1},
        {4000, 9000, "bytes=4000-8999", 4000, 1000},
    };
    // Where the server sends the whole body instead (200), the output is
    // still the range asked for.
    for (const Serving& serving : {Plain(5000), Chunked(5000)})
    {
        const Resource resource = Make(serving, serving.mChunked ? "c" : "p");
        for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(resource.mUrl + " " + DestinationName(destination) + " " + std::to_string(c.start) + ".." +
                             std::to_string(c.end));
                mServer.Reset();
                Transfer transfer(destination);
                transfer.Start(WideText(resource.mUrl), kWebNoTimeout, c.start, c.end);
                EXPECT_EQ(transfer.Progress(), 1.0f);
                ExpectPattern(transfer.Bytes(), c.size, c.offset);
                if (destination == Destination::Callback)
                {
                    EXPECT_TRUE(transfer.mSink.mOffsetsInOrder);
                    EXPECT_EQ(transfer.mSink.mRestarts, 0);
                }
                std::vector<LoggedRequest> requests = mServer.Log();
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(requests[0].mRange, c.header);
            }
        }
    }
}

TEST_P(WebServerCasesTest, DownloadAskedFromTheResourcesEndIsDone)
{
    // The caller already holds all 4000 bytes (in its file, say) and asks for
    // the rest: the 416 that answers says there is nothing after them.
    const Resource resource = Make(Plain(4000));
    for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
    {
        for (int timeout : {kWebOnWorker, kWebNoTimeout})
        {
            SCOPED_TRACE(std::string(DestinationName(destination)) + " timeout " + std::to_string(timeout));
            mServer.Reset();
            Transfer transfer(destination);
            mWorker = transfer.Start(WideText(resource.mUrl), timeout, 4000);
            if (timeout == kWebOnWorker)
            {
                ASSERT_TRUE(FinishWorker(transfer, 5000));
            }
            EXPECT_EQ(transfer.Progress(), 1.0f);
            EXPECT_TRUE(transfer.Bytes().empty());
            std::vector<LoggedRequest> requests = mServer.Requests(resource.mPath);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].mRange, "bytes=4000-");
        }
    }

    // Past the end is not the whole resource: it is shorter than what the
    // caller holds, so the download fails.
    Transfer past(Destination::Buffer);
    past.Start(WideText(resource.mUrl), kWebNoTimeout, 4001);
    EXPECT_EQ(past.Progress(), 0.0f);
    EXPECT_EQ(past.mBuffer.Size(), 0);
}

TEST_P(WebServerCasesTest, RedirectChainsAreFollowedAndTheirBodiesDropped)
{
    const std::vector<int> chains[] = {{301}, {302, 302, 302}, {303}, {307}, {308, 308}, {307, 301, 308, 303}};
    for (const std::vector<int>& chain : chains)
    {
        Serving serving = Plain(3000);
        serving.mRedirects = chain;
        const Resource resource = Make(serving, std::to_string(chain.size()) + "-" + std::to_string(chain[0]));
        for (Destination destination : {Destination::Buffer, Destination::Callback})
        {
            SCOPED_TRACE(resource.mUrl + " " + DestinationName(destination));
            mServer.Reset();
            Transfer transfer(destination);
            EXPECT_EQ(transfer.Start(WideText(resource.mUrl), kWebNoTimeout), nullptr);
            EXPECT_EQ(transfer.Progress(), 1.0f);
            ExpectPattern(transfer.Bytes(), 3000);
            EXPECT_EQ(mServer.Log().size(), chain.size() + 1);
        }
    }
}

TEST_P(WebServerCasesTest, WorkerResumesAfterACutConnectionWithIdenticalOutput)
{
    const std::size_t size = 2 * 1024 * 1024 + 5;
    const std::size_t cut = 700001;
    struct Case
    {
        Destination destination;
        bool chunked;
        int cuts; // responses cut in a row
    };
    for (Case c :
         {Case{Destination::Buffer, false, 1}, Case{Destination::File, false, 1}, Case{Destination::Buffer, true, 1},
          Case{Destination::Callback, false, 2}, Case{Destination::Callback, true, 1}})
    {
        Serving serving = c.chunked ? Chunked(size) : Plain(size);
        serving.mCut = cut;
        serving.mCuts = c.cuts;
        SCOPED_TRACE(std::string(DestinationName(c.destination)) + (c.chunked ? " chunked" : "") + " cuts " +
                     std::to_string(c.cuts));
        mServer.Reset();
        const Resource resource = Make(serving, DestinationName(c.destination) + std::to_string(c.chunked));
        Transfer transfer(c.destination);
        ASSERT_TRUE(DownloadOnWorker(transfer, resource, 15000));
        ExpectPattern(transfer.Bytes(), size);
        if (c.destination == Destination::Callback)
        {
            // A retry answered with the range hands over only the bytes after
            // the ones before; one answered with the whole body starts over.
            EXPECT_TRUE(transfer.mSink.mOffsetsInOrder);
            EXPECT_EQ(transfer.mSink.mRestarts, ServesRanges(serving) ? 0 : c.cuts);
        }

        std::vector<LoggedRequest> requests = mServer.Requests(resource.mPath);
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.cuts + 1));
        EXPECT_EQ(requests[0].mRange, "");
        EXPECT_EQ(requests[0].mIfRange, "");
        for (int i = 1; i <= c.cuts; ++i)
        {
            // A chunked body's cut falls inside its framing; the plain one's
            // is exactly where the payload ends.
            if (!c.chunked)
                EXPECT_EQ(requests[i].mRange, "bytes=" + std::to_string(cut * i) + "-");
            else
                EXPECT_EQ(requests[i].mRange.compare(0, 6, "bytes="), 0) << requests[i].mRange;
            // The version held is named, by its strong ETag (nginx sends no
            // validator for a body it makes as it goes).
            if (ServesRanges(serving))
                EXPECT_EQ(requests[i].mIfRange.compare(0, 1, "\""), 0) << requests[i].mIfRange;
            // The retry waits a second after the failed attempt.
            EXPECT_GE(requests[i].mTime - requests[i - 1].mTime, 0.9);
        }
    }
}

TEST_P(WebServerCasesTest, ResumeOfAResourceThatChangedStartsOverWithTheNewVersion)
{
    // The first answer (version 1) is cut and the resource changes before the
    // retry: the output is the whole of version 2, never a join of the two.
    const std::size_t size = 800000 + 13;
    for (Destination destination : {Destination::Buffer, Destination::File, Destination::Callback})
    {
        SCOPED_TRACE(DestinationName(destination));
        Serving serving = Plain(size);
        serving.mCut = 250003;
        serving.mCuts = 1;
        serving.mChange = true;
        mServer.Reset();
        const Resource resource = Make(serving, DestinationName(destination));
        Transfer transfer(destination);
        ASSERT_TRUE(DownloadOnWorker(transfer, resource, 10000));
        ExpectPattern(transfer.Bytes(), size, kVersionShift);

        std::vector<LoggedRequest> requests = mServer.Requests(resource.mPath);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].mRange, "bytes=250003-");
        EXPECT_NE(requests[1].mIfRange, "");
    }
}

TEST_P(WebServerCasesTest, GzipBodyIsKeptAsSentAndACutOneIsFetchedWholeAgain)
{
    // A caller that asks for gzip gets the compressed stream as the payload;
    // the server serves no ranges for it, so a resume starts over.
    const std::size_t size = 1200000 + 7;
    struct Case
    {
        Destination destination;
        int cuts;
    };
    for (Case c : {Case{Destination::Buffer, 0}, Case{Destination::File, 0}, Case{Destination::Buffer, 1},
                   Case{Destination::Callback, 1}})
    {
        SCOPED_TRACE(std::string(DestinationName(c.destination)) + " cuts " + std::to_string(c.cuts));
        Serving serving = Plain(size);
        serving.mGzip = true;
        serving.mCut = 5000; // the stream is some 16 KiB
        serving.mCuts = c.cuts;
        mServer.Reset();
        const Resource resource = Make(serving, DestinationName(c.destination) + std::to_string(c.cuts));
        CURL* handle = CreateWebHandle(false);
        ASSERT_NE(handle, nullptr);
        AddHeader(handle, u"Accept-Encoding: gzip");
        Transfer transfer(c.destination);
        bool finished = DownloadOnWorker(transfer, resource, 10000, 0, handle);
        FreeWebHandle(handle);
        ASSERT_TRUE(finished);

        bool whole = false;
        std::vector<unsigned char> bytes = Gunzip(transfer.Bytes(), whole);
        EXPECT_TRUE(whole);
        ExpectPattern(bytes, size);
        std::vector<LoggedRequest> requests = mServer.Requests(resource.mPath);
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.cuts + 1));
        if (c.cuts > 0)
        {
            EXPECT_EQ(requests[1].mRange.compare(0, 6, "bytes="), 0) << requests[1].mRange;
        }
        if (c.destination == Destination::Callback)
        {
            EXPECT_EQ(transfer.mSink.mRestarts, c.cuts);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothServers, WebServerCasesTest, ::testing::Values(Origin::Python, Origin::Nginx),
                         [](const ::testing::TestParamInfo<Origin>& info) { return OriginName(info.param); });

} // namespace
} // namespace Nimbo
