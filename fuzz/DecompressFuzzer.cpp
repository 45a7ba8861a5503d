// Arbitrary bytes through the container decoders, in memory and streaming,
// with both methods. The input is tried as it is and, so that the decoders
// are reached without first guessing the magic, behind a header built from
// its first bytes (method, LZMA properties and a stored size of the fuzzer's
// choice). When both decoders accept the same container they must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/Compression.h"
#include "Common/EngineContext.h"
#include "Common/Memory.h"

using namespace Nimbo;

namespace
{

void Quiet(const _char*) {}

// Hands out the input in pieces of a size the fuzzer picks.
struct PieceReader
{
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition;
    size_t mPiece;
    static bool Read(void* data, void* buffer, int* count)
    {
        PieceReader* reader = static_cast<PieceReader*>(data);
        size_t n = static_cast<size_t>(*count);
        if (n > reader->mPiece)
            n = reader->mPiece;
        if (n > reader->mSize - reader->mPosition)
            n = reader->mSize - reader->mPosition;
        if (n > 0)
            std::memcpy(buffer, reader->mData + reader->mPosition, n);
        reader->mPosition += n;
        *count = static_cast<int>(n);
        return true;
    }
};

void Check(const uint8_t* data, size_t size, size_t piece)
{
    ByteBuffer buffer;
    buffer.Assign(data, static_cast<int>(size), true);
    const bool inMemory = Decompress(buffer);
    if (!inMemory && (buffer.Size() != static_cast<int>(size) || std::memcmp(buffer.Data(), data, size) != 0))
        __builtin_trap(); // a failure must leave the input as it was

    PieceReader reader = {data, size, 0, piece};
    std::vector<_byte> output;
    MemoryWriter writer;
    writer.mBytes = &output;
    writer.mLimit = 64 << 20;
    const bool streamed = DecompressStream(&PieceReader::Read, &reader, &MemoryWriter::Write, &writer);

    if (inMemory && streamed && IsCompressed(data, static_cast<int>(size)))
    {
        if (output.size() != static_cast<size_t>(buffer.Size()) ||
            (buffer.Size() > 0 && std::memcmp(output.data(), buffer.Data(), output.size()) != 0))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool quiet = [] {
        GetEngineContext().mDebugOutput = &Quiet;
        return true;
    }();
    (void)quiet;

    const size_t piece = size > 0 ? 1 + data[size - 1] * 301 : 65536;
    Check(data, size, piece);

    if (size < 10)
        return 0;
    // Built header: byte 0 picks the method, bytes 1-5 are the LZMA
    // properties, bytes 6-9 the stored size; the rest is the stream.
    std::vector<_byte> container(kCompressedHeaderSize + size - 10);
    CompressedHeader header;
    header.mLzma = (data[0] & 1) != 0;
    std::memcpy(header.mProperties, data + 1, 5);
    header.mSize = static_cast<_dword>(data[6]) | static_cast<_dword>(data[7]) << 8 |
                   static_cast<_dword>(data[8]) << 16 | static_cast<_dword>(data[9]) << 24;
    WriteCompressedHeader(header, container.data());
    if (size > 10)
        std::memcpy(container.data() + kCompressedHeaderSize, data + 10, size - 10);
    Check(container.data(), container.size(), piece);
    return 0;
}
