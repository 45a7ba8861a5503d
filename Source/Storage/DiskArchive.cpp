/*
 * Maps item names onto loose files in a writable folder, with reads falling back to an optional
 * read-only base folder. Each public method takes the storage lock, turns the name into a
 * canonical item with ItemName and builds file paths with PathIn. Removing a file that exists only
 * in the base folder adds its name to the deleted set. LoadDeleted reads that set back and
 * SaveDeleted writes it as a UTF-16 list in the writable folder, so OpenStream, Exists and
 * Enumerate keep skipping the base copy. Writes go to a sibling file that is then moved over the
 * target, and they take the name out of the deleted set.
 */
#include "Storage/DiskArchive.h"

#include <vector>

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Storage/DataStream.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

namespace
{
// ItemName refuses this name and CollectFile skips it, so the list itself never shows up as an
// item that could be read, overwritten or removed.
const _char kDeletedList[] = u"nimbo3d.deleted";
// The deleted-name list is ours to read back; anything bigger is not.
constexpr _qword kMaxDeletedListBytes = 64ull << 20;

// A null folder gives an empty one, and "." is turned into empty too, so PathIn then uses the item
// path as it stands.
WideString NormalFolder(const _char* folder)
{
    WideString result(folder ? folder : u"");
    StringFormatter::NormalizePath(result);
    if (result == u".")
        result = u"";
    return result;
}
} // namespace

DiskArchive::DiskArchive(StorageCore* core, const _char* mountName) : DataArchive(core, mountName) {}

bool DiskArchive::Create(const _char* folder)
{
    StorageLockGuard guard(mCore->Lock());
    mFolder = NormalFolder(folder);
    mBaseFolder = u"";
    mDeleted.clear();
    // Create clears the base folder, so LoadDeleted only empties the set here; it returns true on
    // every path, and the result depends only on the folder.
    if (!mFolder.IsEmpty() && !DirectoryExists(mFolder.Text()) && !CreateDirectoryTree(mFolder.Text()))
        return false;
    return LoadDeleted();
}

bool DiskArchive::Open(const _char* folder, const _char* baseFolder)
{
    StorageLockGuard guard(mCore->Lock());
    mFolder = NormalFolder(folder);
    mBaseFolder = NormalFolder(baseFolder);
    mDeleted.clear();
    if (!mFolder.IsEmpty() && !DirectoryExists(mFolder.Text()) && !CreateDirectoryTree(mFolder.Text()))
        return false;
    // The base folder is never created, because it is only ever read.
    if (!mBaseFolder.IsEmpty() && !DirectoryExists(mBaseFolder.Text()))
        return false;
    return LoadDeleted();
}

bool DiskArchive::ItemName(const _char* name, WideString& item) const
{
    if (name == _null || name[0] == 0)
        return false;
    item = StringFormatter::CombinePath(u"", name);
    if (item.IsEmpty())
        return false;
    if (mFolder.IsEmpty() && mBaseFolder.IsEmpty())
        return true; // plain file paths, as the fallback uses them
    // Inside a folder an item may not reach outside it.
    if (StringFormatter::IsAbsolutePath(item.Text()) || item[0] == u'\\' || item.FindChar(u':') >= 0)
        return false;
    // Splits the item at backslashes; i == length acts as a final separator so that the last
    // component is checked too. For "a\..\b" the component at 2..3 is ".." and the name is
    // refused, while "a..b" is a single 4-unit component and passes.
    int start = 0;
    const int length = item.Length();
    for (int i = 0; i <= length; ++i)
    {
        if (i < length && item[i] != u'\\')
            continue;
        const int size = i - start;
        if (size == 2 && item[start] == u'.' && item[start + 1] == u'.')
            return false;
        start = i + 1;
    }
    return item != kDeletedList;
}

WideString DiskArchive::PathIn(const WideString& folder, const WideString& item) const
{
    if (folder.IsEmpty())
        return item;
    WideString path(folder);
    path.AppendChar(u'\\');
    path += item;
    return path;
}

bool DiskArchive::IsDeleted(const _char* name) const
{
    WideString item;
    return ItemName(name, item) && mDeleted.count(item) != 0;
}

