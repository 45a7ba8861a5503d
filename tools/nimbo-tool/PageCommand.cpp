// nimbo-tool page FILE|URL
//
// Shows what the launcher's built-in page engine reads from a page: title,
// <param> pairs (the game parameters marked), the frames (fetched and read in
// turn, as the engine collects params from frames), links, the meta refresh
// and whether the page has scripts. Ends with the game parameters the
// launcher would take from the page and its frames, so a deployer sees why
// a game page does not start the game.
//
// An address with "http://" or "https://" is fetched with the launcher's
// transfer layer (one attempt, redirects followed, 10 s time-out); anything
// else is a file. Frame addresses are resolved against the page they appear
// in: those of a file page name files beside it (or web addresses). Of each
// page the first kMaxFramesPerPage frames are followed, down to kMaxDepth
// levels of frames.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Common/Memory.h"
#include "Common/PageScanner.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kPageCommand;

namespace
{

// The engine collects params from the first five frames of every frame list.
constexpr std::size_t kMaxFramesPerPage = 5;
// Levels of frames followed below the page.
constexpr int kMaxDepth = 3;
constexpr int kFetchTimeoutMs = 10000;

const char kHelp[] = "usage: nimbo-tool page FILE|URL\n"
                     "\n"
                     "Prints what the launcher's built-in page engine reads from a page: the\n"
                     "title, the <param> pairs (game parameters marked: libmd5 the loader's\n"
                     "digest, liburl the loader's address, size the window size, param* passed\n"
                     "to the game), the frames (each fetched and read in turn: the first 5 of a\n"
                     "page, 3 levels deep), the links, the meta refresh and whether the page has\n"
                     "scripts (the engine runs none). Ends with the game parameters collected\n"
                     "from the page and its frames and whether they are enough to start a game.\n"
                     "\n"
                     "A URL (http:// or https://) is fetched with a 10 s time-out; anything else\n"
                     "is a file, and relative frame addresses in it name files beside it.\n"
                     "\n"
                     "exit codes: 0 done (also when a frame cannot be read), 1 the page itself\n"
                     "cannot be read or fetched, 2 wrong command line.\n";

bool IsWebAddress(const WideString& text)
{
    return text.StartsWith(u"http://", false) || text.StartsWith(u"https://", false);
}

// A file page as a file:// address, so frames resolve like any address.
WideString FileAddress(const WideString& path)
{
    std::error_code error;
#if NIMBO_WINDOWS
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(reinterpret_cast<const wchar_t*>(path.Text())), error);
    WideString full = error ? path : WideString(reinterpret_cast<const _char*>(absolute.wstring().c_str()));
#else
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(ToUtf8(path.Text())), error);
    WideString full = error ? path : Utf8ToWideString(absolute.string());
#endif
    full.ReplaceChar(u'\\', u'/');
    WideString address = u"file://";
    if (!full.StartsWith(u"/"))
        address.AppendChar(u'/');
    address += full;
    return address;
}

// The file a file:// address names (query and fragment dropped).
WideString FilePath(const WideString& address)
{
    WideString path(address.Text() + 7);
    const int query = path.FindChar(u'?');
    if (query >= 0)
        path.Remove(query);
    const int fragment = path.FindChar(u'#');
    if (fragment >= 0)
        path.Remove(fragment);
#if NIMBO_WINDOWS
    // "/C:/dir/page.html"
    if (path.Length() >= 3 && path[0] == u'/' && path[2] == u':')
        path.Remove(0, 1);
#endif
    return path;
}

struct Fetched
{
    bool mOk = false;
    ByteBuffer mBytes;
    // The address the page came from (after redirects), for resolving.
    WideString mAddress;
    std::string mProblem;
};

Fetched Fetch(const WideString& address)
{
    Fetched result;
    result.mAddress = address;
    if (IsWebAddress(address))
    {
        CURL* handle = CreateWebHandle(false);
        float progress = 0.0f;
        DownloadToBuffer(address.Text(), &result.mBytes, kFetchTimeoutMs, 0, kWebRangeToEnd, handle, u"", &progress);
        result.mOk = ReadProgress(&progress) >= 1.0f;
        if (handle != nullptr)
        {
            const char* target = GetRedirectTarget(handle, WideToUtf8String(address.Text()).c_str());
            if (target[0] != 0)
                result.mAddress = Utf8ToWideString(target);
        }
        FreeWebHandle(handle);
        if (!result.mOk)
            result.mProblem = "cannot fetch";
        return result;
    }
    if (address.StartsWith(u"file://", false))
    {
        result.mOk = ReadWholeFile(FilePath(address).Text(), result.mBytes);
        if (!result.mOk)
            result.mProblem = "cannot read";
        return result;
    }
    result.mProblem = "not followed (only web and file addresses are read)";
    return result;
}

const char* GameRole(const WideString& name)
{
    if (name == u"libmd5")
        return "game: loader digest";
    if (name == u"liburl")
        return "game: loader address";
    if (name == u"size")
        return "game: window size";
    if (name.StartsWith(u"param"))
        return "game: passed to the game";
    return nullptr;
}

// The params of the page and its frames in the order the engine collects
// them: the page first, then each followed frame with its own frames.
struct Collected
{
    std::vector<PageParam> mParams;
    int mPagesRead = 0;
};

void Indent(int depth)
{
    for (int i = 0; i < depth; ++i)
        std::printf("    ");
}

