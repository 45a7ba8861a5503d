// nimbo-tool: the command-line companion for the people who deploy the
// launcher. Each command lives in its own file and registers itself in the
// command table (ToolCommand.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "ToolCommand.h"

using namespace NimboTool;

namespace
{

void PrintUsage(std::FILE* stream)
{
    std::fputs("usage: nimbo-tool <command> [options]\n"
               "       nimbo-tool <command> --help\n\ncommands:\n",
               stream);
    for (const ToolCommand* command : Commands())
        std::fprintf(stream, "  %-12s %s\n", command->mName, command->mSummary);
}

// Arguments as UTF-8. Windows hands main() text in the system code page.
std::string ArgumentText(const char* argument)
{
#if NIMBO_WINDOWS
    int units = 0;
    Nimbo::_char* wide = Nimbo::StringEncoding::AnsiToWide(nullptr, 0, argument, -1, &units);
    if (wide == nullptr)
        return std::string();
    std::string text = ToUtf8(wide);
    Nimbo::HeapRelease(wide);
    return text;
#else
    return argument;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    InstallToolLog();
    if (argc < 2)
    {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::string name = ArgumentText(argv[1]);
    if (name == "--help" || name == "-h" || name == "help")
    {
        if (name == "help" && argc > 2)
        {
            const ToolCommand* command = FindCommand(ArgumentText(argv[2]));
            if (command != nullptr)
                return PrintHelp(*command, true);
        }
        PrintUsage(stdout);
        return kExitOk;
    }
    const ToolCommand* command = FindCommand(name);
    if (command == nullptr)
    {
        PrintError("unknown command '%s' (see nimbo-tool --help)", name.c_str());
        return kExitUsage;
    }
    std::vector<std::string> arguments;
    for (int i = 2; i < argc; ++i)
        arguments.push_back(ArgumentText(argv[i]));
    return command->mRun(arguments);
}
