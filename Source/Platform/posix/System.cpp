#include "Platform/System.h"

#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Platform/posix/PosixText.h"

namespace Nimbo
{

void GetLocalDateTime(DateTime& time)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::time_t seconds = now.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    time.mYear = local.tm_year + 1900;
    time.mMonth = local.tm_mon + 1;
    time.mDay = local.tm_mday;
    time.mHour = local.tm_hour;
    time.mMinute = local.tm_min;
    time.mSecond = local.tm_sec;
    time.mMillisecond = static_cast<int>(now.tv_nsec / 1000000);
}

namespace
{
_qword ReadClock(clockid_t clock, _qword unitsPerSecond)
{
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<_qword>(now.tv_sec) * unitsPerSecond +
           static_cast<_qword>(now.tv_nsec) / (1000000000ull / unitsPerSecond);
}
} // namespace

namespace PlatformSystem
{
_dword ReadSystemTimer()
{
    return static_cast<_dword>(ReadClock(CLOCK_MONOTONIC, 1000));
}
} // namespace PlatformSystem

_qword ReadPerformanceCounter()
{
    return ReadClock(CLOCK_MONOTONIC, 1000000000ull);
}

_qword PerformanceCounterFrequency()
{
    return 1000000000ull;
}

WideString GetModulePath()
{
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return WideString();
    path[length] = 0;
    WideString result = FromSystemText(path);
    if (result.Length() > 1024)
        return WideString();
    return result;
}

WideString GetCurrentFolder()
{
    char path[4096];
    if (::getcwd(path, sizeof path) == _null)
        return WideString();
    WideString result = FromSystemText(path);
    if (result.Length() > 1024)
        return WideString();
    return result;
}

bool SetCurrentFolder(const _char* path)
{
    return WideString::TextLength(path) > 0 && ::chdir(ToSystemPath(path).c_str()) == 0;
}

WideString GetUserProfileFolder()
{
    const char* home = std::getenv("HOME");
    if (home != _null && home[0] != 0)
        return FromSystemText(home);
    char scratch[4096];
    struct passwd entry;
    struct passwd* found = _null;
    if (::getpwuid_r(::getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == _null)
        return WideString();
    return FromSystemText(found->pw_dir);
}

WideString GetTempFolder()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == _null || folder[0] == 0)
        folder = "/tmp";
    WideString result = FromSystemText(folder);
    result.TrimRightChar(u'/');
    return result;
}

_dword GetProcessIdentifier()
{
    return static_cast<_dword>(::getpid());
}

bool IsDebuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == _null)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, status) != _null)
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

bool GetEnvironmentString(const _char* name, WideString& value)
{
    const char* text = std::getenv(ToSystemText(name).c_str());
    if (text == _null)
        return false;
    WideString result = FromSystemText(text);
    if (result.Length() > 1024)
        result.Remove(1024, -1);
    value = std::move(result);
    return true;
}

bool SetEnvironmentString(const _char* name, const _char* value)
{
    std::string key = ToSystemText(name);
    if (key.empty())
        return false;
    if (value == _null)
        return ::unsetenv(key.c_str()) == 0;
    return ::setenv(key.c_str(), ToSystemText(value).c_str(), 1) == 0;
}

void DebugOutput(const _char* text)
{
    std::string bytes = ToSystemText(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void WriteConsoleText(const _char* text, bool newline)
{
    std::string bytes = ToSystemText(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (newline)
        std::fputc('\n', stdout);
    std::fflush(_null);
}

} // namespace Nimbo
