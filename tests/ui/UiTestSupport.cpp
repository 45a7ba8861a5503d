/*
 * Helpers for the window-layer tests: a message pump that stops at WM_QUIT, probes for the shell's
 * tray and for global hotkeys, opaque screen and window captures, and PNG export through GDI+.
 * UiTest puts the global frame, launcher, popup and prompt state back to defaults before each
 * test. It also swaps the message-box hook for one that fails the test. After each test it
 * destroys the frames and the main window, resets the globals, dispatches leftover messages and
 * discards every queued WM_QUIT, so one test's quit cannot end the next test's loop.
 */
#include "UiTestSupport.h"

#include <shellapi.h>

#include <string>

#include "ui/BossKey.h"
#include "ui/Prompts.h"

namespace Nimbo
{
namespace Testing
{

void DrainMessages()
{
    MSG message;
    // The first peek leaves the message in the queue, so a WM_QUIT at the head stays there for
    // TakeQuit or the test; any other message is removed and dispatched.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
    {
        if (message.message == WM_QUIT)
            return;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool TakeQuit()
{
    MSG message;
    bool posted = false;
    // Filtering on WM_QUIT alone removes only quit messages and leaves the rest queued; the loop
    // also clears several posted quits.
    while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        posted = true;
    return posted;
}

bool HasNotificationArea()
{
    // Up to 20 tries 100 ms apart gives the taskbar window about 2 s to appear before the area
    // counts as missing.
    for (int i = 0; i < 20; ++i)
    {
        if (::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr)
            return true;
        ::Sleep(100);
    }
    return false;
}

bool HasTrayIcon(HWND window)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = window;
    data.uID = 0;
    // With no flags set, NIM_MODIFY changes nothing; it succeeds only when the shell holds an icon
    // for this window and id 0.
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool CombinationTaken(UINT modifiers, UINT key)
{
    // A 1x1 popup window owns the trial registration; RegisterHotKey fails when another
    // registration already holds the combination.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    const bool free = ::RegisterHotKey(probe, 7, modifiers, key) != FALSE;
    // A successful trial is undone at once, so the probe leaves the combination free.
    if (free)
        ::UnregisterHotKey(probe, 7);
    ::DestroyWindow(probe);
    return !free;
}

bool SaveSurfacePng(const DibSurface& surface, const char16_t* name)
{
    UINT count = 0, size = 0;
    // Two calls: first the size, then the encoder array written into that many bytes, which also
    // hold the strings the entries point to.
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    std::string storage(size, '\0');
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    const CLSID* png = nullptr;
    // png points into storage, so it is only valid while storage lives; the save below happens
    // inside this function.
    for (UINT i = 0; i < count; ++i)
        if (std::wstring(codecs[i].MimeType) == L"image/png")
            png = &codecs[i].Clsid;
    if (png == nullptr)
        return false;
    ::GdiFlush();
    // The stride is width * 4 because each pixel is one 32-bit value.
    Gdiplus::Bitmap bitmap(surface.Width(), surface.Height(), surface.Width() * 4, PixelFormat32bppPARGB,
                           reinterpret_cast<BYTE*>(surface.Pixels()));
    // The folder comes from the build-time macro; char16_t and wchar_t are both 16-bit on Windows,
    // so the name can be reinterpreted.
    std::wstring path = NIMBO_UI_SHOT_DIR;
    path += L"/";
    path += reinterpret_cast<const wchar_t*>(name);
    path += L".png";
    return bitmap.Save(path.c_str(), png, nullptr) == Gdiplus::Ok;
}

DibSurface CaptureScreen(int x, int y, int width, int height)
{
    WindowDC screen(nullptr);
    DibSurface shot;
    // If the surface cannot be created, the empty shot is returned without copying.
    if (shot.Create(screen.Get(), width, height))
    {
        ::BitBlt(shot.DC(), 0, 0, width, height, screen.Get(), x, y, SRCCOPY);
        ::GdiFlush();
        // Forces the alpha byte to 0xFF, e.g. 0x00336699 becomes 0xFF336699.
        for (int i = 0; i < width * height; ++i)
            shot.Pixels()[i] |= 0xFF000000u;
    }
    return shot;
}

DibSurface CaptureWindow(HWND window)
{
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    DibSurface shot;
    // The window DC covers the non-client area too, and its origin is the window's top-left corner
    // even when that lies off the screen.
    HDC dc = ::GetWindowDC(window);
    if (shot.Create(dc, bounds.right - bounds.left, bounds.bottom - bounds.top))
        ::BitBlt(shot.DC(), 0, 0, shot.Width(), shot.Height(), dc, 0, 0, SRCCOPY);
    ::ReleaseDC(window, dc);
    ::GdiFlush();
    for (int i = 0; i < shot.Width() * shot.Height(); ++i)
        shot.Pixels()[i] |= 0xFF000000u;
    return shot;
}

DWORD Rgb(const DibSurface& surface, int x, int y)
{
    // Masked pixels always have a zero top byte, so 0xFFFFFFFF can never be mistaken for a real
    // colour.
    if (surface.Pixels() == nullptr || x < 0 || y < 0 || x >= surface.Width() || y >= surface.Height())
        return 0xFFFFFFFFu;
    return surface.PixelAt(x, y) & 0xFFFFFFu;
}

void UiTest::SetUp()
{
    // The GDI+ session member is built before SetUp runs; captures saved as PNG need it started.
    ASSERT_TRUE(mGdiplus.IsStarted());
    GetFrameHooks() = FrameHooks();
    GetLauncherUiState() = LauncherUiState();
    GetPopupWindowHooks() = PopupWindowHooks();
    // A message box would wait for a player: a test that expects one answers it.
    GetPromptHooks() = PromptHooks();
    // Returning IDCANCEL lets the code under test go on as if the box were dismissed, after the
    // failure is recorded.
    GetPromptHooks().mMessageBox = [](HWND, const _char*, const _char*, UINT) {
        ADD_FAILURE() << "unexpected message box";
        return IDCANCEL;
    };
}

void UiTest::TearDown()
{
    // The windows are destroyed while the test's hooks are still installed; the defaults come back
    // only afterwards.
    DestroyAllFrames();
    DestroyMainWindow();
    GetMainWindow() = MainWindow();
    GetFrameHooks() = FrameHooks();
    GetPromptHooks() = PromptHooks();
    GetPopupWindowHooks() = PopupWindowHooks();
    DrainMessages();
    MSG quit;
    // DrainMessages stops at a WM_QUIT, so the quits are removed here.
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
    }
}

} // namespace Testing
} // namespace Nimbo
