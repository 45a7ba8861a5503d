// The hash archive itself: opening (loading and checking the record table),
// creating and closing a pack, and writing and removing single items. The
// record format, lookups, free space and grouped writing have files of
// their own (HashArchiveRecord, HashArchiveLookup, HashArchiveFreeSpace,
// HashArchiveGroup).
#include "Storage/HashArchive.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include "Common/Compression.h"
#include "Common/Endian.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"
#include "Storage/HashArchiveInternal.h"
#include "Storage/ResourceName.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

using namespace HashPack;

namespace HashPack
{

void LogFailure(const _char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WideString text = StringFormatter::FormatStringV(format, arguments);
    va_end(arguments);
    Trace(u"%ls", text.Text());
    if (!ChannelsShareSink())
        Error(u"%ls", text.Text());
}

} // namespace HashPack

namespace
{

// What loading makes of a record.
enum class RecordState : _byte
{
    kSkip,      // empty, or invalid (logged, left alone)
    kLive,      // an item or a deletion marker
    kLaterCopy, // an item whose key an earlier record holds already
    kFree,      // a free chunk
    kRejected,  // out of bounds, or its chunk overlaps a chunk taken already
};

struct ChunkSpan
{
    _qword mStart;
    _qword mEnd;
};

// Whether any two of the chunks overlap; sorts them.
bool ChunksOverlap(std::vector<ChunkSpan>& spans)
{
    std::sort(spans.begin(), spans.end(), [](const ChunkSpan& a, const ChunkSpan& b) { return a.mStart < b.mStart; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].mEnd > spans[i].mStart)
            return true;
    return false;
}

// Marks the records whose chunk overlaps a chunk taken before it as rejected
// and returns their indexes. Items and markers take their chunks in table
// order (the earlier record wins, as with two copies of one key), then free
// chunks take what is left: a free chunk never wins against live data.
std::vector<_dword> RejectOverlaps(const ItemRecord* table, std::vector<RecordState>& states)
{
    std::map<_qword, _qword> taken; // start -> end
    std::vector<_dword> rejected;
    for (RecordState pass : {RecordState::kLive, RecordState::kFree})
        for (_dword i = 0; i < states.size(); ++i)
        {
            if (states[i] != pass)
                continue;
            const _qword start = table[i].mChunkOffset;
            const _qword end = start + table[i].mChunkLength;
            auto next = taken.lower_bound(start);
            const bool overlaps = (next != taken.end() && next->first < end) ||
                                  (next != taken.begin() && std::prev(next)->second > start);
            if (overlaps)
            {
                states[i] = RecordState::kRejected;
                rejected.push_back(i);
            }
            else
                taken.emplace(start, end);
        }
    std::sort(rejected.begin(), rejected.end());
    return rejected;
}

} // namespace

HashArchive::HashArchive(StorageCore* core, const _char* mountName)
    : PackArchive(core, mountName), mWritableFile(core->GetPackFileIo()), mReadOnlyFile(core->GetPackFileIo())
{
}

HashArchive::~HashArchive()
{
    Close();
}

void HashArchive::Reset()
{
    EndGrouping();
    mIndex = Index();
    mFreeItems.clear();
    mReadOnlyFree.clear();
    mWritableItems.clear();
    mReadOnlyItems.clear();
    mItemCount = 0;
    mCursor = 0;
    mWritableLoaded = false;
    mNeedsReopen = false;
    mInvalidRecords = 0;
    mWritableRequested = false;
}

bool HashArchive::OpenFile(const _char* path, bool writable, _dword baseOffset, _dword extra)
{
    mExtra = extra;
    mBaseOffset = baseOffset;
    mWritableRequested = writable;
    if (writable && !mWritableFile.IsOpen() && mWritableFile.OpenReadWrite(path))
    {
        mWritablePath.Assign(path);
        mReadOnly = false;
        return true;
    }
    if (mReadOnlyFile.IsOpen() || !mReadOnlyFile.OpenRead(path))
        return false;
    mReadOnlyPath.Assign(path);
    if (!mWritableFile.IsOpen())
        mReadOnly = true;
    mWritableRequested = false;
    return true;
}

