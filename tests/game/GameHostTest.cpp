// The game host under Wine with the demo game loader: the parameter list,
// the calls the loader sees and their order, focus and activation, the
// loading screen, refresh and tear-down, and the install folder.
#include "game/GameSupport.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/WebTransfer.h"
#include "Platform/win32/WinText.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherGame.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "core/NimboLauncher.h"
#include "ui/UiTestSupport.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// A copy of first with second appended, used to build expected paths such as a folder followed by
// \nimbo3d.lod.
WideString Joined(const WideString& first, const _char* second)
{
    WideString joined = first;
    joined.Append(second);
    return joined;
}

// Adds helpers that filter the call log, print the host handle the way the log does, and capture
// the host window's pixels.
class GameHost : public GameTest
{
protected:
    // The host window handle as lowercase hex with no 0x prefix, the form in which call-log lines
    // name the host.
    std::string HostHex() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(GetGameHostState().mWindow)));
        return text;
    }

    // Lines of the call log that begin with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        // rfind(prefix, 0) == 0 matches only at the start of a line, so "message " does not match
        // a line that merely contains it.
        std::vector<std::string> found;
        for (const std::string& line : ReadCallLog())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

    // The window's client area as it shows now.
    static DibSurface Capture(HWND window)
    {
        // Pending messages are handled first, so painting is done before the copy is taken.
        DrainMessages();
        RECT r{};
        ::GetClientRect(window, &r);
        DibSurface shot;
        HDC dc = ::GetDC(window);
        if (shot.Create(dc, r.right, r.bottom))
            ::BitBlt(shot.DC(), 0, 0, shot.Width(), shot.Height(), dc, 0, 0, SRCCOPY);
        ::ReleaseDC(window, dc);
        ::GdiFlush();
        // The top byte of each pixel is set to opaque, so the saved images do not depend on what
        // BitBlt left there.
        for (int i = 0; i < shot.Width() * shot.Height(); ++i)
            shot.Pixels()[i] |= 0xFF000000u;
        return shot;
    }
};

TEST_F(GameHost, GameParametersSplitAtTheFirstEqualsSignAndCdnipGivesTheAlternatives)
{
    // Each value splits at its first '='; here the key becomes cdnip, and the value split at '|'
    // and trimmed of spaces and tabs gives the two alternatives.
    AddGameParam(u"param1", u"cdnip= cdn1.example.com |\tcdn2.example.com ");
    // A value without '=' keeps the name it was added under as its key.
    AddGameParam(u"param2", u"plain text");
    // Only the first '=' splits, so the later ones stay in the value.
    AddGameParam(u"param3", u"key=value=with=equals");
    // A leading '=' gives an empty key.
    AddGameParam(u"param4", u"=no key");
    const std::vector<GameParam>& params = GetGameHostState().mParams;
    ASSERT_EQ(params.size(), 4u);
    const std::pair<const _char*, const _char*> expected[] = {
        {u"cdnip", u" cdn1.example.com |\tcdn2.example.com "},
        {u"param2", u"plain text"},
        {u"key", u"value=with=equals"},
        {u"", u"no key"},
    };
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        EXPECT_EQ(params[i].mKey, expected[i].first) << i;
        EXPECT_EQ(params[i].mValue, expected[i].second) << i;
    }
    const std::vector<WideString> alternatives = {u"cdn1.example.com", u"cdn2.example.com"};
    EXPECT_EQ(GetLoaderState().mAlternatives, alternatives);
}

