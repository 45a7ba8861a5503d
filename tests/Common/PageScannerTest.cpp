// The page scanner: what is read from game pages, frame sets, link lists and
// refresh pages, entities and visible text; broken and truncated markup;
// large pages; resolving page addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/PageScanner.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

// Converts to UTF-8 for comparison with std::string literals and for readable failure messages.
std::string U8(const WideString& text)
{
    return Testing::ToUtf8(text.Text());
}

// Scans exactly the string's bytes; because the size comes from the string, embedded zero bytes
// are part of the page.
PageScan Scan(const std::string& page)
{
    return ScanPage(page.data(), page.size());
}

// Everything read from a page as one text, one item a line.
std::string Summary(const PageScan& scan)
{
    std::string out;
    if (!scan.mTitle.IsEmpty())
        out += "title " + U8(scan.mTitle) + "\n";
    for (const PageParam& param : scan.mParams)
        out += "param " + U8(param.mName) + "=" + U8(param.mValue) + "\n";
    for (const WideString& frame : scan.mFrames)
        out += "frame " + U8(frame) + "\n";
    for (const PageLink& link : scan.mLinks)
        out += "link " + U8(link.mHref) + " [" + U8(link.mText) + "]\n";
    // A negative mRefreshSeconds means no refresh. An address without a delay gets its own line,
    // so the expectations would catch that case.
    if (scan.mRefreshSeconds >= 0)
        out += "refresh " + std::to_string(scan.mRefreshSeconds) + " " + U8(scan.mRefreshUrl) + "\n";
    else if (!scan.mRefreshUrl.IsEmpty())
        out += "refresh address without delay\n";
    if (scan.mHasScripts)
        out += "scripts\n";
    if (!scan.mText.IsEmpty())
        out += "text " + U8(scan.mText) + "\n";
    return out;
}

// One page, its expected Summary and a name printed when the comparison fails.
struct PageCase
{
    const char* mName;
    std::string mPage;
    std::string mExpected;
};

void CheckPages(const std::vector<PageCase>& cases)
{
    // Each case is checked on its own, so one failing page does not hide the rest.
    for (const PageCase& c : cases)
        EXPECT_EQ(Summary(Scan(c.mPage)), c.mExpected) << c.mName;
}

TEST(PageScannerTest, ReadsTypicalPages)
{
    // Param names keep their case and order, &amp; in values becomes &, and an empty quoted value
    // still counts. The title's inner newline and blanks collapse to one space and the ends are
    // trimmed, e.g. " Dragon\n  Realm " gives "Dragon Realm".
    CheckPages({
        {"game page: params inside an object and an embed, any case, any quoting",
         "<!DOCTYPE html><HTML><Head><TITLE> Dragon\n  Realm </TITLE></head><body>\n"
         "<OBJECT classid='clsid:1'><PARAM NAME=\"libmd5\" VALUE=\"0123abcd\">\n"
         "<param name='liburl' value='http://cdn.example/l.lod?a=1&amp;b=2'>"
         "<param name=size value=800><Param Name=paramServer Value=\"s1:9000\"/>"
         "<embed src=x.swf><param name=paramUser value=\"\"></embed></object>\n"
         "<p>Loading...</p></body></html>",
         "title Dragon Realm\n"
         "param libmd5=0123abcd\n"
         "param liburl=http://cdn.example/l.lod?a=1&b=2\n"
         "param size=800\n"
         "param paramServer=s1:9000\n"
         "param paramUser=\n"
         "text Loading...\n"},
        {"frameset page: frames and iframes in order, as written; a frame without src is none",
         "<html><head><title>Frames</title></head><frameset cols='20%,*'>"
         "<frame src=\"left.html\" name=l><FRAME SRC='../game/main.html?x=1&amp;y=2'><frame>"
         "</frameset><noframes><iframe src=\"//ads.example/i\"></iframe></noframes></html>",
         "title Frames\nframe left.html\nframe ../game/main.html?x=1&y=2\nframe //ads.example/i\n"},
        {"link list: text of each link, links without href are no links, an open link ends at the next",
         "<ul><li><a href=\"/s/1\">Server <b>One</b></a></li>\n<li><A HREF=s2.html>Two\n  (new)</A>"
         "<li><a name=top>anchor</a><li><a href='http://x.example/'>open<a href=last>Last",
         "link /s/1 [Server One]\nlink s2.html [Two (new)]\nlink http://x.example/ [open]\nlink last [Last]\n"
         "text Server One\nTwo (new)\nanchor\nopenLast\n"},
        {"an image in a link shows its alternative text", "<a href=go><img src=b.png alt='Start game'></a>",
         "link go [Start game]\ntext Start game\n"},
    });
}

