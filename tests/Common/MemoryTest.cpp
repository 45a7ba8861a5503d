/*
 * Tests the engine memory helpers: plain heap allocation, reference-counted shared blocks,
 * ByteBuffer and the scratch arena. Shared blocks carry a two-dword header just before the
 * returned pointer. The tests read and damage that header directly to check that AddRefShared and
 * ReleaseShared report a bad count or tag through the assertion log, which LogCapture collects.
 * ByteBuffer tests follow its owned or borrowed storage and its cursor through resizing,
 * appending, assigning and moving. TakeScratch hands out _char units from fixed blocks only after
 * an arena is made current on the main thread, so each scratch test clears the current arena when
 * it finishes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Common/Memory.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

TEST(Memory, HeapAllocateRefusesEmptyAndHugeRequestsSilently)
{
    Testing::LogCapture capture;
    // Zero and oversized requests give null without writing anything to the log.
    EXPECT_EQ(HeapAllocate(0), nullptr);
    EXPECT_EQ(HeapAllocate(kMaxAllocation + 1), nullptr);
    EXPECT_TRUE(capture.DebugPieces().empty());

    void* block = HeapAllocate(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 16);
    HeapRelease(block);
    // Releasing null is allowed.
    HeapRelease(nullptr);
}

TEST(Memory, SharedBlockLivesUntilTheLastRelease)
{
    Testing::LogCapture capture;
    // A zero-size shared allocation is refused.
    EXPECT_EQ(AllocateShared(0), nullptr);
    const char data[] = "payload";
    void* block = AllocateSharedCopy(sizeof data, data);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(static_cast<const char*>(block), "payload");
    // The tag sits at index -2 and the count at -1, starting at 1.
    EXPECT_EQ(reinterpret_cast<_dword*>(block)[-2], kSharedBlockTag);
    EXPECT_EQ(reinterpret_cast<_dword*>(block)[-1], 1u);

    EXPECT_EQ(AddRefShared(block), block);
    // ReleaseShared returns true only when it frees the block.
    EXPECT_FALSE(ReleaseShared(block)) << "count 2 -> 1";
    EXPECT_STREQ(static_cast<const char*>(block), "payload");
    EXPECT_TRUE(ReleaseShared(block)) << "count 1 -> freed";
    // Null counts as already released.
    EXPECT_TRUE(ReleaseShared(nullptr));
    EXPECT_TRUE(capture.DebugPieces().empty());
}

TEST(Memory, DamagedSharedHeaderIsReported)
{
    Testing::LogCapture capture;
    void* block = AllocateShared(4);
    ASSERT_NE(block, nullptr);
    // Points at the two-dword header so the test can damage it.
    _dword* header = reinterpret_cast<_dword*>(block) - 2;

    // A zero count is reported and counted on as usual.
    header[1] = 0;
    // A zero count trips the assertion, but the increment still happens: 0 becomes 1.
    EXPECT_EQ(AddRefShared(block), block);
    EXPECT_EQ(header[1], 1u);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : ( (_dword*) realbuffer )[1] >= 1"), std::u16string::npos);

    // Without the tag the block is not ours: reported, never counted or freed.
    capture.Clear();
    // Any value other than kSharedBlockTag makes the block foreign.
    header[0] = 0x12345678;
    AddRefShared(block);
    EXPECT_FALSE(ReleaseShared(block));
    EXPECT_FALSE(ReleaseShared(block));
    // The count is still 1 after one AddRef and two releases: nothing was counted or freed.
    EXPECT_EQ(header[1], 1u);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : ( (_dword*) realbuffer )[0] == 0x4642544E"),
              std::u16string::npos);

    // Restoring the tag lets the last release free the block, so the test does not leak it.
    header[0] = kSharedBlockTag;
    EXPECT_TRUE(ReleaseShared(block));
}

TEST(Memory, ByteBufferAllocateResizeAppend)
{
    ByteBuffer buffer;
    // An empty buffer counts as owned and has no data.
    EXPECT_TRUE(buffer.IsOwned());
    EXPECT_EQ(buffer.Data(), nullptr);

    ASSERT_TRUE(buffer.Allocate(4));
    std::memcpy(buffer.Data(), "abcd", 4);
    EXPECT_EQ(buffer.Cursor(), buffer.Data());
    buffer.SetCursorOffset(3);

    ASSERT_TRUE(buffer.Resize(8));
    EXPECT_EQ(std::memcmp(buffer.Data(), "abcd", 4), 0);
    EXPECT_EQ(buffer.CursorOffset(), 3);
    // Shrinking to 2 keeps the first two bytes and pulls the cursor from 3 back to the new end, 2.
    ASSERT_TRUE(buffer.Resize(2));
    EXPECT_EQ(buffer.Size(), 2);
    EXPECT_EQ(buffer.CursorOffset(), 2) << "limited to the new end";
    EXPECT_EQ(std::memcmp(buffer.Data(), "ab", 2), 0);

    ASSERT_TRUE(buffer.Append("xyz", 3));
    EXPECT_EQ(buffer.Size(), 5);
    EXPECT_EQ(std::memcmp(buffer.Data(), "abxyz", 5), 0);
    // Append leaves the cursor where it was.
    EXPECT_EQ(buffer.CursorOffset(), 2);

    // The source points into the buffer's own storage. The result, abxyz followed by bxy, shows
    // that the three bytes from offset 1 arrive intact while the buffer grows to 8.
    ASSERT_TRUE(buffer.Append(buffer.Data() + 1, 3)) << "appending its own bytes";
    EXPECT_EQ(std::memcmp(buffer.Data(), "abxyzbxy", 8), 0);

    // Reset frees the storage and returns to the empty state.
    buffer.Reset();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Data(), nullptr);
}

// ResizeForFill keeps what Resize keeps, whether the heap grows the block in
// place or moves it, and a borrowed buffer becomes an owned copy.
TEST(Memory, ByteBufferResizeForFillKeepsBytesAndCursor)
{
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.ResizeForFill(4));
    std::memcpy(buffer.Data(), "abcd", 4);
    buffer.SetCursorOffset(3);

    // Through sizes that a heap serves from different places (small bins, then
    // its own mappings, where a large block may be moved without a copy).
    for (int size : {64, 4 << 20, 12 << 20, 4 << 20, 100})
    {
        ASSERT_TRUE(buffer.ResizeForFill(size)) << size;
        EXPECT_EQ(buffer.Size(), size);
        EXPECT_EQ(std::memcmp(buffer.Data(), "abcd", 4), 0) << size;
        EXPECT_EQ(buffer.CursorOffset(), 3) << size;
        buffer.Data()[size - 1] = 0x5A; // the whole new size is writable
    }
    ASSERT_TRUE(buffer.ResizeForFill(2));
    EXPECT_EQ(buffer.CursorOffset(), 2) << "limited to the new end";
    EXPECT_EQ(std::memcmp(buffer.Data(), "ab", 2), 0);

    char outside[] = "borrowed";
    // false borrows: the buffer points at outside and copies nothing.
    ASSERT_TRUE(buffer.Assign(outside, 8, false));
    // Growing a borrowed buffer first copies its bytes into owned storage.
    ASSERT_TRUE(buffer.ResizeForFill(16));
    EXPECT_TRUE(buffer.IsOwned());
    EXPECT_NE(buffer.Data(), reinterpret_cast<_byte*>(outside));
    EXPECT_EQ(std::memcmp(buffer.Data(), "borrowed", 8), 0);
    EXPECT_STREQ(outside, "borrowed") << "the caller's bytes are left alone";
}

TEST(Memory, ByteBufferAssignCopiesOrBorrows)
{
    char outside[] = "borrowed";
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Assign(outside, 8, false));
    EXPECT_FALSE(buffer.IsOwned());
    EXPECT_EQ(buffer.Data(), reinterpret_cast<_byte*>(outside));

    // Appending to a borrowed buffer makes an owned copy first, then adds the byte.
    ASSERT_TRUE(buffer.Append("!", 1));
    EXPECT_TRUE(buffer.IsOwned()) << "appending makes an owned copy";
    EXPECT_EQ(std::memcmp(buffer.Data(), "borrowed!", 9), 0);

    ASSERT_TRUE(buffer.Assign(outside, 4, true));
    EXPECT_TRUE(buffer.IsOwned());
    EXPECT_NE(buffer.Data(), reinterpret_cast<_byte*>(outside));
    EXPECT_EQ(std::memcmp(buffer.Data(), "borr", 4), 0);

    // The copy source lies inside the storage that is being replaced.
    ASSERT_TRUE(buffer.Assign(buffer.Data() + 1, 2, true)) << "copying from itself";
    EXPECT_EQ(std::memcmp(buffer.Data(), "or", 2), 0);

    buffer.SetSourceName(u"C:\\data\\file.lua");
    // The move carries over the data, size and source name and leaves the source empty.
    ByteBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.Size(), 2);
    EXPECT_EQ(moved.SourceName(), u"C:\\data\\file.lua");
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0);
    ByteBuffer target;
    target.Allocate(10);
    // Move-assigns over a buffer that already owns 10 bytes.
    target = std::move(moved);
    EXPECT_EQ(target.Size(), 2);
}

TEST(Memory, ScratchNeedsACurrentArena)
{
    // Starts with no current arena, so TakeScratch has nothing to serve.
    ScratchArena::ClearCurrent();
    EXPECT_EQ(TakeScratch(10), nullptr);

    ScratchArena arena;
    arena.MakeCurrent();
    EXPECT_EQ(ScratchArena::Current(), &arena);
    _char* first = TakeScratch(10);
    _char* second = TakeScratch(10);
    ASSERT_NE(first, nullptr);
    // Takes that follow each other are contiguous in the same block.
    EXPECT_EQ(second, first + 10);
    EXPECT_NE(TakeScratch(1024), nullptr);
    // 1024 units is the largest single take; 1025 is refused.
    EXPECT_EQ(TakeScratch(1025), nullptr);
    ScratchArena::ClearCurrent();
    EXPECT_EQ(TakeScratch(10), nullptr);
}

TEST(Memory, ScratchMovesToTheNextBlockAndEndsAfterTheLast)
{
    ScratchArena arena;
    arena.MakeCurrent();
    _char* a = TakeScratch(1000);
    _char* b = TakeScratch(100);
    ASSERT_NE(a, nullptr);
    // Blocks lie back to back, so the next block starts exactly 1024 units after the first.
    EXPECT_EQ(b, a + 1024) << "24 units left in the first block are not enough";
    // Blocks 0 and 1 are in use; each remaining block is filled with one full take.
    for (int block = 2; block < ScratchArena::kBlockCount; ++block)
        EXPECT_NE(TakeScratch(1024), nullptr) << block;
    EXPECT_EQ(TakeScratch(1), nullptr) << "all 64 blocks used";

    arena.ResetArena();
    // Reset rewinds to the start of the first block.
    EXPECT_EQ(TakeScratch(1), a) << "reset starts over";
    ScratchArena::ClearCurrent();
}

TEST(Memory, ScratchServesOnlyTheMainThread)
{
    ScratchArena arena;
    arena.MakeCurrent();
    _char* other = reinterpret_cast<_char*>(1);
    // other starts as a non-null marker, so the check shows the worker thread really got null.
    std::thread worker([&other]() { other = TakeScratch(8); });
    worker.join();
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(TakeScratch(8), nullptr);
    ScratchArena::ClearCurrent();
}

TEST(Memory, DestroyedArenaIsNoLongerCurrent)
{
    {
        ScratchArena arena;
        arena.MakeCurrent();
        EXPECT_NE(TakeScratch(4), nullptr);
    }
    // Destroying the arena also cleared Current, so later takes return null.
    EXPECT_EQ(ScratchArena::Current(), nullptr);
    EXPECT_EQ(TakeScratch(4), nullptr);
}

} // namespace
} // namespace Nimbo
