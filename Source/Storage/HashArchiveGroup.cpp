// The grouped writer: new items gathered in memory and written a group at a
// time (chunks in one write, records a run of slots at a time), fed by
// Write, by streams (WriteFromStream) or straight from a source pack
// (CopyFromPack).
#include "Storage/HashArchive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Common/Assert.h"
#include "Common/Compression.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchiveInternal.h"
#include "Storage/ResourceName.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

using namespace HashPack;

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

} // namespace Nimbo
