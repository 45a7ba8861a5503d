// The process heap, as the platform provides it. Callers go through
// HeapAllocate / HeapRelease (Common/Memory.h), which add the size rules and
// the failure report.
#pragma once

#include <cstddef>

namespace Nimbo
{

void* ProcessHeapAllocate(std::size_t bytes);
void ProcessHeapRelease(void* pointer);
// Changes the size of a block from ProcessHeapAllocate, keeping its first
// bytes; the block may move. Null when it cannot (the old block stays valid).
void* ProcessHeapResize(void* pointer, std::size_t bytes);
// A hint that the heap block at `pointer` (`bytes` long) is being filled
// front to back. Where the system can back such a block with large pages
// (Linux transparent huge pages) it is asked to: the first touch of fresh
// memory then costs one fault per large page instead of one per small page.
// Does nothing elsewhere.
void ProcessHeapAdviseFill(void* pointer, std::size_t bytes);
// A block (freed with ProcessHeapRelease) for a table that is filled once,
// as a whole, right after: where the system has large pages (Linux
// transparent huge pages), a block of a large page or more starts on a large
// page and is backed by them. Elsewhere the same as ProcessHeapAllocate.
void* ProcessHeapAllocateTable(std::size_t bytes);

} // namespace Nimbo
