// The engine's compressed container: a 20-byte header in front of a zlib or a
// raw LZMA stream. Downloads, archive entries and files unpacked in place use
// it.
//
//   offset size field (integers little-endian)
//     0     8   magic F7 F4 E4 C8 CA D7 D5 C2
//     8     8   LZMA: the 5 property bytes and 3 zero bytes;
//               zlib: D4 D4 C2 C3 E1 CE CB C2
//    16     4   size of the uncompressed data
//    20     …   the stream (raw LZMA without a header of its own, or what
//               zlib's compress writes)
//
// Byte 15 tells the method: 0 is LZMA, anything else zlib.
//
// Every failure logs "[ZQ] Compress(7z|Zip) Error Code : %d" or
// "[ZQ] Decompress(7z|Zip) Error Code : %d" with the library's code (trace
// channel, and the error channel when it has its own sink) and returns false
// with the input left as it was. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Memory.h"
#include "Common/Types.h"

namespace Nimbo
{

constexpr int kCompressedHeaderSize = 20;
extern const _byte kCompressedMagic[8];

// The header fields, read from at least kCompressedHeaderSize bytes.
struct CompressedHeader
{
    bool mLzma = false;
    _byte mProperties[5] = {};
    _dword mSize = 0;
};
bool ReadCompressedHeader(const void* bytes, int size, CompressedHeader& header);
void WriteCompressedHeader(const CompressedHeader& header, _byte out[kCompressedHeaderSize]);

// More than 19 bytes that start with the magic.
bool IsCompressed(const void* bytes, int size);

// Replaces the buffer's content with a container of it (LZMA with level 9,
// dictionary 16 MiB, lc 3, lp 0, pb 2, fb 32; zlib at the default level). A
// buffer that is already a container is left alone: true.
bool Compress(ByteBuffer& buffer, bool useLzma);

// Replaces a container with its content. Anything that is not a container is
// left alone: true. A stored size of 0 gives an empty buffer; a stored size
// above 0 with nothing after the header is a cut-off container and fails.
// Otherwise the stream must produce the stored size or end properly before
// it (zlib's stream end, an LZMA end mark); the output then holds what was
// produced. The output grows with what the stream really produces, so a
// forged stored size costs no more memory than the data it comes with.
bool Decompress(ByteBuffer& buffer);

// Streaming callbacks. A read function receives the wanted count in *count
// and sets the count read (0 at the end of the input); a write function
// writes *count bytes (and may set how many it wrote). Returning false stops
// the work, which then fails.
using StreamReadFunction = bool (*)(void* data, void* buffer, int* count);
using StreamWriteFunction = bool (*)(void* data, const void* buffer, int* count);

// Unpacks a container from a reader to a writer in 64 KiB blocks, in memory
// bounded by the stream's needs (zlib's 32 KiB window, an LZMA dictionary no
// larger than the stored size). Succeeds when the stream ends properly: zlib's
// stream end, or the LZMA output reaching the stored size (or its end mark).
// Running out of input before that is a failure, and so is zlib output beyond
// the stored size. A stored size of 0 writes nothing and succeeds; a stored
// size above 0 with nothing after the header fails, as Decompress does.
bool DecompressStream(StreamReadFunction readFunction, void* readData, StreamWriteFunction writeFunction,
                      void* writeData);

// Packs `size` bytes from a reader into a container of the same format and
// settings as Compress, writing as it goes, for data too large to hold. The
// reader must deliver exactly `size` bytes.
bool CompressStream(StreamReadFunction readFunction, void* readData, StreamWriteFunction writeFunction, void* writeData,
                    _dword size, bool useLzma);

// Memory adapters for the streaming functions.
struct MemoryReader
{
    const _byte* mData = _null;
    std::size_t mSize = 0;
    std::size_t mPosition = 0;
    static bool Read(void* data, void* buffer, int* count);
};
struct MemoryWriter
{
    std::vector<_byte>* mBytes = _null;
    // Refuses to grow beyond this many bytes (write fails).
    int mLimit = 0x7FFFFFFE;
    static bool Write(void* data, const void* buffer, int* count);
};

} // namespace Nimbo
