// Runs the nimbo-tool executable next to this test program (see ToolRunner.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Tools/ToolRunner.h"

namespace Nimbo
{
namespace
{

using Bytes = std::vector<unsigned char>;

// The output is the same on every run. 4096-byte blocks alternate: even blocks repeat the 23
// letters a to w, and odd blocks are LCG noise. Bytes 0-4095 are letters and 4096-8191 are noise.
Bytes SampleData(std::size_t size)
{
    Bytes data(size);
    _dword seed = 0xC0FFEE;
    for (std::size_t i = 0; i < size; ++i)
    {
        seed = seed * 1103515245 + 12345;
        // Half text-like, half noise, so both methods have work to do.
        data[i] = (i / 4096) % 2 ? static_cast<unsigned char>(seed >> 16) : static_cast<unsigned char>('a' + i % 23);
    }
    return data;
}

// Writes the digest in the usual MD5 hex order: each 32-bit word low byte first, and each byte
// high nibble first. The word 0x04030201 becomes "01020304".
std::string UsualMd5Hex(const Digest128& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (_dword word : digest.mWords)
        for (int i = 0; i < 4; ++i)
        {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    return text;
}

class NimboToolTest : public ::testing::Test
{
protected:
    std::string PathOf(const _char* name) const
    {
        return Testing::ToUtf8(mFolder.Join(name).Text());
    }
    WideString Join(const _char* name) const
    {
        return mFolder.Join(name);
    }
    void WriteFile(const _char* name, const Bytes& bytes) const
    {
        ASSERT_TRUE(Testing::WriteFileBytes(mFolder.Join(name).Text(), bytes.data(), static_cast<int>(bytes.size())));
    }
    Testing::ToolResult Run(const std::vector<std::string>& arguments) const
    {
        // Arguments reach the tool as given, including the command name.
        return Testing::RunTool(arguments, mFolder);
    }

    Testing::TempFolder mFolder;
};

TEST_F(NimboToolTest, ToolSitsNextToTheTests)
{
    // Every other test depends on the executable being found at ToolPath.
    ASSERT_TRUE(FileExists(Testing::ToolPath().Text())) << Testing::ToUtf8(Testing::ToolPath().Text());
}

TEST_F(NimboToolTest, DigestPrintsTheEngineDigestTextAndStandardMd5)
{
    // 64 000 bytes end on a block boundary, where the two digests differ;
    // 200 000 bytes span several 64 KiB chunks.
    for (std::size_t size : {std::size_t(0), std::size_t(3), std::size_t(64000), std::size_t(200000)})
    {
        const Bytes data = SampleData(size);
        WriteFile(u"data.bin", data);
        Testing::ToolResult digest = Run({"digest", PathOf(u"data.bin")});
        EXPECT_EQ(digest.mExitCode, 0) << digest.mErr;
        // The engine digest text must match the in-process EngineDigest, and --md5 must match
        // standard MD5; these are the two algorithms the sizes above tell apart.
        EXPECT_EQ(digest.mOut, Testing::ToUtf8(DigestText(EngineDigest(_null, data.data(), size)).Text()) + "\n")
            << size;

        Testing::ToolResult md5 = Run({"digest", "--md5", PathOf(u"data.bin")});
        EXPECT_EQ(md5.mExitCode, 0) << md5.mErr;
        EXPECT_EQ(md5.mOut, UsualMd5Hex(Md5(data.data(), size)) + "\n") << size;
    }
}

TEST_F(NimboToolTest, ContainerRoundTripsWithBothMethods)
{
    const Bytes data = SampleData(300000);
    WriteFile(u"data.bin", data);
    for (const char* method : {"--zlib", "--lzma"})
    {
        Testing::ToolResult packed =
            Run({"container", "compress", PathOf(u"data.bin"), method, "-o", PathOf(u"data.nzc")});
        ASSERT_EQ(packed.mExitCode, 0) << packed.mErr;
        const Bytes container = Testing::ReadFileBytes(Join(u"data.nzc").Text());

        // The launcher's in-memory decoder reads what the tool wrote.
        ByteBuffer buffer;
        buffer.Assign(container.data(), static_cast<int>(container.size()), true);
        // Decompress works in place: on success the buffer holds the plain bytes.
        ASSERT_TRUE(Decompress(buffer)) << method;
        EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + buffer.Size()), data) << method;
        // Byte 15 of the container is zero exactly when --lzma was chosen.
        EXPECT_EQ(container[15] == 0, std::string(method) == "--lzma");

        Testing::ToolResult unpacked = Run({"container", "decompress", PathOf(u"data.nzc"), "-o", PathOf(u"out.bin")});
        ASSERT_EQ(unpacked.mExitCode, 0) << unpacked.mErr;
        EXPECT_EQ(Testing::ReadFileBytes(Join(u"out.bin").Text()), data) << method;

        Testing::ToolResult info = Run({"container", "info", PathOf(u"data.nzc")});
        EXPECT_EQ(info.mExitCode, 0);
        // "stored size" reports the size of the plain data, 300000.
        EXPECT_NE(info.mOut.find("stored size: 300000"), std::string::npos) << info.mOut;

        // This step runs last in the loop because it turns data.nzc into plain bytes. The next
        // round's compress writes the file anew.
        Testing::ToolResult inPlace = Run({"container", "decompress", PathOf(u"data.nzc"), "--in-place"});
        ASSERT_EQ(inPlace.mExitCode, 0) << inPlace.mErr;
        EXPECT_EQ(Testing::ReadFileBytes(Join(u"data.nzc").Text()), data) << method;
    }

