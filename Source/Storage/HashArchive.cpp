#include "Storage/HashArchive.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <tuple>

#include "Common/Assert.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"
#include "Storage/DataStream.h"
#include "Storage/ResourceName.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

using namespace HashPack;

namespace
{

_dword GetDword(const _byte* bytes)
{
    return static_cast<_dword>(bytes[0]) | static_cast<_dword>(bytes[1]) << 8 | static_cast<_dword>(bytes[2]) << 16 |
           static_cast<_dword>(bytes[3]) << 24;
}

void PutDword(_byte* bytes, _dword value)
{
    bytes[0] = static_cast<_byte>(value);
    bytes[1] = static_cast<_byte>(value >> 8);
    bytes[2] = static_cast<_byte>(value >> 16);
    bytes[3] = static_cast<_byte>(value >> 24);
}

_byte RecordMask(_dword index)
{
    const _dword position = index * kRecordSize;
    return static_cast<_byte>((position & 0xFF) + ((position >> 8) & 0xFF) + ((position >> 16) & 0xFF) +
                              ((position >> 24) & 0xFF) + kRecordMaskConstant);
}

// Failures go to the trace log and, unless both logs share a sink, to the
// error log too.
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

PackKey ToPackKey(const Digest128& key)
{
    return PackKey{{key.mWords[0], key.mWords[1], key.mWords[2]}};
}

Digest128 DigestOf(const ItemRecord& record)
{
    Digest128 digest;
    for (int i = 0; i < 4; ++i)
        digest.mWords[i] = GetDword(record.mDigest + 4 * i);
    return digest;
}

Digest128 KeyOf(const ItemRecord& record)
{
    Digest128 key;
    key.mWords[0] = record.mKey[0];
    key.mWords[1] = record.mKey[1];
    key.mWords[2] = record.mKey[2];
    return key;
}

void ClearRecord(ItemRecord* record)
{
    std::memset(record, 0, sizeof(*record));
}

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

// The record's fields lie in memory in file order without padding, so a
// record is its unscrambled bytes with each 32-bit field in host order.
static_assert(offsetof(ItemRecord, mChunkOffset) == 4 && offsetof(ItemRecord, mKey) == 36 &&
                  offsetof(ItemRecord, mFileIndex) == 48 && offsetof(ItemRecord, mDigest) == 56,
              "ItemRecord follows the record layout");

namespace
{
constexpr int kRecordWords = 14; // the 32-bit fields before the digest

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

// The record's 32-bit fields between file order (little-endian) and host
// order; nothing to do on a little-endian host.
void SwapRecordFields(_byte* bytes)
{
    if (kLittleEndianHost)
        return;
    for (int i = 0; i < kRecordWords; ++i)
    {
        const _dword value = GetDword(bytes + 4 * i);
        std::memcpy(bytes + 4 * i, &value, 4);
    }
}
} // namespace

void DecodeRecord(const _byte* bytes, _dword index, ItemRecord& record)
{
    const _byte mask = RecordMask(index);
    _byte plain[kRecordSize];
    for (int i = 0; i < kRecordSize; ++i)
        plain[i] = bytes[i] ^ mask;
    SwapRecordFields(plain);
    std::memcpy(&record, plain, kRecordSize);
}

void EncodeRecord(const ItemRecord& record, _dword index, _byte* bytes)
{
    std::memcpy(bytes, &record, kRecordSize);
    // The file index is known only in memory.
    std::memset(bytes + offsetof(ItemRecord, mFileIndex), 0, 8);
    SwapRecordFields(bytes);
    const _byte mask = RecordMask(index);
    for (int i = 0; i < kRecordSize; ++i)
        bytes[i] ^= mask;
}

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
    if (GetDword(token) != kMagic || GetDword(token + 4) != kFormat)
    {
        LogFailure(u"[RM] Magic error: %ls 0x%x 0x%x", path, GetDword(token), GetDword(token + 4));
        return false;
    }
    _byte word[4];
    if (!file.Read(word, 4))
    {
        LogFailure(u"[RM] Read version failed: %ls", path);
        return false;
    }
    const _dword version = GetDword(word);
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
    const _dword count = GetDword(word);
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
    PutDword(bytes.data(), kMagic);
    PutDword(bytes.data() + 4, kFormat);
    PutDword(bytes.data() + 36, count);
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
        PutDword(flag, kMagic);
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
    PutDword(bytes, version);
    if (mWritableFile.Seek(static_cast<_qword>(mBaseOffset) + 8))
        mWritableFile.Write(bytes, 4);
}

