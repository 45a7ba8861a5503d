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

} // namespace Nimbo
