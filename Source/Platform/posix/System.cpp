/*
 * Reads and sets process-wide state on POSIX: where the executable and the standard folders are,
 * the process id, whether a tracer is attached, and environment variables. Each value is converted
 * between the system's UTF-8 and the program's UTF-16. A folder result longer than 1024 units
 * comes back empty rather than cut, while environment values are cut to 1024 units.
 */
#include "Platform/System.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/posix/PosixText.h"

namespace Nimbo
{

WideString GetModulePath()
{
    char path[4096];
    // readlink writes no terminating zero; reading at most sizeof - 1 bytes leaves room for the
    // one written below.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return WideString();
    path[length] = 0;
    WideString result = FromSystemText(path);
    // A path longer than 1024 UTF-16 units is reported as no path at all.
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
    // A set, non-empty HOME wins; otherwise the password entry of the real user id is used.
    if (home != _null && home[0] != 0)
        return FromSystemText(home);
    char scratch[4096];
    struct passwd entry;
    struct passwd* found = _null;
    // getpwuid_r returns 0 with found null when no entry exists, so both results are checked.
    if (::getpwuid_r(::getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == _null)
        return WideString();
    return FromSystemText(found->pw_dir);
}

WideString GetTempFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; a trailing "/" is trimmed, so "/tmp/" gives
    // "/tmp".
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
        // The Linux status line "TracerPid:" holds the tracing process's id, 0 when there is none.
        // A missing file reads as no tracer attached.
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
    // A value longer than 1024 units keeps only its first 1024.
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
    // A null value removes the variable, while an empty text sets it to empty; the final 1
    // overwrites an existing value.
    if (value == _null)
        return ::unsetenv(key.c_str()) == 0;
    return ::setenv(key.c_str(), ToSystemText(value).c_str(), 1) == 0;
}

} // namespace Nimbo
