/*
 * On Windows debug text goes to OutputDebugStringW and console text through wprintf.
 */
#include "Base/DebugOutput.h"

#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cwchar>

#include "Base/win32/WinText.h"

namespace Nimbo
{

void DebugOutput(const _char* text)
{
    ::OutputDebugStringW(AsWide(text));
}

void WriteConsoleText(const _char* text, bool newline)
{
    // Takes the character type locale from the environment before wprintf converts the text.
    _wsetlocale(LC_CTYPE, L"");
    wprintf(L"%ls", AsWide(text));
    if (newline)
        wprintf(L"\n");
    fflush(_null);
}

} // namespace Nimbo
