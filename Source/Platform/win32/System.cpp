/*
 * Wraps Windows calls for process and folder facts into WideString results. A failed or truncated
 * call becomes an empty text or false, never an error.
 */
#include "Platform/System.h"

#include "Platform/win32/WindowsHeaders.h"

#include <shlobj.h>

#include <clocale>
#include <cstdio>
#include <cwchar>

#include "Platform/win32/WinText.h"

namespace Nimbo
{

WideString GetModulePath()
{
    wchar_t path[1024];
    DWORD length = ::GetModuleFileNameW(_null, path, 1024);
    // GetModuleFileNameW returns the full buffer size when it truncates, so a length of 1024 means
    // the path did not fit.
    if (length == 0 || length >= 1024)
        return WideString();
    return WideString(AsUnits(path), static_cast<int>(length));
}

WideString GetCurrentFolder()
{
    wchar_t path[1024];
    // When the buffer is too small, GetCurrentDirectoryW returns the size needed with the
    // terminator, so any length of 1024 or more is refused.
    DWORD length = ::GetCurrentDirectoryW(1024, path);
    if (length == 0 || length >= 1024)
        return WideString();
    return WideString(AsUnits(path), static_cast<int>(length));
}

bool SetCurrentFolder(const _char* path)
{
    return WideString::TextLength(path) > 0 && ::SetCurrentDirectoryW(AsWide(path)) != FALSE;
}

WideString GetUserProfileFolder()
{
    wchar_t path[MAX_PATH];
    if (!::SHGetSpecialFolderPathW(_null, path, CSIDL_PROFILE, FALSE))
        return WideString();
    return WideString(AsUnits(path));
}

WideString GetTempFolder()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH)
        return WideString();
    WideString result(AsUnits(path), static_cast<int>(length));
    // GetTempPathW ends the path in a backslash, and trimming it gives "C:\Temp" rather than
    // "C:\Temp\".
    result.TrimRightChar(u'\\');
    return result;
}

_dword GetProcessIdentifier()
{
    return static_cast<_dword>(::GetCurrentProcessId());
}

bool IsDebuggerAttached()
{
    return ::IsDebuggerPresent() != FALSE;
}

bool GetEnvironmentString(const _char* name, WideString& value)
{
    wchar_t text[1025];
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(AsWide(name), text, 1025);
    if (length == 0)
    {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return false;
        value = WideString();
        return true;
    }
    // A too-small buffer makes the call return the size needed with the terminator: a value of
    // 1025 characters gives 1026 and is refused.
    if (length > 1024)
        return false;
    value.Assign(AsUnits(text), static_cast<int>(length));
    return true;
}

bool SetEnvironmentString(const _char* name, const _char* value)
{
    // Passing null for the value removes the variable.
    return ::SetEnvironmentVariableW(AsWide(name), value ? AsWide(value) : _null) != FALSE;
}

} // namespace Nimbo
