/*
 * Sets up the shared fixture for the game tests: one main window made once for the whole program,
 * then for each test fresh loader and host state whose clock and request hooks point back at the
 * fixture, an accepted digest taken from the demo loader's own bytes, and an environment variable
 * naming the demo loader's call log. TearDown undoes this: the game is torn down, its host window
 * destroyed, hooks and settings reset and the start folder restored. StartDemoGame relies on SetUp
 * having accepted the demo digest, since that is what lets the loader start without a transfer.
 */
#include "game/GameSupport.h"

#include "Common/LoaderPackage.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"
#include "ui/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace Nimbo
{
namespace Testing
{

// Static, so the window is shared by every suite and test; it stays null when the window cannot be
// made, and SetUp then fails each test.
HWND GameTest::sMain = nullptr;

// Joins the test program's own folder with name, so the default resolves to the demo loader built
// beside the tests.
WideString DemoLoaderPath(const _char* name)
{
    const WideString folder = StringFormatter::GetDirectory(GetModulePath().Text(), true);
    return StringFormatter::FormatString(u"%ls\\%ls", folder.Text(), name);
}

std::string ReadFileBytesAsString(const WideString& path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
    return std::string(bytes.begin(), bytes.end());
}

std::string DemoLoaderBytes()
{
    return ReadFileBytesAsString(DemoLoaderPath());
}

WideString DemoLoaderDigestText()
{
    const std::string bytes = DemoLoaderBytes();
    return PackageDigestText(bytes.data(), bytes.size());
}

std::wstring EnvironmentText(const std::wstring& name)
{
    wchar_t buffer[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), buffer, 1024);
    // A value of 1024 or more characters does not fit and the call returns the needed size
    // instead, so it gives an empty string, as an unset variable (length 0) does.
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

void GameTest::SetUpTestSuite()
{
    // Runs once per suite, but a window made by an earlier suite is reused.
    if (sMain != nullptr)
        return;
    MainWindowSettings settings;
    settings.mWidth = 640;
    settings.mHeight = 480;
    settings.mCaption = u"Nimbo game test";
    if (!CreateMainWindow(settings))
        return;
    sMain = GetMainWindow().mWindow;
    ::ShowWindow(sMain, SW_SHOW);
    ::UpdateWindow(sMain);
    // Handles the messages from showing the window before any test runs.
    DrainMessages();
}

void GameTest::SetUp()
{
    ASSERT_NE(sMain, nullptr) << "the main window cannot be made";
    mMain = sMain;
    NIMBO_REQUIRE_WEB_SERVER(mServer);
    ASSERT_TRUE(FileExists(DemoLoaderPath().Text())) << "the demo game loader is built next to the tests";
    mStartFolder = GetCurrentFolder();
    mServer.Reset();

    // Every loader and host global goes back to its defaults before the hooks below are set, so
    // nothing carries over from the previous test.
    ResetLoaderState();
    GetGameHostState() = GameHostState();
    GetGameHostHooks() = GameHostHooks();
    ResetLoaderHooks();
    LoaderHooks& hooks = GetLoaderHooks();
    // The loader reads time from mClock, so tests move time by hand instead of waiting.
    hooks.mTick = [this] { return mClock; };
    // Each request the loader starts is recorded as UTF-8 for the tests to compare.
    hooks.mRequestStarted = [this](const WideString& url) { mRequests.push_back(ToUtf8(url.Text())); };
    LoaderSettings settings;
    // Accepts the demo loader by its own digest, so a copy of it passes the checks before loading.
    settings.mDigests.push_back(ParseDigestText(DemoLoaderDigestText().Text()));
    settings.mSupportAddress = u"help@nimbo.test";
    SetLoaderSettings(settings);

    mCallLog = mFolder.Join(u"calls.log");
    ::SetEnvironmentVariableW(L"NIMBO_DEMO_LOADER_LOG", AsWide(mCallLog.Text()));
    ::SetEnvironmentVariableW(L"[MICRO-CLIENT]", L"00000001");
}

void GameTest::TearDown()
{
    TearDownGame();
    // The handle is taken out of the shared state before it is destroyed, so nothing later finds a
    // dead window there.
    HWND host = GetGameHostState().mWindow;
    GetGameHostState().mWindow = nullptr;
    if (host != nullptr && ::IsWindow(host))
        ::DestroyWindow(host);
    DrainMessages();
    ResetLoaderHooks();
    SetLoaderSettings(LoaderSettings());
    ::SetEnvironmentVariableW(L"NIMBO_DEMO_LOADER_LOG", nullptr);
    // Tests may change the current folder; the one seen in SetUp is put back.
    if (!mStartFolder.IsEmpty())
        SetCurrentFolder(mStartFolder.Text());
}

// Splits on '\n', drops one trailing '\r' per line and skips empty lines, e.g. "a\r\n\nb" gives
// {"a", "b"}.
std::vector<std::string> GameTest::ReadCallLog() const
{
    std::vector<std::string> lines;
    const std::string text = ReadFileBytesAsString(mCallLog);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        // For the last line end equals text.size(), so end + 1 ends the loop.
        start = end + 1;
    }
    return lines;
}

void GameTest::ClearCallLog() const
{
    DeleteFile(mCallLog.Text());
}

void GameTest::StartDemoGame()
{
    // Copied only once per test folder; a later call reuses the copy.
    const WideString path = mFolder.Join(u"nimbo3d.lod");
    if (!FileExists(path.Text()))
    {
        ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), path.Text()));
    }
    GetLoaderState().mFilePath = path;
    SetLoaderSource(mServer.WideUrl("/file/none"), DemoLoaderDigestText());
    RECT client{};
    ::GetClientRect(mMain, &client);
    ASSERT_NE(CreateGameHostWindow(mMain, client), nullptr);
    ASSERT_NE(GetLoaderState().mModule, nullptr) << "the loader is on disk with its digest: it starts at once";
    // One 16 ms step of the fake clock before the first update, after which the game must have
    // started.
    mClock += 16;
    GameUpdate();
    ASSERT_TRUE(GetGameHostState().mStarted);
}

} // namespace Testing
} // namespace Nimbo
