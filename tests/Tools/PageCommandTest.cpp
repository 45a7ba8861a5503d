// nimbo-tool page: what the launcher reads from a page and its frames, saved
// as files beside each other, through the tool executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/File.h"
#include "Tools/ToolRunner.h"

namespace Nimbo
{
namespace
{

class PageCommandTest : public ::testing::Test
{
protected:
    // Writes `text` as `name` (a relative path with '/') in the folder.
    std::string WritePage(const std::string& name, const std::string& text) const
    {
        // Builds the full path with '\\' separators. Each character of `name` is widened one by
        // one, so names must be ASCII.
        WideString path = mFolder.Path();
        path.AppendChar(u'\\');
        for (char c : name)
            path.AppendChar(c == '/' ? u'\\' : static_cast<_char>(c));
        // Everything before the last '\\' is the folder, created with its parents first, so
        // "site/game/main.html" gets site\game.
        const int slash = path.FindLastChar(u'\\');
        WideString folder(path.Text(), slash);
        EXPECT_TRUE(CreateDirectoryTree(folder.Text()));
        EXPECT_TRUE(Testing::WriteFileBytes(path.Text(), text.data(), static_cast<int>(text.size())));
        return Testing::ToUtf8(path.Text());
    }
    Testing::ToolResult Run(const std::vector<std::string>& arguments) const
    {
        return Testing::RunTool(arguments, mFolder);
    }