TEST(PageScannerTest, ReadsMetaRefresh)
{
    // A refresh needs http-equiv refresh in any case, followed by digits. The address comes after
    // ';' or ',', with an optional url= and optional quotes, and surrounding blanks are trimmed. A
    // fraction is cut to whole seconds (1.5 gives 1), and a delay that overflows an int is clamped
    // to 2147483647.
    CheckPages({
        {"delay and address", "<meta http-equiv=\"refresh\" content=\"5;url=next.html\">", "refresh 5 next.html\n"},
        {"upper-case URL, quoted address, blanks",
         "<META HTTP-EQUIV=Refresh CONTENT=\"0; URL='http://h.example/a b'\">", "refresh 0 http://h.example/a b\n"},
        {"delay only", "<meta http-equiv='refresh' content='30'>", "refresh 30 \n"},
        {"address without url=", "<meta http-equiv='refresh' content='2, other.html '>", "refresh 2 other.html\n"},
        {"fractional delay counts whole seconds", "<meta http-equiv=refresh content='1.5;url=a'>", "refresh 1 a\n"},
        {"a delay past an int's range is the longest one, never negative",
         "<meta http-equiv=refresh content='33333333333333333333330; URL=a'>", "refresh 2147483647 a\n"},
        {"a ten-digit delay", "<meta http-equiv=refresh content='9999999999;url=a'>", "refresh 2147483647 a\n"},
        {"no delay: not a refresh", "<meta http-equiv=refresh content='url=a'>", ""},
        {"garbage after the delay: not a refresh", "<meta http-equiv=refresh content='5x;url=a'>", ""},
        {"other http-equiv", "<meta http-equiv=content-type content='5;url=a'>", ""},
        {"the first valid refresh counts",
         "<meta http-equiv=refresh content=bad><meta http-equiv=refresh content='3;url=b'>"
         "<meta http-equiv=refresh content='4;url=c'>",
         "refresh 3 b\n"},
    });
}

TEST(PageScannerTest, DecodesEntities)
{
    // Known named entities and decimal or hex references are decoded. Unknown names, a missing
    // semicolon, upper-case AMP and &#; or &#x; stay as written. &#0;, a lone surrogate and a
    // number out of range are each replaced.
    CheckPages({
        {"named and numeric", "<p>&amp; &lt;b&gt; &quot;q&quot; &apos;a&#39; x&nbsp;y &#65;&#x42;&#X43; &#x1F600;</p>",
         // (the test's UTF-8 writes each half of a pair on its own)
         "text & <b> \"q\" 'a' x\xC2\xA0y ABC \xED\xA0\xBD\xED\xB8\x80\n"},
        {"unknown, unterminated and invalid ones", "<p>&copy; &amp &AMP; &#; &#x; &#0; &#xD800; &#99999999999; a&b</p>",
         "text &copy; &amp &AMP; &#; &#x; \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD a&b\n"},
        {"in attribute values and the title", "<title>A &amp; B</title><param name='a&lt;' value=\"&#x263a;\">",
         "title A & B\nparam a<=\xE2\x98\xBA\n"},
    });
}

