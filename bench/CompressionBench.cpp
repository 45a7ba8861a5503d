// The compressed container against the libraries it wraps, on the same data
// in the same run:
//   compression.zlib_compress        Compress (zlib)      vs zlib compress()
//   compression.zlib_decompress      Decompress (zlib)    vs zlib uncompress()
//   compression.zlib_stream          DecompressStream     vs zlib uncompress()
//   compression.lzma_decompress      Decompress (LZMA)    vs the SDK's LzmaDecode()
//   compression.lzma_stream          DecompressStream     vs the SDK's LzmaDecode()
// The data is 8 MiB of word salad (about 3:1 with zlib). Copying the input
// into a fresh buffer is excluded from the timings: the container functions
// work in place, the references write to a separate block.
#include <benchmark/benchmark.h>

#include <LzmaDec.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/Compression.h"
#include "Common/Memory.h"

using namespace Nimbo;

namespace
{

// Size of the generated input, 8 MiB; it is also the uncompressed byte count that every case
// reports and the exact output size the reference decoders are given.
constexpr std::size_t kDataSize = 8 << 20;

// Built once, on first use, from a fixed seed, so every case and every run works on the same
// bytes.
const std::vector<_byte>& Data()
{
    static const std::vector<_byte> data = [] {
        static const char* const kWords[] = {"launcher", "server", "player", "texture", "archive", "digest", "stream",
                                             "window",   "loader", "update", "the",     "of",      "and",    "resource",
                                             "cache",    "script", "frame",  "button",  "skin",    "page"};
        std::vector<_byte> bytes;
        bytes.reserve(kDataSize);
        _dword seed = 0x2545F491;
        while (bytes.size() < kDataSize)
        {
            // Linear congruential step; different bit ranges of the one state pick the word, the
            // separator and whether a digit follows, so those choices are not locked to each
            // other.
            seed = seed * 1664525 + 1013904223;
            const char* word = kWords[(seed >> 16) % 20];
            bytes.insert(bytes.end(), word, word + std::strlen(word));
            // Roughly one separator in seven is a newline, the rest spaces.
            bytes.push_back((seed >> 8) % 7 == 0 ? '\n' : ' ');
            if ((seed >> 4) % 5 == 0)
                bytes.push_back(static_cast<_byte>('0' + (seed >> 24) % 10));
        }
        // The last word usually overshoots the target, so the buffer is cut back to exactly
        // kDataSize.
        bytes.resize(kDataSize);
        return bytes;
    }();
    return data;
}

// Compressed containers cached per algorithm (index 0 zlib, 1 LZMA) and built on the first
// request, so compression time never falls inside a decompression case.
const std::vector<_byte>& Container(bool lzma)
{
    static std::vector<_byte> containers[2];
    std::vector<_byte>& container = containers[lzma ? 1 : 0];
    if (container.empty())
    {
        ByteBuffer buffer;
        buffer.Assign(Data().data(), static_cast<int>(Data().size()), true);
        Compress(buffer, lzma);
        container.assign(buffer.Data(), buffer.Data() + buffer.Size());
    }
    return container;
}

// Every case counts the uncompressed size per iteration, including compression and the reference
// cases, so the byte rates of a pair compare directly; 100 iterations report 800 MiB.
void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDataSize));
}

void ZlibCompressOurs(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // A fresh buffer each iteration, because Compress replaces the buffer's content with its
        // output.
        ByteBuffer buffer;
        buffer.Assign(Data().data(), static_cast<int>(Data().size()), true);
        state.ResumeTiming();
        Compress(buffer, false);
        benchmark::DoNotOptimize(buffer.Data());
    }
    SetBytes(state);
}

void ZlibCompressReference(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Output bound of the input plus a third plus 128 bytes; unlike the container case, the
        // allocation and free here are inside the timed loop.
        uLongf length = static_cast<uLongf>(kDataSize + kDataSize / 3 + 128);
        _byte* out = static_cast<_byte*>(std::malloc(length));
        compress(out, &length, Data().data(), static_cast<uLong>(kDataSize));
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetBytes(state);
}