    // The zlib container is byte for byte what the launcher's Compress writes.
    ASSERT_EQ(Run({"container", "compress", PathOf(u"data.bin"), "--zlib", "-o", PathOf(u"z.nzc")}).mExitCode, 0);
    ByteBuffer buffer;
    buffer.Assign(data.data(), static_cast<int>(data.size()), true);
    ASSERT_TRUE(Compress(buffer, false));
    // For zlib the tool must produce byte-for-byte what Compress(buffer, false) gives in-process.
    EXPECT_EQ(Testing::ReadFileBytes(Join(u"z.nzc").Text()), Bytes(buffer.Data(), buffer.Data() + buffer.Size()));
}

TEST_F(NimboToolTest, BadInputFailsClearlyAndLeavesNoOutput)
{
    const Bytes data = SampleData(100000);
    WriteFile(u"plain.bin", data);
    ByteBuffer buffer;
    buffer.Assign(data.data(), static_cast<int>(data.size()), true);
    ASSERT_TRUE(Compress(buffer, true));
    // The container built in-process, cut short by its last 50 bytes, serves as the damaged input.
    Bytes damaged(buffer.Data(), buffer.Data() + buffer.Size() - 50);
    WriteFile(u"damaged.nzc", damaged);
    // Only the header of a container that states 100000 bytes.
    const Bytes headerOnly(buffer.Data(), buffer.Data() + 20);
    WriteFile(u"header.nzc", headerOnly);

    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const std::string missing = PathOf(u"missing.bin");
    const std::string out = PathOf(u"out.bin");
    // Exit 1 means a file that cannot be opened or decoded, and exit 2 a bad command line;
    // failures of --in-place must say the file is "unchanged".
    const Case cases[] = {
        {{"digest", missing}, 1, "cannot open"},
        {{"digest"}, 2, "exactly one FILE"},
        {{"container", "decompress", PathOf(u"plain.bin"), "-o", out}, 1, "not a compressed container"},
        {{"container", "decompress", PathOf(u"damaged.nzc"), "-o", out}, 1, "damaged"},
        {{"container", "decompress", PathOf(u"damaged.nzc"), "--in-place"}, 1, "unchanged"},
        {{"container", "decompress", PathOf(u"header.nzc"), "-o", out}, 1, "damaged"},
        {{"container", "decompress", PathOf(u"header.nzc"), "--in-place"}, 1, "unchanged"},
        {{"container", "compress", missing, "-o", out}, 1, "cannot open"},
        {{"container", "compress", PathOf(u"plain.bin")}, 2, "needs -o OUT"},
        {{"container", "compress", PathOf(u"plain.bin"), "--lzma", "--zlib", "-o", out}, 2, "one of"},
        {{"container", "compress", PathOf(u"plain.bin"), "-o", PathOf(u"plain.bin")}, 2, "differ"},
        {{"container", "squash", PathOf(u"plain.bin")}, 2, "unknown container action"},
        {{"container", "compress", PathOf(u"plain.bin"), "--fast"}, 2, "unknown option"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Case& c : cases)
    {
        Testing::ToolResult result = Run(c.arguments);
        EXPECT_EQ(result.mExitCode, c.exitCode) << c.arguments[0] << " " << result.mErr;
        EXPECT_NE(result.mErr.find(c.message), std::string::npos) << result.mErr;
        // No case leaves out.bin behind, so a failed decompress writes no partial output.
        EXPECT_FALSE(FileExists(Join(u"out.bin").Text())) << c.message;
    }
    // The damaged container is left as it was, and the decoder's code shows.
    EXPECT_EQ(Testing::ReadFileBytes(Join(u"damaged.nzc").Text()), damaged);
    EXPECT_EQ(Testing::ReadFileBytes(Join(u"header.nzc").Text()), headerOnly);
    Testing::ToolResult result = Run({"container", "decompress", PathOf(u"damaged.nzc"), "-o", out});
    // The decoder's own error message reaches standard error as it stands.
    EXPECT_NE(result.mErr.find("[ZQ] Decompress(7z) Error Code : 6"), std::string::npos) << result.mErr;
}

TEST_F(NimboToolTest, HelpForEveryCommand)
{
    Testing::ToolResult overview = Run({"--help"});
    EXPECT_EQ(overview.mExitCode, 0);
    EXPECT_NE(overview.mOut.find("digest"), std::string::npos);
    EXPECT_NE(overview.mOut.find("container"), std::string::npos);

    for (const char* command : {"digest", "container"})
    {
        Testing::ToolResult help = Run({command, "--help"});
        EXPECT_EQ(help.mExitCode, 0) << command;
        // find returning 0 means the command's usage line opens its help text.
        EXPECT_EQ(help.mOut.find(std::string("usage: nimbo-tool ") + command), 0u) << help.mOut;
    }
    // Running with no arguments at all is a usage error.
    EXPECT_EQ(Run({}).mExitCode, 2);
}

} // namespace
} // namespace Nimbo