    Testing::TempFolder mFolder;
};

// The output with every line's leading blanks kept, for finding lines.
bool HasLine(const std::string& out, const std::string& line)
{
    // The "\n" in front lets the first output line match too, and the line must match whole,
    // leading blanks included. So "  size:   800" does not match "      size = 800".
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(PageCommandTest, ReadsAGamePageThroughItsFrames)
{
    // The main page combines an entity in its title, a refresh with a relative address, a script
    // whose text holds a param tag, a two-frame frameset and a link.
    const std::string main =
        WritePage("site/index.html", "<html><head><title>Dragon &amp; Co</title>"
                                     "<meta http-equiv=refresh content=\"30; URL='index.html?r=1'\">"
                                     "<script>var a = '<param name=hidden value=1>';</script></head>"
                                     "<frameset rows='50,*'><frame src=\"top.html\"><frame src='game/main.html'>"
                                     "</frameset><a href=\"help.html\">Help <b>me</b></a></html>");
    WritePage("site/top.html", "<title>Top</title><p>Welcome</p><param name=banner value=on>");
    WritePage("site/game/main.html",
              "<title>Game</title><object classid='clsid:0'>"
              "<PARAM NAME=libmd5 VALUE=\"0123456789abcdef0123456789abcdef\">"
              "<param name=size value=800><param name=paramServer value='s1:9000'></object>"
              "<iframe src=\"../loader/where.html\"></iframe><iframe src=\"gone.html\"></iframe>");
    WritePage("site/loader/where.html", "<param name=liburl value=\"http://cdn.example/l.lod?v=2&amp;x=1\">"
                                        "<param name=paramUser value=guest>");

    const Testing::ToolResult result = Run({"page", main});
    ASSERT_EQ(result.mExitCode, 0) << result.mErr;
    const std::string& out = result.mOut;
    // Indentation grows with frame depth: 4 blanks for a frame's title, 6 for its params, and 10
    // for the params of where.html, an iframe inside game/main.html. Lines with two blanks gather
    // the page's values at the end.
    for (const char* line : {
             "title: Dragon & Co",
             "params: 0",
             "frames: 2",
             "    title: Top",
             "      banner = on",
             "    title: Game",
             "      libmd5 = 0123456789abcdef0123456789abcdef   [game: loader digest]",
             "      size = 800   [game: window size]",
             "      paramServer = s1:9000   [game: passed to the game]",
             "          liburl = http://cdn.example/l.lod?v=2&x=1   [game: loader address]",
             "          paramUser = guest   [game: passed to the game]",
             "        cannot read",
             "links: 1",
             "scripts: yes (the built-in engine runs none)",
             "  libmd5: 0123456789abcdef0123456789abcdef",
             "  liburl: http://cdn.example/l.lod?v=2&x=1",
             "  size:   800",
             "  paramServer = s1:9000",
             "  paramUser = guest",
             "game page: yes, the launcher starts the game from it",
         })
        EXPECT_TRUE(HasLine(out, line)) << "missing: " << line << "\n" << out;
    // The param tag inside the script is not counted, which is why the main page has "params: 0".
    EXPECT_EQ(out.find("hidden"), std::string::npos) << "script contents are no params";
    // Addresses are resolved against the page they are written in.
    EXPECT_NE(out.find("frame 1: ../loader/where.html -> file://"), std::string::npos) << out;
    EXPECT_NE(out.find("/site/loader/where.html\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Help me] help.html -> file://"), std::string::npos) << out;
    EXPECT_NE(out.find("refresh: after 30 s to file://"), std::string::npos) << out;
    // The refresh address is resolved against the main page and keeps its query.
    EXPECT_NE(out.find("/site/index.html?r=1\n"), std::string::npos) << out;
    // The page's own params come before those of its frames.
    EXPECT_LT(out.find("  paramServer = s1:9000\n"), out.find("  paramUser = guest\n"));
}

TEST_F(PageCommandTest, FollowsFiveFramesAPageThreeLevelsDeep)
{
    std::string wide = "<frameset>";
    // Seven frames, each holding its own param, so the cap of five shows in which params appear.
    for (int i = 1; i <= 7; ++i)
    {
        wide += "<frame src=\"f" + std::to_string(i) + ".html\">";
        WritePage("wide/f" + std::to_string(i) + ".html",
                  "<param name=param" + std::to_string(i) + " value=" + std::to_string(i) + ">");
    }
    const std::string widePage = WritePage("wide/index.html", wide + "</frameset>");
    const std::string deepPage = WritePage("deep/index.html", "<frame src=d1.html>");
    // The chain runs index → d1 → d2 → d3 → d4, one param each. With three levels followed, d1 to
    // d3 are read and d4 is not.
    for (int i = 1; i <= 4; ++i)
        WritePage("deep/d" + std::to_string(i) + ".html", "<param name=paramDepth" + std::to_string(i) +
                                                              " value=x><frame src=d" + std::to_string(i + 1) +
                                                              ".html>");

    struct Case
    {
        const char* mName;
        std::string mPage;
        std::vector<std::string> mRead;
        std::vector<std::string> mNotRead;
        std::string mLimitLine;
    };
    const Case cases[] = {
        {"seven frames",
         widePage,
         {"param1", "param2", "param3", "param4", "param5"},
         {"param6", "param7"},
         "    not read: only the first 5 frames of a page are"},
        {"a chain of frames",
         deepPage,
         {"paramDepth1", "paramDepth2", "paramDepth3"},
         {"paramDepth4"},
         "                not read: frames are followed 3 levels deep"},
    };
    for (const Case& c : cases)
    {
        const Testing::ToolResult result = Run({"page", c.mPage});
        ASSERT_EQ(result.mExitCode, 0) << c.mName << "\n" << result.mErr;
        for (const std::string& name : c.mRead)
            EXPECT_NE(result.mOut.find("  " + name + " = "), std::string::npos) << c.mName << ": " << name;
        for (const std::string& name : c.mNotRead)
            EXPECT_EQ(result.mOut.find(name), std::string::npos) << c.mName << ": " << name;
        // The limit line is indented like the level where following stops.
        EXPECT_TRUE(HasLine(result.mOut, c.mLimitLine)) << c.mName << "\n" << result.mOut;
        // Neither page holds libmd5 or liburl, so both get the same verdict.
        EXPECT_TRUE(HasLine(result.mOut, "game page: no, libmd5 and liburl are missing")) << c.mName;
    }
}

TEST_F(PageCommandTest, SaysWhatAGamePageLacks)
{
    struct Case
    {
        const char* mPage;
        const char* mVerdict;
    };
    // Param names match without regard to case, so LibUrl counts as liburl.
    const Case cases[] = {
        {"<param name=liburl value=u>", "game page: no, libmd5 is missing"},
        {"<param name=libmd5 value=d><param name=LibUrl value=u>", "game page: no, liburl is missing"},
        {"<p>plain</p>", "game page: no, libmd5 and liburl are missing"},
    };
    for (const Case& c : cases)
    {
        // The same file is rewritten for each case.
        const std::string page = WritePage("verdict.html", c.mPage);
        const Testing::ToolResult result = Run({"page", page});
        EXPECT_EQ(result.mExitCode, 0) << c.mPage;
        EXPECT_TRUE(HasLine(result.mOut, c.mVerdict)) << c.mPage << "\n" << result.mOut;
    }
}

TEST_F(PageCommandTest, ReportsPagesItCannotRead)
{
    const std::string page = WritePage("ok.html", "<p>x</p>");
    struct Case
    {
        const char* mName;
        std::vector<std::string> mArguments;
        int mExitCode;
        const char* mError;
    };
    // Exit 1 means a page that cannot be read or fetched, and exit 2 a bad command line.
    const Case cases[] = {
        {"missing file", {"page", Testing::ToUtf8(mFolder.Join(u"none.html").Text())}, 1, "cannot read"},
        // Nothing listens on port 1 of the loopback interface: refused at once.
        {"unreachable address", {"page", "http://127.0.0.1:1/index.html"}, 1, "cannot fetch"},
        {"no page", {"page"}, 2, "exactly one FILE or URL"},
        {"two pages", {"page", page, page}, 2, "exactly one FILE or URL"},
        {"unknown option", {"page", "--frames", page}, 2, "unknown option"},
    };
    for (const Case& c : cases)
    {
        const Testing::ToolResult result = Run(c.mArguments);
        EXPECT_EQ(result.mExitCode, c.mExitCode) << c.mName;
        EXPECT_NE(result.mErr.find(c.mError), std::string::npos) << c.mName << "\n" << result.mErr;
        // On failure no "title:" line is printed, so nothing of the page is reported.
        EXPECT_EQ(result.mOut.find("title:"), std::string::npos) << c.mName;
    }
}

} // namespace
} // namespace Nimbo
