// Chunk archives through the resource manager: a downloader's cache pack
// whose items are stored compressed and come out decompressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Storage/ChunkArchive.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceName.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

bool Contains(const std::u16string& text, const std::u16string& piece)
{
    return text.find(piece) != std::u16string::npos;
}

// Gives the compressed container form of the bytes, used as an item that is already a container
// when written.
std::vector<_byte> Container(const std::vector<_byte>& bytes)
{
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.Assign(bytes.data(), static_cast<int>(bytes.size()), true));
    EXPECT_TRUE(Compress(buffer, true));
    return std::vector<_byte>(buffer.Data(), buffer.Data() + buffer.Size());
}

std::vector<_byte> Repetitive(std::size_t lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "chunk line " + std::to_string(i % 50) + "\n";
    return Bytes(text);
}

// With decompress false it gives the stored bytes, and with true it gives the original payload.
std::vector<_byte> Read(IDataStream* stream, bool decompress)
{
    ByteBuffer buffer;
    EXPECT_TRUE(stream->ReadAll(buffer, decompress));
    return std::vector<_byte>(buffer.Data(), buffer.Data() + buffer.Size());
}

class ChunkArchiveTest : public ::testing::Test
{
protected:
    // The temporary folder becomes the current folder, with the previous one remembered. The pack
    // path lies in its cache subfolder.
    void SetUp() override
    {
        mPrevious = EnterFolder(mFolder.Path().Text());
        mManager = static_cast<ResourceManager*>(GetResourceManager());
        mPack = mFolder.Join(u"cache\\chunks.fod");
    }
    // The manager is destroyed before the previous folder is restored, so that its files are
    // closed first.
    void TearDown() override
    {
        mManager->Destroy();
        EnterFolder(mPrevious.Text());
    }

    // A new, empty cache file: a hash-archive pack.
    void MakeCacheFile()
    {
        // Creating and immediately closing a hash archive leaves an empty pack file that
        // OpenChunkArchive accepts.
        IDataArchive* fresh = mManager->CreateHashArchive(u"", mPack.Text(), 64);
        ASSERT_NE(fresh, nullptr);
        mManager->CloseArchive(fresh);
    }
    IDataArchive* OpenCache(const _char* mountName, bool writable)
    {
        return mManager->OpenChunkArchive(mountName, mPack.Text(), writable, 0, 0);
    }

    LogCapture mLog;
    TempFolder mFolder;
    WideString mPrevious;
    WideString mPack;
    ResourceManager* mManager = nullptr;
};

TEST_F(ChunkArchiveTest, OpeningLogsAndMountsOnlyPacks)
{
    mLog.Clear();
    // The pack file does not exist yet, so opening fails and logs the failure with the path and
    // mount name.
    EXPECT_EQ(OpenCache(u"cache", true), nullptr);
    EXPECT_TRUE(Contains(mLog.DebugText(), u"[RM] Open chunk archive failed : " + ToU16(mPack) + u" => cache"));
    const WideString junk = mFolder.Join(u"junk.fod");
    // 26 is the length of the text written, which is a file that is not a pack.
    ASSERT_TRUE(WriteFileBytes(junk.Text(), "definitely not a pack file", 26));
    EXPECT_EQ(mManager->OpenChunkArchive(u"", junk.Text(), false, 0, 0), nullptr);
    // Neither failed open leaves an archive mounted.
    EXPECT_EQ(mManager->GetArchiveCount(), 0);

    MakeCacheFile();
    mLog.Clear();
    IDataArchive* cache = OpenCache(u"cache", true);
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(Contains(mLog.DebugText(), u"[RM] Open chunk archive successful : " + ToU16(mPack) + u" => cache"));
    EXPECT_EQ(cache->GetType(), kChunkArchive);
    EXPECT_FALSE(cache->IsReadOnly());
    EXPECT_TRUE(cache->GetCategory().IsEmpty());
    mManager->CloseArchive(cache);
    // Reopened read-only, the cache refuses writes.
    cache = OpenCache(u"cache", false);
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(cache->IsReadOnly());
    EXPECT_FALSE(cache->Write(u"x", "x", 1, Digest128()));
}

