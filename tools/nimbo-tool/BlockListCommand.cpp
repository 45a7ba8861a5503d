// nimbo-tool blocklist make|list|check
//
// The block list names loader digests that must not run, each with the text
// the launcher shows instead of the game (Common/BlockList.h has the file
// format). Operators keep it as a text list and build the file from it here;
// `check` answers whether a loader file is listed, comparing the same digest
// the launcher compares (the engine digest of the file's bytes, as `nimbo-tool
// digest` prints it).
//
// Text is UTF-8 on both sides. Messages are stored as UTF-16, so characters
// outside the basic plane take two units (a surrogate pair) and count as two.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Common/BlockList.h"
#include "Common/Digest.h"
#include "Platform/File.h"
#include "Platform/FileDigest.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kBlockListCommand;

namespace
{

// `check` found the loader in the list.
constexpr int kExitListed = 3;

const char kHelp[] = "usage: nimbo-tool blocklist make TEXT -o OUT\n"
                     "       nimbo-tool blocklist list FILE\n"
                     "       nimbo-tool blocklist check FILE LOADER\n"
                     "\n"
                     "make   builds the block-list file OUT from the text list TEXT (UTF-8).\n"
                     "       Each line is one record:\n"
                     "           DIGEST MESSAGE\n"
                     "       DIGEST is the loader's digest text (32 hex digits, either case, as\n"
                     "       `nimbo-tool digest` prints it); MESSAGE is the rest of the line after\n"
                     "       one space, shown by the launcher in place of the game (it may be\n"
                     "       empty: the launcher then shows its own text). The record's count is\n"
                     "       the message length in UTF-16 units. Empty lines and lines starting\n"
                     "       with '#' are skipped. A bad line (digest, control character, invalid\n"
                     "       UTF-8, a digest listed twice) is reported with its line number and\n"
                     "       nothing is written.\n"
                     "list   prints one line per record of FILE: DIGEST COUNT MESSAGE, the\n"
                     "       message as UTF-8 (control characters shown as '?'). A malformed\n"
                     "       tail is read as far as it goes, the way the launcher reads it.\n"
                     "check  computes the digest of LOADER and looks it up in FILE; the first\n"
                     "       matching record counts, as in the launcher.\n"
                     "\n"
                     "exit codes: 0 done (check: LOADER is not listed), 1 a file cannot be read\n"
                     "or written or TEXT has a bad line, 2 wrong command line, 3 (check only)\n"
                     "LOADER is listed.\n";

// Strict UTF-8 to UTF-16 (surrogate pairs above U+FFFF); false on anything
// that is not well-formed UTF-8.
bool DecodeUtf8(const std::string& text, std::u16string& units)
{
    // The output is cleared first, so on a false return it holds only the units decoded before the
    // bad byte and must not be used.
    units.clear();
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t code = 0;
        char32_t least = 0;
        // The lead byte fixes how many continuation bytes follow and the smallest code point that
        // length may carry; 0xC0, 0xC1 and 0xF5 to 0xFF are rejected outright.
        if (lead < 0x80)
            code = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, code = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, code = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, code = lead & 0x07, least = 0x10000;
        else
            return false;
        // A sequence cut off by the end of the text fails here: with lead 0xE2 at the last but one
        // byte, two bytes remain and extra is 2, so it returns false.
        if (text.size() - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits; for E2 82 AC the code grows 0x2, then 0x82,
            // then 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // This rejects overlong forms (below least), values past U+10FFFF (reachable from lead
        // 0xF4), and encoded surrogates.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000)
        {
            // U+1F600 becomes 0xF600 here, then units 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 +
            // 0x200).
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
        {
            units.push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

bool ReadFileBytes(const std::string& name, ByteBuffer& buffer)
{
    if (!ReadWholeFile(ToPath(name).Text(), buffer))
    {
        PrintError("cannot read '%s'", name.c_str());
        return false;
    }
    return true;
}

// One line of the text list into a record; false after reporting the line.
bool ParseLine(const std::string& source, int number, const std::string& line, BlockListRecord& record)
{
    // The digest is everything up to the first space.
    const std::string digestText = line.substr(0, line.find(' '));
    // The digest text goes through the same wide conversion that IsDigestText and ParseDigestText
    // take.
    const WideString digest = ToPath(digestText);
    // The length is checked in bytes before IsDigestText, so any text that is not 32 bytes is
    // refused here.
    if (digestText.size() != 32 || !IsDigestText(digest.Text()))
    {
        PrintError("%s:%d: '%s' is not a digest text (32 hex digits)", source.c_str(), number, digestText.c_str());
        return false;
    }
    // The digest text ends at the first space, so byte 32 is either that space or the end of the
    // line. The message starts at byte 33, which skips exactly one space. Further spaces stay in
    // the message, and a line of 32 or 33 bytes gets an empty message.
    const std::string message = line.size() > 33 ? line.substr(33) : std::string();
    std::u16string units;
    if (!DecodeUtf8(message, units))
    {
        PrintError("%s:%d: the message is not valid UTF-8", source.c_str(), number);
        return false;
    }
    // Only units below 0x20 other than tab are refused. The check runs on the decoded units, so
    // the reported value is the character itself.
    for (char16_t unit : units)
        if (unit < 0x20 && unit != u'\t')
        {
            PrintError("%s:%d: the message holds a control character (0x%02x)", source.c_str(), number,
                       static_cast<unsigned>(unit));
            return false;
        }
    record.mDigest = ParseDigestText(digest.Text());
    // The length is passed explicitly, matching units.size(), which the record's count reports.
    record.mMessage = WideString(units.c_str(), static_cast<int>(units.size()));
    return true;
}

int Make(const std::string& input, const std::string& output)
{
    ByteBuffer text;
    if (!ReadFileBytes(input, text))
        return kExitFailure;
    // The whole text list is held as one string and split on '\n' below.
    std::string all(reinterpret_cast<const char*>(text.Data()), static_cast<std::size_t>(text.Size()));
    // A leading UTF-8 byte order mark is dropped so it does not become part of the first digest.
    if (all.compare(0, 3, "\xEF\xBB\xBF") == 0)
        all.erase(0, 3);

    std::vector<BlockListRecord> records;
    // The key is the text DigestText gives back for the parsed digest, so the same digest written
    // in upper and lower case collides.
    std::map<std::string, int> seen; // lower-case digest text -> line
    int number = 0;
    // A last line without '\n' is still read. A trailing '\n' ends the loop without an extra empty
    // line, because start then equals the size.
    for (std::size_t start = 0; start < all.size();)
    {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        // Skipped lines are counted too, so reported numbers match the text editor's lines.
        ++number;
        // Only the '\r' of CRLF is dropped; other trailing white space stays in the message.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        BlockListRecord record;
        if (!ParseLine(input, number, line, record))
            return kExitFailure;
        const std::string key = ToUtf8(DigestText(record.mDigest).Text());
        const auto earlier = seen.find(key);
        if (earlier != seen.end())
        {
            PrintError("%s:%d: digest %s is already listed on line %d", input.c_str(), number, key.c_str(),
                       earlier->second);
            return kExitFailure;
        }
        seen[key] = number;
        records.push_back(std::move(record));
    }

    // Records are written in input order; the launcher and check take the first match.
    const std::string file = WriteBlockList(records);
    const WideString target = ToPath(output);
    if (!WriteWholeFile(target.Text(), file.data(), static_cast<int>(file.size())))
    {
        // A partly written OUT is removed so no truncated list is left behind.
        DeleteFile(target.Text());
        PrintError("cannot write '%s'", output.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int List(const std::string& input)
{
    ByteBuffer file;
    if (!ReadFileBytes(input, file))
        return kExitFailure;
    // ReadBlockList reads as far as the file stays well formed. The count printed is the message's
    // length in UTF-16 units.
    for (const BlockListRecord& record : ReadBlockList(file.Data(), static_cast<std::size_t>(file.Size())))
        std::printf("%s %d %s\n", ToUtf8(DigestText(record.mDigest).Text()).c_str(), record.mMessage.Length(),
                    DisplayText(record.mMessage).c_str());
    return kExitOk;
}

int Check(const std::string& input, const std::string& loader)
{
    ByteBuffer file;
    if (!ReadFileBytes(input, file))
        return kExitFailure;
    // FileDigest gives zeros for a file it cannot read: make sure it can.
    const WideString loaderPath = ToPath(loader);
    // The probe only proves the loader can be opened; it is closed before FileDigest opens it
    // itself.
    File probe;
    if (!probe.OpenRead(loaderPath.Text()))
    {
        PrintError("cannot read '%s'", loader.c_str());
        return kExitFailure;
    }
    probe.Close();
    const Digest128 digest = FileDigest(loaderPath.Text());
    const std::string digestText = ToUtf8(DigestText(digest).Text());
    WideString message;
    // A miss still prints the digest, so the operator can add it to the text list.
    if (!FindBlockListMatch(file.Data(), static_cast<std::size_t>(file.Size()), digest, message))
    {
        std::printf("not listed: %s\n", digestText.c_str());
        return kExitOk;
    }
    std::printf("listed: %s %d %s\n", digestText.c_str(), message.Length(), DisplayText(message).c_str());
    // A listed loader exits with 3, not 0, so scripts can branch on the result.
    return kExitListed;
}

int RunBlockList(const std::vector<std::string>& arguments)
{
    bool help = false;
    std::string output;
    std::vector<std::string> positional;
    OptionParser parser;
    parser.Value("-o", "--output", &output);
    // A failed parse returns exit code 2 without help; --help is reported through help instead.
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kBlockListCommand, true);
    if (positional.empty())
    {
        PrintError("blocklist needs an action: make, list or check");
        return PrintHelp(kBlockListCommand, false);
    }
    const std::string& action = positional[0];
    // The action itself is positional[0], so operands counts only the file arguments.
    const std::size_t operands = positional.size() - 1;
    if (action == "make")
    {
        if (operands != 1 || output.empty())
        {
            PrintError("blocklist make needs one TEXT and -o OUT");
            return PrintHelp(kBlockListCommand, false);
        }
        // Making OUT the same path as TEXT would overwrite the input list.
        if (SamePath(positional[1], output))
        {
            PrintError("OUT must differ from TEXT");
            return kExitUsage;
        }
        return Make(positional[1], output);
    }
    if (action != "list" && action != "check")
    {
        PrintError("unknown blocklist action '%s'", action.c_str());
        return PrintHelp(kBlockListCommand, false);
    }
    // -o is parsed for every action, so it is refused here for list and check.
    if (!output.empty())
    {
        PrintError("-o goes with make only");
        return kExitUsage;
    }
    if (action == "list")
    {
        if (operands != 1)
        {
            PrintError("blocklist list needs exactly one FILE");
            return PrintHelp(kBlockListCommand, false);
        }
        return List(positional[1]);
    }
    if (operands != 2)
    {
        PrintError("blocklist check needs FILE and LOADER");
        return PrintHelp(kBlockListCommand, false);
    }
    return Check(positional[1], positional[2]);
}

} // namespace

// The table entry ties the name, summary, runner and help text together; kBlockListCommand is
// declared extern above so RunBlockList can print its help.
extern const ToolCommand kBlockListCommand = {"blocklist", "make, list or check a loader block list", &RunBlockList,
                                              kHelp};
// Constructing this registration at static initialisation adds the command to the table that main
// searches.
const CommandRegistration kBlockListRegistration(kBlockListCommand);

} // namespace NimboTool
