/*
 * Exercises resource-key canonicalisation and the hash pack archive. Most tests build a pack
 * through HashArchive, then inspect or rewrite its raw bytes: a 40-byte header followed by 72-byte
 * records, decoded with DecodeRecord and re-encoded with EncodeRecord. They then reopen the file
 * read-only or writable and check what loading accepts, rejects, frees and hands out. Each fixture
 * test gets a StorageCore and a TempFolder, and every archive is built on that core. The core's
 * resource key is also set by one test, and that key governs how its packs are written and read.
 */
#include <algorithm>
#include <cstring>
#include <functional>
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

// One canonicalisation case: two spellings of a name and whether they must give the same key.
struct KeyCase
{
    const char16_t* mFirst;
    const char16_t* mSecond;
    bool mSame;
};

// Enumerate callback that appends each reported name to the vector passed as user1; returning true
// lets enumeration go on.
bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// Builds "item<i>" by widening each ASCII digit of i, so 63 gives "item63" (6 characters, 12
// stored name bytes).
WideString ItemName(int i)
{
    std::u16string text = u"item";
    for (char c : std::to_string(i))
        text += static_cast<char16_t>(c);
    return WideString(text.c_str());
}

// Enumerate callback that stops at the first name; Enumerate then returns -1 instead of a count.
bool StopAtOnce(const _char*, void*, void*)
{
    return false;
}

// Little-endian 32-bit read: bytes 01 00 00 00 give 1. The top byte is widened to _dword before
// the 24-bit shift, so the shift is done unsigned rather than in int.
_dword ReadDwordAt(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<_dword>(bytes[offset + 3]) << 24;
}

} // namespace

TEST(ResourceName, KeysFoldCaseSeparatorsAndDotSegments)
{
    // Case, '/' versus '\', "." and ".." segments are folded, but a leading dot in a segment name
    // is kept, so ".hidden" and "hidden" differ.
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
        // Every key made here has a zero fourth word.
        EXPECT_EQ(first.mWords[3], 0u);
    }
    Digest128 key;
    WideString canonical;
    ASSERT_TRUE(MakeResourceKey(u"data\\map.png", key, canonical));
    // The key name is 33 characters long. Fed back to MakeResourceKey, it yields the same key with
    // an empty canonical name, so it is taken as a key rather than hashed again as text.
    const WideString name = KeyName(key);
    EXPECT_EQ(name.Length(), 33);
    Digest128 again;
    ASSERT_TRUE(MakeResourceKey(name.Text(), again, canonical));
    EXPECT_TRUE(canonical.IsEmpty());
    EXPECT_EQ(again, key);
    // A 1100-character name is refused outright.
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
        // The header holds the pack magic at offset 0, format 1 at offset 4 and the record count
        // at offset 36.
        EXPECT_EQ(ReadDwordAt(bytes, 0), HashPack::kMagic);
        EXPECT_EQ(ReadDwordAt(bytes, 4), 1u);
        EXPECT_EQ(ReadDwordAt(bytes, 36), item.mMade);
        // A created pack was never opened writable: its package flag stays clear.
        for (int i = 12; i < 36; ++i)
            EXPECT_EQ(bytes[i], 0) << i;
        ItemRecord record;
        // An untouched record reads as kNot with no chunk.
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
        // mCut 1 stands for "cut to empty", because 0 already means "keep all".
        std::size_t mCut;     // keep this many bytes (0: all)
        // mPatchAt 1 stands for offset 0, because 0 already means "no patch".
        std::size_t mPatchAt; // patch a 32-bit value here (0: none)
        _dword mValue;
        const char16_t* mLine;
    };
    // "table forged large" claims 65536 records while the file holds 64, so the table read runs
    // out of bytes; 63 and 65537 fall outside the accepted count range and fail before that.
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
        // Both read-only and writable opens must refuse each damaged header and log the expected
        // line.
        for (bool writable : {false, true})
        {
            LogCapture capture;
            HashArchive archive(&mCore, u"");
            EXPECT_FALSE(archive.Open(broken.Text(), writable, 0, 0)) << item.mWhat;
            EXPECT_NE(capture.DebugText().find(item.mLine), std::u16string::npos) << item.mWhat;
        }
    }
    HashArchive missing(&mCore, u"");
    // A missing file cannot be opened, even for writing.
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
        // "Dir/Alpha.bin" is stored as its canonical form "dir\alpha.bin": 13 UTF-16 units, 26
        // bytes.
        EXPECT_EQ(archive.StoredNameBytes(u"dir\\alpha.bin"), 2 * 13);
    }
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
        EXPECT_EQ(archive.GetVersion(), 7u);
        std::vector<_byte> bytes;
        Digest128 digest;
        // Lookups fold case and separators, so this spelling reaches the item written as
        // "Dir/Alpha.bin".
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
        // Enumerate reports key names, not stored names; alpha comes first because it took the
        // first record.
        EXPECT_EQ(names[0], KeyName(key));
        EXPECT_EQ(archive.Enumerate(StopAtOnce, nullptr, nullptr), -1);
        // With no callback, Enumerate just counts the items.
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2);
        // While open for writing the package flag is clear.
        EXPECT_EQ(ReadDwordAt(ReadFileBytes(path.Text()), 12), 0u);
    }
    EXPECT_EQ(ReadDwordAt(ReadFileBytes(path.Text()), 12), HashPack::kMagic);
    // ReadItem and the other calls above must have released every stream they opened.
    EXPECT_EQ(mCore.LiveStreams(), 0);
}

