// nimbo-tool ini FILE SECTION KEY
//
// Prints the value a launcher script's getIniValue(FILE, SECTION, KEY) reads,
// by the same reader: the first value of KEY in the first section of that
// name, both compared ignoring letter case. Exits with 1 when the launcher
// would read "" (no such file, section or key, or an empty value).
#include <cstdio>

#include "Common/IniReader.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kIniCommand;

namespace
{

const char kHelp[] = "usage: nimbo-tool ini FILE SECTION KEY\n"
                     "\n"
                     "Prints the value of KEY in SECTION of the INI file FILE as the launcher's\n"
                     "getIniValue reads it (names compared ignoring letter case; the first\n"
                     "section of that name and the first KEY in it count). Control characters\n"
                     "in the value are shown as '?'. Exits with 1 when nothing is found.\n";

int RunIni(const std::vector<std::string>& arguments)
{
    bool help = false;
    std::vector<std::string> positional;
    OptionParser parser;
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kIniCommand, true);
    if (positional.size() != 3)
    {
        PrintError("ini needs FILE SECTION KEY");
        return PrintHelp(kIniCommand, false);
    }

    ByteBuffer bytes;
    if (!ReadWholeFile(ToPath(positional[0]).Text(), bytes))
    {
        PrintError("cannot read '%s'", positional[0].c_str());
        return kExitFailure;
    }
    const WideString value =
        ReadIniValue(bytes.Data(), bytes.Size(), Utf8ToWideString(positional[1]), Utf8ToWideString(positional[2]));
    if (value.IsEmpty())
    {
        PrintError("no value for '%s' in section '%s'", positional[2].c_str(), positional[1].c_str());
        return kExitFailure;
    }
    std::printf("%s\n", DisplayText(value).c_str());
    return kExitOk;
}

} // namespace

extern const ToolCommand kIniCommand = {"ini", "print a value of an INI file as the launcher's getIniValue reads it",
                                        &RunIni, kHelp};
const CommandRegistration kIniRegistration(kIniCommand);

} // namespace NimboTool
