/*
 * Checks the WideString type's rules for storage and editing. An empty string points at shared
 * text and owns no buffer. Capacity counts owned units including the terminator and is 0 whenever
 * nothing is owned, and a buffer is reused while new text fits. The edit calls are also run on
 * pieces of the string's own text, and out-of-range positions in Insert and Remove change nothing.
 * Case-insensitive work folds only ASCII letters, and a current ScratchArena makes small strings
 * borrow arena memory instead of owning a buffer.
 */
#include <gtest/gtest.h>

#include "Common/Memory.h"
#include "Common/TestSupport.h"
#include "Common/WideString.h"

namespace Nimbo
{
namespace
{

using Testing::ToU16;

TEST(WideString, EmptyStringUsesSharedTextAndOwnsNothing)
{
    WideString empty;
    WideString other(u"");
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.Text(), other.Text());
    EXPECT_EQ(empty.Text()[0], 0);
    // A null pointer counts as empty text, and Text still returns a readable terminator rather
    // than null.
    WideString fromNull(static_cast<const _char*>(_null));
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_NE(fromNull.Text(), nullptr);
}

TEST(WideString, AssignAllocatesExactlyAndReusesLargerBuffers)
{
    WideString text;
    text.Assign(u"hello");
    EXPECT_EQ(text.Length(), 5);
    // Capacity is length plus one for the terminator: "hello" is 5 units, so exactly 6 are
    // allocated.
    EXPECT_EQ(text.Capacity(), 6);

    const _char* buffer = text.Text();
    // Two units plus a terminator fit in the 6-unit buffer, so there is no new allocation and
    // Capacity stays 6.
    text.Assign(u"hi");
    EXPECT_EQ(text.Text(), buffer) << "a smaller text reuses the buffer";
    EXPECT_EQ(text.Capacity(), 6);
    EXPECT_EQ(ToU16(text), u"hi");

    // Eleven units need 12, which is more than 6, so a new buffer of exactly 12 is made.
    text.Assign(u"longer text");
    EXPECT_EQ(text.Capacity(), 12);

    text.Assign(u"abcdef", 3);
    EXPECT_EQ(ToU16(text), u"abc");
}

TEST(WideString, AssigningEmptyTextFreesOwnedText)
{
    WideString text(u"owned");
    ASSERT_EQ(text.Capacity(), 6);
    // Assigning empty or null text releases the owned buffer, so Capacity drops to 0 instead of
    // staying 6.
    text.Assign(u"");
    EXPECT_EQ(text.Capacity(), 0);
    EXPECT_EQ(text.Length(), 0);
    text.Assign(u"again");
    text.Assign(_null);
    EXPECT_EQ(text.Capacity(), 0);
}

TEST(WideString, LengthStopsAtEmbeddedTerminator)
{
    const _char source[] = {u'a', u'b', 0, u'c', u'd'};
    WideString text;
    // Length stops at the first zero unit, so copying 5 units with a zero at index 2 gives length
    // 2.
    text.Assign(source, 5);
    EXPECT_EQ(text.Length(), 2);
    EXPECT_EQ(ToU16(text), u"ab");
}

TEST(WideString, AssignFromOwnText)
{
    WideString text(u"abcdef");
    // The source points inside the string's own buffer, so the copy must cope with source and
    // target overlapping.
    text.Assign(text.Text() + 2);
    EXPECT_EQ(ToU16(text), u"cdef");
    text.Assign(text.Text(), 2);
    EXPECT_EQ(ToU16(text), u"cd");
}

TEST(WideString, CopyAndMove)
{
    WideString original(u"text");
    WideString copy(original);
    EXPECT_NE(copy.Text(), original.Text());
    EXPECT_EQ(copy, original);

    WideString moved(std::move(copy));
    EXPECT_EQ(ToU16(moved), u"text");
    // The moved-from string is left empty and owns nothing.
    EXPECT_EQ(copy.Length(), 0);
    EXPECT_EQ(copy.Capacity(), 0);

    WideString target(u"old");
    target = std::move(moved);
    EXPECT_EQ(ToU16(target), u"text");
    target = original;
    EXPECT_EQ(ToU16(target), u"text");
    WideString& alias = target;
    target = alias;
    EXPECT_EQ(ToU16(target), u"text");
}

TEST(WideString, Insert)
{
    struct Case
    {
        const char16_t* start;
        int position;
        const char16_t* text;
        int count;
        const char16_t* expected;
    };
    // A position past the length or below zero inserts nothing, and a position equal to the length
    // appends. A count of -1 takes the whole text, a count of 1 takes only "x" of "xyz", and a
    // null text changes nothing.
    const Case cases[] = {
        {u"world", 0, u"hello ", -1, u"hello world"},
        {u"hello", 5, u" world", -1, u"hello world"},
        {u"held", 3, u"lo worl", -1, u"hello world"},
        {u"hello", 6, u"x", -1, u"hello"}, // beyond the length: nothing
        {u"hello", -1, u"x", -1, u"hello"},
        {u"hello", 2, u"xyz", 1, u"hexllo"},
        {u"", 0, u"abc", -1, u"abc"},
        {u"abc", 1, _null, -1, u"abc"},
    };
    for (const Case& c : cases)
    {
        WideString text(c.start);
        text.Insert(c.position, c.text, c.count);
        EXPECT_EQ(ToU16(text), c.expected) << Testing::ToUtf8(c.start) << " @" << c.position;
        EXPECT_EQ(text.Length(), WideString::TextLength(c.expected));
    }
}

TEST(WideString, InsertGrowsExactlyAndHandlesOwnText)
{
    WideString text(u"abc");
    text.InsertChar(3, u'd');
    EXPECT_EQ(text.Capacity(), 5);
    // Inserting "bc" taken from the string needs 7 units, more than 5, so the source lies in the
    // buffer being replaced; the result is "bc" + "abcd".
    text.Insert(0, text.Text() + 1, 2);
    EXPECT_EQ(ToU16(text), u"bcabcd");

    // In place (enough room) with a piece of itself.
    WideString room(u"0123456789");
    // Assign keeps the 11-unit buffer, so the insert happens in place: "cd" goes in at position 1,
    // giving "a" + "cd" + "bcd".
    room.Assign(u"abcd");
    room.Insert(1, room.Text() + 2, -1);
    EXPECT_EQ(ToU16(room), u"acdbcd");
}

TEST(WideString, Remove)
{
    struct Case
    {
        int start;
        int count;
        const char16_t* expected;
    };
    // On "abcdef", a count of -1 removes to the end and a count running past the end is clipped. A
    // start at the length, a start below zero or a zero count removes nothing.
    const Case cases[] = {
        {0, 2, u"cdef"}, {2, -1, u"ab"}, {4, 10, u"abcd"}, {6, 1, u"abcdef"}, {-1, 2, u"abcdef"}, {1, 0, u"abcdef"},
    };
    for (const Case& c : cases)
    {
        WideString text(u"abcdef");
        text.Remove(c.start, c.count);
        EXPECT_EQ(ToU16(text), c.expected) << c.start << "," << c.count;
    }
}

TEST(WideString, ReplaceScansOnAfterEachReplacement)
{
    WideString text(u"a-b-c");
    text.Replace(u"-", u"--");
    EXPECT_EQ(ToU16(text), u"a--b--c");

    text.Assign(u"aaa");
    // The scan resumes past each inserted replacement, so the new "a"s are not matched again: 3
    // units become 6 instead of growing without end.
    text.Replace(u"a", u"aa");
    EXPECT_EQ(ToU16(text), u"aaaaaa");

    text.Assign(u"Foo foo FOO");
    // With false as the last argument case is ignored; with true the match must be exact.
    text.Replace(u"foo", u"x", false);
    EXPECT_EQ(ToU16(text), u"x x x");

    text.Assign(u"Foo foo FOO");
    text.Replace(u"foo", u"x", true);
    EXPECT_EQ(ToU16(text), u"Foo x FOO");

    text.Assign(u"abab");
    text.Replace(u"ab", u"");
    EXPECT_EQ(text.Length(), 0);

    text.Assign(u"abc");
    // An empty pattern matches nothing, so the text stays as it is.
    text.Replace(u"", u"x");
    EXPECT_EQ(ToU16(text), u"abc");
}

TEST(WideString, ReplaceCharAndToLowerFoldOnlyAsciiLetters)
{
    // Matching with case ignored treats 'A' and 'a' alike but keeps U+00C4 and U+00E4 apart;
    // ToLower likewise lowers only ASCII letters.
    WideString text(u"A\u00C4a\u00E4");
    text.ReplaceChar(u'a', u'x', false);
    EXPECT_EQ(ToU16(text), u"x\u00C4x\u00E4");

    text.Assign(u"HeLLo \u00C4\u0130Z");
    text.ToLower();
    EXPECT_EQ(ToU16(text), u"hello \u00C4\u0130z");
}

TEST(WideString, Trim)
{
    WideString text(u"  \t value \t ");
    text.Trim(u" \t");
    EXPECT_EQ(ToU16(text), u"value");

    text.Assign(u"xXaXx");
    text.TrimLeft(u"x", true);
    EXPECT_EQ(ToU16(text), u"XaXx");
    text.TrimRight(u"x", false);
    EXPECT_EQ(ToU16(text), u"Xa");

    text.Assign(u"\\\\dir\\\\");
    text.TrimRightChar(u'\\');
    EXPECT_EQ(ToU16(text), u"\\\\dir");
    text.TrimLeftChar(u'\\');
    EXPECT_EQ(ToU16(text), u"dir");

    text.Assign(u"aaaa");
    text.TrimLeftChar(u'A', false);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(WideString, CompareAndEquals)
{
    WideString text(u"Hello");
    EXPECT_EQ(text.Compare(u"Hello"), 0);
    EXPECT_LT(text.Compare(u"Hellp"), 0);
    EXPECT_GT(text.Compare(u"Hell"), 0);
    EXPECT_NE(text.Compare(u"hello"), 0);
    EXPECT_EQ(text.Compare(u"hELLO", false), 0);
    EXPECT_NE(WideString(u"\u00C4").Compare(u"\u00E4", false), 0);
    // Units compare as unsigned values, so U+FFFF sorts above 'a'.
    EXPECT_GT(WideString(u"\uFFFF").Compare(u"a"), 0) << "units compare unsigned";

    EXPECT_TRUE(WideString().Equals(_null));
    EXPECT_TRUE(WideString().Equals(u""));
    EXPECT_FALSE(text.Equals(u"hello"));
    EXPECT_TRUE(text == u"Hello");
    EXPECT_TRUE(u"Hello" == text);
}

TEST(WideString, FindFamily)
{
    WideString text(u"one Two one two");
    EXPECT_EQ(text.Find(u"one"), 0);
    EXPECT_EQ(text.Find(u"two"), 12);
    EXPECT_EQ(text.Find(u"two", false), 4);
    EXPECT_EQ(text.Find(u"three"), -1);
    // An empty or null pattern, or one longer than the text, gives -1.
    EXPECT_EQ(text.Find(u""), -1);
    EXPECT_EQ(text.Find(_null), -1);
    EXPECT_EQ(text.Find(u"one Two one two and more"), -1);

    EXPECT_EQ(text.FindChar(u't'), 12);
    EXPECT_EQ(text.FindChar(u't', false), 4);
    EXPECT_EQ(text.FindLastChar(u'O', false), 14);
    EXPECT_EQ(text.FindLastChar(u'O'), -1);

    EXPECT_TRUE(text.StartsWith(u"one T"));
    EXPECT_FALSE(text.StartsWith(u"ONE"));
    EXPECT_TRUE(text.StartsWith(u"ONE", false));
    EXPECT_FALSE(text.StartsWith(u""));
    EXPECT_FALSE(WideString(u"ab").StartsWith(u"abc"));
}

TEST(WideString, IndexOutOfRangeIsReportedAndGivesZero)
{
    Testing::LogCapture capture;
    WideString text(u"ab");
    EXPECT_EQ(text[1], u'b');
    // Index 2 equals the length of "ab" and reads the terminator with no report; index 3 is past
    // it, so it logs an assertion and still returns 0.
    EXPECT_EQ(text[2], 0);
    EXPECT_EQ(capture.DebugPieces().size(), 0u);
    EXPECT_EQ(text[3], 0);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed"), std::u16string::npos);
}

TEST(WideString, ScratchTextIsNotOwned)
{
    ScratchArena arena;
    arena.MakeCurrent();
    {
        // With an arena current the text lives in arena memory, so Capacity reports 0 even after
        // Append grows it.
        WideString small(u"scratch");
        EXPECT_EQ(small.Capacity(), 0) << "taken from the arena";
        EXPECT_EQ(ToU16(small), u"scratch");
        small.Append(u" more");
        EXPECT_EQ(ToU16(small), u"scratch more");
        EXPECT_EQ(small.Capacity(), 0);

        std::u16string longText(1024, u'x');
        WideString large(longText.c_str());
        // 1024 units plus a terminator need 1025, which the arena does not take, so the string
        // owns a heap buffer of exactly 1025 units.
        EXPECT_EQ(large.Capacity(), 1025) << "1025 units do not fit a block";
    }
    // Once no arena is current, strings own their buffers again, and "heap" gets 5 units.
    ScratchArena::ClearCurrent();
    WideString heap(u"heap");
    EXPECT_EQ(heap.Capacity(), 5);
}

} // namespace
} // namespace Nimbo
