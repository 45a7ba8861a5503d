// Runs launcher.exe as a child process under a debug loop, in a temporary
// starting folder with test scripts, collecting what it writes to the
// debugger output; checks its exit code, what it leaves in the folder and its
// embedded resources. The launcher window is closed by a WM_CLOSE as a
// player's Alt+F4 would.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Memory.h"

namespace
{

// Cuts the running executable's full path after its last backslash or slash and keeps that
// separator, so names can be appended directly. If the path has no separator, npos + 1 wraps to 0
// and the result is empty.
std::wstring BinFolder()
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path;
}

std::wstring LauncherPath()
{
    return BinFolder() + L"launcher.exe";
}

struct ChildRun
{
    // Stays 0xFFFFFFFF unless an exit event is read. That happens when the process could not be
    // started or was terminated at the deadline.
    DWORD exitCode = 0xFFFFFFFF;
    // One entry per debug string event, in arrival order. A single logged line can span several
    // entries, such as a prefix, the message and a line break.
    std::vector<std::wstring> debugOutput;
    bool finished = false;
    bool closedWindow = false;
    bool answeredQuestion = false;

    // The debugger output as one text.
    std::wstring Text() const
    {
        std::wstring all;
        for (const std::wstring& piece : debugOutput)
            all += piece;
        return all;
    }
    bool Says(const std::wstring& text) const
    {
        // Matches across entry boundaries, because it searches the joined text rather than each
        // piece.
        return Text().find(text) != std::wstring::npos;
    }
};

// Reads a debug string from the child: narrow (DBG_PRINTEXCEPTION_C) or wide.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t units = info.nDebugStringLength;
    // Empty or over-long (more than 65536 units) requests are skipped rather than read from the
    // child.
    if (units == 0 || units > 65536)
        return std::wstring();
    if (info.fUnicode)
    {
        std::wstring text(units, L'\0');
        SIZE_T got = 0;
        ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t), &got);
        // Keeps only what ReadProcessMemory actually copied, so a partial read gives a shorter
        // string. Trailing terminators are then stripped.
        text.resize(got / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return text;
    }
    std::string bytes(units, '\0');
    SIZE_T got = 0;
    ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), units, &got);
    bytes.resize(got);
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    // Two-pass conversion from the ANSI code page: the first call only measures the wide length
    // and the second fills a buffer of exactly that size.
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    std::wstring text(wide, L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), text.data(), wide);
    return text;
}