bool HashArchive::Open(const _char* path, bool writable, _dword baseOffset, _dword extra)
{
    StorageLockGuard guard(mCore->Lock());
    const bool hadWritable = mWritableFile.IsOpen();
    if (!OpenFile(path, writable, baseOffset, extra))
        return false;
    const bool asWritable = mWritableFile.IsOpen() && !hadWritable;
    if (LoadTable(asWritable))
        return true;
    if (asWritable)
    {
        mWritableFile.Close();
        mWritableItems.clear();
        mFreeItems.clear();
        mWritableLoaded = false;
        mWritableRequested = false;
        mReadOnly = true;
    }
    else
        mReadOnlyFile.Close();
    return false;
}

// Chains of about two nodes at most: the bucket count follows the number of
// records the loaded tables can hold, starting from the engine's 397. The
// entries move over in their insertion order, so enumeration and the order
// of duplicate keys stay as they were.
void HashArchive::SizeIndex()
{
    static const int kBucketCounts[] = {397, 769, 1543, 3079, 6151, 12289, 24593, 49157, 98317};
    const std::size_t records = mWritableItems.size() + mReadOnlyItems.size();
    int buckets = kBucketCounts[0];
    for (int count : kBucketCounts)
    {
        buckets = count;
        if (static_cast<std::size_t>(count) * 2 >= records)
            break;
    }
    if (buckets <= mIndex.BucketCount())
        return;
    FlushGroup(); // pending items hold nodes of the old index
    Index sized(buckets);
    for (const auto& node : mIndex)
        sized.Insert(node.mKey, node.mValue);
    mIndex = std::move(sized);
}

bool HashArchive::ValidRecord(const ItemRecord& record, _qword fileSize, _qword tableEnd) const
{
    const _qword chunkEnd = static_cast<_qword>(record.mChunkOffset) + record.mChunkLength;
    if (record.mChunkOffset < tableEnd || chunkEnd > fileSize || record.mChunkLength == 0)
        return false;
    if (record.mMagicCode == 0)
        return true;
    // Items and markers: header, name and data lie inside the chunk.
    const _qword nameOffset = static_cast<_qword>(record.mChunkOffset) + kChunkHeaderSize;
    const _qword dataOffset = nameOffset + record.mNameBytes;
    return record.mNameOffset == nameOffset && record.mDataOffset == dataOffset &&
           dataOffset + record.mDataLength <= chunkEnd;
}