TEST_F(HashArchiveTest, ReadOnlyArchiveRefusesChanges)
{
    const WideString path = Pack();
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        // Written while writable; the read-only open below must refuse every change yet still
        // serve lookups.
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
    // Bare pack size: header plus 64 records, 4648 bytes; chunks are appended after it.
    const _qword empty = 40 + 64 * 72;
    ASSERT_TRUE(WriteItem(archive, u"p", Pattern(100, 1)));
    ASSERT_TRUE(WriteItem(archive, u"q", Pattern(200, 2)));
    ASSERT_TRUE(WriteItem(archive, u"r", Pattern(300, 3)));
    // Chunk sizes are a 16-byte head, 2 name bytes for a one-letter name, then the data: p = 118,
    // q = 218.
    const _dword p = 16 + 2 + 100, q = 16 + 2 + 200;

    // Removing q leaves one free chunk at empty + 118 of length 218.
    ASSERT_TRUE(archive.Remove(u"q"));
    using Chunks = std::vector<std::pair<_dword, _dword>>;
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty + p), q}}));
    ASSERT_TRUE(archive.Remove(u"p"));
    // Removing p joins its chunk with q's adjacent free chunk: one chunk at empty of length 336.
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty), p + q}}));

    // A smaller item takes the front of the free chunk.
    ASSERT_TRUE(WriteItem(archive, u"s", Pattern(50, 4)));
    // s needs 16 + 2 + 50 = 68 bytes, so the free chunk shrinks to offset empty + 68 and length
    // 268.
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty + 68), p + q - 68}}));
    ASSERT_TRUE(archive.Remove(u"s"));
    EXPECT_EQ(archive.FreeChunks(), (Chunks{{static_cast<_dword>(empty), p + q}}));

    // r is the last chunk; removing it cuts the tail, and the free chunk before it goes too,
    // leaving nothing free.
    ASSERT_TRUE(archive.Remove(u"r"));
    EXPECT_TRUE(archive.FreeChunks().empty());
    archive.Close();
    // Closing leaves the file at the bare table size.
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
        // b and c are adjacent, so after reopening their two free records appear as one chunk of 2
        // * 118 = 236 bytes.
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
    // The report sees two items, one free chunk and no bytes outside every record.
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
    // An item written under its key name stores zero name bytes.
    EXPECT_EQ(archive.StoredNameBytes(keyName.Text()), 0);
    // The key name and the plain name reach the same item.
    EXPECT_TRUE(archive.Exists(u"Models/Hero.mdl"));
}

