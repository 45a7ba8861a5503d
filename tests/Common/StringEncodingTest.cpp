/*
 * Checks conversions between UTF-16 text, UTF-8 and the system code page, both into caller buffers
 * and into heap blocks freed with HeapRelease, plus the WideString and std::string value forms.
 * Buffer calls take a capacity that counts the terminator, an optional source length where -1
 * means up to the terminator, and optional out pointers for the written length and a truncation
 * flag; a null buffer with zero capacity returns a new block of exact size. The cases fix the
 * encoder's unit-by-unit handling of surrogates and the decoder's rules for dropping bytes it does
 * not decode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

std::string Bytes(const char* text, int length)
{
    return std::string(text, static_cast<std::size_t>(length));
}

TEST(StringEncoding, WideToUtf8EncodesEachUnitOnItsOwn)
{
    struct Case
    {
        std::u16string source;
        std::string expected;
    };
    const Case cases[] = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"}, // surrogate halves one by one
        {u"", ""},
    };
    for (const Case& c : cases)
    {
        char out[32];
        int length = -1;
        bool truncated = true;
        // With room to spare the output is terminated and never flagged as truncated; the length
        // excludes the terminator.
        StringEncoding::WideToUtf8(out, 32, c.source.c_str(), -1, &length, &truncated);
        EXPECT_EQ(Bytes(out, length), c.expected);
        EXPECT_EQ(out[length], 0);
        EXPECT_FALSE(truncated);
    }
}

TEST(StringEncoding, WideToUtf8StopsBeforeAUnitThatWouldReachTheCapacity)
{
    struct Case
    {
        int capacity;
        std::string expected;
        bool truncated;
    };
    // Worked: A is one byte and the euro sign three, and a unit is written only if room for the
    // terminator remains; capacity 4 keeps just A, since 1 plus 3 would leave none, while 5 fits
    // all four bytes and the zero.
    const Case cases[] = {{1, "", true}, {2, "A", true}, {4, "A", true}, {5, "A\xE2\x82\xAC", false}};
    for (const Case& c : cases)
    {
        char out[8];
        std::memset(out, '#', sizeof out);
        int length = -1;
        bool truncated = false;
        StringEncoding::WideToUtf8(out, c.capacity, u"A\u20AC", -1, &length, &truncated);
        EXPECT_EQ(Bytes(out, length), c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(out[length], 0);
        EXPECT_EQ(truncated, c.truncated);
        // The byte at the capacity stays untouched: nothing is written past the given size.
        EXPECT_EQ(out[c.capacity], '#');
    }
}

TEST(StringEncoding, WideToUtf8AllocatesExactly)
{
    int length = 0;
    // A null buffer with zero capacity allocates: 1 + 3 + 1 + 2 = 7 bytes, plus the terminator
    // makes the 8 compared.
    char* out = StringEncoding::WideToUtf8(nullptr, 0, u"x\u20ACy\u00E9", -1, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, length + 1), std::string("x\xE2\x82\xACy\xC3\xA9", 8));
    HeapRelease(out);

    // A source count of 3 stops after abc although the text goes on.
    out = StringEncoding::WideToUtf8(nullptr, 0, u"abcdef", 3, &length);
    EXPECT_EQ(std::string(out), "abc");
    HeapRelease(out);
}

TEST(StringEncoding, Utf8ToWideDropsWhatItDoesNotDecode)
{
    struct Case
    {
        std::string source;
        std::u16string expected;
    };
    // One-, two- and three-byte leads are decoded; four-byte leads, stray continuation bytes and
    // sequences cut off by the end are dropped. Continuation bytes are not checked: the lead E2
    // takes A and B as its continuations, giving the unit computed inline.
    const Case cases[] = {
        {"A\xF0\x9F\x98\x80"
         "B",
         u"AB"}, // four-byte lead and each continuation dropped
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"x\xE2\x82", u"x"}, // cut off by the end
        {"x\xC3", u"x"},
        {"\x80\xBFz", u"z"},
        {"\xE2"
         "AB",
         std::u16string(1, static_cast<char16_t>(0x2000 | (0x01 << 6) | 0x02))}, // not verified
        {"", u""},
    };
    for (const Case& c : cases)
    {
        _char out[16];
        int length = -1;
        bool truncated = true;
        StringEncoding::Utf8ToWide(out, 16, c.source.data(), static_cast<int>(c.source.size()), &length, &truncated);
        EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(length)), c.expected);
        EXPECT_EQ(out[length], 0);
        EXPECT_FALSE(truncated);
    }
}

TEST(StringEncoding, Utf8ToWideWithoutCountStopsAtTheTerminator)
{
    // The three-byte lead would swallow the terminator without the bound.
    const char source[] = "a\xE2\0zz";
    _char out[8];
    int length = -1;
    // With -1 the terminator bounds the read, so only a is produced.
    StringEncoding::Utf8ToWide(out, 8, source, -1, &length);
    EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(length)), u"a");
}

TEST(StringEncoding, Utf8ToWideTruncatesAtCapacityMinusOne)
{
    _char out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    int length = 0;
    bool truncated = false;
    // Capacity 3 holds two units and the terminator, so abcd is cut to ab and flagged; nothing is
    // written at index 3.
    StringEncoding::Utf8ToWide(out, 3, "abcd", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(length, 2);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(out[3], u'#');

    // Exactly fitting is not truncation, even with dropped bytes after it.
    StringEncoding::Utf8ToWide(out, 3, "ab\xF0", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_FALSE(truncated);

    // The euro sign decodes to one unit, so the allocated text is two units long.
    _char* allocated = StringEncoding::Utf8ToWide(nullptr, 0, "\xE2\x82\xAC!", -1, &length);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string(allocated), u"\u20AC!");
    EXPECT_EQ(length, 2);
    HeapRelease(allocated);
}

TEST(StringEncoding, AnsiRoundTripAndTruncation)
{
    char narrow[16];
    int length = -1;
    bool truncated = true;
    StringEncoding::WideToAnsi(narrow, 16, u"Config 1.0", -1, &length, &truncated);
    EXPECT_EQ(std::string(narrow), "Config 1.0");
    EXPECT_EQ(length, 10);
    EXPECT_FALSE(truncated);

    StringEncoding::WideToAnsi(narrow, 5, u"Config", -1, &length, &truncated);
    EXPECT_EQ(std::string(narrow), "Conf");
    EXPECT_EQ(length, 4);
    EXPECT_TRUE(truncated);

    _char wide[16];
    StringEncoding::AnsiToWide(wide, 16, "mc.cfg", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(wide), u"mc.cfg");
    EXPECT_EQ(length, 6);
    StringEncoding::AnsiToWide(wide, 3, "mc.cfg", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(wide), u"mc");
    EXPECT_TRUE(truncated);

    // A source count of 2 takes ab from abc; an empty source still allocates a block holding just
    // the terminator.
    char* allocated = StringEncoding::WideToAnsi(nullptr, 0, u"abc", 2, &length);
    EXPECT_EQ(std::string(allocated), "ab");
    HeapRelease(allocated);
    _char* allocatedWide = StringEncoding::AnsiToWide(nullptr, 0, "", -1, &length);
    ASSERT_NE(allocatedWide, nullptr);
    EXPECT_EQ(allocatedWide[0], 0);
    EXPECT_EQ(length, 0);
    HeapRelease(allocatedWide);
}

TEST(StringEncoding, NullSourceIsReported)
{
    // A null source writes an assertion message to the debug log, captured here; the buffer form
    // still terminates and returns the buffer, while the allocating form returns null.
    Testing::LogCapture capture;
    char out[4] = {'x'};
    EXPECT_EQ(StringEncoding::WideToUtf8(out, 4, nullptr), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(StringEncoding::Utf8ToWide(nullptr, 0, nullptr), nullptr);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : str != _null"), std::u16string::npos);
}

// The value forms give the same result as the buffer converters for every
// input, invalid ones included.
TEST(StringEncoding, Utf8ToWideStringDefinedForEveryInput)
{
    struct Case
    {
        const char* what;
        std::string source;
        std::u16string expected;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "Nimbo", u"Nimbo"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"a zero byte ends the text", std::string("a\0b", 3), u"a"},
        {"four-byte sequence dropped byte by byte",
         "A\xF0\x9F\x98\x80"
         "B",
         u"AB"},
        {"stray continuation bytes",
         "\x80\xBF"
         "A",
         u"A"},
        {"bytes F8 to FF",
         "\xF8\xFF"
         "A",
         u"A"},
        {"cut-off two-byte sequence at the end", "A\xC3", u"A"},
        {"cut-off three-byte sequence at the end", "A\xE2\x82", u"A"},
        // Continuation bytes are not checked: the lead takes what follows.
        {"lead followed by ASCII",
         "\xC3"
         "AB",
         u"\u00C1"
         u"B"},
        {"overlong form of '/'", "\xC0\xAF", u"/"},
        {"surrogate halves as three bytes each", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
        {"lone low surrogate", "\xED\xB8\x80", u"\xDE00"},
    };
    for (const Case& c : cases)
    {
        // Both value overloads, std::string and pointer plus size, must agree with the allocating
        // buffer converter.
        WideString value = Utf8ToWideString(c.source);
        EXPECT_EQ(std::u16string(value.Text(), static_cast<std::size_t>(value.Length())), c.expected) << c.what;
        WideString fromPointer = Utf8ToWideString(c.source.data(), c.source.size());
        EXPECT_EQ(fromPointer.Length(), value.Length()) << c.what;

        _char* buffer = StringEncoding::Utf8ToWide(_null, 0, c.source.data(), static_cast<int>(c.source.size()));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.what << ": same rules";
        HeapRelease(buffer);
    }
    // A null pointer gives an empty string even with a nonzero size.
    EXPECT_TRUE(Utf8ToWideString(nullptr, 5).IsEmpty());

    // Longer than the short-text path, with a sequence across its boundary.
    std::string longText(255, 'x');
    longText += "\xE2\x82\xAC";
    longText += std::string(300, 'y');
    WideString longValue = Utf8ToWideString(longText);
    // The euro sign sits at index 255, right after the 255 x's, and the y's follow it.
    ASSERT_EQ(longValue.Length(), 255 + 1 + 300);
    EXPECT_EQ(longValue[255], u'\u20AC');
    EXPECT_EQ(longValue[256], u'y');
}

TEST(StringEncoding, WideToUtf8StringDefinedForEveryInput)
{
    struct Case
    {
        const char* what;
        std::u16string source;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Nimbo", "Nimbo"},
        {"one, two and three bytes", u"A\u00E9\u07FF\u0800\uFFFF", "A\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"embedded zero kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"pair as two three-byte halves", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {"lone high surrogate",
         u"\xD800"
         u"A",
         "\xED\xA0\x80"
         "A"},
        {"lone low surrogate", u"\xDFFF", "\xED\xBF\xBF"},
        {"halves in the wrong order", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WideToUtf8String(c.source), c.expected) << c.what;
        EXPECT_EQ(WideToUtf8String(c.source.data(), static_cast<int>(c.source.size())), c.expected) << c.what;

        int length = 0;
        char* buffer =
            StringEncoding::WideToUtf8(_null, 0, c.source.data(), static_cast<int>(c.source.size()), &length);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.expected) << c.what << ": same rules";
        HeapRelease(buffer);
    }
    EXPECT_EQ(WideToUtf8String(u"stops\0here"), "stops") << "without a count, up to the terminator";
    // A null pointer gives an empty string.
    EXPECT_EQ(WideToUtf8String(static_cast<const _char*>(nullptr)), "");

    // Every unit survives the round trip, surrogate halves included.
    std::u16string all;
    // Units 1 to 0xFFFF; zero is left out because the decoder stops at a zero byte.
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit)
        all.push_back(static_cast<_char>(unit));
    // Unit-by-unit encoding and the decoder's three-byte rule bring lone and paired surrogates
    // back unchanged.
    WideString back = Utf8ToWideString(WideToUtf8String(all));
    EXPECT_EQ(std::u16string(back.Text(), static_cast<std::size_t>(back.Length())), all);
}

} // namespace
} // namespace Nimbo
