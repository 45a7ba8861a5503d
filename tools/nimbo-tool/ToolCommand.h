// The command table of nimbo-tool and the helpers every command shares.
//
// A command is one source file that defines a ToolCommand and registers it
// with a static CommandRegistration; main() only looks names up here. Exit
// codes: 0 done, 1 the work failed, 2 the command line was wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace NimboTool
{

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct ToolCommand
{
    const char* mName;
    const char* mSummary;
    // Receives the arguments after the command name (UTF-8).
    int (*mRun)(const std::vector<std::string>& arguments);
    // Full help text, printed for "<command> --help".
    const char* mHelp;
};

class CommandRegistration
{
public:
    explicit CommandRegistration(const ToolCommand& command);
};

// Registered commands in registration order.
const std::vector<const ToolCommand*>& Commands();
const ToolCommand* FindCommand(const std::string& name);

// Options of one command: flags, options with a value ("-o OUT") and the
// positional arguments. Unknown options and missing values are reported.
class OptionParser
{
public:
    OptionParser& Flag(const char* name, bool* value);
    OptionParser& Value(const char* name, const char* alias, std::string* value);
    // False after printing the problem; "--help" sets *help and stops.
    bool Parse(const std::vector<std::string>& arguments, std::vector<std::string>& positional, bool* help);

private:
    struct Option
    {
        std::string mName;
        std::string mAlias;
        bool* mFlag = nullptr;
        std::string* mValue = nullptr;
    };
    std::vector<Option> mOptions;
};

// "nimbo-tool: error: <message>" on standard error.
void PrintError(const char* format, ...);
// Prints the command's help and returns kExitUsage (or kExitOk when asked).
int PrintHelp(const ToolCommand& command, bool asked);

// Command-line text to a program path and back.
Nimbo::WideString ToPath(const std::string& text);
std::string ToUtf8(const Nimbo::_char* text);
// UTF-16 to UTF-8 for display: pairs as one character, a lone surrogate as
// U+FFFD, control characters as '?', so one value stays on one line.
std::string DisplayText(const Nimbo::WideString& text);
// True when both texts name the same file path (either separator; letter case
// ignored where the file system ignores it).
bool SamePath(const std::string& a, const std::string& b);

// A progress bar on standard error for work that runs longer than a second;
// nothing when standard error is not a terminal. Finishing (or destruction)
// clears the line.
class Progress
{
public:
    Progress(const char* label, std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Advance(std::uint64_t amount);
    void Finish();

private:
    void Draw(bool force);

    std::string mLabel;
    std::uint64_t mTotal;
    std::uint64_t mDone = 0;
    bool mEnabled;
    bool mShown = false;
    std::int64_t mStart;
    std::int64_t mLastDraw = 0;
};

// Routes the engine's log lines (e.g. a decoder's error code) to standard
// error, without the date prefix.
void InstallToolLog();

} // namespace NimboTool