TEST_F(GameHost, TheLoaderSeesCreateSetupUpdateRenderMessagesAndDeleteInOrder)
{
    struct Case
    {
        // Put in [MICRO-CLIENT]: with 00000001 the foaparam value passes unchanged; with an empty
        // value its outer bars are dropped and |pluginver|0x00010004 is appended.
        const wchar_t* mMicroClient;
        const char* mFoaLine;
    } cases[] = {
        {L"00000001", "setup \"foaparam\" \"|a|b|\""},
        {L"", "setup \"foaparam\" \"a|b|pluginver|0x00010004\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mFoaLine);
        ::SetEnvironmentVariableW(L"[MICRO-CLIENT]", c.mMicroClient);
        AddGameParam(u"param1", u"server=Demo One");
        AddGameParam(u"param2", u"foaparam=|a|b|");
        AddGameParam(u"param3", u"delay=100");
        // An empty name ends the setup pass, so neither this entry nor param5 reaches the loader.
        AddGameParam(u"", u"stops the set-up");
        AddGameParam(u"param5", u"late=never passed");
        const WideString path = mFolder.Join(u"nimbo3d.lod");
        ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), path.Text()));
        GetLoaderState().mFilePath = path;
        // The file is already in place with the matching digest, so creation loads it without a
        // download, as the empty request list checks.
        SetLoaderSource(mServer.WideUrl("/file/none"), DemoLoaderDigestText());
        RECT client{};
        ::GetClientRect(mMain, &client);
        ASSERT_NE(CreateGameHostWindow(mMain, client), nullptr);
        ASSERT_NE(GetLoaderState().mModule, nullptr);
        EXPECT_TRUE(mRequests.empty());

        const std::string host = HostHex();
        std::vector<std::string> expected = {
            "create " + host + " \"\" \"\" \"\" 1",
            "setup \"server\" \"Demo One\"",
            c.mFoaLine,
            "setup \"delay\" \"100\"",
        };
        EXPECT_EQ(ReadCallLog(), expected);

        // Before the first successful update no message reaches the game.
        EXPECT_FALSE(ForwardToGame(WM_KEYDOWN, 'K', 0));
        const DWORD steps[] = {40, 40, 40, 40};
        for (DWORD step : steps)
        {
            // Four 40 ms steps bring the clock to 40, 80, 120 and 160 ms past the start.
            mClock += step;
            GameUpdate();
        }
        EXPECT_TRUE(GetGameHostState().mStarted);
        for (DWORD step : steps)
            expected.push_back("update " + host + " " + std::to_string(step));
        // The demo loader runs its first frame once 100 ms have passed: the
        // third update; each frame is rendered.
        expected.insert(expected.begin() + 4 + 3, "render " + host);
        // Inserted at index 7, after the four setup lines and three updates, the first render
        // follows the third update; this one follows the fourth.
        expected.push_back("render " + host);
        std::vector<std::string> seen;
        for (const std::string& line : ReadCallLog())
            if (line.rfind("message ", 0) != 0) // activation depends on the focus
                seen.push_back(line);
        EXPECT_EQ(seen, expected);

        EXPECT_TRUE(ForwardToGame(WM_KEYDOWN, 'K', 0));
        // 256 is WM_KEYDOWN and 75 is 'K', passed on with a zero lParam.
        EXPECT_EQ(Calls("message ").back(), "message " + host + " 256 75 0");
        TearDownGame();
        // Tear-down deletes the game and unloads the module.
        EXPECT_EQ(ReadCallLog().back(), "delete " + host);
        EXPECT_EQ(GetLoaderState().mModule, nullptr);

        HWND window = GetGameHostState().mWindow;
        // The handle is cleared in the state before the window is destroyed, so the next case
        // starts with no host window.
        GetGameHostState().mWindow = nullptr;
        ::DestroyWindow(window);
        ClearCallLog();
        DeleteFile(path.Text());
    }
}

TEST_F(GameHost, OneActivationMessagePerFocusChange)
{
    StartDemoGame();
    HWND host = GetGameHostState().mWindow;
    HWND other = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, mMain, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    ::BringWindowToTop(host);
    // 6 is WM_ACTIVATE, and the number after the host is the active flag.
    const std::string prefix = "message " + HostHex() + " 6 ";
    auto updates = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            mClock += 16;
            GameUpdate();
        }
    };

    ::SetFocus(host);
    ASSERT_EQ(::GetFocus(), host);
    ClearCallLog();
    // -1 matches neither flag, so the first update sends a message whatever was sent before.
    GetGameHostState().mActivation = -1;
    updates(3);
    // Three updates with the focus unchanged give only one message.
    EXPECT_EQ(Calls(prefix), std::vector<std::string>{prefix + "1 0"});

    ::SetFocus(other);
    updates(3);
    // Moving the focus to a sibling window gives one inactive message.
    EXPECT_EQ(Calls(prefix), (std::vector<std::string>{prefix + "1 0", prefix + "0 0"}));

    // The main window holding the focus is an ancestor: nothing changes.
    ::SetFocus(mMain);
    updates(2);
    EXPECT_EQ(Calls(prefix).size(), 2u);

    ::SetFocus(host);
    updates(3);
    EXPECT_EQ(Calls(prefix), (std::vector<std::string>{prefix + "1 0", prefix + "0 0", prefix + "1 0"}));
    ::DestroyWindow(other);
}