void DecompressOurs(benchmark::State& state, bool lzma)
{
    const std::vector<_byte>& container = Container(lzma);
    for (auto _ : state)
    {
        state.PauseTiming();
        ByteBuffer buffer;
        // Decompress overwrites the buffer in place, so each iteration needs its own copy of the
        // container.
        buffer.Assign(container.data(), static_cast<int>(container.size()), true);
        state.ResumeTiming();
        Decompress(buffer);
        benchmark::DoNotOptimize(buffer.Data());
    }
    SetBytes(state);
}

// Sink for DecompressStream that only counts the bytes handed to it and reports success for each
// chunk, so the case times decoding and not storing the output.
struct NullWriter
{
    std::size_t mTotal = 0;
    static bool Write(void* data, const void*, int* count)
    {
        static_cast<NullWriter*>(data)->mTotal += static_cast<std::size_t>(*count);
        return true;
    }
};

void StreamOurs(benchmark::State& state, bool lzma)
{
    // No paused setup here: the reader only walks the cached container and never changes it.
    const std::vector<_byte>& container = Container(lzma);
    for (auto _ : state)
    {
        MemoryReader reader;
        reader.mData = container.data();
        reader.mSize = container.size();
        NullWriter writer;
        DecompressStream(&MemoryReader::Read, &reader, &NullWriter::Write, &writer);
        benchmark::DoNotOptimize(writer.mTotal);
    }
    SetBytes(state);
}

void ZlibUncompressReference(benchmark::State& state)
{
    const std::vector<_byte>& container = Container(false);
    for (auto _ : state)
    {
        // The exact uncompressed size is known, since the input is fixed.
        uLongf length = static_cast<uLongf>(kDataSize);
        _byte* out = static_cast<_byte*>(std::malloc(length));
        // The container header is skipped so zlib sees only the stream that follows it.
        uncompress(out, &length, container.data() + kCompressedHeaderSize,
                   static_cast<uLong>(container.size() - kCompressedHeaderSize));
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetBytes(state);
}

// Plain malloc/free adapters for the SDK's ISzAlloc; the first argument, the allocator itself, is
// not needed.
void* SdkAlloc(void*, size_t size)
{
    return std::malloc(size);
}
void SdkFree(void*, void* address)
{
    std::free(address);
}
ISzAlloc gSdkAlloc = {&SdkAlloc, &SdkFree};

void LzmaDecodeReference(benchmark::State& state)
{
    const std::vector<_byte>& container = Container(true);
    for (auto _ : state)
    {
        SizeT length = kDataSize;
        SizeT inLength = container.size() - kCompressedHeaderSize;
        _byte* out = static_cast<_byte*>(std::malloc(length));
        ELzmaStatus status;
        // The LZMA properties are read from inside the container header at offset 8, and the
        // stream after the header is decoded in one call.
        LzmaDecode(out, &length, container.data() + kCompressedHeaderSize, &inLength, container.data() + 8,
                   LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &gSdkAlloc);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetBytes(state);
}

// Registration runs during static initialization through the lambda; each "@" name is the
// reference paired with the case before it, and the stream cases share the decompression
// references.
const int kRegistered = [] {
    benchmark::RegisterBenchmark("compression.zlib_compress", ZlibCompressOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.zlib_compress@zlib_compress", ZlibCompressReference)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.zlib_decompress", DecompressOurs, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.zlib_decompress@zlib_uncompress", ZlibUncompressReference)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.zlib_stream", StreamOurs, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.zlib_stream@zlib_uncompress", ZlibUncompressReference)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.lzma_decompress", DecompressOurs, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.lzma_decompress@LzmaDecode", LzmaDecodeReference)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.lzma_stream", StreamOurs, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compression.lzma_stream@LzmaDecode", LzmaDecodeReference)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
