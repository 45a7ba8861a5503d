/*
 * Allocates and frees memory on the process's default heap with no flags.
 */
#include "Platform/Heap.h"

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

} // namespace Nimbo
