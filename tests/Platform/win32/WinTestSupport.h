// Helpers of the Windows-only platform tests.
#pragma once

#include "Platform/win32/WindowsHeaders.h"

namespace Nimbo
{
namespace Testing
{

// Wine's ntdll exports wine_get_version; Windows' does not. Some checks
// depend on it: Wine's WinVerifyTrust does not validate, and Windows asks
// the user before elevating.
inline bool IsRunningUnderWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace Testing
} // namespace Nimbo
