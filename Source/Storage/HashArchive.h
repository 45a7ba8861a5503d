// Hash archives: one pack file of items found by a 128-bit key of their
// name. A read-only base pack and a writable pack may be stacked in one
// archive object; "DEL" records of the writable pack hide base items.
//
// Pack layout (little-endian; B = base offset of the archive in its file,
// 0 for every pack that is written):
//
//   B+0   4  magic 0x00485350 ("PSH\0")
//   B+4   4  format number 1
//   B+8   4  version
//   B+12 24  package flag: zeros while open for writing, the magic and 20
//            zeros after a writer closed it; ignored when reading
//   B+36  4  N, the number of records (64..65536)
//   B+40     N records of 72 bytes, each byte XORed with the record's mask
//            (the byte sum of i * 72 plus kRecordMaskConstant, mod 256)
//   then     chunks at the absolute offsets the records name: a 16-byte
//            header (0x00455355, chunk length, 0, name bytes), the canonical
//            name in UTF-16 XORed with the record's name mask, the data
//            (pack cipher applied when a resource key is set)
//
// Every offset and length taken from a record is checked against the real
// file before use, and no two records may claim the same bytes (of two items
// the earlier in table order wins; a free chunk never wins against an item).
// Records that fail are logged and rejected: never indexed, never reused,
// and cleared from the table by a writable opening. Records with an unknown
// magic are logged and left alone.
//
// Replacing an item keeps the old copy until the new one is completely on
// disk: the new chunk is written where nothing points, then the item's own
// record is rewritten in place (the commit, so a full table can still take a
// new version), and only then is the old chunk freed. An item of the
// read-only pack gets a record of its own and a "DEL" record that hides the
// base copy, written after it. When records change
// together, those that become empty are written before those that grow, so
// an interrupted update can only leak space, never hand out live data.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Common/Hash.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Storage/DataArchive.h"
#include "Storage/PackFile.h"

