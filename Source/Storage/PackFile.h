// The file under a pack archive, with a fault seam for tests: an armed plan
// makes the Nth seek, read or write fail, optionally every later one too
// (a process that died or a disk that went away). A failing write of more
// than one record's worth of bytes writes its first half before it fails, so
// tests see torn data as well as missing data; record-sized writes are treated
// as atomic, as a single disk sector would be.
#pragma once

#include <memory>

#include "Common/Types.h"
#include "Platform/File.h"

namespace Nimbo
{

namespace PackFileFaults
{
enum Kind : unsigned
{
    kSeek = 1,
    kRead = 2,
    kWrite = 4, // SetSize counts as a write
    kAll = 7,
};
// Fails the `n`th operation (1-based) of the given kinds; `sticky` fails
// every operation of those kinds after it as well.
void Arm(int n, unsigned kinds, bool sticky);
void Disarm();
// Operations of the armed kinds seen since Arm.
int Seen();
bool Tripped();
} // namespace PackFileFaults

// The file keeps the position its callers asked for and reads and writes at
// it with positioned transfers, so a seek costs no system call at all. It
// also keeps the size as its own writes left it; that is only right while
// this object is the file's one writer, which a pack's writable file always
// is. Anything that fails forgets position and size, and the next request
// asks the system again.
//
// A file opened read-only serves small reads that follow each other through
// the file (a merge reading item after item) from one block read ahead, which
// saves a read per item. A read elsewhere goes to the system as
// usual, so scattered lookups do not pay for bytes they never use.
class PackFile
{
public:
    bool Create(const _char* path);
    bool OpenRead(const _char* path);
    bool OpenReadWrite(const _char* path);
    void Close();
    bool IsOpen() const
    {
        return mFile.IsOpen();
    }
    _qword Size() const;

    bool Seek(_qword position);
    // Exactly `count` bytes or false.
    bool Read(void* buffer, int count);
    bool Write(const void* buffer, int count);
    // Exactly the segments' bytes from `position` on, one after the other
    // (File::ReadScatterAt); the read-ahead block is not used. One read as
    // far as the fault seam is concerned. The position is kept (and, as
    // after any failed transfer, forgotten when it fails).
    bool ReadScatter(_qword position, const FileSegment* segments, int count);
    // The position is kept.
    bool SetSize(_qword size);

private:
    static constexpr _qword kUnknown = ~0ull;
    static constexpr int kReadAheadBytes = 256 << 10;
    // Larger reads go straight to the caller's buffer: for them the block
    // would save few calls and cost a copy.
    static constexpr int kReadAheadLargest = kReadAheadBytes / 4;

    bool Opened(bool readAhead);
    void Forget();
    // A small read that continues near the previous one, through the block.
    bool ReadAhead(void* buffer, int count);

    File mFile;
    _qword mPosition = kUnknown; // where the next transfer happens
    mutable _qword mSize = kUnknown;
    bool mReadAhead = false;
    _qword mLastReadEnd = kUnknown;
    std::unique_ptr<_byte[]> mBlock;
    _qword mBlockStart = 0;
    int mBlockLength = 0;
};

} // namespace Nimbo
