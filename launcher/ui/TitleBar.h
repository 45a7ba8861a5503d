// The main window's custom title bar: the non-client geometry, the painting
// of the strip, border and item groups, hover and clicks on the items, the
// double-click rule and the flashing of one item. It is on while the main
// window has a left title image (MainWindow::HasCustomTitleBar).
// Windows only, UI thread only.
#pragma once

#include "ui/MainWindow.h"
#include "ui/TitleBarItems.h"

namespace Nimbo
{

// Makes the main window's title-bar handler this one.
void InstallTitleBar();

// The non-client messages of the main window; true = handled with *result.
bool HandleTitleBarMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

// The layout mode of the window now: kTitleModeMaximised or kTitleModeNormal.
_byte TitleBarMode(HWND window);

// For every left or right menu item with `id`: the text when `text` is not
// empty, the address when `url` is not empty, and the mask. A mask outside
// 0..255 changes nothing (logged). Returns whether an item had that id.
bool SetTitleItem(int id, const _char* url, const _char* text, int mask);

// The screen rectangle of the first left (else right) menu item with `id`,
// as last drawn; false when there is none.
bool GetTitleItemRect(int id, RECT* rect);

// Draws the strip and lays out and draws the item groups into `dc`, the
// title bar of a window `width` wide whose strip starts `edge` pixels down,
// in `mode` (the window's own painting draws it off-screen this way).
void DrawTitleBarInto(HWND window, HDC dc, int width, int edge, _byte mode);

// Paints the whole title bar now (as WM_NCACTIVATE with wparam 1 does).
void RepaintTitleBar(HWND window);

// Flashing of one right-group item: StartItemFlash(id) restores the item when
// the last phase covered it and starts anew; id 0 (or StopItemFlash) stops.
void StartItemFlash(int id);
void StopItemFlash();
// One step of the flash clock (the game stage's idle step, and the chat
// window opening): every 500 ms or more the item is drawn covered (even
// phases) or shown (odd phases).
void StepItemFlash(DWORD now);

// What the title bar did, for tests and diagnostics.
struct TitleBarCounters
{
    int mPaints = 0;            // whole title bars drawn
    int mItemRedraws = 0;       // single items redrawn (hover, flash)
    int mFlashPhases = 0;       // flash phases drawn
    bool mFlashCovered = false; // the last flash phase covered the item
};
TitleBarCounters& GetTitleBarCounters();

} // namespace Nimbo
