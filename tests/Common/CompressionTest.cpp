/*
 * Tests of the compressed container, run once for zlib and once for LZMA. Every container starts
 * with a 20-byte header: 8 magic bytes, 8 method bytes (the LZMA properties, or a fixed sequence
 * for zlib) and the stored size, little-endian, at bytes 16 to 19. The tests cover in-memory
 * Compress and Decompress, the streaming CompressStream and DecompressStream through read and
 * write callbacks, the error lines written to the debug log, and in-place unpacking of files.
 * ChunkReader and MemoryWriter connect byte vectors to the callbacks, and LogCapture collects the
 * debug text the tests compare.
 */
#include <gtest/gtest.h>

#include <LzmaEnc.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Memory.h"
#include "Common/TestSupport.h"
#include "Platform/CompressedFile.h"
#include "Platform/File.h"

namespace Nimbo
{
namespace
{

using Bytes = std::vector<_byte>;

// Text-like data that compresses well, mixed with a pseudo-random stretch.
Bytes SampleData(std::size_t size, bool random = false)
{
    // With a fixed seed, every run gets the same bytes, so failures repeat.
    Bytes data;
    data.reserve(size);
    _dword seed = 0x12345678;
    int line = 0;
    while (data.size() < size)
    {
        if (random)
        {
            // Linear congruential step; keeping bits 16 to 23 of each state gives data that barely
            // compresses.
            seed = seed * 1103515245 + 12345;
            data.push_back(static_cast<_byte>(seed >> 16));
            continue;
        }
        // Numbered lines are not all alike, yet they compress well; the last line is cut to reach
        // exactly `size`.
        std::string text = "line " + std::to_string(line++) + ": the quick brown fox jumps over the lazy dog\n";
        for (char c : text)
            if (data.size() < size)
                data.push_back(static_cast<_byte>(c));
    }
    return data;
}

// Copies the bytes into a ByteBuffer, the type Compress and Decompress work on in place.
ByteBuffer BufferOf(const Bytes& bytes)
{
    ByteBuffer buffer;
    buffer.Assign(bytes.data(), static_cast<int>(bytes.size()), true);
    return buffer;
}

Bytes BytesOf(const ByteBuffer& buffer)
{
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

// Compresses a copy; EXPECT, not ASSERT, because this helper returns a value.
Bytes Packed(const Bytes& content, bool lzma)
{
    ByteBuffer buffer = BufferOf(content);
    EXPECT_TRUE(Compress(buffer, lzma));
    return BytesOf(buffer);
}

_dword StoredSize(const Bytes& container)
{
    // Reads bytes 16 to 19 little-endian; the top byte is widened to _dword before the shift by
    // 24, so a byte such as 0x80 gives 0x80000000 in unsigned arithmetic.
    return container[16] | container[17] << 8 | container[18] << 16 | static_cast<_dword>(container[19]) << 24;
}

// Writes the stored size in the same order, so a test can make the header claim more or fewer
// bytes than the stream holds.
void SetStoredSize(Bytes& container, _dword size)
{
    for (int i = 0; i < 4; ++i)
        container[16 + i] = static_cast<_byte>(size >> (8 * i));
}

// Restarts one unit past each hit, so overlapping matches count; used to require a failure line to
// appear exactly once.
int Occurrences(const std::u16string& text, const std::u16string& line)
{
    int count = 0;
    for (std::size_t at = text.find(line); at != std::u16string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// A reader that hands out at most `mChunk` bytes per call, and can fail.
struct ChunkReader
{
    const Bytes* mData;
    std::size_t mChunk;
    std::size_t mPosition = 0;
    // The largest size_t by default, so a reader that is not set up to fail never does.
    std::size_t mFailAt = static_cast<std::size_t>(-1);
    static bool Read(void* data, void* buffer, int* count)
    {
        ChunkReader* reader = static_cast<ChunkReader*>(data);
        // Refuses once the position has reached mFailAt; a read that starts below it still
        // succeeds, even if it crosses it.
        if (reader->mPosition >= reader->mFailAt)
            return false;
        std::size_t n = static_cast<std::size_t>(*count);
        n = std::min(n, reader->mChunk);
        // Limited by the request, the chunk size and what remains; at the end n is 0 and the call
        // still succeeds with count 0.
        n = std::min(n, reader->mData->size() - reader->mPosition);
        if (n > 0)
            std::memcpy(buffer, reader->mData->data() + reader->mPosition, n);
        reader->mPosition += n;
        *count = static_cast<int>(n);
        return true;
    }
};

// Runs the whole container through DecompressStream, `chunk` bytes per read at most; output is
// cleared first, so it holds only this decode.
bool Unpack(const Bytes& container, Bytes& output, std::size_t chunk = 65536)
{
    ChunkReader reader{&container, chunk};
    output.clear();
    MemoryWriter writer;
    writer.mBytes = &output;
    return DecompressStream(&ChunkReader::Read, &reader, &MemoryWriter::Write, &writer);
}

// Allocator pair for LzmaEncode, which takes an ISzAlloc with alloc and free callbacks.
void* TestAlloc(void*, size_t size)
{
    return ::operator new(size);
}
void TestFree(void*, void* address)
{
    ::operator delete(address);
}
ISzAlloc gTestAlloc = {&TestAlloc, &TestFree};

// Raw LZMA with a 4 KiB dictionary, so that streaming output wraps its window.
Bytes SmallDictionaryContainer(const Bytes& content)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 4096;
    // Room for the 20-byte header plus the content grown by a third and 128 bytes.
    Bytes container(kCompressedHeaderSize + content.size() + content.size() / 3 + 128);
    SizeT length = container.size() - kCompressedHeaderSize;
    CompressedHeader header;
    header.mLzma = true;
    header.mSize = static_cast<_dword>(content.size());
    // LzmaEncode writes its 5 property bytes straight into the header's property field.
    SizeT propertySize = 5;
    EXPECT_EQ(LzmaEncode(container.data() + kCompressedHeaderSize, &length, content.data(), content.size(), &props,
                         header.mProperties, &propertySize, 0, _null, &gTestAlloc, &gTestAlloc),
              SZ_OK);
    // The header is written after encoding because the properties come out of LzmaEncode.
    WriteCompressedHeader(header, container.data());
    // Trims the spare room down to header plus the encoded length.
    container.resize(kCompressedHeaderSize + length);
    return container;
}

class CompressionTest : public ::testing::TestWithParam<bool>
{
protected:
    bool Lzma() const
    {
        return GetParam();
    }
    // The debug line of a failed decode; for LZMA with code 6 it is "[ZQ] Decompress(7z) Error
    // Code : 6". The line is ASCII, so widening each char gives the UTF-16 text.
    std::u16string ExpectedLine(int code) const
    {
        std::string line =
            std::string(Lzma() ? "[ZQ] Decompress(7z) Error Code : " : "[ZQ] Decompress(Zip) Error Code : ") +
            std::to_string(code);
        return std::u16string(line.begin(), line.end());
    }

    Testing::LogCapture mCapture;
};

// Names the two instances Zlib (false) and Lzma (true).
INSTANTIATE_TEST_SUITE_P(Methods, CompressionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lzma" : "Zlib"; });

TEST_P(CompressionTest, RoundTripsAndWritesTheHeader)
{
    // Empty, one byte, small and over 64 KiB, each both as text and as random bytes.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(100), std::size_t(70000)})
        for (bool random : {false, true})
        {
            Bytes content = SampleData(size, random);
            ByteBuffer buffer = BufferOf(content);
            buffer.SetSourceName(u"pack.bin");
            ASSERT_TRUE(Compress(buffer, Lzma()));
            Bytes container = BytesOf(buffer);
            // Even empty input gives a full 20-byte header.
            ASSERT_GE(container.size(), 20u);
            EXPECT_TRUE(IsCompressed(container.data(), static_cast<int>(container.size())));
            EXPECT_EQ(std::memcmp(container.data(), kCompressedMagic, 8), 0);
            EXPECT_EQ(StoredSize(container), size);
            if (Lzma())
            {
                EXPECT_EQ(container[8], 0x5D); // lc 3, lp 0, pb 2
                // The three bytes after the five LZMA property bytes are zero.
                const _byte zeros[3] = {0, 0, 0};
                EXPECT_EQ(std::memcmp(container.data() + 13, zeros, 3), 0);
            }
            else
            {
                // The zlib method bytes are a fixed sequence, compared as they stand.
                const _byte method[8] = {0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2};
                EXPECT_EQ(std::memcmp(container.data() + 8, method, 8), 0);
            }

            // Decompress replaces the contents in place but keeps the source name, which the next
            // check reads.
            ASSERT_TRUE(Decompress(buffer)) << size;
            EXPECT_EQ(BytesOf(buffer), content) << size << (random ? " random" : " text");
            EXPECT_EQ(buffer.SourceName(), WideString(u"pack.bin"));

            Bytes streamed;
            // 777-byte reads make the streaming decoder work through many short reads.
            ASSERT_TRUE(Unpack(container, streamed, 777)) << size;
            EXPECT_EQ(streamed, content) << size;
        }
    // A successful run writes no debug output.
    EXPECT_EQ(mCapture.DebugText(), u"");
}

// Every LZMA container states the same properties, whatever the input size:
// lc 3, lp 0, pb 2 (0x5D) and a 16 MiB dictionary, little-endian.
TEST(CompressionLzmaTest, HeaderStatesTheFixedProperties)
{
    const _byte expected[5] = {0x5D, 0x00, 0x00, 0x00, 0x01};
    for (std::size_t size : {std::size_t(0), std::size_t(23), std::size_t(70000), std::size_t(200000)})
    {
        const Bytes content = SampleData(size);
        const Bytes packed = Packed(content, true);
        ASSERT_GE(packed.size(), 20u);
        EXPECT_EQ(Bytes(packed.begin() + 8, packed.begin() + 13), Bytes(expected, expected + 5)) << size;

        // The streaming compressor, given the size up front, must state the same five property
        // bytes.
        ChunkReader reader{&content, 5000};
        Bytes streamed;
        MemoryWriter writer;
        writer.mBytes = &streamed;
        ASSERT_TRUE(CompressStream(&ChunkReader::Read, &reader, &MemoryWriter::Write, &writer,
                                   static_cast<_dword>(size), true));
        ASSERT_GE(streamed.size(), 20u);
        EXPECT_EQ(Bytes(streamed.begin() + 8, streamed.begin() + 13), Bytes(expected, expected + 5)) << size;

        // Both decode under the stated dictionary.
        Bytes output;
        ASSERT_TRUE(Unpack(streamed, output, 1000)) << size;
        EXPECT_EQ(output, content) << size;
        ByteBuffer buffer = BufferOf(packed);
        ASSERT_TRUE(Decompress(buffer)) << size;
        EXPECT_EQ(BytesOf(buffer), content) << size;
    }
}

TEST_P(CompressionTest, LeavesContainersAndPlainDataAlone)
{
    // Compressing an existing container, even with the other method, succeeds and changes nothing.
    Bytes container = Packed(SampleData(500), Lzma());
    ByteBuffer again = BufferOf(container);
    EXPECT_TRUE(Compress(again, !Lzma()));
    EXPECT_EQ(BytesOf(again), container);

    Bytes plain = SampleData(500);
    ByteBuffer buffer = BufferOf(plain);
    // Data without the header passes through Decompress unchanged and counts as success.
    EXPECT_TRUE(Decompress(buffer));
    EXPECT_EQ(BytesOf(buffer), plain);

    // 19 bytes with the magic are not a container.
    Bytes shortOne(container.begin(), container.begin() + 19);
    EXPECT_FALSE(IsCompressed(shortOne.data(), 19));
    ByteBuffer shortBuffer = BufferOf(shortOne);
    EXPECT_TRUE(Decompress(shortBuffer));
    EXPECT_EQ(BytesOf(shortBuffer), shortOne);
}

TEST_P(CompressionTest, ZeroStoredSizeGivesEmptyBuffer)
{
    Bytes container = Packed(SampleData(500), Lzma());
    // A stored size of 0 gives an empty buffer, whatever stream follows the header.
    SetStoredSize(container, 0);
    ByteBuffer zero = BufferOf(container);
    EXPECT_TRUE(Decompress(zero));
    EXPECT_EQ(zero.Size(), 0);

    // A bare header stating 0 bytes is a whole (empty) container.
    Bytes header(container.begin(), container.begin() + 20);
    ByteBuffer bare = BufferOf(header);
    EXPECT_TRUE(Decompress(bare));
    EXPECT_EQ(bare.Size(), 0);

    Bytes streamed{1, 2, 3};
    EXPECT_TRUE(Unpack(header, streamed));
    EXPECT_TRUE(streamed.empty());
    EXPECT_EQ(mCapture.DebugText(), u"");
}

// Damaged containers fail with the library's code and leave the buffer as it
// was; the streaming decoder fails on them too.
TEST_P(CompressionTest, DamagedContainersFailWithTheLibraryCode)
{
    const Bytes content = SampleData(5000);
    const Bytes good = Packed(content, Lzma());
    // -999 marks a case that is not run for that method; the other field is the code expected in
    // the debug line.
    struct Case
    {
        const char* name;
        Bytes container;
        int zlibCode;
        int lzmaCode;
    };
    std::vector<Case> cases;
    // The last 12 bytes of the stream are cut off.
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 12), -3, 6});
    cases.push_back({"cut right after the header", Bytes(good.begin(), good.begin() + 20), -3, 6});
    Bytes longer = good;
    // Claims 1000 more bytes than the stream holds; run for LZMA only.
    SetStoredSize(longer, static_cast<_dword>(content.size() + 1000));
    cases.push_back({"stored size too large", longer, -999, 6});
    Bytes shorter = good;
    // Claims one byte fewer than the stream holds; run for zlib only.
    SetStoredSize(shorter, static_cast<_dword>(content.size() - 1));
    cases.push_back({"stored size too small", shorter, -5, -999});
    Bytes scrambled = good;
    // Flips bits in bytes 22 to 59, just past the header, inside the stream.
    for (std::size_t i = 22; i < 60; ++i)
        scrambled[i] ^= 0x5A;
    cases.push_back({"scrambled stream", scrambled, -3, -999});
    Bytes badProperties = good;
    // Changes the first LZMA property byte; the case is skipped for zlib.
    badProperties[8] = 225;
    cases.push_back({"bad properties", badProperties, -999, 4});

    for (const Case& c : cases)
    {
        const int code = Lzma() ? c.lzmaCode : c.zlibCode;
        if (code == -999)
            continue;
        // Cleared per case, so the line is counted only for this container.
        mCapture.Clear();
        ByteBuffer buffer = BufferOf(c.container);
        EXPECT_FALSE(Decompress(buffer)) << c.name;
        // A failed decode leaves the buffer as it was.
        EXPECT_EQ(BytesOf(buffer), c.container) << c.name;
        EXPECT_EQ(Occurrences(mCapture.DebugText(), ExpectedLine(code)), 1)
            << c.name << ": " << Testing::ToUtf8(mCapture.DebugText().c_str());

        Bytes streamed;
        EXPECT_FALSE(Unpack(c.container, streamed)) << c.name;
    }
}

TEST_P(CompressionTest, StoredSizeBeyondTheHeapLimitIsRefused)
{
    Bytes container = Packed(SampleData(100), Lzma());
    // A stored size of 0xFFFFFFF0 must be refused and logged, with each method's own code, and the
    // buffer left as it was.
    SetStoredSize(container, 0xFFFFFFF0u);
    ByteBuffer buffer = BufferOf(container);
    EXPECT_FALSE(Decompress(buffer));
    EXPECT_EQ(BytesOf(buffer), container);
    EXPECT_EQ(Occurrences(mCapture.DebugText(), ExpectedLine(Lzma() ? 2 : -4)), 1);
}

TEST_P(CompressionTest, StreamingStopsOnReadAndWriteFailures)
{
    // 300000 random bytes barely compress, so the container is large enough to fail partway
    // through.
    const Bytes content = SampleData(300000, true);
    const Bytes container = Packed(content, Lzma());

    ChunkReader failing{&container, 4096};
    // Reads succeed until half the container has been consumed.
    failing.mFailAt = container.size() / 2;
    Bytes output;
    MemoryWriter writer;
    writer.mBytes = &output;
    EXPECT_FALSE(DecompressStream(&ChunkReader::Read, &failing, &MemoryWriter::Write, &writer));

    ChunkReader reader{&container, 65536};
    output.clear();
    // An mLimit of 100000 is below the 300000 decoded bytes; DecompressStream must then return
    // false.
    writer.mLimit = 100000;
    EXPECT_FALSE(DecompressStream(&ChunkReader::Read, &reader, &MemoryWriter::Write, &writer));

    // A header cut short is a failed read.
    Bytes header(container.begin(), container.begin() + 12);
    // Only 12 bytes, fewer than the 20-byte header.
    EXPECT_FALSE(Unpack(header, output));
}

TEST_P(CompressionTest, CompressStreamWritesADecodableContainer)
{
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(200000)})
    {
        const Bytes content = SampleData(size);
        ChunkReader reader{&content, 5000};
        Bytes container;
        MemoryWriter writer;
        writer.mBytes = &container;
        ASSERT_TRUE(CompressStream(&ChunkReader::Read, &reader, &MemoryWriter::Write, &writer,
                                   static_cast<_dword>(size), Lzma()));
        if (!Lzma())
        {
            // For zlib the streamed container matches the in-memory one byte for byte; for LZMA it
            // is only checked by decoding it.
            EXPECT_EQ(container, Packed(content, false)) << size;
        }
        ByteBuffer buffer = BufferOf(container);
        ASSERT_TRUE(Decompress(buffer));
        EXPECT_EQ(BytesOf(buffer), content) << size;
    }

