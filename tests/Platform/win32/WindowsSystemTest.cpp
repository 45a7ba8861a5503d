/*
 * Exercises the Windows system helpers against the real machine and against hand-built inputs:
 * embedded resources looked up by name in any letter case, the Windows version index, MAC address
 * choice from an adapter list, special folders, and the auto-start Run value. DataModule and
 * RunValueCleanup are scope guards. They free a loaded module and delete a registry value even
 * when an ASSERT ends a test early. Tests that need the test resources or launcher.exe skip
 * themselves when those are not built alongside.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include "Platform/win32/WindowsHeaders.h"

#include <iphlpapi.h>

#include <cstring>
#include <string>

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Platform/win32/WinText.h"
#include "Platform/win32/WindowsSystem.h"

namespace Nimbo
{
namespace
{

// A module loaded for its resources only, freed on scope exit.
class DataModule
{
public:
    // LOAD_LIBRARY_AS_DATAFILE with LOAD_LIBRARY_AS_IMAGE_RESOURCE maps the file for resource
    // lookup without running its code; a failed load leaves mModule empty, which the destructor
    // skips.
    explicit DataModule(const _char* path)
        : mModule(::LoadLibraryExW(AsWide(path), _null, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    // Copying is deleted so each successful load is freed exactly once.
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;
    ~DataModule()
    {
        if (mModule != _null)
            ::FreeLibrary(mModule);
    }
    HMODULE Get() const
    {
        return mModule;
    }

private:
    HMODULE mModule;
};

// Copies exactly Size bytes, so the comparison sees every byte of the resource rather than
// stopping at a zero.
std::string Text(const ByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), static_cast<std::size_t>(buffer.Size()));
}

// FindResourceW with a null module searches the running program; the probe uses the upper-case
// form, and the loop then checks that LoadEmbeddedResource finds the same resource through three
// spellings.
TEST(EmbeddedResource, OwnResourceByAnyLetterCase)
{
    // platform_tests.exe carries TestResources.rc once the build links it.
    if (::FindResourceW(_null, L"TESTBLOB", L"NIMBORES") == _null)
        GTEST_SKIP() << "TestResources.rc is not linked into this test program";
    for (const _char* name : {u"TestBlob", u"testblob", u"TESTBLOB"})
    {
        ByteBuffer buffer;
        ASSERT_TRUE(LoadEmbeddedResource(_null, name, buffer)) << Testing::ToUtf8(name);
        EXPECT_EQ(Text(buffer), "Nimbo test resource: found by name in any letter case.\n");
        EXPECT_TRUE(buffer.IsOwned());
    }
}

TEST(EmbeddedResource, LauncherBuildInfoAndMissingNames)
{
    // launcher.exe is looked for in the folder of the running test program.
    WideString launcher = StringFormatter::FormatString(
        u"%ls\\launcher.exe", StringFormatter::GetDirectory(GetModulePath().Text(), true).Text());
    if (!FileExists(launcher.Text()))
        GTEST_SKIP() << "launcher.exe is not built next to the tests";
    DataModule module(launcher.Text());
    ASSERT_NE(module.Get(), nullptr);

    ByteBuffer buffer;
    ASSERT_TRUE(LoadEmbeddedResource(module.Get(), u"buildinfo", buffer)) << "stored as BUILDINFO";
    EXPECT_GT(buffer.Size(), 0);
    ByteBuffer same;
    ASSERT_TRUE(LoadEmbeddedResource(module.Get(), u"BuildInfo", same));
    EXPECT_EQ(Text(same), Text(buffer));

    ByteBuffer kept;
    ASSERT_TRUE(kept.Assign("previous", 8, true));
    // The buffer was filled with "previous" first, so both failures, including an empty name, can
    // be seen to leave it untouched.
    EXPECT_FALSE(LoadEmbeddedResource(module.Get(), u"NO-SUCH-RESOURCE", kept));
    EXPECT_FALSE(LoadEmbeddedResource(module.Get(), u"", kept));
    EXPECT_EQ(Text(kept), "previous") << "a failed load leaves the buffer as it was";
}

TEST(WindowsSystem, VersionIndex)
{
    struct Case
    {
        unsigned major;
        unsigned minor;
        int index;
    } cases[] = {
        {4, 0, 0}, {5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {5, 3, 0}, {6, 0, 4}, {6, 1, 5}, {6, 2, 5}, {6, 3, 5}, {10, 0, 0},
    };
    // Pairs outside the table fall back to index 0: 5.3 and 10.0 give 0 like 4.0, while 6.2 and
    // 6.3 share index 5 with 6.1; the live index must lie in 0..5.
    for (const Case& c : cases)
        EXPECT_EQ(WindowsVersionIndex(c.major, c.minor), c.index) << c.major << "." << c.minor;

    int version = GetWindowsVersion();
    EXPECT_GE(version, 0);
    EXPECT_LE(version, 5);
    EXPECT_GE(GetWindowsMajorVersion(), 5u);
}

TEST(WindowsSystem, AdapterAddressChoice)
{
    // A two-entry list joined by Next; the zero initialisation leaves the second Next null, which
    // ends the walk.
    IP_ADAPTER_INFO adapters[2] = {};
    adapters[0].Next = &adapters[1];
    std::strcpy(adapters[0].IpAddressList.IpAddress.String, "10.1.2.3");
    const BYTE first[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(adapters[0].Address, first, 6);
    std::strcpy(adapters[1].IpAddressList.IpAddress.String, "192.168.7.9");
    const BYTE second[6] = {0xAA, 0xBB, 0xCC, 0x0D, 0x0E, 0xF0};
    std::memcpy(adapters[1].Address, second, 6);

    // inet_addr gives the address in network order; the answer is upper-case hex with leading
    // zeros kept, so 0x0D reads "0D".
    EXPECT_EQ(FindAdapterAddress(adapters, ::inet_addr("192.168.7.9")), u"AA:BB:CC:0D:0E:F0");
    EXPECT_EQ(FindAdapterAddress(adapters, ::inet_addr("10.1.2.3")), u"00:11:22:33:44:55");
    EXPECT_EQ(FindAdapterAddress(adapters, ::inet_addr("127.0.0.1")), u"") << "no adapter carries the address";
    EXPECT_EQ(FindAdapterAddress(nullptr, ::inet_addr("10.1.2.3")), u"");

    // The machine's own answer: empty, or six upper-case hex pairs.
    WideString mac = GetMACAddress();
    if (!mac.IsEmpty())
    {
        // Six hex pairs and five colons: 6 × 2 + 5 = 17 units.
        ASSERT_EQ(mac.Length(), 17) << Testing::ToUtf8(mac.Text());
        for (int i = 0; i < 17; ++i)
        {
            _char unit = mac.Text()[i];
            // Positions 2, 5, 8, 11 and 14 hold the colons; all others must be hex digits.
            if (i % 3 == 2)
                EXPECT_EQ(unit, u':');
            else
                EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'));
        }
    }
}

TEST(WindowsSystem, SpecialFolders)
{
    WideString profile = GetSpecialFolder(SpecialFolder::Profile);
    EXPECT_TRUE(DirectoryExists(profile.Text())) << Testing::ToUtf8(profile.Text());
    EXPECT_EQ(GetUserProfileFolder(), profile);
    for (SpecialFolder folder : {SpecialFolder::LocalAppData, SpecialFolder::Desktop})
    {
        WideString path = GetSpecialFolder(folder);
        // Only non-emptiness is checked for these folders, not that they exist.
        EXPECT_FALSE(path.IsEmpty()) << static_cast<int>(folder);
    }
}

// Deletes the test's Run value whatever happens to the test.
class RunValueCleanup
{
public:
    explicit RunValueCleanup(const WideString& name) : mName(name) {}
    // Runs when the test ends however it ends, so the value written by SetAutoStart is removed
    // even after a failed ASSERT; if the Run key cannot be opened nothing is done.
    ~RunValueCleanup()
    {
        HKEY key = _null;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                            &key) == ERROR_SUCCESS)
        {
            ::RegDeleteValueW(key, AsWide(mName.Text()));
            ::RegCloseKey(key);
        }
    }

private:
    WideString mName;
};

TEST(WindowsSystem, AutoStartValue)
{
    EXPECT_EQ(AutoStartCommand(u"C:\\p\\l.exe", u"/min"), u"\"C:\\p\\l.exe\" /min");

    // The process id in the value name keeps concurrent test runs from touching each other's
    // value.
    WideString name = StringFormatter::FormatString(u"NimboLauncherTest-%u", GetProcessIdentifier());
    RunValueCleanup cleanup(name);
    ASSERT_TRUE(SetAutoStart(u"C:\\p\\l.exe", name.Text(), u"/min"));

    HKEY key = _null;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t value[256] = {};
    DWORD type = 0;
    DWORD bytes = sizeof value;
    LONG result = ::RegQueryValueExW(key, AsWide(name.Text()), _null, &type, reinterpret_cast<BYTE*>(value), &bytes);
    ::RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(WideString(AsUnits(value)), u"\"C:\\p\\l.exe\" /min");
    // The value has 17 characters, so with its terminator it takes 18 × 2 = 36 bytes.
    EXPECT_EQ(bytes, (std::wcslen(value) + 1) * sizeof(wchar_t)) << "stored with its terminating zero";
}

} // namespace
} // namespace Nimbo
