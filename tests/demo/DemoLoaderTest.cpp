// The demo game loader DLL driven directly, the way the game host drives it:
// loaded by name from the program folder, its exports resolved by their
// undecorated names, and every call checked in its call log.
#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// GDI+'s C++ headers use min/max unqualified, which NOMINMAX hides.
namespace Gdiplus
{
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

#include "Common/Digest.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/FileDigest.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace
{

using CreateFunction = int (*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
using SetupFunction = void (*)(const wchar_t*, const wchar_t*);
using UpdateFunction = int (*)(HWND, DWORD);
using RenderFunction = void (*)(HWND);
using MessageFunction = int (*)(HWND, UINT, WPARAM, LPARAM);
using DeleteFunction = void (*)(HWND);
using ProgressFunction = int (*)();

// The seven names the loader must export, each with its leading underscore.
const char* const kExports[] = {"_NimboCreate",  "_NimboSetup",  "_NimboUpdate",  "_NimboRender",
                                "_NimboMessage", "_NimboDelete", "_NimboProgress"};

// Builds a path to name in the folder of the running module.
WideString BinFile(const _char* name)
{
    WideString path = StringFormatter::GetDirectory(GetModulePath().Text(), true);
    path.Append(u"\\");
    path.Append(name);
    return path;
}

// A loaded DLL, freed at scope end.
struct Module
{
    HMODULE mHandle = nullptr;
    // Loads by full path from the program folder; mHandle stays null when loading fails, which
    // each test checks.
    explicit Module(const _char* name) : mHandle(::LoadLibraryW(AsWide(BinFile(name).Text()))) {}
    ~Module()
    {
        if (mHandle != nullptr)
            ::FreeLibrary(mHandle);
    }
    // Returns null when the export is missing; the cast through void* turns the GetProcAddress
    // result into the wanted function type.
    template <typename F> F Get(const char* name) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(mHandle, name)));
    }
};

// The demo loader's exports.
struct Exports
{
    CreateFunction mCreate;
    SetupFunction mSetup;
    UpdateFunction mUpdate;
    RenderFunction mRender;
    MessageFunction mMessage;
    DeleteFunction mDelete;
    ProgressFunction mProgress;
    // Resolves all seven exports at once; any name that is missing leaves its member null.
    explicit Exports(const Module& module)
        : mCreate(module.Get<CreateFunction>("_NimboCreate")), mSetup(module.Get<SetupFunction>("_NimboSetup")),
          mUpdate(module.Get<UpdateFunction>("_NimboUpdate")), mRender(module.Get<RenderFunction>("_NimboRender")),
          mMessage(module.Get<MessageFunction>("_NimboMessage")), mDelete(module.Get<DeleteFunction>("_NimboDelete")),
          mProgress(module.Get<ProgressFunction>("_NimboProgress"))
    {
    }
};

// Sets an environment variable for the test's lifetime.
struct ScopedVariable
{
    std::wstring mName;
    // Sets the variable for the whole process; the destructor deletes it rather than putting back
    // an earlier value.
    ScopedVariable(const wchar_t* name, const wchar_t* value) : mName(name)
    {
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable()
    {
        ::SetEnvironmentVariableW(mName.c_str(), nullptr);
    }
};

// A plain visible window standing in for the game host window.
struct HostWindow
{
    HWND mWindow = nullptr;
    // The client area is made exactly width by height, because CaptureClient reads that many
    // pixels from the client area.
    HostWindow(int width, int height)
    {
        WNDCLASSW type = {};
        type.lpfnWndProc = ::DefWindowProcW;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"DemoLoaderTestHost";
        type.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        ::RegisterClassW(&type);
        RECT frame = {0, 0, width, height};
        ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        mWindow = ::CreateWindowExW(0, L"DemoLoaderTestHost", L"demo loader", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    type.hInstance, nullptr);
        // Lets the window paint its white background before the DLL draws.
        Drain();
    }
    ~HostWindow()
    {
        if (mWindow != nullptr)
            ::DestroyWindow(mWindow);
        Drain();
    }
    static void Drain()
    {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
};

// Lower-case hex with no prefix or padding, the way the loader writes a handle; a null handle
// gives "0".
std::string HostText(HWND host)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(host)));
    return text;
}

