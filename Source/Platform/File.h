// Files and folders. Paths are program paths: "\\" separates folders (a "/"
// is accepted too); the POSIX half turns "\\" into "/" at the system call.
// Nothing here logs: every failure is the result.
#pragma once

#include <cstdint>

#include "Common/Memory.h"
#include "Common/Types.h"
#include "Common/WideString.h"

// <windows.h> maps these names to its own A/W functions with macros; the
// engine's functions below keep their plain names. Windows code that needs the
// system header includes "Platform/win32/WindowsHeaders.h", which does the same.
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef CreateDirectory

namespace Nimbo
{

// How File::WriteString turns text into bytes.
enum class TextEncoding
{
    SystemCodePage = 0,
    Utf16 = 1, // little-endian units
    Utf8 = 2,
};

// An open file; owns its handle (moving hands the handle over, the source is
// then closed). Every operation gives false (or 0) when the file is closed.
// Used by one thread at a time.
// One destination of a scatter read.
struct FileSegment
{
    void* mBuffer;
    int mCount;
};

class File
{
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    // Closes the current handle, creates the missing folders of the path,
    // clears a read-only attribute and opens for reading and writing (shared
    // for reading), replacing any content.
    bool Create(const _char* path);
    // Closes the current handle and opens an existing file for reading
    // (shared for reading and writing).
    bool OpenRead(const _char* path);
    // Closes the current handle, clears a read-only attribute and opens an
    // existing file for reading and writing (shared for reading).
    bool OpenReadWrite(const _char* path);
    void Close();
    bool IsOpen() const
    {
        return mHandle != kNoHandle;
    }

    // Count 0 gives true without I/O. With `outCount`: true when the system
    // call succeeded, short transfers allowed; without: true only when all
    // `count` bytes moved. A null buffer is an assertion failure.
    bool Read(void* buffer, int count, int* outCount = _null);
    bool Write(const void* buffer, int count, int* outCount = _null);
    // The same at an absolute position, in one call with no seek of its own;
    // the file position afterwards is unspecified (unchanged on POSIX
    // systems, after the bytes moved on Windows).
    bool ReadAt(_qword position, void* buffer, int count, int* outCount = _null);
    bool WriteAt(_qword position, const void* buffer, int count, int* outCount = _null);
    // The bytes from `position` on, into `segments` one after the other, in
    // as few system calls as the system allows (one for up to a thousand
    // segments on POSIX systems); true only when every segment was filled.
    bool ReadScatterAt(_qword position, const FileSegment* segments, int count);

    // The 4 bytes of the value, little-endian; true when all 4 were written.
    bool WriteUInt32(_dword value);
    // The text in the file's text encoding, without terminator or byte-order
    // mark. An empty text writes nothing and gives true.
    bool WriteString(const _char* text);
    void SetTextEncoding(TextEncoding encoding)
    {
        mEncoding = encoding;
    }
    TextEncoding GetTextEncoding() const
    {
        return mEncoding;
    }

    // The whole file from its start into `buffer` (resized to the file size).
    // Files of 2^31 bytes or more are refused.
    bool ReadAll(ByteBuffer& buffer);

