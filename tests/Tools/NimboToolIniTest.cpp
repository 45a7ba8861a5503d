// `nimbo-tool ini`: the value the launcher's getIniValue reads, through the
// tool program (see ToolRunner.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tools/ToolRunner.h"

namespace Nimbo
{
namespace
{

class NimboToolIniTest : public ::testing::Test
{
protected:
    std::string Write(const _char* name, const std::string& bytes) const
    {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
        // functions returning void.
        EXPECT_TRUE(Testing::WriteFileBytes(mFolder.Join(name).Text(), bytes.data(), static_cast<int>(bytes.size())));
        // Returns the file's UTF-8 path, ready to pass as the FILE argument.
        return Testing::ToUtf8(mFolder.Join(name).Text());
    }
    Testing::ToolResult Run(const std::vector<std::string>& arguments) const
    {
        return Testing::RunTool(arguments, mFolder);
    }

    Testing::TempFolder mFolder;
};

TEST_F(NimboToolIniTest, PrintsTheValueTheLauncherReads)
{
    // The leading "; comment" line comes before any section and is never a match. "  [Game]  "
    // still opens section Game despite its blanks.
    const std::string file = Write(u"game.ini", "; comment = no\r\n"
                                                "[Other]\r\n"
                                                "server = other\r\n"
                                                "  [Game]  \r\n"
                                                "\r\n"
                                                "Server =  == \"s1.test:80\"  \r\n"
                                                "server = second\r\n"
                                                "'quoted key' = q\r\n"
                                                "empty =\r\n"
                                                "[game]\r\n"
                                                "late = never\r\n");
    struct Case
    {
        const char* mSection;
        const char* mKey;
        int mExitCode;
        const char* mOut;
    } cases[] = {
        {"GAME", "server", 0, "\"s1.test:80\"\n"}, // first of two, quotes kept
        {"game", "quoted key", 0, "q\n"},
        {"other", "SERVER", 0, "other\n"},
        {"game", "late", 1, ""}, // a second header of that name ends the search
        {"game", "empty", 1, ""},
        {"game", "missing", 1, ""},
        {"nosuch", "server", 1, ""},
    };
    for (const Case& c : cases)
    {
        const Testing::ToolResult result = Run({"ini", file, c.mSection, c.mKey});
        EXPECT_EQ(result.mExitCode, c.mExitCode) << c.mSection << "/" << c.mKey << ": " << result.mErr;
        EXPECT_EQ(result.mOut, c.mOut) << c.mSection << "/" << c.mKey;
        // Every lookup that fails, including an empty value, says "no value for" on standard
        // error.
        if (c.mExitCode != 0)
            EXPECT_NE(result.mErr.find("no value for"), std::string::npos) << result.mErr;
    }
}

TEST_F(NimboToolIniTest, ReadsUtf16FilesAndShowsControlCharactersSafely)
{
    // UTF-16 LE with its byte-order mark: "[a]\r\nk=\u00e9t\u00e9\r\n".
    std::string utf16("\xFF\xFE", 2);
    // Each UTF-16 unit is written low byte first after the FF FE mark, which is the little-endian
    // layout.
    for (char16_t unit : std::u16string(u"[a]\r\nk=\u00E9t\u00E9\r\n"))
    {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    Testing::ToolResult result = Run({"ini", Write(u"wide.ini", utf16), "a", "k"});
    EXPECT_EQ(result.mExitCode, 0) << result.mErr;
    // Each é comes out as its UTF-8 bytes C3 A9.
    EXPECT_EQ(result.mOut, "\xC3\xA9t\xC3\xA9\n");

    // An escape sequence in a value never reaches the terminal as one.
    result = Run({"ini", Write(u"escape.ini", "[a]\nk=red\x1B[31mtext\n"), "a", "k"});
    EXPECT_EQ(result.mExitCode, 0) << result.mErr;
    // The ESC byte (0x1B) is printed as '?', so the terminal never sees the escape sequence.
    EXPECT_EQ(result.mOut, "red?[31mtext\n");
}

TEST_F(NimboToolIniTest, BadCallsAndMissingFilesFailClearly)
{
    struct Case
    {
        std::vector<std::string> mArguments;
        int mExitCode;
        const char* mMessage;
    };
    const std::string missing = Testing::ToUtf8(mFolder.Join(u"missing.ini").Text());
    // A file that cannot be read exits with 1. A wrong argument count or an unknown option exits
    // with 2, even though the file is also absent in those cases.
    const Case cases[] = {
        {{"ini", missing, "a", "k"}, 1, "cannot read"},
        {{"ini", missing, "a"}, 2, "FILE SECTION KEY"},
        {{"ini", missing, "a", "k", "extra"}, 2, "FILE SECTION KEY"},
        {{"ini", "--verbose", missing, "a", "k"}, 2, "unknown option"},
    };
    for (const Case& c : cases)
    {
        const Testing::ToolResult result = Run(c.mArguments);
        EXPECT_EQ(result.mExitCode, c.mExitCode) << c.mMessage;
        EXPECT_NE(result.mErr.find(c.mMessage), std::string::npos) << result.mErr;
    }
    const Testing::ToolResult help = Run({"ini", "--help"});
    EXPECT_EQ(help.mExitCode, 0);
    // find returning 0 means the usage line opens the help text.
    EXPECT_EQ(help.mOut.find("usage: nimbo-tool ini FILE SECTION KEY"), 0u) << help.mOut;
}

} // namespace
} // namespace Nimbo
