#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "Platform/File.h"
#include "Storage/PackFile.h"
#include "Storage/ResourceName.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

struct KeyCase
{
    const char16_t* mFirst;
    const char16_t* mSecond;
    bool mSame;
};

bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

WideString ItemName(int i)
{
    std::u16string text = u"item";
    for (char c : std::to_string(i))
        text += static_cast<char16_t>(c);
    return WideString(text.c_str());
}

bool StopAtOnce(const _char*, void*, void*)
{
    return false;
}

_dword ReadDwordAt(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<_dword>(bytes[offset + 3]) << 24;
}

} // namespace

TEST(ResourceName, KeysFoldCaseSeparatorsAndDotSegments)
{
    const KeyCase cases[] = {
        {u"Data\\Map.PNG", u"data/map.png", true},
        {u"a\\b\\..\\c", u"a\\c", true},
        {u"a\\.\\c", u"a\\c", true},
        {u"a\\c", u"a\\d", false},
        {u".hidden\\x", u"hidden\\x", false},
    };
    for (const KeyCase& item : cases)
    {
        Digest128 first, second;
        WideString canonicalFirst, canonicalSecond;
        ASSERT_TRUE(MakeResourceKey(item.mFirst, first, canonicalFirst));
        ASSERT_TRUE(MakeResourceKey(item.mSecond, second, canonicalSecond));
        EXPECT_EQ(first == second, item.mSame) << ToUtf8(item.mFirst) << " vs " << ToUtf8(item.mSecond);
        EXPECT_EQ(first.mWords[3], 0u);
    }
    Digest128 key;
    WideString canonical;
    ASSERT_TRUE(MakeResourceKey(u"data\\map.png", key, canonical));
    const WideString name = KeyName(key);
    EXPECT_EQ(name.Length(), 33);
    Digest128 again;
    ASSERT_TRUE(MakeResourceKey(name.Text(), again, canonical));
    EXPECT_TRUE(canonical.IsEmpty());
    EXPECT_EQ(again, key);
    EXPECT_FALSE(MakeResourceKey(std::u16string(1100, u'x').c_str(), key, canonical));
}

class HashArchiveTest : public ::testing::Test
{
protected:
    WideString Pack(const _char* name = u"pack.fod")
    {
        return mFolder.Join(name);
    }
    TempFolder mFolder;
    StorageCore mCore;
};

TEST_F(HashArchiveTest, CreateClampsTheTableAndWritesTheLayout)
{
    const struct
    {
        _dword mAsked;
        _dword mMade;
    } cases[] = {{10, 64}, {100, 100}, {100000, 65536}};
    for (const auto& item : cases)
    {
        const WideString path = Pack();
        {
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Create(path.Text(), item.mAsked));
            EXPECT_FALSE(archive.IsReadOnly());
        }
        const std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
        ASSERT_EQ(bytes.size(), 40u + item.mMade * 72u);
        EXPECT_EQ(ReadDwordAt(bytes, 0), HashPack::kMagic);
        EXPECT_EQ(ReadDwordAt(bytes, 4), 1u);
        EXPECT_EQ(ReadDwordAt(bytes, 36), item.mMade);
        // A created pack was never opened writable: its package flag stays clear.
        for (int i = 12; i < 36; ++i)
            EXPECT_EQ(bytes[i], 0) << i;
        ItemRecord record;
        DecodeRecord(bytes.data() + 40 + 72 * 5, 5, record);
        EXPECT_EQ(record.mMagicCode, HashPack::kNot);
        EXPECT_EQ(record.mChunkOffset, 0u);
    }
}

