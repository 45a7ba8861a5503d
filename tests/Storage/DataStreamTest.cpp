/*
 * Tests data streams created over a StorageCore that counts live streams. Memory streams are sized
 * by their first write, and reference counting ends with a leak report. The tests also cover
 * compressed-header detection, a disk stream taking over an open File, and pack streams whose
 * stored bytes are partly enciphered and read back with the core's resource key. Most tests finish
 * by checking that the live-stream count has returned to zero.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Common/Compression.h"
#include "Platform/File.h"
#include "Storage/PackFile.h"
#include "Storage/ResourceName.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

TEST(DataStream, MemStreamIsSizedByItsFirstWriteAndNeverGrows)
{
    StorageCore core;
    IDataStream* stream = new MemStream(&core, u"Data\\Item.BIN", 0, Digest128());
    // The name is stored lowercased, so "Data\\Item.BIN" becomes "data\\item.bin". With length 0
    // there is no buffer yet.
    EXPECT_EQ(stream->GetName(), WideString(u"data\\item.bin"));
    EXPECT_EQ(stream->GetBuffer(), nullptr);
    const _byte ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    _byte out[10] = {};
    EXPECT_FALSE(stream->Read(out, 1, 0));
    // The first write fixes the length at 10.
    ASSERT_TRUE(stream->Write(ten, 10, 0));
    EXPECT_EQ(stream->GetLength(), 10u);
    // A write at offset 10 would grow the stream and is refused. Reading 2 bytes at 9 would end at
    // 11, past 10, and is also refused.
    EXPECT_FALSE(stream->Write(ten, 1, 10));
    EXPECT_FALSE(stream->Read(out, 2, 9));
    ASSERT_TRUE(stream->Read(out, 10, 0));
    EXPECT_EQ(0, std::memcmp(out, ten, 10));

    // WriteAll refills with another length.
    ByteBuffer three;
    three.Assign("abc", 3, true);
    // WriteAll replaces the content, so the length becomes 3.
    ASSERT_TRUE(stream->WriteAll(three, false));
    EXPECT_EQ(stream->GetLength(), 3u);
    EXPECT_EQ(core.LiveStreams(), 1);
    // Releasing the last reference returns true and sets the caller's pointer to null.
    EXPECT_TRUE(ReleaseStream(stream));
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(core.LiveStreams(), 0);
}

TEST(DataStream, ReferenceCountingAndLeakReport)
{
    StorageCore core;
    IDataStream* first = new MemStream(&core, u"a", 4, Digest128());
    // The second handle refers to the same stream. Releasing it returns false because the first
    // handle still holds a reference.
    IDataStream* second = AddRefStream(first);
    EXPECT_FALSE(ReleaseStream(second));
    EXPECT_EQ(core.LiveStreams(), 1);
    IDataStream* none = nullptr;
    // Releasing a null pointer returns false.
    EXPECT_FALSE(ReleaseStream(none));
    {
        LogCapture capture;
        // With one stream alive, the report logs a caution and a rule of 76 dashes.
        ReportStreamLeaks(core.LiveStreams());
        const std::u16string text = capture.DebugText();
        EXPECT_NE(text.find(u"[RD] Caution! DataStream leaks : 1"), std::u16string::npos);
        EXPECT_NE(text.find(std::u16string(76, u'-')), std::u16string::npos);
    }
    EXPECT_TRUE(ReleaseStream(first));
    LogCapture capture;
    ReportStreamLeaks(core.LiveStreams());
    EXPECT_NE(capture.DebugText().find(u"[RD] Congratulations! No data stream leaks!"), std::u16string::npos);
}

TEST(DataStream, IsCompressedNeedsAWholeHeader)
{
    StorageCore core;
    ByteBuffer packed;
    std::vector<_byte> plain = Pattern(300, 1);
    packed.Assign(plain.data(), 300, true);
    // The container of 300 pattern bytes is written whole below, and then only in part.
    ASSERT_TRUE(Compress(packed, false));

    MemStream whole(&core, u"z", 0, Digest128());
    ASSERT_TRUE(whole.Write(packed.Data(), static_cast<_dword>(packed.Size()), 0));
    EXPECT_TRUE(whole.IsCompressed());
    ByteBuffer out;
    ASSERT_TRUE(whole.ReadAll(out, true));
    ASSERT_EQ(out.Size(), 300);
    EXPECT_EQ(0, std::memcmp(out.Data(), plain.data(), 300));

    MemStream shortStream(&core, u"s", 0, Digest128());
    // 19 bytes fall short of a whole container header, so the stream is not reported as
    // compressed.
    ASSERT_TRUE(shortStream.Write(packed.Data(), 19, 0));
    EXPECT_FALSE(shortStream.IsCompressed());
}

TEST(DataStream, DiskStreamTakesTheFileOver)
{
    TempFolder folder;
    const WideString path = folder.Join(u"loose.bin");
    ASSERT_TRUE(WriteFileBytes(path.Text(), "0123456789", 10));
    StorageCore core;
    File file;
    ASSERT_TRUE(file.OpenReadWrite(path.Text()));
    // The stream takes over the open file, leaving the File closed. It takes length 10 from the
    // file and keeps a zero digest.
    DiskStream stream(&core, u"Loose", file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(stream.GetLength(), 10u);
    EXPECT_TRUE(stream.GetDigest().IsZero());
    char out[4] = {};
    ASSERT_TRUE(stream.Read(out, 4, 6));
    EXPECT_EQ(std::string(out, 4), "6789");
    // Reading 4 bytes at offset 8 would end at 12, past the length of 10.
    EXPECT_FALSE(stream.Read(out, 4, 8));
}

class PackStreamTest : public ::testing::Test
{
protected:
    // Writes 64 pattern bytes to a fresh pack while the key is set, then clears the key, so each
    // test starts without one.
    void SetUp() override
    {
        mPath = mFolder.Join(u"p.fod");
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(mPath.Text(), 64));
        mCore.SetResourceKey(u"secret key");
        mPlain = Pattern(64, 7);
        ASSERT_TRUE(WriteItem(archive, u"item", mPlain));
        mCore.SetResourceKey(u"");
    }
    TempFolder mFolder;
    WideString mPath;
    StorageCore mCore;
    std::vector<_byte> mPlain;
};

TEST_F(PackStreamTest, BoundsAndCipherInPieces)
{
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Open(mPath.Text(), false, 0, 0));
    IDataStream* stream = archive.OpenStream(u"item");
    ASSERT_NE(stream, nullptr);
    _byte raw[16];
    // Read while no key is set.
    ASSERT_TRUE(stream->Read(raw, 16, 0));
    // Without the key the bytes are stored enciphered, but only 4 of every 8.
    EXPECT_NE(0, std::memcmp(raw, mPlain.data(), 4));
    EXPECT_EQ(0, std::memcmp(raw + 4, mPlain.data() + 4, 4));
    EXPECT_EQ(0, std::memcmp(raw + 12, mPlain.data() + 12, 4));

    // The key is set after the stream was opened, and later reads decipher with it.
    mCore.SetResourceKey(u"secret key");
    _byte whole[16], pieces[16];
    ASSERT_TRUE(stream->Read(whole, 16, 0));
    ASSERT_TRUE(stream->Read(pieces, 8, 0));
    // Two 8-byte reads must give the same plain bytes as one 16-byte read.
    ASSERT_TRUE(stream->Read(pieces + 8, 8, 8));
    EXPECT_EQ(0, std::memcmp(whole, mPlain.data(), 16));
    EXPECT_EQ(0, std::memcmp(pieces, mPlain.data(), 16));
    _byte odd[5];
    // 5 bytes from offset 3 span bytes 3 to 7, starting inside the first 4-byte span.
    ASSERT_TRUE(stream->Read(odd, 5, 3));
    EXPECT_EQ(0, std::memcmp(odd, mPlain.data() + 3, 5));

    // A zero-length read at the end (64) succeeds, while 1 byte there does not.
    EXPECT_TRUE(stream->Read(raw, 0, 64));
    EXPECT_FALSE(stream->Read(raw, 1, 64));
    // Offset 0xFFFFFFFF plus 2 wraps past 32 bits, and the read must still be refused.
    EXPECT_FALSE(stream->Read(raw, 2, 0xFFFFFFFFu));
    ReleaseStream(stream);
    EXPECT_EQ(mCore.LiveStreams(), 0);
}
