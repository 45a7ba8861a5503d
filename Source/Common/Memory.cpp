/*
 * Wraps the process heap with size checks and uniform out-of-memory reports, and builds three
 * things on it: reference-counted shared blocks, the ByteBuffer byte store and a scratch arena for
 * short texts. A shared block carries a two-word header, a tag and a count, just before the
 * pointer handed out, and AddRefShared and ReleaseShared find it by stepping back. A ByteBuffer
 * either owns its heap block, released by Reset, or borrows memory it never frees, and its cursor
 * keeps its offset across reallocation. The arena is reached through one process-wide current
 * pointer, from the main thread only.
 */
#include "Common/Memory.h"

#include <cstring>

#include "Base/Heap.h"
#include "Base/ThreadIdentity.h"
#include "Common/Assert.h"
#include "Common/Log.h"

namespace Nimbo
{

namespace
{

// Every allocation failure is reported the same way: a log line on each
// channel and an assertion.
void* Reported(void* pointer)
{
    // Only a failed allocation is reported; the trace line is repeated on the error channel unless
    // both channels write to the same place, so a shared log gets it once.
    if (pointer == _null)
    {
        Trace(u"[KL] Out of memory");
        if (!ChannelsShareSink())
            Error(u"[KL] Out of memory");
        NIMBO_ASSERT(pointer != _null);
    }
    return pointer;
}

bool IsAllocatableSize(std::size_t bytes)
{
    // Zero and oversize requests give null before the heap is asked and without a report, so a
    // null from the wrappers below does not always mean the heap ran out.
    return bytes != 0 && bytes <= kMaxAllocation;
}

} // namespace

void* HeapAllocate(std::size_t bytes)
{
    return IsAllocatableSize(bytes) ? Reported(ProcessHeapAllocate(bytes)) : _null;
}

void* HeapResize(void* pointer, std::size_t bytes)
{
    // When the size is rejected the heap is not called, so pointer keeps its old block.
    return IsAllocatableSize(bytes) ? Reported(ProcessHeapResize(pointer, bytes)) : _null;
}

void* HeapAllocateTable(std::size_t bytes)
{
    return IsAllocatableSize(bytes) ? Reported(ProcessHeapAllocateTable(bytes)) : _null;
}

void HeapRelease(void* pointer)
{
    // Null is ignored, so Reset may pass the data of an empty buffer.
    if (pointer != _null)
        ProcessHeapRelease(pointer);
}

// ---------------------------------------------------------------------------
// Shared blocks

namespace
{
// Two words sit before each shared block: the tag at [0] and the reference count at [1].
constexpr std::size_t kSharedHeader = 2 * sizeof(_dword);

// Both header checks are reported. A block with a zero count is still
// counted as usual, but one without the tag is left alone: it did not come
// from AllocateShared, and counting or freeing it would write into memory
// that belongs to someone else.
bool CheckSharedHeader(void* block, _dword** header)
{
    // The header starts kSharedHeader bytes before the pointer the caller holds, so block must
    // have come from AllocateShared.
    _byte* realbuffer = static_cast<_byte*>(block) - kSharedHeader;
    *header = reinterpret_cast<_dword*>(realbuffer);
    bool tagged = NIMBO_ASSERT_TEXT((*header)[0] == kSharedBlockTag, u"( (_dword*) realbuffer )[0] == 0x4642544E");
    NIMBO_ASSERT_TEXT((*header)[1] >= 1, u"( (_dword*) realbuffer )[1] >= 1");
    return tagged;
}
} // namespace

void* AllocateShared(std::size_t bytes)
{
    // A request up to kMaxAllocation passes here, but the header is added before HeapAllocate
    // checks again: bytes equal to kMaxAllocation asks for kMaxAllocation + kSharedHeader and gets
    // null.
    if (bytes == 0 || bytes > kMaxAllocation)
        return _null;
    auto* realbuffer = static_cast<_dword*>(HeapAllocate(bytes + kSharedHeader));
    if (realbuffer == _null)
        return _null;
    realbuffer[0] = kSharedBlockTag;
    realbuffer[1] = 1;
    // The caller gets the address just past the header, with a count of 1 that its first
    // ReleaseShared brings to zero.
    return realbuffer + 2;
}

void* AllocateSharedCopy(std::size_t bytes, const void* data)
{
    void* block = AllocateShared(bytes);
    // With null data the new block is returned with its contents unset.
    if (block != _null && data != _null)
        std::memcpy(block, data, bytes);
    return block;
}

void* AddRefShared(void* block)
{
    if (!NIMBO_ASSERT(block != _null))
        return _null;
    _dword* header = _null;
    // An untagged block is left uncounted and still returned as it was.
    if (CheckSharedHeader(block, &header))
        ++header[1];
    return block;
}

bool ReleaseShared(void* block)
{
    // True means the caller is done with the block: it was null or has just been freed; false
    // means references remain or the tag check failed.
    if (block == _null)
        return true;
    _dword* header = _null;
    if (!CheckSharedHeader(block, &header))
        return false;
    // A block with count 2 drops to 1 and stays; the next release reaches 0 and frees header, the
    // true start of the allocation.
    if (--header[1] != 0)
        return false;
    header[0] = 0; // a stale pointer used later fails the tag check
    HeapRelease(header);
    return true;
}

// ---------------------------------------------------------------------------
// ByteBuffer

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : mOwned(other.mOwned), mSize(other.mSize), mData(other.mData), mCursor(other.mCursor),
      mSourceName(std::move(other.mSourceName))
{
    // The source is left as an empty owned buffer, so its destructor releases nothing.
    other.mOwned = 1;
    other.mSize = 0;
    other.mData = _null;
    other.mCursor = _null;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other)
    {
        // This buffer's own block is released first; the ownership flag moves with the pointer, so
        // a borrowed view stays borrowed.
        Reset();
        mOwned = other.mOwned;
        mSize = other.mSize;
        mData = other.mData;
        mCursor = other.mCursor;
        mSourceName = std::move(other.mSourceName);
        other.mOwned = 1;
        other.mSize = 0;
        other.mData = _null;
        other.mCursor = _null;
    }
    return *this;
}