TEST_F(HashArchiveTest, OpenRejectsBadHeadersWithTheirLogLines)
{
    const WideString path = Pack();
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
    }
    const std::vector<unsigned char> good = ReadFileBytes(path.Text());
    struct Case
    {
        const char* mWhat;
        std::size_t mCut;      // keep this many bytes (0: all)
        std::size_t mPatchAt;  // patch a 32-bit value here (0: none)
        _dword mValue;
        const char16_t* mLine;
    };
    const Case cases[] = {
        {"empty", 1, 0, 0, u"[RM] Can't read file token: "},
        {"magic", 0, 1, 0x12345678, u"[RM] Magic error: "},
        {"format", 0, 4, 2, u"[RM] Magic error: "},
        {"no version", 10, 0, 0, u"[RM] Read version failed: "},
        {"no reserved", 20, 0, 0, u"[RM] Read reserved failed: "},
        {"no count", 38, 0, 0, u"[RM] Read max file item count failed: "},
        {"63 records", 0, 36, 63, u"[RM] Max file item count error: "},
        {"65537 records", 0, 36, 65537, u"[RM] Max file item count error: "},
        {"table cut short", 40 + 72 * 63, 0, 0, u"[RM] Read file items failed: "},
        {"table forged large", 0, 36, 65536, u"[RM] Read file items failed: "},
    };
    for (const Case& item : cases)
    {
        std::vector<unsigned char> bytes = good;
        if (item.mPatchAt)
        {
            const std::size_t at = item.mPatchAt == 1 ? 0 : item.mPatchAt;
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<unsigned char>(item.mValue >> (8 * i));
        }
        if (item.mCut)
            bytes.resize(item.mCut == 1 ? 0 : item.mCut);
        const WideString broken = Pack(u"broken.fod");
        ASSERT_TRUE(WriteFileBytes(broken.Text(), bytes.data(), static_cast<int>(bytes.size())));
        for (bool writable : {false, true})
        {
            LogCapture capture;
            HashArchive archive(&mCore, u"");
            EXPECT_FALSE(archive.Open(broken.Text(), writable, 0, 0)) << item.mWhat;
            EXPECT_NE(capture.DebugText().find(item.mLine), std::u16string::npos) << item.mWhat;
        }
    }
    HashArchive missing(&mCore, u"");
    EXPECT_FALSE(missing.Open(Pack(u"missing.fod").Text(), true, 0, 0));
}

TEST_F(HashArchiveTest, ItemsSurviveReopeningAndTheFlagIsSetOnClose)
{
    const WideString path = Pack();
    const std::vector<_byte> alpha = Pattern(1000, 1), beta = Bytes("beta");
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"Dir/Alpha.bin", alpha));
        ASSERT_TRUE(WriteItem(archive, u"beta", beta));
        archive.SetVersion(7);
        EXPECT_EQ(archive.StoredNameBytes(u"dir\\alpha.bin"), 2 * 13);
    }
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
        EXPECT_EQ(archive.GetVersion(), 7u);
        std::vector<_byte> bytes;
        Digest128 digest;
        ASSERT_TRUE(ReadItem(archive, u"DIR\\alpha.BIN", bytes, &digest));
        EXPECT_EQ(bytes, alpha);
        EXPECT_EQ(digest, Md5(alpha.data(), alpha.size()));
        _dword length = 0;
        ASSERT_TRUE(archive.GetInfo(u"beta", &length, &digest));
        EXPECT_EQ(length, 4u);
        EXPECT_FALSE(archive.Exists(u"gamma"));
        EXPECT_EQ(archive.OpenStream(u"gamma"), nullptr);
        EXPECT_FALSE(archive.Remove(u"gamma"));

        std::vector<WideString> names;
        EXPECT_EQ(archive.Enumerate(CollectNames, &names, nullptr), 2);
        ASSERT_EQ(names.size(), 2u);
        Digest128 key;
        WideString canonical;
        MakeResourceKey(u"dir\\alpha.bin", key, canonical);
        EXPECT_EQ(names[0], KeyName(key));
        EXPECT_EQ(archive.Enumerate(StopAtOnce, nullptr, nullptr), -1);
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2);
        // While open for writing the package flag is clear.
        EXPECT_EQ(ReadDwordAt(ReadFileBytes(path.Text()), 12), 0u);
    }
    EXPECT_EQ(ReadDwordAt(ReadFileBytes(path.Text()), 12), HashPack::kMagic);
    EXPECT_EQ(mCore.LiveStreams(), 0);
}

TEST_F(HashArchiveTest, ReadOnlyArchiveRefusesChanges)
{
    const WideString path = Pack();
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"x", Bytes("x")));
    }
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0));
    EXPECT_TRUE(archive.IsReadOnly());
    EXPECT_FALSE(WriteItem(archive, u"y", Bytes("y")));
    EXPECT_FALSE(archive.Remove(u"x"));
    EXPECT_TRUE(archive.Exists(u"x"));
}

