/*
 * The Windows side of File and of the PlatformFile helpers. A File keeps its Win32 handle as an
 * integer in mHandle, where kNoHandle means closed; every opener closes first and maps both
 * failure values to kNoHandle. The System read and write calls move bytes either at the file
 * pointer or, through an OVERLAPPED offset, at an explicit position, and the scatter read loops
 * over the positioned read. The remaining functions wrap single Win32 file and folder calls on
 * widened paths. The folder listing and link helpers report reparse-point folders apart from real
 * folders.
 */
#include "Platform/File.h"

#include "Platform/win32/WindowsHeaders.h"

#include "Common/Assert.h"
#include "Common/StringFormatter.h"
#include "Platform/win32/HandleOwners.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{
HANDLE AsHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle)
{
    // INVALID_HANDLE_VALUE is -1, which is also "no handle" here.
    return reinterpret_cast<std::intptr_t>(handle);
}

// Called before opening for writing or replacing, since a read-only attribute would make
// CreateFileW refuse write access. A path whose attributes cannot be read is left alone.
void ClearReadOnly(const _char* path)
{
    DWORD attributes = ::GetFileAttributesW(AsWide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(AsWide(path), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}
} // namespace

void File::Close()
{
    if (mHandle != kNoHandle)
    {
        ::CloseHandle(AsHandle(mHandle));
        mHandle = kNoHandle;
    }
}

bool File::Create(const _char* path)
{
    Close();
    if (WideString::TextLength(path) == 0)
        return false;
    // The parent folder tree is made first, so a file can be created inside folders that do not
    // exist yet.
    WideString folder = StringFormatter::GetDirectory(path, true);
    if (!folder.IsEmpty())
        CreateDirectoryTree(folder.Text());
    ClearReadOnly(path);
    // CREATE_ALWAYS truncates an existing file to zero bytes, and while it is open others may only
    // read it.
    HANDLE handle = ::CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, _null, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, _null);
    mHandle = handle == INVALID_HANDLE_VALUE || handle == _null ? kNoHandle : FromHandle(handle);
    return IsOpen();
}

bool File::OpenRead(const _char* path)
{
    return OpenExisting(path, false);
}

bool File::OpenReadWrite(const _char* path)
{
    return OpenExisting(path, true);
}

bool File::OpenExisting(const _char* path, bool write)
{
    Close();
    if (WideString::TextLength(path) == 0)
        return false;
    if (write)
        ClearReadOnly(path);
    // Readers let others write (log files being read while written); a writer
    // lets others only read.
    HANDLE handle = ::CreateFileW(AsWide(path), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                  write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, _null, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, _null);
    mHandle = handle == INVALID_HANDLE_VALUE || handle == _null ? kNoHandle : FromHandle(handle);
    return IsOpen();
}

bool File::SystemRead(void* buffer, int count, int& done)
{
    DWORD moved = 0;
    BOOL ok = ::ReadFile(AsHandle(mHandle), buffer, static_cast<DWORD>(count), &moved, _null);
    done = static_cast<int>(moved);
    return ok != FALSE;
}

bool File::SystemWrite(const void* buffer, int count, int& done)
{
    DWORD moved = 0;
    BOOL ok = ::WriteFile(AsHandle(mHandle), buffer, static_cast<DWORD>(count), &moved, _null);
    done = static_cast<int>(moved);
    return ok != FALSE;
}

// Synchronous handles take the offset from the OVERLAPPED block and leave the
// file pointer after the bytes moved.
bool File::SystemReadAt(_qword position, void* buffer, int count, int& done)
{
    OVERLAPPED at = {};
    // The 64-bit position is split into low and high halves. For example, 0x100000010 gives Offset
    // 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD moved = 0;
    BOOL ok = ::ReadFile(AsHandle(mHandle), buffer, static_cast<DWORD>(count), &moved, &at);
    done = static_cast<int>(moved);
    // Reading at or past the end is a short read, not a failure.
    return ok != FALSE || ::GetLastError() == ERROR_HANDLE_EOF;
}

bool File::SystemWriteAt(_qword position, const void* buffer, int count, int& done)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD moved = 0;
    BOOL ok = ::WriteFile(AsHandle(mHandle), buffer, static_cast<DWORD>(count), &moved, &at);
    done = static_cast<int>(moved);
    return ok != FALSE;
}

bool File::SystemReadScatterAt(_qword position, const FileSegment* segments, int count, _qword& done)
{
    // ReadFileScatter needs unbuffered, page-aligned I/O: one read per segment.
    done = 0;
    for (int i = 0; i < count; ++i)
    {
        int filled = 0;
        while (filled < segments[i].mCount)
        {
            int moved = 0;
            // Each positioned read starts at position plus everything read so far, so the segments
            // are filled from consecutive file bytes. Example: with segments of 4 and 8 bytes and
            // 6 bytes left in the file, the first segment fills and the second takes 2. The next
            // read then returns zero bytes, and the function returns true with done 6.
            if (!SystemReadAt(position + done, static_cast<char*>(segments[i].mBuffer) + filled,
                              segments[i].mCount - filled, moved))
                return false;
            if (moved == 0)
                return true; // the end of the file
            filled += moved;
            done += static_cast<_qword>(moved);
        }
    }
    return true;
}