TEST_F(GameHost, LoadingAnimationAdvancesAfterMoreThan83MillisecondsAndShowsThePercentage)
{
    // Idle steps at 0, 40, 90 and 130 ms: one advance, at 90 ms.
    const struct
    {
        DWORD mElapsed;
        bool mAdvances;
    } steps[] = {{0, false}, {40, false}, {50, true}, {40, false}, {43, false}, {1, true}};
    for (const auto& step : steps)
        EXPECT_EQ(StepLoadingAnimation(step.mElapsed), step.mAdvances) << step.mElapsed;
    // The two advances leave the frame at 2.
    EXPECT_EQ(GetGameHostState().mFrame, 2);

    // The percentage is padded on the left to three characters before '%', so 0.37 gives " 37%"
    // and 0 gives "  0%".
    const std::pair<float, const _char*> texts[] = {{0.37f, u" 37%"}, {0.0f, u"  0%"}, {1.0f, u"100%"}};
    for (const auto& text : texts)
        EXPECT_EQ(LoadingProgressText(text.first), text.second);
}

TEST_F(GameHost, TheLoadingScreenShowsTheAnimationProgressAndStatusUntilTheGameRuns)
{
    // A loader that is still on its way: the loading screen.
    GetLoaderState().mFilePath = mFolder.Join(u"nimbo3d.lod");
    // The download stalls, so the loader never loads and the host shows the loading screen.
    SetLoaderSource(mServer.WideUrl("/stall/100000?id=" + UniqueId()), DemoLoaderDigestText());
    RECT client{};
    ::GetClientRect(mMain, &client);
    HWND host = CreateGameHostWindow(mMain, client);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetLoaderState().mModule, nullptr);
    ASSERT_EQ(mRequests.size(), 1u);
    // Transfers are stopped, then the progress is set directly to 37%.
    StopLoaderTransfers();
    StoreProgress(&GetLoaderState().mProgress, 0.37f);
    // 90 ms is past the 83 ms step, so this update draws the loading screen once.
    mClock += 90;
    GameUpdate();
    EXPECT_EQ(GetGameHostState().mLoadingScreenDraws, 1);
    const DibSurface loading = Capture(host);
    ASSERT_GT(loading.Width(), 0);
    EXPECT_TRUE(SaveSurfacePng(loading, u"game-loading"));
    const DWORD corner = loading.PixelAt(2, 2) & 0xFFFFFF;
    // 0x111111 is the background; the checks below count pixels that differ from it.
    EXPECT_EQ(corner, 0x111111u);
    // Something other than the background in the animation's box (the
    // animation and the percentage).
    const int x = (loading.Width() - 2) / 2;
    const int y = (loading.Height() - 2) / 2;
    int lit = 0;
    for (int dy = 0; dy < 56; ++dy)
        for (int dx = 0; dx < 56; ++dx)
            if ((loading.PixelAt(x + dx, y + dy) & 0xFFFFFF) != 0x111111u)
                ++lit;
    // More than 50 pixels differ from the background within the box.
    EXPECT_GT(lit, 50);

    // A rejected loader: the status text below the animation.
    StoreProgress(&GetLoaderState().mProgress, 1.0f);
    GetLoaderState().mStatus = u"Invalid loader, contact help@nimbo.test";
    mClock += 16;
    GameUpdate();
    const DibSurface rejected = Capture(host);
    EXPECT_TRUE(SaveSurfacePng(rejected, u"game-rejected"));
    int text = 0;
    // The strip from 56 to 116 pixels below the box's top and from 150 left to 200 right of it
    // holds the status text.
    for (int dy = 56; dy < 56 + 60; ++dy)
        for (int dx = -150; dx < 200; ++dx)
            if ((rejected.PixelAt(x + dx, y + dy) & 0xFFFFFF) != 0x111111u)
                ++text;
    EXPECT_GT(text, 100) << "the status text shows below the animation";

    // The game's first successful update ends the loading screen.
    TearDownGame();
    AddGameParam(u"param1", u"server=Demo One");
    AddGameParam(u"param2", u"foaparam=a|b");
    StartDemoGame();
    const int draws = GetGameHostState().mLoadingScreenDraws;
    for (int i = 0; i < 5; ++i)
    {
        mClock += 16;
        GameUpdate();
    }
    // Once the game is running, updates draw no more loading screens.
    EXPECT_EQ(GetGameHostState().mLoadingScreenDraws, draws);
    const DibSurface running = Capture(GetGameHostState().mWindow);
    EXPECT_TRUE(SaveSurfacePng(running, u"game-running"));
    int drawn = 0;
    // Every seventh pixel is sampled, enough to see the demo scene.
    for (int i = 0; i < running.Width() * running.Height(); i += 7)
        if ((running.Pixels()[i] & 0xFFFFFF) != 0x111111u)
            ++drawn;
    EXPECT_GT(drawn, 1000) << "the demo game draws its scene";
}