bool HashArchive::WriteRecord(const ItemRecord* record)
{
    return WriteRecord(*record, static_cast<_dword>(record - mWritableItems.data()));
}

bool HashArchive::WriteRecord(const ItemRecord& record, _dword index)
{
    if (!NIMBO_ASSERT(index < mWritableItems.size()))
        return false;
    _byte bytes[kRecordSize];
    EncodeRecord(record, index, bytes);
    const _qword position = static_cast<_qword>(mBaseOffset) + kHeaderSize + static_cast<_qword>(index) * kRecordSize;
    return mWritableFile.Seek(position) && mWritableFile.Write(bytes, kRecordSize);
}

bool HashArchive::PersistRecords(const std::vector<ItemRecord*>& affected, _qword cutAt)
{
    // Emptied records first: if the rest is lost, space leaks, but no free
    // chunk ever covers data that a record still points at.
    for (int pass = 0; pass < 2; ++pass)
        for (ItemRecord* record : affected)
            if ((record->mChunkOffset == 0) == (pass == 0) && !WriteRecord(record))
                return false;
    if (cutAt != 0 && !mWritableFile.SetSize(cutAt))
        return false;
    return true;
}

bool HashArchive::FreeChunk(ItemRecord* record, std::vector<ItemRecord*>& affected)
{
    auto touch = [&affected](ItemRecord* item) {
        for (ItemRecord* known : affected)
            if (known == item)
                return;
        affected.push_back(item);
    };
    const _dword offset = record->mChunkOffset;
    const _dword length = record->mChunkLength;
    const _qword end = static_cast<_qword>(offset) + length;
    auto makeFree = [&]() {
        ClearRecord(record);
        record->mChunkOffset = offset;
        record->mChunkLength = length;
    };

    std::size_t i = 0;
    for (; i < mFreeItems.size(); ++i)
    {
        ItemRecord* free = mFreeItems[i];
        const _qword freeEnd = static_cast<_qword>(free->mChunkOffset) + free->mChunkLength;
        if (end == free->mChunkOffset)
        {
            free->mChunkOffset = offset;
            free->mChunkLength += length;
            touch(free);
            ClearRecord(record);
            touch(record);
            return true;
        }
        if (freeEnd == offset)
        {
            ItemRecord* next = i + 1 < mFreeItems.size() ? mFreeItems[i + 1] : _null;
            if (next && next->mChunkOffset < end)
                return false;
            free->mChunkLength += length;
            if (next && next->mChunkOffset == end)
            {
                free->mChunkLength += next->mChunkLength;
                mFreeItems.erase(mFreeItems.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                ClearRecord(next);
                touch(next);
            }
            touch(free);
            ClearRecord(record);
            touch(record);
            return true;
        }
        if (free->mChunkOffset > end)
            break;
        if (free->mChunkOffset < end && offset < freeEnd)
            return false;
    }
    makeFree();
    mFreeItems.insert(mFreeItems.begin() + static_cast<std::ptrdiff_t>(i), record);
    touch(record);
    return true;
}

void HashArchive::TrimEnd(std::vector<ItemRecord*>& affected, _qword& cutAt)
{
    if (mFreeItems.empty())
        return;
    ItemRecord* last = mFreeItems.back();
    const _qword fileLength = mWritableFile.Size();
    const _qword lastEnd = static_cast<_qword>(last->mChunkOffset) + last->mChunkLength;
    if (!NIMBO_ASSERT_TEXT(lastEnd <= fileLength, u"lastitem->mChunkOffset + lastitem->mChunkLength <= filelength"))
        return;
    if (lastEnd != fileLength)
        return;
    cutAt = last->mChunkOffset;
    mFreeItems.pop_back();
    ClearRecord(last);
    for (ItemRecord* known : affected)
        if (known == last)
            return;
    affected.push_back(last);
}

ItemRecord* HashArchive::FindEmptyRecord()
{
    if (!mWritableLoaded || mItemCount == 0)
        return _null;
    for (_dword tries = 0; tries < mItemCount; ++tries)
    {
        ItemRecord& candidate = mWritableItems[mCursor];
        if (candidate.mChunkOffset == 0 && candidate.mMagicCode != kUse)
            return &candidate;
        mCursor = (mCursor + 1) % mItemCount;
    }
    return _null;
}

// Whether a Write of a new chunk of `chunkSize` bytes under `key` is gathered
// into the group: grouping is on, the chunk fits a group, the pack does not
// hold the key, and no free chunk could take it in place.
bool HashArchive::WouldGather(const PackKey& key, _qword chunkSize) const
{
    if (mGroupLimit == 0 || chunkSize > mGroupLimit || mIndex.FindNode(key) != _null)
        return false;
    for (const ItemRecord* free : mFreeItems)
        if (free->mChunkLength >= chunkSize)
            return false;
    return true;
}

// Whether the pack can take items straight from a stream or a source pack
// now (WriteFromStream, CopyFromPack).
bool HashArchive::TakesDirectItems() const
{
    return mGroupLimit > 0 && !mReadOnly && mWritableLoaded && mWritableFile.IsOpen() && !mNeedsReopen;
}

bool HashArchive::FindPlace(_dword size, ItemRecord*& slot, _dword& chunkOffset)
{
    chunkOffset = 0;
    ItemRecord* split = _null;
    for (std::size_t i = 0; i < mFreeItems.size(); ++i)
    {
        ItemRecord* free = mFreeItems[i];
        if (free->mChunkLength == size)
        {
            mFreeItems.erase(mFreeItems.begin() + static_cast<std::ptrdiff_t>(i));
            slot = free;
            chunkOffset = free->mChunkOffset;
            return true;
        }
        if (free->mChunkLength > size)
        {
            split = free;
            break;
        }
    }
    // The record comes first so that a full table does not cost a free chunk.
    slot = FindEmptyRecord();
    if (slot == _null)
        return false;
    if (split)
    {
        const _dword start = split->mChunkOffset;
        split->mChunkOffset += size;
        split->mChunkLength -= size;
        // If the shrunk record does not reach the disk, the disk still calls
        // the space free: append instead of using it.
        if (WriteRecord(split))
            chunkOffset = start;
    }
    return true;
}

// Space for a chunk that goes to a record the caller has already (a
// replacement in place): a free chunk of the same size, whose record is
// emptied on disk first and handed back as `spare`; the front of a larger
// one; or, with `chunkOffset` 0, the end of the file.
bool HashArchive::PlaceChunk(_dword size, _dword& chunkOffset, ItemRecord*& spare)
{
    chunkOffset = 0;
    spare = _null;
    for (std::size_t i = 0; i < mFreeItems.size(); ++i)
    {
        ItemRecord* free = mFreeItems[i];
        if (free->mChunkLength < size)
            continue;
        if (free->mChunkLength == size)
        {
            // Once the chunk is written nothing may call it free any more.
            ItemRecord empty;
            ClearRecord(&empty);
            if (!WriteRecord(empty, static_cast<_dword>(free - mWritableItems.data())))
                return false;
            mFreeItems.erase(mFreeItems.begin() + static_cast<std::ptrdiff_t>(i));
            chunkOffset = free->mChunkOffset;
            ClearRecord(free);
            spare = free;
            return true;
        }
        const _dword start = free->mChunkOffset;
        free->mChunkOffset += size;
        free->mChunkLength -= size;
        // As in FindPlace: a shrunk record that did not reach the disk leaves
        // the space to the free chunk, and the end of the file is used.
        if (WriteRecord(free))
            chunkOffset = start;
        return true;
    }
    return true;
}

// The chunk an item no longer uses becomes free space, described by `spare`
// or another empty record. In a full table it can still join a neighbouring
// free chunk or be cut off the end of the file; otherwise it stays unused
// until the pack is rewritten.
bool HashArchive::ReleaseChunk(_dword offset, _dword length, ItemRecord* spare)
{
    ItemRecord unlisted;
    ItemRecord* holder = spare ? spare : FindEmptyRecord();
    if (holder == _null)
        holder = &unlisted;
    ClearRecord(holder);
    holder->mChunkOffset = offset;
    holder->mChunkLength = length;
    std::vector<ItemRecord*> affected;
    if (!FreeChunk(holder, affected))
    {
        ClearRecord(holder);
        affected.push_back(holder);
    }
    _qword cutAt = 0;
    TrimEnd(affected, cutAt);
    if (holder == &unlisted)
    {
        // No record to keep it in: not free space the pack knows of.
        mFreeItems.erase(std::remove(mFreeItems.begin(), mFreeItems.end(), holder), mFreeItems.end());
        affected.erase(std::remove(affected.begin(), affected.end(), holder), affected.end());
    }
    if (!PersistRecords(affected, cutAt))
    {
        mNeedsReopen = true;
        return false;
    }
    return true;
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
        PutDword(record.mDigest + 4 * i, digest.mWords[i]);
}

// The chunk header and the masked name: kChunkHeaderSize + name bytes.
void HashArchive::FillHead(const ItemRecord& record, const WideString& canonical, _byte* head) const
{
    PutDword(head, kUse);
    PutDword(head + 4, record.mChunkLength);
    PutDword(head + 8, 0);
    PutDword(head + 12, record.mNameBytes);
    const _byte mask = static_cast<_byte>(record.mNameMask);
    for (int i = 0; i < canonical.Length(); ++i)
    {
        const _char unit = canonical.Text()[i];
        head[kChunkHeaderSize + 2 * i] = static_cast<_byte>(unit) ^ mask;
        head[kChunkHeaderSize + 2 * i + 1] = static_cast<_byte>(unit >> 8) ^ mask;
    }
}

void HashArchive::BeginGroup(std::size_t limit)
{
    StorageLockGuard guard(mCore->Lock());
    FlushGroup();
    mGroupDropped = GroupResult();
    mStaged = 0;
    mStaging.reset(limit > 0 ? new (std::nothrow) _byte[limit] : _null);
    mGroupLimit = mStaging ? limit : 0;
}

HashArchive::GroupResult HashArchive::EndGroup()
{
    StorageLockGuard guard(mCore->Lock());
    FlushGroup();
    const GroupResult result = mGroupDropped;
    mGroupDropped = GroupResult();
    EndGrouping();
    return result;
}

void HashArchive::EndGrouping()
{
    ReleaseGroupSource();
    mGroupLimit = 0;
    mStaging.reset();
    mStaged = 0;
    mPending.clear();
}

// Takes a new item into the group: its record and index entry are made in
// memory at once (so lookups and the record search see it), its chunk goes
// to the staging block. With a stream, the item's bytes are read from it
// straight into their place in the block; bytes that turn out to be a
// compressed container are declined (nothing is taken in) and left to the
// caller, who must decompress them first.
HashArchive::StageOutcome HashArchive::StageItem(const PackKey& key, const WideString& canonical, const void* data,
                                                 IDataStream* stream, const DeferredRead* deferred, _dword length,
                                                 const Digest128& digest, _dword chunkSize)
{
    // A full group is written first; should that fail, its items are gone
    // and this one starts the next group all the same.
    if (mStaged + chunkSize > mGroupLimit)
        FlushGroup();
    ItemRecord* slot = FindEmptyRecord();
    if (slot == _null)
        return StageOutcome::kFailed;
    if (mPending.empty())
        mGroupBase = mWritableFile.Size();
    const _qword chunkOffset = mGroupBase + mStaged;
    if (chunkOffset + chunkSize > 0xFFFFFFFFull)
        return StageOutcome::kFailed;
    const _dword nameBytes = static_cast<_dword>(canonical.Length()) * 2;
    _byte* chunk = mStaging.get() + mStaged;
    _byte* bytes = chunk + kChunkHeaderSize + nameBytes;
    if (stream && length > 0)
    {
        if (!stream->Read(bytes, length, 0))
            return StageOutcome::kFailed;
        if (IsCompressed(bytes, static_cast<int>(length)))
            return StageOutcome::kDeclined;
        data = bytes;
    }
    ItemRecord record;
    FillRecord(record, false, static_cast<_dword>(chunkOffset), chunkSize, canonical, data, length, key, digest);
    FillHead(record, canonical, chunk);
    // Deferred bytes arrive as the source stores them: enciphered already.
    if (length > 0 && deferred == _null)
    {
        if (data != bytes)
            std::memcpy(bytes, data, length);
        mCore->ApplyCipher(bytes, length, 0);
    }
    Index::Node* node = mIndex.Insert(key, slot);
    if (node == _null)
        return StageOutcome::kFailed;
    *slot = record;
    mStaged += chunkSize;
    const bool later = deferred != _null && length > 0;
    mPending.push_back(PendingItem{slot, node, length, static_cast<std::size_t>(bytes - mStaging.get()),
                                   later ? *deferred : DeferredRead{_null, 0}});
    return StageOutcome::kStaged;
}

// The chunks first, then the records. A group's records mostly sit in
// neighbouring slots, so they are written a run of slots at a time, in two
// passes: first as free-chunk records (magic 0) over the new chunks, then as
// the items themselves (a run of one slot is a single record write, as
// anywhere else). A write cut short in the first pass leaves only free
// records over space nothing else uses; one cut short in the second can only
// complete an item whose every other field is already on disk. Either way no
// torn record can name an item that was never written. Items whose records
// did not reach the disk are taken out of the tables again; their space at
// the end of the file is simply not used until the pack is reopened, when
// their free records (if any) give it back.
bool HashArchive::FlushGroup()
{
    if (mPending.empty())
    {
        ReleaseGroupSource();
        return true;
    }
    // Slots in table order, cut into runs of neighbouring slots.
    mRunSlots.clear();
    for (const PendingItem& item : mPending)
        mRunSlots.push_back(static_cast<_dword>(item.mSlot - mWritableItems.data()));
    std::sort(mRunSlots.begin(), mRunSlots.end());
    std::size_t committed = 0; // slots (in mRunSlots order) whose items are on disk
    if (ReadDeferred() && mWritableFile.Seek(mGroupBase) &&
        mWritableFile.Write(mStaging.get(), static_cast<int>(mStaged)))
    {
        bool staged = true;
        for (int pass = 0; pass < 2 && staged; ++pass)
            for (std::size_t first = 0; first < mRunSlots.size();)
            {
                std::size_t end = first + 1;
                while (end < mRunSlots.size() && mRunSlots[end] == mRunSlots[end - 1] + 1)
                    ++end;
                // A lone record is one atomic write, as WriteItem's are.
                const bool single = end - first == 1;
                if ((pass == 1 || !single) &&
                    !WriteRecordRun(mRunSlots[first], static_cast<_dword>(end - first), pass == 0))
                {
                    staged = false;
                    break;
                }
                if (pass == 1)
                    committed = end;
                first = end;
            }
    }
    const bool complete = committed == mRunSlots.size();
    if (!complete)
    {
        // The runs are in slot order and were committed front to back.
        const _dword firstLost = mRunSlots[committed];
        for (const PendingItem& item : mPending)
        {
            if (item.mSlot - mWritableItems.data() < static_cast<std::ptrdiff_t>(firstLost))
                continue;
            mIndex.RemoveNode(item.mNode);
            ClearRecord(item.mSlot);
            ++mGroupDropped.mDroppedItems;
            mGroupDropped.mDroppedBytes += item.mDataLength;
        }
    }
    std::vector<PackKey> recopy;
    for (const PendingItem& item : mPending)
        if (item.mCompressed && item.mSlot->mMagicCode == kUse)
            recopy.push_back(PackKey{{item.mSlot->mKey[0], item.mSlot->mKey[1], item.mSlot->mKey[2]}});
    HashArchive* source = mGroupSource;
    mPending.clear();
    mStaged = 0;
    if (!recopy.empty())
        RecopyDecompressed(recopy, source);
    ReleaseGroupSource();
    return complete;
}

// The bytes of the group's deferred items, from their source file straight
// into the block: items that follow each other in the source (with at most
// kGapBytes between them, read and dropped) in one scatter read. Marks the
// items whose bytes are a compressed container.
bool HashArchive::ReadDeferred()
{
    constexpr std::size_t kMaxSegments = 1024;
    constexpr _qword kGapBytes = 64 << 10;
    for (std::size_t i = 0; i < mPending.size();)
    {
        PackFile* file = mPending[i].mSource.mFile;
        if (file == _null)
        {
            ++i;
            continue;
        }
        const _qword start = mPending[i].mSource.mOffset;
        _qword end = start;
        mSegments.clear();
        std::size_t next = i;
        for (; next < mPending.size(); ++next)
        {
            const PendingItem& item = mPending[next];
            if (item.mSource.mFile == _null)
                continue;
            const _qword at = item.mSource.mOffset;
            if (item.mSource.mFile != file || at < end || at - end > kGapBytes || mSegments.size() + 2 > kMaxSegments)
                break;
            if (at > end)
            {
                if (!mGapBlock)
                    mGapBlock.reset(new (std::nothrow) _byte[kGapBytes]);
                if (!mGapBlock)
                    return false;
                mSegments.push_back(FileSegment{mGapBlock.get(), static_cast<int>(at - end)});
            }
            mSegments.push_back(FileSegment{mStaging.get() + item.mDataAt, static_cast<int>(item.mDataLength)});
            end = at + item.mDataLength;
        }
        if (!file->ReadScatter(start, mSegments.data(), static_cast<int>(mSegments.size())))
            return false;
        for (std::size_t k = i; k < next; ++k)
        {
            PendingItem& item = mPending[k];
            if (item.mSource.mFile == _null || item.mDataLength < 8)
                continue;
            _byte head[8];
            std::memcpy(head, mStaging.get() + item.mDataAt, sizeof head);
            mCore->ApplyCipher(head, sizeof head, 0);
            item.mCompressed = IsCompressed(head, static_cast<int>(item.mDataLength)); // looks at 8 bytes
        }
        i = next;
    }
    return true;
}

// Items taken from `source` as plain whose bytes are a compressed container
// (the source's record said otherwise): written again the ordinary way,
// decompressed, which replaces the copy just committed. One that cannot be
// read and decompressed leaves the pack again, as the merge would have
// skipped it.
void HashArchive::RecopyDecompressed(const std::vector<PackKey>& keys, HashArchive* source)
{
    for (const PackKey& key : keys)
    {
        Digest128 full;
        full.mWords[0] = key.mWords[0];
        full.mWords[1] = key.mWords[1];
        full.mWords[2] = key.mWords[2];
        const WideString name = KeyName(full);
        IDataStream* stream = source ? source->OpenStream(name.Text()) : _null;
        ByteBuffer bytes;
        const bool rewritten =
            stream && stream->ReadAll(bytes, true) &&
            WriteItem(name.Text(), bytes.Data(), static_cast<_dword>(bytes.Size()), stream->GetDigest(), false);
        const _dword length = stream ? stream->GetLength() : 0;
        if (stream)
            ReleaseStream(stream);
        if (!rewritten)
        {
            Remove(name.Text());
            ++mGroupDropped.mDroppedItems;
            mGroupDropped.mDroppedBytes += length;
        }
    }
}

void HashArchive::ReleaseGroupSource()
{
    if (mGroupSource)
        mGroupSource->mLentTo = _null;
    mGroupSource = _null;
}

// Records [first, first + count) of the writable table in one write, as they
// are in memory or, with `asFree`, as free-chunk records over the same chunks.
bool HashArchive::WriteRecordRun(_dword first, _dword count, bool asFree)
{
    if (!NIMBO_ASSERT(static_cast<std::size_t>(first) + count <= mWritableItems.size()))
        return false;
    mRecordBytes.resize(static_cast<std::size_t>(count) * kRecordSize);
    for (_dword i = 0; i < count; ++i)
    {
        ItemRecord record = mWritableItems[first + i];
        if (asFree)
            record.mMagicCode = 0;
        EncodeRecord(record, first + i, mRecordBytes.data() + static_cast<std::size_t>(i) * kRecordSize);
    }
    const _qword position = static_cast<_qword>(mBaseOffset) + kHeaderSize + static_cast<_qword>(first) * kRecordSize;
    return mWritableFile.Seek(position) &&
           mWritableFile.Write(mRecordBytes.data(), static_cast<int>(mRecordBytes.size()));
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

HashArchive::StreamCopy HashArchive::WriteFromStream(const _char* name, IDataStream& stream, const Digest128& digest)
{
    StorageLockGuard guard(mCore->Lock());
    if (!TakesDirectItems())
        return StreamCopy::kNotTaken;
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return StreamCopy::kNotTaken;
    const _dword length = stream.GetLength();
    const _qword chunkSize =
        static_cast<_qword>(kChunkHeaderSize) + static_cast<_qword>(canonical.Length()) * 2 + length;
    const PackKey packKey = ToPackKey(key);
    // Only what Write would gather; everything else goes the ordinary way.
    if (!WouldGather(packKey, chunkSize))
        return StreamCopy::kNotTaken;
    switch (StageItem(packKey, canonical, _null, &stream, _null, length, digest, static_cast<_dword>(chunkSize)))
    {
    case StageOutcome::kStaged:
        return StreamCopy::kWritten;
    case StageOutcome::kDeclined:
        return StreamCopy::kNotTaken;
    case StageOutcome::kFailed:
        break;
    }
    return StreamCopy::kFailed;
}

HashArchive::StreamCopy HashArchive::CopyFromPack(HashArchive& source, const _char* name, _dword* length)
{
    StorageLockGuard guard(mCore->Lock());
    if (&source == this || source.mCore != mCore || source.mWritableFile.IsOpen() || !source.mReadOnlyFile.IsOpen() ||
        !TakesDirectItems())
        return StreamCopy::kNotTaken;
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return StreamCopy::kNotTaken;
    const PackKey packKey = ToPackKey(key);
    ItemRecord** found = source.mIndex.Find(packKey);
    // Compressed items are decompressed on the way: the caller's business.
    if (found == _null || (*found)->mCompressed != 0)
        return StreamCopy::kNotTaken;
    const ItemRecord& item = **found;
    const _qword chunkSize =
        static_cast<_qword>(kChunkHeaderSize) + static_cast<_qword>(canonical.Length()) * 2 + item.mDataLength;
    // Only what Write would gather, exactly as WriteFromStream decides.
    if (!WouldGather(packKey, chunkSize))
        return StreamCopy::kNotTaken;
    // One source per group, and one group per source.
    if (mGroupSource != _null && mGroupSource != &source)
        FlushGroup();
    if (source.mLentTo != _null && source.mLentTo != this)
        source.mLentTo->FlushGroup();
    const DeferredRead deferred{&source.mReadOnlyFile, item.mDataOffset};
    const _dword itemLength = item.mDataLength;
    switch (StageItem(packKey, canonical, _null, _null, &deferred, itemLength, DigestOf(item),
                      static_cast<_dword>(chunkSize)))
    {
    case StageOutcome::kStaged:
        mGroupSource = &source;
        source.mLentTo = this;
        if (length)
            *length = itemLength;
        return StreamCopy::kWritten;
    case StageOutcome::kDeclined:
    case StageOutcome::kFailed:
        break;
    }
    return StreamCopy::kFailed;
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

bool HashArchive::ReleaseRecord(ItemRecord* record)
{
    // The item's chunk becomes free space (or its record is cleared when it
    // has no chunk), the end of the file is trimmed, and the changed records
    // are written; a failed write leaves a pack that must be reopened.
    std::vector<ItemRecord*> affected;
    if (!FreeChunk(record, affected))
    {
        ClearRecord(record);
        affected.push_back(record);
    }
    _qword cutAt = 0;
    TrimEnd(affected, cutAt);
    if (!PersistRecords(affected, cutAt))
    {
        mNeedsReopen = true;
        return false;
    }
    return true;
}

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