// Each payload goes in, is stored as a container, and comes back whole:
// from the open archive and again after reopening the file read-only.
TEST_F(ChunkArchiveTest, ItemsAreStoredCompressedAndReadBackDecompressed)
{
    struct Case
    {
        const _char* mName;
        std::vector<_byte> mBytes;  // what is written
        std::vector<_byte> mOrigin; // what decompressed reading gives
        bool mStoredAsGiven;        // already a container: kept byte for byte
    };
    // 5000 repetitive lines, which must shrink well when stored.
    const std::vector<_byte> text = Repetitive(5000);
    const std::vector<_byte> noise = Pattern(20000, 3);
    // Already a container, so it is stored byte for byte and still decompresses back to text.
    const std::vector<_byte> packed = Container(text);
    const std::vector<Case> cases = {
        {u"text\\long.txt", text, text, false},
        {u"noise.bin", noise, noise, false},
        {u"tiny.txt", Bytes("x"), Bytes("x"), false},
        {u"packed.bin", packed, text, true},
        {u"empty.txt", {}, {}, true},
    };
    MakeCacheFile();
    IDataArchive* cache = OpenCache(u"cache", true);
    ASSERT_NE(cache, nullptr);
    // Writing through WriteItem stores each payload compressed unless it is already a container.
    for (const Case& c : cases)
        ASSERT_TRUE(WriteItem(*cache, c.mName, c.mBytes)) << ToUtf8(c.mName);

    auto check = [&](IDataArchive* archive, const char* when) {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(when) + " " + ToUtf8(c.mName));
            IDataStream* stream = archive->OpenStream(c.mName);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(stream->GetName(), StringFormatter::CombinePath(u"cache", c.mName));
            // The digest is the MD5 of the bytes handed to the write. For packed.bin that is the
            // container's digest, not the digest of text.
            EXPECT_EQ(stream->GetDigest(), Md5(c.mBytes.data(), c.mBytes.size())) << "the digest handed in";
            const std::vector<_byte> stored = Read(stream, false);
            // Every non-empty item is stored compressed, noise included, while the empty item is
            // not.
            EXPECT_EQ(stream->IsCompressed(), !c.mBytes.empty());
            if (c.mStoredAsGiven)
            {
                EXPECT_EQ(stored, c.mBytes);
            }
            _dword length = 0;
            EXPECT_TRUE(archive->GetInfo(c.mName, &length, nullptr));
            // GetInfo reports the stored, compressed length rather than the original length.
            EXPECT_EQ(length, stored.size());
            EXPECT_EQ(Read(stream, true), c.mOrigin);
            mManager->Release(stream);
        }
    };
    check(cache, "open");
    _dword textLength = 0;
    ASSERT_TRUE(cache->GetInfo(u"text\\long.txt", &textLength, nullptr));
    // The compressed text must take less than a quarter of its original size.
    EXPECT_LT(textLength, text.size() / 4) << "the cache keeps compressible data small";

    mManager->CloseArchive(cache);
    // Reopening read-only checks that the stored form and digests survive on disk.
    IDataArchive* reopened = OpenCache(u"cache", false);
    ASSERT_NE(reopened, nullptr);
    check(reopened, "reopened");
}

