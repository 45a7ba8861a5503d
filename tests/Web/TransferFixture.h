// What the web transfer tests share: a transfer to any destination with the
// bytes it produced, and the fixture that finds the loopback servers.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Memory.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace Testing
{

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

template <typename Predicate> bool WaitFor(Predicate predicate, int milliseconds)
{
    Clock::time_point start = Clock::now();
    while (!predicate())
    {
        if (MsSince(start) > milliseconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a callback destination received, kept the way a caller writing at the
// offsets it is given would keep it.
struct CallbackSink
{
    std::vector<unsigned char> mBytes;
    int mCalls = 0;
    int mRestarts = 0;           // offsets that went back (the transfer started over)
    bool mOffsetsInOrder = true; // no offset past what had arrived
    void* mSecond = nullptr;
};

inline void CollectBytes(const void* data, int count, int offset, void* argument1, void* argument2)
{
    CallbackSink& sink = *static_cast<CallbackSink*>(argument1);
    const std::size_t at = static_cast<std::size_t>(offset);
    if (at > sink.mBytes.size())
        sink.mOffsetsInOrder = false;
    if (at < sink.mBytes.size())
    {
        ++sink.mRestarts;
        sink.mBytes.resize(at);
    }
    sink.mSecond = argument2;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    sink.mBytes.insert(sink.mBytes.end(), bytes, bytes + count);
    ++sink.mCalls;
}

enum class Destination
{
    Buffer,
    File,
    Callback,
};

inline const char* DestinationName(Destination destination)
{
    switch (destination)
    {
    case Destination::Buffer:
        return "buffer";
    case Destination::File:
        return "file";
    default:
        return "callback";
    }
}

// One transfer to any destination, with the bytes it produced.
class Transfer
{
public:
    explicit Transfer(Destination destination) : mDestination(destination)
    {
        if (destination == Destination::File)
        {
            mPath = mFolder.Join(u"download.bin");
            EXPECT_TRUE(mFile.Create(mPath.Text()));
        }
    }

    WorkerThread* Start(const WideString& url, int timeout, int rangeStart = 0, int rangeEnd = kWebRangeToEnd,
                        CURL* handle = nullptr, const _char* cookie = u"")
    {
        switch (mDestination)
        {
        case Destination::Buffer:
            return DownloadToBuffer(url.Text(), &mBuffer, timeout, rangeStart, rangeEnd, handle, cookie, &mProgress);
        case Destination::File:
            return DownloadToFile(url.Text(), &mFile, timeout, rangeStart, rangeEnd, handle, cookie, &mProgress);
        default:
            return DownloadWithCallback(url.Text(), &CollectBytes, &mSink, &mSink, timeout, rangeStart, rangeEnd,
                                        handle, cookie, &mProgress);
        }
    }

    float Progress() const
    {
        return ReadProgress(&mProgress);
    }

    // Only once the transfer is over (progress 1.0 or worker stopped).
    std::vector<unsigned char> Bytes()
    {
        switch (mDestination)
        {
        case Destination::Buffer:
            return std::vector<unsigned char>(mBuffer.Data(), mBuffer.Data() + mBuffer.Size());
        case Destination::File:
            mFile.Close();
            return ReadFileBytes(mPath.Text());
        default:
            return mSink.mBytes;
        }
    }

    ByteBuffer mBuffer;
    CallbackSink mSink;
    float mProgress = -1.0f;

private:
    Destination mDestination;
    TempFolder mFolder;
    WideString mPath;
    File mFile;
};

inline void ExpectPattern(const std::vector<unsigned char>& bytes, std::size_t size, std::size_t offset = 0)
{
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), offset), -1);
}

class WebTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        mServer.Reset();
        mId = UniqueId();
    }

    void TearDown() override
    {
        if (mWorker != nullptr)
        {
            mWorker->Stop();
            delete mWorker;
        }
    }

    // Waits for the worker's transfer to finish (progress 1.0), then stops it.
    bool FinishWorker(Transfer& transfer, int milliseconds)
    {
        bool done = WaitFor([&] { return transfer.Progress() == 1.0f; }, milliseconds);
        if (mWorker != nullptr)
        {
            mWorker->Stop();
            delete mWorker;
            mWorker = nullptr;
        }
        return done;
    }

    // Downloads `path` on a worker and waits for it to finish.
    ::testing::AssertionResult DownloadOnWorker(Transfer& transfer, const std::string& path, int milliseconds)
    {
        mWorker = transfer.Start(mServer.WideUrl(path), kWebOnWorker);
        if (mWorker == nullptr)
            return ::testing::AssertionFailure() << "no worker for " << path;
        if (!FinishWorker(transfer, milliseconds))
            return ::testing::AssertionFailure() << path << " did not finish in " << milliseconds << " ms";
        return ::testing::AssertionSuccess();
    }

    WebServer mServer;
    std::string mId;
    WorkerThread* mWorker = nullptr;
};

} // namespace Testing
} // namespace Nimbo
