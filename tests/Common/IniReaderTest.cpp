/*
 * Feeds raw INI bytes to ReadIniValue, which takes a byte count, a section and a key and returns
 * the key's value from that section or an empty string; the cases cover matching rules, where the
 * search stops, malformed text and UTF-16 input.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/IniReader.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

WideString Lookup(const std::string& text, const _char* section, const _char* key)
{
    // The length passed is in bytes, not characters.
    return ReadIniValue(text.data(), static_cast<int>(text.size()), section, key);
}

TEST(IniReader, ValuesAreFoundByTheRulesOfTheLauncherScripts)
{
    // The Game header has blanks around it and a later server line, so the cases check both header
    // trimming and that the first matching key wins.
    const std::string ini = "; comment\r\n"
                            "[Other]\r\n"
                            "key = other\r\n"
                            "\r\n"
                            "  [Game]  \r\n"
                            "  Server =  == one  \r\n"
                            "\"quoted key\" = \"kept quotes\"\r\n"
                            "'single'=2\r\n"
                            "server = second\r\n"
                            "empty=\r\n";
    const struct
    {
        const _char* mSection;
        const _char* mKey;
        const _char* mValue;
    } cases[] = {
        {u"game", u"SERVER", u"one"},                 // case ignored, "=" and blanks removed, first wins
        {u"Game", u"quoted key", u"\"kept quotes\""}, // quoted key; quotes around the value stay
        {u"Game", u"single", u"2"},
        {u"Game", u"empty", u""},
        {u"Other", u"key", u"other"},
        {u"Game", u"missing", u""},
        {u"Nowhere", u"key", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(ini, c.mSection, c.mKey), c.mValue) << Testing::ToUtf8(c.mKey);
}

TEST(IniReader, TheSearchEndsAtTheNextHeaderOrALineWithoutEquals)
{
    const struct
    {
        const char* mText;
        const _char* mValue;
    } cases[] = {
        {"[A]\nx=1\n[B]\ny=2\n[A]\ny=3\n", u""}, // a second header ends the search
        {"[A]\nbroken line\ny=2\n", u""},        // a line without "="
        {"[A]\n\"open=1\ny=2\n", u""},           // a quote never closed
        {"[A]\n\"k\" 1\ny=2\n", u""},            // a quoted key without "="
        {"[A]\n  ;note\ny=2\n", u""},            // ";" only counts at the very start
        {"[A]\n;note\ny=2\n", u"2"},
        {"[A]\ny=2", u"2"}, // no final line break
        {"[", u""},
        {"[]\ny=2\n", u""},
        {"", u""},
    };
    // Every case looks for y in section A, so an empty result means the search stopped before
    // reaching y=2.
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(c.mText, u"A", u"y"), c.mValue) << c.mText;
}

TEST(IniReader, Utf16TextsAreRead)
{
    // The text starts with a byte order mark and is measured in bytes, twice its character count.
    const std::u16string text = u"\xFEFF[A]\r\ny=值\r\n";
    EXPECT_EQ(ReadIniValue(text.data(), static_cast<int>(text.size() * 2), u"a", u"Y"), u"值");
    // Null data gives an empty string whatever length is passed.
    EXPECT_EQ(ReadIniValue(nullptr, 10, u"a", u"y"), u"");
}

} // namespace
} // namespace Nimbo
