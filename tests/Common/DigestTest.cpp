/*
 * Checks the engine's 128-bit digest code against standard MD5 and against ReferenceDigest, an MD5
 * written inside the test whose engine flag changes the padding only when the length is a non-zero
 * multiple of 64 or leaves a 56-byte tail. EngineDigest is compared with that model and can chain
 * a state across pieces when each call gets the total length. Later tests cover file digests, the
 * hex text form and its parser, resource keys built from paths, the XOR scrambler and keys made
 * from text. UsualHex and DigestText print the same digest in opposite byte order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Digest.h"
#include "Common/TestSupport.h"
#include "Platform/FileDigest.h"

namespace Nimbo
{
namespace
{

// Byte i is i*7+3 cut to eight bits, so the data repeats every 256 bytes and the same length
// always gives the same bytes, which the stored MD5 values rely on.
std::vector<_byte> Pattern(std::size_t count)
{
    std::vector<_byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<_byte>(i * 7 + 3);
    return bytes;
}

// The usual MD5 hex form: the state words' bytes in little-endian order.
std::string UsualHex(const Digest128& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (_dword word : digest.mWords)
        for (int i = 0; i < 4; ++i)
        {
            _byte b = static_cast<_byte>(word >> (8 * i));
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
    return text;
}

std::string Text(const Digest128& digest)
{
    return Testing::ToUtf8(DigestText(digest).Text());
}

// A textbook MD5 written from RFC 1321's description (sine table, shift
// table, one generic step), independent of the implementation under test.
// `engine` applies the engine digest's end-of-data rule as stated for it.
Digest128 ReferenceDigest(const std::vector<_byte>& data, bool engine)
{
    static const int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    _dword k[64];
    for (int i = 0; i < 64; ++i)
        k[i] = static_cast<_dword>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));

    std::vector<_byte> message = data;
    const std::size_t rest = data.size() % 64;
    // With the engine rule, non-empty data filling whole 64-byte blocks gets no padding or length
    // at all; empty data is padded as in MD5.
    if (!(engine && !data.empty() && rest == 0))
    {
        message.push_back(0x80);
        // For 56 bytes MD5 needs 128 bytes (56, 0x80, 63 zeros, 8 length bytes), while the engine
        // rule appends the 8 length bytes at once, giving one 64-byte block.
        if (engine && rest == 56)
            message.pop_back(); // the count takes the place of the 0x80
        while (message.size() % 64 != 56)
            message.push_back(0);
        // The bit count is appended low byte first.
        const _qword bits = static_cast<_qword>(data.size()) * 8;
        for (int i = 0; i < 8; ++i)
            message.push_back(static_cast<_byte>(bits >> (8 * i)));
    }

    _dword h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    for (std::size_t block = 0; block < message.size(); block += 64)
    {
        _dword m[16];
        // Each 32-bit message word is read little-endian from four bytes.
        for (int i = 0; i < 16; ++i)
            m[i] = message[block + 4 * i] | message[block + 4 * i + 1] << 8 | message[block + 4 * i + 2] << 16 |
                   static_cast<_dword>(message[block + 4 * i + 3]) << 24;
        _dword a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i)
        {
            _dword f;
            int g;
            // The round sets the mixing function and which message word g each of the 64 steps
            // uses.
            if (i < 16)
                f = (b & c) | (~b & d), g = i;
            else if (i < 32)
                f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48)
                f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else
                f = c ^ (b | ~d), g = (7 * i) % 16;
            _dword sum = a + f + k[i] + m[g];
            a = d;
            d = c;
            c = b;
            // The rotated sum is added to b while the other words shift one place, as in each MD5
            // step.
            b = b + (sum << kShifts[i] | sum >> (32 - kShifts[i]));
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    Digest128 result;
    std::memcpy(result.mWords, h, sizeof h);
    return result;
}

TEST(DigestTest, Md5MatchesKnownVectors)
{
    struct Case
    {
        const char* text;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsualHex(Md5(c.text, std::strlen(c.text))), c.md5) << c.text;
}

TEST(DigestTest, Md5AndReferenceAgreeAtBlockBoundaries)
{
    struct Case
    {
        std::size_t length;
        const char* md5;
    };
    // MD5 of Pattern(length), computed with a standard MD5 tool.
    const Case cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e"},   {1, "8666683506aacd900bbd5a74ac4edf68"},
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const Case& c : cases)
    {
        std::vector<_byte> data = Pattern(c.length);
        EXPECT_EQ(UsualHex(Md5(data.data(), data.size())), c.md5) << c.length;
        // The reference without the engine rule must also match, which checks it before it judges
        // EngineDigest.
        EXPECT_EQ(UsualHex(ReferenceDigest(data, false)), c.md5) << c.length;
    }
}

TEST(DigestTest, EngineDigestDiffersFromMd5OnlyAtFullBlocksAndFiftySixByteTails)
{
    struct Case
    {
        std::size_t length;
        bool equalsMd5;
    };
    // Lengths 56, 120 and the non-zero multiples of 64 are where the engine rule changes the
    // padding; the others get standard MD5.
    const Case cases[] = {{0, true},   {1, true},  {55, true},   {56, false}, {57, true},   {63, true},
                          {64, false}, {65, true}, {120, false}, {127, true}, {128, false}, {1000, true}};
    for (const Case& c : cases)
    {
        std::vector<_byte> data = Pattern(c.length);
        Digest128 engine = EngineDigest(_null, data.data(), data.size());
        EXPECT_EQ(engine, ReferenceDigest(data, true)) << c.length;
        EXPECT_EQ(engine == Md5(data.data(), data.size()), c.equalsMd5) << c.length;
    }
}

TEST(DigestTest, EngineDigestOfAbcAndItsText)
{
    Digest128 digest = EngineDigest(_null, "abc", 3);
    EXPECT_EQ(UsualHex(digest), "900150983cd24fb0d6963f7d28e17f72");
    // DigestText prints the words from mWords[3] down, each as eight digits, so its string is
    // UsualHex's with the byte order reversed.
    EXPECT_EQ(Text(digest), "727fe1287d3f96d6b04fd23c98500190");
}

TEST(DigestTest, FullBlocksGiveTheStateWithoutPaddingAndChainInPieces)
{
    std::vector<_byte> data = Pattern(64);
    Digest128 initial;
    initial.mWords[0] = 0x67452301;
    initial.mWords[1] = 0xEFCDAB89;
    initial.mWords[2] = 0x98BADCFE;
    initial.mWords[3] = 0x10325476;
    // The initial values passed as state are the same as no state.
    EXPECT_EQ(EngineDigest(&initial, data.data(), 64), EngineDigest(_null, data.data(), 64));

    // Pieces of 64, 128 and 192 bytes, then the tail, each with the final
    // length, give the digest of the whole.
    for (std::size_t total : {std::size_t(384), std::size_t(441), std::size_t(440)})
    {
        std::vector<_byte> whole = Pattern(total);
        Digest128 state;
        const Digest128* previous = _null;
        std::size_t at = 0;
        // Pieces are whole 64-byte blocks, which get no padding, so each returned state carries on
        // from the last.
        for (std::size_t piece : {64, 128, 192})
        {
            // Every call gets the final total so whichever call pads writes the bit count of the
            // whole data.
            state = EngineDigest(previous, whole.data() + at, piece, static_cast<std::int64_t>(total));
            previous = &state;
            at += piece;
        }
        // Totals 384, 441 and 440 leave no tail, a 57-byte tail and a 56-byte tail.
        if (at < total)
            state = EngineDigest(previous, whole.data() + at, total - at, static_cast<std::int64_t>(total));
        EXPECT_EQ(state, EngineDigest(_null, whole.data(), whole.size())) << total;
    }
}

TEST(DigestTest, TotalLengthGoesIntoThePadding)
{
    std::vector<_byte> data = Pattern(10);
    // A total of -1 behaves like the piece's own length, while a different total changes the
    // padding and the result.
    EXPECT_EQ(EngineDigest(_null, data.data(), 10, -1), EngineDigest(_null, data.data(), 10, 10));
    EXPECT_NE(EngineDigest(_null, data.data(), 10, 11), EngineDigest(_null, data.data(), 10, 10));
}

TEST(DigestTest, FileDigestEqualsEngineDigestOfTheContent)
{
    Testing::TempFolder folder;
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(65536), std::size_t(3 * 65536 + 56),
                             std::size_t(2 * 65536 + 64)})
    {
        std::vector<_byte> data = Pattern(size);
        WideString path = folder.Join(u"data.bin");
        ASSERT_TRUE(Testing::WriteFileBytes(path.Text(), data.data(), static_cast<int>(size)));
        EXPECT_EQ(FileDigest(path.Text()), EngineDigest(_null, data.data(), size)) << size;
    }
    // A missing file and a folder path both give the all-zero digest.
    EXPECT_TRUE(FileDigest(folder.Join(u"missing.bin").Text()).IsZero());
    EXPECT_TRUE(FileDigest(folder.Path().Text()).IsZero());
}

TEST(DigestTest, DigestTextRoundTripsAndParsesFromTheEnd)
{
    Digest128 digest;
    digest.mWords[0] = 0x98500190;
    digest.mWords[1] = 0xb04fd23c;
    digest.mWords[2] = 0x7d3f96d6;
    digest.mWords[3] = 0x727fe128;
    // The highest word, mWords[3], comes first in the text.
    EXPECT_EQ(Text(digest), "727fe1287d3f96d6b04fd23c98500190");
    EXPECT_EQ(ParseDigestText(u"727fe1287d3f96d6b04fd23c98500190"), digest);
    EXPECT_EQ(ParseDigestText(u"727FE1287D3F96D6B04FD23C98500190"), digest);
    // Digits before the last 32 are ignored; a trailing line break is not a digit.
    EXPECT_EQ(ParseDigestText(u"ffff727fe1287d3f96d6b04fd23c98500190"), digest);
    EXPECT_EQ(ParseDigestText(u"727fe1287d3f96d6b04fd23c98500190\r\n"), digest);

    // Fewer than 32 digits leave the higher words 0.
    EXPECT_EQ(ParseDigestText(u"1f12345678"), ParseDigestText(u"0000001f12345678"));
    EXPECT_TRUE(ParseDigestText(u"").IsZero());
    // Empty and null text both parse to zero.
    EXPECT_TRUE(ParseDigestText(_null).IsZero());

    EXPECT_TRUE(IsDigestText(u"727fe1287d3f96d6b04fd23c98500190"));
    // Only exactly 32 hex digits count: 31 digits, or a final g, fail.
    EXPECT_FALSE(IsDigestText(u"727fe1287d3f96d6b04fd23c9850019"));
    EXPECT_FALSE(IsDigestText(u"727fe1287d3f96d6b04fd23c9850019g"));
}

TEST(DigestTest, LowParseExampleReadsDigitsInGroupsOfEight)
{
    // The last 8 digits are w0, the 8 before them w1, and the 2 left over go
    // to the bottom of w2.
    Digest128 key = ParseDigestText(u"1f1234567890abcdef");
    EXPECT_EQ(key.mWords[0], 0x90abcdefu);
    EXPECT_EQ(key.mWords[1], 0x12345678u);
    EXPECT_EQ(key.mWords[2], 0x1fu);
}

TEST(DigestTest, ResourceKeyOfWrittenKeyAndOfPaths)
{
    const _char* text = u"0123456789abcdeffedcba9876543210";
    WideString name(u"<");
    name.Append(text);
    // A name of < followed by the digits is read as a written key, and the folder is not used.
    EXPECT_EQ(DigestText(ResourceKey(u"ignored", name.Text())), WideString(text));

    // Hashes of "data\ui.png" (folded to upper case), worked out by hand.
    Digest128 key = ResourceKey(u"data", u"ui.png");
    EXPECT_EQ(key.mWords[0], 0xce250b0bu);
    EXPECT_EQ(key.mWords[1], 0x31ea1021u);
    EXPECT_EQ(key.mWords[2], 0x6fe4e4f0u);
    // The highest word stays zero for this path key.
    EXPECT_EQ(key.mWords[3], 0u);

    // The folder may be empty or differ in case, and a ./ segment is dropped, without changing the
    // key.
    EXPECT_EQ(ResourceKey(u"", u"Data\\UI.PNG"), key);
    EXPECT_EQ(ResourceKey(u"Data", u"UI.PNG"), key);
    EXPECT_EQ(ResourceKey(u"", u"data/./ui.png"), ResourceKey(u"", u"data/ui.png"));
    EXPECT_NE(ResourceKey(u"data", u"ui2.png"), key);
}

TEST(DigestTest, ResourceKeyIgnoresSlashDirection)
{
    EXPECT_EQ(ResourceKey(u"", u"Data/UI.PNG"), ResourceKey(u"", u"data\\ui.png"));
}

TEST(DigestTest, ScrambleUnitsTouchesTheFirstHalfOfEachUnitAndIsItsOwnInverse)
{
    Digest128 key;
    key.mWords[0] = 0x11223344;
    key.mWords[1] = 0x55667788;
    key.mWords[2] = 0x99aabbcc;
    key.mWords[3] = 0xddeeff01;

    std::vector<_byte> original = Pattern(16);
    std::vector<_byte> data = original;
    ScrambleUnits(data.data(), data.size(), key, 0);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(data[i] != original[i], i % 8 < 4) << i;
    // Byte 0 takes w0's low byte and byte 3 its high byte; byte 8 opens unit 1, which uses w1.
    EXPECT_EQ(data[0], original[0] ^ 0x44);
    EXPECT_EQ(data[3], original[3] ^ 0x11);
    EXPECT_EQ(data[8], original[8] ^ 0x88);

    std::vector<_byte> four = Pattern(4);
    std::vector<_byte> shifted = four;
    // Offset 2 makes these four bytes positions 2 to 5: the first two lie in a unit's first half,
    // the last two in its second.
    ScrambleUnits(shifted.data(), 4, key, 2);
    EXPECT_NE(shifted[0], four[0]);
    EXPECT_NE(shifted[1], four[1]);
    EXPECT_EQ(shifted[2], four[2]);
    EXPECT_EQ(shifted[3], four[3]);

    // Unit 5 uses w1; pieces of odd sizes give the same as one call, and a
    // second pass restores the data.
    std::vector<_byte> stream = Pattern(200);
    std::vector<_byte> whole = stream;
    ScrambleUnits(whole.data(), whole.size(), key, 40);
    std::vector<_byte> pieces = stream;
    std::size_t at = 0;
    for (std::size_t piece : {3, 13, 1, 100, 83})
    {
        // Each piece passes its own stream position, so splits inside a unit, as after 3 and 16
        // bytes, match the single call.
        ScrambleUnits(pieces.data() + at, piece, key, 40 + at);
        at += piece;
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole[0], stream[0] ^ 0x88);
    // XOR applied again with the same key and offset restores the data.
    ScrambleUnits(whole.data(), whole.size(), key, 40);
    EXPECT_EQ(whole, stream);
}

TEST(DigestTest, KeyFromTextRepeatsTheTextAndUsesLowBytes)
{
    Digest128 ab = KeyFromText(u"ab");
    EXPECT_FALSE(ab.IsZero());
    // Text is repeated to fill the key, so ab and abababab give the same key, while a different
    // order or repeated unit changes it.
    EXPECT_EQ(KeyFromText(u"abababab"), ab);
    EXPECT_NE(KeyFromText(u"ba"), ab);
    EXPECT_NE(KeyFromText(u"abc"), ab);
    EXPECT_EQ(KeyFromText(u"\u0161\u0162"), ab); // low bytes 0x61 0x62
    // Characters past the sixteenth are ignored, and empty text gives the zero key.
    EXPECT_EQ(KeyFromText(u"0123456789abcdefXYZ"), KeyFromText(u"0123456789abcdef"));
    EXPECT_TRUE(KeyFromText(u"").IsZero());
}

} // namespace
} // namespace Nimbo
