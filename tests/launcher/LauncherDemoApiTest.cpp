// The demo deployment's launcher.lua run against real frame windows: it must
// build every window it means to without a script error, and each window is
// shown and saved as a picture for a person to look at.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/LauncherState.h"
#include "core/NimboLauncher.h"
#include "ui/Controls.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/TitleBarItems.h"

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptPrint.h"

#include "../ui/UiTestSupport.h"

namespace Nimbo
{
namespace
{

// Reads the whole demo script as raw bytes. A missing file gives an empty string, which the test
// reports along with the path.
std::string ReadDemoScript()
{
    std::ifstream in(NIMBO_DEMO_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the window shows on screen, read back from the display.
bool CaptureWindow(HWND window, DibSurface& surface)
{
    // Copies from the screen, not from the window itself, so any window lying over it would appear
    // in the picture. Returns false when either the rectangle or the surface cannot be obtained.
    RECT rect = {};
    if (!::GetWindowRect(window, &rect))
        return false;
    HDC screen = ::GetDC(nullptr);
    const bool made = surface.Create(screen, rect.right - rect.left, rect.bottom - rect.top);
    if (made)
        ::BitBlt(surface.DC(), 0, 0, surface.Width(), surface.Height(), screen, rect.left, rect.top, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    // The screen has no alpha: make every pixel opaque for the picture.
    for (int i = 0; made && i < surface.Width() * surface.Height(); ++i)
        surface.Pixels()[i] |= 0xFF000000u;
    return made;
}

class LauncherDemoApiTest : public Testing::UiTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first. The 800 by 600 launcher frame is created in its slot before
        // the script runs, and the launcher classes, the _launcher global and the print functions
        // are registered for the script to call.
        Testing::UiTest::SetUp();
        GetLauncherState().Reset();
        GetTitleBarItems() = TitleBarItems();
        GetLauncherState().mMainWindow = &GetMainWindow();
        ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"", 0, 0, 800, 600, 0));
        RegisterLauncherClass(mManager);
        RegisterLauncherButtonClass(mManager);
        mManager.CreateGlobalObject("_launcher", "_Launcher");
        RegisterPrintFunctions(mManager);
    }

    void TearDown() override
    {
        // Title items are cleared before the base teardown.
        GetTitleBarItems().Clear();
        Testing::UiTest::TearDown();
    }

    LuaScriptManager mManager;
};

TEST_F(LauncherDemoApiTest, DemoScriptBuildsEveryWindowItShows)
{
    const std::string script = ReadDemoScript();
    ASSERT_FALSE(script.empty()) << "demo script not found at " << NIMBO_DEMO_SCRIPT;
    ByteBuffer bytes;
    bytes.Append(script.data(), static_cast<int>(script.size()));
    // The script's result is discarded; success is judged by an empty last error.
    mManager.RunBuffer(bytes, kScriptDiscardResult);
    ASSERT_TRUE(mManager.GetLastError().IsEmpty());

    struct Expected
    {
        int mSlot;
        const char16_t* mShot;
        size_t mLabels, mButtons, mBars;
    };
    // For each slot, the picture name and the label, button and progress-bar counts the script
    // must build there.
    const Expected windows[] = {
        {kLauncherFrame, u"demo-launcher-window", 2, 3, 0}, {kServerSwitchFrame, u"demo-server-switch", 1, 1, 0},
        {kBossKeyFrame, u"demo-boss-key", 2, 1, 0},         {kPromptFrame, u"demo-prompt", 1, 2, 0},
        {kProgressFrame, u"demo-progress-window", 1, 0, 1},
    };
    for (const Expected& expected : windows)
    {
        SCOPED_TRACE(expected.mSlot);
        FrameWindow* frame = GetFrame(expected.mSlot);
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->mBackground, nullptr) << "background image missing";
        EXPECT_EQ(frame->mLabels.size(), expected.mLabels);
        EXPECT_EQ(frame->mButtons.size(), expected.mButtons);
        EXPECT_EQ(frame->mProgressBars.size(), expected.mBars);
        // The prompt shows the question the script set (the exit question here).
        if (expected.mSlot == kPromptFrame)
            EXPECT_TRUE(SetLabelText(frame, 1, GetLauncherUiState().mPrompts.mExitQuestion.Text()));
        ::ShowWindow(frame->mWindow, SW_SHOW);
        ::SetWindowPos(frame->mWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::UpdateWindow(frame->mWindow);
        // About 200 ms of draining and sleeping lets the raised window paint before its pixels are
        // read from the screen.
        for (int i = 0; i < 20; ++i)
        {
            Testing::DrainMessages();
            ::Sleep(10);
        }
        // Each window is hidden after its picture is saved, so it cannot cover the next one.
        DibSurface picture;
        ASSERT_TRUE(CaptureWindow(frame->mWindow, picture));
        EXPECT_TRUE(Testing::SaveSurfacePng(picture, expected.mShot));
        ::ShowWindow(frame->mWindow, SW_HIDE);
    }
}

} // namespace
} // namespace Nimbo
