/*
 * Converts between UTF-16 and the active code page with the Windows functions, viewing the text as
 * wchar_t through AsWide.
 */
#include "Base/CodePage.h"

#include <windows.h>

#include "Base/win32/WinText.h"

namespace Nimbo
{

int SystemWideToAnsi(const _char* source, int count, char* destination, int capacity)
{
    if (count <= 0)
        return 0;
    // A null destination passes capacity 0, which asks the system for the size needed.
    return ::WideCharToMultiByte(CP_ACP, 0, AsWide(source), count, destination, destination ? capacity : 0, _null,
                                 _null);
}

int SystemAnsiToWide(const char* source, int count, _char* destination, int capacity)
{
    if (count <= 0)
        return 0;
    return ::MultiByteToWideChar(CP_ACP, 0, source, count, AsWide(destination), destination ? capacity : 0);
}

} // namespace Nimbo