TEST_F(HashArchiveTest, TheTableFillsUp)
{
    const WideString path = Pack();
    HashArchive archive(&mCore, u"");
    ASSERT_TRUE(archive.Create(path.Text(), 64));
    // Item names are distinct, so each write takes a new record until all 64 are used.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(WriteItem(archive, ItemName(i).Text(), Bytes("x"))) << i;
    // A 65th distinct name finds no free record.
    EXPECT_FALSE(WriteItem(archive, u"one more", Bytes("x")));
    // Replacing rewrites the item's own record: a full table takes new
    // versions of every size. An old chunk with no free neighbour has no
    // record left to be listed in: it stays unused, never handed out.
    const struct
    {
        int mItem;
        std::size_t mSize;
    } replacements[] = {{3, 1}, {3, 500}, {5, 40}, {3, 1}, {63, 2000}, {63, 1}, {5, 1}};
    // Only the last version of each replaced item is kept for checking.
    std::map<int, std::vector<_byte>> expected;
    unsigned seed = 10;
    for (const auto& step : replacements)
    {
        expected[step.mItem] = Pattern(step.mSize, ++seed);
        ASSERT_TRUE(WriteItem(archive, ItemName(step.mItem).Text(), expected[step.mItem])) << step.mItem;
    }
    archive.Close();
    HashArchive reopened(&mCore, u"");
    ASSERT_TRUE(reopened.Open(path.Text(), true, 0, 0));
    // After reopening, all 64 items are still indexed whatever sizes their replacements had.
    EXPECT_EQ(reopened.Enumerate(nullptr, nullptr, nullptr), 64);
    for (int i = 0; i < 64; ++i)
    {
        std::vector<_byte> bytes;
        ASSERT_TRUE(ReadItem(reopened, ItemName(i).Text(), bytes)) << i;
        EXPECT_EQ(bytes, expected.count(i) ? expected[i] : Bytes("x")) << i;
    }
    const HashArchive::Report report = reopened.Inspect();
    // The unused old chunks left by replacements are not counted as invalid records.
    EXPECT_EQ(report.mInvalidRecords, 0);
    // A freed chunk keeps its record; a chunk of the same size reuses both.
    ASSERT_TRUE(reopened.Remove(ItemName(3).Text()));
    // "one more" with 2 bytes needs a 16 + 16 + 2 = 34-byte chunk, not the freed 27-byte one (16 +
    // 10 + 1 for item3's last 1-byte version), so it fails.
    EXPECT_FALSE(WriteItem(reopened, u"one more", Bytes("xx")));
    // item3 with one byte needs exactly 27 bytes and takes the freed chunk and its record back.
    EXPECT_TRUE(WriteItem(reopened, ItemName(3).Text(), Bytes("z")));
}

