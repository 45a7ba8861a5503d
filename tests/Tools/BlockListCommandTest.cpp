// nimbo-tool blocklist: building a block list from a text list, listing it
// and checking a loader file against it, through the tool executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/BlockList.h"
#include "Common/Digest.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Tools/ToolRunner.h"

namespace Nimbo
{
namespace
{

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text)
{
    // Raw bytes of a string, used both to write test files and to compare them with WriteBlockList
    // output.
    return Bytes(text.begin(), text.end());
}

// A loader-sized file that spans several of the digest's 64 KiB chunks.
Bytes LoaderBytes(std::size_t size, _dword seed)
{
    // The same seed always yields the same bytes, and a different seed gives a different loader
    // and digest.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        // A linear congruential step; bits 16 to 23 of the new seed become the byte.
        seed = seed * 1103515245 + 12345;
        bytes[i] = static_cast<unsigned char>(seed >> 16);
    }
    return bytes;
}

std::string DigestTextOf(const Bytes& bytes)
{
    // Computes the engine digest text in-process. The tool's `digest` and `blocklist check` output
    // is compared against it.
    return Testing::ToUtf8(DigestText(EngineDigest(_null, bytes.data(), bytes.size())).Text());
}

// Upper-cases only the hex letters a-f and leaves digits unchanged, e.g. "0a1f" becomes "0A1F".
// The tests use it to show that digests are read without regard to case.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

BlockListRecord RecordOf(const std::string& digestText, const std::u16string& message)
{
    BlockListRecord record;
    const WideString text = Utf8ToWideString(digestText);
    record.mDigest = ParseDigestText(text.Text());
    // The message is copied with its explicit unit count, so units such as a lone surrogate or a
    // newline stay in the record as they are.
    record.mMessage = WideString(message.c_str(), static_cast<int>(message.size()));
    return record;
}

class BlockListCommandTest : public ::testing::Test
{
protected:
    std::string PathOf(const _char* name) const
    {
        return Testing::ToUtf8(mFolder.Join(name).Text());
    }
    void WriteFile(const _char* name, const Bytes& bytes) const
    {
        ASSERT_TRUE(Testing::WriteFileBytes(mFolder.Join(name).Text(), bytes.data(), static_cast<int>(bytes.size())));
    }
    // Arguments reach the tool unchanged, so every case names the "blocklist" command itself.
    Testing::ToolResult Run(const std::vector<std::string>& arguments) const
    {
        return Testing::RunTool(arguments, mFolder);
    }

    Testing::TempFolder mFolder;
};

// Fixed digest texts in lower case, the form `list` prints back even when the text file had upper
// case.
const char kDigestA[] = "00112233445566778899aabbccddeeff";
const char kDigestB[] = "0123456789abcdef0123456789abcdef";
const char kDigestC[] = "ffffffffeeeeeeeeddddddddcccccccc";
const char kDigestD[] = "0000000000000000000000000000000d";

TEST_F(BlockListCommandTest, MakeBuildsTheFileAndListShowsIt)
{
    // BOM, CRLF, comments, blank lines, upper-case digits, an empty message,
    // a message outside the basic plane (two units) and one with blanks.
    const std::string text = "\xEF\xBB\xBF# loaders withdrawn\r\n"
                             "\r\n" +
                             std::string(kDigestA) +
                             " Illegal loader, \xE8\xAF\xB7\xE8\x81\x94\xE7\xB3\xBB support\r\n" + Upper(kDigestB) +
                             " \n" + kDigestC + " \xF0\x9F\x8E\xAE  two  blanks \n" + kDigestD + "\n" + "# the end";
    WriteFile(u"list.txt", BytesOf(text));
    // `make` reads the text list and writes the binary list named by -o.
    Testing::ToolResult made = Run({"blocklist", "make", PathOf(u"list.txt"), "-o", PathOf(u"list.bin")});
    ASSERT_EQ(made.mExitCode, 0) << made.mErr;

    // The BOM, comment lines and blank lines give no records. The single space after the digest
    // and the line ending are dropped, and every other blank stays in the message, including a
    // trailing one. A digest with no text, with or without a space, gets an empty message.
    const std::vector<BlockListRecord> expected = {
        RecordOf(kDigestA, u"Illegal loader, \u8bf7\u8054\u7cfb support"),
        RecordOf(kDigestB, u""),
        RecordOf(kDigestC, u"\xD83C\xDFAE  two  blanks "),
        RecordOf(kDigestD, u""),
    };
    // A byte-for-byte comparison with the library writer, so the tool must keep the records in
    // text order and use the same format.
    EXPECT_EQ(Testing::ReadFileBytes(mFolder.Join(u"list.bin").Text()), BytesOf(WriteBlockList(expected)));

    Testing::ToolResult listed = Run({"blocklist", "list", PathOf(u"list.bin")});
    EXPECT_EQ(listed.mExitCode, 0) << listed.mErr;
    // Each line holds the digest, the message length in UTF-16 units and the message in UTF-8.
    // "Illegal loader, " is 16 units, plus 3 CJK and " support" (8) makes 27. The emoji counts as
    // 2 units, plus 14 for "  two  blanks ", which gives 16.
    EXPECT_EQ(listed.mOut, std::string(kDigestA) +
                               " 27 Illegal loader, \xE8\xAF\xB7\xE8\x81\x94\xE7\xB3\xBB support\n" + kDigestB +
                               " 0 \n" + kDigestC + " 16 \xF0\x9F\x8E\xAE  two  blanks \n" + kDigestD + " 0 \n");
}

