// The main window and the message pump.
#include "UiTestSupport.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

class MainWindowTest : public UiTest
{
};

// Outer size is checked with GetWindowRect, so the requested 800 x 600 includes the frame; the
// minimum tracking size comes from mMinWidth and mMinHeight.
TEST_F(MainWindowTest, OuterSizeIsTheRequestedSizeAndMinimumTracks)
{
    MainWindowSettings settings;
    settings.mWidth = 800;
    settings.mHeight = 600;
    settings.mCaption = u"Nimbo";
    ASSERT_TRUE(CreateMainWindow(settings));
    // Set after creation: the window manager applies the minimum to every move.
    GetMainWindow().mMinWidth = 970;
    GetMainWindow().mMinHeight = 700;
    HWND window = GetMainWindow().mWindow;
    RECT r{};
    ::GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
    wchar_t name[64];
    ::GetClassNameW(window, name, 64);
    EXPECT_STREQ(name, L"Nimbo Main Window");
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);

    // Sending WM_GETMINMAXINFO directly lets the test read what the window procedure writes into
    // ptMinTrackSize.
    MINMAXINFO info{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 970);
    EXPECT_EQ(info.ptMinTrackSize.y, 700);
    GetMainWindow().mMinHeight = 0;
    MINMAXINFO none{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&none));
    // Width is still 970, yet the test expects no minimum: one zero field turns off both.
    EXPECT_EQ(none.ptMinTrackSize.x, 0);
    // Later calls return at once.
    EXPECT_TRUE(CreateMainWindow(settings));
    // The second call makes no new window and keeps the same handle.
    EXPECT_EQ(GetMainWindow().mWindow, window);
}

TEST_F(MainWindowTest, MenuCommandsReachTheCallbackWithTextAndUrl)
{
    MainWindowSettings settings;
    settings.mMenu.push_back({101, u"Refresh", u"", u"", false});
    // The last field set to true on the Forum item shows up as MFT_RIGHTJUSTIFY on that menu item.
    settings.mMenu.push_back({102, u"Forum", u"http://127.0.0.1/forum", u"", true});
    ASSERT_TRUE(CreateMainWindow(settings));
    HWND window = GetMainWindow().mWindow;
    HMENU menu = ::GetMenu(window);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(::GetMenuItemCount(menu), 2);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID;
    // TRUE makes 1 a position, not an ID, so this reads the second item, Forum.
    ASSERT_TRUE(::GetMenuItemInfoW(menu, 1, TRUE, &info));
    EXPECT_EQ(info.wID, 102u);
    EXPECT_TRUE(info.fType & MFT_RIGHTJUSTIFY);

    std::vector<std::u16string> seen;
    // The callback records text, URL and ID joined by bars; ID 999 matches no menu item, and the
    // test expects it never reaches the callback.
    GetMainWindow().mCommand = [&](int id, const WideString& text, const WideString& url) {
        seen.push_back(std::u16string(text.Text()) + u"|" + (url.Text() ? url.Text() : u"") + u"|" +
                       (id == 102 ? u"102" : u"?"));
    };
    ::SendMessageW(window, WM_COMMAND, 102, 0);
    ::SendMessageW(window, WM_COMMAND, 999, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0] == u"Forum|http://127.0.0.1/forum|102");
}

TEST_F(MainWindowTest, HookDecidesAndCloseQuitsOtherwise)
{
    MainWindowSettings settings;
    settings.mMenu.push_back({101, u"Refresh", u"", u"", false});
    ASSERT_TRUE(CreateMainWindow(settings));
    HWND window = GetMainWindow().mWindow;
    bool refuse = true;
    int setCursorSeen = 0;
    // The hook sees each message first; returning true for WM_CLOSE keeps the window open.
    GetMainWindow().mMessageHook = [&](HWND, UINT message, WPARAM, LPARAM) {
        if (message == WM_SETCURSOR)
            ++setCursorSeen;
        return message == WM_CLOSE && refuse;
    };
    ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCAPTION, WM_MOUSEMOVE));
    ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // The two WM_SETCURSOR messages differ only in hit-test code, and only one of them reaches the
    // hook.
    EXPECT_EQ(setCursorSeen, 1);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(window));
    refuse = false;
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(window));
    // Once the close goes through, the window is destroyed, the menu handle is cleared and WM_QUIT
    // is posted.
    EXPECT_EQ(GetMainWindow().mMenu, nullptr);
    MSG quit;
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(MainWindowTest, PumpRunsIdleAndEndsOnQuitOrIdle)
{
    int idles = 0;
    // The first pump ends on the quit code 7 posted at the third idle call; the second, with
    // false, ends with 0 as soon as the idle callback returns false.
    int result = PumpMessages(
        nullptr,
        [&](DWORD) {
            if (++idles == 3)
                ::PostQuitMessage(7);
            return true;
        },
        true);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(idles, 3);
    idles = 0;
    EXPECT_EQ(PumpMessages(
                  nullptr, [&](DWORD) { return ++idles < 2; }, false),
              0);
    EXPECT_EQ(idles, 2);
    // Without a window the sleep is 10 ms when the flag is true and 0 ms when it is false.
    EXPECT_EQ(PumpSleepMilliseconds(nullptr, true), 10u);
    EXPECT_EQ(PumpSleepMilliseconds(nullptr, false), 0u);
}

TEST_F(MainWindowTest, PumpSleepsLongerWhenMinimisedOrInBackground)
{
    MainWindowSettings settings;
    ASSERT_TRUE(CreateMainWindow(settings));
    HWND window = GetMainWindow().mWindow;
    ::ShowWindow(window, SW_SHOWMINIMIZED);
    DrainMessages();
    // Minimised windows sleep 200 ms; the check is skipped where the display cannot minimise.
    if (!::IsIconic(window))
        GTEST_SKIP() << "this display does not minimise windows (Wine on a bare Xvfb)";
    EXPECT_EQ(PumpSleepMilliseconds(window, true), 200u);
    ::ShowWindow(window, SW_RESTORE);
    ::ShowWindow(window, SW_HIDE); // hidden windows are never the foreground one
    DrainMessages();
    // Background windows sleep 20 ms; this is checked only if the hidden window is truly not in
    // the foreground.
    if (::GetForegroundWindow() != window)
    {
        EXPECT_EQ(PumpSleepMilliseconds(window, true), 20u);
    }
}

} // namespace
} // namespace Testing
} // namespace Nimbo
