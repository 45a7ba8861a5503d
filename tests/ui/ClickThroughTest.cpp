// Clicks that reach a layered frame from outside the program: a fully
// transparent pixel lets the click through to the window below it, an opaque
// one keeps it. Wine's own input path (SendInput, WindowFromPoint) ignores
// per-pixel alpha, so under Wine the click is made at the X server with
// xdotool, where the window shape Wine derives from the alpha decides; on
// Windows SendInput goes through the system's own hit testing.
#include "UiTestSupport.h"

#include <string>

namespace Nimbo
{
namespace Testing
{
namespace
{

constexpr int kLeft = 300, kTop = 200;
const wchar_t kBelowClass[] = L"Nimbo Test Window Below";
const wchar_t kXdotool[] = L"Z:\\usr\\bin\\xdotool";

bool UnderWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int gBelowClicks = 0;

LRESULT CALLBACK BelowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN)
    {
        ++gBelowClicks;
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

class ClickThroughTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        gBelowClicks = 0;
        WNDCLASSW wc{};
        wc.lpfnWndProc = &BelowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kBelowClass;
        ::RegisterClassW(&wc);
    }
    void TearDown() override
    {
        if (mBelow != nullptr)
            ::DestroyWindow(mBelow);
        UiTest::TearDown();
    }

    // Clicks the left button at a screen point the way a user would.
    bool ClickAt(int x, int y)
    {
        if (!UnderWine())
        {
            ::SetCursorPos(x, y);
            INPUT input[2]{};
            input[0].type = input[1].type = INPUT_MOUSE;
            input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
            input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
            return ::SendInput(2, input, sizeof(INPUT)) == 2;
        }
        // Wine starts a Unix program directly when the file is not a PE image.
        std::wstring command = L"\"" + std::wstring(kXdotool) + L"\" mousemove --sync " + std::to_wstring(x) + L" " +
                               std::to_wstring(y) + L" click 1";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(kXdotool, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return false;
        if (process.hProcess != nullptr)
            ::CloseHandle(process.hProcess);
        if (process.hThread != nullptr)
            ::CloseHandle(process.hThread);
        return true;
    }

    // Pumps until one of the counters moved or the deadline passed; the
    // deadline only bounds a failure, it measures nothing.
    void PumpUntilClicked(const int& frameClicks)
    {
        const int frameBefore = frameClicks, belowBefore = gBelowClicks;
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        while (frameClicks == frameBefore && gBelowClicks == belowBefore && ::GetTickCount64() < deadline)
        {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            DrainMessages();
        }
        // Let the button-up of the same click arrive too.
        for (int i = 0; i < 5; ++i)
        {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            DrainMessages();
        }
    }

    HWND mBelow = nullptr;
};

TEST_F(ClickThroughTest, TransparentPixelPassesTheClickToTheWindowBelow)
{
    if (UnderWine() && ::GetFileAttributesW(kXdotool) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool): no X-level click under Wine";

    // An ordinary window, then the layered frame over it at the same place:
    // 200 x 100 with a fully transparent hole at (150..190, 50..90).
    mBelow = ::CreateWindowExW(0, kBelowClass, L"below", WS_POPUP, kLeft, kTop, 200, 100, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(mBelow, nullptr);
    ::ShowWindow(mBelow, SW_SHOWNOACTIVATE);
    ::UpdateWindow(mBelow);

    ASSERT_TRUE(NewFrameWindow(1, u"frame", kLeft, kTop, 200, 100, 0));
    SetFrameBackground(1, u"bg.png");
    FrameWindow* frame = GetFrame(1);
    int frameClicks = 0;
    GetFrameHooks().mFrameHook = [&](FrameWindow&, UINT message, WPARAM, LPARAM) {
        if (message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN)
            ++frameClicks;
        // Handled, so that a press on the background starts no drag loop.
        return message == WM_NCLBUTTONDOWN || message == WM_NCLBUTTONUP;
    };
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    ::SetWindowPos(frame->mWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::UpdateWindow(frame->mWindow);
    DrainMessages();
    ASSERT_EQ(frame->mComposition.PixelAt(160, 60), 0u);
    ASSERT_EQ(Alpha(frame->mComposition.PixelAt(100, 30)), 0xFF);

    // The opaque background first: the frame takes the click. This also shows
    // that clicks from outside arrive at all.
    ASSERT_TRUE(ClickAt(kLeft + 100, kTop + 30));
    PumpUntilClicked(frameClicks);
    ASSERT_EQ(frameClicks, 1) << "a click on an opaque pixel never reached the frame";
    EXPECT_EQ(gBelowClicks, 0);

    // The transparent hole: the window below takes it, the frame sees nothing.
    ASSERT_TRUE(ClickAt(kLeft + 160, kTop + 60));
    PumpUntilClicked(frameClicks);
    EXPECT_EQ(gBelowClicks, 1) << "the click on a fully transparent pixel did not reach the window below";
    EXPECT_EQ(frameClicks, 1);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
