// Free space of the writable pack: finding a place for a chunk (a free
// chunk, or the end of the file) and a record for it, freeing chunks with
// their neighbours merged and the end of the file cut off, and writing the
// records that changed, emptied ones first.
#include "Storage/HashArchive.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Common/Assert.h"
#include "Storage/HashArchiveInternal.h"

namespace Nimbo
{

using namespace HashPack;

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

} // namespace Nimbo
