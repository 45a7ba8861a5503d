#include "Platform/System.h"

#include "Platform/win32/WindowsHeaders.h"

#include <shlobj.h>

#include <clocale>
#include <cstdio>
#include <cwchar>

#include "Platform/win32/WinText.h"

namespace Nimbo
{

void GetLocalDateTime(DateTime& time)
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    time.mYear = now.wYear;
    time.mMonth = now.wMonth;
    time.mDay = now.wDay;
    time.mHour = now.wHour;
    time.mMinute = now.wMinute;
    time.mSecond = now.wSecond;
    time.mMillisecond = now.wMilliseconds;
}

namespace
{
using TimeGetTimeFunction = DWORD(WINAPI*)();

// winmm is loaded from the system folder by full path rather than linked, so
// that no DLL of that name next to the program is picked up.
TimeGetTimeFunction LoadTimeGetTime()
{
    wchar_t folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length + 11 >= MAX_PATH)
        return _null;
    std::wcscat(folder, L"\\winmm.dll");
    HMODULE winmm = ::LoadLibraryExW(folder, _null, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (winmm == _null)
        return _null;
    return reinterpret_cast<TimeGetTimeFunction>(reinterpret_cast<void*>(::GetProcAddress(winmm, "timeGetTime")));
}
} // namespace

namespace PlatformSystem
{
_dword ReadSystemTimer()
{
    static const TimeGetTimeFunction sTimeGetTime = LoadTimeGetTime();
    return sTimeGetTime != _null ? static_cast<_dword>(sTimeGetTime()) : static_cast<_dword>(::GetTickCount());
}
} // namespace PlatformSystem

_qword ReadPerformanceCounter()
{
    LARGE_INTEGER counter;
    if (!::QueryPerformanceCounter(&counter))
        return 0;
    return static_cast<_qword>(counter.QuadPart);
}

_qword PerformanceCounterFrequency()
{
    LARGE_INTEGER frequency;
    if (!::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return 0;
    return static_cast<_qword>(frequency.QuadPart);
}

WideString GetModulePath()
{
    wchar_t path[1024];
    DWORD length = ::GetModuleFileNameW(_null, path, 1024);
    if (length == 0 || length >= 1024)
        return WideString();
    return WideString(AsUnits(path), static_cast<int>(length));
}

WideString GetCurrentFolder()
{
    wchar_t path[1024];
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
    if (length > 1024)
        return false;
    value.Assign(AsUnits(text), static_cast<int>(length));
    return true;
}

bool SetEnvironmentString(const _char* name, const _char* value)
{
    return ::SetEnvironmentVariableW(AsWide(name), value ? AsWide(value) : _null) != FALSE;
}

void DebugOutput(const _char* text)
{
    ::OutputDebugStringW(AsWide(text));
}

void WriteConsoleText(const _char* text, bool newline)
{
    _wsetlocale(LC_CTYPE, L"");
    wprintf(L"%ls", AsWide(text));
    if (newline)
        wprintf(L"\n");
    fflush(_null);
}

} // namespace Nimbo