// Splits only on '\n', so any '\r' stays in the line.
std::vector<std::string> LogLines(const WideString& path)
{
    const std::vector<unsigned char> bytes = Testing::ReadFileBytes(path.Text());
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : bytes)
    {
        if (c == '\n')
        {
            lines.push_back(line);
            line.clear();
        }
        else
        {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        lines.push_back(line + "<no line end>");
    return lines;
}

// The host window's client area as 0x00RRGGBB pixels, read back from the
// screen the DLL drew on; saved as "<name>.png" in the screenshot folder.
std::vector<DWORD> CaptureClient(HWND window, int width, int height, const wchar_t* name)
{
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * height);
    HDC screen = ::GetDC(window);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so pixel (x, y) sits at index y * width + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<const DWORD*>(bits)[i] & 0xFFFFFF;

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // The pixels are returned even if GDI+ does not start; only the PNG file is skipped.
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)
    {
        UINT count = 0, size = 0;
        Gdiplus::GetImageEncodersSize(&count, &size);
        std::vector<BYTE> storage(size);
        auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
        Gdiplus::GetImageEncoders(count, size, codecs);
        for (UINT i = 0; i < count; ++i)
            if (std::wstring(codecs[i].MimeType) == L"image/png")
            {
                Gdiplus::Bitmap image(bitmap, nullptr);
                const std::wstring path = std::wstring(NIMBO_DEMO_SHOT_DIR) + L"/" + name + L".png";
                // The PNG encoder's class id is used to save the captured bitmap; a failed save
                // goes unnoticed.
                image.Save(path.c_str(), &codecs[i].Clsid, nullptr);
            }
        Gdiplus::GdiplusShutdown(token);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, screen);
    return pixels;
}

TEST(DemoLoaderTest, ExportsTheSevenNamesAndTheNoRenderBuildLacksOnlyRender)
{
    Module full(u"nimbo-demo-loader.dll");
    Module noRender(u"nimbo-demo-loader-norender.dll");
    ASSERT_NE(full.mHandle, nullptr);
    ASSERT_NE(noRender.mHandle, nullptr);
    for (const char* name : kExports)
    {
        EXPECT_NE(full.Get<FARPROC>(name), nullptr) << name;
        // The no-render build has every export except _NimboRender.
        EXPECT_EQ(noRender.Get<FARPROC>(name) != nullptr, std::string(name) != "_NimboRender") << name;
    }
    // Only the undecorated names.
    EXPECT_EQ(full.Get<FARPROC>("NimboCreate"), nullptr);
    EXPECT_EQ(full.Get<FARPROC>("DemoCreate"), nullptr);
}

TEST(DemoLoaderTest, LogsEveryCallWithItsArgumentsAndDrawsIntoTheHost)
{
    Testing::TempFolder folder;
    const WideString log = folder.Join(u"calls.log");
    // With this variable set, the loader writes one line to the file for each call it receives.
    ScopedVariable logVariable(L"NIMBO_DEMO_LOADER_LOG", AsWide(log.Text()));
    Module module(u"nimbo-demo-loader.dll");
    ASSERT_NE(module.mHandle, nullptr);
    const Exports game(module);
    constexpr int kWidth = 480;
    constexpr int kHeight = 320;
    HostWindow host(kWidth, kHeight);
    ASSERT_NE(host.mWindow, nullptr);
    const HWND window = host.mWindow;
    const std::string hex = HostText(window);

    // Empty strings are written to the log as "" and the host handle as HostText.
    EXPECT_NE(game.mCreate(window, L"", L"", L"", 1), 0);
    game.mSetup(L"server", L"Aurora \u00e9 3");
    game.mSetup(L"foaparam", L"a|b|pluginver|0x00010004");
    game.mSetup(L"note", L"two\r\nlines \"quoted\"");
    game.mSetup(L"empty", L"");
    EXPECT_NE(game.mUpdate(window, 16), 0);
    game.mRender(window);
    HostWindow::Drain();
    const std::vector<DWORD> scene = CaptureClient(window, kWidth, kHeight, L"demo-loader");

    struct Message
    {
        UINT mMessage;
        WPARAM mWparam;
        LPARAM mLparam;
        int mHandled;
    };
    const Message messages[] = {
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 60), 1},
        {WM_KEYDOWN, 'A', 0x001E0001, 1},
        {WM_ACTIVATE, WA_INACTIVE, 0, 1},
        {WM_ACTIVATE, WA_ACTIVE, 0, 1},
        {1091, 1, 0, 1},
        {WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0},
        {WM_NULL, static_cast<WPARAM>(-1), -5, 0},
    };
    // The loader reports button, key, activate and message 1091 as handled (1), and mouse moves
    // and WM_NULL as not handled (0).
    for (const Message& m : messages)
        EXPECT_EQ(game.mMessage(window, m.mMessage, m.mWparam, m.mLparam), m.mHandled) << m.mMessage;
    EXPECT_NE(game.mUpdate(window, 4294967295u), 0);
    game.mRender(window);
    HostWindow::Drain();
    // After the input: active, the last key, "refreshed".
    CaptureClient(window, kWidth, kHeight, L"demo-loader-after-input");
    game.mDelete(window);

    const std::vector<std::string> expected = {
        "create " + hex + " \"\" \"\" \"\" 1",
        "setup \"server\" \"Aurora \xC3\xA9 3\"",
        "setup \"foaparam\" \"a|b|pluginver|0x00010004\"",
        "setup \"note\" \"two\\r\\nlines \"quoted\"\"",
        "setup \"empty\" \"\"",
        "update " + hex + " 16",
        "render " + hex,
        "message " + hex + " 513 1 3932210",
        "message " + hex + " 256 65 1966081",
        "message " + hex + " 6 0 0",
        "message " + hex + " 6 1 0",
        "message " + hex + " 1091 1 0",
        "message " + hex + " 512 0 327685",
        "message " + hex + " 0 18446744073709551615 -5",
        "update " + hex + " 4294967295",
        "render " + hex,
        "delete " + hex,
    };
    EXPECT_EQ(LogLines(log), expected);

    // The scene: the sky of the first frame in the top-right corner, the
    // ground at the bottom, and light text in the top-left block.
    auto at = [&](int x, int y) { return scene[static_cast<std::size_t>(y) * kWidth + x]; };
    EXPECT_EQ(at(kWidth - 2, 2), 0x102041u);
    EXPECT_EQ(at(kWidth - 2, kHeight - 2), 0x1E5A28u);
    int light = 0;
    // Counts pixels in the block x 10 to 129, y 8 to 25 whose red and blue bytes are both above
    // 0xC0, which is how light text is recognised.
    for (int y = 8; y < 26; ++y)
        for (int x = 10; x < 130; ++x)
            light += (at(x, y) & 0xFF) > 0xC0 && ((at(x, y) >> 16) & 0xFF) > 0xC0;
    EXPECT_GT(light, 40);
}

