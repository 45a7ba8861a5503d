// Runs launcher.exe as a child process under a debug loop, collecting what it
// writes to the debugger output, and checks its exit code and embedded resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::wstring LauncherPath()
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"launcher.exe";
}

struct ChildRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::wstring> debugOutput;
    bool finished = false;
};

// Reads a debug string from the child: narrow (DBG_PRINTEXCEPTION_C) or wide.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t units = info.nDebugStringLength;
    if (units == 0 || units > 65536)
        return std::wstring();
    if (info.fUnicode)
    {
        std::wstring text(units, L'\0');
        SIZE_T got = 0;
        ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t), &got);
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
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    std::wstring text(wide, L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), text.data(), wide);
    return text;
}

ChildRun RunUnderDebugger(const std::wstring& arguments, DWORD timeoutMs)
{
    ChildRun run;
    std::wstring commandLine = L"\"" + LauncherPath() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &process))
        return run;

    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline)
    {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 500))
            continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debugOutput.push_back(ReadDebugString(process.hProcess, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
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
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (run.finished)
            break;
    }
    if (!run.finished)
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

TEST(LauncherProcess, StartsWritesOneTraceLineAndExitsZero)
{
    ChildRun run = RunUnderDebugger(L"/noshortcut \"two words\"", 60000);
    ASSERT_TRUE(run.finished) << "launcher.exe did not exit within 60 s";
    EXPECT_EQ(run.exitCode, 0u);

    // With no log sink installed a line goes to the debugger output as
    // date prefix, message and line break.
    int startLines = 0;
    for (size_t i = 0; i < run.debugOutput.size(); ++i)
    {
        const std::wstring& text = run.debugOutput[i];
        if (text.find(L"[MC] launcher.exe starting") == 0)
        {
            ++startLines;
            EXPECT_NE(text.find(L"/noshortcut \"two words\""), std::wstring::npos)
                << "line: " << std::string(text.begin(), text.end());
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, run.debugOutput.size());
            const std::wstring& prefix = run.debugOutput[i - 1];
            EXPECT_EQ(prefix.size(), 20u);
            EXPECT_EQ(prefix[4], L'/');
            EXPECT_EQ(prefix[10], L'-');
            EXPECT_EQ(prefix.back(), L' ');
            EXPECT_EQ(run.debugOutput[i + 1], L"\r\n");
        }
    }
    EXPECT_EQ(startLines, 1);
}

TEST(LauncherProcess, CarriesItsResourcesUnderTheCustomType)
{
    HMODULE image = LoadLibraryExW(LauncherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    // Resource names are case-insensitive.
    HRSRC info = FindResourceW(image, L"buildinfo", L"NIMBORES");
    ASSERT_NE(info, nullptr);
    EXPECT_GT(SizeofResource(image, info), 0u);
    FreeLibrary(image);
}

} // namespace
