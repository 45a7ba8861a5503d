#include "Storage/HashArchive.h"

#include <cstring>
#include <set>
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

} // namespace

void DecodeRecord(const _byte* bytes, _dword index, ItemRecord& record)
{
    const _byte mask = RecordMask(index);
    _byte plain[kRecordSize];
    for (int i = 0; i < kRecordSize; ++i)
        plain[i] = bytes[i] ^ mask;
    _dword* fields[] = {&record.mMagicCode,  &record.mChunkOffset, &record.mChunkLength, &record.mDataOffset,
                        &record.mDataLength, &record.mCompressed,  &record.mNameOffset,  &record.mNameBytes,
                        &record.mNameMask,   &record.mKey[0],      &record.mKey[1],      &record.mKey[2],
                        &record.mFileIndex,  &record.mReserved};
    for (int i = 0; i < 14; ++i)
        *fields[i] = GetDword(plain + 4 * i);
    std::memcpy(record.mDigest, plain + 56, 16);
}

void EncodeRecord(const ItemRecord& record, _dword index, _byte* bytes)
{
    const _dword fields[] = {record.mMagicCode,  record.mChunkOffset, record.mChunkLength, record.mDataOffset,
                             record.mDataLength, record.mCompressed,  record.mNameOffset,  record.mNameBytes,
                             record.mNameMask,   record.mKey[0],      record.mKey[1],      record.mKey[2],
                             0,                  0};
    for (int i = 0; i < 14; ++i)
        PutDword(bytes + 4 * i, fields[i]);
    std::memcpy(bytes + 56, record.mDigest, 16);
    const _byte mask = RecordMask(index);
    for (int i = 0; i < kRecordSize; ++i)
        bytes[i] ^= mask;
}

HashArchive::HashArchive(StorageCore* core, const _char* mountName) : PackArchive(core, mountName) {}

HashArchive::~HashArchive()
{
    Close();
}