ByteBuffer::~ByteBuffer()
{
    Reset();
}

void ByteBuffer::SetCursorOffset(int offset)
{
    // Clamps to 0..mSize: on a 4-byte buffer an offset of 10 puts the cursor at data + 4. An empty
    // buffer gets a null cursor.
    if (offset < 0)
        offset = 0;
    if (offset > mSize)
        offset = mSize;
    mCursor = mData ? mData + offset : _null;
}

void ByteBuffer::Reset()
{
    if (mOwned)
        HeapRelease(mData);
    // mOwned goes back to 1, so the next block this buffer gets is released by it.
    mOwned = 1;
    mSize = 0;
    mData = _null;
    mCursor = _null;
}

bool ByteBuffer::Allocate(int size)
{
    Reset();
    // Allocate(0) succeeds with an empty buffer; a negative size fails, also leaving it empty
    // after the Reset above.
    if (size <= 0)
        return size == 0;
    mData = static_cast<_byte*>(HeapAllocate(static_cast<std::size_t>(size)));
    if (mData == _null)
        return false;
    mSize = size;
    mCursor = mData;
    return true;
}

bool ByteBuffer::Resize(int size)
{
    if (size < 0)
        return false;
    int offset = CursorOffset();
    _byte* data = _null;
    // Always a fresh block, even when shrinking, so a borrowed buffer becomes an owned copy of its
    // first min(size, mSize) bytes; size 0 leaves data null.
    if (size > 0)
    {
        data = static_cast<_byte*>(HeapAllocate(static_cast<std::size_t>(size)));
        if (data == _null)
            return false;
        if (mData != _null)
            std::memcpy(data, mData, static_cast<std::size_t>(size < mSize ? size : mSize));
    }
    if (mOwned)
        HeapRelease(mData);
    mOwned = 1;
    mData = data;
    mSize = size;
    // The cursor keeps its offset, clamped: offset 80 in a buffer resized to 50 ends at 50.
    mCursor = data ? data + (offset < size ? offset : size) : _null;
    return true;
}

bool ByteBuffer::ResizeForFill(int size)
{
    // Borrowed memory must not go to HeapResize, so it and non-positive sizes take the copying
    // path.
    if (size <= 0 || !mOwned)
        return Resize(size);
    int offset = CursorOffset();
    auto* data = static_cast<_byte*>(HeapResize(mData, static_cast<std::size_t>(size)));
    if (data == _null)
        return false;
    if (size > mSize)
        ProcessHeapAdviseFill(data, static_cast<std::size_t>(size));
    mData = data;
    mSize = size;
    mCursor = data + (offset < size ? offset : size);
    return true;
}

