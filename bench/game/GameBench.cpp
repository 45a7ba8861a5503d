// The game start with the loader already on disk (run under Wine by
// bench/game-bench.sh):
//
//   start      from the game parameters handed over (loader address, digest
//              text, parameters) to the return of the demo loader's first
//              successful update (its render follows and is not counted): install folder, game window (focused, as the
//              game stage does), loading screen, digest of the file on disk, the checks before loading, loading and
//              binding, create and set-up, the first idle step;
//   bare       a program's least: the window the game runs in (a child of
//              the same class), LoadLibraryW of the same file, the create
//              and update exports resolved and called until the first
//              successful update.
//
// Both are timed in alternation, each repetition on a fresh load (the module
// is freed in between); the figure is the median. Prints one JSON object.
//
//   nimbo_gamebench [--repetitions N]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/GameHost.h"
#include "game/LoaderPackage.h"
#include "game/LoaderSettings.h"
#include "ui/MainWindow.h"

#include "Common/Digest.h"
#include "Common/LoaderPackage.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/FileDigest.h"
#include "Platform/System.h"

using namespace Nimbo;

namespace
{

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

void Drain()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message == WM_QUIT)
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

using CreateFunction = int(__cdecl*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
using UpdateFunction = int(__cdecl*)(HWND, DWORD);
using DeleteFunction = void(__cdecl*)(HWND);

// The bare program: seconds to the first successful update, or < 0. Like
// any program that runs the game, it makes the window the game runs in.
double BareStart(const WideString& path, HWND parent)
{
    const double start = Now();
    RECT client{};
    ::GetClientRect(parent, &client);
    HWND host = ::CreateWindowExW(0, kMainWindowClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom,
                                  parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (host == nullptr)
        return -1;
    HMODULE module = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(path.Text()));
    if (module == nullptr)
    {
        ::DestroyWindow(host);
        return -1;
    }
    auto create = reinterpret_cast<CreateFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "_NimboCreate")));
    auto update = reinterpret_cast<UpdateFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "_NimboUpdate")));
    auto destroy = reinterpret_cast<DeleteFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "_NimboDelete")));
    double elapsed = -1;
    if (create != nullptr && update != nullptr && create(host, L"", L"", L"", 1) != 0)
    {
        for (int i = 0; i < 1000 && update(host, 16) == 0; ++i)
        {
        }
        elapsed = Now() - start;
    }
    if (destroy != nullptr)
        destroy(host);
    ::FreeLibrary(module);
    ::DestroyWindow(host);
    Drain();
    return elapsed;
}

// The launcher: seconds from the parameters to the first successful update.
double LauncherStart(const WideString& folder, const WideString& digest, HWND main)
{
    const double start = Now();
    SetLoaderSource(u"http://127.0.0.1:9/none", digest);
    ChooseInstallFolder(WideString(), 900, true);
    (void)folder;
    AddGameParam(u"param1", u"server=Bench");
    AddGameParam(u"param2", u"foaparam=a|b");
    RECT client{};
    ::GetClientRect(main, &client);
    HWND host = CreateGameHostWindow(main, client);
    // The game stage shows and focuses the game window before its pump runs.
    if (host != nullptr)
        ::SetFocus(host);
    double elapsed = -1;
    for (int i = 0; host != nullptr && i < 1000 && !GetGameHostState().mStarted; ++i)
        GameIdleStep(16);
    if (GetGameHostState().mStarted)
    {
        static const double frequency = [] {
            LARGE_INTEGER f;
            ::QueryPerformanceFrequency(&f);
            return static_cast<double>(f.QuadPart);
        }();
        elapsed = static_cast<double>(GetGameHostState().mStartedCounter) / frequency - start;
    }
    TearDownGame();
    GetGameHostState().mWindow = nullptr;
    if (host != nullptr)
        ::DestroyWindow(host);
    Drain();
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repetitions") == 0)
            repetitions = std::max(1, std::atoi(argv[++i]));

    // The loader in a folder of its own, entered as the install folder.
    const WideString exeFolder = StringFormatter::GetDirectory(GetModulePath().Text(), true);
    const WideString source = StringFormatter::FormatString(u"%ls\\nimbo-demo-loader.dll", exeFolder.Text());
    WideString folder = StringFormatter::FormatString(u"%ls\\gamebench-%u", GetTempFolder().Text(),
                                                      static_cast<unsigned>(::GetCurrentProcessId()));
    CreateDirectoryTree(folder.Text());
    const WideString loader = StringFormatter::FormatString(u"%ls\\nimbo3d.lod", folder.Text());
    if (!CopyFile(source.Text(), loader.Text()))
    {
        std::fprintf(stderr, "gamebench: the demo loader is not next to the program\n");
        return 1;
    }
    SetCurrentFolder(folder.Text());
    const WideString digest = DigestText(FileDigest(loader.Text()));
    LoaderSettings settings;
    settings.mDigests.push_back(FileDigest(loader.Text()));
    SetLoaderSettings(settings);

    MainWindowSettings window;
    window.mWidth = 800;
    window.mHeight = 600;
    window.mCaption = u"Nimbo game bench";
    if (!CreateMainWindow(window))
        return 1;
    HWND main = GetMainWindow().mWindow;
    ::ShowWindow(main, SW_SHOW);
    ::UpdateWindow(main);
    Drain();

    // One of each first: the file system and the loader's code warm up.
    BareStart(loader, main);
    LauncherStart(folder, digest, main);
    std::vector<double> launcherTimes, bareTimes;
    for (int r = 0; r < repetitions; ++r)
    {
        const double bare = BareStart(loader, main);
        const double launcher = LauncherStart(folder, digest, main);
        if (bare < 0 || launcher < 0)
        {
            std::fprintf(stderr, "gamebench: a start failed (bare %.6f, launcher %.6f)\n", bare, launcher);
            return 1;
        }
        bareTimes.push_back(bare);
        launcherTimes.push_back(launcher);
    }
    const double start = Median(launcherTimes) * 1e6;
    const double bare = Median(bareTimes) * 1e6;
    std::printf("{\"start_us\": %.1f, \"bare_us\": %.1f, \"repetitions\": %d}\n", start, bare, repetitions);
    DestroyMainWindow();
    DeleteFile(loader.Text());
    return 0;
}