// The child's visible window of `className`, if it shows one.
HWND FindVisibleWindow(DWORD processId, const wchar_t* className)
{
    struct Search
    {
        DWORD processId;
        const wchar_t* className;
        HWND found;
    } search{processId, className, nullptr};
    // The callback returns FALSE at the first match, which stops the enumeration, so only the
    // first matching top-level window is returned.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // Class names longer than 63 characters are truncated, so they can never equal the
            // wanted name.
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == s->processId && IsWindowVisible(window) && std::wstring(name) == s->className)
            {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The child's visible launcher window, if it shows one.
HWND FindVisibleFrame(DWORD processId)
{
    return FindVisibleWindow(processId, L"Nimbo Frame Window");
}

// The child's open message box (the exit question), if it shows one.
HWND FindMessageBox(DWORD processId)
{
    return FindVisibleWindow(processId, L"#32770");
}

// Starts launcher.exe in `folder` and debugs it until it exits. A visible
// launcher window is closed once it has been seen for `closeAfterMs`.
ChildRun RunUnderDebugger(const std::wstring& arguments, const std::wstring& folder, DWORD timeoutMs,
                          DWORD closeAfterMs = 300)
{
    ChildRun run;
    // Quoting the path keeps a folder with spaces in one argument. The arguments follow after one
    // space, so an empty argument string leaves a trailing space.
    std::wstring commandLine = L"\"" + LauncherPath() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // DEBUG_ONLY_THIS_PROCESS debugs the launcher but not processes it starts. If creation fails,
    // the caller gets a run with finished false.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return run;

    // GetTickCount64 does not wrap, so the deadline compare stays valid for long timeouts.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    ULONGLONG seenAt = 0;
    while (GetTickCount64() < deadline)
    {
        DEBUG_EVENT event = {};
        // The 100 ms wait doubles as a polling interval: whenever no debug event arrives, the
        // child's windows are inspected.
        if (!WaitForDebugEvent(&event, 100))
        {
            // Closing the launcher window asks whether to leave: yes.
            if (HWND question = FindMessageBox(process.dwProcessId))
            {
                PostMessageW(question, WM_COMMAND, IDYES, 0);
                run.answeredQuestion = true;
                continue;
            }
            HWND frame = FindVisibleFrame(process.dwProcessId);
            // seenAt marks the first poll that found the frame. With closeAfterMs 300 and the
            // frame first seen at tick T, WM_CLOSE is posted at the first quiet poll at or after T
            // + 300.
            if (frame != nullptr && seenAt == 0)
                seenAt = GetTickCount64();
            if (frame != nullptr && GetTickCount64() - seenAt >= closeAfterMs)
            {
                PostMessageW(frame, WM_CLOSE, 0, 0);
                run.closedWindow = true;
                seenAt = GetTickCount64() + 5000; // once, unless it stays up
            }
            continue;
        }
        // Events are continued as handled unless an exception case below says otherwise.
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debugOutput.push_back(ReadDebugString(process.hProcess, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // Breakpoints, such as the one raised at process start, are continued as handled. Any
            // other exception is passed back so the child's own handlers run.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger receives open handles to the loaded images and must close them itself,
            // or they stay open in this process.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            run.finished = true;
            break;
        }
        // Every event must be continued, including the exit event, before the child can go on or
        // be torn down.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (run.finished)
            break;
    }
    // On timeout the child is killed with code 99. That code is never recorded, because no exit
    // event is read afterwards.
    if (!run.finished)
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// A fresh starting folder, removed with everything in it afterwards.
class StartFolder
{
public:
    StartFolder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The test process id plus a per-process counter keeps folders distinct across parallel
        // test runs and across several folders in one run, e.g. nimbo-start-1234-0, then
        // nimbo-start-1234-1.
        mPath = std::wstring(temp) + L"nimbo-start-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(sNext++);
        CreateDirectoryW(mPath.c_str(), nullptr);
    }
    ~StartFolder()
    {
        Remove(mPath);
    }
    const std::wstring& Path() const
    {
        return mPath;
    }
    void Write(const wchar_t* name, const std::string& bytes) const
    {
        // CREATE_ALWAYS replaces any existing file of that name. There is no sharing, so the
        // launcher must not hold it open.
        HANDLE file = CreateFileW((mPath + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // ASSERT_NE in a void function returns only from Write on failure. The calling test keeps
        // going, with the failure recorded.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    // Lists names directly inside the folder, excluding dot entries, in the order the file system
    // returns them.
    std::vector<std::wstring> Entries() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((mPath + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }

private:
    static void Remove(const std::wstring& path)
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
                // Clearing attributes first lets read-only files and folders be deleted.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                // Real subfolders are emptied recursively. Reparse points are removed as links
                // without following them, so nothing outside the folder is deleted.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    Remove(child);
                else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(child.c_str());
                else
                    DeleteFileW(child.c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        // Runs after the contents are gone, because RemoveDirectoryW only removes an empty
        // directory.
        RemoveDirectoryW(path.c_str());
    }

    // Shared by all instances in this process; one number is used per constructed folder.
    static inline int sNext = 0;
    std::wstring mPath;
};

std::string Compressed(const std::string& text)
{
    Nimbo::ByteBuffer buffer;
    EXPECT_TRUE(buffer.Assign(text.data(), static_cast<int>(text.size()), true));
    EXPECT_TRUE(Nimbo::Compress(buffer, false));
    // Returns the buffer's bytes after compression as a byte string, ready to be written as a
    // script file.
    return std::string(reinterpret_cast<const char*>(buffer.Data()), static_cast<size_t>(buffer.Size()));
}

TEST(LauncherProcess, StartsShowsTheLauncherWindowAndExitsZeroWhenItIsClosed)
{
    StartFolder folder;
    // The quoted argument checks that the launcher's command line keeps the inner quotes intact.
    ChildRun run = RunUnderDebugger(L"/noshortcut \"two words\"", folder.Path(), 60000);
    ASSERT_TRUE(run.finished) << "launcher.exe did not exit within 60 s";
    EXPECT_TRUE(run.closedWindow);
    EXPECT_TRUE(run.answeredQuestion); // the exit question, in a message box without a prompt frame
    EXPECT_EQ(run.exitCode, 0u);

    // With no log sink installed a line goes to the debugger output as
    // date prefix, message and line break.
    int startLines = 0;
    // Each start line must sit between its own prefix piece and a separate line-break piece, so
    // the neighbours are checked by index.
    for (size_t i = 0; i < run.debugOutput.size(); ++i)
    {
        const std::wstring& text = run.debugOutput[i];
        if (text.find(L"[MC] launcher.exe starting") == 0)
        {
            ++startLines;
            // The program name is never part of `cmd`.
            EXPECT_NE(text.find(L"command line \"/noshortcut \"two words\"\""), std::wstring::npos)
                << "line: " << std::string(text.begin(), text.end());
            // Guarantees that i - 1 and i + 1 are valid indexes before they are read.
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, run.debugOutput.size());
            const std::wstring& prefix = run.debugOutput[i - 1];
            // The prefix is checked only by shape: 20 characters, '/' at index 4, '-' at index 10
            // and a trailing space.
            EXPECT_EQ(prefix.size(), 20u);
            EXPECT_EQ(prefix[4], L'/');
            EXPECT_EQ(prefix[10], L'-');
            EXPECT_EQ(prefix.back(), L' ');
            EXPECT_EQ(run.debugOutput[i + 1], L"\r\n");
        }
    }
    // Exactly one start line, so a duplicated log call would fail here.
    EXPECT_EQ(startLines, 1);
    EXPECT_TRUE(run.Says(L"[KL] Lua ScriptManager Created"));
    EXPECT_TRUE(run.Says(L"[MC] Show frame window, 0, 0"));
}

TEST(LauncherProcess, AbortEndsWithCodeOneBeforeAnythingIsShownOrCreated)
{
    StartFolder folder;
    // The script creates a frame and prints before aborting. Abort must still end with code 1, no
    // frame shown and no new files.
    folder.Write(L"launcher.lua", "_launcher.appName = 'abortgame' _launcher:newFrameWin(6, 'p', 0, 0, 100, 40, 1) "
                                  "print('before abort') _launcher:abort()");
    ChildRun run = RunUnderDebugger(L"", folder.Path(), 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_FALSE(run.closedWindow);
    EXPECT_TRUE(run.Says(L"before abort"));
    EXPECT_FALSE(run.Says(L"[MC] Show frame window"));
    // Nothing new in the starting folder (no data folder, no logs).
    EXPECT_EQ(folder.Entries(), std::vector<std::wstring>{L"launcher.lua"});
}

TEST(LauncherProcess, ScriptsRunInOrderAndAnErrorKeepsWhatWasSetBefore)
{
    StartFolder folder;
    // A UTF-8 byte-order mark is accepted at the start of a script.
    folder.Write(L"config.lua", "\xEF\xBB\xBFprint('config ran', 1, true)");
    folder.Write(L"launcher.lua", "\xEF\xBB\xBF_launcher.title = 'Before Error'\n"
                                  "print('cmd=' .. _launcher.cmd, 'exe=' .. _launcher.exeName)\n"
                                  "error('half-way failure')\n_launcher.title = 'never'\n");
    ChildRun run = RunUnderDebugger(L"/regserver", folder.Path(), 60000);
    ASSERT_TRUE(run.finished);
    // A script error does not change the exit code. The window being closed shows that start-up
    // continued.
    EXPECT_EQ(run.exitCode, 0u);
    const std::wstring text = run.Text();
    // Comparing positions in the joined output proves that config.lua ran before launcher.lua.
    const size_t config = text.find(L"config ran, 1, true");
    const size_t launcher = text.find(L"cmd=/regserver, exe=launcher.exe");
    ASSERT_NE(config, std::wstring::npos);
    ASSERT_NE(launcher, std::wstring::npos);
    EXPECT_LT(config, launcher);
    EXPECT_TRUE(run.Says(L"half-way failure"));
    // Start-up went on to the launcher window.
    EXPECT_TRUE(run.closedWindow);
}

TEST(LauncherProcess, OnlyTheLauncherScriptMayBeACompressedContainer)
{
    StartFolder folder;
    folder.Write(L"config.lua", Compressed("print('compressed config ran')"));
    folder.Write(L"launcher.lua", Compressed("print('compressed launcher ran') _launcher:abort()"));
    // Both scripts are compressed, but only the launcher's output appears; the config container is
    // not run as a script.
    ChildRun run = RunUnderDebugger(L"", folder.Path(), 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(run.Says(L"compressed launcher ran"));
    EXPECT_FALSE(run.Says(L"compressed config ran"));
}

TEST(LauncherProcess, CarriesItsResourcesUnderTheCustomType)
{
    // Loading as a data file maps the resources without running any of the launcher's code.
    HMODULE image = LoadLibraryExW(LauncherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    // Resource names are case-insensitive.
    HRSRC info = FindResourceW(image, L"buildinfo", L"NIMBORES");
    ASSERT_NE(info, nullptr);
    EXPECT_GT(SizeofResource(image, info), 0u);
    FreeLibrary(image);
}

} // namespace
