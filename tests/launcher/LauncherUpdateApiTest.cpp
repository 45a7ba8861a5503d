// The script's update methods (checkMC, copyTo, deleteFile, reportChannel)
// and the mode step that runs the self-update chain by the mode they set; the
// running executable and the process start replaced by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LauncherSeams.h"
#include "core/LauncherState.h"
#include "core/LauncherUpdate.h"
#include "core/NimboLauncher.h"
#include "ui/Controls.h"
#include "ui/ExitState.h"
#include "update/RequestSlot.h"
#include "update/SelfUpdate.h"

#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Script/LuaScriptManager.h"

namespace Nimbo
{
namespace
{

// Each test runs script text against a fresh global "_launcher" object and checks what the call
// left in the launcher state.
class LauncherUpdateApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetLauncherState().Reset();
        RegisterLauncherButtonClass(mManager);
        RegisterLauncherClass(mManager);
        mManager.CreateGlobalObject("_launcher", "_Launcher");
    }
    void TearDown() override
    {
        GetLauncherState().Reset();
        // The self-update hooks are reset because the mode-step test replaces the executable path
        // and the process start.
        GetSelfUpdateHooks() = SelfUpdateHooks();
    }

    bool Run(const char16_t* code)
    {
        // The script's result is discarded, so success is judged by whether the manager recorded
        // an error.
        mManager.RunString(code, u"test", kScriptDiscardResult);
        return mManager.GetLastError().IsEmpty();
    }

    LuaScriptManager mManager;
};

TEST_F(LauncherUpdateApiTest, CheckMcStoresBothAddressesOnlyWhenNeitherIsEmptyOrNil)
{
    struct Case
    {
        const char16_t* call;
        bool stored;
    };
    // Both addresses are stored only when both are given, neither is empty, and neither is the
    // string 'nil'. A missing second argument is refused the same way.
    const Case cases[] = {
        {u"_launcher:checkMC('http://h/mc.exe', 'http://h/mc.md5')", true},
        {u"_launcher:checkMC('http://h/mc.exe', '')", false},
        {u"_launcher:checkMC('', 'http://h/mc.md5')", false},
        {u"_launcher:checkMC('nil', 'http://h/mc.md5')", false},
        {u"_launcher:checkMC('http://h/mc.exe')", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Testing::ToUtf8(c.call));
        // The state is reset for each case so a pair stored by an earlier case can't make a
        // refused call look stored.
        GetLauncherState().Reset();
        ASSERT_TRUE(Run(c.call));
        EXPECT_EQ(GetLauncherState().mExecutableUrl, c.stored ? u"http://h/mc.exe" : u"");
        EXPECT_EQ(GetLauncherState().mDigestUrl, c.stored ? u"http://h/mc.md5" : u"");
    }
}

TEST_F(LauncherUpdateApiTest, CopyToAndDeleteFileSetTheModeAndThePathWithoutOuterBlanks)
{
    // The Lua source doubles each backslash. Blanks at both ends are trimmed, while inner spaces
    // and brackets stay in the path.
    ASSERT_TRUE(Run(u"_launcher:copyTo('  C:\\\\my games\\\\launcher.exe ')"));
    EXPECT_EQ(GetLauncherState().mMode, kModeCopy);
    EXPECT_EQ(GetLauncherState().mModePath, u"C:\\my games\\launcher.exe");
    ASSERT_TRUE(Run(u"_launcher:deleteFile(' C:\\\\t\\\\game[x].exe  ')"));
    EXPECT_EQ(GetLauncherState().mMode, kModeDelete);
    EXPECT_EQ(GetLauncherState().mModePath, u"C:\\t\\game[x].exe");
}

TEST_F(LauncherUpdateApiTest, ReportChannelIgnoresEmptyAndNil)
{
    ASSERT_TRUE(Run(u"_launcher:reportChannel('http://h/report?c=1')"));
    EXPECT_EQ(GetLauncherState().mReportUrl, u"http://h/report?c=1");
    // The string 'nil' and an empty string are both ignored, so the first address stays.
    ASSERT_TRUE(Run(u"_launcher:reportChannel('nil') _launcher:reportChannel('')"));
    EXPECT_EQ(GetLauncherState().mReportUrl, u"http://h/report?c=1");
}

