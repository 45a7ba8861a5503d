/*
 * On POSIX both outputs convert the UTF-16 text to UTF-8 and write it with stdio: debug text to
 * standard error, console text to standard output.
 */
#include "Base/DebugOutput.h"

#include <cstdio>
#include <string>

#include "Base/CodePage.h"

namespace Nimbo
{

namespace
{
// The text in the system code page.
std::string SystemBytes(const _char* text)
{
    int count = 0;
    while (text != _null && text[count] != 0)
        ++count;
    std::string bytes;
    if (count == 0)
        return bytes;
    // Measures with a null destination, then converts into a string of that size.
    bytes.resize(static_cast<std::size_t>(SystemWideToAnsi(text, count, _null, 0)));
    SystemWideToAnsi(text, count, &bytes[0], static_cast<int>(bytes.size()));
    return bytes;
}
} // namespace

void DebugOutput(const _char* text)
{
    std::string bytes = SystemBytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void WriteConsoleText(const _char* text, bool newline)
{
    std::string bytes = SystemBytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (newline)
        std::fputc('\n', stdout);
    // A null argument flushes every output stream.
    std::fflush(_null);
}

} // namespace Nimbo
