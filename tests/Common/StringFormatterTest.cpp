/*
 * Checks StringFormatter's printf-style formatting into UTF-16 buffers, along with its path, split
 * and command-line helpers. Numeric conversions go through ExpectLikeSnprintf. It widens an ASCII
 * format, runs the same arguments through std::snprintf and StringFormatter::Format, and requires
 * identical text and return counts. Behaviour the C library cannot serve as a reference for is
 * pinned against fixed expected strings: NaN text, the narrow and wide string conversions, %p, the
 * I64/I32/I modifiers, %n and truncation at capacity. The path helpers are driven by tables of
 * input/expected pairs, and failure reports are read back through Testing::LogCapture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

using Testing::ToU16;
using Testing::ToUtf8;

// Each char becomes one char16_t unchanged, so the result is only a faithful conversion for 7-bit
// text. Every format passed here is ASCII.
std::u16string Widen(const char* ascii)
{
    return std::u16string(ascii, ascii + std::strlen(ascii));
}

// The formatter must agree with the C library for every conversion both
// understand the same way.
template <typename... Arguments> void ExpectLikeSnprintf(const char* format, Arguments... arguments)
{
    // 1024 bytes holds the longest output here. "%.3f" of the largest double is about 313
    // characters. If snprintf truncated, the reference text itself would be wrong.
    char expected[1024];
    std::snprintf(expected, sizeof expected, format, arguments...);
    std::u16string wideFormat = Widen(format);
    // Same capacity as the narrow side, so neither formatter is cut while the other is not.
    _char actual[1024];
    // The argument pack is forwarded exactly as given to snprintf. Format must therefore read
    // variadic arguments under the same default promotions; a short or char arrives as int, and a
    // float would arrive as double.
    int written = StringFormatter::Format(actual, 1024, wideFormat.c_str(), arguments...);
    EXPECT_EQ(ToUtf8(actual), expected) << "format \"" << format << "\"";
    // The return value must be the number of units written, excluding the terminator. Because the
    // output fits, that equals strlen of the reference.
    EXPECT_EQ(written, static_cast<int>(std::strlen(expected))) << "format \"" << format << "\"";
}

TEST(StringFormatter, IntegersMatchTheCLibrary)
{
    ExpectLikeSnprintf("%d", 0);
    ExpectLikeSnprintf("%d|%i", 42, -42);
    ExpectLikeSnprintf("%d %d", INT_MAX, INT_MIN);
    ExpectLikeSnprintf("%u %u", 0u, UINT_MAX);
    ExpectLikeSnprintf("%x %X %o", 0xBEEFu, 0xBEEFu, 0755u);
    ExpectLikeSnprintf("%.8x", 0x1234u);
    ExpectLikeSnprintf("%.8X|%8x|%-8x|%08x", 0xABu, 0xABu, 0xABu, 0xABu);
    // Flag interplay. "%+05d" of 42 counts the sign inside the width and gives "+0042". "%05d" of
    // -42 gives "-0042", and "%-+6d" of 7 gives "+7" followed by four spaces.
    ExpectLikeSnprintf("[%5d] [%-5d] [%05d] [%+d] [% d] [%+05d] [%-+6d]", 42, 42, -42, 42, 42, 42, 7);
    // Precision rules. "%06.3d" ignores the 0 flag once a precision is given, producing three
    // spaces then "007". "%.0d" of 0 prints no digits at all, and "%5.0d" of 0 prints five spaces.
    ExpectLikeSnprintf("[%.3d] [%6.3d] [%-6.3d] [%06.3d] [%.0d] [%.0d] [%5.0d]", 7, -7, 7, 7, 0, 1, 0);
    // The # flag adds no "0x" prefix to a zero value and gives "0" for "%#o" of 0. For "%#.3o" of
    // 8 the precision already yields "010", so no further zero is added.
    ExpectLikeSnprintf("[%#x] [%#X] [%#o] [%#x] [%#o] [%#.3o] [%#08x]", 255u, 255u, 8u, 0u, 0u, 8u, 255u);
    // A negative width taken from '*' means left-justify with width 6. A negative precision taken
    // from '*' acts as if no precision was given.
    ExpectLikeSnprintf("[%*d] [%-*d] [%*d] [%.*d] [%.*d]", 6, 12, 6, 12, -6, 12, 4, 5, -1, 5);
    ExpectLikeSnprintf("%hd %hu %hhd %hhu", static_cast<short>(-2), static_cast<unsigned short>(65535),
                       static_cast<signed char>(-3), static_cast<unsigned char>(250));
    // The h and hh modifiers convert the promoted int back down. 70000 as short is 70000 - 65536 =
    // 4464, and 0x1FF as unsigned char is 255, printed as "ff".
    ExpectLikeSnprintf("%hd %hhx", 70000, 0x1FF);
    ExpectLikeSnprintf("%ld %lu %lx", -123456789L, 4000000000UL, 0xFFFFFFFFUL);
    // LLONG_MIN has no positive long long counterpart, so digit generation has to cope with a
    // magnitude that cannot be negated in the signed type.
    ExpectLikeSnprintf("%lld %llu %llx %llX", LLONG_MIN, ULLONG_MAX, 0x123456789ABCDEFULL, 0xFEDCBA9876543210ULL);
    ExpectLikeSnprintf("%zu %zx %td %jd", static_cast<std::size_t>(123456), static_cast<std::size_t>(0xABC),
                       static_cast<std::ptrdiff_t>(-77), static_cast<std::intmax_t>(-88));
    ExpectLikeSnprintf("%lld %20lld %-20lld|", 9223372036854775807LL, -1LL, 12345LL);
}

TEST(StringFormatter, FloatsMatchTheCLibrary)
{
    ExpectLikeSnprintf("%3.2f", 3.14159);
    ExpectLikeSnprintf("%3.2f", 45.678);
    ExpectLikeSnprintf("%3.0f%%", 99.5);
    ExpectLikeSnprintf("%f %f %f", 0.0, -0.0, 1.0);
    ExpectLikeSnprintf("%f", 123456.789012345);
    // These values are exact binary halves, so Format must break ties the same way the C library
    // does rather than always rounding away from zero.
    ExpectLikeSnprintf("%.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, -2.5);
    // None of these decimals is exact in binary. The rounded digits follow the stored double, not
    // the decimal text in the source.
    ExpectLikeSnprintf("%.1f %.2f %.3f", 0.05, 0.005, 1.0005);
    ExpectLikeSnprintf("[%10.4f] [%-10.2f] [%010.3f] [%+.2f] [% .2f] [%+010.1f]", 3.14159, 2.5, -1.5, 2.0, 2.0, -7.25);
    ExpectLikeSnprintf("%e %E", 12345.6789, 0.000123);
    ExpectLikeSnprintf("%.0e %.3e %+.3e %12.2e", 5e10, -1.5e-7, 6.02e23, 1.0);
    // %g picks exponent form when the exponent is below -4 or at least the precision (6), then
    // drops trailing zeros. So 0.0001 prints as "0.0001", 0.00001 as "1e-05", 1234567.0 as
    // "1.23457e+06" and 100.0 as "100".
    ExpectLikeSnprintf("%g %g %g %g %g", 0.0001, 0.00001, 123456.0, 1234567.0, 100.0);
    // A precision of 0 in %g counts as 1, so "%.0g" of 123.0 gives "1e+02".
    ExpectLikeSnprintf("%G %.3g %.10g %.0g %g", 1e-10, 3.14159, 1.0 / 3.0, 123.0, -0.0);
    // All 301 integer digits of 1e300 must match, so the formatter has to expand the double
    // exactly rather than printing about 17 significant digits and padding.
    ExpectLikeSnprintf("%f", 1e300);
    ExpectLikeSnprintf("%.3f %e %g", 1.7976931348623157e308, 1.7976931348623157e308, 4.9e-324);
    ExpectLikeSnprintf("%f %e", 1e-300, 1e-300);
    // # keeps the decimal point and trailing zeros. "%#.0f" of 3.0 gives "3." and "%#g" of 1.0
    // gives "1.00000".
    ExpectLikeSnprintf("%#.0f %#g %#.3g %#e", 3.0, 1.0, 100.0, 2.0);
    // Infinities print as inf/INF with a sign. The 0 flag does not zero-pad them, so "[%08f]" pads
    // with spaces.
    ExpectLikeSnprintf("%f %F %e [%8f] [%-8f] [%08f]", HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL);
    ExpectLikeSnprintf("%.40f", 0.1);
    ExpectLikeSnprintf("%.300f", 1e-5);
    // Width and precision are both consumed from the arguments, in that order, before the double.
    ExpectLikeSnprintf("%*.*f", 12, 3, 2.71828);
}

TEST(StringFormatter, NotANumber)
{
    _char buffer[32];
    StringFormatter::Format(buffer, 32, u"%f|%F|%5.1f", std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    // The NaN spelling is fixed here instead of compared with snprintf: lower case for %f, upper
    // case for %F, and the width pads on the left as for numbers.
    EXPECT_EQ(std::u16string(buffer), u"nan|NAN|  nan");
}

TEST(StringFormatter, TextsAndUnits)
{
    _char buffer[128];
    const _char wide[] = u"w\u00E9de";
    // In this formatter %s reads a narrow string and converts it from UTF-8, while %ls takes
    // UTF-16 text. %c takes a char and %lc a single UTF-16 unit.
    StringFormatter::Format(buffer, 128, u"[%ls] [%s] [%c] [%lc] [%%]", wide, "narrow \xE2\x82\xAC", 'A', u'\u4E2D');
    EXPECT_EQ(std::u16string(buffer), u"[w\u00E9de] [narrow \u20AC] [A] [\u4E2D] [%]");

    // Precision caps the number of units taken from the string before the width pads. "%5.1ls" of
    // "abc" keeps "a" behind four spaces; %S is read as a UTF-16 string like %ls.
    StringFormatter::Format(buffer, 128, u"[%6ls] [%-6ls] [%.2ls] [%5.1ls] [%S]", u"abc", u"abc", u"abc", u"abc", u"S");
    EXPECT_EQ(std::u16string(buffer), u"[   abc] [abc   ] [ab] [    a] [S]");

    StringFormatter::Format(buffer, 128, u"[%6s] [%-4s] [%.3s] [%3c] [%-3c]", "ab", "ab", "abcdef", 'x', 'y');
    EXPECT_EQ(std::u16string(buffer), u"[    ab] [ab  ] [abc] [  x] [y  ]");

    StringFormatter::Format(buffer, 128, u"%ls|%s", static_cast<const _char*>(_null), static_cast<const char*>(_null));
    // A null pointer for either string conversion prints "(null)" instead of being read.
    EXPECT_EQ(std::u16string(buffer), u"(null)|(null)");

    // Four-byte sequences and cut-off sequences are dropped, as in Utf8ToWide.
    StringFormatter::Format(buffer, 128, u"%s|%s",
                            "A\xF0\x9F\x98\x80"
                            "B",
                            "C\xE2\x82");
    EXPECT_EQ(std::u16string(buffer), u"AB|C");
}

TEST(StringFormatter, PointersAndWindowsLengthModifiers)
{
    _char buffer[128];
    StringFormatter::Format(buffer, 128, u"%p", reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEADBEEF)));
    // %p prints upper-case hex digits zero-padded to twice sizeof(void*), with no prefix: 16
    // digits on 64-bit builds and 8 on 32-bit builds.
    std::u16string expected = sizeof(void*) == 8 ? u"00000000DEADBEEF" : u"DEADBEEF";
    EXPECT_EQ(std::u16string(buffer), expected);

    StringFormatter::Format(buffer, 128, u"[%20p]", static_cast<void*>(_null));
    // The null pointer's 16 or 8 digits fit inside width 20, so the text is 20 units plus the two
    // brackets on either build.
    EXPECT_EQ(std::u16string(buffer).size(), 22u);

    StringFormatter::Format(buffer, 128, u"%I64d %I64x %I32d %I32u %Id", static_cast<long long>(-5000000000LL),
                            0x1122334455ULL, -7, 4000000000u, static_cast<std::ptrdiff_t>(-3));
    EXPECT_EQ(std::u16string(buffer), u"-5000000000 1122334455 -7 4000000000 -3");

    int ignored = 0;
    StringFormatter::Format(buffer, 128, u"a%nb%d", &ignored, 5);
    EXPECT_EQ(std::u16string(buffer), u"ab5");
    // %n consumes its pointer argument but stores nothing. The following %d still reads 5, proving
    // the argument list moved past the pointer.
    EXPECT_EQ(ignored, 0);
}

TEST(StringFormatter, OutputIsCutAtCapacityAndAlwaysTerminated)
{
    struct Case
    {
        int capacity;
        const char16_t* expected;
    };
    // Capacity counts the terminator. Capacity 1 leaves room for nothing else, capacity 5 keeps
    // "hell", and the 12-unit text needs capacity 13 to fit whole. The return value is the count
    // actually written, unlike snprintf, which returns the length it would have needed.
    const Case cases[] = {
        {1, u""}, {2, u"h"}, {5, u"hell"}, {12, u"hello 12345"}, {13, u"hello 123456"}, {64, u"hello 123456"}};
    for (const Case& c : cases)
    {
        _char buffer[80];
        // Prefilling with '#' makes any write at or past the capacity visible. At 80 units, index
        // capacity (at most 64) is always inside the array.
        for (_char& unit : buffer)
            unit = u'#';
        int written = StringFormatter::Format(buffer, c.capacity, u"%ls %d", u"hello", 123456);
        EXPECT_EQ(std::u16string(buffer), c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(written, static_cast<int>(std::u16string(c.expected).size()));
        EXPECT_EQ(buffer[c.capacity], u'#') << "nothing written past the capacity";
    }

    // Padding, digits and floats are cut the same way.
    _char small[6];
    StringFormatter::Format(small, 6, u"%20d", 5);
    // Padding is cut like text: width 20 at capacity 6 leaves five spaces.
    EXPECT_EQ(std::u16string(small), u"     ");
    StringFormatter::Format(small, 6, u"%f", 3.25);
    // "3.250000" cut at capacity 6 keeps the first five units.
    EXPECT_EQ(std::u16string(small), u"3.250");
}

TEST(StringFormatter, BadArgumentsAreReported)
{
    Testing::LogCapture capture;
    _char buffer[8] = {u'x'};
    // A null format returns 0 but still terminates the buffer at index 0.
    EXPECT_EQ(StringFormatter::Format(buffer, 8, nullptr), 0);
    EXPECT_EQ(buffer[0], 0);
    // A null buffer returns 0 without touching memory. Both calls emit the assertion text checked
    // below.
    EXPECT_EQ(StringFormatter::Format(nullptr, 8, u"x"), 0);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : buffer != _null && length != 0 && format != _null"),
              std::u16string::npos);
}

TEST(StringFormatter, FormatStringKeepsAtMost8191Units)
{
    std::u16string longText(10000, u'z');
    WideString text = StringFormatter::FormatString(u"%ls", longText.c_str());
    // FormatString returns at most 8191 units, so 10000 input units come back cut to 8191.
    EXPECT_EQ(text.Length(), 8191);
    WideString line = StringFormatter::FormatString(u"[MC] %ls %d %.8x %3.2f", u"loader", -3, 0xABCDu, 2.0 / 3.0);
    // "%3.2f" of 2/3 rounds to "0.67", and "%.8x" of 0xABCD pads to "0000abcd".
    EXPECT_EQ(ToU16(line), u"[MC] loader -3 0000abcd 0.67");
}

TEST(StringFormatter, UnknownConversionsAreShownAsWritten)
{
    _char buffer[32];
    StringFormatter::Format(buffer, 32, u"a%yb%-5kc%", 1);
    // An unknown conversion is copied as written, flags included ("%-5k" stays). The dangling '%'
    // at the end produces nothing, and the argument 1 is never read.
    EXPECT_EQ(std::u16string(buffer), u"a%yb%-5kc");
}

TEST(StringFormatter, FileNames)
{
    struct Case
    {
        const char16_t* path;
        bool keepFolder;
        bool keepExtension;
        const char16_t* expected;
    };
    // Only the last component's dot counts as an extension, so "a.b" in a folder is left alone.
    // Only the final extension is removed ("name.tar.gz" keeps "name.tar"). A drive colon ends the
    // folder part like a separator.
    const Case cases[] = {
        {u"C:\\a.b\\file", false, false, u"file"},
        {u"C:\\dir\\file.txt", false, false, u"file"},
        {u"C:\\dir\\file.txt", false, true, u"file.txt"},
        {u"C:\\dir\\file.txt", true, false, u"C:\\dir\\file"},
        {u"C:\\a.b\\file", true, false, u"C:\\a.b\\file"},
        {u"dir/sub/name.tar.gz", false, false, u"name.tar"},
        {u"C:name.ext", false, true, u"name.ext"},
        {u"a\\b/c.d", false, true, u"b/c.d"}, // a backslash wins over a later slash
        {u"plain", false, false, u"plain"},
        {u"", false, false, u""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToU16(StringFormatter::GetFileName(c.path, c.keepFolder, c.keepExtension)), c.expected)
            << ToUtf8(c.path) << " " << c.keepFolder << c.keepExtension;
    }
    // A null path yields an empty name rather than failing.
    EXPECT_EQ(ToU16(StringFormatter::GetFileName(nullptr, false, false)), u"");
}

TEST(StringFormatter, DirectoriesAndExtensions)
{
    EXPECT_EQ(ToU16(StringFormatter::GetDirectory(u"C:\\a\\b\\c.txt")), u"C:\\a\\b");
    // With the flag false, the cut is made at the first separator instead of the last, which
    // leaves "C:".
    EXPECT_EQ(ToU16(StringFormatter::GetDirectory(u"C:\\a\\b\\c.txt", false)), u"C:");
    EXPECT_EQ(ToU16(StringFormatter::GetDirectory(u"a/b/c")), u"a/b");
    // A colon separates like a backslash and is dropped, giving "C".
    EXPECT_EQ(ToU16(StringFormatter::GetDirectory(u"C:file")), u"C");
    EXPECT_EQ(ToU16(StringFormatter::GetDirectory(u"file")), u"");

    EXPECT_EQ(ToU16(StringFormatter::GetExtension(u"a\\b.c\\d.txt")), u"txt");
    // GetExtension takes everything after the last dot even when a folder separator follows it, so
    // "b.c\\d" yields "c\\d".
    EXPECT_EQ(ToU16(StringFormatter::GetExtension(u"a\\b.c\\d")), u"c\\d");
    EXPECT_EQ(ToU16(StringFormatter::GetExtension(u"noext")), u"");
    EXPECT_EQ(ToU16(StringFormatter::RemoveExtension(u"a\\d.tar.gz")), u"a\\d.tar");
    EXPECT_EQ(ToU16(StringFormatter::RemoveExtension(u"noext")), u"noext");

    _char buffer[6];
    // The buffer overloads keep at most capacity - 1 units and return the count kept: 6 gives
    // "longn", 5 units.
    EXPECT_EQ(StringFormatter::GetFileName(u"C:\\dir\\longname.txt", false, true, buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"longn");
    EXPECT_EQ(StringFormatter::GetDirectory(u"C:\\dir\\x", true, buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"C:\\di");
    EXPECT_EQ(StringFormatter::GetExtension(u"x.abcdefgh", buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"abcde");
    EXPECT_EQ(StringFormatter::RemoveExtension(u"ab.c", buffer, 6), 2);
    EXPECT_EQ(std::u16string(buffer), u"ab");
}

TEST(StringFormatter, AbsolutePaths)
{
    // A drive prefix needs a letter before the colon ("1:" fails). A doubled leading backslash
    // counts as absolute, but a single one does not.
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"C:\\x"));
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"z:"));
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"\\\\server\\share"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"\\single"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"1:\\x"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"relative"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u""));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(nullptr));
}

TEST(StringFormatter, NormalizePath)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"a/b/c/", u"a\\b\\c"}, {u".\\a\\b\\\\", u"a\\b"}, {u"./x", u"x"}, {u"C:\\", u"C:"}, {u"", u""},
    };
    for (const auto& c : cases)
    {
        WideString path(c.first);
        StringFormatter::NormalizePath(path);
        EXPECT_EQ(ToU16(path), c.second) << ToUtf8(c.first);
    }
}

TEST(StringFormatter, CanonicalPath)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"a\\b\\..\\c", u"a\\c"},
        {u"a\\.\\b", u"a\\b"},
        {u"a/b/../c", u"a\\c"},
        {u"a\\b\\c\\..\\..\\d", u"a\\d"},
        {u"a\\b\\..\\..\\c", u"c"},
        {u"a\\..\\..\\b", u"..\\b"},
        {u"..\\x", u"..\\x"},
        {u".\\x\\..\\y", u".\\x\\..\\y"},
        {u"a\\b..\\c", u"a\\b..\\c"},
        {u"a\\b.\\c", u"a\\b.\\c"},
        {u"a\\.\\.\\b\\.\\", u"a\\b\\"},
        {u"http://host:81/a/b.png", u"host#81#a#b.png"},
        {u"http://h\\x", u"h#x"},
        {u"HTTP://host/a", u"HTTP:\\\\host\\a"},
        {u"", u""},
    };
    for (const auto& c : cases)
    {
        WideString path(c.first);
        StringFormatter::CanonicalPath(path);
        EXPECT_EQ(ToU16(path), c.second) << ToUtf8(c.first);
        // The stored length must be reset to the new text, not only the terminator moved.
        EXPECT_EQ(path.Length(), WideString::TextLength(c.second));
    }
}

// IsCanonicalPath may only say yes where CombinePath leaves the name as it
// is; it must say yes to plain lower-case names.
TEST(StringFormatter, IsCanonicalPathAgreesWithCombinePath)
{
    const std::pair<const char16_t*, bool> cases[] = {
        {u"a\\b\\c.pak", true}, {u"data\\x_1.png", true}, {u"", true},           {u"..\\x", true},
        {u".\\x\\..\\y", true}, {u"a\\b..c\\d", true},    {u"\\\\srv\\f", true}, {u"c:\\g\\f", true},
        {u"a\\b.\\c", false},   {u"a\\..\\c", false},     {u"a\\.\\c", false},   {u"A\\b", false},
        {u"a/b", false},        {u"http://h/x", false},   {u"http:\\\\h", true}, {u"HTTP://h", false},
        {u"x\\\u00c4", true},
    };
    for (const auto& c : cases)
    {
        // Starting at -1 shows whether IsCanonicalPath wrote the length; on a yes it must be the
        // full length of the name.
        int length = -1;
        EXPECT_EQ(StringFormatter::IsCanonicalPath(c.first, &length), c.second) << ToUtf8(c.first);
        if (c.second)
        {
            EXPECT_EQ(length, static_cast<int>(std::u16string(c.first).size())) << ToUtf8(c.first);
            // With an empty folder, CombinePath must return a canonical name exactly as given.
            EXPECT_EQ(ToU16(StringFormatter::CombinePath(u"", c.first)), c.first) << ToUtf8(c.first);
        }
    }
    EXPECT_FALSE(StringFormatter::IsCanonicalPath(nullptr));
}

TEST(StringFormatter, CombinePath)
{
    struct Case
    {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* expected;
    };
    // CombinePath lower-cases, converts slashes and resolves "..". A drive or UNC name replaces
    // the folder entirely, and "." contributes no folder. A folder ending in a backslash still
    // gets a separator added, hence "\\\\" before "f". A URL keeps "http:" with backslashes here,
    // unlike the '#' form CanonicalPath produces.
    const Case cases[] = {
        {u".", u"Sub/File.TXT", u"sub\\file.txt"},
        {u"", u"A\\B", u"a\\b"},
        {u"Data", u"Sub\\..\\X.Pak", u"data\\x.pak"},
        {u"C:\\Game", u"D:\\Other\\F", u"d:\\other\\f"},
        {u"C:\\Game", u"\\\\srv\\F", u"\\\\srv\\f"},
        {u"C:\\Game\\", u"f", u"c:\\game\\\\f"},
        {u"Res", u"http://Host/A.png", u"res\\http:\\\\host\\a.png"},
        {u"..", u"x", u"..\\x"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToU16(StringFormatter::CombinePath(c.folder, c.name)), c.expected)
            << ToUtf8(c.folder) << " + " << ToUtf8(c.name);
    }
}

// Each piece is wrapped in brackets so empty pieces stay visible, for example "", "a" joins to
// "[][a]".
std::u16string Joined(const Array<WideString>& pieces)
{
    std::u16string all;
    for (const WideString& piece : pieces)
        all += u"[" + ToU16(piece) + u"]";
    return all;
}

TEST(StringFormatter, Split)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* division;
        const char16_t* trim;
        const char16_t* expected;
    };
    // Every character of the division string splits, and empty fields are kept at either end.
    // Empty text yields one empty piece. The trim characters are stripped from each piece's ends;
    // a trailing piece that trims to empty is dropped ("a, " gives [a]), while an inner one stays
    // ("a,  ,b" gives [a][][b]).
    const Case cases[] = {
        {u",a,,b,", u",", nullptr, u"[][a][][b][]"},
        {u"a,b", u",", nullptr, u"[a][b]"},
        {u"", u",", nullptr, u"[]"},
        {u"a", u",", nullptr, u"[a]"},
        {u" a ; b |c ", u";|", u" ", u"[a][b][c]"},
        {u"a, ", u",", u" ", u"[a]"},
        {u"a,  ,b", u",", u" ", u"[a][][b]"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Joined(StringFormatter::Split(c.text, c.division, c.trim)), c.expected) << ToUtf8(c.text);
    }
}

TEST(StringFormatter, SplitWithoutDivisionIsReported)
{
    Testing::LogCapture capture;
    Array<WideString> pieces = StringFormatter::Split(u"a,b", u"");
    // With an empty division, Split asserts and returns the whole text as a single piece.
    EXPECT_EQ(Joined(pieces), u"[a,b]");
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed : division != L\"\""), std::u16string::npos);
}

TEST(StringFormatter, SplitCommandLine)
{
    // Quotes group spaces, are removed, and join onto adjacent text ("pre\"mid dle\"post" gives
    // one piece). Empty quoted arguments produce nothing, and an unterminated quote runs to the
    // end. Tabs separate like spaces, and empty input gives no pieces, unlike Split.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"a.exe /x \"b c\"", u"[a.exe][/x][b c]"},
        {u"  \t a\t\tb  ", u"[a][b]"},
        {u"\"\" x \"\"", u"[x]"},
        {u"pre\"mid dle\"post", u"[premid dlepost]"},
        {u"\"unterminated quote", u"[unterminated quote]"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Joined(StringFormatter::SplitCommandLine(c.first)), c.second) << ToUtf8(c.first);
}

} // namespace
} // namespace Nimbo