_qword File::Size() const
{
    LARGE_INTEGER size;
    // A closed file and a failed query both give 0, the same as an empty file.
    if (!IsOpen() || !::GetFileSizeEx(AsHandle(mHandle), &size))
        return 0;
    return static_cast<_qword>(size.QuadPart);
}

_qword File::Tell() const
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // Moving by zero from FILE_CURRENT only reports the current position.
    if (!IsOpen() || !::SetFilePointerEx(AsHandle(mHandle), zero, &position, FILE_CURRENT))
        return 0;
    return static_cast<_qword>(position.QuadPart);
}

bool File::Seek(_qword position)
{
    // SetFilePointerEx takes a signed 64-bit distance, so positions above INT64_MAX are refused
    // before the cast.
    if (!IsOpen() || position > static_cast<_qword>(INT64_MAX))
        return false;
    LARGE_INTEGER target;
    target.QuadPart = static_cast<LONGLONG>(position);
    return ::SetFilePointerEx(AsHandle(mHandle), target, _null, FILE_BEGIN) != FALSE;
}

bool File::SetSize(_qword size)
{
    if (!IsOpen())
        return false;
    // The file pointer is moved to the new end and then put back where it was, whether or not the
    // resize succeeded.
    _qword previous = Tell();
    bool ok = Seek(size) && ::SetEndOfFile(AsHandle(mHandle)) != FALSE;
    Seek(previous);
    return ok;
}

bool FileExists(const _char* path)
{
    if (WideString::TextLength(path) == 0)
        return false;
    DWORD attributes = ::GetFileAttributesW(AsWide(path));
    // A path that exists as a folder does not count as a file here; DirectoryExists below is the
    // mirror test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const _char* path)
{
    if (WideString::TextLength(path) == 0)
        return false;
    DWORD attributes = ::GetFileAttributesW(AsWide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace PlatformFile
{

bool CreateSingleDirectory(const _char* path)
{
    return ::CreateDirectoryW(AsWide(path), _null) != FALSE;
}

bool RemoveEmptyDirectory(const _char* path)
{
    ::SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_DIRECTORY);
    return ::RemoveDirectoryW(AsWide(path)) != FALSE;
}

bool DeleteSingleFile(const _char* path)
{
    ::SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(AsWide(path)) != FALSE;
}

bool CopySingleFile(const _char* source, const _char* target)
{
    // Passing FALSE as bFailIfExists lets the copy overwrite an existing target.
    return ::CopyFileW(AsWide(source), AsWide(target), FALSE) != FALSE;
}

bool MoveSingleFile(const _char* source, const _char* target)
{
    // MOVEFILE_REPLACE_EXISTING lets the move replace an existing target file.
    return ::MoveFileExW(AsWide(source), AsWide(target), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

_qword FreeBytesAvailable(const _char* folder)
{
    ULARGE_INTEGER available;
    // Reports the bytes free to the calling user, which can be fewer than the volume's free bytes
    // when quotas apply; 0 also stands for a failed query.
    if (!::GetDiskFreeSpaceExW(AsWide(folder), &available, _null, _null))
        return 0;
    return static_cast<_qword>(available.QuadPart);
}

namespace
{
// Any folder that is a reparse point is a link for our purposes: junctions
// and folder symbolic links point elsewhere, and the other kinds (mount
// points, placeholders of synced folders) are no part of the tree either.
EntryKind KindOf(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return EntryKind::File;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::FolderLink : EntryKind::Folder;
}

WideString WithoutTrailingSeparators(const _char* path)
{
    WideString result(path != _null ? path : u"");
    while (result.Length() > 1 &&
           (result.Text()[result.Length() - 1] == u'\\' || result.Text()[result.Length() - 1] == u'/'))
        result.Remove(result.Length() - 1, 1);
    return result;
}
} // namespace

bool ListDirectory(const _char* path, void (*callback)(const _char* name, EntryKind kind, void* context), void* context)
{
    // Appending \*.* makes FindFirstFileW enumerate every entry of the folder.
    WideString pattern = StringFormatter::FormatString(u"%ls\\*.*", path);
    WIN32_FIND_DATAW found;
    FindHandle search(::FindFirstFileW(AsWide(pattern.Text()), &found));
    // Returns false only when the search cannot start; the FindHandle closes the search when the
    // function returns.
    if (!search)
        return false;
    do
    {
        const wchar_t* name = found.cFileName;
        // Skips the . and .. entries, so the callback sees only real children.
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        // The name points into found, so it is valid only for the duration of the callback.
        callback(AsUnits(name), KindOf(found.dwFileAttributes), context);
    } while (::FindNextFileW(search.Get(), &found));
    return true;
}

bool IsFolderLink(const _char* path)
{
    // Trailing separators are removed, so a path written with or without a final separator is
    // treated alike.
    DWORD attributes = ::GetFileAttributesW(AsWide(WithoutTrailingSeparators(path).Text()));
    return attributes != INVALID_FILE_ATTRIBUTES && KindOf(attributes) == EntryKind::FolderLink;
}

bool RemoveFolderLink(const _char* path)
{
    // RemoveDirectoryW takes away the reparse point itself; the folder it
    // points to is not opened.
    return ::RemoveDirectoryW(AsWide(WithoutTrailingSeparators(path).Text())) != FALSE;
}

} // namespace PlatformFile

} // namespace Nimbo
