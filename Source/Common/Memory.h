// Heap access, shared blocks, the byte buffer and the scratch arena.
#pragma once

#include <cstddef>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Largest single request the engine makes; anything above is refused.
constexpr std::size_t kMaxAllocation = 0x7FFFFFFE;

// Process heap. 0 bytes or more than kMaxAllocation give null without a
// report; a failure of the heap itself logs "[KL] Out of memory" and asserts.
void* HeapAllocate(std::size_t bytes);
void HeapRelease(void* pointer);
// Changes the size of a HeapAllocate block (null: a new one), keeping its
// first bytes; the block may move, and a large one usually grows or shrinks
// where it lies, without a copy. Same size rules and failure report as
// HeapAllocate; on failure the old block stays valid and unchanged.
void* HeapResize(void* pointer, std::size_t bytes);
// A block for a table that is filled once, as a whole, right after: where the
// system has large pages it is backed by them (see Base/Heap.h). Same size
// rules and failure report as HeapAllocate; freed with HeapRelease.
void* HeapAllocateTable(std::size_t bytes);

// Reference-counted blocks: an 8-byte header (tag, count) sits before the
// address handed out. Counting is not atomic: one thread at a time.
constexpr _dword kSharedBlockTag = 0x4642544E;
void* AllocateShared(std::size_t bytes);
void* AllocateSharedCopy(std::size_t bytes, const void* data);
void* AddRefShared(void* block);
// True when the block is gone (or was null).
bool ReleaseShared(void* block);

// Owns one heap block (HeapAllocate) for the lifetime of a scope; mData is
// none when the allocation failed.
struct HeapBlock
{
    explicit HeapBlock(std::size_t bytes) : mData(static_cast<_byte*>(HeapAllocate(bytes))) {}
    ~HeapBlock()
    {
        HeapRelease(mData);
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    _byte* mData;
};

// A run of bytes, owned or borrowed, with a read/write cursor and the name of
// where it came from (a file path; scripts use it as chunk name).
class ByteBuffer
{
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    bool IsOwned() const
    {
        return mOwned != 0;
    }
    int Size() const
    {
        return mSize;
    }
    _byte* Data() const
    {
        return mData;
    }
    _byte* Cursor() const
    {
        return mCursor;
    }
    int CursorOffset() const
    {
        return mData ? static_cast<int>(mCursor - mData) : 0;
    }
    // Moves the cursor, limited to [0, size].
    void SetCursorOffset(int offset);

    const WideString& SourceName() const
    {
        return mSourceName;
    }
    void SetSourceName(const _char* name)
    {
        mSourceName.Assign(name);
    }

    // Frees owned data; afterwards owned, empty, no data.
    void Reset();
    // Reset, then `size` fresh owned bytes with the cursor at the start.
    bool Allocate(int size);
    // New owned block of `size` bytes keeping the first min(size, Size())
    // bytes; the cursor keeps its offset, limited to the new end.
    bool Resize(int size);
    // Resize for a buffer that is being filled front to back (downloads): an
    // owned block grows or shrinks where the heap can (no copy), and new
    // bytes are backed by memory that is cheap to touch first where the
    // system offers it (huge pages). Otherwise the same as Resize.
    bool ResizeForFill(int size);
    // New owned block holding the old bytes followed by `count` new ones.
    bool Append(const void* bytes, int count);
    // Reset, then a copy of the bytes (owned) or the caller's bytes themselves
    // (borrowed: they must outlive the buffer).
    bool Assign(const void* bytes, int count, bool copy);

private:
    _byte mOwned = 1;
    int mSize = 0;
    _byte* mData = _null;
    _byte* mCursor = _null;
    WideString mSourceName;
};

// Short-lived text for bursts of string work on the main thread (the resource
// manager's lookups): 64 blocks of 1024 units, allocated on first use. Text is
// taken only while an arena is current and is released all at once when its
// owner resets the arena.
class ScratchArena
{
public:
    static constexpr int kBlockCount = 64;
    static constexpr int kBlockUnits = 1024;

    ScratchArena() = default;
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;
    ~ScratchArena();

    // Makes this the arena that TakeScratch serves from.
    void MakeCurrent();
    // No arena is current afterwards (strings then use the heap).
    static void ClearCurrent();
    static ScratchArena* Current();

    // Forgets everything handed out; the owner calls this when no text from
    // the arena is in use any more.
    void ResetArena();

    _char* Take(int units);

private:
    _char* mBlocks = _null;
    int mBlock = 0;
    int mUsed = 0;
};

// Units from the current arena, or null: no arena current, more than 1024
// units asked, not the main thread, or all 64 blocks used. The text is not
// owned by the caller.
_char* TakeScratch(int units);

} // namespace Nimbo