TEST(DemoLoaderTest, UpdatesRunFramesOnceTheDelayHasElapsed)
{
    Module module(u"nimbo-demo-loader.dll");
    ASSERT_NE(module.mHandle, nullptr);
    const Exports game(module);
    struct Case
    {
        const wchar_t* mDelay; // null: no "delay" pair
        std::vector<DWORD> mSteps;
        std::vector<int> mRan;
    };
    const Case cases[] = {
        {nullptr, {0, 0}, {1, 1}},
        {L"0", {0}, {1}},
        {L"50", {20, 20, 9, 1, 0}, {0, 0, 0, 1, 1}},
        {L"50", {60}, {1}},
        {L"1000", {400, 400, 199, 1}, {0, 0, 0, 1}},
        {L"abc", {0}, {1}},
    };
    // Updates need no window: the host handle is only passed through.
    const HWND none = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.mDelay ? "delay" : "no delay") << " " << c.mSteps.size());
        ASSERT_NE(game.mCreate(none, L"", L"", L"", 1), 0);
        game.mSetup(L"server", L"s1");
        if (c.mDelay != nullptr)
            game.mSetup(L"delay", c.mDelay);
        for (std::size_t i = 0; i < c.mSteps.size(); ++i)
            EXPECT_EQ(game.mUpdate(none, c.mSteps[i]) != 0, c.mRan[i] != 0) << i;
        game.mDelete(none);
    }
    // A new game starts its count again.
    ASSERT_NE(game.mCreate(none, L"", L"", L"", 1), 0);
    game.mSetup(L"delay", L"30");
    // After delete and a new create, 29 ms is below the new game's 30 ms delay, so the time spent
    // in the earlier game is not carried over.
    EXPECT_EQ(game.mUpdate(none, 29), 0);
    game.mDelete(none);
}

TEST(DemoLoaderTest, CreateFailsWhenTheEnvironmentAsksForIt)
{
    Testing::TempFolder folder;
    const WideString log = folder.Join(u"calls.log");
    ScopedVariable logVariable(L"NIMBO_DEMO_LOADER_LOG", AsWide(log.Text()));
    Module module(u"nimbo-demo-loader.dll");
    ASSERT_NE(module.mHandle, nullptr);
    const Exports game(module);
    {
        ScopedVariable fail(L"NIMBO_DEMO_LOADER_CREATE_FAIL", L"1");
        // With the fail variable set, create returns 0 but is still logged; a null argument is
        // logged as null, unlike "" for an empty one.
        EXPECT_EQ(game.mCreate(nullptr, L"a", L"b", nullptr, 1), 0);
    }
    // Once the variable is removed again at the end of the block, create succeeds.
    EXPECT_NE(game.mCreate(nullptr, L"", L"", L"", 1), 0);
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{"create 0 \"a\" \"b\" null 1", "create 0 \"\" \"\" \"\" 1"}));
}

