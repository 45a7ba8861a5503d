/*
 * Wraps a File with a tracked position, a cached size and a read-ahead block, sending all I/O
 * through mIo, whose Direct instance passes positioned calls straight to the file. Each open
 * resets state with Forget, then sets the position to zero; only read-only opens turn on
 * read-ahead. A failed seek, read or write leaves the position unknown, so later reads fail until
 * Seek sets a position again.
 */
#include "Storage/PackFile.h"

#include <cstring>
#include <new>

namespace Nimbo
{

bool PackFileIo::Seek(_qword)
{
    return true;
}

bool PackFileIo::ReadAt(File& file, _qword position, void* buffer, int count, int* outCount)
{
    return file.ReadAt(position, buffer, count, outCount);
}

bool PackFileIo::ReadScatterAt(File& file, _qword position, const FileSegment* segments, int count)
{
    return file.ReadScatterAt(position, segments, count);
}

bool PackFileIo::WriteAt(File& file, _qword position, const void* buffer, int count)
{
    return file.WriteAt(position, buffer, count);
}

bool PackFileIo::SetSize(File& file, _qword size)
{
    return file.SetSize(size);
}

PackFileIo& PackFileIo::Direct()
{
    // One shared instance, created on first use.
    static PackFileIo direct;
    return direct;
}

bool PackFile::Create(const _char* path)
{
    Forget();
    return mFile.Create(path) && Opened(false);
}

bool PackFile::OpenRead(const _char* path)
{
    Forget();
    return mFile.OpenRead(path) && Opened(true);
}

bool PackFile::OpenReadWrite(const _char* path)
{
    Forget();
    return mFile.OpenReadWrite(path) && Opened(false);
}

void PackFile::Close()
{
    mFile.Close();
    Forget();
    mBlock.reset();
}

bool PackFile::Opened(bool readAhead)
{
    // The size stays unknown here and is asked of the file on the first Size call.
    mPosition = 0;
    mReadAhead = readAhead;
    return true;
}

void PackFile::Forget()
{
    mPosition = kUnknown;
    mSize = kUnknown;
    mLastReadEnd = kUnknown;
    mBlockLength = 0;
}

_qword PackFile::Size() const
{
    // Caches the size on first query; a closed file reports 0.
    if (mSize == kUnknown && mFile.IsOpen())
        mSize = mFile.Size();
    return mSize == kUnknown ? 0 : mSize;
}

bool PackFile::Seek(_qword position)
{
    // kUnknown is refused because it is the marker for an unknown position.
    if (!mFile.IsOpen() || position == kUnknown || !mIo->Seek(position))
    {
        Forget();
        return false;
    }
    mPosition = position;
    return true;
}

bool PackFile::ReadAhead(void* buffer, int count)
{
    const _qword start = mPosition;
    const _qword end = start + static_cast<_qword>(count);
    // A read is served from the block only if it lies wholly inside it. With a block of 500 bytes
    // at 1000, a read of 100 at 1450 ends at 1550, past 1500, so a new block is read from 1450.
    if (mBlockLength == 0 || start < mBlockStart || end > mBlockStart + static_cast<_qword>(mBlockLength))
    {
        // Allocated once without throwing and kept until Close.
        if (!mBlock)
            mBlock.reset(new (std::nothrow) _byte[kReadAheadBytes]);
        int got = 0;
        if (!mBlock || !mIo->ReadAt(mFile, start, mBlock.get(), kReadAheadBytes, &got))
        {
            Forget();
            return false;
        }
        mBlockStart = start;
        mBlockLength = got;
        if (got < count)
        {
            // The file ends before the bytes asked for.
            mPosition = kUnknown;
            return false;
        }
    }
    std::memcpy(buffer, mBlock.get() + (start - mBlockStart), static_cast<std::size_t>(count));
    mPosition = end;
    return true;
}

bool PackFile::Read(void* buffer, int count)
{
    if (count < 0)
        return false;
    if (mPosition == kUnknown)
    {
        Forget();
        return false;
    }
    // Within a few KiB after the previous read counts as going on through
    // the file.
    const bool following = mLastReadEnd != kUnknown && mPosition >= mLastReadEnd &&
                           mPosition - mLastReadEnd <= static_cast<_qword>(kReadAheadBytes / 64);
    const _qword end = mPosition + static_cast<_qword>(count);
    bool read;
    // The first read after an open or a seek never counts as following, because the end of the
    // last read is unknown then, so it goes straight to the file.
    if (mReadAhead && count > 0 && count <= kReadAheadLargest && following)
        read = ReadAhead(buffer, count);
    else
    {
        read = mIo->ReadAt(mFile, mPosition, buffer, count, _null);
        if (read)
            mPosition = end;
        else
            Forget(); // a short read leaves nothing to go on from
    }
    mLastReadEnd = read ? end : kUnknown;
    return read;
}

bool PackFile::ReadScatter(_qword position, const FileSegment* segments, int count)
{
    if (!mIo->ReadScatterAt(mFile, position, segments, count))
    {
        Forget();
        return false;
    }
    return true;
}

bool PackFile::Write(const void* buffer, int count)
{
    if (count < 0)
        return false;
    // The write may change bytes held in the block, so the block and the read history are dropped.
    mBlockLength = 0;
    mLastReadEnd = kUnknown;
    if (mPosition == kUnknown || !mIo->WriteAt(mFile, mPosition, buffer, count))
    {
        Forget();
        return false;
    }
    mPosition += static_cast<_qword>(count);
    // The size grows only when it is known; an unknown size is asked of the file later.
    if (mSize != kUnknown && mPosition > mSize)
        mSize = mPosition;
    return true;
}

bool PackFile::SetSize(_qword size)
{
    mBlockLength = 0;
    if (!mIo->SetSize(mFile, size))
    {
        // Leaving the size unknown makes the next Size call ask the file again.
        mSize = kUnknown;
        return false;
    }
    mSize = size;
    return true;
}

} // namespace Nimbo