bool HashArchive::LoadTable(bool writable)
{
    PackFile& file = writable ? mWritableFile : mReadOnlyFile;
    const _char* path = writable ? mWritablePath.Text() : mReadOnlyPath.Text();
    const _qword base = mBaseOffset;
    const _qword fileSize = file.Size();

    _byte token[8];
    if (!file.Seek(base) || !file.Read(token, 8))
    {
        LogFailure(u"[RM] Can't read file token: %ls", path);
        return false;
    }
    if (ReadLittle32(token) != kMagic || ReadLittle32(token + 4) != kFormat)
    {
        LogFailure(u"[RM] Magic error: %ls 0x%x 0x%x", path, ReadLittle32(token), ReadLittle32(token + 4));
        return false;
    }
    _byte word[4];
    if (!file.Read(word, 4))
    {
        LogFailure(u"[RM] Read version failed: %ls", path);
        return false;
    }
    const _dword version = ReadLittle32(word);
    _byte reserved[kPackageFlagSize];
    if (!file.Read(reserved, kPackageFlagSize))
    {
        LogFailure(u"[RM] Read reserved failed: %ls", path);
        return false;
    }
    if (writable)
    {
        const _byte zeros[kPackageFlagSize] = {};
        if (!file.Seek(base + kPackageFlagOffset) || !file.Write(zeros, kPackageFlagSize))
        {
            LogFailure(u"[RM] Clear package flag failed: %ls", path);
            return false;
        }
    }
    if (!file.Read(word, 4))
    {
        LogFailure(u"[RM] Read max file item count failed: %ls", path);
        return false;
    }
    const _dword count = ReadLittle32(word);
    if (count < kMinItems || count > kMaxItems)
    {
        LogFailure(u"[RM] Max file item count error: %ls 0x%x", path, count);
        return false;
    }
    // The table must really be there before it is allocated.
    const _qword tableEnd = base + kHeaderSize + static_cast<_qword>(count) * kRecordSize;
    // Read straight into the table and unscrambled in place.
    RecordTable& table = writable ? mWritableItems : mReadOnlyItems;
    table.clear();
    if (tableEnd <= fileSize)
        table.resize(count);
    if (table.empty() || !file.Read(table.data(), static_cast<int>(static_cast<std::size_t>(count) * kRecordSize)))
    {
        table.clear();
        LogFailure(u"[RM] Read file items failed: %ls", path);
        return false;
    }
    for (_dword i = 0; i < count; ++i)
        DecodeRecord(reinterpret_cast<const _byte*>(&table[i]), i, table[i]);
    SizeIndex();

    // Which records the pack is made of: items and markers (live), free
    // chunks, and records that are damage. A record whose chunk overlaps a
    // chunk taken already is damage: handing out its space, or the space of
    // what it overlaps, would let the next write land in a live item.
    std::vector<RecordState> states(count, RecordState::kSkip);
    std::vector<ChunkSpan> spans;
    for (_dword i = 0; i < count; ++i)
    {
        ItemRecord& record = table[i];
        record.mFileIndex = writable ? 0 : 1;
        if (record.mChunkOffset == 0 && record.mMagicCode != kUse)
            continue;
        if (record.mMagicCode != kUse && record.mMagicCode != kDel && record.mMagicCode != 0)
        {
            Trace(u"[RM] Invalid magic code 0x%x, offset 0x%x", record.mMagicCode, i * kRecordSize);
            ++mInvalidRecords;
            continue;
        }
        if (!ValidRecord(record, fileSize, tableEnd))
        {
            // Rejected like an overlap: left on disk, it would come back as
            // soon as the file grew past it, over the items written there.
            LogFailure(u"[RM] Item record out of bounds: %ls, offset 0x%x", path, i * kRecordSize);
            ++mInvalidRecords;
            states[i] = RecordState::kRejected;
            continue;
        }
        states[i] = record.mMagicCode == 0 ? RecordState::kFree : RecordState::kLive;
        spans.push_back(ChunkSpan{record.mChunkOffset, static_cast<_qword>(record.mChunkOffset) + record.mChunkLength});
    }
    if (ChunksOverlap(spans))
        for (_dword i : RejectOverlaps(table.data(), states))
        {
            LogFailure(u"[RM] Item record overlaps another chunk: %ls, offset 0x%x", path, i * kRecordSize);
            ++mInvalidRecords;
        }

    // Two live copies of one key in one table: a replacement that was cut
    // short. The first in table order is kept; a writable pack frees the
    // others. Found by sorting the keys once rather than a set per record.
    std::vector<std::pair<PackKey, _dword>> live;
    live.reserve(count);
    for (_dword i = 0; i < count; ++i)
        if (states[i] == RecordState::kLive && table[i].mMagicCode == kUse)
            live.emplace_back(PackKey{{table[i].mKey[0], table[i].mKey[1], table[i].mKey[2]}}, i);
    std::sort(live.begin(), live.end(), [](const std::pair<PackKey, _dword>& a, const std::pair<PackKey, _dword>& b) {
        return std::tie(a.first.mWords[0], a.first.mWords[1], a.first.mWords[2], a.second) <
               std::tie(b.first.mWords[0], b.first.mWords[1], b.first.mWords[2], b.second);
    });
    for (std::size_t i = 1; i < live.size(); ++i)
        if (live[i].first == live[i - 1].first)
            states[live[i].second] = RecordState::kLaterCopy;

    std::vector<ItemRecord*> duplicates;
    std::vector<ItemRecord*> affected;
    if (writable)
        mFreeItems.clear();
    else
        mReadOnlyFree.clear();
    for (_dword i = 0; i < count; ++i)
    {
        ItemRecord& record = table[i];
        const PackKey key{{record.mKey[0], record.mKey[1], record.mKey[2]}};
        switch (states[i])
        {
        case RecordState::kSkip:
            break;
        case RecordState::kLive:
            if (record.mMagicCode == kUse)
                mIndex.Insert(key, &record);
            else
                mIndex.Remove(key);
            break;
        case RecordState::kLaterCopy:
            if (writable)
                duplicates.push_back(&record);
            break;
        case RecordState::kFree:
            if (!writable)
                mReadOnlyFree.push_back(&record);
            else if (!FreeChunk(&record, affected))
            {
                // Overlaps another free chunk: using it could hand out live data.
                LogFailure(u"[RM] Item record out of bounds: %ls, offset 0x%x", path, i * kRecordSize);
                ++mInvalidRecords;
                ClearRecord(&record);
                affected.push_back(&record);
            }
            break;
        case RecordState::kRejected:
            // Its space stays with whatever else claims it, or unused. A
            // writable pack forgets the record on disk too, so that it cannot
            // come back once the chunk it overlaps is gone or the file grows.
            ClearRecord(&record);
            if (writable)
                affected.push_back(&record);
            break;
        }
    }

    if (writable)
    {
        mItemCount = count;
        mCursor = 0;
        mWritableLoaded = true;
        mVersion = version;
        for (ItemRecord* duplicate : duplicates)
            if (!FreeChunk(duplicate, affected))
            {
                ClearRecord(duplicate);
                affected.push_back(duplicate);
            }
        // Merges made while loading are written at once: a stale free record
        // left on disk could later describe space that holds a new item.
        if (!affected.empty() && !PersistRecords(affected, 0))
        {
            LogFailure(u"[RM] Repair of free chunks failed: %ls", path);
            return false;
        }
    }
    else if (!mWritableLoaded)
        mVersion = version;
    return true;
}

