// Files and folders. Paths are program paths: "\\" separates folders (a "/"
// is accepted too); the POSIX half turns "\\" into "/" at the system call.
#pragma once

#include <cstdint>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// An open file; owns its handle (moving hands the handle over, the source is
// then closed). Every operation gives false when the file is closed. Used by
// one thread at a time.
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

    // Size in bytes; 0 when closed.
    _qword Size() const;

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t mHandle = kNoHandle; // HANDLE on Windows, descriptor elsewhere
};

bool FileExists(const _char* path);
bool DirectoryExists(const _char* path);

// Creates the folder and every missing folder above it. An empty path gives
// false; an existing folder or a bare drive ("C:") gives true.
bool CreateDirectoryTree(const _char* path);

// Deletes the folder with everything in it; false when it is not an existing
// folder or cannot be removed.
bool RemoveDirectoryTree(const _char* path);

// Platform primitives below the portable algorithms.
namespace PlatformFile
{
bool CreateSingleDirectory(const _char* path);
bool RemoveEmptyDirectory(const _char* path);
bool DeleteSingleFile(const _char* path);
// Names (not paths) of the entries of a folder, without "." and "..".
bool ListDirectory(const _char* path, void (*callback)(const _char* name, bool isFolder, void* context), void* context);
} // namespace PlatformFile

} // namespace Nimbo