TEST(PageScannerTest, FlagsScriptsAndSkipsTheirContents)
{
    // Script contents are skipped up to an end tag matched in any case and allowing blanks before
    // '>', and the script sets mHasScripts. An onload attribute counts as a handler, but a bare on
    // or x-onclick does not; a style element is skipped without being flagged.
    CheckPages({
        {"script element, contents skipped to the end tag in any case",
         "<p>a</p><script type=text/javascript>if (a<b) document.write('<a href=x>no</a>');</SCRIPT >"
         "<p>b</p>",
         "scripts\ntext a\nb\n"},
        {"event handler attribute", "<body onload='init()'><p>x</p>", "scripts\ntext x\n"},
        {"style contents skipped, no script", "<style>p{color:red}</style><p>x</p>", "text x\n"},
        {"an attribute named on is no handler", "<div on=1 x-onclick=2>x</div>", "text x\n"},
        {"a script end tag must end the name", "<script>a</scripts>b</script>c", "scripts\ntext c\n"},
        {"unclosed script swallows the rest", "x<script>var a='<p>y</p>';", "scripts\ntext x\n"},
    });
}

TEST(PageScannerTest, CollectsVisibleTextWithBlocks)
{
    // Headings, div, p, li and tr start new lines, and empty blocks add none. Cells in a row are
    // joined by a blank, runs of whitespace collapse to one blank, and br always breaks. Comments,
    // doctype and processing instructions are dropped, but CDATA content is text. The explicit
    // length 22 keeps the bytes after the first zero byte.
    CheckPages({
        {"blocks as line breaks, blanks collapsed, inline elements joined",
         "<html><head><title>T</title><meta charset=utf-8></head><body>\n"
         "  <h1>Welcome\n back</h1><div>Line <b>one</b>  and\t<i>two</i></div>\n"
         "<p>Para</p><p></p><p>Next</p><ul><li>a</li><li>b</li></ul>"
         "<table><tr><td>c1</td><td>c2</td></tr><tr><td>d</td></tr></table></body></html>",
         "title T\ntext Welcome back\nLine one and two\nPara\nNext\na\nb\nc1 c2\nd\n"},
        {"br always breaks, twice leaves an empty line", "a<br>b<br/><br>c", "text a\nb\n\nc\n"},
        {"comments, doctype, processing instructions are not text; CDATA is",
         "<?xml version='1.0'?><!DOCTYPE html>a<!-- <p>hidden</p> -->b<!---->c<![CDATA[<x> & y]]>d",
         "text abc<x> & yd\n"},
        {"UTF-8 text, invalid bytes replaced", std::string("<p>\xC3\xA9t\xC3\xA9 \xFF \xE2\x82 x \xED\xA0\x80</p>"),
         "text \xC3\xA9t\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD x \xEF\xBF\xBD\n"},
        {"zero bytes are replaced, not the end of a text", std::string("<title>a\0 b</title>c \0", 22),
         "title a\xEF\xBF\xBD b\ntext c \xEF\xBF\xBD\n"},
        {"a byte-order mark is no text", "\xEF\xBB\xBFhi", "text hi\n"},
    });
}

