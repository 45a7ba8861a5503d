/*
 * Backs the process heap on POSIX directly with malloc and free.
 */
#include "Platform/Heap.h"

#include <cstdlib>

namespace Nimbo
{

void* ProcessHeapAllocate(std::size_t bytes)
{
    return std::malloc(bytes);
}

void ProcessHeapRelease(void* pointer)
{
    std::free(pointer);
}

} // namespace Nimbo
