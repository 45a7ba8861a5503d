// A pack-file back end for the fault tests: an armed plan makes the Nth
// seek, read or write fail, optionally every later one too (a process that
// died or a disk that went away). A failing write of more than one record's
// worth of bytes writes its first half before it fails, so tests see torn
// data as well as missing data; record-sized writes are treated as atomic,
// as a single disk sector would be. Give it to a storage core before making
// the archives it is to reach.
#pragma once

#include "Storage/PackFile.h"

namespace Nimbo
{
namespace Testing
{

class FaultyPackFileIo : public PackFileIo
{
public:
    enum Kind : unsigned
    {
        kSeek = 1,
        kRead = 2,
        kWrite = 4, // SetSize counts as a write
        kAll = 7,
    };

    // Fails the `n`th operation (1-based) of the given kinds; `sticky` fails
    // every operation of those kinds after it as well.
    void Arm(int n, unsigned kinds, bool sticky)
    {
        *this = FaultyPackFileIo();
        mFailAt = n;
        mKinds = kinds;
        mSticky = sticky;
    }
    void Disarm()
    {
        *this = FaultyPackFileIo();
    }
    // Operations of the armed kinds seen since Arm.
    int Seen() const
    {
        return mSeen;
    }
    bool Tripped() const
    {
        return mTripped;
    }

    bool Seek(_qword position) override
    {
        return !Inject(kSeek) && PackFileIo::Seek(position);
    }
    bool ReadAt(File& file, _qword position, void* buffer, int count, int* outCount) override
    {
        return !Inject(kRead) && PackFileIo::ReadAt(file, position, buffer, count, outCount);
    }
    bool ReadScatterAt(File& file, _qword position, const FileSegment* segments, int count) override
    {
        return !Inject(kRead) && PackFileIo::ReadScatterAt(file, position, segments, count);
    }
    bool WriteAt(File& file, _qword position, const void* buffer, int count) override
    {
        if (Inject(kWrite))
        {
            if (count > kAtomicWrite)
                PackFileIo::WriteAt(file, position, buffer, count / 2);
            return false;
        }
        return PackFileIo::WriteAt(file, position, buffer, count);
    }
    bool SetSize(File& file, _qword size) override
    {
        return !Inject(kWrite) && PackFileIo::SetSize(file, size);
    }

private:
    static constexpr int kAtomicWrite = 72;

    // True when this operation must fail.
    bool Inject(unsigned kind)
    {
        if (mFailAt <= 0 || (mKinds & kind) == 0)
            return false;
        ++mSeen;
        if (mSeen == mFailAt || (mSticky && mSeen > mFailAt))
        {
            mTripped = true;
            return true;
        }
        return false;
    }

    int mFailAt = 0;
    unsigned mKinds = 0;
    bool mSticky = false;
    int mSeen = 0;
    bool mTripped = false;
};

} // namespace Testing
} // namespace Nimbo
