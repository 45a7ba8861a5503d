/*
 * Mounts archives of several kinds behind one manager and routes named reads, writes, removals and
 * queries to them under the storage core's lock. Each public operation canonicalizes the name,
 * packs the operation into an OpRequest and hands it to Dispatch. Dispatch tries category archives
 * matched by extension, then uncategorised archives with a mount name, then those without one, and
 * finally a disk archive over the current folder. RunWithFolders retries lookups of bare names
 * under each search folder. On construction the manager registers itself in the engine context and
 * routes script loading through itself. Destroy deletes its archives and then itself, while the
 * core outlives it for any live streams.
 */
#include "Storage/ResourceManager.h"

#include <cstdarg>
#include <cstring>

#include "Common/EngineContext.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/ScriptFileSource.h"
#include "Storage/ChunkArchive.h"
#include "Storage/DataStream.h"
#include "Storage/DiskArchive.h"
#include "Storage/HashArchive.h"
#include "Storage/MemArchive.h"
#include "Storage/StorageCore.h"
#include "Storage/ZipArchive.h"

namespace Nimbo
{

// Carries one operation through Dispatch and RunWithFolders to RunOp. The same request may be run
// against several archives until one succeeds, so mStream and the targets of the out pointers hold
// what the successful archive produced.
struct ResourceManager::OpRequest
{
    explicit OpRequest(int op) : mOp(op) {}
    int mOp;
    const void* mData = _null;
    _dword mLength = 0;
    Digest128 mDigest;
    _dword* mOutLength = _null;
    Digest128* mOutDigest = _null;
    IDataStream* mStream = _null; // the result of an open
};

namespace
{
// A failure goes to the trace log and, unless both share one sink, to the
// error log as well.
void LogBoth(const _char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The list is copied because the trace call consumes its own list and the error call needs an
    // unread one.
    va_list copy;
    va_copy(copy, arguments);
    TraceV(format, arguments);
    if (!ChannelsShareSink())
        ErrorV(format, copy);
    va_end(copy);
    va_end(arguments);
}

// Null names are logged and stored as empty text instead of being passed on as null.
const _char* Text(const _char* text)
{
    return text ? text : u"";
}

bool RunOp(IDataArchive* archive, const _char* name, ResourceManager::OpRequest& request)
{
    // A plain write and a loose write make the same archive call; they differ only in which
    // archives Dispatch offers them to. An unknown op fails.
    switch (request.mOp)
    {
    case ResourceManager::kOpOpen:
        request.mStream = archive->OpenStream(name);
        return request.mStream != _null;
    case ResourceManager::kOpWrite:
    case ResourceManager::kOpWriteLoose:
        return archive->Write(name, request.mData, request.mLength, request.mDigest);
    case ResourceManager::kOpRemove:
        return archive->Remove(name);
    case ResourceManager::kOpExists:
        return archive->Exists(name);
    case ResourceManager::kOpInfo:
        return archive->GetInfo(name, request.mOutLength, request.mOutDigest);
    default:
        return false;
    }
}

bool IsPackKind(const IDataArchive* archive)
{
    // Hash and chunk archives count as packs, and loose writes skip them.
    return archive->GetType() == kHashArchive || archive->GetType() == kChunkArchive;
}

bool CollectName(const _char* name, void* user1, void*)
{
    // Names are collected before any item is copied or removed, so the enumeration never runs
    // while TransferItems changes the source.
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// Script files come through the manager while one exists.
bool LoadScriptThroughManager(const _char* path, ByteBuffer& buffer)
{
    // With no manager registered, scripts are read from disk. Otherwise they go through
    // LoadResource decompressed, and a failure resets the buffer so no partial bytes are left.
    IResourceManager* manager = GetEngineContext().mResourceManager;
    if (manager == _null)
        return LoadScriptFileFromDisk(path, buffer);
    if (!manager->LoadResource(path, buffer, true))
    {
        buffer.Reset();
        return false;
    }
    // This overwrites the stream name that LoadResource set with the path the script loader asked
    // for.
    buffer.SetSourceName(path);
    return true;
}
} // namespace

ResourceManager::ResourceManager() : mCore(new StorageCore)
{
    // The constructor takes the context slot without checking it. GetResourceManager constructs a
    // manager only when the slot is empty.
    GetEngineContext().mResourceManager = this;
    SetScriptFileLoader(LoadScriptThroughManager);
    Trace(u"[KL] ResourceManager Created");
}

ResourceManager::~ResourceManager() = default;

IResourceManager* GetResourceManager()
{
    IResourceManager* manager = GetEngineContext().mResourceManager;
    // When no manager is registered, a new one is made, and its constructor registers it; later
    // calls return that same manager until it is destroyed.
    if (manager == _null)
        manager = new ResourceManager();
    return manager;
}

void ResourceManager::Destroy()
{
    // Live streams are reported before the archives are deleted, while the core still belongs to
    // this manager.
    ReportStreamLeaks(mCore->LiveStreams());
    {
        // Archives are deleted under the core's lock, the same lock that every archive operation
        // in this file takes.
        StorageLockGuard guard(mCore->Lock());
        for (IDataArchive* archive : mArchives)
            delete archive;
        mArchives.clear();
    }
    // Only a manager that is still registered clears the slot and the script loader. If another
    // manager has taken the slot, it keeps both.
    if (GetEngineContext().mResourceManager == this)
    {
        GetEngineContext().mResourceManager = _null;
        SetScriptFileLoader(_null);
    }
    mLoadStack.clear();
    mSearchFolders.clear();
    // Streams still alive keep the core (and its lock) until the last goes.
    mCore->Orphan();
    mCore = _null;
    // The object is gone after this line: nothing may touch a member, and every caller's pointer
    // to this manager is dangling.
    delete this;
}

void ResourceManager::SetOpenHook(ResourceOpenHook hook)
{
    mOpenHook = hook;
}

// Takes ownership either way. A failed archive is deleted and null is returned; an opened one is
// appended, which makes it the first one tried in Dispatch's uncategorised passes.
IDataArchive* ResourceManager::Mount(IDataArchive* archive, bool opened)
{
    if (!opened)
    {
        delete archive;
        return _null;
    }
    mArchives.push_back(archive);
    return archive;
}

IDataArchive* ResourceManager::CreateDiskArchive(const _char* mountName, const _char* folder)
{
    StorageLockGuard guard(mCore->Lock());
    DiskArchive* archive = new DiskArchive(mCore, mountName);
    IDataArchive* mounted = Mount(archive, archive->Create(folder));
    if (mounted)
        Trace(u"[RM] Create disk archive successful : %ls => %ls", Text(folder), Text(mountName));
    else
        LogBoth(u"[RM] Create disk archive failed : %ls => %ls", Text(folder), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::CreateLayeredHashArchive(const _char* mountName, const _char* newPath,
                                                        const _char* basePath, _dword maxItems, _dword baseOffset,
                                                        _dword extra)
{
    StorageLockGuard guard(mCore->Lock());
    // The base first: the new pack is made only over a base that opens, and
    // a new pack that cannot then be taken on is removed again.
    HashArchive* archive = new HashArchive(mCore, mountName);
    // Fails early, without touching newPath, when either path is null or the base does not open
    // read-only.
    bool made = newPath != _null && basePath != _null && archive->Open(basePath, false, baseOffset, extra);
    bool created = false;
    if (made)
    {
        {
            // The new pack is created through a temporary archive whose scope ends before the
            // mounted archive opens the same file for writing.
            HashArchive fresh(mCore, mountName);
            created = fresh.Create(newPath, maxItems);
        }
        // A new pack that only opens read-only counts as a failure, since writes could not land in
        // it.
        made = created && archive->Open(newPath, true, 0, 0) && !archive->IsReadOnly();
    }
    IDataArchive* mounted = Mount(archive, made);
    // Only a file that this call created is deleted; a base that fails to open leaves newPath
    // alone.
    if (created && !made)
        DeleteFile(newPath);
    if (mounted)
        Trace(u"[RM] Create hash archive successful : %ls, %ls, %ls", Text(newPath), Text(basePath), Text(mountName));
    else
        LogBoth(u"[RM] Create hash archive failed : %ls, %ls, %ls", Text(newPath), Text(basePath), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::CreateHashArchive(const _char* mountName, const _char* path, _dword maxItems)
{
    StorageLockGuard guard(mCore->Lock());
    HashArchive* archive = new HashArchive(mCore, mountName);
    // A null path is refused before Create runs, and Mount then deletes the archive.
    IDataArchive* mounted = Mount(archive, path != _null && archive->Create(path, maxItems));
    if (mounted)
        Trace(u"[RM] Create hash archive successful : %ls => %ls", Text(path), Text(mountName));
    else
        LogBoth(u"[RM] Create hash archive failed : %ls => %ls", Text(path), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::CreateMemArchive(const _char* mountName, const _char* category)
{
    StorageLockGuard guard(mCore->Lock());
    // A memory archive needs no opening, so it is always mounted and always logged as successful.
    IDataArchive* mounted = Mount(new MemArchive(mCore, mountName, category), true);
    Trace(u"[RM] Create memory archive successful : %ls", Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::Unused6(const void*, const void*)
{
    // Always returns null and mounts nothing.
    return _null;
}

IDataArchive* ResourceManager::OpenDiskArchive(const _char* mountName, const _char* folder, const _char* baseFolder,
                                               _dword)
{
    StorageLockGuard guard(mCore->Lock());
    DiskArchive* archive = new DiskArchive(mCore, mountName);
    IDataArchive* mounted = Mount(archive, archive->Open(folder, baseFolder));
    if (mounted)
        Trace(u"[RM] Open disk archive successful : %ls, %ls, %ls", Text(mountName), Text(folder), Text(baseFolder));
    else
        LogBoth(u"[RM] Open disk archive failed : %ls, %ls, %ls", Text(mountName), Text(folder), Text(baseFolder));
    return mounted;
}

IDataArchive* ResourceManager::OpenLayeredHashArchive(const _char* mountName, const _char* writablePath,
                                                      const _char* basePath, _dword writableBaseOffset,
                                                      _dword writableExtra, _dword baseOffset, _dword baseExtra)
{
    StorageLockGuard guard(mCore->Lock());
    HashArchive* archive = new HashArchive(mCore, mountName);
    // The base opens read-only first, then the writable layer on the same archive object. If
    // either fails, Mount deletes the archive.
    const bool opened = writablePath != _null && basePath != _null &&
                        archive->Open(basePath, false, baseOffset, baseExtra) &&
                        archive->Open(writablePath, true, writableBaseOffset, writableExtra);
    IDataArchive* mounted = Mount(archive, opened);
    if (mounted)
        Trace(u"[RM] Open hash archive successful : %ls, %ls, %ls", Text(writablePath), Text(basePath),
              Text(mountName));
    else
        LogBoth(u"[RM] Open hash archive failed : %ls, %ls, %ls", Text(writablePath), Text(basePath), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::OpenHashArchive(const _char* mountName, const _char* path, bool writable,
                                               _dword baseOffset, _dword extra)
{
    StorageLockGuard guard(mCore->Lock());
    HashArchive* archive = new HashArchive(mCore, mountName);
    IDataArchive* mounted = Mount(archive, path != _null && archive->Open(path, writable, baseOffset, extra));
    if (mounted)
        Trace(u"[RM] Open hash archive successful : %ls => %ls", Text(path), Text(mountName));
    else
        LogBoth(u"[RM] Open hash archive failed : %ls => %ls", Text(path), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::OpenChunkArchive(const _char* mountName, const _char* path, bool writable, _dword value1,
                                                _dword value2)
{
    StorageLockGuard guard(mCore->Lock());
    // A chunk cache is a hash-archive pack: the two further values are the
    // pack's base offset and the extra opening value.
    ChunkArchive* archive = new ChunkArchive(mCore, mountName);
    IDataArchive* mounted = Mount(archive, path != _null && archive->Open(path, writable, value1, value2));
    if (mounted)
        Trace(u"[RM] Open chunk archive successful : %ls => %ls", Text(path), Text(mountName));
    else
        LogBoth(u"[RM] Open chunk archive failed : %ls => %ls", Text(path), Text(mountName));
    return mounted;
}

IDataArchive* ResourceManager::OpenMemArchive(const _char* mountName, const _char* category, const void* data,
                                              _dword size)
{
    StorageLockGuard guard(mCore->Lock());
    MemArchive* archive = new MemArchive(mCore, mountName, category);
    IDataArchive* mounted = Mount(archive, archive->Open(data, size));
    if (mounted)
        Trace(u"[RM] Open memory archive successful : %ls, %ls", Text(mountName), Text(category));
    else
        LogBoth(u"[RM] Open memory archive failed : %ls, %ls", Text(mountName), Text(category));
    return mounted;
}

IDataArchive* ResourceManager::OpenZipArchive(const _char* mountName, const _char* category, const _char* path)
{
    StorageLockGuard guard(mCore->Lock());
    ZipArchive* archive = new ZipArchive(mCore, mountName, category);
    // Zip archives log neither success nor failure; the caller only sees null.
    return Mount(archive, archive->OpenPackageFile(path));
}

IDataArchive* ResourceManager::OpenZipArchiveFromMemory(const _char* mountName, const _char* category, const void* data,
                                                        _dword size)
{
    StorageLockGuard guard(mCore->Lock());
    ZipArchive* archive = new ZipArchive(mCore, mountName, category);
    return Mount(archive, archive->OpenPackage(data, size));
}

int ResourceManager::GetArchiveCount() const
{
    return static_cast<int>(mArchives.size());
}

IDataArchive* ResourceManager::GetArchive(int index) const
{
    // An index out of range gives null instead of failing.
    if (index < 0 || index >= static_cast<int>(mArchives.size()))
        return _null;
    return mArchives[static_cast<std::size_t>(index)];
}

IDataArchive* ResourceManager::FindArchive(const _char* category) const
{
    // A null or empty category matches nothing. Otherwise the first archive in mount order whose
    // category compares equal is returned.
    if (category == _null || category[0] == 0)
        return _null;
    for (IDataArchive* archive : mArchives)
        if (archive->GetCategory().Compare(category, false) == 0)
            return archive;
    return _null;
}

bool ResourceManager::TransferItems(IDataArchive* source, IDataArchive* target, bool move)
{
    if (source == _null || target == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    std::vector<WideString> names;
    source->Enumerate(CollectName, &names, _null);
    // Between two disk archives, whole files are moved or copied by path, built from each
    // archive's name and the item name. The item is never read, and the file call's result is
    // ignored.
    const bool bothDisk = source->GetType() == kDiskArchive && target->GetType() == kDiskArchive;
    for (const WideString& name : names)
    {
        if (bothDisk)
        {
            const WideString from = StringFormatter::FormatString(u"%ls\\%ls", source->GetName().Text(), name.Text());
            const WideString to = StringFormatter::FormatString(u"%ls\\%ls", target->GetName().Text(), name.Text());
            move ? MoveFile(from.Text(), to.Text()) : CopyFile(from.Text(), to.Text());
            continue;
        }
        // Nothing is written to a chunk archive target, yet the call still returns true.
        if (target->GetType() == kChunkArchive)
            continue;
        IDataStream* stream = source->OpenStream(name.Text());
        if (stream == _null)
            continue;
        ByteBuffer bytes;
        const _byte* data = stream->GetBuffer();
        _dword length = stream->GetLength();
        bool loaded = true;
        // A stream without its own buffer is read whole. A chunk source is always read through
        // ReadAll with decompression, even when it has a buffer.
        if (data == _null || source->GetType() == kChunkArchive)
        {
            loaded = stream->ReadAll(bytes, source->GetType() == kChunkArchive);
            data = bytes.Data();
            length = static_cast<_dword>(bytes.Size());
        }
        // An item that cannot be read is neither written nor removed.
        if (loaded && target->Write(name.Text(), data, length, stream->GetDigest()) && move)
            source->Remove(name.Text());
        Release(stream);
    }
    // True whenever both archives are given, however many items failed.
    return true;
}

bool ResourceManager::CopyArchiveItems(IDataArchive* source, IDataArchive* target)
{
    return TransferItems(source, target, false);
}

bool ResourceManager::MoveArchiveItems(IDataArchive* source, IDataArchive* target)
{
    return TransferItems(source, target, true);
}

void ResourceManager::CloseArchive(IDataArchive*& archive)
{
    StorageLockGuard guard(mCore->Lock());
    // Only an archive found in the mount list is removed and deleted; the caller's pointer is set
    // to null in every case.
    for (std::size_t i = 0; i < mArchives.size(); ++i)
    {
        if (mArchives[i] == archive)
        {
            mArchives.erase(mArchives.begin() + static_cast<std::ptrdiff_t>(i));
            delete archive;
            break;
        }
    }
    // An archive the manager does not hold is not its to destroy.
    archive = _null;
}

void ResourceManager::CloseAllArchives()
{
    StorageLockGuard guard(mCore->Lock());
    for (IDataArchive* archive : mArchives)
        delete archive;
    // The list is emptied after the deletes so no dangling pointer stays mounted.
    mArchives.clear();
}

IDataStream* ResourceManager::CreateMemStreamFrom(const _char* name, ByteBuffer& buffer, const Digest128& digest)
{
    // A stream that cannot take the buffer is given back through Release, and null is returned.
    MemStream* stream = new MemStream(mCore, name, 0, digest);
    if (!stream->WriteAll(buffer, false))
    {
        IDataStream* failed = stream;
        Release(failed);
        return _null;
    }
    return stream;
}

IDataStream* ResourceManager::CreateMemStream(const _char* name, _dword length, const Digest128& digest)
{
    MemStream* stream = new MemStream(mCore, name, length, digest);
    // A nonzero length with no buffer means the stream could not get its memory. A zero length
    // needs no buffer.
    if (length > 0 && !stream->HasBuffer())
    {
        IDataStream* failed = stream;
        Release(failed);
        return _null;
    }
    return stream;
}

bool ResourceManager::RunWithFolders(IDataArchive* archive, const WideString& name, OpRequest& request)
{
    // The name is tried as given first. Only lookups (open, exists, info) of a name without a
    // backslash are retried under the search folders, from the last added to the first; writes and
    // removals never are.
    if (RunOp(archive, name.Text(), request))
        return true;
    const bool lookup = request.mOp == kOpOpen || request.mOp == kOpExists || request.mOp == kOpInfo;
    if (!lookup || name.FindChar(u'\\') >= 0)
        return false;
    const WideString& mount = archive->GetName();
    for (auto folder = mSearchFolders.rbegin(); folder != mSearchFolders.rend(); ++folder)
    {
        const WideString joined = StringFormatter::CombinePath(folder->mFolder.Text(), name.Text());
        // An archive with no mount name is offered the joined path whole.
        if (mount.IsEmpty())
        {
            if (RunOp(archive, joined.Text(), request))
                return true;
            continue;
        }
        // For a mounted archive, the joined path is cut at its last backslash, slash or colon. The
        // rest is tried only when the part before the cut equals the mount name. For example, a
        // joined 'data\a.png' with mount 'data' is cut at index 4, and 'a.png' is run.
        int cut = -1;
        for (int i = 0; i < joined.Length(); ++i)
            if (joined[i] == u'\\' || joined[i] == u'/' || joined[i] == u':')
                cut = i;
        // A joined path without a separator cannot name this mount's items, so that folder is
        // skipped.
        if (cut < 0)
            continue;
        const WideString part(joined.Text(), cut);
        if (part.Compare(mount.Text(), false) == 0 && RunOp(archive, joined.Text() + cut + 1, request))
            return true;
    }
    return false;
}

bool ResourceManager::Dispatch(const WideString& name, OpRequest& request)
{
    const bool loose = request.mOp == kOpWriteLoose;
    // An absolute path, or an empty mount list, goes straight to the fallback disk archive.
    if (!mArchives.empty() && !StringFormatter::IsAbsolutePath(name.Text()))
    {
        if (!loose)
        {
            // A non-loose name with an extension first goes to every archive whose category equals
            // that extension, in mount order.
            const WideString extension = StringFormatter::GetExtension(name.Text());
            if (!extension.IsEmpty())
            {
                bool categoryArchive = false;
                for (IDataArchive* archive : mArchives)
                {
                    if (archive->GetCategory().Compare(extension.Text(), false) != 0)
                        continue;
                    categoryArchive = true;
                    if (RunWithFolders(archive, name, request))
                        return true;
                }
                // An '.info' name that a category archive claimed but none could serve stops here,
                // so it never reaches the general archives or the disk.
                if (categoryArchive && extension.Compare(u"info", false) == 0)
                    return false;
            }
        }
        // Pass 0 tries uncategorised archives that have a mount name, and pass 1 those without
        // one. Each pass runs from the last mounted archive to the first.
        for (int pass = 0; pass < 2; ++pass)
        {
            const bool named = pass == 0;
            for (auto it = mArchives.rbegin(); it != mArchives.rend(); ++it)
            {
                IDataArchive* archive = *it;
                if (!archive->GetCategory().IsEmpty() || archive->GetName().IsEmpty() == named)
                    continue;
                // Loose writes skip hash and chunk packs, so they only ever land in archives of
                // other kinds.
                if (loose && IsPackKind(archive))
                    continue;
                if (RunWithFolders(archive, name, request))
                    return true;
            }
        }
        // Once any disk archive is mounted, a name that nothing took fails here and never reaches
        // the current-folder fallback.
        for (IDataArchive* archive : mArchives)
            if (archive->GetType() == kDiskArchive)
                return false;
    }
    // Nothing mounted took the name: a plain file path relative to the
    // current folder.
    DiskArchive fallback(mCore, u"");
    // The fallback is a disk archive over the current folder with an empty mount name, so
    // RunWithFolders gives it joined paths whole.
    if (!fallback.Open(u"", u""))
        return false;
    return RunWithFolders(&fallback, name, request);
}

IDataStream* ResourceManager::OpenResource(const _char* name)
{
    if (name == _null)
        return _null;
    // LoadResource and the other callers already hold this lock when they call in here, so the
    // storage lock must allow the same thread to take it again.
    StorageLockGuard guard(mCore->Lock());
    const WideString canonical = StringFormatter::CombinePath(u"", name);
    OpRequest request(kOpOpen);
    if (!Dispatch(canonical, request))
        return _null;
    // The hook sees only successful opens, with the canonical name.
    if (mOpenHook)
        mOpenHook(canonical.Text(), request.mStream);
    return request.mStream;
}

IDataStream* ResourceManager::AddRef(IDataStream* stream)
{
    return AddRefStream(stream);
}

bool ResourceManager::Release(IDataStream*& stream)
{
    return ReleaseStream(stream);
}

bool ResourceManager::WriteResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest)
{
    return WriteResource(name, buffer.Data(), static_cast<_dword>(buffer.Size()), digest);
}

bool ResourceManager::WriteResource(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    // A null name, or null data with a nonzero length, fails before the lock is taken. Null data
    // with zero length is an empty write.
    if (name == _null || (length > 0 && data == _null))
        return false;
    StorageLockGuard guard(mCore->Lock());
    OpRequest request(kOpWrite);
    request.mData = data;
    request.mLength = length;
    request.mDigest = digest;
    return Dispatch(StringFormatter::CombinePath(u"", name), request);
}

bool ResourceManager::WriteLooseResourceBuffer(const _char* name, const ByteBuffer& buffer, const Digest128& digest)
{
    return WriteLooseResource(name, buffer.Data(), static_cast<_dword>(buffer.Size()), digest);
}

bool ResourceManager::WriteLooseResource(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    if (name == _null || (length > 0 && data == _null))
        return false;
    StorageLockGuard guard(mCore->Lock());
    OpRequest request(kOpWriteLoose);
    request.mData = data;
    request.mLength = length;
    request.mDigest = digest;
    return Dispatch(StringFormatter::CombinePath(u"", name), request);
}

bool ResourceManager::RemoveResource(const _char* name)
{
    if (name == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    OpRequest request(kOpRemove);
    return Dispatch(StringFormatter::CombinePath(u"", name), request);
}

bool ResourceManager::GetResourceInfo(const _char* name, _dword* length, Digest128* digest)
{
    if (name == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    OpRequest request(kOpInfo);
    request.mOutLength = length;
    request.mOutDigest = digest;
    return Dispatch(StringFormatter::CombinePath(u"", name), request);
}

bool ResourceManager::ResourceExists(const _char* name)
{
    if (name == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    OpRequest request(kOpExists);
    return Dispatch(StringFormatter::CombinePath(u"", name), request);
}

void ResourceManager::ResetMissCount()
{
    // The miss count resets only while no load name is pushed.
    if (mLoadStack.empty())
        mMissCount = 0;
}

int ResourceManager::GetMissCount() const
{
    return mMissCount;
}

void ResourceManager::SetResourceKey(const _char* key)
{
    mCore->SetResourceKey(key);
}

const WideString& ResourceManager::GetResourceKey() const
{
    return mCore->GetResourceKey();
}

void ResourceManager::PushLoadName(const _char* name)
{
    mLoadStack.push_back(WideString(Text(name)));
}

void ResourceManager::PopLoadName()
{
    if (!mLoadStack.empty())
        mLoadStack.pop_back();
}

void ResourceManager::LogLoadFailure(const _char* name)
{
    LogBoth(u"[RM] Load resource failed : %ls", Text(name));
    for (std::size_t i = 0; i < mLoadStack.size(); ++i)
    {
        if (i == 0)
            LogBoth(u"[RM] Load Stack : [0] %ls", mLoadStack[i].Text());
        else
            LogBoth(u"[RM] +----------- [%d] %ls", static_cast<int>(i), mLoadStack[i].Text());
    }
    // Each failure adds the current stack depth, and only while logging is enabled, so a failure
    // outside any pushed load adds nothing.
    if (GetEngineContext().mLoggingEnabled)
        mMissCount += static_cast<int>(mLoadStack.size());
}

bool ResourceManager::LoadResource(const _char* name, ByteBuffer& buffer, bool decompress)
{
    StorageLockGuard guard(mCore->Lock());
    IDataStream* stream = OpenResource(name);
    if (stream == _null)
    {
        LogLoadFailure(name);
        return false;
    }
    buffer.SetSourceName(stream->GetName().Text());
    const bool read = stream->ReadAll(buffer, decompress);
    if (!read)
        LogBoth(u"[RM] Mapping resource failed : %ls", Text(name));
    Release(stream);
    return read;
}

bool ResourceManager::LoadResourceOrInfo(const _char* name, ByteBuffer& data, ByteBuffer& info, bool decompress)
{
    StorageLockGuard guard(mCore->Lock());
    // An item that exists is loaded itself. Otherwise its '.info' companion is tried with logging
    // switched off, which keeps the companion's failure from being logged or counted; the original
    // name's failure is logged below instead.
    if (name != _null && ResourceExists(name))
        return LoadResource(name, data, decompress);
    if (name != _null)
    {
        const WideString companion = StringFormatter::FormatString(u"%ls.info", name);
        EngineContext& context = GetEngineContext();
        const _byte logging = context.mLoggingEnabled;
        context.mLoggingEnabled = 0;
        const bool loaded = LoadResource(companion.Text(), info, true);
        // The flag is restored whether or not the companion loaded.
        context.mLoggingEnabled = logging;
        if (loaded)
        {
            // The companion's source name loses its last extension, so it names the item. For
            // example, 'tree.mesh.info' becomes 'tree.mesh'.
            info.SetSourceName(StringFormatter::RemoveExtension(info.SourceName().Text()).Text());
            return true;
        }
    }
    LogLoadFailure(name);
    return false;
}

bool ResourceManager::Transfer(const _char* source, const _char* target, bool move)
{
    if (source == _null || target == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    // With nothing mounted, this is a plain file copy or move.
    if (mArchives.empty())
        return move ? MoveFile(source, target) : CopyFile(source, target);
    IDataStream* stream = OpenResource(source);
    if (stream == _null)
        return false;
    ByteBuffer bytes;
    // The bytes are read raw, so the target gets the stored form together with the source's
    // digest.
    const bool read = stream->ReadAll(bytes, false);
    const Digest128 digest = stream->GetDigest();
    // Given back before anything changes: a loose file's stream keeps the
    // file open.
    Release(stream);
    if (!read)
        return false; // a source that cannot be read whole stays as it is
    // Names are compared after canonicalizing, so moving an item onto itself never removes what
    // was just written.
    const bool sameName = StringFormatter::CombinePath(u"", source) == StringFormatter::CombinePath(u"", target);
    // A move removes the source only once the target is written, so a failed
    // write loses nothing.
    if (!WriteResource(target, bytes.Data(), static_cast<_dword>(bytes.Size()), digest))
        return false;
    if (move && !sameName)
        RemoveResource(source);
    return true;
}

bool ResourceManager::CopyResource(const _char* source, const _char* target)
{
    return Transfer(source, target, false);
}

bool ResourceManager::MoveResource(const _char* source, const _char* target)
{
    return Transfer(source, target, true);
}

bool ResourceManager::CompareResources(const _char* first, const _char* second)
{
    if (first == _null || second == _null)
        return false;
    StorageLockGuard guard(mCore->Lock());
    if (mArchives.empty())
        return FilesEqual(first, second);
    ByteBuffer a;
    ByteBuffer b;
    if (!LoadResource(first, a, true) || !LoadResource(second, b, true))
        return false;
    // Equal only when both load and decompress to identical bytes. Two empty items are equal
    // without memcmp.
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

int ResourceManager::GetSearchFolderCount() const
{
    return static_cast<int>(mSearchFolders.size());
}

WideString ResourceManager::GetSearchFolder(int index) const
{
    if (index < 0 || index >= static_cast<int>(mSearchFolders.size()))
        return WideString();
    return mSearchFolders[static_cast<std::size_t>(index)].mFolder;
}

namespace
{
// Lower-cased and normalized, so folders that differ only in case or separators share one entry
// and one use count.
WideString FolderKey(const _char* folder)
{
    WideString key(Text(folder));
    key.ToLower();
    StringFormatter::NormalizePath(key);
    return key;
}
} // namespace

void ResourceManager::AddSearchFolder(const _char* folder)
{
    const WideString key = FolderKey(folder);
    for (SearchFolder& entry : mSearchFolders)
    {
        if (entry.mFolder == key)
        {
            // A folder added again only raises its count and keeps its place in the list.
            ++entry.mUseCount;
            return;
        }
    }
    // A new folder goes last, which makes it the first tried by RunWithFolders and by
    // ResourceCache::Find.
    mSearchFolders.push_back(SearchFolder{key, 1});
}

void ResourceManager::RemoveSearchFolder(const _char* folder)
{
    const WideString key = FolderKey(folder);
    for (std::size_t i = 0; i < mSearchFolders.size(); ++i)
    {
        if (mSearchFolders[i].mFolder == key)
        {
            // The entry leaves the list only when every add has been matched by a remove. A folder
            // that was never added is ignored.
            if (--mSearchFolders[i].mUseCount <= 0)
                mSearchFolders.erase(mSearchFolders.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void ResourceManager::ClearSearchFolders()
{
    // Drops every folder, whatever its use count.
    mSearchFolders.clear();
}

int ResourceManager::EnumerateAll(ArchiveEnumCallback callback, void* user1, void* user2)
{
    // The total is the sum of each archive's Enumerate result, taken in mount order under the
    // lock.
    StorageLockGuard guard(mCore->Lock());
    int total = 0;
    for (IDataArchive* archive : mArchives)
        total += archive->Enumerate(callback, user1, user2);
    return total;
}

} // namespace Nimbo