// Grouped appending must leave the pack exactly as single writes would: the
// same items, the same chunk placement, the same free space.
TEST_F(HashArchiveTest, GroupedWritesLeaveThePackAsSingleWritesDo)
{
    // Each step writes an item of mSize bytes, or removes it when the size is 0.
    struct Step
    {
        const char16_t* mName;
        int mSize; // 0 removes
    };
    // Small items are gathered; the 1500-byte one is larger than the group
    // and goes alone; "b"'s freed chunk takes the first item that fits it;
    // "a" and "n2" are replaced, "n4" removed while it may still be gathered.
    const Step steps[] = {{u"n1", 300}, {u"n2", 500}, {u"n3", 90}, {u"big", 1500}, {u"a", 250},
                          {u"n4", 400}, {u"n2", 120}, {u"n4", 0},  {u"n5", 700},   {u"n6", 60}};
    std::map<int, std::map<std::u16string, std::vector<_byte>>> contents;
    std::map<int, HashArchive::Report> reports;
    std::map<int, std::vector<std::pair<_dword, _dword>>> free;
    // Pass 0 writes singly into single.fod, pass 1 gathers into grouped.fod; both start from the
    // same pack and their results are compared at the end.
    for (int grouped = 0; grouped < 2; ++grouped)
    {
        const WideString path = Pack(grouped ? u"grouped.fod" : u"single.fod");
        std::map<std::u16string, std::vector<_byte>> model;
        {
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Create(path.Text(), 64));
            for (const char16_t* name : {u"a", u"b", u"c"})
            {
                model[name] = Pattern(200, name[0]);
                ASSERT_TRUE(WriteItem(archive, name, model[name]));
            }
            // Removing b leaves a 16 + 2 + 200 = 218-byte free chunk. n1 (320 bytes) and n2 (520)
            // do not fit in it; n3 (16 + 4 + 90 = 110) does.
            ASSERT_TRUE(archive.Remove(u"b"));
            model.erase(u"b");
            if (grouped)
                archive.BeginGroup(1000);
            unsigned seed = 1;
            for (const Step& step : steps)
            {
                if (step.mSize == 0)
                {
                    ASSERT_TRUE(archive.Remove(step.mName)) << ToUtf8(step.mName);
                    model.erase(step.mName);
                    continue;
                }
                model[step.mName] = Pattern(static_cast<std::size_t>(step.mSize), ++seed);
                ASSERT_TRUE(WriteItem(archive, step.mName, model[step.mName])) << ToUtf8(step.mName);
                // Gathered or not, the item is there for lookups and reads.
                EXPECT_TRUE(archive.Exists(step.mName));
            }
            std::vector<_byte> bytes;
            ASSERT_TRUE(ReadItem(archive, u"n6", bytes));
            // In the grouped pass n6 may still be gathered, and the read must return its bytes all
            // the same.
            EXPECT_EQ(bytes, model[u"n6"]) << "reading a gathered item writes its group first";
            if (grouped)
            {
                ASSERT_TRUE(WriteItem(archive, u"n7", Pattern(80, 99)));
                model[u"n7"] = Pattern(80, 99);
                // Ending the group writes what is still gathered; nothing may be dropped without
                // faults.
                const HashArchive::GroupResult result = archive.EndGroup();
                EXPECT_EQ(result.mDroppedItems, 0);
            }
            else
            {
                ASSERT_TRUE(WriteItem(archive, u"n7", Pattern(80, 99)));
                model[u"n7"] = Pattern(80, 99);
            }
        }
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0));
        for (const auto& item : model)
        {
            std::vector<_byte> bytes;
            Digest128 digest;
            ASSERT_TRUE(ReadItem(archive, item.first.c_str(), bytes, &digest)) << ToUtf8(item.first.c_str());
            EXPECT_EQ(bytes, item.second) << ToUtf8(item.first.c_str());
            EXPECT_EQ(digest, Md5(bytes.data(), bytes.size()));
        }
        // n4 was removed, possibly while still gathered, and must not reappear after reopening.
        EXPECT_FALSE(archive.Exists(u"n4"));
        contents[grouped] = model;
        reports[grouped] = archive.Inspect();
        free[grouped] = archive.FreeChunks();
    }
    // Same item count, same file size and the same free chunks in both modes, and no unreferenced
    // bytes after grouping.
    EXPECT_EQ(reports[1].mItems, reports[0].mItems);
    EXPECT_EQ(reports[1].mFileSize, reports[0].mFileSize);
    EXPECT_EQ(reports[1].mUnreferencedBytes, 0u);
    EXPECT_EQ(free[1], free[0]);
}

// A cut-short replacement can leave two live records of one key in a table:
// the first in table order wins, and a writable opening frees the other.
TEST_F(HashArchiveTest, TwoRecordsOfOneKeyKeepTheFirst)
{
    const WideString path = Pack();
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Create(path.Text(), 64));
        ASSERT_TRUE(WriteItem(archive, u"first", Pattern(100, 1)));
        ASSERT_TRUE(WriteItem(archive, u"other", Pattern(100, 2)));
        ASSERT_TRUE(WriteItem(archive, u"second", Pattern(300, 3)));
    }
    // Record 2 ("second", the last chunk) takes the key of record 0.
    std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
    ItemRecord first, second;
    DecodeRecord(bytes.data() + 40, 0, first);
    DecodeRecord(bytes.data() + 40 + 2 * 72, 2, second);
    // Only the key is copied, so record 2 keeps its own chunk and now claims record 0's key.
    std::memcpy(second.mKey, first.mKey, sizeof second.mKey);
    EncodeRecord(second, 2, bytes.data() + 40 + 2 * 72);
    ASSERT_TRUE(WriteFileBytes(path.Text(), bytes.data(), static_cast<int>(bytes.size())));

    for (bool writable : {false, true})
    {
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), writable, 0, 0));
        // Two items are indexed, not three: the duplicate of "first" in record 2 is ignored.
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2);
        std::vector<_byte> read;
        ASSERT_TRUE(ReadItem(archive, u"first", read));
        EXPECT_EQ(read, Pattern(100, 1));
        using Chunks = std::vector<std::pair<_dword, _dword>>;
        // A writable opening frees the losing chunk: 16 + 12 + 300 = 328 bytes, with 12 the bytes
        // of "second". A read-only opening lists no free chunks.
        EXPECT_EQ(archive.FreeChunks(), writable ? (Chunks{{second.mChunkOffset, 16 + 12 + 300}}) : Chunks())
            << "a writable opening frees the later copy";
    }
}