TEST(PageScannerTest, SurvivesMalformedAndTruncatedMarkup)
{
    // A '<' that starts no name stays text. Unclosed tags and quotes run to the end of input and
    // are still reported, while an unclosed comment hides the rest. A new anchor closes the open
    // one, and the first of repeated attributes wins. A cut-off hex reference still decodes its
    // digits: &#x4 gives unit 4.
    CheckPages({
        {"< in text", "a < b <3 </ x> c", "text a < b <3 </ x> c\n"},
        {"unclosed tag at the end", "<p>x</p><param name=a value=b", "param a=b\ntext x\n"},
        {"unclosed quote runs to the end", "<param name='a value=b><p>text", "param a value=b><p>text=\n"},
        {"attribute without value at the end", "<a href", "link  []\n"},
        {"equals at the end", "<param name=", "param =\n"},
        {"unclosed comment hides the rest", "a<!-- <param name=x>", "text a\n"},
        {"unclosed title takes the rest", "<title>Half <b>bold", "title Half <b>bold\n"},
        {"lone <", "<", "text <\n"},
        {"lone <!", "x<!", "text x\n"},
        {"end tag cut off", "x</di", "text x\n"},
        {"unbalanced and nested tags", "</p></a><a href=1><a href=2>t</b></i></a></a><div><div><p>x</div>",
         "link 1 []\nlink 2 [t]\ntext t\nx\n"},
        {"repeated attribute: the first counts", "<param name=a name=b value=1 value=2>", "param a=1\n"},
        {"empty entity at the end", "x&", "text x&\n"},
        {"numeric entity cut off", "x&#x4", "text x\x04\n"},
    });
    // Every prefix of a page full of markup scans without reading past it:
    // each one is copied into its own exact-size buffer, so a read past the
    // end is caught by the address sanitizer builds.
    const std::string page = "<html><head><title>a&amp;b</title><meta http-equiv=refresh content='1; url=\"x\"'>"
                             "<script>x<y</script><style>s</style></head><body onload=f()><!-- c --><![CDATA[d]]>"
                             "<p>t&#x41;&#65;&nbsp;<a href='h'>l</a><frame src=f><param name=n value=\"v\"/>"
                             "<br/>\xC3\xA9\xF0\x9F\x98\x80</body></html>";
    // Every prefix, from empty to the whole page.
    for (std::size_t size = 0; size <= page.size(); ++size)
    {
        // An exact-size copy, so any read past size leaves the allocation.
        std::vector<char> bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(size));
        const PageScan scan = ScanPage(bytes.data(), bytes.size());
        // The page holds one param, so no prefix may report more, and the visible text can never
        // be longer than the input bytes.
        EXPECT_LE(scan.mParams.size(), 1u);
        EXPECT_LE(scan.mText.Length(), static_cast<int>(size));
    }
    // A null pointer with a nonzero size gives an empty scan.
    EXPECT_EQ(Summary(ScanPage(nullptr, 10)), "");
}

TEST(PageScannerTest, ScansSeveralMegabytesInOnePass)
{
    // Patterns that would make a rescanning reader quadratic: many open
    // tags, many entities, a huge attribute list, an open link over
    // everything; plus thousands of params and links.
    std::string page = "<title>Big</title><a href=open>";
    // Each row adds one param, one link and three entities; names and values are numbered so the
    // last one can be checked.
    for (int i = 0; i < 20000; ++i)
        page += "<div class=\"row\"><param name=\"param" + std::to_string(i) + "\" value=\"v&amp;" + std::to_string(i) +
                "\"><a href=\"l" + std::to_string(i) + "\">L</a> x &lt; y &#65; </div>\n";
    page += "<p";
    // 100000 attributes on one tag, with the handler placed after them.
    for (int i = 0; i < 100000; ++i)
        page += " a" + std::to_string(i) + "=1";
    page += " onclick=x>";
    // A megabyte of '<' followed by an unclosed comment.
    page += std::string(1 << 20, '<');
    page += "<!--";
    ASSERT_GT(page.size(), 3u << 20);
    const PageScan scan = Scan(page);
    ASSERT_EQ(scan.mParams.size(), 20000u);
    EXPECT_EQ(U8(scan.mParams[19999].mName), "param19999");
    EXPECT_EQ(U8(scan.mParams[19999].mValue), "v&19999");
    // The 20000 row links plus the open link at the top, whose text is empty because the first
    // row's link ends it.
    EXPECT_EQ(scan.mLinks.size(), 20001u);
    EXPECT_EQ(U8(scan.mLinks[0].mText), "");
    EXPECT_TRUE(scan.mHasScripts) << "a handler past the kept attributes still counts";
    EXPECT_EQ(U8(scan.mTitle), "Big");
}

