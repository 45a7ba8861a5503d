// Windows-only system facts and settings: the Windows version, the network
// adapter address, special folders and the autostart registry value.
// Failures are results ("" or false, 0); nothing is logged.
#pragma once

#include "Common/Types.h"
#include "Common/WideString.h"

struct _IP_ADAPTER_INFO;

namespace Nimbo
{

// 0 when unknown or not listed; 1 = 5.0, 2 = 5.1, 3 = 5.2, 4 = 6.0, 5 = 6.x
// with x >= 1. Majors above 6 give 0. As GetVersionEx reports it: a program
// without a compatibility manifest sees Windows 8 and later as 6.2.
int GetWindowsVersion();
// The mapping above for a given version.
int WindowsVersionIndex(unsigned major, unsigned minor);
// The major version as GetVersionEx reports it; 0 when unknown.
unsigned GetWindowsMajorVersion();

// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" of the adapter that carries the first IPv4
// address of the host name; "" when any step fails or no adapter matches.
WideString GetMACAddress();
// The same choice over a given adapter list (GetAdaptersInfo records) and
// address (network byte order, as inet_addr gives it).
WideString FindAdapterAddress(const _IP_ADAPTER_INFO* adapters, unsigned long address);

enum class SpecialFolder
{
    Profile,      // CSIDL_PROFILE
    LocalAppData, // CSIDL_LOCAL_APPDATA
    Desktop,      // CSIDL_DESKTOPDIRECTORY
};
// The folder's path, "" when the shell cannot give it.
WideString GetSpecialFolder(SpecialFolder folder);

// Stores under `valueName` in the current user's Run key
// (Software\Microsoft\Windows\CurrentVersion\Run) the REG_SZ text
// "\"<program>\" <arguments>".
// False when the key cannot be opened or the value not written.
bool SetAutoStart(const _char* programPath, const _char* valueName, const _char* arguments);
// The text SetAutoStart stores.
WideString AutoStartCommand(const _char* programPath, const _char* arguments);

} // namespace Nimbo