TEST_F(HashArchiveTest, FreeChunksMergeAndTheTailIsCutOff)
{
    const WideString path = Pack();
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Create(path.Text(), 64));
    const _qword empty = 40 + 64 * 72;
    ASSERT_TRUE(WriteItem(archive, u"p", Pattern(100, 1)));
    ASSERT_TRUE(WriteItem(archive, u"q", Pattern(200, 2)));
    ASSERT_TRUE(WriteItem(archive, u"r", Pattern(300, 3)));
    const _dword p = 16 + 2 + 100, q = 16 + 2 + 200;

    ASSERT_TRUE(archive.Remove(u"q"));
    using Chunks = std::vector<std::pair<_dword, _dword>>;
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty + p), q}}));
    ASSERT_TRUE(archive.Remove(u"p"));
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty), p + q}}));

    // A smaller item takes the front of the free chunk.
    ASSERT_TRUE(WriteItem(archive, u"s", Pattern(50, 4)));
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty + 68), p + q - 68}}));
    ASSERT_TRUE(archive.Remove(u"s"));
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty), p + q}}));

    ASSERT_TRUE(archive.Remove(u"r"));
    EXPECT_TRUE(archive.FreeChunks().empty());
    archive.Close();
    EXPECT_EQ(ReadFileBytes(path.Text()).size(), empty);

    // Reopening finds nothing free and nothing indexed.
    HashArchive again(&mCore, u"");
    ASSERT_TRUE(again.Open(path.Text(), true, 0, 0));
    EXPECT_EQ(again.Enumerate(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(again.FreeChunks().empty());
}

TEST_F(HashArchiveTest, FreeChunksInTheMiddleAreFoundAfterReopening)
{
    const WideString path = Pack();
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        for (const char16_t* name : {u"a", u"b", u"c", u"d"})
            ASSERT_TRUE(WriteItem(archive, name, Pattern(100, name[0])));
        ASSERT_TRUE(archive.Remove(u"b"));
        ASSERT_TRUE(archive.Remove(u"c"));
    }
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
    ASSERT_EQ(archive.FreeChunks().size(), 1u);
    EXPECT_EQ(archive.FreeChunks()[0].second, 2u * (16 + 2 + 100));
    const auto report = archive.Inspect();
    EXPECT_EQ(report.mItems, 2);
    EXPECT_EQ(report.mFreeChunks, 1);
    EXPECT_EQ(report.mUnreferencedBytes, 0u);
}

TEST_F(HashArchiveTest, KeyNameItemsStoreNoName)
{
    const WideString path = Pack();
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Create(path.Text(), 64));
    Digest128 key;
    WideString canonical;
    ASSERT_TRUE(MakeResourceKey(u"models\\hero.mdl", key, canonical));
    const WideString keyName = KeyName(key);
    ASSERT_TRUE(WriteItem(archive, keyName.Text(), Bytes("hero")));
    EXPECT_EQ(archive.StoredNameBytes(keyName.Text()), 0);
    // The key name and the plain name reach the same item.
    EXPECT_TRUE(archive.Exists(u"Models/Hero.mdl"));
}

TEST_F(HashArchiveTest, TheTableFillsUp)
{
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Create(Pack().Text(), 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(WriteItem(archive, ItemName(i).Text(), Bytes("x"))) << i;
    EXPECT_FALSE(WriteItem(archive, u"one more", Bytes("x")));
    // Replacing needs a second record while the old copy is kept.
    EXPECT_FALSE(WriteItem(archive, ItemName(3).Text(), Bytes("y")));
    std::vector<_byte> bytes;
    ASSERT_TRUE(ReadItem(archive, ItemName(3).Text(), bytes));
    EXPECT_EQ(bytes, Bytes("x"));
    // A freed chunk keeps its record; a chunk of the same size reuses both.
    ASSERT_TRUE(archive.Remove(ItemName(3).Text()));
    EXPECT_FALSE(WriteItem(archive, u"one more", Bytes("x")));
    EXPECT_TRUE(WriteItem(archive, ItemName(3).Text(), Bytes("z")));
}