namespace Nimbo
{

namespace HashPack
{
constexpr _dword kMagic = 0x00485350;
constexpr _dword kFormat = 1;
constexpr _dword kUse = 0x00455355;
constexpr _dword kDel = 0x004C4544;
constexpr _dword kNot = 0x00544F4E;
constexpr int kHeaderSize = 40;
constexpr int kPackageFlagOffset = 12;
constexpr int kPackageFlagSize = 24;
constexpr int kRecordSize = 72;
constexpr int kChunkHeaderSize = 16;
constexpr _dword kMinItems = 64;
constexpr _dword kMaxItems = 65536;
constexpr _byte kRecordMaskConstant = 0x5B;
} // namespace HashPack

// One record as it is in memory (unscrambled). mFileIndex is written as 0
// and set on loading: 0 writable pack, 1 read-only pack.
struct ItemRecord
{
    _dword mMagicCode;
    _dword mChunkOffset;
    _dword mChunkLength;
    _dword mDataOffset;
    _dword mDataLength;
    _dword mCompressed;
    _dword mNameOffset;
    _dword mNameBytes;
    _dword mNameMask;
    _dword mKey[3];
    _dword mFileIndex;
    _dword mReserved;
    _byte mDigest[16];
};
static_assert(sizeof(ItemRecord) == HashPack::kRecordSize, "a pack record is 72 bytes");

// The record reader/writer pair: `index` selects the scrambling mask.
void DecodeRecord(const _byte* bytes, _dword index, ItemRecord& record);
void EncodeRecord(const ItemRecord& record, _dword index, _byte* bytes);

// Record tables are read straight from the file, up to 4.5 MiB each: their
// records start out uninitialised rather than zeroed (the read fills them),
// and their memory is asked for large pages, so that loading a big table
// costs a few page faults instead of a thousand.
template <typename T> struct RecordTableAllocator
{
    using value_type = T;
    RecordTableAllocator() = default;
    template <typename U> RecordTableAllocator(const RecordTableAllocator<U>&) {}
    T* allocate(std::size_t count)
    {
        void* block = HeapAllocateTable(count * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* pointer, std::size_t)
    {
        HeapRelease(pointer);
    }
    template <typename U> void construct(U* pointer)
    {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Args> void construct(U* pointer, Args&&... args)
    {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const RecordTableAllocator<U>&) const
    {
        return true;
    }
    template <typename U> bool operator!=(const RecordTableAllocator<U>&) const
    {
        return false;
    }
};
using RecordTable = std::vector<ItemRecord, RecordTableAllocator<ItemRecord>>;

struct PackKey
{
    _dword mWords[3];
    bool operator==(const PackKey& other) const
    {
        return mWords[0] == other.mWords[0] && mWords[1] == other.mWords[1] && mWords[2] == other.mWords[2];
    }
};
struct PackKeyHash
{
    _dword operator()(const PackKey& key) const
    {
        return key.mWords[0];
    }
};

class PackArchive : public DataArchive
{
public:
    using DataArchive::DataArchive;
};

class HashArchive : public PackArchive
{
public:
    HashArchive(StorageCore* core, const _char* mountName);
    ~HashArchive() override;

    // Opens the file writable (falling back to read-only) or read-only.
    bool OpenFile(const _char* path, bool writable, _dword baseOffset, _dword extra);
    // OpenFile and load the table; logs every failure with the path.
    bool Open(const _char* path, bool writable, _dword baseOffset, _dword extra);
    // A new, empty writable pack of maxItems records (clamped to 64..65536).
    bool Create(const _char* path, _dword maxItems);
    // Sets the package flag when the pack was opened writable, then closes.
    void Close();

    int GetType() const override
    {
        return kHashArchive;
    }
    void SetVersion(_dword version) override;
    IDataStream* OpenStream(const _char* name) override;
    bool Write(const _char* name, const void* data, _dword length, const Digest128& digest) override;
    bool Remove(const _char* name) override;
    bool GetInfo(const _char* name, _dword* length, Digest128* digest) override;
    bool Exists(const _char* name) override;
    int Enumerate(ArchiveEnumCallback callback, void* user1, void* user2) override;

    // What `nimbo-tool archive info/verify` shows: the writable pack when one
    // is loaded, else the read-only one. Invalid records are those loading
    // rejected (bad magic, out of bounds, overlapping another chunk).
    struct Report
    {
        int mItems = 0;
        int mRecords = 0;
        int mFreeChunks = 0;
        int mDeletionMarkers = 0;
        int mInvalidRecords = 0;
        _qword mFreeBytes = 0;
        _qword mUnreferencedBytes = 0; // neither an item, a marker nor a free chunk
        _qword mFileSize = 0;
    };
    Report Inspect() const;

    // Grouped appending, for merges. Until EndGroup, a Write of a name the
    // pack does not hold, whose chunk fits no free chunk, is gathered in
    // memory (up to `limit` bytes) instead of being written at once, and
    // returns true when the item was taken in. A group is written when it is
    // full, before any other change to the pack or read of its file, at
    // Close and at EndGroup: all its chunks in one write at the end of the
    // file, then its records a run of neighbouring slots at a time, so an
    // interruption leaves every item either whole or absent. Items of a group that fails to be written
    // leave the pack again; EndGroup counts them.
    struct GroupResult
    {
        int mDroppedItems = 0;
        _qword mDroppedBytes = 0; // their data bytes
    };
    // Few write calls, yet each write small enough for the page cache to take
    // it in ordinary pages: from 2 MiB up, copying into the page cache was
    // several times slower, and erratic, on the machines measured.
    static constexpr std::size_t kDefaultGroupBytes = 1 << 20;
    void BeginGroup(std::size_t limit = kDefaultGroupBytes);
    // Writes what is gathered and ends grouping.
    GroupResult EndGroup();
    // While grouping: a new item read from `stream` straight into the group,
    // with no buffer of the caller's in between, when Write would gather it
    // and its bytes need no decompression. kNotTaken changes nothing: the
    // caller writes the item the ordinary way (ReadAll with decompression,
    // Write), which gives the same pack. kFailed: the item was not written.
    enum class StreamCopy
    {
        kWritten,
        kFailed,
        kNotTaken,
    };
    StreamCopy WriteFromStream(const _char* name, IDataStream& stream, const Digest128& digest);
    // While grouping: the item `name` of `source`, a read-only pack on the
    // same storage core (so the bytes it stores are the bytes this pack would
    // store), taken into the group like WriteFromStream, without opening a
    // stream and without reading it yet. The bytes are read when the group
    // is written, those of items that lie one after the other in the source
    // in one call, straight into the group block. Items the source marks
    // compressed are kNotTaken, as is anything WriteFromStream would not
    // take. Should an item's bytes turn out to be a compressed container
    // after all, it is written again, decompressed, right after its group.
    // `length` receives the item's length when it is taken. A source that is
    // closed first writes the group before its file goes.
    StreamCopy CopyFromPack(HashArchive& source, const _char* name, _dword* length);

    // Free chunks of the writable pack as (offset, length), lowest first.
    std::vector<std::pair<_dword, _dword>> FreeChunks() const;
    // The stored name bytes of an item (0 for key-name items); -1 when absent.
    int StoredNameBytes(const _char* name);

private:
    bool LoadTable(bool writable);
    bool WriteItem(const _char* name, const void* data, _dword length, const Digest128& digest, bool marker);
    bool FindPlace(_dword size, ItemRecord*& slot, _dword& chunkOffset);
    bool PlaceChunk(_dword size, _dword& chunkOffset, ItemRecord*& spare);
    bool ReleaseChunk(_dword offset, _dword length, ItemRecord* spare);
    bool WriteChunk(const ItemRecord& record, const WideString& canonical, const void* data, _dword length);
    ItemRecord* FindEmptyRecord();
    bool WouldGather(const PackKey& key, _qword chunkSize) const;
    bool TakesDirectItems() const;
    void FillRecord(ItemRecord& record, bool marker, _dword chunkOffset, _dword chunkSize, const WideString& canonical,
                    const void* data, _dword length, const PackKey& key, const Digest128& digest) const;
    void FillHead(const ItemRecord& record, const WideString& canonical, _byte* head) const;
    enum class StageOutcome
    {
        kStaged,
        kFailed,
        kDeclined, // a stream's bytes are compressed: nothing was taken in
    };
    // Where a gathered item's bytes are still to be read from (CopyFromPack).
    struct DeferredRead
    {
        PackFile* mFile;
        _qword mOffset;
    };
    StageOutcome StageItem(const PackKey& key, const WideString& canonical, const void* data, IDataStream* stream,
                           const DeferredRead* deferred, _dword length, const Digest128& digest, _dword chunkSize);
    bool FlushGroup();
    bool ReadDeferred();
    void RecopyDecompressed(const std::vector<PackKey>& keys, HashArchive* source);
    void ReleaseGroupSource();
    bool WriteRecordRun(_dword first, _dword count, bool asFree);
    void EndGrouping();
    bool ReleaseRecord(ItemRecord* record);
    bool FreeChunk(ItemRecord* record, std::vector<ItemRecord*>& affected);
    void TrimEnd(std::vector<ItemRecord*>& affected, _qword& cutAt);
    bool PersistRecords(const std::vector<ItemRecord*>& affected, _qword cutAt);
    // One record at its table position (the record itself, or the record as
    // it is to be in slot `index`).
    bool WriteRecord(const ItemRecord* record);
    bool WriteRecord(const ItemRecord& record, _dword index);
    bool ValidRecord(const ItemRecord& record, _qword fileSize, _qword tableEnd) const;
    void SizeIndex();
    void Reset();

    PackFile mWritableFile;
    PackFile mReadOnlyFile;
    WideString mWritablePath;
    WideString mReadOnlyPath;
    bool mWritableRequested = false;
    _dword mBaseOffset = 0;
    _dword mExtra = 0;

    RecordTable mWritableItems;
    _dword mItemCount = 0;
    _dword mCursor = 0;
    RecordTable mReadOnlyItems;
    std::vector<ItemRecord*> mFreeItems;
    // The free-chunk records of the read-only table, for Inspect only.
    std::vector<ItemRecord*> mReadOnlyFree;
    bool mWritableLoaded = false;
    // A write failed after changing the tables in memory but not on disk:
    // further changes could hand out live space, so the pack refuses them
    // until it is reopened.
    bool mNeedsReopen = false;
    int mInvalidRecords = 0;

    using Index = Hash<PackKey, ItemRecord*, PackKeyHash>;

    // A single Write of a chunk up to this size assembles it in mChunk.
    static constexpr _qword kWholeChunkBytes = 64 << 10;
    std::vector<_byte> mChunk;

    // The group being gathered (BeginGroup): its chunks back to back, to be
    // written at mGroupBase, and the records and index entries they belong to.
    struct PendingItem
    {
        ItemRecord* mSlot;
        Index::Node* mNode;
        _dword mDataLength;
        std::size_t mDataAt;      // where the item's bytes are in the block
        DeferredRead mSource;     // mFile null: the bytes are in the block already
        bool mCompressed = false; // deferred bytes that turned out compressed
    };
    std::size_t mGroupLimit = 0; // 0: not grouping
    std::unique_ptr<_byte[]> mStaging;
    std::size_t mStaged = 0;
    _qword mGroupBase = 0;
    std::vector<PendingItem> mPending;
    std::vector<_dword> mRunSlots;   // FlushGroup: the pending slots in table order
    std::vector<_byte> mRecordBytes; // a run of encoded records
    // The read-only pack the group's deferred items come from, and in that
    // pack, the archive whose group holds deferred items of it.
    HashArchive* mGroupSource = _null;
    HashArchive* mLentTo = _null;
    std::vector<FileSegment> mSegments;
    std::unique_ptr<_byte[]> mGapBlock; // bytes between deferred items, read and dropped
    GroupResult mGroupDropped;

    // Keys of the live items, in insertion order. The engine's table has 397
    // buckets; a pack with many more records than that gets more (SizeIndex),
    // so that a lookup does not walk a chain of dozens of nodes.
    Index mIndex;
};

} // namespace Nimbo
