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
        EXPECT_EQ(out[c.capacity], '#');
    }
}

TEST(StringEncoding, WideToUtf8AllocatesExactly)
{
    int length = 0;
    char* out = StringEncoding::WideToUtf8(nullptr, 0, u"x\u20ACy\u00E9", -1, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, length + 1), std::string("x\xE2\x82\xACy\xC3\xA9", 8));
    HeapRelease(out);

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
    StringEncoding::Utf8ToWide(out, 8, source, -1, &length);
    EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(length)), u"a");
}

TEST(StringEncoding, Utf8ToWideTruncatesAtCapacityMinusOne)
{
    _char out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    int length = 0;
    bool truncated = false;
    StringEncoding::Utf8ToWide(out, 3, "abcd", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(length, 2);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(out[3], u'#');

    // Exactly fitting is not truncation, even with dropped bytes after it.
    StringEncoding::Utf8ToWide(out, 3, "ab\xF0", -1, &length, &truncated);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_FALSE(truncated);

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
    Testing::LogCapture capture;
    char out[4] = {'x'};
    EXPECT_EQ(StringEncoding::WideToUtf8(out, 4, nullptr), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(StringEncoding::Utf8ToWide(nullptr, 0, nullptr), nullptr);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : str != _null"), std::u16string::npos);
}

} // namespace
} // namespace Nimbo
