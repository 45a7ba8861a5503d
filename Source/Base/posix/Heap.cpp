#include "Base/Heap.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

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

void* ProcessHeapResize(void* pointer, std::size_t bytes)
{
    // glibc moves a large block with mremap: no copy, no new page faults.
    return std::realloc(pointer, bytes);
}

void ProcessHeapAdviseFill(void* pointer, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    // A block smaller than a huge page cannot hold one.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (pointer == nullptr || bytes < kHugePage)
        return;
    // Advice on whole pages, rounded outwards: the hint changes no content,
    // and covering the block's whole mapping keeps that mapping in one piece,
    // which a later mremap of the block needs.
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(pointer);
    std::uintptr_t first = start & ~(page - 1);
    std::uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)pointer;
    (void)bytes;
#endif
}

void* ProcessHeapAllocateTable(std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (bytes >= kHugePage)
    {
        // Aligned both ends, so that every page of the block can be a large one.
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (block != nullptr)
            (void)::madvise(block, rounded, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(bytes);
}

} // namespace Nimbo
