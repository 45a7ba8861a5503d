// The launcher as a whole program under Wine (run by bench/launcher-bench.sh),
// each figure beside a bare Win32 program measured in the same run:
//
//   start-up     CreateProcess to the launcher window first shown with its
//                picture (a visible, layered "Nimbo Frame Window" of the
//                process with the script's size),
//                against the bare program showing a layered window of the
//                same class and size; both found by the same polling detector
//                (EnumWindows about every millisecond); the median of the
//                repetitions, taken in alternation;
//   idle         CPU time (kernel + user: under Wine the host process's
//                /proc figures, elsewhere GetProcessTimes) per second of wall
//                time while the launcher window waits for input, beside the
//                bare program waiting in GetMessage; then, with a second
//                launcher running the demo loader in its game stage, while
//                another window has the foreground and while the main window
//                is minimised, with the game's update calls per second read
//                from the demo loader's call log;
//   memory       PeakWorkingSetSize and PeakPagefileUsage of that second
//                launcher through its whole life (start, game running,
//                background, close), beside the bare program's.
//
// Prints one JSON object.
//
//   nimbo_launcherbench --launcher EXE --window-folder DIR --loader-folder DIR
//   (the local-loader launcher is the launcher.exe in its folder)
//                       --bare EXE --digest TEXT --loader-log FILE
//                       [--repetitions N] [--idle-seconds S] [--clock-ticks N]
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace
{

const wchar_t kFrameClass[] = L"Nimbo Frame Window";
const wchar_t kMainClass[] = L"Nimbo Main Window";
const wchar_t kWebClass[] = L"Nimbo Web Window";
const int kX = 160, kY = 120, kWidth = 800, kHeight = 520;

double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Waits while keeping this program's own window answering.
void Wait(DWORD milliseconds)
{
    const double end = Now() + milliseconds / 1000.0;
    for (;;)
    {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        const double left = end - Now();
        if (left <= 0)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left * 1000) + 1, QS_ALLINPUT);
    }
}

std::wstring WindowsPath(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += (c >= 32 && c < 127 && c != L'"' && c != L'\\') ? static_cast<char>(c) : '?';
    return out;
}

struct Program
{
    PROCESS_INFORMATION mInfo = {};
    bool mRunning = false;
    std::string mName;        // the program's file name
    int mHostPid = 0;         // 0 not looked up yet, -1 none
    double mStartUptime = -1; // host uptime just before it started
};

// The environment block of this process with extra "name=value" entries.
std::vector<wchar_t> Environment(const std::vector<std::wstring>& extra)
{
    std::vector<wchar_t> block;
    LPWCH current = ::GetEnvironmentStringsW();
    for (const wchar_t* p = current; p != nullptr && *p != 0; p += std::wcslen(p) + 1)
        block.insert(block.end(), p, p + std::wcslen(p) + 1);
    if (current != nullptr)
        ::FreeEnvironmentStringsW(current);
    for (const std::wstring& entry : extra)
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    block.push_back(0);
    return block;
}

double HostUptime();

bool Start(Program& program, const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder,
           std::vector<std::wstring> extraEnvironment)
{
    std::vector<wchar_t> environment = Environment(extraEnvironment);
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    program.mName = Narrow(exe.substr(exe.find_last_of(L'\\') + 1));
    program.mHostPid = 0;
    program.mStartUptime = HostUptime();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    program.mRunning =
        ::CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                         folder.empty() ? nullptr : folder.c_str(), &startup, &program.mInfo) != 0;
    if (!program.mRunning)
        std::fprintf(stderr, "launcherbench: %s cannot be started (error %lu)\n", Narrow(exe).c_str(),
                     ::GetLastError());
    return program.mRunning;
}

bool Exited(const Program& program)
{
    return ::WaitForSingleObject(program.mInfo.hProcess, 0) == WAIT_OBJECT_0;
}

