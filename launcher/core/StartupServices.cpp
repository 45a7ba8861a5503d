/*
 * Runs the start-up services: a signature self-check that reads the PE headers through
 * bounds-checked file reads before calling the platform's signature checks, the autostart value,
 * the choice and entering of the data directory, the mc.cfg logging switch, copying files out of
 * the virtualized folder, installing a copy of the executable, and loading the boss-key settings.
 * GetDataDirectory is the shared point: several services build their paths from it, and the
 * install.inf that EnterDataDirectory writes changes what later calls return. Shortcuts go through
 * RefreshDesktopShortcut, so links are written only once shortcut creation is on.
 */
#include "core/StartupServices.h"

#include "Platform/win32/WindowsHeaders.h"

#include <cstddef>
#include <cstring>

#include "core/DeploymentSettings.h"
#include "core/LauncherState.h"
#include "core/Shortcut.h"
#include "ui/BossKey.h"
#include "ui/FrameWindow.h"

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/LogFile.h"
#include "Platform/System.h"
#include "Platform/win32/CodeSignature.h"
#include "Platform/win32/WinText.h"
#include "Platform/win32/WindowsSystem.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

// folder + "\" + name, without doubling the separator after a root ("C:\").
WideString Join(const WideString& folder, const _char* name)
{
    // E.g. "C:\" and "x" give "C:\x", while "C:\data" and "x" give "C:\data\x".
    if (!folder.IsEmpty() && folder.Text()[folder.Length() - 1] == u'\\')
        return StringFormatter::FormatString(u"%ls%ls", folder.Text(), name);
    return StringFormatter::FormatString(u"%ls\\%ls", folder.Text(), name);
}

bool ContainsIgnoringCase(const WideString& text, const _char* part)
{
    return text.Find(part, false) >= 0;
}

// ---- self-check ----

