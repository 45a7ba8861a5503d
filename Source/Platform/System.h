// System services used by the engine core: the program's own path and
// folders, process identity, environment and pseudo-random numbers. Time,
// thread identity and debugger output are the OS primitives of Base, seen
// through this header too. Failures are results (false, 0, ""); nothing is
// logged.
#pragma once

#include "Base/Clock.h"
#include "Base/DebugOutput.h"
#include "Base/ThreadIdentity.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Full path of the running program (at most 1024 units), "" on failure.
WideString GetModulePath();

// The current directory (at most 1024 units), "" when it cannot be read.
WideString GetCurrentFolder();
bool SetCurrentFolder(const _char* path);

// The user's profile folder (CSIDL_PROFILE on Windows, the home folder
// elsewhere), "" when unknown.
WideString GetUserProfileFolder();

// The folder for temporary files, without a trailing separator.
WideString GetTempFolder();

_dword GetProcessIdentifier();

bool IsDebuggerAttached();

// False when the variable is not set (values up to 1024 units).
bool GetEnvironmentString(const _char* name, WideString& value);
bool SetEnvironmentString(const _char* name, const _char* value);
// The value read as a hexadecimal number (an optional "0x", then hex digits up
// to the first other unit; none gives 0). False when the variable is not set.
bool GetEnvironmentInt(const _char* name, _dword& value);
// Sets the variable to the value as "%.8x". Programs the launcher starts
// inherit it.
bool SetEnvironmentInt(const _char* name, _dword value);

// The engine's pseudo-random numbers on the seed of the engine context (the
// Microsoft C runtime's rand): a 15-bit value. Unsynchronised; main thread.
int NextRandom();
// A value from a to b inclusive (the bounds are swapped when b < a); a when
// the bounds are equal or the span covers all 2^32 values.
int RandomRange(int a, int b);

} // namespace Nimbo