bool HashArchive::Create(const _char* path, _dword maxItems)
{
    StorageLockGuard guard(mCore->Lock());
    Close();
    const _dword count = maxItems < kMinItems ? kMinItems : (maxItems > kMaxItems ? kMaxItems : maxItems);
    if (!mWritableFile.Create(path))
        return false;
    mWritablePath.Assign(path);
    mBaseOffset = 0;

    std::vector<_byte> bytes(kHeaderSize + static_cast<std::size_t>(count) * kRecordSize, 0);
    WriteLittle32(bytes.data(), kMagic);
    WriteLittle32(bytes.data() + 4, kFormat);
    WriteLittle32(bytes.data() + 36, count);
    ItemRecord blank;
    ClearRecord(&blank);
    blank.mMagicCode = kNot;
    mWritableItems.assign(count, blank);
    SizeIndex();
    for (_dword i = 0; i < count; ++i)
        EncodeRecord(blank, i, bytes.data() + kHeaderSize + static_cast<std::size_t>(i) * kRecordSize);
    if (!mWritableFile.Write(bytes.data(), static_cast<int>(bytes.size())))
    {
        mWritableFile.Close();
        Reset();
        return false;
    }
    mItemCount = count;
    mCursor = 0;
    mWritableLoaded = true;
    mReadOnly = false;
    mWritableRequested = false;
    mVersion = 0;
    return true;
}

void HashArchive::Close()
{
    StorageLockGuard guard(mCore->Lock());
    // A group elsewhere still to read items from this pack reads them now.
    if (mLentTo)
        mLentTo->FlushGroup();
    FlushGroup();
    if (mWritableLoaded && mWritableRequested && mWritableFile.IsOpen())
    {
        _byte flag[kPackageFlagSize] = {};
        WriteLittle32(flag, kMagic);
        if (mWritableFile.Seek(static_cast<_qword>(mBaseOffset) + kPackageFlagOffset))
            mWritableFile.Write(flag, kPackageFlagSize);
    }
    Reset();
    mWritableFile.Close();
    mReadOnlyFile.Close();
}

