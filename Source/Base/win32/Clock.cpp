#include "Base/Clock.h"

#include <windows.h>

#include <cwchar>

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

} // namespace Nimbo