TEST_F(BlockListCommandTest, ListReadsAMalformedTailAsTheLauncherDoes)
{
    // A second record whose count runs past the end, then an odd byte, and
    // a message with a line break and a lone surrogate.
    std::vector<BlockListRecord> records = {RecordOf(kDigestA, u"one\nline\xD800")};
    std::string file = WriteBlockList(records);
    std::string tail = WriteBlockList({RecordOf(kDigestB, u"cut")});
    // The second record claims far more units than follow it. `list` shows the 3 that are there
    // and reports a count of 3, and the extra "x" byte adds nothing.
    tail[16] = 100; // count 100, 3 units there
    file += tail + "x";
    WriteFile(u"odd.bin", BytesOf(file));
    Testing::ToolResult listed = Run({"blocklist", "list", PathOf(u"odd.bin")});
    EXPECT_EQ(listed.mExitCode, 0) << listed.mErr;
    // The newline prints as '?' and the lone surrogate as the UTF-8 bytes of U+FFFD, while the
    // count 9 still includes both units (3 + 1 + 4 + 1).
    EXPECT_EQ(listed.mOut, std::string(kDigestA) + " 9 one?line\xEF\xBF\xBD\n" + kDigestB + " 3 cut\n");

    // An empty file is a list with no records: exit 0 and no output.
    WriteFile(u"empty.bin", {});
    Testing::ToolResult empty = Run({"blocklist", "list", PathOf(u"empty.bin")});
    EXPECT_EQ(empty.mExitCode, 0);
    EXPECT_EQ(empty.mOut, "");
}

TEST_F(BlockListCommandTest, CheckComparesTheLoaderDigestWithTheFirstMatchingRecord)
{
    // 200000 bytes spans several 64 KiB chunks, and 70000 just crosses one boundary.
    const Bytes listedLoader = LoaderBytes(200000, 1);
    const Bytes silentLoader = LoaderBytes(70000, 2);
    const Bytes cleanLoader = LoaderBytes(70000, 3);
    WriteFile(u"listed.lod", listedLoader);
    WriteFile(u"silent.lod", silentLoader);
    WriteFile(u"clean.lod", cleanLoader);
    const std::string listedText = DigestTextOf(listedLoader);
    const std::string silentText = DigestTextOf(silentLoader);
    // The digest the tool compares is the one `digest` prints.
    Testing::ToolResult digest = Run({"digest", PathOf(u"listed.lod")});
    // `digest` must print exactly DigestTextOf, so the text list below can be built from
    // in-process digests.
    ASSERT_EQ(digest.mOut, listedText + "\n");

    // The listed loader's digest is written in upper case with the message "withdrawn". The silent
    // loader has no message, and two unrelated digests surround them.
    const std::string text = std::string(kDigestA) + " other\n" + Upper(listedText) + " withdrawn\n" + silentText +
                             "\n" + kDigestB + " later\n";
    WriteFile(u"list.txt", BytesOf(text));
    ASSERT_EQ(Run({"blocklist", "make", PathOf(u"list.txt"), "-o", PathOf(u"list.bin")}).mExitCode, 0);

    struct Case
    {
        const _char* mLoader;
        int mExitCode;
        std::string mOut;
    };
    // A match exits with 3 and prints "listed:", the digest, the message's unit count and the
    // message ("withdrawn" is 9 units). No match exits with 0 and "not listed:".
    const Case cases[] = {
        {u"listed.lod", 3, "listed: " + listedText + " 9 withdrawn\n"},
        {u"silent.lod", 3, "listed: " + silentText + " 0 \n"},
        {u"clean.lod", 0, "not listed: " + DigestTextOf(cleanLoader) + "\n"},
    };
    for (const Case& c : cases)
    {
        Testing::ToolResult result = Run({"blocklist", "check", PathOf(u"list.bin"), PathOf(c.mLoader)});
        EXPECT_EQ(result.mExitCode, c.mExitCode) << result.mErr;
        EXPECT_EQ(result.mOut, c.mOut);
    }
}

