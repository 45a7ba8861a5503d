// Arbitrary bytes through the readers of downloaded loader data: the block
// list and the loader package. The block list read back from its own file
// form must give the same records, and the lookup must agree with the
// reader on the first record of every digest. The package reader must either
// leave the buffer as it was or give exactly the stated size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/BlockList.h"
#include "Common/Compression.h"
#include "Common/Endian.h"
#include "Common/LoaderPackage.h"
#include "Common/Memory.h"
#include "FuzzSupport.h"

using namespace Nimbo;

namespace
{

void CheckBlockList(const uint8_t* data, size_t size)
{
    const std::vector<BlockListRecord> records = ReadBlockList(data, size);
    const std::string file = WriteBlockList(records);
    const std::vector<BlockListRecord> again = ReadBlockList(file.data(), file.size());
    if (again.size() != records.size())
        __builtin_trap();
    for (size_t i = 0; i < records.size(); ++i)
        if (again[i].mDigest != records[i].mDigest || again[i].mMessage != records[i].mMessage)
            __builtin_trap();

    for (size_t i = 0; i < records.size() && i < 16; ++i)
    {
        WideString message;
        if (!FindBlockListMatch(data, size, records[i].mDigest, message))
            __builtin_trap();
        size_t first = 0;
        while (records[first].mDigest != records[i].mDigest)
            ++first;
        if (message != records[first].mMessage)
            __builtin_trap();
    }
}

void CheckPackage(const uint8_t* data, size_t size)
{
    ByteBuffer buffer;
    buffer.Assign(data, static_cast<int>(size), true);
    if (!UnpackLoaderPackage(buffer))
    {
        if (buffer.Size() != static_cast<int>(size) || (size > 0 && std::memcmp(buffer.Data(), data, size) != 0))
            __builtin_trap(); // a refusal leaves the input as it was
        return;
    }
    CompressedHeader header;
    if (ReadCompressedHeader(data, static_cast<int>(size), header) &&
        static_cast<_dword>(buffer.Size()) != header.mSize)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SilenceEngineLogs();
    CheckBlockList(data, size);
    CheckPackage(data, size);

    // Reach the container decoders without guessing the magic: the input
    // behind a container header: the first byte's top bit picks the method,
    // the first three bytes give the stored size.
    if (size >= 4)
    {
        std::vector<_byte> container(kCompressedHeaderSize + size - 4);
        CompressedHeader header;
        header.mLzma = (data[0] & 0x80) != 0;
        header.mProperties[0] = 0x5D;
        WriteLittle32(header.mProperties + 1, 1u << 16);
        header.mSize = ReadLittle32(data) & 0x00FFFFFF;
        WriteCompressedHeader(header, container.data());
        if (size > 4)
            std::memcpy(container.data() + kCompressedHeaderSize, data + 4, size - 4);
        CheckPackage(container.data(), container.size());
    }
    return 0;
}
