/*
 * Turns a page's bytes into a PageScan: the bytes are decoded from UTF-8 to UTF-16, then one
 * forward pass of Scanner over the text collects the visible text, the first title, links with
 * their own text, frames, params, the first meta refresh and whether the page has scripts. Scanner
 * owns two TextCollectors, one for the whole page and one for the link that is open, and feeds
 * every piece of text to both while a link is open. ResolvePageUrl is separate from the scan: it
 * cleans, splits, merges and rejoins URLs to turn a link into an absolute address against a base.
 */
#include "Common/PageScanner.h"

#include <algorithm>
#include <string>

namespace Nimbo
{

namespace
{

using Units = std::u16string;

// Stands in for invalid UTF-8 sequences, NUL units and numeric references that name no valid
// character.
constexpr char16_t kReplacement = 0xFFFD;
// Attributes kept per tag (later ones are read past, and an event handler
// among them still marks the page as scripted); keeps the repeated-name check
// cheap on a tag with a huge attribute list.
constexpr std::size_t kMaxAttributes = 64;

// UTF-8 to UTF-16; every invalid or cut-off sequence is one U+FFFD.
Units DecodeUtf8(const unsigned char* bytes, std::size_t size)
{
    Units text;
    // Each input byte yields at most one UTF-16 unit (a four-byte sequence gives two units, a
    // broken one gives one), so this reserve is always enough.
    text.reserve(size);
    std::size_t i = 0;
    // A leading UTF-8 byte order mark is dropped rather than turned into text.
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    while (i < size)
    {
        const unsigned lead = bytes[i];
        if (lead < 0x80)
        {
            // A zero would end the texts made from the page.
            text.push_back(lead == 0 ? kReplacement : static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        int extra = 0;
        unsigned code = 0;
        unsigned minimum = 0;
        // C0 and C1 are left out because they could only start overlong two-byte forms, and F5 and
        // above because they would exceed U+10FFFF; the minimum check below catches overlong
        // three- and four-byte forms.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        else
        {
            text.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        int taken = 0;
        // Stops at the first byte that is not a continuation and leaves it unconsumed, so it
        // starts the next sequence: E2 82 41 gives one U+FFFD (taken 1 of 2) and then 'A'.
        while (taken < extra && next < size && (bytes[next] & 0xC0) == 0x80)
        {
            code = (code << 6) | (bytes[next] & 0x3F);
            ++next;
            ++taken;
        }
        // For example, E0 80 80 decodes to 0 (below the minimum 0x800, overlong), ED A0 80 to the
        // surrogate D800, and F4 90 80 80 to 0x110000 (past the maximum); each gives one U+FFFD.
        if (taken < extra || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        {
            // The lead and the continuation bytes that followed it are one
            // broken sequence.
            text.push_back(kReplacement);
            i = next;
            continue;
        }
        // Supplementary characters become a surrogate pair: F0 9F 98 80 is 0x1F600, less 0x10000
        // is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (code >= 0x10000)
        {
            code -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
        {
            text.push_back(static_cast<char16_t>(code));
        }
        i = next;
    }
    return text;
}

// ASCII only; other letters are left as they are, so all name matching in this file ignores only
// ASCII case.
char16_t Lower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

// The HTML whitespace set; other controls and U+00A0 count as visible text.
bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u'\f';
}

bool IsLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

int HexValue(char16_t unit)
{
    if (IsDigit(unit))
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// `text` (ASCII lower case) equals `name` ignoring ASCII case.
bool SameName(const Units& name, const char* text)
{
    std::size_t i = 0;
    for (; text[i] != 0; ++i)
        if (i >= name.size() || Lower(name[i]) != static_cast<char16_t>(text[i]))
            return false;
    // The full length must match, so "abbr" does not equal "a".
    return i == name.size();
}

// `text` at `at` starts with the ASCII lower-case `word`, ignoring case.
bool StartsWithAt(const Units& text, std::size_t at, const char* word)
{
    for (std::size_t i = 0; word[i] != 0; ++i)
        if (at + i >= text.size() || Lower(text[at + i]) != static_cast<char16_t>(word[i]))
            return false;
    return true;
}

void AppendCode(Units& out, unsigned code)
{
    // Used for numeric character references: 0, surrogates and values past U+10FFFF become U+FFFD,
    // and values above the BMP become a surrogate pair.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    {
        out.push_back(kReplacement);
    }
    else if (code >= 0x10000)
    {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
    else
    {
        out.push_back(static_cast<char16_t>(code));
    }
}

// Decodes the entity at text[at] == '&' (inside [at, end)) into `out` and
// returns the index after it; an unknown entity gives the '&' alone and
// at + 1, so the rest is read as plain text.
std::size_t DecodeEntity(const Units& text, std::size_t at, std::size_t end, Units& out)
{
    // Numeric references accept decimal or, after x or X, hexadecimal digits; the semicolon is
    // optional.
    std::size_t i = at + 1;
    if (i < end && text[i] == u'#')
    {
        ++i;
        const bool hex = i < end && (text[i] == u'x' || text[i] == u'X');
        if (hex)
            ++i;
        const std::size_t first = i;
        unsigned code = 0;
        while (i < end && (hex ? HexValue(text[i]) >= 0 : IsDigit(text[i])))
        {
            // Past U+10FFFF the value only has to stay out of range.
            if (code <= 0x10FFFF)
                code = code * (hex ? 16 : 10) + static_cast<unsigned>(hex ? HexValue(text[i]) : text[i] - u'0');
            ++i;
        }
        // "&#;" or "&#x" has no digits: only the '&' is emitted, and the rest is read again as
        // plain text.
        if (i == first)
        {
            out.push_back(u'&');
            return at + 1;
        }
        if (i < end && text[i] == u';')
            ++i;
        AppendCode(out, code);
        return i;
    }
    static const struct
    {
        const char* mName;
        char16_t mUnit;
    } kNamed[] = {{"amp;", u'&'},  {"lt;", u'<'},    {"gt;", u'>'},
                  {"quot;", u'"'}, {"apos;", u'\''}, {"nbsp;", char16_t(0xA0)}};
    for (const auto& named : kNamed)
    {
        std::size_t length = 0;
        while (named.mName[length] != 0)
            ++length;
        // The semicolon is part of each name, so "&amp" without it stays literal; StartsWithAt
        // ignores case, hence the exact check below, which makes "&AMP;" produce a lone '&'.
        if (i + length <= end && StartsWithAt(text, i, named.mName))
        {
            // Entity names are case-sensitive.
            bool exact = true;
            for (std::size_t k = 0; k < length; ++k)
                exact = exact && text[i + k] == static_cast<char16_t>(named.mName[k]);
            if (exact)
            {
                out.push_back(named.mUnit);
                return i + length;
            }
        }
    }
    out.push_back(u'&');
    return at + 1;
}

// Decodes the range [start, end) of `text`; each '&' goes through DecodeEntity, which always
// advances by at least one unit.
Units DecodeEntities(const Units& text, std::size_t start, std::size_t end)
{
    Units out;
    out.reserve(end - start);
    std::size_t i = start;
    while (i < end)
    {
        if (text[i] == u'&')
            i = DecodeEntity(text, i, end, out);
        else
            out.push_back(text[i++]);
    }
    return out;
}

WideString ToWide(const Units& units)
{
    return WideString(units.data(), static_cast<int>(units.size()));
}

// Collects text with blanks collapsed and line breaks where blocks meet.
class TextCollector
{
public:
    // Runs of blanks become one space, and only when a visible unit follows and the text is
    // neither empty nor at a line start: "  a \n b" gives "a b".
    void Add(const Units& units)
    {
        for (char16_t unit : units)
        {
            if (IsBlank(unit))
            {
                mSpace = true;
                continue;
            }
            if (mSpace && !mText.empty() && mText.back() != u'\n')
                mText.push_back(u' ');
            mSpace = false;
            mText.push_back(unit);
        }
    }
    // A block boundary: one line break unless the text is empty or already
    // at the start of a line.
    void Block()
    {
        mSpace = false;
        if (!mText.empty() && mText.back() != u'\n')
            mText.push_back(u'\n');
    }
    // <br>: always a line break (so two of them leave an empty line).
    void Break()
    {
        mSpace = false;
        if (!mText.empty())
            mText.push_back(u'\n');
    }
    // Trailing line breaks are dropped; a trailing space never exists because a space is written
    // only before the next visible unit.
    WideString Finish()
    {
        while (!mText.empty() && mText.back() == u'\n')
            mText.pop_back();
        return ToWide(mText);
    }
    bool IsEmpty() const
    {
        return mText.empty();
    }

private:
    Units mText;
    bool mSpace = false;
};

// Elements whose start or end is a line break in the collected text; td and th are handled apart
// in BlockBoundary.
bool IsBlockElement(const Units& name)
{
    static const char* const kBlocks[] = {
        "address", "article",  "aside",    "blockquote", "body",   "center",   "dd",      "div",     "dl",
        "dt",      "fieldset", "figure",   "footer",     "form",   "frameset", "h1",      "h2",      "h3",
        "h4",      "h5",       "h6",       "header",     "hr",     "html",     "legend",  "li",      "main",
        "menu",    "nav",      "noscript", "ol",         "option", "p",        "pre",     "section", "table",
        "tbody",   "tfoot",    "thead",    "tr",         "ul",     "caption",  "details", "summary"};
    for (const char* block : kBlocks)
        if (SameName(name, block))
            return true;
    return false;
}

struct Attribute
{
    Units mName;  // lower case
    Units mValue; // entities decoded
    // True when the attribute had '='; an attribute without one still has an empty mValue, which
    // FindAttribute returns like any other.
    bool mHasValue = false;
};

// Returns the first attribute with the name; ReadAttributes drops repeated names, so it is also
// the only one.
const Units* FindAttribute(const std::vector<Attribute>& attributes, const char* name)
{
    for (const Attribute& attribute : attributes)
        if (SameName(attribute.mName, name))
            return &attribute.mValue;
    return nullptr;
}

WideString AttributeText(const std::vector<Attribute>& attributes, const char* name)
{
    const Units* value = FindAttribute(attributes, name);
    return value ? ToWide(*value) : WideString();
}

// Index of "</name" (ASCII case ignored) followed by a blank, '/', '>' or the
// end, from `from`; text.size() when there is none.
std::size_t FindEndTag(const Units& text, std::size_t from, const char* name)
{
    std::size_t length = 0;
    while (name[length] != 0)
        ++length;
    // Only "</" starts a candidate; a match must be followed by a blank, '/', '>' or the end, so
    // "</scriptx" is passed over.
    for (std::size_t i = from; i + 1 < text.size(); ++i)
    {
        if (text[i] != u'<' || text[i + 1] != u'/')
            continue;
        if (!StartsWithAt(text, i + 2, name))
            continue;
        const std::size_t after = i + 2 + length;
        if (after >= text.size() || IsBlank(text[after]) || text[after] == u'/' || text[after] == u'>')
            return i;
    }
    return text.size();
}

// Index after the '>' that closes a tag whose end tag starts at `at`.
std::size_t SkipPast(const Units& text, std::size_t at, char16_t unit)
{
    const std::size_t found = text.find(unit, at);
    return found == Units::npos ? text.size() : found + 1;
}

// "N", "N; url=X", "N, URL='X'", "N; X": delay (whole seconds, a fraction
// ignored) and address. False when the content does not start with a delay.
bool ParseRefresh(const Units& content, int* seconds, Units* url)
{
    std::size_t i = 0;
    while (i < content.size() && IsBlank(content[i]))
        ++i;
    const std::size_t first = i;
    // A delay too long to count is the longest one an int holds: the page
    // never refreshes in practice, and a wrapped value would be negative.
    constexpr long long kLongestDelay = 2147483647;
    long long value = 0;
    while (i < content.size() && IsDigit(content[i]))
    {
        value = std::min(value * 10 + (content[i] - u'0'), kLongestDelay);
        ++i;
    }
    // A delay may start with '.', counting as zero seconds; anything else that is not a digit
    // means no delay.
    if (i == first && !(i < content.size() && content[i] == u'.'))
        return false;
    while (i < content.size() && (IsDigit(content[i]) || content[i] == u'.'))
        ++i;
    *seconds = static_cast<int>(value);
    url->clear();
    while (i < content.size() && IsBlank(content[i]))
        ++i;
    if (i < content.size() && (content[i] == u';' || content[i] == u','))
        ++i;
    else if (i < content.size())
        return false;
    while (i < content.size() && IsBlank(content[i]))
        ++i;
    // "url" "=" is optional.
    if (StartsWithAt(content, i, "url"))
    {
        std::size_t k = i + 3;
        while (k < content.size() && IsBlank(content[k]))
            ++k;
        if (k < content.size() && content[k] == u'=')
        {
            i = k + 1;
            while (i < content.size() && IsBlank(content[i]))
                ++i;
        }
    }
    std::size_t end = content.size();
    // A quoted address ends at the matching quote; with no closing quote it runs to the end of the
    // content.
    if (i < end && (content[i] == u'\'' || content[i] == u'"'))
    {
        const char16_t quote = content[i];
        ++i;
        const std::size_t close = content.find(quote, i);
        if (close != Units::npos)
            end = close;
    }
    while (end > i && IsBlank(content[end - 1]))
        --end;
    url->assign(content, i, end - i);
    return true;
}

// Walks the decoded text once, keeping at most one open link; each handler returns the index where
// scanning resumes, which is always past the current position.
class Scanner
{
public:
    Scanner(Units text, PageScan& scan) : mText(std::move(text)), mScan(scan) {}

    void Run()
    {
        std::size_t i = 0;
        const std::size_t size = mText.size();
        while (i < size)
        {
            // Plain text runs up to the next '<' and is entity-decoded before it is collected.
            if (mText[i] != u'<')
            {
                std::size_t end = mText.find(u'<', i);
                if (end == Units::npos)
                    end = size;
                AddText(DecodeEntities(mText, i, end));
                i = end;
                continue;
            }
            const char16_t next = i + 1 < size ? mText[i + 1] : 0;
            if (next == u'!')
                i = Declaration(i);
            else if (next == u'?')
                i = SkipPast(mText, i + 2, u'>');
            else if (next == u'/' && i + 2 < size && IsLetter(mText[i + 2]))
                i = EndTag(i);
            else if (IsLetter(next))
                i = StartTag(i);
            else
            {
                // A '<' that starts no markup is text ("a < b", "</ x").
                AddText(Units(1, u'<'));
                ++i;
            }
        }
        // A link still open at the end of the page gets its text here.
        FinishLink();
        mScan.mText = mPageText.Finish();
    }

private:
    void AddText(const Units& units)
    {
        mPageText.Add(units);
        if (mInLink)
            mLinkText.Add(units);
    }

    // mLinks.back() is the open link, because mInLink is set only right after a link is pushed.
    void FinishLink()
    {
        if (!mInLink)
            return;
        mScan.mLinks.back().mText = mLinkText.Finish();
        mLinkText = TextCollector();
        mInLink = false;
    }

    std::size_t Declaration(std::size_t at)
    {
        if (StartsWithAt(mText, at, "<!--"))
        {
            // "<!-->" and "<!--->" close at once, as in browsers.
            std::size_t from = at + 4;
            if (from < mText.size() && mText[from] == u'>')
                return from + 1;
            if (from + 1 < mText.size() && mText[from] == u'-' && mText[from + 1] == u'>')
                return from + 2;
            const std::size_t close = mText.find(u"-->", from);
            return close == Units::npos ? mText.size() : close + 3;
        }
        // Compared ignoring case; the section's content is collected as raw text, with no entity
        // decoding, and an unclosed section takes the rest of the page.
        if (StartsWithAt(mText, at, "<![cdata["))
        {
            const std::size_t from = at + 9;
            std::size_t close = mText.find(u"]]>", from);
            const std::size_t end = close == Units::npos ? mText.size() : close;
            AddText(Units(mText, from, end - from));
            return close == Units::npos ? mText.size() : close + 3;
        }
        // Other declarations such as a doctype are skipped up to the next '>'.
        return SkipPast(mText, at + 2, u'>');
    }

    // Reads a tag name from `i`; returns the index after it.
    std::size_t ReadName(std::size_t i, Units& name) const
    {
        name.clear();
        while (i < mText.size() && !IsBlank(mText[i]) && mText[i] != u'/' && mText[i] != u'>')
            name.push_back(Lower(mText[i++]));
        return i;
    }

    // Attributes of an end tag are skipped unread; "</br>" counts as a line break as in StartTag.
    std::size_t EndTag(std::size_t at)
    {
        Units name;
        const std::size_t after = ReadName(at + 2, name);
        const std::size_t end = SkipPast(mText, after, u'>');
        if (SameName(name, "a"))
            FinishLink();
        else if (SameName(name, "br"))
            mPageText.Break();
        else if (IsBlockElement(name) || SameName(name, "td") || SameName(name, "th"))
            BlockBoundary(name);
        return end;
    }

    // Inside a link a block boundary adds a space to the link text, so words from different blocks
    // stay apart there.
    void BlockBoundary(const Units& name)
    {
        if (SameName(name, "td") || SameName(name, "th"))
        {
            // Cells of one row stay on one line, apart.
            AddText(Units(1, u' '));
            return;
        }
        mPageText.Block();
        if (mInLink)
            mLinkText.Add(Units(1, u' '));
    }

    // Reads the attributes after a tag name up to and including the '>' (or
    // the end of the input); returns the index after the tag.
    std::size_t ReadAttributes(std::size_t i, std::vector<Attribute>& attributes)
    {
        attributes.clear();
        const std::size_t size = mText.size();
        while (i < size)
        {
            // Stray '/' units between attributes, as in "<br/>", are skipped like blanks.
            while (i < size && (IsBlank(mText[i]) || mText[i] == u'/'))
                ++i;
            if (i >= size)
                break;
            if (mText[i] == u'>')
                return i + 1;
            Attribute attribute;
            // A name is at least one unit ('=' may start it, as in browsers).
            do
                attribute.mName.push_back(Lower(mText[i++]));
            while (i < size && !IsBlank(mText[i]) && mText[i] != u'/' && mText[i] != u'>' && mText[i] != u'=');
            // Looks past blanks for '='; when none follows, `i` stays at the end of the name and
            // those blanks are skipped by the next round.
            std::size_t k = i;
            while (k < size && IsBlank(mText[k]))
                ++k;
            if (k < size && mText[k] == u'=')
            {
                i = k + 1;
                while (i < size && IsBlank(mText[i]))
                    ++i;
                attribute.mHasValue = true;
                // A quoted value ends at the same quote and may contain blanks and '>'; an
                // unclosed quote takes the rest of the page and ends the tag there.
                if (i < size && (mText[i] == u'"' || mText[i] == u'\''))
                {
                    const char16_t quote = mText[i];
                    const std::size_t close = mText.find(quote, i + 1);
                    const std::size_t end = close == Units::npos ? size : close;
                    attribute.mValue = DecodeEntities(mText, i + 1, end);
                    i = close == Units::npos ? size : close + 1;
                }
                else
                {
                    // An unquoted value ends at a blank or '>', so '/' stays in it: href=/a/b
                    // keeps the whole path.
                    const std::size_t start = i;
                    while (i < size && !IsBlank(mText[i]) && mText[i] != u'>')
                        ++i;
                    attribute.mValue = DecodeEntities(mText, start, i);
                }
            }
            // Any name of three or more units starting with "on" counts as an event handler, and
            // this is checked before the repeat and count limits, so dropped attributes still mark
            // scripts.
            if (attribute.mName.size() > 2 && attribute.mName[0] == u'o' && attribute.mName[1] == u'n')
                mScan.mHasScripts = true;
            // The first of two same-named attributes wins, and beyond kMaxAttributes every further
            // attribute is dropped.
            bool repeated = attributes.size() >= kMaxAttributes;
            for (const Attribute& earlier : attributes)
                repeated = repeated || earlier.mName == attribute.mName;
            if (!repeated)
                attributes.push_back(std::move(attribute));
        }
        // The input ended before '>': the tag takes the rest of the page.
        return size;
    }

    std::size_t StartTag(std::size_t at)
    {
        Units name;
        const std::size_t after = ReadName(at + 1, name);
        const std::size_t end = ReadAttributes(after, mAttributes);

        // Script and style content is skipped unread up to the matching end tag; without one it
        // consumes the rest of the page.
        if (SameName(name, "script") || SameName(name, "style"))
        {
            if (SameName(name, "script"))
                mScan.mHasScripts = true;
            const std::size_t close = FindEndTag(mText, end, SameName(name, "script") ? "script" : "style");
            return close >= mText.size() ? mText.size() : SkipPast(mText, close, u'>');
        }
        // Only the first title is kept, and title text never enters the page text.
        if (SameName(name, "title"))
        {
            const std::size_t close = FindEndTag(mText, end, "title");
            if (!mHaveTitle)
            {
                mHaveTitle = true;
                TextCollector title;
                title.Add(DecodeEntities(mText, end, close));
                mScan.mTitle = title.Finish();
            }
            return close >= mText.size() ? mText.size() : SkipPast(mText, close, u'>');
        }
        if (SameName(name, "param"))
        {
            mScan.mParams.push_back({AttributeText(mAttributes, "name"), AttributeText(mAttributes, "value")});
        }
        else if (SameName(name, "frame") || SameName(name, "iframe"))
        {
            // Frames without a src, or with an empty one, are left out.
            WideString source = AttributeText(mAttributes, "src");
            if (!source.IsEmpty())
                mScan.mFrames.push_back(std::move(source));
        }
        else if (SameName(name, "a"))
        {
            // A new anchor closes any open one, so links never nest; an anchor without href opens
            // no link, and its text counts only as page text.
            FinishLink();
            if (const Units* href = FindAttribute(mAttributes, "href"))
            {
                mScan.mLinks.push_back({ToWide(*href), WideString()});
                mInLink = true;
            }
        }
        else if (SameName(name, "meta"))
        {
            const Units* equiv = FindAttribute(mAttributes, "http-equiv");
            const Units* content = FindAttribute(mAttributes, "content");
            int seconds = 0;
            Units url;
            // Only while mRefreshSeconds is still negative: the first valid refresh is kept and
            // later ones are ignored, since a taken delay is never negative.
            if (mScan.mRefreshSeconds < 0 && equiv && content && SameName(*equiv, "refresh") &&
                ParseRefresh(*content, &seconds, &url))
            {
                mScan.mRefreshSeconds = seconds;
                mScan.mRefreshUrl = ToWide(url);
            }
        }
        else if (SameName(name, "br"))
        {
            // Inside a link the break becomes a space in the link text, which has no line breaks
            // of its own from <br>.
            mPageText.Break();
            if (mInLink)
                mLinkText.Add(Units(1, u' '));
        }
        else if (IsBlockElement(name))
        {
            BlockBoundary(name);
        }
        else if (SameName(name, "img"))
        {
            // An image shows its alternative text.
            if (const Units* alt = FindAttribute(mAttributes, "alt"))
                AddText(*alt);
        }
        return end;
    }

    Units mText;
    PageScan& mScan;
    // Filled by each start tag; ReadAttributes clears it first, so it holds only the current tag's
    // attributes.
    std::vector<Attribute> mAttributes;
    TextCollector mPageText;
    TextCollector mLinkText;
    bool mInLink = false;
    bool mHaveTitle = false;
};

// The parts of a URL (RFC 3986 section 3); the flags tell an absent part
// from an empty one.
struct UrlParts
{
    Units mScheme;
    Units mAuthority;
    Units mPath;
    Units mQuery;
    Units mFragment;
    bool mHasScheme = false;
    bool mHasAuthority = false;
    bool mHasQuery = false;
    bool mHasFragment = false;
};

UrlParts SplitUrl(const Units& url)
{
    UrlParts parts;
    std::size_t i = 0;
    if (!url.empty() && IsLetter(url[0]))
    {
        std::size_t k = 1;
        while (k < url.size() &&
               (IsLetter(url[k]) || IsDigit(url[k]) || url[k] == u'+' || url[k] == u'-' || url[k] == u'.'))
            ++k;
        if (k < url.size() && url[k] == u':')
        {
            parts.mHasScheme = true;
            parts.mScheme.assign(url, 0, k);
            i = k + 1;
        }
    }
    // The authority follows "//" and ends at the first '/', '?' or '#'.
    if (i + 1 < url.size() && url[i] == u'/' && url[i + 1] == u'/')
    {
        parts.mHasAuthority = true;
        std::size_t end = url.find_first_of(u"/?#", i + 2);
        if (end == Units::npos)
            end = url.size();
        parts.mAuthority.assign(url, i + 2, end - i - 2);
        i = end;
    }
    std::size_t end = url.find_first_of(u"?#", i);
    if (end == Units::npos)
        end = url.size();
    parts.mPath.assign(url, i, end - i);
    i = end;
    if (i < url.size() && url[i] == u'?')
    {
        parts.mHasQuery = true;
        end = url.find(u'#', i);
        if (end == Units::npos)
            end = url.size();
        parts.mQuery.assign(url, i + 1, end - i - 1);
        i = end;
    }
    if (i < url.size() && url[i] == u'#')
    {
        parts.mHasFragment = true;
        parts.mFragment.assign(url, i + 1, Units::npos);
    }
    return parts;
}

// RFC 3986 section 5.2.4, in one pass over the segments.
Units RemoveDotSegments(const Units& path)
{
    std::vector<Units> segments;
    const bool absolute = !path.empty() && path[0] == u'/';
    std::size_t i = absolute ? 1 : 0;
    bool trailingSlash = false;
    while (i <= path.size())
    {
        std::size_t end = path.find(u'/', i);
        const bool last = end == Units::npos;
        if (last)
            end = path.size();
        const Units segment(path, i, end - i);
        if (segment == u".")
        {
            trailingSlash = true;
        }
        else if (segment == u"..")
        {
            if (!segments.empty())
                segments.pop_back();
            trailingSlash = true;
        }
        else
        {
            segments.push_back(segment);
            trailingSlash = false;
        }
        if (last)
            break;
        i = end + 1;
    }
    Units out;
    if (absolute)
        out.push_back(u'/');
    for (std::size_t k = 0; k < segments.size(); ++k)
    {
        if (k > 0)
            out.push_back(u'/');
        out += segments[k];
    }
    if (trailingSlash && !segments.empty())
        out.push_back(u'/');
    return out;
}

// Puts the parts back in order, writing each delimiter only when its flag is set, so an empty
// query still gives "?".
Units JoinUrl(const UrlParts& parts)
{
    Units out;
    if (parts.mHasScheme)
    {
        out += parts.mScheme;
        out.push_back(u':');
    }
    if (parts.mHasAuthority)
    {
        out += u"//";
        out += parts.mAuthority;
    }
    out += parts.mPath;
    if (parts.mHasQuery)
    {
        out.push_back(u'?');
        out += parts.mQuery;
    }
    if (parts.mHasFragment)
    {
        out.push_back(u'#');
        out += parts.mFragment;
    }
    return out;
}

// Tab, CR and LF are removed anywhere, then units up to and including space are trimmed from both
// ends.
Units CleanReference(const WideString& text)
{
    Units units;
    for (int i = 0; i < text.Length(); ++i)
    {
        const char16_t unit = text[i];
        if (unit != u'\t' && unit != u'\n' && unit != u'\r')
            units.push_back(unit);
    }
    std::size_t start = 0;
    std::size_t end = units.size();
    while (start < end && units[start] <= u' ')
        ++start;
    while (end > start && units[end - 1] <= u' ')
        --end;
    return units.substr(start, end - start);
}

} // namespace

// A null input gives a scan with its defaults; a longer input is cut at kPageScanMaxBytes, and a
// sequence split by the cut becomes U+FFFD.
PageScan ScanPage(const void* bytes, std::size_t size)
{
    PageScan scan;
    if (bytes == nullptr)
        return scan;
    if (size > kPageScanMaxBytes)
        size = kPageScanMaxBytes;
    Scanner scanner(DecodeUtf8(static_cast<const unsigned char*>(bytes), size), scan);
    scanner.Run();
    return scan;
}

WideString ResolvePageUrl(const WideString& base, const WideString& relative)
{
    const Units reference = CleanReference(relative);
    const UrlParts ref = SplitUrl(reference);
    // A reference with its own scheme is returned as cleaned, without removing dot segments.
    if (ref.mHasScheme)
        return ToWide(reference);

    const UrlParts from = SplitUrl(CleanReference(base));
    if (!from.mHasScheme)
        return WideString();

    UrlParts target;
    target.mHasScheme = true;
    target.mScheme = from.mScheme;
    // A base like "mailto:x" has no hierarchy, so only fragment-only references resolve against
    // it; others give an empty string.
    const bool hierarchical = from.mHasAuthority || (!from.mPath.empty() && from.mPath[0] == u'/');
    const bool fragmentOnly = !ref.mHasAuthority && ref.mPath.empty() && !ref.mHasQuery;
    if (!hierarchical && !fragmentOnly)
        return WideString();

    // A reference starting with "//" keeps the base scheme and nothing else of the base.
    if (ref.mHasAuthority)
    {
        target.mHasAuthority = true;
        target.mAuthority = ref.mAuthority;
        target.mPath = RemoveDotSegments(ref.mPath);
        target.mHasQuery = ref.mHasQuery;
        target.mQuery = ref.mQuery;
    }
    else
    {
        target.mHasAuthority = from.mHasAuthority;
        target.mAuthority = from.mAuthority;
        // An empty path keeps the base path, and the base query unless the reference brings its
        // own.
        if (ref.mPath.empty())
        {
            target.mPath = from.mPath;
            target.mHasQuery = ref.mHasQuery || from.mHasQuery;
            target.mQuery = ref.mHasQuery ? ref.mQuery : from.mQuery;
        }
        else
        {
            if (ref.mPath[0] == u'/')
            {
                target.mPath = RemoveDotSegments(ref.mPath);
            }
            else
            {
                Units merged;
                if (from.mHasAuthority && from.mPath.empty())
                {
                    merged = u"/" + ref.mPath;
                }
                else
                {
                    const std::size_t slash = from.mPath.rfind(u'/');
                    merged = slash == Units::npos ? ref.mPath : from.mPath.substr(0, slash + 1) + ref.mPath;
                }
                target.mPath = RemoveDotSegments(merged);
            }
            target.mHasQuery = ref.mHasQuery;
            target.mQuery = ref.mQuery;
        }
    }
    // The fragment always comes from the reference, never from the base.
    target.mHasFragment = ref.mHasFragment;
    target.mFragment = ref.mFragment;
    return ToWide(JoinUrl(target));
}

} // namespace Nimbo
