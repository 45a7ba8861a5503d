// The file under a pack archive, with a fault seam for tests: an armed plan
// makes the Nth seek, read or write fail, optionally every later one too
// (a process that died or a disk that went away). A failing write of more
// than one record's worth of bytes writes its first half before it fails, so
// tests see torn data as well as missing data; record-sized writes are treated
// as atomic, as a single disk sector would be.
#pragma once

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

class PackFile
{
public:
    bool Create(const _char* path)
    {
        return mFile.Create(path);
    }
    bool OpenRead(const _char* path)
    {
        return mFile.OpenRead(path);
    }
    bool OpenReadWrite(const _char* path)
    {
        return mFile.OpenReadWrite(path);
    }
    void Close()
    {
        mFile.Close();
    }
    bool IsOpen() const
    {
        return mFile.IsOpen();
    }
    _qword Size() const
    {
        return mFile.Size();
    }

    bool Seek(_qword position);
    // Exactly `count` bytes or false.
    bool Read(void* buffer, int count);
    bool Write(const void* buffer, int count);
    bool SetSize(_qword size);

private:
    File mFile;
};

} // namespace Nimbo
