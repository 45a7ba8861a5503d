// The two free-standing browser windows beside the main window: the chat (IM)
// window, opened and closed by its title-bar item and hidden rather than
// closed, and the video/payment window that pages open, kept inside the main
// window and on top of it while it is active. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include "web/WebWindow.h"

namespace Nimbo
{

// The title-bar item that opens the chat window.
constexpr int kImItemId = 1012;

struct PopupSettings
{
    // Screen position (0, 0: under the chat item) and size of the chat
    // window; the video window's come with each request.
    int mX = 0, mY = 0, mWidth = 0, mHeight = 0;
    CaptionStyle mStyle;
};
PopupSettings& GetImSettings();
PopupSettings& GetVideoSettings();

// Where the chat window opens: the configured position; when both are 0,
// under the chat item (its left edge, but no further right than the main
// window's right edge - width - 6; top = the item's bottom), else at
// (screen width - width - 30, 60).
POINT ImWindowPlace(HWND main, int width);
// The same rule on given rectangles (`item`, `main`: null when absent).
POINT ImWindowPlaceFor(int x, int y, const RECT* item, const RECT* main, int width, int screenWidth);

// The chat item's toggle: hides a shown window, shows a hidden or minimised
// one at its place, and makes one for `url` when there is none.
void ToggleImWindow(HWND main, const WideString& url, const WideString& caption);
// A new chat address: the old window goes and a new one is made (hidden).
void ReplaceImWindow(HWND main, const WideString& url, const WideString& caption);
WebWindow* GetImWindow();

// Opens (or raises) the video/payment window at (x, y) from the main
// window's corner; true when a window is shown. An empty address opens
// nothing.
bool OpenVideoWindow(HWND main, int x, int y, int width, int height, const WideString& title, const WideString& url);
WebWindow* GetVideoWindow();
void DestroyVideoWindow();
// Topmost while the main window is active.
void KeepVideoWindowOnTop(bool active);
// Back to its offsets beside the main window (unless the main window is
// minimised).
void DockVideoWindow();

// Connects the boss key's hooks to these windows.
void InstallPopupWindowHooks();

} // namespace Nimbo
