/*
 * Finds one value in an INI text by reading it line by line through TextReader, with line breaks
 * as the only separators. Each trimmed line is either a header, which sets whether the wanted
 * section is current, or, inside that section, a key line split at its first '=' or after its
 * quoted name. Every stop other than a matching key returns an empty string.
 */
#include "Common/IniReader.h"

#include "Common/TextReader.h"

namespace Nimbo
{

namespace
{

bool IsWhite(_char unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

WideString Trimmed(const _char* text, int length)
{
    int start = 0;
    while (start < length && IsWhite(text[start]))
        ++start;
    while (length > start && IsWhite(text[length - 1]))
        --length;
    return WideString(text + start, length - start);
}

bool EqualIgnoringCase(const WideString& first, const WideString& second)
{
    return first.Length() == second.Length() && first.Compare(second.Text(), false) == 0;
}

} // namespace

WideString ReadIniValue(const void* bytes, int size, const WideString& section, const WideString& key)
{
    if (bytes == nullptr || size <= 0)
        return WideString();
    TextReader reader(bytes, size);
    // Only line breaks end a line; blanks and tabs are trimmed here.
    reader.SetSeparators(u"");
    bool inSection = false;
    for (;;)
    {
        bool found = false;
        const WideString raw = reader.ReadLine(&found);
        if (!found)
            return WideString();
        if (raw.IsEmpty() || raw.Text()[0] == u';')
            continue;
        const WideString line = Trimmed(raw.Text(), raw.Length());
        const _char* text = line.Text();
        const int length = line.Length();
        if (length == 0)
            continue;
        // A header needs at least two units, so "[]" names the empty section; once the wanted
        // section has been entered, any later header ends the search, so only the first section of
        // that name is read.
        if (length >= 2 && text[0] == u'[' && text[length - 1] == u']')
        {
            if (inSection)
                return WideString();
            inSection = EqualIgnoringCase(WideString(text + 1, length - 2), section);
            continue;
        }
        if (!inSection)
            continue;
        WideString name;
        int equals = -1;
        // Quoted key: the name runs to the next unit equal to the opening quote, and only white
        // space may lie between it and '='. For 'a b' = x the name is "a b" and equals points at
        // the '='.
        if (text[0] == u'"' || text[0] == u'\'')
        {
            int close = 1;
            while (close < length && text[close] != text[0])
                ++close;
            if (close >= length)
                return WideString();
            name = WideString(text + 1, close - 1);
            int next = close + 1;
            while (next < length && IsWhite(text[next]))
                ++next;
            if (next >= length || text[next] != u'=')
                return WideString();
            equals = next;
        }
        else
        {
            equals = line.FindChar(u'=');
            if (equals < 0)
                return WideString();
            name = Trimmed(text, equals);
        }
        if (!EqualIgnoringCase(name, key))
            continue;
        int valueStart = equals + 1;
        // Every further '=' is skipped as well, so "key == v" gives "v".
        while (valueStart < length && (text[valueStart] == u'=' || IsWhite(text[valueStart])))
            ++valueStart;
        return Trimmed(text + valueStart, length - valueStart);
    }
}

} // namespace Nimbo