void HashArchive::SetVersion(_dword version)
{
    StorageLockGuard guard(mCore->Lock());
    mVersion = version;
    if (!mWritableFile.IsOpen())
        return;
    _byte bytes[4];
    WriteLittle32(bytes, version);
    if (mWritableFile.Seek(static_cast<_qword>(mBaseOffset) + 8))
        mWritableFile.Write(bytes, 4);
}

void HashArchive::FillRecord(ItemRecord& record, bool marker, _dword chunkOffset, _dword chunkSize,
                             const WideString& canonical, const void* data, _dword length, const PackKey& key,
                             const Digest128& digest) const
{
    const _dword nameBytes = static_cast<_dword>(canonical.Length()) * 2;
    ClearRecord(&record);
    record.mMagicCode = marker ? kDel : kUse;
    record.mChunkOffset = chunkOffset;
    record.mChunkLength = chunkSize;
    record.mNameOffset = chunkOffset + kChunkHeaderSize;
    record.mNameBytes = nameBytes;
    record.mDataOffset = record.mNameOffset + nameBytes;
    record.mDataLength = length;
    record.mCompressed = IsCompressed(data, static_cast<int>(length)) ? 1 : 0;
    record.mNameMask = static_cast<_dword>(RandomRange(1, 255));
    record.mKey[0] = key.mWords[0];
    record.mKey[1] = key.mWords[1];
    record.mKey[2] = key.mWords[2];
    for (int i = 0; i < 4; ++i)
        WriteLittle32(record.mDigest + 4 * i, digest.mWords[i]);
}

// The chunk header and the masked name: kChunkHeaderSize + name bytes.
void HashArchive::FillHead(const ItemRecord& record, const WideString& canonical, _byte* head) const
{
    WriteLittle32(head, kUse);
    WriteLittle32(head + 4, record.mChunkLength);
    WriteLittle32(head + 8, 0);
    WriteLittle32(head + 12, record.mNameBytes);
    const _byte mask = static_cast<_byte>(record.mNameMask);
    for (int i = 0; i < canonical.Length(); ++i)
    {
        const _char unit = canonical.Text()[i];
        head[kChunkHeaderSize + 2 * i] = static_cast<_byte>(unit) ^ mask;
        head[kChunkHeaderSize + 2 * i + 1] = static_cast<_byte>(unit >> 8) ^ mask;
    }
}

