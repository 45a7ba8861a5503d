// State that the resource manager shares with every archive and stream it
// makes: the one re-entrant storage lock, the live-stream counter and the
// resource key of the pack cipher. Tools and tests that use an archive without
// a manager make their own core; it must outlive every archive and stream
// handed one.
#pragma once

#include <mutex>

#include "Common/Digest.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class PackFileIo;

class StorageCore
{
public:
    StorageCore() = default;
    StorageCore(const StorageCore&) = delete;
    StorageCore& operator=(const StorageCore&) = delete;

    std::recursive_mutex& Lock()
    {
        return mLock;
    }

    // Streams alive right now; raised by a stream's constructor, lowered by
    // its destructor (not synchronised, as the reference counts).
    int LiveStreams() const
    {
        return mLiveStreams;
    }
    void StreamCreated()
    {
        ++mLiveStreams;
    }
    void StreamDestroyed()
    {
        if (--mLiveStreams <= 0 && mOrphaned)
            delete this;
    }

    // For a heap-allocated core whose owner goes away: deleted now when no
    // stream is alive, else by the destructor of the last one, so a stream
    // released late never touches freed memory.
    void Orphan()
    {
        if (mLiveStreams <= 0)
            delete this;
        else
            mOrphaned = true;
    }

    // An empty key switches the pack cipher off.
    void SetResourceKey(const _char* key);
    const WideString& GetResourceKey() const
    {
        return mResourceKey;
    }
    bool HasCipher() const
    {
        return !mResourceKey.IsEmpty();
    }
    // Enciphers or deciphers `count` bytes that sit at `streamOffset` of an
    // item's data; nothing without a key.
    void ApplyCipher(void* bytes, std::size_t count, _qword streamOffset) const;

    // The "[RM] Load resource in main thread" warning of pack and disk
    // archives; off unless an embedding application turns it on.
    bool WarnMainThreadLoads() const
    {
        return mWarnMainThreadLoads;
    }
    void SetWarnMainThreadLoads(bool on)
    {
        mWarnMainThreadLoads = on;
    }

    // The back end the pack files of archives made afterwards transfer
    // through; none (the default) goes straight to the files.
    void SetPackFileIo(PackFileIo* io)
    {
        mPackFileIo = io;
    }
    PackFileIo* GetPackFileIo() const
    {
        return mPackFileIo;
    }

private:
    std::recursive_mutex mLock;
    PackFileIo* mPackFileIo = _null;
    bool mWarnMainThreadLoads = false;
    bool mOrphaned = false;
    int mLiveStreams = 0;
    WideString mResourceKey;
    Digest128 mCipherKey;
};

using StorageLockGuard = std::lock_guard<std::recursive_mutex>;

// The leak report the manager writes when it goes away (to the trace log, and
// to the error log as well when streams leaked).
void ReportStreamLeaks(int liveStreams);

} // namespace Nimbo