TEST_F(GameHost, RefreshAsksALoggedInGameAndRestartsALocalLoaderOncePerIdleTurn)
{
    LauncherState& state = GetLauncherState();
    state.Reset();
    StartDemoGame();
    // The line the game receives for a refresh request.
    const std::string refresh = "message " + HostHex() + " 1091 1 0";

    state.mMcType = kLauncherWithWebView;
    EXPECT_FALSE(RefreshRunningGame(false)) << "not logged in: the page is refreshed instead";
    EXPECT_TRUE(RefreshRunningGame(true));
    // The second call before an idle turn still returns true but sends nothing; mRefreshCount is
    // then reset by hand before the next part.
    EXPECT_TRUE(RefreshRunningGame(true));
    EXPECT_EQ(Calls(refresh).size(), 1u) << "twice before the next idle turn is once";
    state.mRefreshCount = 0;

    // A local loader starts again from its own file.
    state.mMcType = kLauncherLocalLoader;
    // The local loader is the file nimbo3d.lod in the fixture folder.
    LocalLoaderPath() = mFolder.Join(u"nimbo3d.lod");
    state.mAppName = u"";
    // Each loader argument becomes a setup line, as calls[2] checks.
    state.mLoaderArgs = {u"server=Local"};
    ClearCallLog();
    EXPECT_TRUE(RefreshRunningGame(false));
    const std::vector<std::string> calls = ReadCallLog();
    ASSERT_GE(calls.size(), 3u);
    // The running game is deleted before the new one is created.
    EXPECT_EQ(calls[0], "delete " + HostHex());
    EXPECT_EQ(calls[1].rfind("create ", 0), 0u);
    EXPECT_EQ(calls[2], "setup \"server\" \"Local\"");
    EXPECT_NE(GetLoaderState().mModule, nullptr);
    LocalLoaderPath() = WideString();
    state.Reset();
}

TEST_F(GameHost, TheInstallFolderFollowsInstallInfThenFreeSpace)
{
    std::vector<WideString> asked;
    std::map<WideString, long long> space;
    LoaderHooks& hooks = GetLoaderHooks();
    // Hooks supply the profile folder and free space, so no real drive is asked; any root not in
    // the map reports 0 MB.
    hooks.mProfileFolder = [this] { return mFolder.Path(); };
    hooks.mFreeMegabytes = [&](const WideString& root) {
        asked.push_back(root);
        const auto found = space.find(root);
        return found != space.end() ? found->second : 0LL;
    };
    const WideString perUser = mFolder.Join(u"nimbo\\Demo");
    const WideString info = mFolder.Join(u"nimbo\\Demo\\install.inf");
    auto readInfo = [&] {
        const std::string bytes = ReadFileBytesAsString(info);
        // install.inf holds UTF-16 text with no terminator, so half the byte count is the number
        // of characters.
        return WideString(reinterpret_cast<const _char*>(bytes.data()), static_cast<int>(bytes.size() / 2));
    };

    // Enough room on C:: the per-user folder, written to install.inf.
    space = {{u"C:\\", 901}};
    ASSERT_TRUE(ChooseInstallFolder(u"Demo", 900, false));
    EXPECT_EQ(readInfo(), perUser);
    EXPECT_EQ(GetLoaderState().mFilePath.Compare(Joined(perUser, u"\\nimbo3d.lod").Text(), false), 0);
    // With room on C:, no other drive is asked.
    EXPECT_EQ(asked, std::vector<WideString>{u"C:\\"});

    // install.inf naming an existing folder wins without asking for space.
    const WideString elsewhere = mFolder.Join(u"elsewhere");
    ASSERT_TRUE(CreateDirectoryTree(elsewhere.Text()));
    // Written as Length() * 2 bytes with no terminator, the same form readInfo expects.
    ASSERT_TRUE(WriteWholeFile(info.Text(), elsewhere.Text(), elsewhere.Length() * 2));
    asked.clear();
    ASSERT_TRUE(ChooseInstallFolder(u"Demo", 900, false));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(GetLoaderState().mFilePath.Compare(Joined(elsewhere, u"\\nimbo3d.lod").Text(), false), 0);

    // C: too small (exactly the hint is too small): the first drive after it
    // with more room, in order.
    ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text())); // it was entered
    ASSERT_TRUE(RemoveDirectoryTree(elsewhere.Text()));
    // C: has exactly the hint, which is not enough; D: and E: are not in the map, so they report
    // 0.
    space = {{u"C:\\", 900}, {u"F:\\", 5000}, {u"Z:\\", 5000}};
    asked.clear();
    // The result is not checked, because F: may not exist on the test machine.
    ChooseInstallFolder(u"Demo", 900, false); // F: may not exist here
    EXPECT_EQ(readInfo(), u"F:\\nimbo\\Demo");
    // The search stops at the first drive with room, so Z: is never asked.
    EXPECT_EQ(asked, (std::vector<WideString>{u"C:\\", u"D:\\", u"E:\\", u"F:\\"}));

    // No drive with room: the per-user folder after asking every drive.
    DeleteFile(info.Text());
    space.clear();
    asked.clear();
    ASSERT_TRUE(ChooseInstallFolder(u"Demo", 900, false));
    EXPECT_EQ(readInfo(), perUser);
    // Every drive from C: through Z:, 24 in all, is asked.
    EXPECT_EQ(asked.size(), 24u);

    // No application name: the current folder, nothing written.
    DeleteFile(info.Text());
    ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
    // With an empty name, the folder set just above is used and no install.inf is written.
    ASSERT_TRUE(ChooseInstallFolder(u"", 900, false));
    EXPECT_FALSE(FileExists(info.Text()));
    EXPECT_EQ(GetLoaderState().mFilePath.Compare(mFolder.Join(u"nimbo3d.lod").Text(), false), 0);
}

