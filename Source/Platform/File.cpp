// The folder algorithms shared by both platforms; the system calls are in
// win32/File.cpp and posix/File.cpp.
#include "Platform/File.h"

#include "Common/Array.h"
#include "Common/StringFormatter.h"

namespace Nimbo
{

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
        if ((path[i] != u'\\' && path[i] != u'/') || path[i - 1] == u':')
            continue;
        WideString prefix(path, i);
        if (!DirectoryExists(prefix.Text()) && !PlatformFile::CreateSingleDirectory(prefix.Text()))
            return false;
    }
    return PlatformFile::CreateSingleDirectory(path);
}

namespace
{
struct Entry
{
    WideString mName;
    bool mIsFolder;
};

void CollectEntry(const _char* name, bool isFolder, void* context)
{
    static_cast<Array<Entry>*>(context)->Add(Entry{WideString(name), isFolder});
}
} // namespace

bool RemoveDirectoryTree(const _char* path)
{
    if (WideString::TextLength(path) == 0 || !DirectoryExists(path))
        return false;
    // Listed first, removed afterwards: no deleting under a running listing.
    Array<Entry> entries;
    PlatformFile::ListDirectory(path, &CollectEntry, &entries);
    for (const Entry& entry : entries)
    {
        WideString child = StringFormatter::FormatString(u"%ls\\%ls", path, entry.mName.Text());
        if (entry.mIsFolder)
            RemoveDirectoryTree(child.Text());
        else
            PlatformFile::DeleteSingleFile(child.Text());
    }
    return PlatformFile::RemoveEmptyDirectory(path);
}

} // namespace Nimbo