void PrintPage(const PageScan& scan, const WideString& address, int depth, Collected& collected)
{
    ++collected.mPagesRead;
    Indent(depth);
    std::printf("title: %s\n", DisplayText(scan.mTitle).c_str());
    Indent(depth);
    std::printf("params: %zu\n", scan.mParams.size());
    for (const PageParam& param : scan.mParams)
    {
        Indent(depth);
        const char* role = GameRole(param.mName);
        std::printf("  %s = %s%s%s%s\n", DisplayText(param.mName).c_str(), DisplayText(param.mValue).c_str(),
                    role ? "   [" : "", role ? role : "", role ? "]" : "");
        collected.mParams.push_back(param);
    }
    Indent(depth);
    std::printf("frames: %zu\n", scan.mFrames.size());
    for (std::size_t i = 0; i < scan.mFrames.size(); ++i)
    {
        const WideString target = ResolvePageUrl(address, scan.mFrames[i]);
        Indent(depth);
        std::printf("  frame %zu: %s", i + 1, DisplayText(scan.mFrames[i]).c_str());
        if (target.IsEmpty())
        {
            std::printf("   (cannot be resolved)\n");
            continue;
        }
        std::printf(" -> %s\n", DisplayText(target).c_str());
        if (i >= kMaxFramesPerPage)
        {
            Indent(depth + 1);
            std::printf("not read: only the first %zu frames of a page are\n", kMaxFramesPerPage);
            continue;
        }
        if (depth + 1 > kMaxDepth)
        {
            Indent(depth + 1);
            std::printf("not read: frames are followed %d levels deep\n", kMaxDepth);
            continue;
        }
        Fetched frame = Fetch(target);
        if (!frame.mOk)
        {
            Indent(depth + 1);
            std::printf("%s\n", frame.mProblem.c_str());
            continue;
        }
        const PageScan frameScan = ScanPage(frame.mBytes.Data(), static_cast<std::size_t>(frame.mBytes.Size()));
        PrintPage(frameScan, frame.mAddress, depth + 1, collected);
    }
    if (depth > 0)
        return;
    std::printf("links: %zu\n", scan.mLinks.size());
    for (const PageLink& link : scan.mLinks)
    {
        const WideString target = ResolvePageUrl(address, link.mHref);
        std::printf("  [%s] %s", DisplayText(link.mText).c_str(), DisplayText(link.mHref).c_str());
        if (!target.IsEmpty() && target != link.mHref)
            std::printf(" -> %s", DisplayText(target).c_str());
        std::printf("\n");
    }
    if (scan.mRefreshSeconds < 0)
        std::printf("refresh: none\n");
    else if (scan.mRefreshUrl.IsEmpty())
        std::printf("refresh: after %d s, the same page\n", scan.mRefreshSeconds);
    else
        std::printf("refresh: after %d s to %s\n", scan.mRefreshSeconds,
                    DisplayText(ResolvePageUrl(address, scan.mRefreshUrl)).c_str());
    std::printf("scripts: %s\n", scan.mHasScripts ? "yes (the built-in engine runs none)" : "no");
}

const PageParam* FindParam(const std::vector<PageParam>& params, const _char* name)
{
    for (const PageParam& param : params)
        if (param.mName == name)
            return &param;
    return nullptr;
}

void PrintGameParameters(const Collected& collected)
{
    const PageParam* digest = FindParam(collected.mParams, u"libmd5");
    const PageParam* loader = FindParam(collected.mParams, u"liburl");
    const PageParam* size = FindParam(collected.mParams, u"size");
    std::printf("game parameters (page and frames):\n");
    std::printf("  libmd5: %s\n", digest ? DisplayText(digest->mValue).c_str() : "(missing)");
    std::printf("  liburl: %s\n", loader ? DisplayText(loader->mValue).c_str() : "(missing)");
    std::printf("  size:   %s\n", size ? DisplayText(size->mValue).c_str() : "(missing: the launcher's default)");
    for (const PageParam& param : collected.mParams)
        if (param.mName.StartsWith(u"param"))
            std::printf("  %s = %s\n", DisplayText(param.mName).c_str(), DisplayText(param.mValue).c_str());
    if (digest && loader)
        std::printf("game page: yes, the launcher starts the game from it\n");
    else
        std::printf("game page: no, %s missing\n", !digest && !loader ? "libmd5 and liburl are"
                                                   : !digest          ? "libmd5 is"
                                                                      : "liburl is");
}

int RunPage(const std::vector<std::string>& arguments)
{
    bool help = false;
    std::vector<std::string> pages;
    OptionParser parser;
    if (!parser.Parse(arguments, pages, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kPageCommand, true);
    if (pages.size() != 1 || pages[0].empty())
    {
        PrintError("page needs exactly one FILE or URL");
        return PrintHelp(kPageCommand, false);
    }
    InstallToolLog();

    const WideString given = Utf8ToWideString(pages[0]);
    const WideString address = IsWebAddress(given) ? given : FileAddress(ToPath(pages[0]));
    Fetched page = Fetch(address);
    if (!page.mOk)
    {
        PrintError("%s '%s'", page.mProblem.c_str(), pages[0].c_str());
        return kExitFailure;
    }
    std::printf("page: %s\n", DisplayText(page.mAddress).c_str());
    const PageScan scan = ScanPage(page.mBytes.Data(), static_cast<std::size_t>(page.mBytes.Size()));
    Collected collected;
    PrintPage(scan, page.mAddress, 0, collected);
    PrintGameParameters(collected);
    return kExitOk;
}

} // namespace

extern const ToolCommand kPageCommand = {"page", "show what the launcher reads from a web page and its frames",
                                         &RunPage, kHelp};
const CommandRegistration kPageRegistration(kPageCommand);

} // namespace NimboTool
