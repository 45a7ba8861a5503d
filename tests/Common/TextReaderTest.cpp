/*
 * Checks TextReader on in-memory bytes. It covers detection of UTF-16, UTF-8 and ANSI text and the
 * length of any byte order mark, token reading across the three encodings, line reading with and
 * without the stop-at-line-break flag, custom separators with ReadRest, and the handling of an odd
 * trailing byte or null data. Utf16Bytes builds little-endian UTF-16 input, and AllTokens drains a
 * reader token by token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/TestSupport.h"
#include "Common/TextReader.h"

namespace Nimbo
{
namespace
{

using Testing::ToU16;

// Low byte first for each unit; mark prepends the little-endian byte order mark.
std::vector<unsigned char> Utf16Bytes(const std::u16string& text, bool mark)
{
    std::vector<unsigned char> bytes;
    if (mark)
        bytes = {0xFF, 0xFE};
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

std::vector<std::u16string> AllTokens(TextReader& reader)
{
    std::vector<std::u16string> tokens;
    for (;;)
    {
        bool found = false;
        WideString token = reader.ReadToken(&found);
        // found false ends the loop, and that last token is discarded.
        if (!found)
            break;
        tokens.push_back(ToU16(token));
    }
    return tokens;
}

TEST(TextReader, DetectsTheTextKind)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        int kind;
        int markLength;
    };
    // Without a mark, a zero second byte is taken as UTF-16. A zero first byte, one byte or no
    // bytes all give ANSI.
    const Case cases[] = {
        {{0xFF, 0xFE, 'a', 0}, TextReader::kUtf16, 2},
        {{0xEF, 0xBB, 0xBF, 'a'}, TextReader::kUtf8, 3},
        {{'a', 0, 'b', 0}, TextReader::kUtf16, 0},
        {{'a', 'b'}, TextReader::kAnsi, 0},
        {{0, 'a'}, TextReader::kAnsi, 0},
        {{'a'}, TextReader::kAnsi, 0},
        {{}, TextReader::kAnsi, 0},
    };
    for (const Case& c : cases)
    {
        TextReader reader(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(reader.GetKind(), c.kind);
        EXPECT_EQ(reader.ByteOrderMarkLength(), c.markLength);
    }
}

TEST(TextReader, ReadsUtf16Tokens)
{
    std::vector<unsigned char> bytes = Utf16Bytes(u"alpha,\u4E2D\u6587;; gamma\r\n|delta", true);
    TextReader reader(bytes.data(), static_cast<int>(bytes.size()));
    // Commas, semicolons, spaces, line breaks and '|' all separate, and runs like ";;" yield no
    // empty tokens.
    EXPECT_EQ(AllTokens(reader), (std::vector<std::u16string>{u"alpha", u"\u4E2D\u6587", u"gamma", u"delta"}));
    EXPECT_TRUE(reader.AtEnd());
}

TEST(TextReader, ReadsUtf8AndAnsiTokens)
{
    std::string utf8 = "\xEF\xBB\xBF"
                       "caf\xC3\xA9\tn\xE2\x82\xAC"
                       "o\n";
    TextReader reader(utf8.data(), static_cast<int>(utf8.size()));
    EXPECT_EQ(AllTokens(reader), (std::vector<std::u16string>{u"caf\u00E9", u"n\u20ACo"}));

    std::string ansi = "one two|three";
    TextReader plain(ansi.data(), static_cast<int>(ansi.size()));
    EXPECT_EQ(AllTokens(plain), (std::vector<std::u16string>{u"one", u"two", u"three"}));
}

TEST(TextReader, ReadLineSkipsBlankLinesAndKeepsInnerSeparators)
{
    std::string text = "\r\n\r\n  mclog, on \r\nsecond line";
    TextReader reader(text.data(), static_cast<int>(text.size()));
    bool found = false;
    // Leading blank lines are skipped, while commas and the trailing space inside the line are
    // kept.
    EXPECT_EQ(ToU16(reader.ReadLine(&found)), u"mclog, on ");
    EXPECT_TRUE(found);
    EXPECT_EQ(ToU16(reader.ReadLine(&found)), u"second line");
    EXPECT_TRUE(found);
    reader.ReadLine(&found);
    EXPECT_FALSE(found);
}

TEST(TextReader, StopFlagEndsSkippingAfterOneLineFeed)
{
    std::string text = "a\n\nb";
    TextReader reader(text.data(), static_cast<int>(text.size()));
    reader.SetStopAtLineBreak(true);
    bool found = false;
    EXPECT_EQ(ToU16(reader.ReadLine(&found)), u"a");
    // With the flag set, the empty line between the two line feeds comes back as an empty line
    // with found true.
    EXPECT_EQ(ToU16(reader.ReadLine(&found)), u"");
    EXPECT_TRUE(found) << "the blank line is a line";
    EXPECT_EQ(ToU16(reader.ReadLine(&found)), u"b");
}

TEST(TextReader, ReadRestAndCustomSeparators)
{
    std::string text = "key=value=more";
    TextReader reader(text.data(), static_cast<int>(text.size()));
    // SetSeparators replaces the defaults, so only '=' separates. SkipSeparators is called before
    // ReadRest so the rest starts at "value".
    reader.SetSeparators(u"=");
    EXPECT_EQ(ToU16(reader.ReadToken()), u"key");
    reader.SkipSeparators();
    EXPECT_EQ(ToU16(reader.ReadRest()), u"value=more");
    EXPECT_TRUE(reader.AtEnd());
    bool found = true;
    reader.ReadToken(&found);
    EXPECT_FALSE(found);
}

TEST(TextReader, OddTrailingByteOfUtf16IsIgnored)
{
    std::vector<unsigned char> bytes = Utf16Bytes(u"ab cd", true);
    // The trailing odd byte cannot form a unit and is dropped, so ReadRest ends at "cd".
    bytes.push_back('x');
    TextReader reader(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(ToU16(reader.ReadToken()), u"ab");
    EXPECT_EQ(ToU16(reader.ReadRest()), u" cd");

    // Null data with a non-zero size behaves as empty input.
    TextReader empty(nullptr, 10);
    EXPECT_TRUE(empty.AtEnd());
    EXPECT_EQ(ToU16(empty.ReadLine()), u"");
}

} // namespace
} // namespace Nimbo
