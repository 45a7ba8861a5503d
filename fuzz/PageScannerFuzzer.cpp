// Arbitrary bytes as a web page: the scan must stay within the input and keep
// its results consistent (texts no longer than the page could make them, no
// refresh address without a delay, frames never empty), and the first frame
// and link found are resolved against a fixed page address, as the page
// engine does before following them.
#include <cstddef>
#include <cstdint>

#include "Common/PageScanner.h"
#include "FuzzSupport.h"

using namespace Nimbo;

namespace
{

void CheckText(const WideString& text, std::size_t size)
{
    // Every unit of a result comes from at least half a byte of input (a
    // four-byte sequence or a numeric entity gives two units at most).
    if (static_cast<std::size_t>(text.Length()) > 2 * size)
        __builtin_trap();
    if (text.Length() > 0 && (text[0] == u' ' || text[text.Length() - 1] == u' '))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceEngineLogs();
    const PageScan scan = ScanPage(data, size);
    CheckText(scan.mTitle, size);
    CheckText(scan.mText, size);
    if (scan.mRefreshSeconds < 0 && !scan.mRefreshUrl.IsEmpty())
        __builtin_trap();
    for (const WideString& frame : scan.mFrames)
        if (frame.IsEmpty())
            __builtin_trap();
    for (const PageLink& link : scan.mLinks)
        CheckText(link.mText, size);

    const WideString base = u"http://games.example/hall/list/index.html?x=1#top";
    const WideString* relatives[] = {scan.mFrames.empty() ? nullptr : &scan.mFrames[0],
                                     scan.mLinks.empty() ? nullptr : &scan.mLinks[0].mHref, &scan.mRefreshUrl};
    for (const WideString* relative : relatives)
    {
        if (relative == nullptr)
            continue;
        const WideString resolved = ResolvePageUrl(base, *relative);
        // Against a web address every reference resolves.
        if (resolved.IsEmpty())
            __builtin_trap();
        // Resolving is stable: the result resolves to itself.
        if (ResolvePageUrl(base, resolved) != resolved)
            __builtin_trap();
        (void)ResolvePageUrl(*relative, base);
    }
    return 0;
}