// Microseconds since 1970 UTC from the system clock, as the loader stamps.
unsigned long long SystemMicroseconds()
{
    using PreciseFunction = VOID(WINAPI*)(LPFILETIME);
    // GetSystemTimePreciseAsFileTime is resolved at run time from kernel32.
    static const PreciseFunction precise = reinterpret_cast<PreciseFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME time = {};
    precise(&time);
    const unsigned long long units = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100 ns units from 1601; taking away the 1601-to-1970 offset and dividing by
    // 10 gives microseconds since 1970.
    return (units - 116444736000000000ull) / 10;
}

TEST(DemoLoaderTest, StampedLinesCarryTheSystemTimeTheyWereWritten)
{
    Testing::TempFolder folder;
    const WideString log = folder.Join(u"calls.log");
    ScopedVariable logVariable(L"NIMBO_DEMO_LOADER_LOG", AsWide(log.Text()));
    // With this variable set, each log line starts with seconds, a dot and six digits of
    // microseconds, then a space.
    ScopedVariable stampVariable(L"NIMBO_DEMO_LOADER_STAMP", L"1");
    Module module(u"nimbo-demo-loader.dll");
    ASSERT_NE(module.mHandle, nullptr);
    const Exports game(module);
    HostWindow host(320, 200);
    ASSERT_NE(host.mWindow, nullptr);
    const std::string hex = HostText(host.mWindow);

    std::vector<unsigned long long> before;
    std::vector<unsigned long long> after;
    // Reads the clock just before and just after each call, so each line's stamp has a window it
    // must fall inside.
    auto call = [&](auto&& function) {
        before.push_back(SystemMicroseconds());
        function();
        after.push_back(SystemMicroseconds());
    };
    call([&] { game.mCreate(host.mWindow, L"", L"", L"", 1); });
    call([&] { game.mSetup(L"server", L"s1"); });
    call([&] { game.mUpdate(host.mWindow, 16); });
    ::Sleep(20);
    call([&] { game.mRender(host.mWindow); });
    call([&] { game.mRender(nullptr); });
    game.mDelete(host.mWindow);
    // Delete is not timed; these bounds let any stamp pass for its line.
    before.push_back(0);
    after.push_back(~0ull);

    const std::vector<std::string> texts = {"create " + hex + " \"\" \"\" \"\" 1",
                                            "setup \"server\" \"s1\"",
                                            "update " + hex + " 16",
                                            "render " + hex,
                                            "render 0",
                                            "delete " + hex};
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE(lines[i]);
        const std::size_t dot = lines[i].find('.');
        const std::size_t space = lines[i].find(' ');
        ASSERT_NE(dot, std::string::npos);
        ASSERT_EQ(space, dot + 7) << "six digits of microseconds";
        // The stamp in microseconds is seconds * 1000000 plus the six fractional digits.
        const unsigned long long stamp =
            std::stoull(lines[i].substr(0, dot)) * 1000000ull + std::stoull(lines[i].substr(dot + 1, 6));
        EXPECT_GE(stamp, before[i]);
        EXPECT_LE(stamp, after[i]);
        EXPECT_EQ(lines[i].substr(space + 1), texts[i]);
    }
}

TEST(DemoLoaderTest, DigestTextWrittenAtBuildTimeIsTheEngineDigestOfTheDll)
{
    for (const _char* name : {u"nimbo-demo-loader", u"nimbo-demo-loader-norender"})
    {
        WideString dll(name);
        dll.Append(u".dll");
        WideString md5(name);
        md5.Append(u".md5");
        const std::vector<unsigned char> text = Testing::ReadFileBytes(BinFile(md5.Text()).Text());
        // The whole .md5 file is compared with the digest text, so any extra byte, such as a
        // trailing line end, fails the test.
        EXPECT_EQ(std::string(text.begin(), text.end()),
                  Testing::ToUtf8(DigestText(FileDigest(BinFile(dll.Text()).Text())).Text()));
    }
}

} // namespace
} // namespace Nimbo