bool HashArchive::WriteItem(const _char* name, const void* data, _dword length, const Digest128& digest, bool marker)
{
    StorageLockGuard guard(mCore->Lock());
    if (mReadOnly || !mWritableLoaded || !mWritableFile.IsOpen() || (data == _null && length > 0))
        return false;
    if (mNeedsReopen)
    {
        LogFailure(u"[RM] Pack must be reopened after a failed update: %ls", mWritablePath.Text());
        return false;
    }
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return false;
    const _dword nameBytes = static_cast<_dword>(canonical.Length()) * 2;
    const _qword chunkSize = static_cast<_qword>(kChunkHeaderSize) + nameBytes + length;
    if (chunkSize > 0x7FFFFFFFull)
        return false;
    const PackKey packKey = ToPackKey(key);
    if (!marker && WouldGather(packKey, chunkSize))
        return StageItem(packKey, canonical, data, _null, _null, length, digest, static_cast<_dword>(chunkSize)) ==
               StageOutcome::kStaged;
    // Everything else changes the file in place: a gathered group goes first.
    FlushGroup();

    auto* oldNode = marker ? _null : mIndex.FindNode(packKey);
    // An item of the writable pack is replaced in its own record, so that a
    // full table can still take a new version: the new chunk is written
    // where nothing points, the record is rewritten in place (the commit),
    // and only then is the old chunk freed.
    ItemRecord* inPlace = oldNode && oldNode->mValue->mFileIndex == 0 ? oldNode->mValue : _null;
    ItemRecord* slot = inPlace;
    ItemRecord* spare = _null; // an empty record the old chunk can be described by
    _dword chunkOffset = 0;
    if (inPlace ? !PlaceChunk(static_cast<_dword>(chunkSize), chunkOffset, spare)
                : !FindPlace(static_cast<_dword>(chunkSize), slot, chunkOffset))
        return false;
    if (chunkOffset == 0)
    {
        const _qword end = mWritableFile.Size();
        if (end + chunkSize > 0xFFFFFFFFull)
            return false;
        chunkOffset = static_cast<_dword>(end);
    }

    ItemRecord record;
    FillRecord(record, marker, chunkOffset, static_cast<_dword>(chunkSize), canonical, data, length, packKey, digest);
    if (!WriteChunk(record, canonical, data, length))
        return false;
    // The record is the commit: until it is on disk, the pack still shows
    // whatever the name held before.
    if (!WriteRecord(record, static_cast<_dword>(slot - mWritableItems.data())))
        return false;
    if (inPlace)
    {
        const ItemRecord previous = *inPlace;
        *inPlace = record;
        return ReleaseChunk(previous.mChunkOffset, previous.mChunkLength, spare);
    }
    *slot = record;
    if (marker)
        return true;

    if (oldNode == _null)
    {
        mIndex.Insert(packKey, slot);
        return true;
    }
    // The old copy lives in the read-only pack: it stays hidden across
    // reopening only with a marker.
    ItemRecord* old = oldNode->mValue;
    mIndex.RemoveNode(oldNode);
    mIndex.Insert(packKey, slot);
    return WriteItem(name, _null, 0, DigestOf(*old), true);
}

// The chunk header, the masked name and the data at the record's chunk.
bool HashArchive::WriteChunk(const ItemRecord& record, const WideString& canonical, const void* data, _dword length)
{
    const _dword chunkSize = record.mChunkLength;
    const _dword nameBytes = record.mNameBytes;
    if (chunkSize <= kWholeChunkBytes)
    {
        // Header, name and data in one write: one system call fewer per
        // item, for a copy of a few KiB.
        mChunk.resize(chunkSize);
        FillHead(record, canonical, mChunk.data());
        _byte* bytes = mChunk.data() + kChunkHeaderSize + nameBytes;
        if (length > 0)
        {
            std::memcpy(bytes, data, length);
            mCore->ApplyCipher(bytes, length, 0);
        }
        return mWritableFile.Seek(record.mChunkOffset) &&
               mWritableFile.Write(mChunk.data(), static_cast<int>(chunkSize));
    }
    _byte head[kChunkHeaderSize + 2 * kMaxCanonicalName];
    FillHead(record, canonical, head);
    if (!mWritableFile.Seek(record.mChunkOffset) ||
        !mWritableFile.Write(head, static_cast<int>(kChunkHeaderSize + nameBytes)))
        return false;
    if (mCore->HasCipher())
    {
        std::vector<_byte> copy(static_cast<const _byte*>(data), static_cast<const _byte*>(data) + length);
        mCore->ApplyCipher(copy.data(), copy.size(), 0);
        return mWritableFile.Write(copy.data(), static_cast<int>(length));
    }
    return mWritableFile.Write(data, static_cast<int>(length));
}

bool HashArchive::Write(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    return WriteItem(name, data, length, digest, false);
}

bool HashArchive::Remove(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    if (mReadOnly || !mWritableLoaded || mNeedsReopen)
        return false;
    FlushGroup();
    PackKey key;
    if (!LookupKey(name, key))
        return false;
    auto* node = mIndex.FindNode(key);
    if (node == _null)
        return false;
    ItemRecord* record = node->mValue;
    mIndex.RemoveNode(node);
    if (record->mFileIndex == 1)
        return WriteItem(name, _null, 0, DigestOf(*record), true);

    return ReleaseRecord(record);
}

} // namespace Nimbo