    // The reader must deliver the size written into the header.
    const Bytes content = SampleData(1000);
    ChunkReader reader{&content, 5000};
    Bytes container;
    MemoryWriter writer;
    writer.mBytes = &container;
    // The header would state 999 bytes while the reader delivers 1000, so CompressStream must
    // return false.
    EXPECT_FALSE(CompressStream(&ChunkReader::Read, &reader, &MemoryWriter::Write, &writer, 999, Lzma()));
}

TEST(CompressionStreamTest, LzmaWindowWrapsWhenTheDictionaryIsSmallerThanTheData)
{
    // 200000 bytes under a 4096-byte dictionary.
    const Bytes content = SampleData(200000);
    const Bytes container = SmallDictionaryContainer(content);
    // One-byte reads pass input to the decoder a byte at a time.
    for (std::size_t chunk : {std::size_t(1), std::size_t(1000), std::size_t(65536)})
    {
        Bytes output;
        ASSERT_TRUE(Unpack(container, output, chunk)) << chunk;
        EXPECT_EQ(output, content) << chunk;
    }
    ByteBuffer buffer = BufferOf(container);
    ASSERT_TRUE(Decompress(buffer));
    EXPECT_EQ(BytesOf(buffer), content);
}

TEST(CompressionStreamTest, MissingCallbacksAreRefused)
{
    Testing::LogCapture capture;
    int data = 0;
    // Each missing callback gives false and logs the text of the failed condition.
    EXPECT_FALSE(DecompressStream(_null, &data, &MemoryWriter::Write, &data));
    EXPECT_NE(capture.DebugText().find(u"readfunc != _null"), std::u16string::npos);
    EXPECT_FALSE(DecompressStream(&ChunkReader::Read, &data, &MemoryWriter::Write, _null));
    EXPECT_NE(capture.DebugText().find(u"writedata != _null"), std::u16string::npos);
}

