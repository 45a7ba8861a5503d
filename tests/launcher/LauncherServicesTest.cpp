// The start-up services as a player's machine sees them: launcher.exe is
// started for real in a temporary starting folder with a test launcher.lua,
// and the test reads back what it left in the per-user folder, the data
// directory, the registry and on the desktop. Every name a run leaves outside
// its starting folder (application folder, registry value, shortcut) is
// unique to the run and removed afterwards. The self-check runs copies of
// launcher.exe signed at build time by a throw-away test CA
// (tests/launcher/sign-launcher.sh). The boss-key settings are read in
// process, where the loaded values can be seen.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DeploymentSettings.h"
#include "core/LauncherState.h"
#include "core/StartupServices.h"
#include "ui/FrameWindow.h"

#include "Platform/win32/CodeSignature.h"

namespace Nimbo
{
namespace
{

// ---- paths and files ----

std::wstring BinFolder()
{
    // n is the length written, so the path holds only the module name. The resize keeps everything
    // up to and including the last separator, so "C:\bin\tests.exe" becomes "C:\bin\".
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path;
}

std::wstring LauncherPath()
{
    // launcher.exe, the signed copies and the test CA are all looked for beside the test
    // executable.
    return BinFolder() + L"launcher.exe";
}

std::wstring ShellFolder(int id)
{
    // Zero-filled, so a failed lookup returns "".
    wchar_t path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, id, FALSE);
    return path;
}

std::wstring UniqueName(const wchar_t* stem)
{
    // The process id plus a per-process counter means calls in one run never repeat and separate
    // test processes do not collide.
    static int sNext = 0;
    return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(sNext++);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    // Opened with write sharing, so a file another process still has open for writing can be read.
    // A file that cannot be opened reads as "", which the tests compare against.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD got = 0;
    // Reads 64 KiB blocks until ReadFile fails or reports zero bytes at end of file.
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file, so an installed copy can be overwritten with a
    // shorter one. A failed ASSERT here returns only from this helper; the calling test goes on.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write a fixture file";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The UTF-16LE bytes of a text, without terminator.
std::string Utf16Bytes(const std::wstring& text)
{
    // wchar_t is two bytes on Windows, so this yields UTF-16LE with neither byte-order mark nor
    // terminator, the form install.inf is compared in.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    // Each non-ASCII unit becomes '?'. The names built here are ASCII, so the Lua scripts receive
    // them unchanged.
    for (wchar_t unit : text)
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

ULONGLONG WriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // Returns 0 for a missing file. The two halves form one 64-bit FILETIME, so equal values
    // across runs mean the file was not rewritten.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // Attributes are reset first so read-only or hidden entries, such as the hidden data
            // folder, can be deleted.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Depth-first: a folder's contents go before its RemoveDirectoryW, which removes empty
            // folders only.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

// A folder removed with everything in it afterwards.
class Folder
{
public:
    // A folder that already exists is kept and is still removed by the destructor.
    explicit Folder(std::wstring path) : mPath(std::move(path))
    {
        CreateDirectoryW(mPath.c_str(), nullptr);
    }
    // A fresh starting folder under the temporary folder; `stem` lets a test
    // choose words in its name.
    static Folder Start(const wchar_t* stem = L"nimbo-svc-start")
    {
        wchar_t temp[MAX_PATH];
        // GetTempPathW's result ends with a backslash, so the unique name is appended directly.
        GetTempPathW(MAX_PATH, temp);
        return Folder(std::wstring(temp) + UniqueName(stem));
    }
    // The moved-from path is cleared, so exactly one owner removes the tree.
    Folder(Folder&& other) noexcept : mPath(std::move(other.mPath))
    {
        other.mPath.clear();
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (!mPath.empty())
            RemoveTree(mPath);
    }
    const std::wstring& Path() const
    {
        return mPath;
    }
    std::wstring operator/(const std::wstring& name) const
    {
        return mPath + L"\\" + name;
    }

private:
    std::wstring mPath;
};

// An environment variable of this process (the launcher inherits it) for
// the life of the object.
class ScopedVariable
{
public:
    // Set in this process's environment, which the launcher inherits because RunLauncher passes no
    // environment block. The destructor deletes the variable (a null value removes it) rather than
    // restoring an earlier value.
    ScopedVariable(const wchar_t* name, const wchar_t* value) : mName(name)
    {
        SetEnvironmentVariableW(name, value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable()
    {
        SetEnvironmentVariableW(mName.c_str(), nullptr);
    }

private:
    std::wstring mName;
};

// ---- running launcher.exe ----

struct LauncherRun
{
    // finished stays false if the deadline passed. exitCode keeps 0xFFFFFFFF until it is read. The
    // saw* flags record what CloseWhatIsShown met during the run.
    bool finished = false;
    DWORD exitCode = 0xFFFFFFFF;
    DWORD processId = 0;
    bool sawLauncherWindow = false;
    bool sawMessageBox = false;
    bool sawExitQuestion = false;
    std::vector<std::wstring> debugOutput;
};

// The caption test scripts give the progress window (frame 6).
constexpr const wchar_t* kProgressCaption = L"nimbo-progress";

// Passed to the EnumWindows callback through its LPARAM; found receives the first match.
struct WindowSearch
{
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

HWND FindVisibleWindow(DWORD processId, const wchar_t* className)
{
    WindowSearch search{processId, className, nullptr};
    // The callback returns FALSE at the first match to stop the enumeration. Class names and
    // captions are read into 64-unit buffers, which is enough for the names compared here.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<WindowSearch*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            wchar_t caption[64] = {};
            GetWindowTextW(window, caption, 64);
            // The progress window goes by itself; closing it would end the run.
            if (owner == s->processId && IsWindowVisible(window) && std::wstring(name) == s->className &&
                std::wstring(caption) != kProgressCaption)
            {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Closes what the run shows: the launcher window as a player's Alt+F4 would,
// an error message box with its OK button.
void CloseWhatIsShown(LauncherRun& run)
{
    // WM_CLOSE asks the frame to close as Alt+F4 would. In passing self-check runs an exit
    // question is then expected, and it is answered on a later poll.
    if (HWND frame = FindVisibleWindow(run.processId, L"Nimbo Frame Window"))
    {
        run.sawLauncherWindow = true;
        PostMessageW(frame, WM_CLOSE, 0, 0);
    }
    // "#32770" is the window class of dialog boxes, message boxes included.
    if (HWND box = FindVisibleWindow(run.processId, L"#32770"))
    {
        // The exit question belongs to the launcher window (answered Yes);
        // an error message box has no owner.
        if (GetWindow(box, GW_OWNER) != nullptr)
        {
            run.sawExitQuestion = true;
            PostMessageW(box, WM_COMMAND, IDYES, 0);
            // One dialog is answered per poll; the next poll finds anything still shown.
            return;
        }
        run.sawMessageBox = true;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    // A length of zero or above 65536 units reads as nothing, which bounds the buffer sized from
    // the other process's figure.
    const size_t units = info.nDebugStringLength;
    if (units == 0 || units > 65536)
        return std::wstring();
    SIZE_T got = 0;
    if (info.fUnicode)
    {
        std::wstring text(units, L'\0');
        ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t), &got);
        // Trimmed to the units actually read.
        text.resize(got / sizeof(wchar_t));
        return text;
    }
    std::string bytes(units, '\0');
    ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), units, &got);
    // ANSI output is widened byte by byte.
    return std::wstring(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
}

// Starts `program` (launcher.exe unless given) in `folder` and waits until it
// ends, closing its windows as they appear. With `debug` the launcher runs
// under this process as its debugger, whose output the run collects.
LauncherRun RunLauncher(const std::wstring& folder, const std::wstring& program = LauncherPath(), bool debug = false)
{
    LauncherRun run;
    // The quotes keep a path with spaces as one argument. The working folder is the starting
    // folder, where the tests put launcher.lua.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // With DEBUG_ONLY_THIS_PROCESS this thread becomes the launcher's debugger, and
    // WaitForDebugEvent must then be called from this same thread, as the loop does.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, debug ? DEBUG_ONLY_THIS_PROCESS : 0,
                        nullptr, folder.c_str(), &startup, &process))
        return run;
    run.processId = process.dwProcessId;
    // A 60-second deadline polled every 200 ms. Each idle poll closes whatever the launcher shows,
    // so a run that waits on a window still ends.
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!run.finished && GetTickCount64() < deadline)
    {
        if (!debug)
        {
            if (WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0)
                run.finished = true;
            else
                CloseWhatIsShown(run);
            continue;
        }
        // Every event is answered by ContinueDebugEvent at the bottom of the loop; the launcher
        // stays suspended until then.
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 200))
        {
            CloseWhatIsShown(run);
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debugOutput.push_back(ReadDebugString(process.hProcess, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The initial breakpoint is continued. Any other exception is handed back as not
            // handled, so the launcher's own handling runs as it would without a debugger.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The image file handles these events deliver belong to the debugger and are closed
            // here.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.finished = true;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    // A run past the deadline is killed with exit code 99, and finished stays false for the tests
    // to assert on.
    if (!run.finished)
        TerminateProcess(process.hProcess, 99);
    // Waits up to 5 s for the process to end before its exit code is read.
    WaitForSingleObject(process.hProcess, 5000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// ---- one launcher application ----

// The names one test's launcher script uses, unique to the test, and the
// places the launcher derives from them; everything they name outside the
// starting folder is removed at the end.
class TestApplication
{
public:
    // Three unique names: appName picks the per-user folder, fileName names the installed copy,
    // and title names the shortcut and the Run registry value.
    TestApplication()
        : mAppName(UniqueName(L"nimbo-svc-app")), mFileName(UniqueName(L"nimbo-svc-exe")),
          mTitle(UniqueName(L"nimbo-svc-title"))
    {
    }
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;
    // Removes each place outside the starting folder that a run may have touched, even if the test
    // stopped early.
    ~TestApplication()
    {
        RemoveTree(PerUserFolder());
        DeleteFileW(Shortcut(mTitle).c_str());
        for (const std::wstring& link : mExtraLinks)
            DeleteFileW(link.c_str());
        HKEY run = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                          &run) == ERROR_SUCCESS)
        {
            RegDeleteValueW(run, mTitle.c_str());
            RegCloseKey(run);
        }
    }

    // The script header that names the application; `more` follows it.
    std::string Script(const std::string& more = "") const
    {
        // The names go into single-quoted Lua strings; they are ASCII and hold no quotes or
        // backslashes.
        return "_launcher.appName = '" + Narrow(mAppName) + "'\n_launcher.fileName = '" + Narrow(mFileName) +
               "'\n_launcher.title = '" + Narrow(mTitle) + "'\n" + more;
    }

    std::wstring PerUserFolder() const
    {
        // The per-user folder is <profile>\nimbo\<appName>.
        return ShellFolder(CSIDL_PROFILE) + L"\\nimbo\\" + mAppName;
    }
    std::wstring InstallInfo() const
    {
        return PerUserFolder() + L"\\install.inf";
    }
    std::wstring InstalledCopyIn(const std::wstring& folder) const
    {
        // The installed copy is <fileName>.exe inside the data directory.
        return folder + L"\\" + mFileName + L".exe";
    }
    std::wstring Shortcut(const std::wstring& name) const
    {
        return ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\" + name + L".lnk";
    }
    // A desktop link the test expects, removed afterwards.
    std::wstring ExpectLink(const std::wstring& name)
    {
        mExtraLinks.push_back(Shortcut(name));
        return mExtraLinks.back();
    }

    const std::wstring mAppName;
    const std::wstring mFileName;
    const std::wstring mTitle;

private:
    std::vector<std::wstring> mExtraLinks;
};

// Where the launcher installed its copy, i.e. which folder it used as data
// directory; "" when no copy was found in any of the candidates.
std::wstring DataDirectoryUsed(const TestApplication& app, const std::vector<std::wstring>& candidates)
{
    // The first candidate holding the copy wins, so the order of the candidates decides when more
    // than one holds it.
    for (const std::wstring& folder : candidates)
        if (Exists(app.InstalledCopyIn(folder)))
            return folder;
    return std::wstring();
}

// ---- data directory ----

struct DataDirectoryCase
{
    const char* name;
    const wchar_t* startStem; // words in the starting folder's name
    bool dataSubfolder;       // the starting folder has "data"
    bool staleInstallInfo;    // install.inf names a folder that is gone
    bool expectAdoption;      // start\data becomes the data directory
};

class DataDirectoryRule : public ::testing::TestWithParam<DataDirectoryCase>
{
};

// The launcher starts twice in the same folder, and the choice must hold on the second start too,
// when the copy and install.inf from the first start exist.
TEST_P(DataDirectoryRule, ChoosesTheFolderAndRecordsAnAdoptedOne)
{
    const DataDirectoryCase& c = GetParam();
    TestApplication app;
    Folder start = Folder::Start(c.startStem);
    WriteBytes(start / L"launcher.lua", app.Script());
    if (c.dataSubfolder)
        CreateDirectoryW((start / L"data").c_str(), nullptr);
    // The stale install.inf names a folder that is never made, written as UTF-16LE without a
    // byte-order mark.
    const std::string staleText = Utf16Bytes(start / L"moved-away");
    if (c.staleInstallInfo)
    {
        SHCreateDirectoryExW(nullptr, app.PerUserFolder().c_str(), nullptr);
        WriteBytes(app.InstallInfo(), staleText);
    }

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first start" : "second start");
        LauncherRun run = RunLauncher(start.Path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        // Either the adopted start\data or the per-user folder; the starting folder itself is also
        // a candidate and must not win.
        const std::wstring expected = c.expectAdoption ? start / L"data" : app.PerUserFolder();
        EXPECT_EQ(DataDirectoryUsed(app, {start / L"data", app.PerUserFolder(), start.Path()}), expected);
        if (c.expectAdoption)
        {
            // After adoption install.inf records start\data.
            EXPECT_EQ(ReadBytes(app.InstallInfo()), Utf16Bytes(start / L"data")); // no BOM, no terminator
        }
        else if (c.staleInstallInfo)
        {
            // A stale install.inf is left exactly as it was.
            EXPECT_EQ(ReadBytes(app.InstallInfo()), staleText);
        }
        else
        {
            EXPECT_FALSE(Exists(app.InstallInfo()));
        }
    }
    // Without a data subfolder, none is created in the starting folder.
    if (!c.dataSubfolder)
    {
        EXPECT_FALSE(Exists(start / L"data"));
    }
}

// The stems put "Program" or "WINDOWS" into the starting path, where start\data is not adopted. A
// stale install.inf blocks adoption even when the folder exists.
INSTANTIATE_TEST_SUITE_P(
    LauncherServices, DataDirectoryRule,
    ::testing::Values(DataDirectoryCase{"NoDataFolder", L"nimbo-svc-start", false, false, false},
                      DataDirectoryCase{"DataFolderAdopted", L"nimbo-svc-start", true, false, true},
                      DataDirectoryCase{"ProgramInPathIgnoresData", L"nimbo-svc-MyProgramGames", true, false, false},
                      DataDirectoryCase{"WindowsInPathIgnoresData", L"nimbo-svc-WINDOWS-copy", true, false, false},
                      DataDirectoryCase{"StaleInstallInfoIgnored", L"nimbo-svc-start", true, true, false}),
    [](const ::testing::TestParamInfo<DataDirectoryCase>& info) { return std::string(info.param.name); });

// useCurrentPath makes start\data the data directory with the hidden attribute and installs the
// copy there. The per-user folder is never created.
TEST(LauncherServices, UseCurrentPathEntersTheHiddenDataFolderAndLeavesThePerUserFolderAlone)
{
    TestApplication app;
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", app.Script("_launcher.useCurrentPath = true\n"));
    LauncherRun run = RunLauncher(start.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_TRUE(IsFolder(start / L"data"));
    EXPECT_TRUE(GetFileAttributesW((start / L"data").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(Exists(app.InstalledCopyIn(start / L"data")));
    EXPECT_FALSE(Exists(app.PerUserFolder()));
}

// ---- installed copy ----

TEST(LauncherServices, InstalledCopyIsWrittenOnceAndReplacedOnlyWhenItDiffers)
{
    // Three runs: the first installs a byte-identical copy, the second must not rewrite it, and
    // the third must replace a copy cut to half its length.
    TestApplication app;
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", app.Script());
    const std::wstring copy = app.InstalledCopyIn(app.PerUserFolder());
    const std::string launcher = ReadBytes(LauncherPath());
    ASSERT_FALSE(launcher.empty());

    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    ASSERT_EQ(ReadBytes(copy), launcher);
    const ULONGLONG firstWrite = WriteTime(copy);

    // The pause gives a rewrite a later write time than the first one.
    Sleep(50);
    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    EXPECT_EQ(WriteTime(copy), firstWrite) << "an identical copy was written again";

    // A damaged copy (here: a different, shorter file) is replaced.
    WriteBytes(copy, launcher.substr(0, launcher.size() / 2));
    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    EXPECT_EQ(ReadBytes(copy), launcher);
}

TEST(LauncherServices, WithoutAFileNameNothingIsInstalled)
{
    TestApplication app;
    Folder start = Folder::Start();
    // Written by hand because app.Script() would set a file name.
    WriteBytes(start / L"launcher.lua",
               "_launcher.appName = '" + Narrow(app.mAppName) + "'\n_launcher.fileName = ''\n");
    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    // The per-user folder is still made, but no copy named just ".exe" appears.
    EXPECT_TRUE(IsFolder(app.PerUserFolder()));
    EXPECT_FALSE(Exists(app.PerUserFolder() + L"\\.exe"));
}

// ---- shortcuts ----

struct LinkFacts
{
    bool read = false;
    std::wstring target;
    std::wstring workingFolder;
    std::wstring icon;
};

// Reads a .lnk through the shell-link COM object, so COM must be initialised on the thread
// (ShortcutTest does this). read is true only when the file loads and GetPath succeeds.
// SLGP_RAWPATH returns the stored path without expanding environment strings.
LinkFacts ReadLink(const std::wstring& path)
{
    LinkFacts facts;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return facts;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
    {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)))
        {
            wchar_t text[MAX_PATH] = {};
            int index = 0;
            facts.read = SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH));
            facts.target = text;
            text[0] = 0;
            link->GetWorkingDirectory(text, MAX_PATH);
            facts.workingFolder = text;
            text[0] = 0;
            link->GetIconLocation(text, MAX_PATH, &index);
            facts.icon = text;
        }
        file->Release();
    }
    link->Release();
    return facts;
}

class ShortcutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CoInitializeEx also succeeds with S_FALSE when COM is already initialised, and that case
        // needs a matching CoUninitialize as well.
        mCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    void TearDown() override
    {
        if (mCom)
            CoUninitialize();
    }
    bool mCom = false;
};

TEST_F(ShortcutTest, CreateShortcutWritesTheLinkNowAndTheInstalledCopyGetsItsOwn)
{
    TestApplication app;
    Folder start = Folder::Start();
    // In the C++ literal "\\\\" is two backslashes, which Lua reads as one, so the script passes
    // somewhere\<name>.ext.
    const std::wstring linkName = UniqueName(L"nimbo-svc-link");
    // Folder part and extension of the name are dropped.
    WriteBytes(start / L"launcher.lua",
               app.Script("_launcher:createShortcut('somewhere\\\\" + Narrow(linkName) + ".ext')\n"));
    // Registered for removal before the run, so the link is deleted even if an assertion stops the
    // test.
    const std::wstring scriptLink = app.ExpectLink(linkName);
    LauncherRun run = RunLauncher(start.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);

    // Made while the script ran: to the running program, working folder the
    // data directory as the script saw it.
    LinkFacts now = ReadLink(scriptLink);
    ASSERT_TRUE(now.read) << "no shortcut " << Narrow(scriptLink);
    EXPECT_EQ(now.target, LauncherPath());
    EXPECT_EQ(now.workingFolder, app.PerUserFolder());
    EXPECT_EQ(now.icon, LauncherPath());

    // Refreshed after the copy was installed: named after the title, to the
    // installed copy.
    LinkFacts installed = ReadLink(app.Shortcut(app.mTitle));
    ASSERT_TRUE(installed.read);
    EXPECT_EQ(installed.target, app.InstalledCopyIn(app.PerUserFolder()));
    EXPECT_EQ(installed.workingFolder, app.PerUserFolder());
}

TEST_F(ShortcutTest, AnEmptyNameUsesTheApplicationName)
{
    TestApplication app;
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", app.Script("_launcher:createShortcut('')\n"));
    // An empty name gives a link named after appName.
    const std::wstring link = app.ExpectLink(app.mAppName);
    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    EXPECT_EQ(ReadLink(link).target, LauncherPath());
}

// Without createShortcut no title-named shortcut appears, although the copy is installed.
TEST_F(ShortcutTest, NoShortcutUnlessTheScriptAskedForOne)
{
    TestApplication app;
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", app.Script());
    ASSERT_TRUE(RunLauncher(start.Path()).finished);
    EXPECT_TRUE(Exists(app.InstalledCopyIn(app.PerUserFolder())));
    EXPECT_FALSE(Exists(app.Shortcut(app.mTitle)));
}

// The installed copy is started itself. It keeps the write time it was given here, and no
// title-named shortcut appears. ExpectLink only registers the appName link for removal.
TEST_F(ShortcutTest, TheInstalledCopyItselfNeitherCopiesNorRefreshesTheShortcut)
{
    TestApplication app;
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", app.Script("_launcher:createShortcut('')\n"));
    app.ExpectLink(app.mAppName);
    const std::wstring copy = app.InstalledCopyIn(app.PerUserFolder());
    SHCreateDirectoryExW(nullptr, app.PerUserFolder().c_str(), nullptr);
    // FALSE allows an existing file to be overwritten.
    ASSERT_TRUE(CopyFileW(LauncherPath().c_str(), copy.c_str(), FALSE));
    const ULONGLONG written = WriteTime(copy);

    LauncherRun run = RunLauncher(start.Path(), copy);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(WriteTime(copy), written);
    EXPECT_FALSE(Exists(app.Shortcut(app.mTitle)));
}

// ---- migration ----

class Migration : public ::testing::Test
{
protected:
    // The files a launcher started from the protected-mode copy of its data
    // directory finds there.
    void WriteMigratedFiles(const std::wstring& folder)
    {
        // Each file holds its own name plus a marker, so a moved file can be told from any other.
        for (const std::wstring& name : MigratedNames())
            WriteBytes(folder + L"\\" + name, Narrow(name) + " from the protected-mode folder");
    }
    std::vector<std::wstring> MigratedNames() const
    {
        return {L"nimbo3d.lod", L"nimbo3d.fob", mApp.mAppName + L".foc", mApp.mAppName + L".fod"};
    }
    std::string Script() const
    {
        // Frame 6 gets the progress caption, which CloseWhatIsShown leaves open.
        return mApp.Script("_launcher:newFrameWin(6, '" + Narrow(kProgressCaption) + "', 0, 0, 200, 40, 1)\n");
    }

    TestApplication mApp;
};

TEST_F(Migration, StartedFromTheProtectedModeCopyMovesItsFilesIntoTheDataDirectory)
{
    // <profile>\AppData\Local\...\Virtualized\<data directory without the
    // drive's colon>.
    const std::wstring data = mApp.PerUserFolder();
    // At least "C:\", so the drive letter and the colon can be cut.
    ASSERT_GE(data.size(), 3u);
    const std::wstring virtualizedRoot =
        ShellFolder(CSIDL_PROFILE) + L"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Virtualized";
    // The first character is kept and the colon at index 1 dropped, so "C:\Users\x\nimbo\app" maps
    // to Virtualized\C\Users\x\nimbo\app.
    const std::wstring virtualized = virtualizedRoot + L"\\" + data.substr(0, 1) + data.substr(2);
    // Afterwards the loop below walks up one level at a time to just below the root.
    // RemoveDirectoryW fails on folders that are not empty, so folders holding other content stay.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, virtualized.c_str(), nullptr), ERROR_SUCCESS);
    {
        // Folder takes over the existing path; its destructor removes only the start folder and
        // its contents.
        Folder start(virtualized); // removed at the end of this block
        WriteBytes(start / L"launcher.lua", Script());
        WriteMigratedFiles(start.Path());

        LauncherRun run = RunLauncher(start.Path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(run.sawLauncherWindow);
        // Each file reaches the data directory with its contents intact, and the copy is installed
        // there as well.
        for (const std::wstring& name : MigratedNames())
            EXPECT_EQ(ReadBytes(data + L"\\" + name), Narrow(name) + " from the protected-mode folder") << Narrow(name);
        EXPECT_EQ(ReadBytes(mApp.InstalledCopyIn(data)), ReadBytes(LauncherPath()));
    }
    // The folders above the start folder that this test made go again.
    for (std::wstring folder = virtualized.substr(0, virtualized.find_last_of(L'\\'));
         folder.size() > virtualizedRoot.size(); folder = folder.substr(0, folder.find_last_of(L'\\')))
        RemoveDirectoryW(folder.c_str());
}

// The same files in an ordinary starting folder are not moved, though the copy is still installed.
TEST_F(Migration, StartedFromAnyOtherFolderMovesNothing)
{
    Folder start = Folder::Start();
    WriteBytes(start / L"launcher.lua", Script());
    WriteMigratedFiles(start.Path());
    LauncherRun run = RunLauncher(start.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    for (const std::wstring& name : MigratedNames())
        EXPECT_FALSE(Exists(mApp.PerUserFolder() + L"\\" + name)) << Narrow(name);
    EXPECT_TRUE(Exists(mApp.InstalledCopyIn(mApp.PerUserFolder())));
}

// ---- autostart ----

TEST(LauncherServices, AutoStartStoresTheQuotedProgramAndOneBlankUnderTheTitle)
{
    TestApplication app;
    // One application is used for both rounds; without appAutoStart, no Run value may exist.
    for (bool autoStart : {false, true})
    {
        SCOPED_TRACE(autoStart ? "appAutoStart" : "no appAutoStart");
        Folder start = Folder::Start();
        WriteBytes(start / L"launcher.lua", app.Script(autoStart ? "_launcher.appAutoStart = true\n" : ""));
        ASSERT_TRUE(RunLauncher(start.Path()).finished);
        wchar_t value[1024] = {};
        // The size is in bytes, as RegGetValueW expects.
        DWORD size = sizeof value;
        DWORD type = 0;
        const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                            app.mTitle.c_str(), RRF_RT_ANY, &type, value, &size);
        if (!autoStart)
        {
            EXPECT_NE(status, ERROR_SUCCESS);
            continue;
        }
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The value is the quoted launcher path followed by exactly one space.
        EXPECT_EQ(std::wstring(value), L"\"" + LauncherPath() + L"\" ");
    }
}

// ---- logging switch ----

struct LogSwitchCase
{
    const char* name;
    std::string mcCfg;
    const wchar_t* debugVariable; // "[NIMBO-DEBUG]", null: not set
    bool underDebugger;
    bool expectFiles;
};

class LogSwitch : public ::testing::TestWithParam<LogSwitchCase>
{
};

TEST_P(LogSwitch, OpensTheTwoLogFilesNamedWithTheProcessIdOnlyWhenAsked)
{
    const LogSwitchCase& c = GetParam();
    TestApplication app;
    Folder start = Folder::Start();
    // useCurrentPath puts the data directory at start\data, where mc.cfg is read and logs are
    // written. The folder is made first so mc.cfg can be placed in it.
    WriteBytes(start / L"launcher.lua", app.Script("_launcher.useCurrentPath = true\n"));
    CreateDirectoryW((start / L"data").c_str(), nullptr);
    WriteBytes(start / L"data\\mc.cfg", c.mcCfg);
    std::unique_ptr<ScopedVariable> debugVariable;
    if (c.debugVariable != nullptr)
        debugVariable = std::make_unique<ScopedVariable>(L"[NIMBO-DEBUG]", c.debugVariable);

    LauncherRun run = RunLauncher(start.Path(), LauncherPath(), c.underDebugger);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    // The logs are launcher-mc<pid>-[Trace].log and launcher-mc<pid>-[Error].log in the data
    // folder, with the pid from CreateProcessW.
    const std::wstring stem = start / (L"data\\launcher-mc" + std::to_wstring(run.processId) + L"-");
    const std::wstring trace = stem + L"[Trace].log";
    const std::wstring error = stem + L"[Error].log";
    EXPECT_EQ(Exists(trace), c.expectFiles);
    EXPECT_EQ(Exists(error), c.expectFiles);
    if (!c.expectFiles)
        return;
    // UTF-16 text after the byte-order mark, lines of the launcher in it.
    const std::string traceBytes = ReadBytes(trace);
    ASSERT_GE(traceBytes.size(), 2u);
    // FF FE is the UTF-16LE byte-order mark. An even size and a UTF-16LE "[MC]" show the text
    // after it is UTF-16 too.
    EXPECT_EQ(traceBytes.substr(0, 2), std::string("\xFF\xFE"));
    EXPECT_EQ(traceBytes.size() % 2, 0u);
    EXPECT_NE(traceBytes.find(Utf16Bytes(L"[MC]")), std::string::npos);
    EXPECT_EQ(ReadBytes(error).substr(0, 2), std::string("\xFF\xFE"));
}

// mclog counts only as the first non-blank line, leading spaces allowed, in lower case only; a
// UTF-16 file with its mark also works. [NIMBO-DEBUG] set to exactly YES gives no files while
// "yes" still does, and a run under a debugger gives none.
INSTANTIATE_TEST_SUITE_P(
    LauncherServices, LogSwitch,
    ::testing::Values(LogSwitchCase{"FirstLine", "mclog\r\n", nullptr, false, true},
                      LogSwitchCase{"AfterBlankLines", "\r\n\r\n   mclog noautoupgrade\r\n", nullptr, false, true},
                      LogSwitchCase{"Utf16WithMark", std::string("\xFF\xFEm\0c\0l\0o\0g\0", 12), nullptr, false, true},
                      LogSwitchCase{"SecondLine", "other\r\nmclog\r\n", nullptr, false, false},
                      LogSwitchCase{"UpperCase", "MCLOG\r\n", nullptr, false, false},
                      LogSwitchCase{"OnlyBlankLines", "\r\n\r\n\n\n", nullptr, false, false},
                      LogSwitchCase{"EmptyFile", "", nullptr, false, false},
                      LogSwitchCase{"ConsoleForExactlyYES", "mclog", L"YES", false, false},
                      LogSwitchCase{"FilesForLowerCaseYes", "mclog", L"yes", false, true},
                      LogSwitchCase{"NotUnderADebugger", "mclog", nullptr, true, false}),
    [](const ::testing::TestParamInfo<LogSwitchCase>& info) { return std::string(info.param.name); });

// ---- self-check ----

// Trusts the build's test CA while it lives, so that the signed copies'
// signatures verify.
class TrustedTestRoot
{
public:
    // Adds the test CA from launcher-test-ca.der beside the tests to the current user's Root
    // store. A missing or empty file leaves Trusted() false.
    TrustedTestRoot()
    {
        const std::string certificate = ReadBytes(BinFolder() + L"launcher-test-ca.der");
        if (certificate.empty())
            return;
        mStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (mStore != nullptr)
            CertAddEncodedCertificateToStore(mStore, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(certificate.data()),
                                             static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_NEW, &mAdded);
    }
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
    ~TrustedTestRoot()
    {
        // Only the certificate this object added is deleted; the call also frees that context.
        if (mAdded != nullptr)
            CertDeleteCertificateFromStore(mAdded);
        if (mStore != nullptr)
            CertCloseStore(mStore, 0);
    }
    bool Trusted() const
    {
        return mAdded != nullptr;
    }

private:
    HCERTSTORE mStore = nullptr;
    PCCERT_CONTEXT mAdded = nullptr;
};

enum class Program
{
    Unsigned,
    AcceptedSigner,
    OtherSigner,
};

struct SelfCheckCase
{
    const char* name;
    Program program;
    bool deploymentRun; // "[NIMBO-DEVELOPMENT]" = 0: behave as a deployment build
    bool passes;
};

class SelfCheck : public ::testing::TestWithParam<SelfCheckCase>
{
};

TEST_P(SelfCheck, RunsOnlyWithAnAcceptedSignatureOrUnsignedInADevelopmentBuild)
{
    const SelfCheckCase& c = GetParam();
    TrustedTestRoot root;
    ASSERT_TRUE(root.Trusted()) << "launcher-test-ca.der missing next to the tests (sign-launcher.sh)";
    Folder start = Folder::Start();
    // "script ran" is expected in every case, failing ones included.
    WriteBytes(start / L"launcher.lua", "print('script ran')");
    // The accepted signers are given as a '|'-separated list.
    ScopedVariable signers(L"[NIMBO-SIGNERS]", L"Someone Else|Nimbo Test Signer");
    std::unique_ptr<ScopedVariable> deployment;
    if (c.deploymentRun)
        deployment = std::make_unique<ScopedVariable>(L"[NIMBO-DEVELOPMENT]", L"0");

    std::wstring program = LauncherPath();
    switch (c.program)
    {
    case Program::Unsigned:
        break;
    case Program::AcceptedSigner:
        program = BinFolder() + L"launcher-accepted.exe";
        break;
    case Program::OtherSigner:
        program = BinFolder() + L"launcher-other.exe";
        break;
    }
    ASSERT_TRUE(Exists(program)) << Narrow(program);

    // Runs under this process as debugger so the launcher's debug output is collected.
    LauncherRun run = RunLauncher(start.Path(), program, true);
    ASSERT_TRUE(run.finished);
    std::wstring output;
    for (const std::wstring& piece : run.debugOutput)
        output += piece;
    EXPECT_NE(output.find(L"script ran"), std::wstring::npos);
    if (c.passes)
    {
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(run.sawLauncherWindow);
        EXPECT_TRUE(run.sawExitQuestion);
        EXPECT_FALSE(run.sawMessageBox);
        EXPECT_EQ(output.find(L"[MC] Self-check failed"), std::wstring::npos);
    }
    else
    {
        // A failing check ends with exit code 1 after a message box, with no launcher window
        // shown.
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_TRUE(run.sawMessageBox);
        EXPECT_FALSE(run.sawLauncherWindow);
        EXPECT_NE(output.find(L"[MC] Self-check failed"), std::wstring::npos);
        // Ended before the data directory was entered.
        EXPECT_FALSE(Exists(start / L"data"));
    }
}

// The accepted signer passes in a deployment run. The other signer fails in either build, and an
// unsigned file passes only in a development build.
INSTANTIATE_TEST_SUITE_P(
    LauncherServices, SelfCheck,
    ::testing::Values(SelfCheckCase{"AcceptedSigner", Program::AcceptedSigner, true, true},
                      SelfCheckCase{"OtherSigner", Program::OtherSigner, true, false},
                      SelfCheckCase{"OtherSignerInDevelopmentBuild", Program::OtherSigner, false, false},
                      SelfCheckCase{"UnsignedInDeploymentRun", Program::Unsigned, true, false},
                      SelfCheckCase{"UnsignedInDevelopmentBuild", Program::Unsigned, false, true}),
    [](const ::testing::TestParamInfo<SelfCheckCase>& info) { return std::string(info.param.name); });

// Wine's trust call accepts every file, so what the rule makes of each answer
// of the system verification is checked in process, through the trust-call
// seam, on the same executables.
long sTrustAnswer = 0;
// Installed as the trust call through SetVerifyTrustFunction; it answers every call with
// sTrustAnswer for the current case.
long AnswerTrust(void*, void*, void*)
{
    return sTrustAnswer;
}

TEST(SelfCheckRule, FollowsTheVerificationVerdictAndTheSignerList)
{
    DeploymentSettings deployment;
    // The list splits at '|' and blanks around each name are trimmed, giving two signers.
    deployment.mAcceptedSigners = ParseSignerList(u" Someone Else | Nimbo Test Signer ");
    deployment.mDevelopmentBuild = false;
    // A copy of deployment that differs only in mDevelopmentBuild.
    DeploymentSettings development = deployment;
    development.mDevelopmentBuild = true;
    ASSERT_EQ(deployment.mAcceptedSigners.size(), 2u);

    const std::wstring accepted = BinFolder() + L"launcher-accepted.exe";
    const std::wstring other = BinFolder() + L"launcher-other.exe";
    const std::wstring unsigned_ = LauncherPath();
    struct Case
    {
        const char* name;
        std::wstring program;
        long trustAnswer;
        const DeploymentSettings* settings;
        bool passes;
    };
    // A file passes only with an accepted signer and a zero verdict, or unsigned with
    // TRUST_E_NOSIGNATURE in a development build. A bad digest or untrusted root fails even in
    // development, and so does a missing file.
    const Case cases[] = {
        {"accepted signer, verifies", accepted, 0, &deployment, true},
        {"accepted signer, digest mismatch", accepted, static_cast<long>(TRUST_E_BAD_DIGEST), &deployment, false},
        {"accepted signer, untrusted root", accepted, static_cast<long>(CERT_E_UNTRUSTEDROOT), &development, false},
        {"other signer, verifies", other, 0, &development, false},
        // The verdict alone never lets an unsigned file through.
        {"unsigned, verification says yes", unsigned_, 0, &deployment, false},
        {"unsigned, development build", unsigned_, static_cast<long>(TRUST_E_NOSIGNATURE), &development, true},
        {"missing file, deployment build", BinFolder() + L"no-such-launcher.exe", 0, &deployment, false},
    };
    // The previous function is restored after the loop; non-fatal EXPECTs let the loop finish and
    // reach the restore.
    const VerifyTrustFunction previous = SetVerifyTrustFunction(&AnswerTrust);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sTrustAnswer = c.trustAnswer;
        WideString reason;
        const WideString path(reinterpret_cast<const _char*>(c.program.c_str()));
        EXPECT_EQ(ExecutablePassesSelfCheck(path.Text(), *c.settings, &reason), c.passes);
        // reason is filled exactly when the check fails.
        EXPECT_EQ(reason.IsEmpty(), c.passes);
    }
    // An empty path fails even in a development build, and a null reason pointer is accepted.
    EXPECT_FALSE(ExecutablePassesSelfCheck(u"", development, _null));
    SetVerifyTrustFunction(previous);
}

// ---- boss-key settings (in process) ----

class BossKeySettings : public ::testing::Test
{
protected:
    // LoadBossKey reads mcconfig.ini from the current directory, so each test moves into a fresh
    // folder and clears both values.
    void SetUp() override
    {
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        mPrevious = current;
        SetCurrentDirectoryW(mFolder.Path().c_str());
        GetLauncherUiState().mBossHotkey = 0;
        GetLauncherUiState().mBossEnabled = false;
    }
    void TearDown() override
    {
        // Restored in TearDown, which runs before mFolder's destructor, because a folder cannot be
        // removed while it is the current directory.
        SetCurrentDirectoryW(mPrevious.c_str());
    }
    // Made when the fixture is constructed, before SetUp enters it.
    Folder mFolder = Folder::Start(L"nimbo-svc-boss");
    std::wstring mPrevious;
};

// From the cases: the first two bytes, little-endian, give the hotkey word (41 03 gives 0x0341).
// Byte four enables it when not zero, 0x80 included. Bytes past eight are ignored, and files
// shorter than eight bytes change nothing.
TEST_F(BossKeySettings, EightBytesGiveTheHotkeyWordAndTheEnabledByte)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        _word hotkey;
        bool enabled;
    };
    const Case cases[] = {
        {"exactly eight", std::string("\x41\x03\x00\x00\x01\x00\x00\x00", 8), 0x0341, true},
        {"longer file, enabled byte 0", std::string("\x70\x06\x00\x00\x00\x09\x09\x09\x09\x09", 10), 0x0670, false},
        {"any non-zero byte enables", std::string("\x20\x02\x00\x00\x80\x00\x00\x00", 8), 0x0220, true},
        {"seven bytes are ignored", std::string("\x41\x03\x00\x00\x01\x00\x00", 7), 0, false},
        {"empty file is ignored", std::string(), 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case so an ignored file reads back zero and false.
        GetLauncherUiState().mBossHotkey = 0;
        GetLauncherUiState().mBossEnabled = false;
        WriteBytes(mFolder / L"mcconfig.ini", c.bytes);
        LoadBossKey();
        EXPECT_EQ(GetLauncherUiState().mBossHotkey, c.hotkey);
        EXPECT_EQ(GetLauncherUiState().mBossEnabled, c.enabled);
    }
}

TEST_F(BossKeySettings, AMissingOrUnreadableFileKeepsTheValues)
{
    GetLauncherUiState().mBossHotkey = 0x0241;
    GetLauncherUiState().mBossEnabled = true;
    LoadBossKey(); // no file
    EXPECT_EQ(GetLauncherUiState().mBossHotkey, 0x0241);
    EXPECT_TRUE(GetLauncherUiState().mBossEnabled);
    // A folder named mcconfig.ini cannot be read as a file, so it counts as a missing one and the
    // values stay.
    CreateDirectoryW((mFolder / L"mcconfig.ini").c_str(), nullptr); // a folder of that name
    LoadBossKey();
    EXPECT_EQ(GetLauncherUiState().mBossHotkey, 0x0241);
    EXPECT_TRUE(GetLauncherUiState().mBossEnabled);
}

} // namespace
} // namespace Nimbo
