/*
 * Answers Windows-only questions through system calls: the version as GetVersionExW reports it,
 * shell folders and the per-user Run value. It also finds the MAC address of the adapter behind
 * the host name's first IPv4 address. For that lookup the socket library stays started only for
 * one call. The host name is resolved to an address, which is then matched against the adapter
 * list that GetAdaptersInfo fills in.
 */
#include "Platform/win32/WindowsSystem.h"

// Winsock 2 must come before <windows.h>, which would pull in version 1.
#include <winsock2.h>

#include "Platform/win32/WindowsHeaders.h"

#include <iphlpapi.h>
#include <shlobj.h>

#include <cstring>
#include <memory>

#include "Common/StringFormatter.h"
#include "Platform/win32/HandleOwners.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{
// The socket library for the length of one query.
class SocketLibrary
{
public:
    // Asks for Winsock 2.2. The destructor calls WSACleanup only after a successful start, so each
    // start is matched by exactly one cleanup.
    SocketLibrary()
    {
        WSADATA data;
        mStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    ~SocketLibrary()
    {
        if (mStarted)
            ::WSACleanup();
    }
    bool IsStarted() const
    {
        return mStarted;
    }

private:
    bool mStarted = false;
};

bool ReadVersion(OSVERSIONINFOW& version)
{
    // The structure must carry its own size, or the call fails.
    version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // GetVersionExW is deprecated for its manifest-dependent answer, which is
    // the answer wanted here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::GetVersionExW(&version) != FALSE;
#pragma GCC diagnostic pop
}
} // namespace

int WindowsVersionIndex(unsigned major, unsigned minor)
{
    // 5.0, 5.1 and 5.2 give 1, 2 and 3, and a minor of 3 or more gives 0.
    if (major == 5)
        return minor <= 2 ? static_cast<int>(minor) + 1 : 0;
    if (major == 6)
        return minor == 0 ? 4 : 5;
    return 0;
}

int GetWindowsVersion()
{
    OSVERSIONINFOW version;
    if (!ReadVersion(version))
        return 0;
    return WindowsVersionIndex(version.dwMajorVersion, version.dwMinorVersion);
}

unsigned GetWindowsMajorVersion()
{
    OSVERSIONINFOW version;
    return ReadVersion(version) ? static_cast<unsigned>(version.dwMajorVersion) : 0;
}

WideString FindAdapterAddress(const IP_ADAPTER_INFO* adapters, unsigned long address)
{
    for (const IP_ADAPTER_INFO* adapter = adapters; adapter != _null; adapter = adapter->Next)
    {
        if (::inet_addr(adapter->IpAddressList.IpAddress.String) != address)
            continue;
        const BYTE* bytes = adapter->Address;
        // Only the first six bytes of the hardware address are formatted.
        return StringFormatter::FormatString(u"%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", bytes[0], bytes[1], bytes[2], bytes[3],
                                             bytes[4], bytes[5]);
    }
    return WideString();
}

WideString GetMACAddress()
{
    SocketLibrary sockets;
    if (!sockets.IsStarted())
        return WideString();
    char host[256];
    if (::gethostname(host, sizeof host) != 0)
        return WideString();
    // Forces termination when the name fills the whole buffer.
    host[sizeof host - 1] = 0;
    const hostent* entry = ::gethostbyname(host);
    if (entry == _null || entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list[0] == _null)
        return WideString();
    in_addr address;
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);

    ULONG size = 0;
    // The first call, with no buffer, only asks for the size. Any result other than overflow ends
    // with "".
    if (::GetAdaptersInfo(_null, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return WideString();
    // The records hold pointers to each other inside this block.
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(block.get());
    if (::GetAdaptersInfo(adapters, &size) != NO_ERROR)
        return WideString();
    return FindAdapterAddress(adapters, address.s_addr);
}

WideString GetSpecialFolder(SpecialFolder folder)
{
    // A value outside the three listed cases keeps the profile folder.
    int id = CSIDL_PROFILE;
    switch (folder)
    {
    case SpecialFolder::Profile:
        id = CSIDL_PROFILE;
        break;
    case SpecialFolder::LocalAppData:
        id = CSIDL_LOCAL_APPDATA;
        break;
    case SpecialFolder::Desktop:
        id = CSIDL_DESKTOPDIRECTORY;
        break;
    }
    wchar_t path[MAX_PATH];
    if (!::SHGetSpecialFolderPathW(_null, path, id, FALSE))
        return WideString();
    return WideString(AsUnits(path));
}

WideString AutoStartCommand(const _char* programPath, const _char* arguments)
{
    // Null parts become empty. "C:\App\a.exe" with "-min" gives "\"C:\App\a.exe\" -min", and with
    // no arguments the text still ends in a blank.
    return StringFormatter::FormatString(u"\"%ls\" %ls", programPath != _null ? programPath : u"",
                                         arguments != _null ? arguments : u"");
}

bool SetAutoStart(const _char* programPath, const _char* valueName, const _char* arguments)
{
    RegistryKey key;
    // Opened with the right to set values and nothing more.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                        key.Receive()) != ERROR_SUCCESS)
        return false;
    WideString command = AutoStartCommand(programPath, arguments);
    // The stored size includes the terminating zero.
    DWORD bytes = static_cast<DWORD>((command.Length() + 1) * sizeof(_char));
    // A null value name writes the key's default value.
    return ::RegSetValueExW(key.Get(), valueName != _null ? AsWide(valueName) : _null, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.Text()), bytes) == ERROR_SUCCESS;
}

} // namespace Nimbo
