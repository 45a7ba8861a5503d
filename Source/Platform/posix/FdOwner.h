// Owners of the POSIX descriptors the platform layer opens: file descriptors
// and directory streams. Move-only (HandleOwner); each closes what it holds
// exactly once.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "Platform/HandleOwner.h"

namespace Nimbo
{

// A file descriptor; -1 (what open reports on failure) is none.
struct FileDescriptorTraits
{
    using Handle = int;
    static Handle None()
    {
        return -1;
    }
    static bool IsValid(Handle handle)
    {
        return handle >= 0;
    }
    static void Close(Handle handle)
    {
        // After EINTR the descriptor is already gone on Linux: never retried.
        ::close(handle);
    }
};
using FdOwner = HandleOwner<FileDescriptorTraits>;

// A directory stream of opendir.
struct DirectoryStreamTraits
{
    using Handle = DIR*;
    static Handle None()
    {
        return nullptr;
    }
    static bool IsValid(Handle handle)
    {
        return handle != nullptr;
    }
    static void Close(Handle handle)
    {
        ::closedir(handle);
    }
};
using DirectoryStream = HandleOwner<DirectoryStreamTraits>;

} // namespace Nimbo