void Stop(Program& program)
{
    if (!program.mRunning)
        return;
    if (!Exited(program))
        ::TerminateProcess(program.mInfo.hProcess, 0);
    ::WaitForSingleObject(program.mInfo.hProcess, 10000);
    ::CloseHandle(program.mInfo.hThread);
    ::CloseHandle(program.mInfo.hProcess);
    program.mRunning = false;
}

struct Search
{
    DWORD mProcess;
    const wchar_t* mClass;
    int mWidth; // 0: any size
    int mHeight;
    HWND mFound;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != search->mProcess || !::IsWindowVisible(window))
        return TRUE;
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (std::wcscmp(name, search->mClass) != 0)
        return TRUE;
    RECT rect;
    ::GetWindowRect(window, &rect);
    if (search->mWidth != 0 && (rect.right - rect.left != search->mWidth || rect.bottom - rect.top != search->mHeight))
        return TRUE;
    search->mFound = window;
    return FALSE;
}

// A visible top-level window of the process with that class (and size).
HWND FindWindowOf(const Program& program, const wchar_t* className, int width = 0, int height = 0)
{
    Search search = {program.mInfo.dwProcessId, className, width, height, nullptr};
    ::EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.mFound;
}

// Any window of the process with that class, child windows included.
struct Look
{
    DWORD mProcess;
    const wchar_t* mClass;
    bool mFound;
};

BOOL CALLBACK LookAtChild(HWND window, LPARAM data)
{
    auto* look = reinterpret_cast<Look*>(data);
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    look->mFound = look->mFound || std::wcscmp(name, look->mClass) == 0;
    return look->mFound ? FALSE : TRUE;
}

BOOL CALLBACK LookAtTop(HWND window, LPARAM data)
{
    auto* look = reinterpret_cast<Look*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != look->mProcess)
        return TRUE;
    LookAtChild(window, data);
    if (!look->mFound)
        ::EnumChildWindows(window, &LookAtChild, data);
    return look->mFound ? FALSE : TRUE;
}

bool HasWindowOf(const Program& program, const wchar_t* className)
{
    Look look = {program.mInfo.dwProcessId, className, false};
    ::EnumWindows(&LookAtTop, reinterpret_cast<LPARAM>(&look));
    return look.mFound;
}

struct Shown
{
    double mVisible = -1;  // seconds to the window first visible
    double mPictured = -1; // seconds to the window visible and layered (its picture pushed)
};

// Starts the program and polls for its window, from just before
// CreateProcess. A launcher frame turns layered when its composed picture is
// first pushed; before that a visible frame shows no picture of its own.
Shown TimeToWindow(Program& program, const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder,
                   HWND* window, std::vector<std::wstring> environment = {})
{
    Shown shown;
    const double start = Now();
    if (!Start(program, exe, arguments, folder, std::move(environment)))
        return shown;
    for (;;)
    {
        HWND found = FindWindowOf(program, kFrameClass, kWidth, kHeight);
        if (found != nullptr)
        {
            const double elapsed = Now() - start;
            if (shown.mVisible < 0)
                shown.mVisible = elapsed;
            if ((::GetWindowLongW(found, GWL_EXSTYLE) & WS_EX_LAYERED) != 0)
            {
                shown.mPictured = elapsed;
                if (window != nullptr)
                    *window = found;
                return shown;
            }
        }
        if (Now() - start > 60 || Exited(program))
        {
            std::fprintf(stderr, "launcherbench: %s showed no layered %dx%d window\n", Narrow(exe).c_str(), kWidth,
                         kHeight);
            shown.mPictured = -1;
            return shown;
        }
        ::Sleep(1);
    }
}

// Clock ticks per second of the host's /proc figures (--clock-ticks).
double gClockTicks = 100;