// Whether the PE image at `path` has a certificate table (the security entry
// of its data directories), i.e. carries an Authenticode signature at all,
// valid or not. Every offset is checked against the file before it is read.
bool CarriesSignature(const _char* path)
{
    File file;
    if (!file.OpenRead(path))
        return false;
    const _qword size = file.Size();
    IMAGE_DOS_HEADER dos = {};
    if (size < sizeof(dos) || !file.ReadAt(0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    // e_lfanew is widened through an unsigned type, so a negative value becomes a large offset
    // that the size check rejects.
    const _qword headers = static_cast<_qword>(static_cast<_dword>(dos.e_lfanew));
    // Signature, file header and the optional header's magic.
    const _qword magicAt = headers + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    // Checking where the magic ends also covers the signature and the file header that come before
    // it.
    if (magicAt + sizeof(WORD) > size)
        return false;
    DWORD signature = 0;
    IMAGE_FILE_HEADER fileHeader = {};
    WORD magic = 0;
    if (!file.ReadAt(headers, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
        !file.ReadAt(headers + sizeof(DWORD), &fileHeader, sizeof(fileHeader)) ||
        !file.ReadAt(magicAt, &magic, sizeof(magic)))
        return false;

    // Both offsets are relative to the optional header, which starts at magicAt because the magic
    // is its first field.
    _qword countAt = 0;
    _qword directoriesAt = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    {
        countAt = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
        directoriesAt = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    }
    else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    {
        countAt = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
        directoriesAt = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    }
    else
        return false;
    // E.g. a 32-bit image has DataDirectory at offset 96, so the security entry is at 96 + 4 * 8 =
    // 128 from the optional header.
    const _qword entryAt = directoriesAt + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
    // The entry must lie within the optional header's declared size and within the file.
    if (entryAt + sizeof(IMAGE_DATA_DIRECTORY) > fileHeader.SizeOfOptionalHeader ||
        magicAt + entryAt + sizeof(IMAGE_DATA_DIRECTORY) > size)
        return false;
    DWORD count = 0;
    IMAGE_DATA_DIRECTORY security = {};
    // The image must declare more directories than the security index, or the entry is not part of
    // it.
    if (!file.ReadAt(magicAt + countAt, &count, sizeof(count)) || count <= IMAGE_DIRECTORY_ENTRY_SECURITY ||
        !file.ReadAt(magicAt + entryAt, &security, sizeof(security)))
        return false;
    // Any non-zero field counts as a certificate table; its contents are not examined here.
    return security.Size != 0 || security.VirtualAddress != 0;
}

// ---- migration ----

const _char* const kMigratedFiles[] = {u"install.inf", u"nimbo3d.lod", u"nimbo3d.fob"};

} // namespace

bool ExecutablePassesSelfCheck(const _char* path, const DeploymentSettings& settings, WideString* reason)
{
    // Stores the reason only when the caller asked for one and always yields false.
    auto refuse = [reason](WideString text) {
        if (reason != _null)
            *reason = std::move(text);
        return false;
    };
    if (path == _null || path[0] == 0)
        return refuse(u"the path of the running executable is unknown");
    // An unsigned file passes in a development build before any other check; a signed file in the
    // same build must still verify and have an accepted signer.
    if (!CarriesSignature(path))
    {
        if (settings.mDevelopmentBuild)
            return true;
        return refuse(StringFormatter::FormatString(u"%ls carries no signature", path));
    }
    if (!HasValidSignature(path))
        return refuse(StringFormatter::FormatString(u"the signature of %ls does not verify", path));
    const WideString signer = GetSignerName(path);
    // An empty signer name never passes, even when the accepted list holds an empty entry.
    for (const WideString& accepted : settings.mAcceptedSigners)
        if (!signer.IsEmpty() && signer == accepted)
            return true;
    return refuse(StringFormatter::FormatString(u"%ls is signed by \"%ls\", which is not an accepted signer", path,
                                                signer.Text()));
}

bool ExecutableCarriesSignature(const _char* path)
{
    return path != _null && CarriesSignature(path);
}

bool VerifyOwnExecutable()
{
    WideString reason;
    const WideString self = GetModulePath();
    if (ExecutablePassesSelfCheck(self.Text(), GetDeploymentSettings(), &reason))
        return true;
    Trace(u"[MC] Self-check failed: %ls", reason.Text());
    LauncherState& state = State();
    // The box caption falls back to the exe name when the title is empty.
    const WideString& caption = !state.mTitle.IsEmpty() ? state.mTitle : state.mExeName;
    ::MessageBoxW(_null, L"程序文件已被修改或损坏，请重新下载安装。", AsWide(caption.Text()),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return false;
}

void RegisterAutoStart()
{
    const WideString self = GetModulePath();
    if (self.IsEmpty())
        return;
    if (!SetAutoStart(self.Text(), State().mTitle.Text(), u""))
        Trace(u"[MC] The autostart value \"%ls\" could not be written", State().mTitle.Text());
}

WideString GetPerUserFolder()
{
    const WideString profile = GetUserProfileFolder();
    if (profile.IsEmpty())
        return WideString();
    return StringFormatter::FormatString(u"%ls\\nimbo\\%ls", profile.Text(), State().mAppName.Text());
}

WideString GetDataDirectory()
{
    if (State().mUseCurrentPath)
        return GetCurrentFolder();
    WideString folder = GetPerUserFolder();
    if (folder.IsEmpty())
        return folder;
    ByteBuffer bytes;
    // The whole of install.inf is taken as one folder path.
    if (ReadWholeFile(Join(folder, u"install.inf").Text(), bytes))
    {
        TextReader reader(bytes);
        WideString named = reader.ReadRest();
        // A folder that no longer exists (moved, deleted) is ignored.
        if (!named.IsEmpty() && DirectoryExists(named.Text()))
            folder = named;
    }
    return folder;
}

void EnterDataDirectory()
{
    const WideString current = GetCurrentFolder();
    // In current-path mode the data folder is a hidden "data" sub-folder of the current folder; if
    // it cannot be created, the function returns without a log line. After entering it,
    // GetDataDirectory, which returns the current folder in this mode, yields that sub-folder.
    if (State().mUseCurrentPath)
    {
        if (current.IsEmpty())
        {
            Trace(u"[MC] The current folder cannot be read; the data folder is not entered");
            return;
        }
        const WideString data = Join(current, u"data");
        if (!CreateDirectoryTree(data.Text()))
            return;
        const DWORD attributes = ::GetFileAttributesW(AsWide(data.Text()));
        if (attributes != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesW(AsWide(data.Text()), attributes | FILE_ATTRIBUTE_HIDDEN);
        if (!SetCurrentFolder(data.Text()))
            Trace(u"[MC] The data folder %ls cannot be entered; the current folder stays", data.Text());
        return;
    }

    WideString directory = GetDataDirectory();
    const WideString perUser = GetPerUserFolder();
    if (directory.IsEmpty() || perUser.IsEmpty())
    {
        Trace(u"[MC] The data directory cannot be determined; the current folder stays");
        return;
    }
    // A first run from a folder that ships its own "data" folder keeps its
    // data there, unless the folder is a system or program-files location.
    const WideString installInfo = Join(perUser, u"install.inf");
    // E.g. a first run from D:\Games\Nimbo that has a data sub-folder writes D:\Games\Nimbo\data
    // to install.inf, and later GetDataDirectory calls return it. The test is a plain substring
    // match, so "Program Files" and also "D:\myprograms" are excluded.
    if (!current.IsEmpty() && !FileExists(installInfo.Text()) && DirectoryExists(Join(current, u"data").Text()) &&
        !ContainsIgnoringCase(current, u"windows") && !ContainsIgnoringCase(current, u"program"))
    {
        directory = Join(current, u"data");
        // UTF-16LE units, no byte-order mark, no terminator.
        WriteWholeFile(installInfo.Text(), directory.Text(), directory.Length() * static_cast<int>(sizeof(_char)));
    }
    if (!CreateDirectoryTree(directory.Text()) || !SetCurrentFolder(directory.Text()))
        Trace(u"[MC] The data folder %ls cannot be entered; the current folder stays", directory.Text());
}

void ApplyLogSwitch()
{
    ByteBuffer bytes;
    // The file is opened relative to the current folder, so the result depends on where the
    // current folder points when this runs.
    if (!ReadWholeFile(u"mc.cfg", bytes))
        return;
    TextReader reader(bytes);
    bool found = false;
    const WideString line = reader.ReadLine(&found);
    // A missing first line, no "mclog" on it, or an attached debugger leaves logging as it is.
    if (!found || line.Find(u"mclog") < 0 || IsDebuggerAttached())
        return;
    WideString debug;
    if (GetEnvironmentString(u"[NIMBO-DEBUG]", debug) && debug == u"YES")
        UseConsoleLog();
    else
        OpenLogFiles(StringFormatter::FormatString(u"mc%d", static_cast<int>(GetProcessIdentifier())).Text());
}

WideString VirtualizedFolder(const _char* profile, const _char* dataDirectory)
{
    // The drive letter stays, its colon goes: C:\x -> C\x.
    WideString rest(dataDirectory != _null ? dataDirectory : u"");
    // Removes the single unit at index 1, e.g. "C:\x" becomes "C\x"; a text shorter than two units
    // stays as it is.
    if (rest.Length() >= 2)
        rest.Remove(1, 1);
    return StringFormatter::FormatString(
        u"%ls\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Virtualized\\%ls",
        profile != _null ? profile : u"", rest.Text());
}

void MigrateVirtualizedFiles()
{
    LauncherState& state = State();
    const WideString data = GetDataDirectory();
    // Nothing is done when the data directory is unknown or the run already starts there;
    // migration happens only when the starting folder equals the virtualized copy of the data
    // directory.
    if (data.IsEmpty() || data == state.mInitialDirectory)
        return;
    const WideString profile = GetUserProfileFolder();
    if (profile.IsEmpty())
        return;
    const WideString virtualized = VirtualizedFolder(profile.Text(), data.Text());
    if (state.mInitialDirectory != virtualized)
        return;

    Trace(u"[MC] Moving the files of %ls to %ls", virtualized.Text(), data.Text());
    CreateDirectoryTree(data.Text());
    // Each copy is attempted on its own and its result ignored, so a missing file does not stop
    // the rest; the .foc and .fod files are named after the app.
    for (const _char* name : kMigratedFiles)
        CopyFile(Join(virtualized, name).Text(), Join(data, name).Text());
    for (const _char* format : {u"%ls\\%ls.foc", u"%ls\\%ls.fod"})
        CopyFile(StringFormatter::FormatString(format, virtualized.Text(), state.mAppName.Text()).Text(),
                 StringFormatter::FormatString(format, data.Text(), state.mAppName.Text()).Text());
    const WideString self = GetModulePath();
    if (self.IsEmpty() || state.mFileName.IsEmpty())
        return;
    const WideString copy = StringFormatter::FormatString(u"%ls\\%ls.exe", data.Text(), state.mFileName.Text());
    // The shortcut is refreshed only when the executable was copied.
    if (CopyFile(self.Text(), copy.Text()))
        RefreshDesktopShortcut(state.mTitle.Text(), copy.Text());
}

void InstallOwnCopy()
{
    LauncherState& state = State();
    // Without a file name there is nothing to install under (".exe").
    if (state.mFileName.IsEmpty())
        return;
    const WideString data = GetDataDirectory();
    const WideString self = GetModulePath();
    if (data.IsEmpty() || self.IsEmpty())
        return;
    const WideString copy = StringFormatter::FormatString(u"%ls\\%ls.exe", data.Text(), state.mFileName.Text());
    // The paths are compared as text; an identical file already in place gets only its shortcut
    // refreshed.
    if (copy == self)
        return; // the installed copy is what runs
    if (FilesEqual(copy.Text(), self.Text()))
    {
        RefreshDesktopShortcut(state.mTitle.Text(), copy.Text());
        return;
    }
    ByteBuffer bytes;
    // The whole executable is read into memory and written out in one call; a read failure leaves
    // the copy untouched and logs nothing.
    if (!ReadWholeFile(self.Text(), bytes))
        return;
    if (WriteWholeFile(copy.Text(), bytes.Data(), bytes.Size()))
        RefreshDesktopShortcut(state.mTitle.Text(), copy.Text());
    else
        Trace(u"[MC] The executable could not be installed as %ls", copy.Text());
}

void LoadBossKey()
{
    LoadBossKeySettings(kBossKeySettingsFile);
}

} // namespace Nimbo
