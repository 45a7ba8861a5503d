// Exceptions from the launcher's hooks stop at the window procedure: logged,
// the message answered with 0, the window still alive.
#include <stdexcept>

#include "Common/TestSupport.h"
#include "UiTestSupport.h"

namespace Nimbo
{
namespace
{

using BoundaryGuardUiTest = Testing::UiTest;

// The frame hook throws only for the private message WM_APP + 77 and returns false for every other
// message, so creating and showing the frame is not disturbed by the throw.
TEST_F(BoundaryGuardUiTest, ExceptionInFrameHookStopsAtTheWindowProcedure)
{
    ASSERT_TRUE(NewFrameWindow(3, u"guarded", 0, 0, 100, 50, 1));
    FrameWindow* frame = GetFrame(3);
    ASSERT_NE(frame, nullptr);
    GetFrameHooks().mFrameHook = [](FrameWindow&, UINT message, WPARAM, LPARAM) -> bool {
        if (message == WM_APP + 77)
            throw std::runtime_error("hook failed");
        return false;
    };
    // The capture has to exist before the message is sent, or the guard's log line is missed.
    Testing::LogCapture log;
    // SendMessageW returns the window procedure's result synchronously, so getting 0 back here
    // shows the exception was caught inside the procedure rather than ending the test process.
    EXPECT_EQ(::SendMessageW(frame->mWindow, WM_APP + 77, 0, 0), 0);
    EXPECT_NE(log.DebugText().find(u"[KL] Exception at frame window procedure: hook failed"), std::u16string::npos);
    EXPECT_TRUE(::IsWindow(frame->mWindow));
}

TEST_F(BoundaryGuardUiTest, ExceptionInMainWindowHookStopsAtTheWindowProcedure)
{
    MainWindow& main = GetMainWindow();
    MainWindowSettings settings;
    settings.mCaption = u"guarded main";
    ASSERT_TRUE(CreateMainWindow(settings));
    ASSERT_NE(main.mWindow, nullptr);
    // A message different from the frame test's is used, and again only that message throws, so
    // creating the main window runs through the hook unharmed.
    main.mMessageHook = [](HWND, UINT message, WPARAM, LPARAM) -> bool {
        if (message == WM_APP + 78)
            throw std::runtime_error("main hook failed");
        return false;
    };
    Testing::LogCapture log;
    EXPECT_EQ(::SendMessageW(main.mWindow, WM_APP + 78, 0, 0), 0);
    EXPECT_NE(log.DebugText().find(u"[KL] Exception at main window procedure: main hook failed"), std::u16string::npos);
    EXPECT_TRUE(::IsWindow(main.mWindow));
}

} // namespace
} // namespace Nimbo
