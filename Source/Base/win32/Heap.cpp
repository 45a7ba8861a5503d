/*
 * Backs the engine heap with the Windows process heap; there are no large-page hints here, so a
 * table block is an ordinary allocation.
 */
#include "Base/Heap.h"

#include <windows.h>

namespace Nimbo
{

void* ProcessHeapAllocate(std::size_t bytes)
{
    return ::HeapAlloc(::GetProcessHeap(), 0, bytes);
}

void ProcessHeapRelease(void* pointer)
{
    ::HeapFree(::GetProcessHeap(), 0, pointer);
}

void* ProcessHeapResize(void* pointer, std::size_t bytes)
{
    // A null block is allocated fresh, as realloc would.
    if (pointer == nullptr)
        return ::HeapAlloc(::GetProcessHeap(), 0, bytes);
    return ::HeapReAlloc(::GetProcessHeap(), 0, pointer, bytes);
}

void ProcessHeapAdviseFill(void*, std::size_t)
{
    // Large pages need a privilege the launcher does not have.
}

void* ProcessHeapAllocateTable(std::size_t bytes)
{
    return ProcessHeapAllocate(bytes);
}

} // namespace Nimbo