// Copy and move out of a cache give the original bytes to any other kind.
TEST_F(ChunkArchiveTest, CopyAndMoveOutOfACacheDecompress)
{
    const std::vector<_byte> first = Repetitive(3000);
    const std::vector<_byte> second = Pattern(5000, 9);
    MakeCacheFile();
    IDataArchive* cache = OpenCache(u"", true);
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(WriteItem(*cache, u"a\\first.txt", first));
    ASSERT_TRUE(WriteItem(*cache, u"second.bin", second));
    IDataArchive* memory = mManager->CreateMemArchive(u"mem", u"");
    IDataArchive* pack = mManager->CreateHashArchive(u"", mFolder.Join(u"target.fod").Text(), 64);
    ASSERT_NE(pack, nullptr);

    // Items leave a pack under their key names.
    auto keyName = [](const _char* name) {
        Digest128 key;
        WideString canonical;
        EXPECT_TRUE(MakeResourceKey(name, key, canonical));
        return KeyName(key);
    };
    // Copying into the memory archive decompresses, so reads there give the original bytes under
    // key names.
    ASSERT_TRUE(mManager->CopyArchiveItems(cache, memory));
    std::vector<_byte> bytes;
    Digest128 digest;
    ASSERT_TRUE(ReadItem(*memory, keyName(u"a\\first.txt").Text(), bytes, &digest));
    EXPECT_EQ(bytes, first);
    EXPECT_EQ(digest, Md5(first.data(), first.size()));
    ASSERT_TRUE(ReadItem(*memory, keyName(u"second.bin").Text(), bytes));
    EXPECT_EQ(bytes, second);
    EXPECT_EQ(cache->Enumerate(nullptr, nullptr, nullptr), 2) << "a copy leaves the cache as it was";

    // After the move, the hash archive finds items by their original names, with / accepted for \.
    ASSERT_TRUE(mManager->MoveArchiveItems(cache, pack));
    ASSERT_TRUE(ReadItem(*pack, u"a/first.txt", bytes));
    EXPECT_EQ(bytes, first);
    ASSERT_TRUE(ReadItem(*pack, u"second.bin", bytes));
    EXPECT_EQ(bytes, second);
    EXPECT_EQ(cache->Enumerate(nullptr, nullptr, nullptr), 0) << "a move empties the cache";
}

TEST_F(ChunkArchiveTest, CopyAndMoveIntoACacheAreSkipped)
{
    MakeCacheFile();
    IDataArchive* cache = OpenCache(u"", true);
    IDataArchive* memory = mManager->CreateMemArchive(u"", u"");
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(WriteItem(*memory, u"kept.txt", Bytes("kept")));
    // Copying or moving into a cache reports success but transfers nothing.
    EXPECT_TRUE(mManager->CopyArchiveItems(memory, cache));
    EXPECT_TRUE(mManager->MoveArchiveItems(memory, cache));
    EXPECT_EQ(cache->Enumerate(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(memory->Exists(u"kept.txt")) << "a skipped move removes nothing";
}

// Resource writes may go into a cache (compressed); loose writes never do,
// even when the cache is the first archive the dispatch would try.
TEST_F(ChunkArchiveTest, LooseWritesNeverLandInACache)
{
    MakeCacheFile();
    IDataArchive* cache = OpenCache(u"", true);
    ASSERT_NE(cache, nullptr);
    // With only the cache mounted, the loose write goes to the current folder, which is the
    // temporary folder.
    ASSERT_TRUE(mManager->WriteLooseResource(u"loose.txt", "loose", 5, Digest128()));
    EXPECT_FALSE(cache->Exists(u"loose.txt"));
    EXPECT_EQ(ReadFileBytes(mFolder.Join(u"loose.txt").Text()), Bytes("loose")) << "the current folder takes it";

    IDataArchive* memory = mManager->CreateMemArchive(u"", u"");
    mManager->CloseArchive(cache);
    // Reopening puts the cache after the memory archive, so a write dispatch would try the cache
    // first.
    cache = OpenCache(u"", true); // now mounted last: tried first
    ASSERT_NE(cache, nullptr);
    const std::vector<_byte> text = Repetitive(400);
    ASSERT_TRUE(
        mManager->WriteLooseResource(u"second.txt", text.data(), static_cast<_dword>(text.size()), Digest128()));
    EXPECT_FALSE(cache->Exists(u"second.txt"));
    // The loose write skips the cache and lands in the memory archive.
    EXPECT_TRUE(memory->Exists(u"second.txt"));

    // A resource write does go into the cache, and LoadResource with decompression returns the
    // original text.
    ASSERT_TRUE(mManager->WriteResource(u"fetched.txt", text.data(), static_cast<_dword>(text.size()), Digest128()));
    EXPECT_TRUE(cache->Exists(u"fetched.txt"));
    EXPECT_FALSE(memory->Exists(u"fetched.txt"));
    ByteBuffer loaded;
    ASSERT_TRUE(mManager->LoadResource(u"fetched.txt", loaded, true));
    EXPECT_EQ(std::vector<_byte>(loaded.Data(), loaded.Data() + loaded.Size()), text);
}

} // namespace
