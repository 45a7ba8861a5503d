// The game's main window ("Nimbo Main Window") and the message pump every
// stage runs. Windows only, UI thread only.
#pragma once

#include <functional>
#include <vector>

#include "Common/WideString.h"
#include "ui/SkinImage.h"

namespace Nimbo
{

extern const wchar_t kMainWindowClass[];

// Launcher flags that shape the main window.
enum MainWindowFlag : _dword
{
    kMainCaption = 0x01,
    kMainChild = 0x02,
    kMainToolWindow = 0x04,
    kMainTopmost = 0x08,
    kMainSystemMenu = 0x10,
    kMainMaximiseBox = 0x20,
    kMainMinimiseBox = 0x40,
    kMainFixedSize = 0x80,
    kMainMaximised = 0x100,
    kMainDefaultFlags = 0x71,
};

// One plain native menu item queued by the script.
struct MenuCommand
{
    int mId = 0;
    WideString mText;
    WideString mUrl;
    WideString mBitmap; // an embedded bitmap resource name; empty for text
    bool mRightJustify = false;
};

struct MainWindowSettings
{
    _dword mFlags = kMainDefaultFlags;
    int mWidth = 1200;
    int mHeight = 900;
    WideString mCaption;
    HWND mParent = nullptr; // only for kMainChild
    std::vector<MenuCommand> mMenu;
};

struct MainWindow
{
    HWND mWindow = nullptr;
    std::function<bool(HWND)> mOnCreated;
    std::function<void(HWND)> mOnDestroy;
    // Offered every message of the main window and the game host window; true = handled.
    std::function<bool(HWND window, UINT message, WPARAM wparam, LPARAM lparam)> mMessageHook;
    // The game stage's idle step for the pump.
    std::function<bool(DWORD elapsed)> mIdle;
    // Native menu commands (and later title-bar items): id, text, URL.
    std::function<void(int id, const WideString& text, const WideString& url)> mCommand;
    // The custom title bar's non-client handling; true = handled with *result.
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT* result)> mTitleBar;
    int mMinWidth = 0, mMinHeight = 0;
    // The drawn title bar and border (set by the script, read at creation).
    WideString mTitleFont;
    _dword mTitleColour = 0;
    int mBorderWidth = 0;
    _dword mBorderColour = 0xFFFFFF;
    SkinImagePtr mLogo;
    SkinImagePtr mTitleLeft, mTitleMiddle, mTitleRight, mTitleIcon;
    _byte mLogoVisible = 0;
    _byte mResizable = 1;
    HMENU mMenu = nullptr;
    std::vector<MenuCommand> mMenuItems;
    DWORD mMainThread = 0;

    bool HasCustomTitleBar() const
    {
        return mTitleLeft != nullptr;
    }
};

MainWindow& GetMainWindow();

// Creates the main window once; later calls return the first result. False
// (with a log line) when the window cannot be made.
bool CreateMainWindow(const MainWindowSettings& settings);
// Destroys the window and forgets it (tests and shutdown).
void DestroyMainWindow();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Offered every WM_KEYDOWN before translation (the active browser control's
// accelerators); true = consumed.
using PreTranslate = std::function<bool(MSG& message)>;

// Runs messages until WM_QUIT has been dispatched or the idle function says
// stop. Between messages: idle(ms since last idle), then an alertable sleep
// of 200 ms (window minimised), 20 ms (not foreground), 10 ms (fast) or 0;
// without an idle function, an alertable wait for the next message.
// Returns the WM_QUIT exit code, or 0 when idle ended the pump.
int PumpMessages(HWND window, const std::function<bool(DWORD)>& idle, bool fast, const PreTranslate& preTranslate = {});
// The sleep the pump takes after an idle call.
DWORD PumpSleepMilliseconds(HWND window, bool fast);

} // namespace Nimbo
