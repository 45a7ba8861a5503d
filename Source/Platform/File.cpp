// The file and folder algorithms shared by both platforms; the system calls
// are in win32/File.cpp and posix/File.cpp.
#include "Platform/File.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "Common/Array.h"
#include "Common/Assert.h"
#include "Common/Endian.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"

namespace Nimbo
{

namespace
{
// Web-transfer workers write their own files, so the counters are shared.
std::atomic<_qword> sReadCalls{0};
std::atomic<_qword> sReadBytes{0};
std::atomic<_qword> sWriteCalls{0};
std::atomic<_qword> sWriteBytes{0};

bool IsSeparator(_char unit)
{
    return unit == u'\\' || unit == u'/';
}

// A null path counts as "". Every trailing separator is stripped, so "a\\b\\\\" becomes "a\\b",
// "C:\\" becomes "C:" and "\\" becomes empty.
WideString WithoutTrailingSeparators(const _char* path)
{
    WideString result(path != _null ? path : u"");
    while (result.Length() > 0 && IsSeparator(result.Text()[result.Length() - 1]))
        result.Remove(result.Length() - 1, 1);
    return result;
}
} // namespace

// Each counter is loaded on its own, so a snapshot taken while other threads transfer may pair a
// call count with a byte count from a slightly different moment.
FileIoCounters GetFileIoCounters()
{
    FileIoCounters counters;
    counters.mReadCalls = sReadCalls.load();
    counters.mReadBytes = sReadBytes.load();
    counters.mWriteCalls = sWriteCalls.load();
    counters.mWriteBytes = sWriteBytes.load();
    return counters;
}

// The counters are cleared one after another, so a transfer that lands in between can end up
// counted in one counter and not its partner.
void ResetFileIoCounters()
{
    sReadCalls = 0;
    sReadBytes = 0;
    sWriteCalls = 0;
    sWriteBytes = 0;
}

// The source's handle is set to kNoHandle, so only this object holds it and the source reports
// IsOpen false afterwards.
File::File(File&& other) noexcept : mHandle(other.mHandle), mEncoding(other.mEncoding)
{
    other.mHandle = kNoHandle;
}

File& File::operator=(File&& other) noexcept
{
    // Without this check a self-move would close the handle and then copy the closed value back.
    if (this != &other)
    {
        Close();
        mHandle = other.mHandle;
        mEncoding = other.mEncoding;
        other.mHandle = kNoHandle;
    }
    return *this;
}

File::~File()
{
    Close();
}

namespace
{
// Read and Write share their checks, their counting and their result rule:
// with `outCount` the call reports what was moved; without it, only moving
// all `count` bytes is success.
template <typename SystemCall>
bool CountedTransfer(bool open, const void* buffer, int count, int* outCount, SystemCall call,
                     std::atomic<_qword>& calls, std::atomic<_qword>& bytes)
{
    // Zeroed first, so every early failure below reports 0 bytes moved.
    if (outCount != _null)
        *outCount = 0;
    if (!open || count < 0)
        return false;
    // A count of 0 succeeds before the system call and before counting, which is why the counters
    // only see calls with a count above 0.
    if (count == 0)
        return true;
    if (!NIMBO_ASSERT(buffer != _null))
        return false;
    int done = 0;
    bool ok = call(done);
    // Counted even when the call failed, together with any bytes it moved before failing.
    calls.fetch_add(1);
    bytes.fetch_add(static_cast<_qword>(done));
    if (outCount != _null)
    {
        *outCount = done;
        return ok;
    }
    // Example: asking for 100 bytes with 40 left in the file gives true and 40 with `outCount`,
    // and false without it.
    return ok && done == count;
}
} // namespace

// Read, Write, ReadAt and WriteAt differ only in the system call wrapped in the lambda; the
// checks, counting and result rule all come from CountedTransfer.
bool File::Read(void* buffer, int count, int* outCount)
{
    return CountedTransfer(
        IsOpen(), buffer, count, outCount, [&](int& done) { return SystemRead(buffer, count, done); }, sReadCalls,
        sReadBytes);
}

bool File::Write(const void* buffer, int count, int* outCount)
{
    return CountedTransfer(
        IsOpen(), buffer, count, outCount, [&](int& done) { return SystemWrite(buffer, count, done); }, sWriteCalls,
        sWriteBytes);
}

bool File::ReadAt(_qword position, void* buffer, int count, int* outCount)
{
    return CountedTransfer(
        IsOpen(), buffer, count, outCount, [&](int& done) { return SystemReadAt(position, buffer, count, done); },
        sReadCalls, sReadBytes);
}

bool File::WriteAt(_qword position, const void* buffer, int count, int* outCount)
{
    return CountedTransfer(
        IsOpen(), buffer, count, outCount, [&](int& done) { return SystemWriteAt(position, buffer, count, done); },
        sWriteCalls, sWriteBytes);
}

bool File::ReadScatterAt(_qword position, const FileSegment* segments, int count)
{
    // Every segment is checked before any I/O, so a bad segment at the end of the list fails
    // without reading anything.
    if (!IsOpen() || count < 0 || (count > 0 && !NIMBO_ASSERT(segments != _null)))
        return false;
    _qword total = 0;
    for (int i = 0; i < count; ++i)
    {
        if (segments[i].mCount < 0 || (segments[i].mCount > 0 && !NIMBO_ASSERT(segments[i].mBuffer != _null)))
            return false;
        // Summed in 64 bits, so segments that together exceed the int range do not overflow.
        total += static_cast<_qword>(segments[i].mCount);
    }
    // Segments that are all empty succeed without I/O and without being counted.
    if (total == 0)
        return true;
    _qword done = 0;
    const bool ok = SystemReadScatterAt(position, segments, count, done);
    // One call is counted however many system calls SystemReadScatterAt made.
    sReadCalls.fetch_add(1);
    sReadBytes.fetch_add(done);
    return ok && done == total;
}

bool File::WriteUInt32(_dword value)
{
    _byte bytes[4];
    // Example: 0x01020304 becomes the bytes 04 03 02 01.
    WriteLittle32(bytes, value);
    return Write(bytes, 4);
}

bool File::WriteString(const _char* text)
{
    if (!IsOpen())
        return false;
    // TextLength treats null as "", so a null text on an open file writes nothing and gives true.
    int units = WideString::TextLength(text);
    if (units == 0)
        return true;
    switch (mEncoding)
    {
    case TextEncoding::Utf16: {
        // Units are written as little-endian bytes whatever the host order.
        std::unique_ptr<_byte[]> bytes(new _byte[static_cast<std::size_t>(units) * 2]);
        for (int i = 0; i < units; ++i)
        {
            // Example: the unit 0x00E9 becomes the bytes E9 00.
            bytes[i * 2] = static_cast<_byte>(text[i]);
            bytes[i * 2 + 1] = static_cast<_byte>(text[i] >> 8);
        }
        return Write(bytes.get(), units * 2);
    }
    case TextEncoding::Utf8:
    case TextEncoding::SystemCodePage: {
        int length = 0;
        // The converter returns a buffer the caller must release with HeapRelease, and `length`
        // receives its byte count; a null result is taken as a failed conversion.
        char* bytes = mEncoding == TextEncoding::Utf8 ? StringEncoding::WideToUtf8(_null, 0, text, units, &length)
                                                      : StringEncoding::WideToAnsi(_null, 0, text, units, &length);
        if (bytes == _null)
            return false;
        bool ok = Write(bytes, length);
        HeapRelease(bytes);
        return ok;
    }
    }
    // Reached only when mEncoding holds a value outside the three enumerators.
    return false;
}

bool File::ReadAll(ByteBuffer& buffer)
{
    if (!IsOpen())
        return false;
    _qword size = Size();
    // Example: a file of exactly 0x80000000 bytes is refused, while 0x7FFFFFFF still fits the int
    // casts below. Seeking to 0 makes the read start at the beginning wherever the position was.
    if (size >= kReadAllLimit || !Seek(0))
        return false;
    if (!buffer.Allocate(static_cast<int>(size)))
        return false;
    // Without `outCount` the read must fill the whole buffer, so a file that shrank after Size was
    // taken gives false.
    return Read(buffer.Data(), static_cast<int>(size));
}

bool ReadWholeFile(const _char* path, ByteBuffer& buffer)
{
    File file;
    if (!file.OpenRead(path) || !file.ReadAll(buffer))
        return false;
    // The buffer is named only after a successful read.
    buffer.SetSourceName(path);
    return true;
}

bool WriteWholeFile(const _char* path, const void* bytes, int count)
{
    if (count < 0)
        return false;
    File file;
    if (!file.OpenReadWrite(path) && !file.Create(path))
        return false;
    // Truncates or extends: an existing 100-byte file with `count` 40 ends up 40 bytes long before
    // anything is written.
    if (!file.SetSize(static_cast<_qword>(count)))
        return false;
    if (bytes == _null)
        return true;
    // The seek is needed because the position is kept by SetSize, and an opened file need not
    // start at 0.
    return file.Seek(0) && file.Write(bytes, count);
}

bool DeleteFile(const _char* path)
{
    if (WideString::TextLength(path) == 0)
        return false;
    return PlatformFile::DeleteSingleFile(path);
}

namespace
{
// The shared checks of CopyFile and MoveFile.
bool PrepareTransfer(const _char* source, const _char* target)
{
    // The target's folder is created when missing. A failure there is not checked here; it shows
    // up when the copy or move itself fails.
    if (!FileExists(source) || WideString::TextLength(target) == 0)
        return false;
    WideString folder = StringFormatter::GetDirectory(target, true);
    if (!folder.IsEmpty() && !DirectoryExists(folder.Text()))
        CreateDirectoryTree(folder.Text());
    return true;
}
} // namespace

bool CopyFile(const _char* source, const _char* target)
{
    return PrepareTransfer(source, target) && PlatformFile::CopySingleFile(source, target);
}

bool MoveFile(const _char* source, const _char* target)
{
    return PrepareTransfer(source, target) && PlatformFile::MoveSingleFile(source, target);
}

bool FilesEqual(const _char* first, const _char* second)
{
    File a;
    File b;
    if (!a.OpenRead(first) || !b.OpenRead(second))
        return false;
    // Sizes are compared first, so files of different length are rejected without reading.
    _qword remaining = a.Size();
    if (remaining != b.Size())
        return false;
    constexpr int kBlock = 65536;
    std::unique_ptr<_byte[]> blockA(new _byte[kBlock]);
    std::unique_ptr<_byte[]> blockB(new _byte[kBlock]);
    while (remaining > 0)
    {
        // Example: 150000 bytes are compared as blocks of 65536, 65536 and 18928.
        int count = remaining < kBlock ? static_cast<int>(remaining) : kBlock;
        // Each Read must fill its block, so a file shrinking during the comparison gives false.
        if (!a.Read(blockA.get(), count) || !b.Read(blockB.get(), count))
            return false;
        if (std::memcmp(blockA.get(), blockB.get(), static_cast<std::size_t>(count)) != 0)
            return false;
        remaining -= static_cast<_qword>(count);
    }
    return true;
}

bool CreateDirectoryTree(const _char* path)
{
    int length = WideString::TextLength(path);
    if (length == 0)
        return false;
    if (DirectoryExists(path))
        return true;
    if (path[length - 1] == u':')
        return true;

    // Every folder above the last one, from the top down. A separator right
    // after a drive ("C:\") has no folder before it to create.
    for (int i = 1; i < length; ++i)
    {
        // Example: "C:\\a\\b\\c" skips the separator at 2 (after ':'), creates "C:\\a" and
        // "C:\\a\\b" when missing, and the whole path is created after the loop. Starting at 1
        // means a leading separator never yields an empty prefix.
        if (!IsSeparator(path[i]) || path[i - 1] == u':')
            continue;
        WideString prefix(path, i);
        if (!DirectoryExists(prefix.Text()) && !PlatformFile::CreateSingleDirectory(prefix.Text()))
            return false;
    }
    return PlatformFile::CreateSingleDirectory(path);
}

namespace
{
using PlatformFile::EntryKind;

struct Entry
{
    WideString mName;
    EntryKind mKind;
};

void CollectEntry(const _char* name, EntryKind kind, void* context)
{
    static_cast<Array<Entry>*>(context)->Add(Entry{WideString(name), kind});
}

// Listed first, acted on afterwards: callbacks and removals may change the
// folder without disturbing a running listing.
Array<Entry> ListEntries(const _char* folder)
{
    Array<Entry> entries;
    // The listing's result is ignored: a folder that cannot be listed gives an empty list.
    PlatformFile::ListDirectory(folder, &CollectEntry, &entries);
    return entries;
}
} // namespace

bool RemoveDirectoryTree(const _char* path)
{
    if (WideString::TextLength(path) == 0 || !DirectoryExists(path))
        return false;
    // Going through a link would delete what it points to, which may be
    // anywhere (a junction to a user's documents, to the system folder).
    if (PlatformFile::IsFolderLink(path))
        return PlatformFile::RemoveFolderLink(path);
    // Files and links go first, then subfolders recursively. The individual results are ignored;
    // anything left behind makes the final RemoveEmptyDirectory fail, and that is the result.
    Array<Entry> entries = ListEntries(path);
    for (const Entry& entry : entries)
    {
        if (entry.mKind == EntryKind::Folder)
            continue;
        WideString child = StringFormatter::FormatString(u"%ls\\%ls", path, entry.mName.Text());
        if (entry.mKind == EntryKind::FolderLink)
            PlatformFile::RemoveFolderLink(child.Text());
        else
            PlatformFile::DeleteSingleFile(child.Text());
    }
    for (const Entry& entry : entries)
    {
        if (entry.mKind != EntryKind::Folder)
            continue;
        WideString child = StringFormatter::FormatString(u"%ls\\%ls", path, entry.mName.Text());
        RemoveDirectoryTree(child.Text());
    }
    return PlatformFile::RemoveEmptyDirectory(path);
}

namespace
{
struct Walk
{
    FolderCallback mCallback;
    void* mContext;
    void* mUserData;
    int mCount;
};

// `relative` is the folder's name below the starting folder ("" for the
// starting folder itself).
void WalkFiles(Walk& walk, const WideString& folder, const WideString& relative, bool recurse)
{
    // The Walk is passed by reference, so mCount accumulates across every level of recursion.
    Array<Entry> entries = ListEntries(folder.Text());
    for (const Entry& entry : entries)
    {
        if (entry.mKind != EntryKind::File)
            continue;
        // Example: at the top the callback gets "file.txt", one level down "sub\\file.txt". `path`
        // grows from `folder`, the callback name from `relative`.
        WideString name = relative.IsEmpty()
                              ? entry.mName
                              : StringFormatter::FormatString(u"%ls\\%ls", relative.Text(), entry.mName.Text());
        walk.mCallback(name.Text(), walk.mContext, walk.mUserData);
        ++walk.mCount;
    }
    if (!recurse)
        return;
    for (const Entry& entry : entries)
    {
        // Only Folder entries are descended into; FolderLink entries are skipped like in the file
        // pass.
        if (entry.mKind != EntryKind::Folder)
            continue;
        WideString path = StringFormatter::FormatString(u"%ls\\%ls", folder.Text(), entry.mName.Text());
        WideString name = relative.IsEmpty()
                              ? entry.mName
                              : StringFormatter::FormatString(u"%ls\\%ls", relative.Text(), entry.mName.Text());
        WalkFiles(walk, path, name, true);
    }
}
} // namespace

int ForEachFile(const _char* folder, bool recurse, FolderCallback callback, void* context, void* userData)
{
    if (callback == _null)
        return 0;
    Walk walk{callback, context, userData, 0};
    // Trailing separators are dropped so that children join as "dir\\x" rather than "dir\\\\x".
    WalkFiles(walk, WithoutTrailingSeparators(folder), WideString(), recurse);
    return walk.mCount;
}

int ForEachSubfolder(const _char* folder, FolderCallback callback, void* context, void* userData)
{
    if (callback == _null)
        return 0;
    int count = 0;
    for (const Entry& entry : ListEntries(WithoutTrailingSeparators(folder).Text()))
    {
        if (entry.mKind != EntryKind::Folder)
            continue;
        callback(entry.mName.Text(), context, userData);
        ++count;
    }
    return count;
}

WideString EnterFolder(const _char* path)
{
    // Both calls' results are ignored: if the folder cannot be made or entered, the current folder
    // stays and the previous one is still returned.
    WideString previous = GetCurrentFolder();
    CreateDirectoryTree(path);
    SetCurrentFolder(path);
    return previous;
}

bool GetFullFolderPath(const _char* path, WideString& fullPath)
{
    // Cleared first, so every false return leaves `fullPath` empty.
    fullPath = WideString();
    WideString full = GetCurrentFolder();
    if (full.IsEmpty())
        return false;
    if (WideString::TextLength(path) > 0)
    {
        // Entering the folder is how its full form is learnt. A folder that
        // cannot be made or entered leaves the current folder where it was,
        // and reading that instead would name the wrong folder.
        const WideString previous = full;
        CreateDirectoryTree(path);
        if (!SetCurrentFolder(path))
            return false;
        full = GetCurrentFolder();
        // The result of restoring the previous folder is not checked.
        SetCurrentFolder(previous.Text());
        if (full.IsEmpty())
            return false;
    }
    fullPath = WithoutTrailingSeparators(full.Text());
    fullPath.ToLower(); // A-Z only
    return true;
}

_qword GetFreeDiskSpace(const _char* path)
{
    if (WideString::TextLength(path) == 0)
        return 0;
    // The folders that have to be made, deepest first, so that exactly those
    // are removed again after the query.
    Array<WideString> made;
    WideString missing = WithoutTrailingSeparators(path);
    // Walks upward until it reaches an existing folder or file, an empty name or a name ending in
    // ':'. `made` holds the deepest folder first, so removing in that order empties each parent
    // before its turn comes.
    while (!missing.IsEmpty() && !DirectoryExists(missing.Text()) && !FileExists(missing.Text()) &&
           missing.Text()[missing.Length() - 1] != u':')
    {
        made.Add(missing);
        missing = StringFormatter::GetDirectory(missing.Text(), true);
    }
    if (!made.IsEmpty())
        CreateDirectoryTree(made[0].Text());
    // The query goes to the deepest folder made, otherwise to the path exactly as given.
    _qword bytes = PlatformFile::FreeBytesAvailable(made.IsEmpty() ? path : made[0].Text());
    for (const WideString& folder : made)
        PlatformFile::RemoveEmptyDirectory(folder.Text());
    return bytes;
}

} // namespace Nimbo
