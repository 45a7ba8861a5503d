/*
 * Tests for the block-list reader, lookup and writer over byte images built by hand. Each record
 * is a 16-byte digest of four little-endian words made from a seed, then a 4-byte little-endian
 * unit count, then little-endian UTF-16 units. The same images go through ReadBlockList and
 * FindBlockListMatch, so malformed and cut lists must give the same records to both. The last test
 * checks that WriteBlockList emits exactly this layout and that the result reads back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/BlockList.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

using Bytes = std::vector<_byte>;

// Appends the value least significant byte first, the order of every word in the list.
void PutWord(Bytes& bytes, _dword value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<_byte>(value >> (8 * i)));
}

// Word i is seed * 0x01010101 + i, so seed 7 gives 0x07070707 up to 0x0707070A; DigestOf builds
// the same four words, so a case can name its digest by seed alone.
void PutDigest(Bytes& bytes, _dword seed)
{
    for (_dword word = 0; word < 4; ++word)
        PutWord(bytes, seed * 0x01010101u + word);
}

// Low byte, then high byte, for each UTF-16 unit; no terminator is written, so the length lives
// only in the count.
void PutUnits(Bytes& bytes, const std::u16string& text)
{
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<_byte>(unit));
        bytes.push_back(static_cast<_byte>(unit >> 8));
    }
}

// One whole record: digest from `seed`, count `count`, the units of `text`.
Bytes Record(_dword seed, _dword count, const std::u16string& text)
{
    // 16 digest bytes + 4 count bytes + 2 bytes per unit; the count is written as given, so cases
    // can make it disagree with the text.
    Bytes bytes;
    PutDigest(bytes, seed);
    PutWord(bytes, count);
    PutUnits(bytes, text);
    return bytes;
}

// Concatenates the parts in order, so several records and stray tails form one list image.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// In-memory twin of PutDigest; a read record compares equal only if the reader assembles each word
// little-endian.
Digest128 DigestOf(_dword seed)
{
    Digest128 digest;
    for (_dword word = 0; word < 4; ++word)
        digest.mWords[word] = seed * 0x01010101u + word;
    return digest;
}

struct Expected
{
    _dword mSeed;
    std::u16string mMessage;
};

// Reads from an exact-size heap copy, so a read past the end shows under
// the sanitizers.
std::vector<BlockListRecord> Read(const Bytes& bytes)
{
    std::vector<_byte> exact(bytes);
    // An empty vector is passed as null with size 0, so the "empty" case takes the null-data path.
    return ReadBlockList(exact.empty() ? nullptr : exact.data(), exact.size());
}

TEST(BlockListTest, ReadsWholeAndMalformedListsAsFarAsTheyGo)
{
    struct Case
    {
        const char* mName;
        Bytes mData;
        std::vector<Expected> mRecords;
    };
    // 16 bytes, a digest and nothing else; the reader still yields one record with an empty
    // message.
    Bytes digestOnly;
    PutDigest(digestOnly, 7);
    // Two count bytes (value 3) where four are needed; the expected result reads this as count 0.
    Bytes shortCount = digestOnly;
    shortCount.push_back(3);
    shortCount.push_back(0);
    // A whole "abc" record followed by one byte, half a unit, which the reader drops.
    Bytes oddTail = Record(1, 3, u"abc");
    oddTail.push_back('d');
    // Around the 16-byte digest size: 15 trailing bytes cannot hold a digest and are skipped,
    // while exactly 16 start a record with an empty message. With count 0xFFFFFFFF and two units
    // present, only those two units are read.
    const Case cases[] = {
        {"empty", {}, {}},
        {"fewer than 16 bytes", Bytes(15, 0xAB), {}},
        {"digest without count", digestOnly, {{7, u""}}},
        {"count cut to 2 bytes reads as 0", shortCount, {{7, u""}}},
        {"count 0", Record(2, 0, u""), {{2, u""}}},
        {"one record", Record(3, 5, u"hello"), {{3, u"hello"}}},
        {"units beyond the count start the next record",
         Join({Record(4, 2, u"hi"), Record(5, 1, u"x")}),
         {{4, u"hi"}, {5, u"x"}}},
        {"count past the end takes the units that are there", Record(6, 9, u"four"), {{6, u"four"}}},
        {"largest count", Record(6, 0xFFFFFFFFu, u"ab"), {{6, u"ab"}}},
        {"odd byte after the last unit is dropped", oddTail, {{1, u"abc"}}},
        {"count past the end with an odd byte count", Join({Record(8, 40, u"xyz"), Bytes(1, 'q')}), {{8, u"xyz"}}},
        {"tail of 15 bytes after a record is ignored", Join({Record(9, 1, u"z"), Bytes(15, 0xEE)}), {{9, u"z"}}},
        {"tail of 16 bytes is one more record", Join({Record(9, 1, u"z"), digestOnly}), {{9, u"z"}, {7, u""}}},
        {"second record cut inside its text",
         Join({Record(10, 2, u"ok"), Record(11, 6, u"cut")}),
         {{10, u"ok"}, {11, u"cut"}}},
        {"text stops at a zero unit, the record keeps its length",
         Join({Record(12, 5, std::u16string(u"ab\0cd", 5)), Record(13, 1, u"n")}),
         {{12, u"ab"}, {13, u"n"}}},
        {"units are little-endian UTF-16", Record(14, 3, u"\u975e\u6cd5\u00e9"), {{14, u"\u975e\u6cd5\u00e9"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        const std::vector<BlockListRecord> records = Read(c.mData);
        // ASSERT so a wrong count stops the case before indexing past the shorter vector.
        ASSERT_EQ(records.size(), c.mRecords.size());
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_TRUE(records[i].mDigest == DigestOf(c.mRecords[i].mSeed)) << i;
            EXPECT_EQ(Testing::ToU16(records[i].mMessage), c.mRecords[i].mMessage) << i;
        }
        // The lookup walks the same records: each digest finds its first
        // record's message.
        for (const Expected& expected : c.mRecords)
        {
            WideString message(u"untouched");
            // A fresh exact-size copy for each lookup, like Read, so an over-read by the lookup
            // shows too.
            std::vector<_byte> exact(c.mData);
            // Within each case every seed is distinct, so the record found is the expected one.
            EXPECT_TRUE(FindBlockListMatch(exact.data(), exact.size(), DigestOf(expected.mSeed), message));
            EXPECT_EQ(Testing::ToU16(message), expected.mMessage);
        }
    }
}

TEST(BlockListTest, NullDataHasNoRecords)
{
    // Null data with a nonzero size yields nothing, and a failed lookup leaves the message as it
    // was.
    EXPECT_TRUE(ReadBlockList(nullptr, 64).empty());
    WideString message(u"kept");
    EXPECT_FALSE(FindBlockListMatch(nullptr, 64, Digest128(), message));
    EXPECT_EQ(message, u"kept");
}

TEST(BlockListTest, FirstMatchingRecordWins)
{
    // Seed 1 occurs twice, so the lookup must stop at the first record ("first"); seed 2 has count
    // 0.
    const Bytes list =
        Join({Record(1, 5, u"first"), Record(2, 0, u""), Record(1, 6, u"second"), Record(3, 4, u"last")});
    struct Case
    {
        _dword mSeed;
        bool mFound;
        std::u16string mMessage;
    };
    const Case cases[] = {
        {1, true, u"first"},
        {2, true, u""}, // N = 0: a match with an empty message
        {3, true, u"last"},
        {4, false, u"untouched"},
    };
    for (const Case& c : cases)
    {
        WideString message(u"untouched");
        EXPECT_EQ(FindBlockListMatch(list.data(), list.size(), DigestOf(c.mSeed), message), c.mFound) << c.mSeed;
        EXPECT_EQ(Testing::ToU16(message), c.mMessage) << c.mSeed;
    }
    // A digest that matches only in three of four words is no match.
    Digest128 nearly = DigestOf(1);
    // Only the lowest bit of the last word differs.
    nearly.mWords[3] ^= 1;
    WideString message;
    EXPECT_FALSE(FindBlockListMatch(list.data(), list.size(), nearly, message));
}

TEST(BlockListTest, WriterGivesTheFileFormAndReadsBack)
{
    // records[1] keeps its default empty message, which is written as count 0.
    std::vector<BlockListRecord> records(3);
    records[0].mDigest = DigestOf(0x11);
    records[0].mMessage = u"Illegal loader \u8bf7\u8054\u7cfb";
    records[1].mDigest = DigestOf(0x22);
    records[2].mDigest = DigestOf(0x33);
    records[2].mMessage = WideString(std::u16string(300, u'm').c_str());

    // The first count is 18: "Illegal loader " is 15 units plus 3 CJK units. The 300-unit message
    // checks a count larger than one byte can hold.
    const std::string file = WriteBlockList(records);
    const Bytes expected = Join({Record(0x11, 18, u"Illegal loader \u8bf7\u8054\u7cfb"), Record(0x22, 0, u""),
                                 Record(0x33, 300, std::u16string(300, u'm'))});
    EXPECT_EQ(Bytes(file.begin(), file.end()), expected);

    const std::vector<BlockListRecord> back = ReadBlockList(file.data(), file.size());
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < back.size(); ++i)
    {
        EXPECT_TRUE(back[i].mDigest == records[i].mDigest) << i;
        EXPECT_EQ(back[i].mMessage, records[i].mMessage) << i;
    }
    // An empty record list writes no bytes at all.
    EXPECT_TRUE(WriteBlockList({}).empty());
}

} // namespace
} // namespace Nimbo