// Reads through a read-only pack: item after item (served from the block
// read ahead), backwards, in pieces, and deciphered with a resource key.
TEST_F(HashArchiveTest, ReadOnlyReadsReturnTheBytesInAnyOrder)
{
    // Runs once with no resource key and once with one set on the core, which applies both to
    // creating the pack and to reading it back.
    for (const char16_t* key : {u"", u"secret"})
    {
        mCore.SetResourceKey(key);
        const WideString path = Pack();
        std::vector<std::vector<_byte>> items;
        {
            HashArchive archive(&mCore, u"");
            // 512 records hold all 300 items.
            ASSERT_TRUE(archive.Create(path.Text(), 512));
            for (int i = 0; i < 300; ++i)
            {
                // Mostly small, some past what is read ahead.
                const std::size_t size = i % 37 == 0 ? 70000 + 13 * i : 1 + (i * 977) % 9000;
                items.push_back(Pattern(size, static_cast<unsigned>(i)));
                ASSERT_TRUE(WriteItem(archive, ItemName(i).Text(), items.back()));
            }
        }
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0));
        // Pass 0 reads forwards and pass 1 backwards, so each read order is covered.
        for (int pass = 0; pass < 2; ++pass)
            for (int n = 0; n < 300; ++n)
            {
                const int i = pass == 0 ? n : 299 - n;
                std::vector<_byte> bytes;
                ASSERT_TRUE(ReadItem(archive, ItemName(i).Text(), bytes)) << i;
                ASSERT_EQ(bytes, items[static_cast<std::size_t>(i)]) << i << " pass " << pass;
            }
        // Pieces of one item, out of order, and a read past its end.
        IDataStream* stream = archive.OpenStream(ItemName(5).Text());
        ASSERT_NE(stream, nullptr);
        // Item 5 is 1 + 4885 = 4886 bytes, so every 100-byte piece at these offsets lies inside
        // it.
        const std::vector<_byte>& whole = items[5];
        for (_dword offset : {_dword(1000), _dword(3), _dword(0), _dword(2000)})
        {
            _byte piece[100];
            ASSERT_TRUE(stream->Read(piece, 100, offset));
            EXPECT_EQ(std::vector<_byte>(piece, piece + 100),
                      std::vector<_byte>(whole.begin() + offset, whole.begin() + offset + 100));
        }
        _byte past[2];
        // Two bytes starting at the last byte run one past the end, so the read must fail.
        EXPECT_FALSE(stream->Read(past, 2, static_cast<_dword>(whole.size()) - 1));
        ReleaseStream(stream);
    }
    // Leaves the core with no resource key.
    mCore.SetResourceKey(u"");
}

namespace
{

// Rewrites record `index` of the pack file at `path` through `change`.
template <typename Change> void PatchRecord(const WideString& path, _dword index, Change change)
{
    // Works on the whole file image: record index sits at 40 + 72 * index; it is decoded, changed,
    // re-encoded in place, and the full image is written back.
    std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
    ItemRecord record;
    DecodeRecord(bytes.data() + 40 + 72 * index, index, record);
    change(record);
    EncodeRecord(record, index, bytes.data() + 40 + 72 * index);
    ASSERT_TRUE(WriteFileBytes(path.Text(), bytes.data(), static_cast<int>(bytes.size())));
}

} // namespace