class CompressionFileTest : public ::testing::Test
{
protected:
    Testing::TempFolder mFolder;
    Testing::LogCapture mCapture;
};

TEST_F(CompressionFileTest, IsCompressedFileReadsTheFirstTwentyBytes)
{
    // Only the first 20 bytes are written, enough for the check.
    Bytes container = Packed(SampleData(1000), false);
    WideString path = mFolder.Join(u"a.bin");
    ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), container.data(), 20));
    EXPECT_TRUE(IsCompressedFile(path.Text()));
    // 19 bytes are too short for a header, so the file is not a container.
    ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), container.data(), 19));
    EXPECT_FALSE(IsCompressedFile(path.Text()));
    // A missing file is reported as not compressed.
    EXPECT_FALSE(IsCompressedFile(mFolder.Join(u"missing.bin").Text()));
}

TEST_F(CompressionFileTest, DecompressFileInPlaceReplacesTheFile)
{
    // Both methods, with 150000 bytes of text.
    for (bool lzma : {false, true})
    {
        const Bytes content = SampleData(150000);
        Bytes container = Packed(content, lzma);
        WideString path = mFolder.Join(u"pack.bin");
        ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), container.data(), static_cast<int>(container.size())));
        EXPECT_TRUE(DecompressFileInPlace(path.Text()));
        EXPECT_EQ(Testing::ReadFileBytes(path.Text()), content);
        // The unpack leaves no "pack.bin.tmp" file next to the target.
        EXPECT_FALSE(FileExists(mFolder.Join(u"pack.bin.tmp").Text()));

        // Not a container any more: nothing to do.
        EXPECT_TRUE(DecompressFileInPlace(path.Text()));
        EXPECT_EQ(Testing::ReadFileBytes(path.Text()), content);
    }
}

TEST_F(CompressionFileTest, FailedUnpackLeavesTheFileAndNoTemporary)
{
    // An LZMA container cut in two places, then unpacked in place.
    const Bytes container = Packed(SampleData(150000), true);
    struct Case
    {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {"cut in the stream", container.size() - 100},
        {"cut right after the header", 20},
    };
    for (const Case& c : cases)
    {
        mCapture.Clear();
        const Bytes cut(container.begin(), container.begin() + static_cast<std::ptrdiff_t>(c.length));
        WideString path = mFolder.Join(u"broken.bin");
        ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), cut.data(), static_cast<int>(cut.size())));
        EXPECT_FALSE(DecompressFileInPlace(path.Text())) << c.name;
        EXPECT_EQ(Testing::ReadFileBytes(path.Text()), cut) << c.name;
        EXPECT_FALSE(FileExists(mFolder.Join(u"broken.bin.tmp").Text())) << c.name;
        // Both cuts log LZMA code 6, and the file stays as it was.
        EXPECT_NE(mCapture.DebugText().find(u"[ZQ] Decompress(7z) Error Code : 6"), std::u16string::npos) << c.name;
    }
}

} // namespace
} // namespace Nimbo
