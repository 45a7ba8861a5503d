// The self-update chain for real: launcher.exe (build A) copied into a
// temporary starting folder runs a test launcher.lua that calls checkMC; the
// loopback server (tests/servers/web_server.py) serves build B (A's bytes
// with trailing bytes, so a different digest) and B's digest text. The test
// watches the three processes (A checks and downloads, B copies itself over
// A's file, the new file deletes B's temporary file) through the files they
// leave and their log files. Also: a download cancelled by closing the
// progress window, and copy-step processes killed at random points.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Common/Digest.h"
#include "Common/TestSupport.h"
#include "Web/WebTestSupport.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

constexpr const wchar_t* kFrameClass = L"Nimbo Frame Window";

std::wstring BinFolder()
{
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path;
}

std::wstring Unique(const wchar_t* stem)
{
    static int sNext = 0;
    return std::wstring(stem) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(sNext++);
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text)
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    std::vector<char> block(1 << 20);
    DWORD got = 0;
    while (::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0)
        bytes.append(block.data(), got);
    ::CloseHandle(file);
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(folder + L"\\" + found.cFileName);
    while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
}

// A visible top-level window of the launcher class with this caption, and
// the process that owns it.
HWND FindFrame(const std::wstring& caption, DWORD* processId)
{
    struct Search
    {
        const std::wstring* caption;
        HWND found;
    } search{&caption, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            wchar_t text[256] = {};
            ::GetWindowTextW(window, text, 256);
            if (::IsWindowVisible(window) && std::wstring(name) == kFrameClass && *s->caption == text)
            {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr && processId != nullptr)
        ::GetWindowThreadProcessId(search.found, processId);
    return search.found;
}

// The owned message box (the exit question) of a process, if one shows.
HWND FindQuestion(DWORD processId)
{
    struct Search
    {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (owner == s->processId && ::IsWindowVisible(window) && std::wstring(name) == L"#32770")
            {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Started
{
    HANDLE process = nullptr;
    DWORD processId = 0;
};

Started StartProgram(const std::wstring& commandLine, const std::wstring& folder)
{
    Started started;
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info))
        return started;
    ::CloseHandle(info.hThread);
    started.process = info.hProcess;
    started.processId = info.dwProcessId;
    return started;
}

// Waits for the process to end (terminating it after `timeoutMs`); its exit
// code, 99 when it had to be terminated.
DWORD Finish(Started& started, DWORD timeoutMs)
{
    if (started.process == nullptr)
        return 0xFFFFFFFF;
    if (::WaitForSingleObject(started.process, timeoutMs) != WAIT_OBJECT_0)
    {
        ::TerminateProcess(started.process, 99);
        ::WaitForSingleObject(started.process, 5000);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(started.process, &code);
    ::CloseHandle(started.process);
    started.process = nullptr;
    return code;
}

// Closes the launcher window with this caption as a player would (Alt+F4,
// then Yes to the exit question) and waits for its process to end. False
// when no such window showed within `timeoutMs`.
bool CloseLauncher(const std::wstring& caption, DWORD timeoutMs)
{
    DWORD processId = 0;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    HWND frame = nullptr;
    while (frame == nullptr && ::GetTickCount64() < deadline)
    {
        frame = FindFrame(caption, &processId);
        if (frame == nullptr)
            ::Sleep(100);
    }
    if (frame == nullptr)
        return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
    ::PostMessageW(frame, WM_CLOSE, 0, 0);
    while (process != nullptr && ::WaitForSingleObject(process, 200) != WAIT_OBJECT_0 &&
           ::GetTickCount64() < deadline + 20000)
    {
        if (HWND question = FindQuestion(processId))
            ::PostMessageW(question, WM_COMMAND, IDYES, 0);
    }
    if (process != nullptr)
    {
        ::TerminateProcess(process, 99);
        ::CloseHandle(process);
    }
    return true;
}

// Waits up to `timeoutMs` for every process running the program at `path`
// to end and terminates those still running then. Only programs of this
// test's own folders are named, so no other run's launcher is touched.
void EndProgramsAt(const std::wstring& path, DWORD timeoutMs)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    std::vector<HANDLE> running;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                       entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t image[MAX_PATH * 2] = {};
        DWORD size = MAX_PATH * 2;
        if (::QueryFullProcessImageNameW(process, 0, image, &size) && ::lstrcmpiW(image, path.c_str()) == 0)
            running.push_back(process);
        else
            ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (HANDLE process : running)
    {
        const ULONGLONG now = ::GetTickCount64();
        if (::WaitForSingleObject(process, now < deadline ? static_cast<DWORD>(deadline - now) : 0) != WAIT_OBJECT_0)
            ::TerminateProcess(process, 99);
        ::WaitForSingleObject(process, 5000);
        ::CloseHandle(process);
    }
}

std::string DigestOf(const std::string& bytes)
{
    return ToUtf8(DigestText(EngineDigest(nullptr, bytes.data(), bytes.size())).Text());
}

// One launcher application of a test: its names, its starting folder with
// build A, its per-user data folder (where the chain's later processes start
// and the temporary build goes), all removed afterwards.
class UpdateChain : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sBuildA = new std::string(ReadBytes(BinFolder() + L"launcher.exe"));
    }
    static void TearDownTestSuite()
    {
        delete sBuildA;
        sBuildA = nullptr;
    }

    void SetUp() override
    {
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        ASSERT_FALSE(sBuildA->empty()) << "launcher.exe missing next to the tests";
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        mStart = std::wstring(temp) + Unique(L"nimbo-update-start");
        ::CreateDirectoryW(mStart.c_str(), nullptr);
        wchar_t profile[MAX_PATH] = {};
        ::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
        mPerUser = std::wstring(profile) + L"\\nimbo\\" + mAppName;
        ::CreateDirectoryW((std::wstring(profile) + L"\\nimbo").c_str(), nullptr);
        ::CreateDirectoryW(mPerUser.c_str(), nullptr);
        // Every process of the chain writes its log files there.
        ASSERT_TRUE(WriteBytes(mPerUser + L"\\mc.cfg", "mclog\r\n"));
        mBuildAPath = mStart + L"\\launcher.exe";
        ASSERT_TRUE(WriteBytes(mBuildAPath, *sBuildA));
    }
    void TearDown() override
    {
        // A process of the chain a failed test left running.
        EndProgramsAt(mBuildAPath, 0);
        RemoveTree(mStart);
        RemoveTree(mPerUser);
    }

    // The launcher script: names, the progress window, the update steps the
    // command line asks for, the update check's addresses; `more` follows.
    void WriteScript(const std::string& executableUrl, const std::string& digestUrl, const std::string& more = "")
    {
        const std::string script = "_launcher.appName = '" + Narrow(mAppName) + "'\n_launcher.fileName = '" +
                                   Narrow(mFileName) + "'\n_launcher.title = '" + Narrow(mTitle) +
                                   "'\n"
                                   "_launcher:newFrameWin(6, 'nimbo-progress', 0, 0, 550, 275, 1)\n"
                                   "local args = _launcher.cmd\n" +
                                   more +
                                   "local s, e = string.find(args, '/copy ', 1, true)\n"
                                   "if s then _launcher:copyTo(string.sub(args, e + 1)) args = '' end\n"
                                   "s, e = string.find(args, '/delete ', 1, true)\n"
                                   "if s then _launcher:deleteFile(string.sub(args, e + 1)) args = '' end\n"
                                   "_launcher:checkMC('" +
                                   executableUrl + "', '" + digestUrl + "')\n";
        // The first process starts in the starting folder, the later ones in
        // the data folder their parent had entered.
        ASSERT_TRUE(WriteBytes(mStart + L"\\launcher.lua", script));
        ASSERT_TRUE(WriteBytes(mPerUser + L"\\launcher.lua", script));
    }

    std::wstring TemporaryPath(const std::string& digest) const
    {
        return mPerUser + L"\\" + mFileName + L"[" + std::wstring(digest.begin(), digest.end()) + L"].exe";
    }

    // Everything the chain's processes logged, one text (UTF-16 files).
    std::wstring Logs() const
    {
        std::wstring all;
        for (const std::wstring& file : FilesIn(mPerUser, L"*[Trace].log"))
        {
            const std::string bytes = ReadBytes(file);
            if (bytes.size() >= 2)
                all.append(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
            all += L"\n";
        }
        return all;
    }

    std::string Serve(const std::string& bytes)
    {
        const std::string name = "chain-" + UniqueId();
        EXPECT_TRUE(mServer.PutFile(name, bytes));
        return mServer.Url("/file/" + name);
    }

    static std::string* sBuildA;
    WebServer mServer;
    const std::wstring mAppName = Unique(L"nimbo-update-app");
    const std::wstring mFileName = Unique(L"nimbo-update-exe");
    const std::wstring mTitle = Unique(L"nimbo-update-title");
    std::wstring mStart;
    std::wstring mPerUser;
    std::wstring mBuildAPath;
};

std::string* UpdateChain::sBuildA = nullptr;

TEST_F(UpdateChain, BuildAFindsDownloadsAndHandsOverToBuildBWhichEndsRunningFromAsPath)
{
    const std::string buildB = *sBuildA + std::string("\0trailing bytes of build B", 26);
    const std::string digestA = DigestOf(*sBuildA);
    const std::string digestB = DigestOf(buildB);
    const std::string executableUrl = Serve(buildB);
    WriteScript(executableUrl, Serve(digestB));
    const std::wstring temporary = TemporaryPath(digestB);

    const ULONGLONG begin = ::GetTickCount64();
    Started first = StartProgram(L"\"" + mBuildAPath + L"\"", mStart);
    ASSERT_NE(first.process, nullptr);
    EXPECT_EQ(Finish(first, 60000), 0u) << "build A ends after the hand-over";

    // The third process runs on with its launcher window, whose caption is
    // the title; by then the delete step is over.
    const bool closed = CloseLauncher(mTitle, 60000);
    const std::string now = ReadBytes(mBuildAPath);
    EXPECT_TRUE(closed) << "no launcher window from the updated build";
    EXPECT_TRUE(now == buildB) << "A's path holds " << now.size() << " bytes, build B has " << buildB.size();
    EXPECT_FALSE(Exists(temporary)) << Narrow(temporary);
    EXPECT_FALSE(Exists(mBuildAPath + L".new"));
    std::printf("three-process chain: %llu ms\n", ::GetTickCount64() - begin);

    const std::wstring logs = Logs();
    const std::wstring tempText(temporary);
    for (const std::wstring& line : {
             L"[MC] Local mc md5 " + std::wstring(digestA.begin(), digestA.end()) + L", remote mc md5 " +
                 std::wstring(digestB.begin(), digestB.end()),
             L"[MC] Start download mc from " + std::wstring(executableUrl.begin(), executableUrl.end()),
             L"[MC] Save file to " + tempText + L", 1",
         })
        EXPECT_NE(logs.find(line), std::wstring::npos) << Narrow(line) << "\n--- logs:\n" << Narrow(logs);
    // Three processes logged, each into its own files named after its
    // program: build A, the temporary build B, build B at A's path.
    const std::wstring temporaryName = temporary.substr(mPerUser.size() + 1, temporary.size() - mPerUser.size() - 5);
    EXPECT_EQ(FilesIn(mPerUser, L"launcher-mc*[Trace].log").size(), 2u);
    EXPECT_EQ(FilesIn(mPerUser, temporaryName + L"-mc*[Trace].log").size(), 1u) << Narrow(temporaryName);
}

TEST_F(UpdateChain, ClosingTheProgressWindowDuringTheDownloadEndsTheRunAndLeavesNoTemporaryFile)
{
    const std::string digestB = DigestOf(*sBuildA + "other build");
    // Bytes trickle in for as long as the run lasts.
    const std::string executableUrl = mServer.Url("/trickle/100000?delay=100&id=" + UniqueId());
    WriteScript(executableUrl, Serve(digestB));
    const std::wstring temporary = TemporaryPath(digestB);
    ASSERT_TRUE(WriteBytes(temporary, "left by an earlier run"));
    mServer.Reset();

    Started run = StartProgram(L"\"" + mBuildAPath + L"\"", mStart);
    ASSERT_NE(run.process, nullptr);
    // Once the download is under way, the player closes the progress window.
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (mServer.Requests("/trickle/").empty() && ::GetTickCount64() < deadline &&
           ::WaitForSingleObject(run.process, 100) != WAIT_OBJECT_0)
    {
    }
    ASSERT_FALSE(mServer.Requests("/trickle/").empty()) << "the download never started";
    ::Sleep(300);
    DWORD processId = 0;
    HWND progress = FindFrame(L"nimbo-progress", &processId);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(processId, run.processId);
    ::PostMessageW(progress, WM_CLOSE, 0, 0);
    EXPECT_EQ(Finish(run, 30000), 0u);

    EXPECT_FALSE(Exists(temporary));
    EXPECT_TRUE(ReadBytes(mBuildAPath) == *sBuildA) << "build A's file was changed";
    EXPECT_EQ(FindFrame(mTitle, nullptr), nullptr) << "the run ended without showing the launcher window";
    const std::wstring logs = Logs();
    EXPECT_NE(logs.find(L"[MC] Start download mc from " + std::wstring(executableUrl.begin(), executableUrl.end())),
              std::wstring::npos)
        << Narrow(logs);
    EXPECT_EQ(logs.find(L"/copy "), std::wstring::npos) << "no copy step was started";
}

// Copy-step processes (build B started with "/copy <A's path>") killed at
// random points around the replacement: A's path always holds exactly A or
// exactly B afterwards. The after-copy process B starts ends at once
// (abort()), so nothing else touches the files.
TEST_F(UpdateChain, ACopyStepKilledAtAnyPointLeavesTheOldOrTheNewLauncherWhole)
{
    const std::string buildB = *sBuildA + std::string(4 << 20, 'B');
    WriteScript("", "", "if string.find(args, '/delete ', 1, true) then _launcher:abort() end\n");
    const std::wstring buildBPath = mPerUser + L"\\copy-step-b.exe";
    ASSERT_TRUE(WriteBytes(buildBPath, buildB));
    const std::wstring commandLine = buildBPath + L" /copy " + mBuildAPath;
    const long long sizeB = static_cast<long long>(buildB.size());

    // One run to its end: how long until the new file is in place.
    Started calibration = StartProgram(commandLine, mPerUser);
    ASSERT_NE(calibration.process, nullptr);
    const ULONGLONG begin = ::GetTickCount64();
    while (SizeOf(mBuildAPath) != sizeB && ::GetTickCount64() - begin < 60000)
        ::Sleep(5);
    const DWORD replacedAfter = static_cast<DWORD>(::GetTickCount64() - begin);
    Finish(calibration, 30000);
    ::Sleep(500);
    EndProgramsAt(mBuildAPath, 20000);
    ASSERT_TRUE(ReadBytes(mBuildAPath) == buildB);
    std::printf("copy step replaced the file after %lu ms\n", static_cast<unsigned long>(replacedAfter));

    std::mt19937 random(static_cast<unsigned>(::GetTickCount()));
    std::uniform_int_distribution<DWORD> delay(replacedAfter / 2, replacedAfter + replacedAfter / 4);
    int old = 0;
    int fresh = 0;
    for (int round = 0; round < 8; ++round)
    {
        // Back to build A (the rename keeps a reader of the old file safe).
        ASSERT_TRUE(WriteBytes(mBuildAPath + L".reset", *sBuildA));
        ASSERT_TRUE(::MoveFileExW((mBuildAPath + L".reset").c_str(), mBuildAPath.c_str(), MOVEFILE_REPLACE_EXISTING));
        Started run = StartProgram(commandLine, mPerUser);
        ASSERT_NE(run.process, nullptr);
        const DWORD killAfter = delay(random);
        ::WaitForSingleObject(run.process, killAfter);
        ::TerminateProcess(run.process, 77);
        Finish(run, 10000);
        // The after-copy process, when the copy was done before the kill,
        // ends by itself (abort()).
        ::Sleep(500);
        EndProgramsAt(mBuildAPath, 20000);
        const std::string now = ReadBytes(mBuildAPath);
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " ms");
        ASSERT_TRUE(now == *sBuildA || now == buildB)
            << "A's path holds " << now.size() << " bytes: neither build A nor build B";
        (now == buildB ? fresh : old) += 1;
    }
    std::printf("killed copy steps: %d left build A, %d left build B\n", old, fresh);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
