/*
 * Checks whether the browser control and the browser plug-in are installed, and installs the
 * missing ones from copies embedded in the launcher. Each check first compares the installed file
 * byte for byte with the embedded copy, and only a matching file goes on to the registry check.
 * Installing writes the embedded bytes under the local application data folder. It then registers
 * the control through regsvr32, or writes the plug-in's key under the current user. Hooks can
 * replace the folder lookup and the embedded-copy loading, and the stored settings supply the ids
 * and the vendor.
 */
#include "game/PluginSetup.h"

#include "Platform/win32/WindowsHeaders.h"

#include <shlobj.h>

#include "Common/LoaderPackage.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/Process.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

const _char kPluginSetupProgram[] = u"nimbosetup.exe";

namespace
{

const _char kControlResource[] = u"NIMBOGAMEOCX";
const _char kNpapiResource[] = u"NIMBOGAMENPR";

// One copy for the process, created on the first call.
PluginSettings& Settings()
{
    static PluginSettings settings;
    return settings;
}

// A set hook wins; otherwise the shell's folder is used, and on failure the empty result makes
// both install paths empty.
WideString LocalAppData()
{
    PluginHooks& hooks = GetPluginHooks();
    if (hooks.mLocalAppData)
        return hooks.mLocalAppData();
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return WideString();
    return WideString(AsUnits(path));
}

// A set hook replaces both loading and unpacking; otherwise the resource must load and then unpack
// for a true result.
bool EmbeddedCopy(const _char* name, ByteBuffer& bytes)
{
    PluginHooks& hooks = GetPluginHooks();
    if (hooks.mEmbeddedCopy)
        return hooks.mEmbeddedCopy(name, bytes);
    return LoadEmbeddedResource(nullptr, name, bytes) && UnpackLoaderPackage(bytes);
}

// Tests presence only: the key is opened for reading and closed at once, and any failure, missing
// or denied, counts as absent.
bool KeyOpens(HKEY root, const WideString& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, AsWide(path.Text()), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// Steps 1 to 3 of the presence check; `decided` tells whether they settled it.
bool FileCheck(const _char* resource, const WideString& installed, bool& decided)
{
    // Set first so that every early return settles the check; only the final path clears it.
    decided = true;
    ByteBuffer embedded;
    const bool hasCopy = EmbeddedCopy(resource, embedded);
    if (!hasCopy && !FileExists(kPluginSetupProgram))
        return true; // nothing the launcher could install
    ByteBuffer file;
    // No path, an unreadable file or an empty file all mean not installed.
    if (installed.IsEmpty() || !ReadWholeFile(installed.Text(), file) || file.Size() == 0)
        return false;
    // With an embedded copy, any size or byte difference counts as absent so installing rewrites
    // it. With only the setup program, any non-empty file passes.
    if (hasCopy && (file.Size() != embedded.Size() ||
                    ::memcmp(file.Data(), embedded.Data(), static_cast<std::size_t>(file.Size())) != 0))
        return false;
    decided = false;
    return true;
}

// The plug-in id "abc" gives SOFTWARE\MozillaPlugins\abc, which callers open under the current
// user.
WideString NpapiKeyPath()
{
    return StringFormatter::FormatString(u"SOFTWARE\\MozillaPlugins\\%ls", Settings().mPluginId.Text());
}

bool WriteInstalled(const ByteBuffer& bytes, const WideString& path)
{
    // The folder is the text before the last backslash. A path with none, or starting with one, is
    // refused before anything is written.
    const int slash = path.FindLastChar(u'\\');
    if (path.IsEmpty() || slash <= 0 || !CreateDirectoryTree(WideString(path.Text(), slash).Text()))
        return false;
    return WriteWholeFile(path.Text(), bytes.Data(), bytes.Size());
}

bool SetString(HKEY key, const wchar_t* name, const WideString& value)
{
    const DWORD bytes = static_cast<DWORD>((value.Length() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(AsWide(value.Text())), bytes) ==
           ERROR_SUCCESS;
}

} // namespace

const PluginSettings& GetPluginSettings()
{
    return Settings();
}

void SetPluginSettings(const PluginSettings& settings)
{
    Settings() = settings;
}

PluginHooks& GetPluginHooks()
{
    static PluginHooks hooks;
    return hooks;
}

void ResetPluginHooks()
{
    GetPluginHooks() = PluginHooks();
}

WideString InstalledControlPath()
{
    const WideString folder = LocalAppData();
    return folder.IsEmpty() ? folder : StringFormatter::FormatString(u"%ls\\Nimbo\\nimbogame.ocx", folder.Text());
}

WideString InstalledNpapiPath()
{
    const WideString folder = LocalAppData();
    return folder.IsEmpty() ? folder : StringFormatter::FormatString(u"%ls\\Nimbo\\npnimbogame.dll", folder.Text());
}

bool CheckActiveXPlugin()
{
    bool decided = false;
    const bool present = FileCheck(kControlResource, InstalledControlPath(), decided);
    if (decided)
        return present;
    const PluginSettings& settings = Settings();
    bool classKey = false;
    // One class id whose InprocServer32 key opens is enough; empty ids are skipped.
    for (const WideString& id : settings.mClassIds)
        if (!id.IsEmpty() &&
            KeyOpens(HKEY_CLASSES_ROOT, StringFormatter::FormatString(u"CLSID\\%ls\\InprocServer32", id.Text())))
            classKey = true;
    // The type library key for version 1.0 must also open, so an empty type library id means not
    // installed.
    return classKey && !settings.mTypeLibId.IsEmpty() &&
           KeyOpens(HKEY_CLASSES_ROOT, StringFormatter::FormatString(u"TypeLib\\%ls\\1.0", settings.mTypeLibId.Text()));
}

bool CheckNpapiPlugin()
{
    bool decided = false;
    const bool present = FileCheck(kNpapiResource, InstalledNpapiPath(), decided);
    if (decided)
        return present;
    return !Settings().mPluginId.IsEmpty() && KeyOpens(HKEY_CURRENT_USER, NpapiKeyPath());
}

void InstallActiveXPlugin()
{
    ByteBuffer bytes;
    // Nothing is done without an embedded copy.
    if (!EmbeddedCopy(kControlResource, bytes))
        return;
    const WideString path = InstalledControlPath();
    if (!WriteInstalled(bytes, path))
    {
        Trace(u"[MC] The browser control cannot be written to %ls", path.Text());
        return;
    }
    const WideString command = StringFormatter::FormatString(u"regsvr32.exe -s \"%ls\"", path.Text());
    // A registration failure is only logged; the written file stays in place.
    if (!StartProcess(command.Text(), nullptr))
        Trace(u"[MC] The browser control cannot be registered");
}

void InstallNpapiPlugin()
{
    ByteBuffer bytes;
    if (!EmbeddedCopy(kNpapiResource, bytes))
        return;
    const WideString path = InstalledNpapiPath();
    if (!WriteInstalled(bytes, path))
    {
        Trace(u"[MC] The browser plug-in cannot be written to %ls", path.Text());
        return;
    }
    // Without a plug-in id the file is written but no registry key is made.
    if (Settings().mPluginId.IsEmpty())
        return;
    HKEY key = nullptr;
    // Rights to set values and create subkeys are needed for the values and the MimeTypes subkey
    // below.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, AsWide(NpapiKeyPath().Text()), 0, nullptr, 0,
                          KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // Each value write's result is ignored.
    SetString(key, L"Description", u"Nimbo Game 1.0.0.1");
    SetString(key, L"ProductName", u"Nimbo Game");
    SetString(key, L"Version", u"1.0.0.1");
    SetString(key, L"Vendor", Settings().mVendor);
    SetString(key, L"Path", path);
    HKEY mime = nullptr;
    // The MIME subkey only has to exist, so it is closed as soon as it is made.
    if (::RegCreateKeyExW(key, L"MimeTypes\\application/nimbo-npruntime-nimbo3d-plugin", 0, nullptr, 0, KEY_READ,
                          nullptr, &mime, nullptr) == ERROR_SUCCESS)
        ::RegCloseKey(mime);
    ::RegCloseKey(key);
}

void InstallBrowserPlugins()
{
    // Each part is installed only when its check reports it absent, so a matching installation is
    // left untouched.
    if (!CheckNpapiPlugin())
        InstallNpapiPlugin();
    if (!CheckActiveXPlugin())
        InstallActiveXPlugin();
}

} // namespace Nimbo
