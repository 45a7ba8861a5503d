// Compiled configuration buffers come from disk or downloads: parsing any
// bytes must stay inside the buffer, and whatever parses must write back
// and parse again to the same tree shape.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Script/LuaConfigBuffer.h"

using namespace Nimbo;

namespace
{
std::size_t CountNodes(const LuaConfigNode* node)
{
    if (node == nullptr)
        return 0;
    std::size_t count = 1;
    for (const auto& element : node->mElements)
        count += CountNodes(element.mChild);
    for (const auto& entry : node->mEntries)
        count += CountNodes(entry.mChild);
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    LuaConfigImage image;
    if (!ParseConfigBuffer(data, static_cast<int>(size), image, nullptr))
        return 0;
    std::vector<_byte> out = {'L', 'U', 'C', '1', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    WriteConfigNode(*image.mRoot, out);
    LuaConfigImage again;
    if (!ParseConfigBuffer(out.data(), static_cast<int>(out.size()), again, nullptr) ||
        CountNodes(again.mRoot) != CountNodes(image.mRoot))
        __builtin_trap();
    return 0;
}
