// Lookups and reads: every one answered from the key index in memory; only
// a stream's reads touch the file.
#include "Storage/HashArchive.h"

#include <vector>

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchiveInternal.h"
#include "Storage/ResourceName.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

using namespace HashPack;

namespace HashPack
{

// The key of a name that is only looked up. A name that is canonical already
// is hashed as it is, in one more pass. Making a name canonical never
// lengthens it, so a name within the limit needs no canonical copy of its
// own; a longer one goes through the checked path, which refuses canonical
// names past the limit as Write does.
bool LookupKey(const _char* name, PackKey& key)
{
    if (name == _null)
        return false;
    Digest128 full;
    int length = 0;
    if (name[0] != u'<' && StringFormatter::IsCanonicalPath(name, &length))
    {
        if (length > kMaxCanonicalName)
            return false;
        full = CanonicalResourceKey(name, length);
    }
    else if (WideString::TextLength(name) <= kMaxCanonicalName)
        full = ResourceKey(u"", name);
    else
    {
        WideString canonical;
        if (!MakeResourceKey(name, full, canonical))
            return false;
    }
    key = ToPackKey(full);
    return true;
}

} // namespace HashPack

IDataStream* HashArchive::OpenStream(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    // A stream reads the file: gathered items must be there first.
    FlushGroup();
    PackKey key;
    if (!LookupKey(name, key))
        return _null;
    ItemRecord** found = mIndex.Find(key);
    if (found == _null)
        return _null;
    const ItemRecord& record = **found;
    if (mCore->WarnMainThreadLoads() && IsMainThread())
        Trace(u"[RM] Load resource in main thread : %ls", name);
    PackFile* file = record.mFileIndex == 0 ? &mWritableFile : &mReadOnlyFile;
    return new PackStream(mCore, StringFormatter::CombinePath(mName.Text(), name), file, record.mDataOffset,
                          record.mDataLength, DigestOf(record));
}

bool HashArchive::GetInfo(const _char* name, _dword* length, Digest128* digest)
{
    StorageLockGuard guard(mCore->Lock());
    PackKey key;
    if (!LookupKey(name, key))
        return false;
    ItemRecord** found = mIndex.Find(key);
    if (found == _null)
        return false;
    if (length)
        *length = (*found)->mDataLength;
    if (digest)
        *digest = DigestOf(**found);
    return true;
}

bool HashArchive::Exists(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    PackKey key;
    return LookupKey(name, key) && mIndex.FindNode(key) != _null;
}

int HashArchive::Enumerate(ArchiveEnumCallback callback, void* user1, void* user2)
{
    StorageLockGuard guard(mCore->Lock());
    const int count = mIndex.Length();
    if (callback == _null)
        return count;
    // Names first: the callback may change the archive.
    std::vector<WideString> names;
    names.reserve(static_cast<std::size_t>(count));
    for (const auto& node : mIndex)
        names.push_back(KeyName(KeyOf(*node.mValue)));
    for (const WideString& name : names)
        if (!callback(name.Text(), user1, user2))
            return -1;
    return count;
}

HashArchive::Report HashArchive::Inspect() const
{
    Report report;
    report.mItems = mIndex.Length();
    report.mInvalidRecords = mInvalidRecords;
    const RecordTable& table = mWritableLoaded ? mWritableItems : mReadOnlyItems;
    const std::vector<ItemRecord*>& freeItems = mWritableLoaded ? mFreeItems : mReadOnlyFree;
    report.mFreeChunks = static_cast<int>(freeItems.size());
    for (const ItemRecord* free : freeItems)
        report.mFreeBytes += free->mChunkLength;
    if (table.empty())
        return report;
    report.mRecords = static_cast<int>(table.size());
    report.mFileSize = (mWritableLoaded ? mWritableFile : mReadOnlyFile).Size();
    _qword referenced =
        static_cast<_qword>(mBaseOffset) + kHeaderSize + static_cast<_qword>(table.size()) * kRecordSize;
    for (const ItemRecord& record : table)
    {
        if (record.mChunkOffset == 0)
            continue;
        if (record.mMagicCode == kDel)
            ++report.mDeletionMarkers;
        referenced += record.mChunkLength;
    }
    report.mUnreferencedBytes = report.mFileSize > referenced ? report.mFileSize - referenced : 0;
    return report;
}

std::vector<std::pair<_dword, _dword>> HashArchive::FreeChunks() const
{
    std::vector<std::pair<_dword, _dword>> chunks;
    for (const ItemRecord* free : mFreeItems)
        chunks.emplace_back(free->mChunkOffset, free->mChunkLength);
    return chunks;
}

int HashArchive::StoredNameBytes(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    PackKey key;
    if (!LookupKey(name, key))
        return -1;
    ItemRecord** found = mIndex.Find(key);
    return found ? static_cast<int>((*found)->mNameBytes) : -1;
}

} // namespace Nimbo