void HashArchive::Reset()
{
    mIndex.Clear();
    mFreeItems.clear();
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
    std::vector<_byte> raw;
    if (tableEnd > fileSize || (raw.resize(static_cast<std::size_t>(count) * kRecordSize), false) ||
        !file.Read(raw.data(), static_cast<int>(raw.size())))
    {
        LogFailure(u"[RM] Read file items failed: %ls", path);
        return false;
    }

    std::vector<ItemRecord>& table = writable ? mWritableItems : mReadOnlyItems;
    table.assign(count, ItemRecord());
    for (_dword i = 0; i < count; ++i)
        DecodeRecord(raw.data() + static_cast<std::size_t>(i) * kRecordSize, i, table[i]);

    std::set<std::tuple<_dword, _dword, _dword>> seen;
    std::vector<ItemRecord*> duplicates;
    std::vector<ItemRecord*> affected;
    if (writable)
        mFreeItems.clear();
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
            LogFailure(u"[RM] Item record out of bounds: %ls, offset 0x%x", path, i * kRecordSize);
            ++mInvalidRecords;
            continue;
        }
        const PackKey key{{record.mKey[0], record.mKey[1], record.mKey[2]}};
        if (record.mMagicCode == kUse)
        {
            // Two live copies of one key in one table: a replacement that
            // was cut short. Keep the first; a writable pack frees the other.
            if (!seen.insert(std::make_tuple(key.mWords[0], key.mWords[1], key.mWords[2])).second)
            {
                if (writable)
                    duplicates.push_back(&record);
                continue;
            }
            mIndex.Insert(key, &record);
        }
        else if (record.mMagicCode == kDel)
            mIndex.Remove(key);
        else if (writable && !FreeChunk(&record, affected))
        {
            // Overlaps another free chunk: using it could hand out live data.
            LogFailure(u"[RM] Item record out of bounds: %ls, offset 0x%x", path, i * kRecordSize);
            ++mInvalidRecords;
            ClearRecord(&record);
            affected.push_back(&record);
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
    mWritableItems.assign(count, ItemRecord());
    for (_dword i = 0; i < count; ++i)
    {
        mWritableItems[i].mMagicCode = kNot;
        EncodeRecord(mWritableItems[i], i, bytes.data() + kHeaderSize + static_cast<std::size_t>(i) * kRecordSize);
    }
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
    const std::size_t index = static_cast<std::size_t>(record - mWritableItems.data());
    if (!NIMBO_ASSERT(index < mWritableItems.size()))
        return false;
    _byte bytes[kRecordSize];
    EncodeRecord(*record, static_cast<_dword>(index), bytes);
    const _qword position = static_cast<_qword>(mBaseOffset) + kHeaderSize + index * kRecordSize;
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
    if (!mWritableLoaded || mItemCount == 0)
        return false;
    // The record comes first so that a full table does not cost a free chunk.
    slot = _null;
    for (_dword tries = 0; tries < mItemCount; ++tries)
    {
        ItemRecord& candidate = mWritableItems[mCursor];
        if (candidate.mChunkOffset == 0 && candidate.mMagicCode != kUse)
        {
            slot = &candidate;
            break;
        }
        mCursor = (mCursor + 1) % mItemCount;
    }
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
    auto* oldNode = marker ? _null : mIndex.FindNode(packKey);
    ItemRecord* slot = _null;
    _dword chunkOffset = 0;
    if (!FindPlace(static_cast<_dword>(chunkSize), slot, chunkOffset))
        return false;
    if (chunkOffset == 0)
    {
        const _qword end = mWritableFile.Size();
        if (end + chunkSize > 0xFFFFFFFFull)
            return false;
        chunkOffset = static_cast<_dword>(end);
    }

    ItemRecord record;
    ClearRecord(&record);
    record.mMagicCode = marker ? kDel : kUse;
    record.mChunkOffset = chunkOffset;
    record.mChunkLength = static_cast<_dword>(chunkSize);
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

    std::vector<_byte> head(kChunkHeaderSize + nameBytes);
    PutDword(head.data(), kUse);
    PutDword(head.data() + 4, record.mChunkLength);
    PutDword(head.data() + 8, 0);
    PutDword(head.data() + 12, nameBytes);
    for (int i = 0; i < canonical.Length(); ++i)
    {
        const _char unit = canonical.Text()[i];
        head[kChunkHeaderSize + 2 * i] = static_cast<_byte>(unit) ^ static_cast<_byte>(record.mNameMask);
        head[kChunkHeaderSize + 2 * i + 1] = static_cast<_byte>(unit >> 8) ^ static_cast<_byte>(record.mNameMask);
    }
    if (!mWritableFile.Seek(chunkOffset) || !mWritableFile.Write(head.data(), static_cast<int>(head.size())))
        return false;
    if (length > 0)
    {
        bool written;
        if (mCore->HasCipher())
        {
            std::vector<_byte> copy(static_cast<const _byte*>(data), static_cast<const _byte*>(data) + length);
            mCore->ApplyCipher(copy.data(), copy.size(), 0);
            written = mWritableFile.Write(copy.data(), static_cast<int>(length));
        }
        else
            written = mWritableFile.Write(data, static_cast<int>(length));
        if (!written)
            return false;
    }
    // The record is the commit: until it is on disk, the pack still shows
    // whatever the name held before.
    const _dword slotIndex = static_cast<_dword>(slot - mWritableItems.data());
    record.mFileIndex = 0;
    {
        _byte bytes[kRecordSize];
        EncodeRecord(record, slotIndex, bytes);
        if (!mWritableFile.Seek(static_cast<_qword>(mBaseOffset) + kHeaderSize +
                                static_cast<_qword>(slotIndex) * kRecordSize) ||
            !mWritableFile.Write(bytes, kRecordSize))
            return false;
    }
    *slot = record;
    if (marker)
        return true;

    if (oldNode == _null)
    {
        mIndex.Insert(packKey, slot);
        return true;
    }
    ItemRecord* old = oldNode->mValue;
    mIndex.RemoveNode(oldNode);
    mIndex.Insert(packKey, slot);
    if (old->mFileIndex == 1)
    {
        // The base copy stays hidden across reopening only with a marker.
        return WriteItem(name, _null, 0, DigestOf(*old), true);
    }
    std::vector<ItemRecord*> affected;
    if (!FreeChunk(old, affected))
    {
        ClearRecord(old);
        affected.push_back(old);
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

bool HashArchive::Write(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    return WriteItem(name, data, length, digest, false);
}

bool HashArchive::Remove(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    if (mReadOnly || !mWritableLoaded || mNeedsReopen)
        return false;
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return false;
    auto* node = mIndex.FindNode(ToPackKey(key));
    if (node == _null)
        return false;
    ItemRecord* record = node->mValue;
    mIndex.RemoveNode(node);
    if (record->mFileIndex == 1)
        return WriteItem(name, _null, 0, DigestOf(*record), true);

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
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return _null;
    ItemRecord** found = mIndex.Find(ToPackKey(key));
    if (found == _null)
        return _null;
    const ItemRecord& record = **found;
    if (mCore->WarnMainThreadLoads() && IsMainThread())
        Trace(u"[RM] Load resource in main thread : %ls", name);
    PackFile* file = record.mFileIndex == 0 ? &mWritableFile : &mReadOnlyFile;
    const WideString streamName = StringFormatter::CombinePath(mName.Text(), name);
    return new PackStream(mCore, streamName.Text(), file, record.mDataOffset, record.mDataLength, DigestOf(record));
}

bool HashArchive::GetInfo(const _char* name, _dword* length, Digest128* digest)
{
    StorageLockGuard guard(mCore->Lock());
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return false;
    ItemRecord** found = mIndex.Find(ToPackKey(key));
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
    Digest128 key;
    WideString canonical;
    return MakeResourceKey(name, key, canonical) && mIndex.Find(ToPackKey(key)) != _null;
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
    report.mFreeChunks = static_cast<int>(mFreeItems.size());
    for (const ItemRecord* free : mFreeItems)
        report.mFreeBytes += free->mChunkLength;
    if (!mWritableLoaded)
        return report;
    report.mRecords = static_cast<int>(mItemCount);
    report.mFileSize = mWritableFile.Size();
    _qword referenced = static_cast<_qword>(mBaseOffset) + kHeaderSize + static_cast<_qword>(mItemCount) * kRecordSize;
    for (const ItemRecord& record : mWritableItems)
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
    Digest128 key;
    WideString canonical;
    if (!MakeResourceKey(name, key, canonical))
        return -1;
    ItemRecord** found = mIndex.Find(ToPackKey(key));
    return found ? static_cast<int>((*found)->mNameBytes) : -1;
}

} // namespace Nimbo