    // Size and position in bytes; 0 when closed.
    _qword Size() const;
    _qword Tell() const;
    // Absolute position from the start.
    bool Seek(_qword position);
    // Ends the file at `size`; the position is kept.
    bool SetSize(_qword size);

private:
    bool SystemRead(void* buffer, int count, int& done);
    bool SystemWrite(const void* buffer, int count, int& done);
    bool SystemReadAt(_qword position, void* buffer, int count, int& done);
    bool SystemWriteAt(_qword position, const void* buffer, int count, int& done);
    bool SystemReadScatterAt(_qword position, const FileSegment* segments, int count, _qword& done);
    bool OpenExisting(const _char* path, bool write);

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t mHandle = kNoHandle; // HANDLE on Windows, descriptor elsewhere
    TextEncoding mEncoding = TextEncoding::SystemCodePage;
};

// The largest file ReadAll and ReadWholeFile accept, plus one.
constexpr _qword kReadAllLimit = 0x80000000ull;

// Process-wide counts of the File reads and writes that reached the system
// (calls with a count above 0) and of the bytes they moved. Updated from any
// thread.
struct FileIoCounters
{
    _qword mReadCalls = 0;
    _qword mReadBytes = 0;
    _qword mWriteCalls = 0;
    _qword mWriteBytes = 0;
};
FileIoCounters GetFileIoCounters();
void ResetFileIoCounters();

// Opens, reads the whole file, names the buffer after the path, closes.
bool ReadWholeFile(const _char* path, ByteBuffer& buffer);
// Opens the existing file (or creates it), makes it exactly `count` bytes
// long and writes `bytes` (null: only the size is set).
bool WriteWholeFile(const _char* path, const void* bytes, int count);

bool FileExists(const _char* path);
bool DirectoryExists(const _char* path);

// Clears the file's attributes, then deletes it.
bool DeleteFile(const _char* path);
// The source must be an existing file. Creates the target's folders and
// replaces an existing target.
bool CopyFile(const _char* source, const _char* target);
bool MoveFile(const _char* source, const _char* target);
// Both readable, same size, same bytes (two empty files are equal).
bool FilesEqual(const _char* first, const _char* second);

// Creates the folder and every missing folder above it. An empty path gives
// false; an existing folder or a bare drive ("C:") gives true. A missing
// folder given with a trailing separator is created, yet the result is false
// (the final creation of the whole path fails).
bool CreateDirectoryTree(const _char* path);

// Deletes the folder with everything in it; false when it is not an existing
// folder or cannot be removed. A link to a folder (a symbolic link, or on
// Windows a junction or any other folder that is a reparse point) is removed
// itself, never gone through: whatever it points to stays untouched.
bool RemoveDirectoryTree(const _char* path);

// Called with a name relative to the folder enumerated ("sub\\file.txt").
using FolderCallback = void (*)(const _char* name, void* context, void* userData);

// Files of the folder (and, with `recurse`, of its subfolders: each folder's
// files first, then its subfolders depth first). Links to folders are neither
// files nor subfolders here: they are skipped, so a walk stays inside the
// tree it was given and cannot loop. Returns the callbacks made.
int ForEachFile(const _char* folder, bool recurse, FolderCallback callback, void* context, void* userData);
// The folders directly in the folder (links to folders skipped). Returns the
// callbacks made.
int ForEachSubfolder(const _char* folder, FolderCallback callback, void* context, void* userData);

// Makes `path` (created when missing) the current folder; returns the
// previous current folder.
WideString EnterFolder(const _char* path);
// The full path of `path` (created when missing; the current folder when
// empty), lower-cased (A-Z only), without trailing separators. False, with
// `fullPath` empty, when the folder cannot be created or entered or the
// current folder cannot be read: a caller never gets some other folder in its
// place. The current folder is the same afterwards either way.
[[nodiscard]] bool GetFullFolderPath(const _char* path, WideString& fullPath);
// Bytes available to the caller on the volume of `path`; 0 when unknown. A
// missing folder is created for the query and removed again with every folder
// above it that had to be made.
_qword GetFreeDiskSpace(const _char* path);

// Platform primitives below the portable algorithms.
namespace PlatformFile
{
bool CreateSingleDirectory(const _char* path);
bool RemoveEmptyDirectory(const _char* path);
// Clears the attributes first (Windows), then deletes.
bool DeleteSingleFile(const _char* path);
// Copy and move that replace an existing target; no folder handling.
bool CopySingleFile(const _char* source, const _char* target);
bool MoveSingleFile(const _char* source, const _char* target);
// What a folder entry is. A folder link is a symbolic link to a folder, or on
// Windows any folder that is a reparse point (junctions, folder symbolic
// links, mount points); a link to a file, dangling or not, is a file.
enum class EntryKind
{
    File,
    Folder,
    FolderLink,
};
// Names (not paths) of the entries of a folder, without "." and "..".
bool ListDirectory(const _char* path, void (*callback)(const _char* name, EntryKind kind, void* context),
                   void* context);
// True when the path itself is a folder link.
bool IsFolderLink(const _char* path);
// Removes the link, not what it points to.
bool RemoveFolderLink(const _char* path);
// 0 when it cannot be read.
_qword FreeBytesAvailable(const _char* folder);
} // namespace PlatformFile

} // namespace Nimbo
