// Shared pieces of the window-layer tests: a GDI+ session, deterministic
// message draining and PNG screenshots in the build tree.
#pragma once

#include <gtest/gtest.h>

#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"

namespace Nimbo
{
namespace Testing
{

// Dispatches every message already queued for this thread (WM_QUIT is left
// in the queue for the test to see).
void DrainMessages();

// Removes every WM_QUIT waiting in this thread's queue; true when there was one.
bool TakeQuit();

// The shell's notification area: Wine's desktop process (explorer.exe
// /desktop) keeps it. A session whose desktop process went away while
// another program was starting has none; every Shell_NotifyIconW call then
// fails, which says nothing about the launcher, so the icon's presence is
// only checked where the area exists.
bool HasNotificationArea();
// Whether `window` has tray icon 0 (a modify that changes nothing succeeds).
bool HasTrayIcon(HWND window);
// True when another window cannot take the hotkey combination: someone holds it.
bool CombinationTaken(UINT modifiers, UINT key);

// Writes a 32-bit premultiplied surface as "<name>.png" into the screenshot folder.
bool SaveSurfacePng(const DibSurface& surface, const char16_t* name);

// Opaque copies (GDI leaves the alpha byte at 0): a screen rectangle, and
// what a whole window shows, read back from its own surface (a maximised
// window hangs off the screen's edges).
DibSurface CaptureScreen(int x, int y, int width, int height);
DibSurface CaptureWindow(HWND window);
// One pixel as 0xRRGGBB; 0xFFFFFFFF outside the surface.
DWORD Rgb(const DibSurface& surface, int x, int y);

// Premultiplied pixel channels.
inline int Alpha(DWORD p)
{
    return (p >> 24) & 0xFF;
}
inline int Red(DWORD p)
{
    return (p >> 16) & 0xFF;
}
inline int Green(DWORD p)
{
    return (p >> 8) & 0xFF;
}
inline int Blue(DWORD p)
{
    return p & 0xFF;
}

class UiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    GdiplusSession mGdiplus;
};

} // namespace Testing
} // namespace Nimbo