// A damaged table can name one chunk twice: a free record over an item's
// chunk, or two items on one chunk. Loading rejects the later claim (a free
// record never wins against an item), so the item's bytes are never handed
// out as free space, neither now nor once the claim it lost to is gone.
TEST_F(HashArchiveTest, RecordsOverlappingALiveChunkAreRejected)
{
    struct Case
    {
        const char* mWhat;
        _dword mForged;     // the record given item a's chunk
        bool mAsFreeRecord; // a free record, else an item record
    };
    // The forged record in slot 10 or slot 0 becomes a free record over a's chunk; in slot 2 it
    // keeps b's key but points at a's chunk. Slot 0 is pad's freed record, so that claim sits
    // ahead of a in table order.
    const Case cases[] = {
        {"free record over an item", 10, true},
        {"free record before the item in table order", 0, true},
        {"second item on the chunk", 2, false},
    };
    for (const Case& item : cases)
    {
        const WideString path = Pack();
        const std::vector<_byte> a = Pattern(100, 1), b = Pattern(100, 2), c = Pattern(100, 3);
        ItemRecord recordA;
        {
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Create(path.Text(), 64));
            // Slot 0 ends up a free record ahead of a's in table order.
            ASSERT_TRUE(WriteItem(archive, u"pad", Bytes("p")));
            ASSERT_TRUE(WriteItem(archive, u"a", a));
            ASSERT_TRUE(WriteItem(archive, u"b", b));
            ASSERT_TRUE(WriteItem(archive, u"c", c));
            ASSERT_TRUE(archive.Remove(u"pad"));
        }
        // Slot 1 holds a's record and must be a live item.
        DecodeRecord(ReadFileBytes(path.Text()).data() + 40 + 72, 1, recordA);
        ASSERT_EQ(recordA.mMagicCode, HashPack::kUse);
        PatchRecord(path, item.mForged, [&](ItemRecord& record) {
            // The forged slot's own key is saved before the record is overwritten, so the item
            // case can put it back.
            _dword key[3];
            std::memcpy(key, record.mKey, sizeof key);
            record = recordA;
            if (item.mAsFreeRecord)
            {
                // The free-record forgery is an all-zero record carrying only a's chunk offset and
                // length.
                std::memset(&record, 0, sizeof record);
                record.mChunkOffset = recordA.mChunkOffset;
                record.mChunkLength = recordA.mChunkLength;
            }
            else
                std::memcpy(record.mKey, key, sizeof key); // b's record, now on a's chunk
        });

        {
            // Read-only, as `archive verify` opens it: the claim counts as invalid.
            LogCapture capture;
            HashArchive archive(&mCore, u"");
            // Loading succeeds: the damaged claim is rejected on its own, not the whole pack.
            ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0)) << item.mWhat;
            EXPECT_EQ(archive.Inspect().mInvalidRecords, 1) << item.mWhat;
            EXPECT_NE(capture.DebugText().find(u"[RM] Item record overlaps another chunk: "), std::u16string::npos)
                << item.mWhat;
            std::vector<_byte> bytes;
            ASSERT_TRUE(ReadItem(archive, u"a", bytes)) << item.mWhat;
            EXPECT_EQ(bytes, a) << item.mWhat;
        }
        {
            LogCapture capture;
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0)) << item.mWhat;
            // No free chunk may start at a's chunk, whatever the order of the claims.
            for (const auto& chunk : archive.FreeChunks())
                EXPECT_NE(chunk.first, recordA.mChunkOffset) << item.mWhat;
            // Items of a's chunk size, and the removal of everything else:
            // none of it may touch a's bytes.
            ASSERT_TRUE(WriteItem(archive, u"n", Pattern(100, 4))) << item.mWhat;
            archive.Remove(u"b");
            ASSERT_TRUE(WriteItem(archive, u"m", Pattern(100, 5))) << item.mWhat;
            ASSERT_TRUE(WriteItem(archive, u"k", Pattern(100, 6))) << item.mWhat;
            std::vector<_byte> bytes;
            ASSERT_TRUE(ReadItem(archive, u"a", bytes)) << item.mWhat;
            EXPECT_EQ(bytes, a) << item.mWhat;
        }
        // The writable opening forgot the claim on disk: nothing overlaps now.
        HashArchive archive(&mCore, u"");
        ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0)) << item.mWhat;
        // The writable session left no record that overlaps a, so a fresh load finds nothing
        // invalid.
        EXPECT_EQ(archive.Inspect().mInvalidRecords, 0) << item.mWhat;
        std::vector<_byte> bytes;
        ASSERT_TRUE(ReadItem(archive, u"a", bytes)) << item.mWhat;
        EXPECT_EQ(bytes, a) << item.mWhat;
    }
}

namespace
{

// The records of the forging start pack, as written: a (slot 0), b's chunk
// after b was removed (slot 1, a free record), c (slot 2); the file ends with
// c's chunk.
struct StartRecords
{
    ItemRecord mA, mFreeB, mC;
    _dword mFileSize;
};

// Moves a record's chunk, keeping its name and data where they belong in it
// (offsets wrap at 32 bits as they do on disk).
void MoveChunk(ItemRecord& record, _dword offset)
{
    // Name and data offsets follow the chunk offset in _dword arithmetic: with offset 0xFFFFFF00
    // the name lands at 0xFFFFFF10.
    record.mChunkOffset = offset;
    record.mNameOffset = offset + 16;
    record.mDataOffset = offset + 16 + record.mNameBytes;
}

} // namespace

