// A tolerant scanner for web pages: what the built-in page engine and
// nimbo-tool read from a page (title, <param> pairs, frames, links, the meta
// refresh, visible text, whether it has scripts). Not a browser: there is no
// tree and no layout, one pass over the bytes in linear time.
//
// Reading rules:
// - The bytes are UTF-8 (a leading byte-order mark is skipped); invalid or
//   cut-off sequences become U+FFFD, four-byte ones a surrogate pair; a zero
//   byte becomes U+FFFD as well.
// - Tag and attribute names are compared ignoring ASCII case; attribute values
//   are double-quoted, single-quoted or bare; of a repeated attribute the
//   first counts. A value left open runs to the end of the input.
// - Entities: &amp; &lt; &gt; &quot; &apos; &nbsp; (named ones need the ';')
//   and &#NNN; / &#xHH; (';' optional; 0, surrogates and values past
//   U+10FFFF give U+FFFD). Unknown entities stay as written.
// - <!-- ... -->, <!DOCTYPE ...>, <?...> are skipped; a <![CDATA[ ... ]]>
//   section is literal text. <script> and <style> contents are skipped up to
//   their end tag; <title> contents are text up to </title>.
// - A '<' not followed by a letter, '/', '!' or '?' is text. Anything left
//   open at the end of the input (a tag, a quote, a comment) ends there.
// - Only the first kPageScanMaxBytes bytes of a page are read, and only the
//   first 64 attributes of a tag are looked at (event handlers: all of them).
#pragma once

#include <cstddef>
#include <vector>

#include "Common/WideString.h"

namespace Nimbo
{

// Bytes of a page that are scanned; the rest is ignored (pages are small,
// this keeps every text well inside what a WideString holds).
constexpr std::size_t kPageScanMaxBytes = 32u * 1024u * 1024u;

// <param name=... value=...>; an absent attribute is empty.
struct PageParam
{
    WideString mName;
    WideString mValue;
};

// <a href=...>text</a>; the text is the link's visible text, blanks collapsed.
// A link ends at </a>, at the next <a> or at the end of the page.
struct PageLink
{
    WideString mHref;
    WideString mText;
};

struct PageScan
{
    // The first <title>, entities decoded, blanks collapsed.
    WideString mTitle;
    // Every <param> in document order (those inside <object>/<embed> too).
    std::vector<PageParam> mParams;
    // The src of every <frame> and <iframe> that has a non-empty one, in
    // document order, as written (entities decoded, not resolved).
    std::vector<WideString> mFrames;
    // Every <a> with an href (anchors without one are not links).
    std::vector<PageLink> mLinks;
    // The first <meta http-equiv="refresh" content="N[; url=...]"> with a
    // valid delay: the delay in whole seconds and the address ("" when it
    // names none). -1: no refresh.
    WideString mRefreshUrl;
    int mRefreshSeconds = -1;
    // Visible text: blanks collapsed to one space, block elements (p, div,
    // li, tr, table, h1-h6, ...) as one line break, every <br> a line break,
    // no leading or trailing blanks. Title, script, style and comments are
    // not part of it.
    WideString mText;
    // The page has <script> elements or on...= event handler attributes.
    bool mHasScripts = false;
};

PageScan ScanPage(const void* bytes, std::size_t size);

// `relative` resolved against the page address `base` the way RFC 3986 does
// it: a URL with a scheme is kept as it is; "//host/p", "/path", "path",
// "?query", "#fragment" and "" are taken relative to the base, "." and ".."
// segments removed. Blanks around `relative` and tabs and line breaks inside
// it are dropped, as browsers do. "" when it cannot be resolved: the base has
// no scheme, or the base is not hierarchical (e.g. "about:blank") and
// `relative` is more than a fragment.
WideString ResolvePageUrl(const WideString& base, const WideString& relative);

} // namespace Nimbo