// The mode decides the step: delete, copy, or the update check (which does
// nothing without the progress window).
TEST_F(LauncherUpdateApiTest, TheModeStepRunsTheStepTheModeNames)
{
    Testing::TempFolder folder;
    const WideString self = folder.Join(u"new.exe");
    const WideString old = folder.Join(u"launcher.exe");
    const WideString temporary = folder.Join(u"game[x].exe");
    std::vector<std::u16string> started;
    std::vector<std::u16string> startedIn;
    SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    // The running executable is reported as new.exe in the temporary folder. Process starts are
    // recorded and always report success.
    hooks.mSelfPath = [&self] { return self; };
    hooks.mStartProcess = [&started, &startedIn](const WideString& line, const WideString& folder) {
        started.push_back(Testing::ToU16(line));
        startedIn.push_back(Testing::ToU16(folder));
        return true;
    };
    ASSERT_TRUE(WriteWholeFile(self.Text(), "new build", 9));

    LauncherState& state = GetLauncherState();
    state.mInitialDirectory = u"Z:\\the\\starting\\folder";
    state.mMode = kModeNormal;
    state.mExecutableUrl = u"http://127.0.0.1:9/mc.exe";
    state.mDigestUrl = u"http://127.0.0.1:9/mc.md5";
    // In normal mode with both update addresses set, no process is started and the launcher keeps
    // running. Per the comment above, the update check does nothing without the progress window.
    RunModeStep();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(state.mExitState, kExitRunning);

    ASSERT_TRUE(WriteWholeFile(old.Text(), "old build", 9));
    state.mMode = kModeCopy;
    state.mModePath = old;
    // Copy mode writes the running executable over the mode path, starts the copy with "  /delete
    // " followed by its own path (two spaces before the switch), and asks for an immediate exit.
    RunModeStep();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Testing::ReadFileBytes(old.Text()).data()), 9), "new build");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], Testing::ToU16(old) + u"  /delete " + Testing::ToU16(self));
    // In the folder the chain began in, where its config.lua is.
    EXPECT_EQ(startedIn[0], u"Z:\\the\\starting\\folder");
    EXPECT_EQ(state.mExitState, kExitAtOnce);

    ASSERT_TRUE(WriteWholeFile(temporary.Text(), "temporary", 9));
    state.mMode = kModeDelete;
    state.mModePath = temporary;
    // Delete mode removes the file named by the mode path.
    RunModeStep();
    EXPECT_FALSE(FileExists(temporary.Text()));
}

// Start-up's installer download goes to "hall.exe" in the data directory (the
// current folder): an old file goes at once, the transfer runs in the hall
// slot until the frame hook's poll finds it finished.
TEST_F(LauncherUpdateApiTest, TheInstallerDownloadReplacesHallExeInTheCurrentFolder)
{
    Testing::TempFolder folder;
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(folder.Path().Text()));
    // An existing hall.exe is written first, to show that starting the download deletes it at
    // once.
    ASSERT_TRUE(WriteWholeFile(u"hall.exe", "old", 3));
    // The update handlers fill the seams for starting and polling the hall download. The ASSERT
    // checks that both seams are set before they are called.
    InstallUpdateHandlers();
    LauncherSeams& seams = GetLauncherSeams();
    ASSERT_TRUE(seams.mStartHallDownload && seams.mPollHallDownload);
    // A port where nothing answers: the transfer never finishes.
    seams.mStartHallDownload(WideString(u"http://127.0.0.1:9/hall.exe"), WideString(u"/x"));
    EXPECT_FALSE(FileExists(u"hall.exe"));
    EXPECT_EQ(GetHallSlot().mTargetPath, u"hall.exe");
    EXPECT_NE(GetHallSlot().mTransfer, nullptr);
    EXPECT_FALSE(seams.mPollHallDownload());
    // Releasing the slot drops the transfer object.
    ReleaseHallSlot();
    EXPECT_EQ(GetHallSlot().mTransfer, nullptr);
    ::SetCurrentDirectoryW(previous);
}

} // namespace
} // namespace Nimbo
