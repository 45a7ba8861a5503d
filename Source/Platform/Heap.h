// The process heap, as the platform provides it. Callers go through
// HeapAllocate / HeapRelease (Common/Memory.h), which add the size rules and
// the failure report.
#pragma once

#include <cstddef>

namespace Nimbo
{

void* ProcessHeapAllocate(std::size_t bytes);
void ProcessHeapRelease(void* pointer);

} // namespace Nimbo
