/*
 * Implements the helpers that every nimbo-tool command shares: the command registry, option
 * parsing, error and help output, display conversion of UTF-16 text, path comparison, a terminal
 * progress bar and routing of engine log lines. Commands add themselves through static
 * CommandRegistration objects before main runs, and FindCommand looks them up by name. A command
 * chains Flag and Value calls on an OptionParser, parses its arguments, and reports problems with
 * PrintError, while PrintHelp's return value serves as its exit code. Progress draws on standard
 * error only when it is a terminal, and it limits how often it redraws by elapsed time.
 */
#include "ToolCommand.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"

#if NIMBO_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

using namespace Nimbo;

namespace NimboTool
{

namespace
{

// A function-local static is built on its first call, so registrations that run in other files'
// static initializers find it ready, whatever order those files are initialized in.
std::vector<const ToolCommand*>& Registry()
{
    static std::vector<const ToolCommand*> commands;
    return commands;
}

bool StandardErrorIsTerminal()
{
#if NIMBO_WINDOWS
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// A steady clock keeps elapsed times from jumping when the system time changes; only differences
// of these values are used.
std::int64_t NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void LogToStandardError(const _char* text)
{
    std::string line = ToUtf8(text);
    std::fputs(line.c_str(), stderr);
}

} // namespace

CommandRegistration::CommandRegistration(const ToolCommand& command)
{
    Registry().push_back(&command);
}

const std::vector<const ToolCommand*>& Commands()
{
    return Registry();
}

// The match is exact and case-sensitive. When two commands share a name, the one registered first
// is returned, and an unknown name gives nullptr.
const ToolCommand* FindCommand(const std::string& name)
{
    for (const ToolCommand* command : Registry())
        if (name == command->mName)
            return command;
    return nullptr;
}

OptionParser& OptionParser::Flag(const char* name, bool* value)
{
    Option option;
    option.mName = name;
    option.mFlag = value;
    mOptions.push_back(option);
    return *this;
}

OptionParser& OptionParser::Value(const char* name, const char* alias, std::string* value)
{
    Option option;
    option.mName = name;
    // A null alias is stored as empty, and Parse skips empty aliases, so it never matches.
    option.mAlias = alias ? alias : "";
    option.mValue = value;
    mOptions.push_back(option);
    return *this;
}

bool OptionParser::Parse(const std::vector<std::string>& arguments, std::vector<std::string>& positional, bool* help)
{
    *help = false;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        // Anything not starting with '-', a lone "-", and everything after "--" are operands.
        if (onlyPositional || argument.size() < 2 || argument[0] != '-')
        {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--")
        {
            onlyPositional = true;
            continue;
        }
        // Help stops parsing at once, so later unknown options or missing values are not reported;
        // operands before it are already collected.
        if (argument == "--help" || argument == "-h")
        {
            *help = true;
            return true;
        }
        const Option* match = nullptr;
        // The loop does not stop at a match, so when a name is added twice the last addition wins.
        for (const Option& option : mOptions)
            if (argument == option.mName || (!option.mAlias.empty() && argument == option.mAlias))
                match = &option;
        if (match == nullptr)
        {
            PrintError("unknown option '%s'", argument.c_str());
            return false;
        }
        if (match->mFlag)
        {
            *match->mFlag = true;
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--page --help" sets
        // page to "--help". A repeated option keeps its last value, and "--name=value" is reported
        // as an unknown option.
        if (i + 1 >= arguments.size())
        {
            PrintError("option '%s' needs a value", argument.c_str());
            return false;
        }
        *match->mValue = arguments[++i];
    }
    return true;
}

void PrintError(const char* format, ...)
{
    std::fputs("nimbo-tool: error: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

int PrintHelp(const ToolCommand& command, bool asked)
{
    std::FILE* stream = asked ? stdout : stderr;
    std::fputs(command.mHelp, stream);
    return asked ? kExitOk : kExitUsage;
}

WideString ToPath(const std::string& text)
{
    return Utf8ToWideString(text);
}

std::string ToUtf8(const _char* text)
{
    return WideToUtf8String(text);
}

std::string DisplayText(const WideString& text)
{
    std::string out;
    const int length = text.Length();
    for (int i = 0; i < length; ++i)
    {
        char32_t code = text.Text()[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. A surrogate that is not
        // part of such a pair becomes U+FFFD.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text.Text()[i + 1] >= 0xDC00 &&
            text.Text()[i + 1] <= 0xDFFF)
        {
            code = 0x10000 + ((code - 0xD800) << 10) + (text.Text()[i + 1] - 0xDC00);
            ++i;
        }
        else if (code >= 0xD800 && code <= 0xDFFF)
        {
            code = 0xFFFD;
        }
        // Only codes below 0x20 and 0x7F are replaced by '?'; every other code is encoded in one
        // to four bytes according to its range.
        if (code < 0x20 || code == 0x7F)
            out += '?';
        else if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

bool SamePath(const std::string& a, const std::string& b)
{
    WideString left = ToPath(a);
    WideString right = ToPath(b);
    // Both separators become backslashes before comparing; nothing else is normalised, so "a/./b"
    // and "a/b" differ.
    left.ReplaceChar(u'/', u'\\');
    right.ReplaceChar(u'/', u'\\');
#if NIMBO_WINDOWS
    const bool matchCase = false; // NTFS names ignore case
#else
    const bool matchCase = true;
#endif
    return left.Compare(right.Text(), matchCase) == 0;
}

Progress::Progress(const char* label, std::uint64_t total)
    : mLabel(label), mTotal(total), mEnabled(StandardErrorIsTerminal()), mStart(NowMilliseconds())
{
}

Progress::~Progress()
{
    Finish();
}

void Progress::Advance(std::uint64_t amount)
{
    mDone += amount;
    if (mEnabled)
        Draw(false);
}

// After Finish the bar is disabled, so later Advance calls draw nothing and the destructor's call
// has no further effect. The final line and its newline are written only if the bar was ever
// shown.
void Progress::Finish()
{
    if (mShown)
    {
        Draw(true);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    mShown = false;
    mEnabled = false;
}

void Progress::Draw(bool force)
{
    const std::int64_t now = NowMilliseconds();
    // Unforced draws wait until a second has passed since construction, and after that they come
    // at most every 100 ms.
    if (!force && (now - mStart < 1000 || now - mLastDraw < 100))
        return;
    mLastDraw = now;
    mShown = true;
    const int width = 30;
    // Done is clamped to the total, and a zero total counts as complete. For 15 MiB of 60 MiB the
    // fraction is 0.25, which fills 7 of 30 cells (7.5 truncated) and prints 25%. The speed is the
    // average over all elapsed time.
    const std::uint64_t done = mDone > mTotal ? mTotal : mDone;
    const double fraction = mTotal > 0 ? static_cast<double>(done) / static_cast<double>(mTotal) : 1.0;
    char bar[width + 1];
    const int filled = static_cast<int>(fraction * width);
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = 0;
    const double seconds = (now - mStart) / 1000.0;
    const double mib = static_cast<double>(done) / (1024.0 * 1024.0);
    // The leading carriage return makes each draw overwrite the previous one on the same line.
    std::fprintf(stderr, "\r%-10s [%s] %3d%%  %.1f MiB  %.1f MiB/s ", mLabel.c_str(), bar,
                 static_cast<int>(fraction * 100), mib, seconds > 0 ? mib / seconds : 0.0);
    std::fflush(stderr);
}

void InstallToolLog()
{
    EngineContext& context = GetEngineContext();
    context.mDatePrefix = 0;
    context.mDebugOutput = &LogToStandardError;
}

} // namespace NimboTool