WideString DiskArchive::DeletedListPath() const
{
    // With no writable folder the list lives in the current folder, as "./nimbo3d.deleted".
    WideString path(mFolder.IsEmpty() ? u"." : mFolder.Text());
    path.AppendChar(u'/');
    path += kDeletedList;
    return path;
}

bool DiskArchive::LoadDeleted()
{
    mDeleted.clear();
    // With no base folder the list is not read at all.
    if (mBaseFolder.IsEmpty())
        return true; // nothing below to hide
    const WideString path = DeletedListPath();
    if (!FileExists(path.Text()))
        return true;
    File file;
    if (!file.OpenRead(path.Text()) || file.Size() > kMaxDeletedListBytes)
    {
        Trace(u"[RM] Cannot read deleted list : %ls", path.Text());
        // A missing or unreadable list, or one larger than kMaxDeletedListBytes, loads as an empty
        // set.
        return true; // an unreadable list hides nothing; the files stay usable
    }
    ByteBuffer bytes;
    if (!file.ReadAll(bytes))
        return true;
    // UTF-16 units, one name a line; a trailing odd byte is ignored.
    WideString current;
    // Units are little-endian pairs. The extra pass at i == units ends the last name as if a
    // newline followed. For example, the bytes 'a',0,'\n',0,'b',0 make 3 units and the names "a"
    // and "b". Blank lines and CR LF pairs yield empty names, which are skipped, as are names that
    // ItemName refuses.
    const int units = bytes.Size() / 2;
    for (int i = 0; i <= units; ++i)
    {
        const _char unit = i < units ? static_cast<_char>(bytes.Data()[2 * i] | (bytes.Data()[2 * i + 1] << 8)) : u'\n';
        if (unit == u'\n' || unit == u'\r' || unit == 0)
        {
            WideString item;
            if (!current.IsEmpty() && ItemName(current.Text(), item))
                mDeleted.insert(item);
            current = u"";
            continue;
        }
        current.AppendChar(unit);
    }
    return true;
}

bool DiskArchive::SaveDeleted() const
{
    const WideString path = DeletedListPath();
    // An empty set removes the file instead of writing an empty one; a file that is already
    // missing counts as success.
    if (mDeleted.empty())
        return !FileExists(path.Text()) || DeleteFile(path.Text());
    std::vector<_byte> bytes;
    for (const WideString& item : mDeleted)
    {
        // Each name is followed by '\n' and written little-endian, which is the form LoadDeleted
        // parses.
        for (int i = 0; i <= item.Length(); ++i)
        {
            const _char unit = i < item.Length() ? item[i] : u'\n';
            bytes.push_back(static_cast<_byte>(unit));
            bytes.push_back(static_cast<_byte>(unit >> 8));
        }
    }
    // The size cap matches the one LoadDeleted enforces, so a saved list can always be read back.
    if (bytes.size() > kMaxDeletedListBytes)
        return false;
    // Written aside and moved over, so a failed save keeps the old list.
    WideString temporary(path);
    temporary += u".new";
    if (!WriteWholeFile(temporary.Text(), bytes.data(), static_cast<int>(bytes.size())))
    {
        DeleteFile(temporary.Text());
        return false;
    }
    return MoveFile(temporary.Text(), path.Text());
}

IDataStream* DiskArchive::OpenStream(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    WideString item;
    if (!ItemName(name, item))
        return _null;
    File file;
    const WideString path = PathIn(mFolder, item);
    // Read-write is tried first, and read-only is the fallback. A writable-folder file shadows the
    // base copy, and the base copy is used only when its name is not in the deleted set.
    bool opened = FileExists(path.Text()) && (file.OpenReadWrite(path.Text()) || file.OpenRead(path.Text()));
    if (!opened && !mBaseFolder.IsEmpty() && mDeleted.count(item) == 0)
    {
        const WideString basePath = PathIn(mBaseFolder, item);
        opened = FileExists(basePath.Text()) && file.OpenRead(basePath.Text());
    }
    if (!opened)
        return _null;
    if (mCore->WarnMainThreadLoads() && IsMainThread())
        Trace(u"[RM] Load resource in main thread : %ls", name);
    const WideString streamName = StringFormatter::CombinePath(mName.Text(), item.Text());
    // The stream takes over the open file and its length is the file's size at this moment; the
    // name carries the mount name as a prefix.
    return new DiskStream(mCore, streamName.Text(), file);
}