TEST_F(GameHost, AnEmbeddedPackageIsUnpackedOnceAndReplacedOnlyWhenForced)
{
    // The expected package bytes come from the file named by NIMBO_PACKAGE_TEXT.
    const std::string text = ReadFileBytesAsString(WideString(u"" NIMBO_PACKAGE_TEXT));
    ASSERT_FALSE(text.empty());
    WideString target;
    // The second argument, false here, leaves an existing file in place; the target path is
    // returned through the last argument.
    ASSERT_TRUE(WriteEmbeddedLoader(u"GAMELOADER.PKG", false, mFolder.Join(u"data"), true, &target));
    EXPECT_EQ(target, mFolder.Join(u"data\\GAMELOADER.PKG"));
    EXPECT_EQ(ReadFileBytesAsString(target), text);

    // Overwriting with "kept" shows that the unforced write below does not replace the file.
    ASSERT_TRUE(WriteWholeFile(target.Text(), "kept", 4));
    ASSERT_TRUE(WriteEmbeddedLoader(u"GAMELOADER.PKG", false, mFolder.Join(u"data"), true, &target));
    EXPECT_EQ(ReadFileBytesAsString(target), "kept");
    ASSERT_TRUE(WriteEmbeddedLoader(u"GAMELOADER.PKG", true, mFolder.Join(u"data"), true, &target));
    EXPECT_EQ(ReadFileBytesAsString(target), text);

    LogCapture capture;
    // An empty name, ".." and an unknown name each fail.
    for (const _char* bad : {u"", u"..", u"NOSUCH.PKG"})
        EXPECT_FALSE(WriteEmbeddedLoader(bad, true, mFolder.Path(), true, nullptr)) << ToUtf8(bad);
}