std::string ReadWholeFile(const std::wstring& path)
{
    std::string text;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// Under Wine, a Windows program is a host process, and Wine's
// GetProcessTimes answers only for the calling process (another process
// reads as zero). The host's own accounting is reachable through drive Z:
// (/proc/<pid>/stat). The host process is found by its name (the kernel keeps
// its first 15 characters); of several, the one started last.
std::vector<int> HostProcesses(const std::string& name)
{
    std::vector<int> found;
    const std::string wanted = name.substr(0, 15) + "\n";
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do
    {
        const wchar_t* pid = entry.cFileName;
        if (*pid == 0 || std::wcsspn(pid, L"0123456789") != std::wcslen(pid))
            continue;
        if (ReadWholeFile(std::wstring(L"Z:\\proc\\") + pid + L"\\comm") == wanted)
            found.push_back(_wtoi(pid));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

// Field `index` (1-based, as proc(5) numbers them) of /proc/<pid>/stat.
double StatField(int pid, std::size_t index)
{
    const std::string stat = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || index < 3)
        return -1;
    std::size_t at = close + 1;
    for (std::size_t field = 3;; ++field)
    {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        if (at >= stat.size())
            return -1;
        if (field == index)
            return std::atof(stat.c_str() + at);
        at = stat.find(' ', at);
        if (at == std::string::npos)
            return -1;
    }
}

// Seconds since the host booted (/proc/uptime), or -1.
double HostUptime()
{
    const std::string uptime = ReadWholeFile(L"Z:\\proc\\uptime");
    return uptime.empty() ? -1 : std::atof(uptime.c_str());
}

// The host process of that name started first at or after `since` (host
// uptime seconds), so that another program of the same name started before
// this one is never taken for it; -1 when there is none.
int HostProcessStartedSince(const std::string& name, double since)
{
    int chosen = -1;
    double chosenStart = 0;
    for (int pid : HostProcesses(name))
    {
        const double start = StatField(pid, 22) / gClockTicks;
        if (start + 0.05 < since || (chosen > 0 && start >= chosenStart))
            continue;
        chosen = pid;
        chosenStart = start;
    }
    return chosen;
}

// utime + stime of /proc/<pid>/stat in seconds, or -1.
double HostCpuSeconds(int pid)
{
    const double user = StatField(pid, 14);
    const double system = StatField(pid, 15);
    return user < 0 || system < 0 ? -1 : (user + system) / gClockTicks;
}

// Wine's server: the work it does for every message call of its clients.
double ServerCpuSeconds()
{
    double total = 0;
    for (int pid : HostProcesses("wineserver64"))
        total += std::max(0.0, HostCpuSeconds(pid));
    return total;
}

double CpuSeconds(Program& program)
{
    if (program.mHostPid == 0)
    {
        program.mHostPid = HostProcessStartedSince(program.mName, program.mStartUptime);
    }
    if (program.mHostPid > 0)
        return HostCpuSeconds(program.mHostPid);
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(program.mInfo.hProcess, &created, &exited, &kernel, &user))
        return -1;
    auto seconds = [](const FILETIME& t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

struct Peak
{
    SIZE_T mWorkingSet = 0;
    SIZE_T mPagefile = 0;
    double mHostResidentKib = 0; // VmHWM of the host process, under Wine
    void Sample(const Program& program)
    {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        if (::GetProcessMemoryInfo(program.mInfo.hProcess, &counters, sizeof(counters)))
        {
            mWorkingSet = std::max(mWorkingSet, counters.PeakWorkingSetSize);
            mPagefile = std::max(mPagefile, counters.PeakPagefileUsage);
        }
        if (program.mHostPid <= 0)
            return;
        const std::string status = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(program.mHostPid) + L"\\status");
        const std::size_t at = status.find("VmHWM:");
        if (at != std::string::npos)
            mHostResidentKib = std::max(mHostResidentKib, std::atof(status.c_str() + at + 6));
    }
};

// CPU share of one core, in percent, over the next `seconds` of wall time,
// sampling the peak memory on the way.
// With `foreground`, that window is put back in the foreground whenever the
// program took it; `retaken` counts the times it had to be.
double IdleShare(Program& program, double seconds, Peak* peak, double* serverShare, HWND foreground = nullptr,
                 int* retaken = nullptr)
{
    const double server0 = ServerCpuSeconds();
    const double cpu0 = CpuSeconds(program);
    const double wall0 = Now();
    while (Now() - wall0 < seconds)
    {
        Wait(100);
        if (peak != nullptr)
            peak->Sample(program);
        if (foreground != nullptr && ::GetForegroundWindow() != foreground)
        {
            ::SetForegroundWindow(foreground);
            if (retaken != nullptr)
                ++*retaken;
        }
    }
    const double cpu1 = CpuSeconds(program);
    const double wall1 = Now();
    if (serverShare != nullptr)
        *serverShare = 100.0 * (ServerCpuSeconds() - server0) / (wall1 - wall0);
    if (cpu0 < 0 || cpu1 < 0)
        return -1;
    return 100.0 * (cpu1 - cpu0) / (wall1 - wall0);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The demo loader's call log: lines starting with `what`.
long CountCalls(const std::wstring& log, const char* what)
{
    const std::string text = ReadWholeFile(log);
    long count = 0;
    const std::size_t length = std::strlen(what);
    for (std::size_t at = 0; at < text.size();)
    {
        if (text.compare(at, length, what) == 0)
            ++count;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

// Answers "Yes" to an exit question the process put up as a message box.
bool AnswerQuestion(const Program& program)
{
    HWND box = FindWindowOf(program, L"#32770");
    if (box == nullptr)
        return false;
    ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    return true;
}

LRESULT CALLBACK FocusWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A window of this program that takes the foreground from the launcher.
HWND MakeFocusWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &FocusWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Bench Focus Window";
    ::RegisterClassExW(&windowClass);
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW, 1000, 800, 200, 120,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    return window;
}

struct Options
{
    std::wstring mLauncher, mWindowFolder, mLoaderFolder, mBare, mDigest, mLoaderLog;
    int mRepetitions = 5;
    double mIdleSeconds = 10;
};

bool ParseOptions(Options& options)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr)
        return false;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::wstring name = argv[i];
        const std::wstring value = argv[i + 1];
        if (name == L"--launcher")
            options.mLauncher = WindowsPath(value);
        else if (name == L"--window-folder")
            options.mWindowFolder = WindowsPath(value);
        else if (name == L"--loader-folder")
            options.mLoaderFolder = WindowsPath(value);
        else if (name == L"--bare")
            options.mBare = WindowsPath(value);
        else if (name == L"--digest")
            options.mDigest = value;
        else if (name == L"--loader-log")
            options.mLoaderLog = WindowsPath(value);
        else if (name == L"--repetitions")
            options.mRepetitions = std::max(1, _wtoi(value.c_str()));
        else if (name == L"--clock-ticks")
            gClockTicks = std::max(1.0, _wtof(value.c_str()));
        else if (name == L"--idle-seconds")
            options.mIdleSeconds = std::max(1.0, _wtof(value.c_str()));
        else
        {
            std::fprintf(stderr, "launcherbench: unknown option %s\n", Narrow(name).c_str());
            ::LocalFree(argv);
            return false;
        }
    }
    ::LocalFree(argv);
    if (options.mLauncher.empty() || options.mWindowFolder.empty() || options.mLoaderFolder.empty() ||
        options.mBare.empty() || options.mDigest.empty() || options.mLoaderLog.empty())
    {
        std::fprintf(stderr, "launcherbench: --launcher, --window-folder, --loader-folder, --bare, --digest and "
                             "--loader-log are required\n");
        return false;
    }
    return true;
}

} // namespace