TEST_F(BlockListCommandTest, BadLinesAndBadCommandLinesFailClearly)
{
    WriteFile(u"loader.lod", LoaderBytes(100, 4));
    WriteFile(u"good.txt", BytesOf(std::string(kDigestA) + " ok\n"));
    const std::string a = kDigestA;
    struct Case
    {
        const char* mName;
        std::string mText; // written to bad.txt; empty: not used
        std::vector<std::string> mArguments;
        int mExitCode;
        std::string mMessage;
    };
    const std::string bad = PathOf(u"bad.txt");
    const std::string out = PathOf(u"out.bin");
    const std::vector<Case> cases = {
        {"short digest", "# c\n" + a.substr(1) + " x\n", {"blocklist", "make", bad, "-o", out}, 1, "bad.txt:2:"},
        {"non-hex digit",
         a + " ok\n" + a.substr(0, 31) + "g x\n",
         {"blocklist", "make", bad, "-o", out},
         1,
         "bad.txt:2: '" + a.substr(0, 31) + "g' is not a digest text"},
        {"no space after the digest",
         a + "x\n",
         {"blocklist", "make", bad, "-o", out},
         1,
         "bad.txt:1: '" + a + "x' is not a digest text"},
        {"tab after the digest", a + "\tx\n", {"blocklist", "make", bad, "-o", out}, 1, "bad.txt:1:"},
        {"invalid UTF-8",
         "\n\n" + a + " \xC3(\n",
         {"blocklist", "make", bad, "-o", out},
         1,
         "bad.txt:3: the message is not valid UTF-8"},
        {"encoded surrogate", a + " \xED\xA0\x80\n", {"blocklist", "make", bad, "-o", out}, 1, "not valid UTF-8"},
        {"control character",
         a + " bell\x07\n",
         {"blocklist", "make", bad, "-o", out},
         1,
         "bad.txt:1: the message holds a control character (0x07)"},
        {"digest twice in either case",
         a + " one\n" + Upper(a) + " two\n",
         {"blocklist", "make", bad, "-o", out},
         1,
         "bad.txt:2: digest " + a + " is already listed on line 1"},
        {"missing text", "", {"blocklist", "make", PathOf(u"missing.txt"), "-o", out}, 1, "cannot read"},
        {"make without -o", "", {"blocklist", "make", PathOf(u"good.txt")}, 2, "-o OUT"},
        {"make onto itself", "", {"blocklist", "make", PathOf(u"good.txt"), "-o", PathOf(u"good.txt")}, 2, "differ"},
        {"no action", "", {"blocklist"}, 2, "needs an action"},
        {"unknown action", "", {"blocklist", "merge", PathOf(u"good.txt")}, 2, "unknown blocklist action"},
        {"list with -o", "", {"blocklist", "list", PathOf(u"good.txt"), "-o", out}, 2, "-o goes with make only"},
        {"list of two", "", {"blocklist", "list", PathOf(u"good.txt"), PathOf(u"good.txt")}, 2, "exactly one FILE"},
        {"check without loader", "", {"blocklist", "check", PathOf(u"good.txt")}, 2, "FILE and LOADER"},
        {"check with a missing list",
         "",
         {"blocklist", "check", PathOf(u"none.bin"), PathOf(u"loader.lod")},
         1,
         "cannot read"},
        {"check with a missing loader",
         "",
         {"blocklist", "check", PathOf(u"good.txt"), PathOf(u"none.lod")},
         1,
         "cannot read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // Only cases that read bad.txt rewrite it; the others name other files or none at all.
        if (!c.mText.empty())
            WriteFile(u"bad.txt", BytesOf(c.mText));
        Testing::ToolResult result = Run(c.mArguments);
        EXPECT_EQ(result.mExitCode, c.mExitCode) << result.mErr;
        EXPECT_NE(result.mErr.find(c.mMessage), std::string::npos) << result.mErr;
        // Every failure leaves standard output empty and creates no out.bin, so a failed make
        // leaves no partial list behind.
        EXPECT_EQ(result.mOut, "");
        EXPECT_FALSE(FileExists(mFolder.Join(u"out.bin").Text()));
    }

    Testing::ToolResult help = Run({"blocklist", "--help"});
    EXPECT_EQ(help.mExitCode, 0);
    // find returning 0 means the help text starts with the make usage line.
    EXPECT_EQ(help.mOut.find("usage: nimbo-tool blocklist make TEXT -o OUT"), 0u) << help.mOut;
}

} // namespace
} // namespace Nimbo