// Forged records: loading takes what is sound and rejects the rest (counted
// as invalid), the items left are whole, and a writable opening hands out
// only space no surviving record points at.
TEST_F(HashArchiveTest, ForgedRecordsAreRejectedAndNeverDisturbTheRest)
{
    using Forge = std::function<void(ItemRecord&, const StartRecords&)>;
    // Each case forges one record slot, then gives the invalid count a read-only load must report
    // and which of a and c must still be readable.
    const struct
    {
        const char* mWhat;
        _dword mSlot;
        Forge mForge;
        int mInvalid;
        std::vector<const char16_t*> mPresent;
        // Set to 1 for the changed key, whose item is still indexed but reachable by neither name.
        int mUnnamed = 0; // items found only under a key that no name here gives
    } cases[] = {
        {"item chunk past the end",
         0,
         [](ItemRecord& r, const StartRecords& s) { MoveChunk(r, s.mFileSize); },
         1,
         {u"c"}},
        {"item chunk inside the table",
         0,
         [](ItemRecord& r, const StartRecords&) { MoveChunk(r, 40 + 72 * 2); },
         1,
         {u"c"}},
        {"item chunk one byte too long", 2, [](ItemRecord& r, const StartRecords&) { ++r.mChunkLength; }, 1, {u"a"}},
        {"offset plus length past 4 GiB",
         0,
         [](ItemRecord& r, const StartRecords&) {
             // The chunk end 0xFFFFFF00 + 0x200 passes 4 GiB and wraps to 0x100 in 32 bits.
             MoveChunk(r, 0xFFFFFF00u);
             r.mChunkLength = 0x200;
         },
         1,
         {u"c"}},
        {"chunk length 0", 2, [](ItemRecord& r, const StartRecords&) { r.mChunkLength = 0; }, 1, {u"a"}},
        {"data past its chunk", 0, [](ItemRecord& r, const StartRecords&) { ++r.mDataLength; }, 1, {u"c"}},
        {"data length near 4 GiB",
         0,
         [](ItemRecord& r, const StartRecords&) { r.mDataLength = 0xFFFFFFF0u; },
         1,
         {u"c"}},
        {"data not right after the name", 0, [](ItemRecord& r, const StartRecords&) { r.mDataOffset += 2; }, 1, {u"c"}},
        {"name bytes wrap the data offset",
         0,
         [](ItemRecord& r, const StartRecords&) {
             // The name length is absurd, yet nameOffset + nameBytes wraps, so the data offset
             // still lies "right after the name" in 32-bit arithmetic.
             r.mNameBytes = 0xFFFFFFF0u;
             r.mDataOffset = r.mNameOffset + r.mNameBytes;
         },
         1,
         {u"c"}},
        {"unknown magic", 0, [](ItemRecord& r, const StartRecords&) { r.mMagicCode = 0x12345678; }, 1, {u"c"}},
        {"item without a chunk",
         5,
         [](ItemRecord& r, const StartRecords& s) {
             // A copy of a's record with no chunk goes into the empty slot 5; only the copy is
             // rejected, and a's real record in slot 0 still serves it.
             r = s.mA;
             r.mChunkOffset = 0;
         },
         1,
         {u"a", u"c"}},
        {"marker past the end",
         5,
         [](ItemRecord& r, const StartRecords& s) {
             // A kDel record past the file end is rejected and disturbs neither item.
             r = s.mA;
             r.mMagicCode = HashPack::kDel;
             MoveChunk(r, s.mFileSize + 100);
         },
         1,
         {u"a", u"c"}},
        {"item overlapping an earlier item",
         2,
         [](ItemRecord& r, const StartRecords& s) { MoveChunk(r, s.mA.mChunkOffset + 10); },
         1,
         {u"a"}},
        {"free chunk over part of an item",
         1,
         [](ItemRecord& r, const StartRecords& s) {
             // b's free record is moved to a + 50 with length 100; a's chunk is 118 bytes, so the
             // claim covers its last 68 bytes.
             r.mChunkOffset = s.mA.mChunkOffset + 50;
             r.mChunkLength = 100;
         },
         1,
         {u"a", u"c"}},
        {"free chunk inside another free chunk",
         5,
         [](ItemRecord& r, const StartRecords& s) {
             // A zeroed record placed 8 bytes into b's free chunk, 20 bytes long, lies wholly
             // inside it.
             std::memset(&r, 0, sizeof r);
             r.mChunkOffset = s.mFreeB.mChunkOffset + 8;
             r.mChunkLength = 20;
         },
         1,
         {u"a", u"c"}},
        // The stored name is never read back: the key alone finds an item.
        {"key that the stored name does not hash to",
         0,
         [](ItemRecord& r, const StartRecords&) { r.mKey[0] ^= 1; },
         0,
         {u"c"},
         1},
        {"second copy of a key on a chunk of its own",
         2,
         [](ItemRecord& r, const StartRecords& s) { std::memcpy(r.mKey, s.mA.mKey, sizeof r.mKey); },
         0,
         {u"a"}},
    };
    // Items are written in key order a, b, c, so a, b and c take slots 0, 1 and 2.
    const std::map<std::u16string, std::vector<_byte>> items = {
        {u"a", Pattern(100, 1)}, {u"b", Pattern(200, 2)}, {u"c", Pattern(300, 3)}};
    const WideString path = Pack();
    for (const auto& item : cases)
    {
        {
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Create(path.Text(), 64));
            for (const auto& entry : items)
                ASSERT_TRUE(WriteItem(archive, entry.first.c_str(), entry.second));
            ASSERT_TRUE(archive.Remove(u"b"));
        }
        const std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
        StartRecords start;
        DecodeRecord(bytes.data() + 40, 0, start.mA);
        DecodeRecord(bytes.data() + 40 + 72, 1, start.mFreeB);
        DecodeRecord(bytes.data() + 40 + 2 * 72, 2, start.mC);
        start.mFileSize = static_cast<_dword>(bytes.size());
        // The patches rely on c's chunk ending the file.
        ASSERT_EQ(start.mC.mChunkOffset + start.mC.mChunkLength, start.mFileSize);
        PatchRecord(path, item.mSlot, [&](ItemRecord& record) { item.mForge(record, start); });

        // The surviving items, whole, and `added` new ones.
        auto check = [&](HashArchive& archive, const char* when, int added) {
            // The expected count is the listed items, plus unnamed ones, plus the items added
            // since.
            EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr),
                      static_cast<int>(item.mPresent.size()) + item.mUnnamed + added)
                << item.mWhat << when;
            for (const char16_t* name : {u"a", u"c"})
            {
                // Of a and c, those listed must read back whole; the others must not be found.
                const bool present =
                    std::find(item.mPresent.begin(), item.mPresent.end(), std::u16string(name)) != item.mPresent.end();
                std::vector<_byte> read;
                EXPECT_EQ(ReadItem(archive, name, read), present) << item.mWhat << when << ToUtf8(name);
                if (present)
                {
                    EXPECT_EQ(read, items.at(name)) << item.mWhat << when << ToUtf8(name);
                }
            }
        };
        {
            LogCapture quiet;
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0)) << item.mWhat;
            // Only the read-only load is checked for invalid records; the writable session may
            // drop the rejected claims from disk.
            EXPECT_EQ(archive.Inspect().mInvalidRecords, item.mInvalid) << item.mWhat;
            check(archive, " (read-only)", 0);
        }
        {
            LogCapture quiet;
            HashArchive archive(&mCore, u"");
            ASSERT_TRUE(archive.Open(path.Text(), true, 0, 0)) << item.mWhat;
            // Four new items of 60, 140, 220 and 300 bytes; if any landed on a surviving chunk,
            // check would see a or c change.
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(WriteItem(archive, ItemName(i).Text(), Pattern(60 + 80 * i, 50 + i))) << item.mWhat;
            check(archive, " (after writes)", 4);
        }
        LogCapture quiet;
        HashArchive archive(&mCore, u"");
        // A read-only reopen proves that both the new items and the survivors reached the disk.
        ASSERT_TRUE(archive.Open(path.Text(), false, 0, 0)) << item.mWhat;
        check(archive, " (reopened)", 4);
        for (int i = 0; i < 4; ++i)
        {
            std::vector<_byte> read;
            ASSERT_TRUE(ReadItem(archive, ItemName(i).Text(), read)) << item.mWhat;
            EXPECT_EQ(read, Pattern(60 + 80 * i, 50 + i)) << item.mWhat;
        }
    }
}