TEST(PageScannerTest, ReadsOnlyTheFirstPartOfAHugePage)
{
    // A comment fills the page up to one unit before the limit, so only the
    // '<' of the param that follows is read.
    std::string page = "<!--" + std::string(kPageScanMaxBytes - 8, '-') + "-->";
    // 4 units for the comment opener, kPageScanMaxBytes - 8 dashes and 3 units for the closer add
    // up to kPageScanMaxBytes - 1.
    ASSERT_EQ(page.size(), kPageScanMaxBytes - 1);
    page += "<param name=late value=1>";
    const PageScan scan = Scan(page);
    // Only kPageScanMaxBytes bytes are scanned, so the param's '<' is the last byte read and shows
    // up as text.
    EXPECT_TRUE(scan.mParams.empty());
    EXPECT_EQ(U8(scan.mText), "<");
}

TEST(PageScannerTest, ResolvesAddressesAgainstThePage)
{
    // The base has a path parameter, a query and a fragment, so each case shows which parts a
    // relative reference replaces.
    const WideString base = u"http://a.example/b/c/d;p?q#f";
    struct Case
    {
        const char16_t* mBase;
        const char16_t* mRelative;
        const char* mExpected;
    };
    // Absolute references come back unchanged, dot segments included. A path reference replaces
    // the last segment and resolves . and .., never climbing above the root. Query-only keeps the
    // path, fragment-only keeps path and query, and an empty reference drops the fragment. Blanks
    // at the ends and tabs or newlines inside are removed, and a base without a path gets '/'
    // added before a path but not before a query. Bases that are not absolute or have no path give
    // an empty result unless the reference is absolute or only a fragment.
    const Case cases[] = {
        {base.Text(), u"g:h", "g:h"},
        {base.Text(), u"HTTPS://Other.example/x/../y", "HTTPS://Other.example/x/../y"},
        {base.Text(), u"g", "http://a.example/b/c/g"},
        {base.Text(), u"./g", "http://a.example/b/c/g"},
        {base.Text(), u"g/", "http://a.example/b/c/g/"},
        {base.Text(), u"/g", "http://a.example/g"},
        {base.Text(), u"//g", "http://g"},
        {base.Text(), u"//g/x/./y/../z?k", "http://g/x/z?k"},
        {base.Text(), u"?y", "http://a.example/b/c/d;p?y"},
        {base.Text(), u"g?y#s", "http://a.example/b/c/g?y#s"},
        {base.Text(), u"#s", "http://a.example/b/c/d;p?q#s"},
        {base.Text(), u"", "http://a.example/b/c/d;p?q"},
        {base.Text(), u".", "http://a.example/b/c/"},
        {base.Text(), u"..", "http://a.example/b/"},
        {base.Text(), u"../g", "http://a.example/b/g"},
        {base.Text(), u"../..", "http://a.example/"},
        {base.Text(), u"../../../../g", "http://a.example/g"},
        {base.Text(), u"/./g/.", "http://a.example/g/"},
        {base.Text(), u"g;x=1/../y", "http://a.example/b/c/y"},
        {base.Text(), u"  \t frame\n.html  ", "http://a.example/b/c/frame.html"},
        {u"http://h.example", u"f.html", "http://h.example/f.html"},
        {u"http://h.example?x", u"?y", "http://h.example?y"},
        {u"file:///C:/games/page.html", u"frames/f.html", "file:///C:/games/frames/f.html"},
        {u"about:blank", u"#top", "about:blank#top"},
        {u"about:blank", u"x.html", ""},
        {u"/relative/base.html", u"x.html", ""},
        {u"", u"x.html", ""},
        {u"", u"http://ok.example/", "http://ok.example/"},
    };
    // The failure message names the base and the reference of the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(U8(ResolvePageUrl(c.mBase, c.mRelative)), c.mExpected)
            << Testing::ToUtf8(c.mBase) << " + " << Testing::ToUtf8(c.mRelative);
}

} // namespace
} // namespace Nimbo