TEST_F(GameHost, TheMainWindowKeepsTheGameInItsMarginsAndHandsItsMessagesOn)
{
    LauncherState& state = GetLauncherState();
    state.Reset();
    GetLauncherSeams() = LauncherSeams();
    const LoaderSettings settings = GetLoaderSettings();
    InstallWindowHandlers(); // also the deployment's loader settings
    // Restores the loader settings that InstallWindowHandlers replaced.
    SetLoaderSettings(settings);
    // Margins in the order left, top, right, bottom, as the placement checks below show.
    state.mGameMargins[0] = 10;
    state.mGameMargins[1] = 20;
    state.mGameMargins[2] = 30;
    state.mGameMargins[3] = 40;
    StartDemoGame();
    HWND host = GetGameHostState().mWindow;
    ::MoveWindow(host, 0, 0, 5, 5, TRUE); // out of place until the main window's size changes

    RECT before{};
    ::GetWindowRect(mMain, &before);
    ::SetWindowPos(mMain, nullptr, 0, 0, before.right - before.left + 40, before.bottom - before.top + 20,
                   SWP_NOMOVE | SWP_NOZORDER);
    // Handling the resize places the host inside the margins, undoing the 5x5 move.
    DrainMessages();
    RECT client{}, placed{};
    ::GetClientRect(mMain, &client);
    ::GetWindowRect(host, &placed);
    ::MapWindowPoints(nullptr, mMain, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 10);
    EXPECT_EQ(placed.top, 20);
    EXPECT_EQ(placed.right, client.right - 30);
    EXPECT_EQ(placed.bottom, client.bottom - 40);

    // Messages the launcher does not handle reach the game with the host
    // window; its loading-screen timer does not.
    ClearCallLog();
    ::SendMessageW(mMain, WM_CHAR, 'x', 0);
    ::SendMessageW(host, WM_TIMER, 1, 0);
    // 258 is WM_CHAR and 120 is 'x'; the timer sent to the host leaves no line.
    EXPECT_EQ(ReadCallLog(), std::vector<std::string>{"message " + HostHex() + " 258 120 0"});
    // A click in the main window gives the game the keyboard.
    ::SetFocus(mMain);
    ::SendMessageW(mMain, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(::GetFocus(), host);

    ::SetWindowPos(mMain, nullptr, 0, 0, before.right - before.left, before.bottom - before.top,
                   SWP_NOMOVE | SWP_NOZORDER);
    // The main window's handlers are removed so that later tests get a plain window.
    GetMainWindow().mMessageHook = nullptr;
    GetMainWindow().mCommand = nullptr;
    GetMainWindow().mIdle = nullptr;
    GetMainWindow().mTitleBar = nullptr;
    GetLauncherSeams() = LauncherSeams();
    state.Reset();
}

TEST_F(GameHost, ScriptLoaderMethodsWritePackagesAndStoreTheLocalLoader)
{
    LauncherState& state = GetLauncherState();
    state.Reset();
    // With mUseCurrentPath set, the current folder (the fixture folder here) is where packages are
    // written.
    state.mUseCurrentPath = true;
    ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
    const std::string text = ReadFileBytesAsString(WideString(u"" NIMBO_PACKAGE_TEXT));
    LuaScriptManager manager;
    RegisterLauncherClass(manager);
    // Scripts reach the launcher through the global _launcher.
    manager.CreateGlobalObject("_launcher", "_Launcher");
    auto run = [&](const char16_t* code) {
        manager.RunString(code, u"test", kScriptDiscardResult);
        // A call counts as working when no script error is left afterwards.
        return manager.GetLastError().IsEmpty();
    };

    // setLoader without use: written under "data", not the local loader.
    ASSERT_TRUE(run(u"_launcher:setLoader('GAMELOADER.PKG', false)"));
    EXPECT_EQ(ReadFileBytesAsString(mFolder.Join(u"data\\GAMELOADER.PKG")), text);
    EXPECT_TRUE(LocalLoaderPath().IsEmpty());
    ASSERT_TRUE(run(u"_launcher:setLoader('GAMELOADER.PKG', true)"));
    EXPECT_EQ(LocalLoaderPath(), mFolder.Join(u"data\\GAMELOADER.PKG"));

    // startLoader: mode 2, the package beside the data, the non-empty texts.
    ASSERT_TRUE(run(u"_launcher:startLoader('GAMELOADER.PKG', 'server=One', '', 'size=10')"));
    EXPECT_EQ(state.mMcType, kLauncherLocalLoader);
    EXPECT_EQ(LocalLoaderPath(), mFolder.Join(u"GAMELOADER.PKG"));
    EXPECT_EQ(ReadFileBytesAsString(mFolder.Join(u"GAMELOADER.PKG")), text);
    // The empty third text is dropped, leaving two arguments.
    EXPECT_EQ(state.mLoaderArgs, (std::vector<WideString>{u"server=One", u"size=10"}));

    ASSERT_TRUE(run(u"_launcher:setGameMargins(1, 2, 3, 4)"));
    EXPECT_EQ(state.mGameMargins[0], 1);
    EXPECT_EQ(state.mGameMargins[3], 4);
    // GameWindowRect applies the margins set by the script to the main window's client area.
    const RECT rect = GameWindowRect(mMain);
    RECT client{};
    ::GetClientRect(mMain, &client);
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.top, 2);
    EXPECT_EQ(rect.right, client.right - 3);
    EXPECT_EQ(rect.bottom, client.bottom - 4);
    LocalLoaderPath() = WideString();
    state.Reset();
}

} // namespace
} // namespace Testing
} // namespace Nimbo
