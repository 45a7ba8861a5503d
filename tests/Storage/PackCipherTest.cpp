// The pack cipher's key derivation against fixed answers, and a scrambled
// pack written once and kept in tests/fixtures/storage: a change to the key
// table, the digest or the unit layout would make every scrambled pack in
// the field unreadable, and the round-trip tests alone would not notice.
#include <cstring>

#include <gtest/gtest.h>

#include "Platform/PlatformTestSupport.h"
#include "StorageTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

std::vector<_byte> FromHex(const char* hex)
{
    std::vector<_byte> bytes;
    for (; hex[0] && hex[1]; hex += 2)
        bytes.push_back(static_cast<_byte>(std::stoi(std::string(hex, 2), nullptr, 16)));
    return bytes;
}

std::vector<_byte> Counting(std::size_t count)
{
    std::vector<_byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<_byte>(i);
    return bytes;
}

// Worked out apart from the engine: key byte i is b ^ T[b & 0x7F] for the
// low byte b of text unit (i mod length), the key words are the MD5 of those
// 16 bytes as little-endian words.
const struct
{
    const char16_t* mText;
    _dword mWords[4];
} kKeys[] = {
    {u"secret", {0xC33D7E09, 0xC608971F, 0x3C880BD4, 0x9CCFF227}},
    {u"NimboKey-2026", {0xBFE4FA60, 0x97F0C632, 0x5DB599B9, 0x218E0AD1}},
    {u"\u00E9", {0x29A23CB9, 0x3BA0661C, 0x004B55CC, 0x9A01F3B4}},  // high bit set: the table index drops it
    {u"\u4E2DA", {0x47028A02, 0xA416BA38, 0x1ED75F96, 0xE5D445C3}}, // only the low byte of a unit counts
};

// Bytes 0..31 enciphered under "secret".
const char kSecretCounting[] = "097f3fc004050607179e02cd0c0d0e0fc41a9a2f141516173febd5871c1d1e1f";

} // namespace

TEST(PackCipher, KeyDerivationGivesTheKnownKeys)
{
    for (const auto& key : kKeys)
    {
        const Digest128 derived = KeyFromText(key.mText);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(derived.mWords[i], key.mWords[i]) << ToUtf8(key.mText) << " word " << i;
    }
    EXPECT_EQ(KeyFromText(u""), Digest128());
}

TEST(PackCipher, EnciphersTheFirstHalfOfEveryUnitInPiecesOfAnySize)
{
    StorageCore core;
    core.SetResourceKey(u"secret");
    std::vector<_byte> whole = Counting(32);
    core.ApplyCipher(whole.data(), whole.size(), 0);
    EXPECT_EQ(whole, FromHex(kSecretCounting));

    // The same run in pieces that start inside units.
    std::vector<_byte> pieces = Counting(32);
    const std::size_t cuts[] = {0, 3, 13, 14, 27, 32};
    for (std::size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i)
        core.ApplyCipher(pieces.data() + cuts[i], cuts[i + 1] - cuts[i], cuts[i]);
    EXPECT_EQ(pieces, whole);
    core.ApplyCipher(whole.data(), whole.size(), 0);
    EXPECT_EQ(whole, Counting(32));
}

// tests/fixtures/storage/scrambled.fod: a pack made with the resource key
// "secret" holding "readme.txt" (the text below) and "data\\units.bin" (the
// bytes 0..63, the last chunk of the file), each with the MD5 of its bytes as
// digest, version 3.
TEST(PackCipher, TheScrambledFixtureReadsBack)
{
    const WideString fixture = FindFixture(u"storage\\scrambled.fod");
    ASSERT_FALSE(fixture.IsEmpty()) << "tests/fixtures/storage not found above the test program";
    const std::vector<unsigned char> file = ReadFileBytes(fixture.Text());
    ASSERT_GE(file.size(), 64u);
    // On disk, the item's bytes are enciphered exactly as the known answer says.
    EXPECT_EQ(std::vector<_byte>(file.end() - 64, file.end() - 32), FromHex(kSecretCounting));

    const std::string text = "Scrambled pack: the first four bytes of every 8-byte unit are enciphered.";
    for (const char16_t* key : {u"secret", u""})
    {
        StorageCore core;
        core.SetResourceKey(key);
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Open(fixture.Text(), false, 0, 0));
        EXPECT_EQ(archive.GetVersion(), 3u);
        EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2);
        EXPECT_EQ(archive.Inspect().mInvalidRecords, 0);
        std::vector<_byte> readme, units;
        Digest128 readmeDigest, unitsDigest;
        ASSERT_TRUE(ReadItem(archive, u"README.TXT", readme, &readmeDigest));
        ASSERT_TRUE(ReadItem(archive, u"data/units.bin", units, &unitsDigest));
        EXPECT_EQ(readmeDigest, Md5(text.data(), text.size()));
        EXPECT_EQ(unitsDigest, Md5(Counting(64).data(), 64));
        if (key[0])
        {
            EXPECT_EQ(std::string(readme.begin(), readme.end()), text);
            EXPECT_EQ(units, Counting(64));
        }
        else
        {
            // Without the key the stored bytes come back as they are.
            EXPECT_EQ(std::vector<_byte>(units.begin(), units.begin() + 32), FromHex(kSecretCounting));
        }
    }
}