bool ByteBuffer::Append(const void* bytes, int count)
{
    if (count < 0 || (count > 0 && bytes == _null))
        return false;
    if (count == 0)
        return true;
    // Checked in size_t before the sum is formed, so mSize + count cannot overflow int; the cursor
    // keeps its offset in the new block.
    if (static_cast<std::size_t>(mSize) + static_cast<std::size_t>(count) > kMaxAllocation)
        return false;
    int oldSize = mSize;
    int offset = CursorOffset();
    // The new bytes may lie inside the current block, which is therefore
    // released only after both copies.
    auto* data = static_cast<_byte*>(HeapAllocate(static_cast<std::size_t>(oldSize) + count));
    if (data == _null)
        return false;
    if (mData != _null)
        std::memcpy(data, mData, static_cast<std::size_t>(oldSize));
    std::memcpy(data + oldSize, bytes, static_cast<std::size_t>(count));
    if (mOwned)
        HeapRelease(mData);
    mOwned = 1;
    mData = data;
    mSize = oldSize + count;
    mCursor = data + offset;
    return true;
}

bool ByteBuffer::Assign(const void* bytes, int count, bool copy)
{
    if (count < 0 || (count > 0 && bytes == _null))
    {
        Reset();
        return false;
    }
    if (copy)
    {
        // Copy first: the bytes may belong to this buffer.
        _byte* data = _null;
        if (count > 0)
        {
            data = static_cast<_byte*>(HeapAllocate(static_cast<std::size_t>(count)));
            if (data == _null)
            {
                Reset();
                return false;
            }
            std::memcpy(data, bytes, static_cast<std::size_t>(count));
        }
        // The old block is released only once the copy exists; an allocation failure above empties
        // the buffer, as bad arguments do.
        Reset();
        mData = data;
        mSize = count;
        mCursor = data;
        return true;
    }
    Reset();
    if (count == 0)
        return true;
    // A borrowed view: Reset will not free these bytes, so they must outlive the buffer or its
    // next Assign, Resize or Reset.
    mOwned = 0;
    mData = static_cast<_byte*>(const_cast<void*>(bytes));
    mSize = count;
    mCursor = mData;
    return true;
}

// ---------------------------------------------------------------------------
// Scratch arena

namespace
{
// One current arena for the whole process; TakeScratch serves it to the main thread only.
ScratchArena* sCurrentArena = _null;
}

ScratchArena::~ScratchArena()
{
    // The global pointer is cleared when it names this arena, so TakeScratch never reaches a
    // destroyed one.
    if (sCurrentArena == this)
        sCurrentArena = _null;
    HeapRelease(mBlocks);
}

void ScratchArena::MakeCurrent()
{
    sCurrentArena = this;
}

void ScratchArena::ClearCurrent()
{
    sCurrentArena = _null;
}

ScratchArena* ScratchArena::Current()
{
    return sCurrentArena;
}

void ScratchArena::ResetArena()
{
    // The blocks stay allocated; only the position goes back to the start, so later pieces reuse
    // the memory of earlier ones.
    mBlock = 0;
    mUsed = 0;
}

_char* ScratchArena::Take(int units)
{
    if (units <= 0 || units > kBlockUnits)
        return _null;
    if (mBlocks == _null)
    {
        // Made on first use: all blocks in one allocation of kBlockCount * kBlockUnits units.
        mBlocks = static_cast<_char*>(HeapAllocate(sizeof(_char) * kBlockCount * kBlockUnits));
        if (mBlocks == _null)
            return _null;
        mBlock = 0;
        mUsed = 0;
    }
    if (mBlock >= kBlockCount)
        return _null;
    // A piece never spans two blocks: if 10 units remain and 12 are asked for, those 10 are
    // skipped and the piece starts the next block. Past the last block every call returns null
    // until ResetArena.
    if (kBlockUnits - mUsed < units)
    {
        ++mBlock;
        mUsed = 0;
        if (mBlock >= kBlockCount)
            return _null;
    }
    _char* text = mBlocks + mBlock * kBlockUnits + mUsed;
    mUsed += units;
    return text;
}

_char* TakeScratch(int units)
{
    ScratchArena* arena = sCurrentArena;
    // Null without a current arena, off the main thread or for more than one block; Take gives
    // null for zero or negative counts.
    if (arena == _null || units > ScratchArena::kBlockUnits || !IsMainThread())
        return _null;
    return arena->Take(units);
}

} // namespace Nimbo
