// The file under a pack archive, and the back end its transfers go through.
#pragma once

#include <memory>

#include "Common/Types.h"
#include "Platform/File.h"

namespace Nimbo
{

// Where a pack file's transfers go. The direct back end hands them to the
// file; a storage core can be given another one for its archives (the fault
// tests use one that fails chosen transfers). Called with the storage lock
// held, from any thread.
class PackFileIo
{
public:
    virtual ~PackFileIo() = default;
    // A seek only moves the position PackFile keeps; a back end may refuse it.
    virtual bool Seek(_qword position);
    virtual bool ReadAt(File& file, _qword position, void* buffer, int count, int* outCount);
    virtual bool ReadScatterAt(File& file, _qword position, const FileSegment* segments, int count);
    virtual bool WriteAt(File& file, _qword position, const void* buffer, int count);
    virtual bool SetSize(File& file, _qword size);

    // The direct back end, shared by every file that is given no other.
    static PackFileIo& Direct();
};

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
    // Transfers go through `io` (the direct back end when none is given).
    explicit PackFile(PackFileIo* io = _null) : mIo(io ? io : &PackFileIo::Direct()) {}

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
    // (File::ReadScatterAt); the read-ahead block is not used. The position
    // is kept (and, as after any failed transfer, forgotten when it fails).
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

    PackFileIo* mIo;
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