int main()
{
    Options options;
    if (!ParseOptions(options))
        return 2;
    wchar_t size[64];
    std::swprintf(size, 64, L"%d %d %d %d", kX, kY, kWidth, kHeight);
    const std::wstring bareArguments = size;

    // Start-up, in alternation; the last launcher and the last bare program
    // stay open for the idle measurement.
    // The launcher as deployed chooses its browser engine by probing the
    // system's control first; the "builtin" series names the built-in page
    // engine in the environment and so leaves out the probe.
    std::vector<double> launcherTimes, bareTimes, launcherVisible, bareVisible, builtinTimes;
    Program launcher, bare, builtin;
    HWND launcherWindow = nullptr;
    bool page = false;
    Peak barePeak;
    for (int i = 0; i < options.mRepetitions; ++i)
    {
        Stop(bare);
        const Shown b = TimeToWindow(bare, options.mBare, bareArguments, L"", nullptr);
        const Shown e = TimeToWindow(builtin, options.mLauncher, L"", options.mWindowFolder, nullptr,
                                     {L"NIMBO_BROWSER_ENGINE=builtin"});
        Stop(builtin);
        Stop(launcher);
        const Shown l = TimeToWindow(launcher, options.mLauncher, L"", options.mWindowFolder, &launcherWindow);
        if (b.mPictured < 0 || l.mPictured < 0 || e.mPictured < 0)
        {
            Stop(bare);
            Stop(launcher);
            return 1;
        }
        bareTimes.push_back(b.mPictured);
        launcherTimes.push_back(l.mPictured);
        builtinTimes.push_back(e.mPictured);
        bareVisible.push_back(b.mVisible);
        launcherVisible.push_back(l.mVisible);
    }

    // Idle at the launcher window (and the bare window, over the same time).
    Wait(1500);
    page = HasWindowOf(launcher, kWebClass);
    const double bareCpu0 = CpuSeconds(bare);
    const double wall0 = Now();
    Peak windowPeak;
    double windowServer = -1, backgroundServer = -1, minimisedServer = -1;
    const double windowIdle = IdleShare(launcher, options.mIdleSeconds, &windowPeak, &windowServer);
    const double bareIdle = 100.0 * (CpuSeconds(bare) - bareCpu0) / (Now() - wall0);
    const bool windowStillShown = FindWindowOf(launcher, kFrameClass, kWidth, kHeight) != nullptr;
    barePeak.Sample(bare);
    windowPeak.Sample(launcher);
    std::fprintf(stderr,
                 "launcherbench: start-up %.1f ms (bare %.1f ms); idle at the launcher window %.3f%% (bare %.3f%%); "
                 "page %s\n",
                 Median(launcherTimes) * 1000, Median(bareTimes) * 1000, windowIdle, bareIdle, page ? "yes" : "no");
    Stop(launcher);
    Stop(bare);

    // One cycle of the local-loader launcher: start, game running, two idle
    // measurements in the background, close.
    ::DeleteFileW(options.mLoaderLog.c_str());
    Program game;
    Peak gamePeak;
    if (!Start(game, options.mLoaderFolder + L"\\launcher.exe", L"", options.mLoaderFolder,
               {L"[NIMBO-LOADER-DIGESTS]=" + options.mDigest, L"NIMBO_DEMO_LOADER_LOG=" + options.mLoaderLog}))
        return 1;
    const double gameStart = Now();
    while (CountCalls(options.mLoaderLog, "render ") == 0)
    {
        gamePeak.Sample(game);
        if (Exited(game) || Now() - gameStart > 60)
        {
            std::fprintf(stderr, "launcherbench: the demo loader did not render in the local-loader launcher\n");
            Stop(game);
            return 1;
        }
        Wait(50);
    }
    const double gameRunning = Now() - gameStart;
    HWND main = FindWindowOf(game, kMainClass);

    HWND focus = MakeFocusWindow();
    ::ShowWindow(focus, SW_SHOW);
    ::SetForegroundWindow(focus);
    Wait(1000);
    const bool focusTaken = main != nullptr && ::GetForegroundWindow() != main;
    int retaken = 0;
    long updates0 = CountCalls(options.mLoaderLog, "update ");
    double t0 = Now();
    const double backgroundIdle = IdleShare(game, options.mIdleSeconds, &gamePeak, &backgroundServer, focus, &retaken);
    const double backgroundUpdates = (CountCalls(options.mLoaderLog, "update ") - updates0) / (Now() - t0);

    if (main != nullptr)
        ::ShowWindowAsync(main, SW_MINIMIZE);
    Wait(1000);
    const bool minimised = main != nullptr && ::IsIconic(main);
    updates0 = CountCalls(options.mLoaderLog, "update ");
    t0 = Now();
    const double minimisedIdle = IdleShare(game, options.mIdleSeconds, &gamePeak, &minimisedServer);
    const double minimisedUpdates = (CountCalls(options.mLoaderLog, "update ") - updates0) / (Now() - t0);

    // Close it as the player does: the main window's close, "Yes" to the
    // question when one comes up.
    if (main != nullptr)
        ::PostMessageW(main, WM_CLOSE, 0, 0);
    const double closeStart = Now();
    bool closed = false;
    while (Now() - closeStart < 20)
    {
        gamePeak.Sample(game);
        if (Exited(game))
        {
            closed = true;
            break;
        }
        AnswerQuestion(game);
        Wait(50);
    }
    gamePeak.Sample(game); // when the system still answers for an ended process
    Stop(game);
    ::DestroyWindow(focus);

    std::printf("{\"startup_s\": %.6f, \"bare_startup_s\": %.6f, \"repetitions\": %d, \"launcher_runs_s\": [",
                Median(launcherTimes), Median(bareTimes), options.mRepetitions);
    for (std::size_t i = 0; i < launcherTimes.size(); ++i)
        std::printf("%s%.4f", i ? ", " : "", launcherTimes[i]);
    std::printf("], \"bare_runs_s\": [");
    for (std::size_t i = 0; i < bareTimes.size(); ++i)
        std::printf("%s%.4f", i ? ", " : "", bareTimes[i]);
    std::printf("], \"startup_visible_s\": %.6f, \"bare_startup_visible_s\": %.6f, \"page\": %s,\n",
                Median(launcherVisible), Median(bareVisible), page ? "true" : "false");
    std::printf(" \"startup_builtin_engine_s\": %.6f,\n", Median(builtinTimes));
    std::printf(" \"cpu_source\": \"%s\", \"window_idle_pct\": %.4f, \"bare_idle_pct\": %.4f, \"window_server_pct\": "
                "%.4f, \"window_still_shown\": %s,\n",
                game.mHostPid > 0 ? "host /proc" : "GetProcessTimes", windowIdle, bareIdle, windowServer,
                windowStillShown ? "true" : "false");
    std::printf(" \"game_running_s\": %.3f, \"focus_taken\": %s, \"background_idle_pct\": %.4f, "
                "\"background_updates_per_s\": %.2f, \"background_server_pct\": %.4f, \"foreground_retaken\": %d,\n",
                gameRunning, focusTaken ? "true" : "false", backgroundIdle, backgroundUpdates, backgroundServer,
                retaken);
    std::printf(" \"minimised\": %s, \"minimised_idle_pct\": %.4f, \"minimised_updates_per_s\": %.2f, "
                "\"minimised_server_pct\": %.4f,\n",
                minimised ? "true" : "false", minimisedIdle, minimisedUpdates, minimisedServer);
    std::printf(" \"closed\": %s, \"peak_working_set_kib\": %.0f, \"peak_pagefile_kib\": %.0f,\n",
                closed ? "true" : "false", gamePeak.mWorkingSet / 1024.0, gamePeak.mPagefile / 1024.0);
    std::printf(" \"window_peak_working_set_kib\": %.0f, \"window_peak_pagefile_kib\": %.0f,\n",
                windowPeak.mWorkingSet / 1024.0, windowPeak.mPagefile / 1024.0);
    std::printf(" \"bare_peak_working_set_kib\": %.0f, \"bare_peak_pagefile_kib\": %.0f,\n",
                barePeak.mWorkingSet / 1024.0, barePeak.mPagefile / 1024.0);
    std::printf(" \"host_peak_resident_kib\": %.0f, \"bare_host_peak_resident_kib\": %.0f}\n",
                gamePeak.mHostResidentKib, barePeak.mHostResidentKib);
    return 0;
}