bool DiskArchive::Write(const _char* name, const void* data, _dword length, const Digest128&)
{
    StorageLockGuard guard(mCore->Lock());
    WideString item;
    // Null data is accepted only together with length 0, which writes an empty file.
    if (!ItemName(name, item) || length > kMaxAllocation || (length > 0 && data == _null))
        return false;
    const WideString path = PathIn(mFolder, item);
    // WriteWholeFile makes the folders; on failure the old file may be gone,
    // so write a sibling first and move it over.
    WideString temporary(path);
    temporary += u".nimbo-new";
    if (!WriteWholeFile(temporary.Text(), data, static_cast<int>(length)))
    {
        DeleteFile(temporary.Text());
        return false;
    }
    if (!MoveFile(temporary.Text(), path.Text()))
    {
        DeleteFile(temporary.Text());
        return false;
    }
    // Writing a name un-hides any base file under the same name; the list is rewritten only when
    // the name was actually in the set.
    if (mDeleted.erase(item) != 0)
        SaveDeleted();
    return true;
}

bool DiskArchive::Remove(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    WideString item;
    if (!ItemName(name, item))
        return false;
    // Returns true when a writable copy was deleted, a base copy was hidden, or both; it returns
    // false when the name exists in neither folder.
    bool removed = false;
    const WideString path = PathIn(mFolder, item);
    if (FileExists(path.Text()))
    {
        if (!DeleteFile(path.Text()))
            return false;
        removed = true;
    }
    if (!mBaseFolder.IsEmpty() && mDeleted.count(item) == 0 && FileExists(PathIn(mBaseFolder, item).Text()))
    {
        mDeleted.insert(item);
        if (!SaveDeleted())
        {
            // On a failed save the name is dropped from the set again, but a writable copy deleted
            // above stays deleted.
            mDeleted.erase(item);
            return false;
        }
        removed = true;
    }
    return removed;
}

bool DiskArchive::GetInfo(const _char* name, _dword* length, Digest128* digest)
{
    StorageLockGuard guard(mCore->Lock());
    IDataStream* stream = OpenStream(name);
    if (stream == _null)
        return false;
    bool ok = true;
    if (length)
        *length = stream->GetLength();
    // The whole file is read and hashed only when the caller passes an all-zero digest; any other
    // value is left untouched.
    if (digest && *digest == Digest128())
    {
        ByteBuffer bytes;
        ok = stream->ReadAll(bytes, false);
        if (ok)
            *digest = Md5(bytes.Data(), static_cast<std::size_t>(bytes.Size()));
    }
    // The stream starts with a count of 1, so this release destroys it.
    ReleaseStream(stream);
    return ok;
}

bool DiskArchive::Exists(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    WideString item;
    if (!ItemName(name, item))
        return false;
    if (FileExists(PathIn(mFolder, item).Text()))
        return true;
    return !mBaseFolder.IsEmpty() && mDeleted.count(item) == 0 && FileExists(PathIn(mBaseFolder, item).Text());
}

namespace
{
// Names are canonicalized the same way ItemName does it, so the same file reached from both
// folders collapses to one set entry.
void CollectFile(const _char* name, void* context, void*)
{
    WideString item = StringFormatter::CombinePath(u"", name);
    if (item != kDeletedList)
        static_cast<std::set<WideString>*>(context)->insert(item);
}
} // namespace

int DiskArchive::Enumerate(ArchiveEnumCallback callback, void* user1, void* user2)
{
    StorageLockGuard guard(mCore->Lock());
    std::set<WideString> names;
    ForEachFile(mFolder.IsEmpty() ? u"." : mFolder.Text(), true, CollectFile, &names, _null);
    if (!mBaseFolder.IsEmpty())
    {
        std::set<WideString> base;
        ForEachFile(mBaseFolder.Text(), true, CollectFile, &base, _null);
        // A set keeps names unique, so a name present in both folders is counted and reported only
        // once.
        for (const WideString& item : base)
            if (mDeleted.count(item) == 0)
                names.insert(item);
    }
    // The callback sees the names in set order. With no callback the method just returns the
    // count, and it returns -1 as soon as a callback returns false.
    int count = 0;
    for (const WideString& item : names)
    {
        ++count;
        if (callback && !callback(item.Text(), user1, user2))
            return -1;
    }
    return count;
}

} // namespace Nimbo
