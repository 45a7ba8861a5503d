// The seven numbered skinned windows (slots 0 to 6, FrameSlot) and their
// table. Layered frames (kLayeredFrame) have per-pixel alpha and are
// recomposed off-screen; the other kinds and frames with a window region are
// painted in WM_PAINT. Windows only, UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/ExitState.h"
#include "ui/FrameSlots.h"
#include "ui/PromptTexts.h"
#include "ui/SkinDrawing.h"

namespace Nimbo
{

extern const wchar_t kFrameWindowClass[];

class FrameWindow
{
public:
    FrameWindow(int slot, int kind, int width, int height);
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    bool IsLayered() const
    {
        return mKind == kLayeredFrame;
    }

    HWND mWindow = nullptr;
    std::function<bool()> mOnCreated;
    std::function<void(HWND)> mOnDestroy;
    int mKind;
    int mWidth, mHeight;
    int mSlot;
    _byte mFollow = 1;
    GdiplusSession mGdiplus;
    SkinImagePtr mBackground;
    HWND mAttached = nullptr;
    int mAttachX = 0, mAttachY = 0, mAttachWidth = 0, mAttachHeight = 0;
    // User buttons hold a native reference on their script object for as
    // long as the frame shows them (released when the frame goes), so a
    // script that drops its own references never leaves a click to a freed
    // object.
    std::vector<FrameButton> mButtons;
    IScriptManager* mScriptManager = nullptr;
    std::vector<FrameComboBox> mComboBoxes;
    std::vector<FrameLabel> mLabels;
    std::vector<FrameCheckBox> mCheckBoxes;
    std::vector<FrameHotkeyBox> mHotkeyBoxes;
    std::vector<FrameProgressBar> mProgressBars;

    // The last layered composition, kept so a progress update can redraw the
    // bar alone and push the result without recomposing everything else.
    DibSurface mComposition;
    // Counters for tests and diagnostics.
    int mComposeCount = 0;
    int mBarRedrawCount = 0;
};

// Everything the launcher core decides and the window layer only consults.
struct LauncherUiState
{
    // The boss key as stored: low byte the virtual key, second byte the
    // hotkey control's modifier bits (HOTKEYF_*). Kept whole, so that saving
    // writes back every bit that was read.
    _dword mBossHotkey = 0;
    bool mBossEnabled = false;
    int mPendingAction = 0;
    WideString mTitle;
    PromptTexts mPrompts;
};
LauncherUiState& GetLauncherUiState();

// Hook points the launcher core fills. Unset hooks give the window layer's
// own behaviour.
struct FrameHooks
{
    // Every message of a frame first; true means handled (the procedure returns 0).
    std::function<bool(FrameWindow& frame, UINT message, WPARAM wparam, LPARAM lparam)> mFrameHook;
    // A released button; true means the core took the click over.
    std::function<bool(FrameWindow& frame, FrameButton& button)> mButtonClick;
    // The exit question; unset means "yes".
    std::function<bool(HWND owner)> mConfirmExit;
    // The stage loop's exit state (kExitAtOnce when the plug-in and progress
    // frames, slots 4 to 6, are closed).
    std::function<void(int state)> mSetExitState;
    // Registers (enabled) or unregisters the boss hotkey and saves the settings.
    std::function<void(_dword hotkey, bool enabled)> mApplyBossKey;
};
FrameHooks& GetFrameHooks();

// ---- the slot table ----
FrameWindow* GetFrame(int slot);
FrameWindow* FindFrameByWindow(HWND window);
// Creates slot's frame hidden. False for a slot above 6, a used slot or a
// failed window creation (the record is then dropped).
bool NewFrameWindow(int slot, const _char* title, int x, int y, int width, int height, int kind);
void DestroyFrame(int slot);
void DestroyAllFrames();
bool ResizeFrame(int slot, int x, int y, int width, int height);

// ---- skin ----
void SetFrameBackground(int slot, const _char* imageName);
// Gives the frame an embedded RGNDATA region and switches it to painted mode.
bool SetFrameRegion(int slot, const _char* regionName);
void AttachWindow(int slot, HWND window, int x, int y, int width, int height);

// ---- controls (ignored for missing frames) ----
void AddCloseButton(int slot, int x, int y, int w, int h, const _char* normal, const _char* hover,
                    const _char* pressed);
void AddMinimiseButton(int slot, int x, int y, int w, int h, const _char* normal, const _char* hover,
                       const _char* pressed);
NimboLauncherButton* AddUserButton(IScriptManager& manager, int slot, int x, int y, int w, int h, const _char* normal,
                                   const _char* hover, const _char* pressed, int cursor);
void AddLabel(int slot, int id, int x, int y, int w, int h, const _char* text, const _char* face, _dword colour,
              int size, int align);
void AddProgressBar(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour, int size, int align,
                    const _char* filled, const _char* remaining);
void AddCheckBox(int slot, int id, int x, int y, int w, int h);
void AddComboBox(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour1, int size,
                 _dword colour2);
void AddHotkeyField(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour1, int size,
                    _dword colour2);

bool SetLabelText(FrameWindow* frame, int id, const _char* text);
bool SetCheckBox(FrameWindow* frame, bool checked);
bool IsCheckBoxChecked(FrameWindow* frame, int id);
bool SetHotkeyField(FrameWindow* frame, _word hotkey);
_word GetHotkeyField(FrameWindow* frame, int id);
FrameComboBox* FindComboBox(FrameWindow* frame, int id);
bool SetFrameProgress(FrameWindow* frame, float value);

// ---- drawing ----
void ComposeLayeredFrame(FrameWindow& frame);
void PaintFrame(FrameWindow& frame, HDC dc);

// Shows a frame as a dialog; see the slot rules in FrameWindow.cpp.
void ShowFrame(int slot, int x, int y, bool toggle, const _char* caption, const _char* text, int pendingAction);

// The boss-key settings check for MSG_SETBOSS (slot, control id). False when
// the setting was refused or the frame is missing.
bool CheckBossKeySettings(int slot, int id);

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

} // namespace Nimbo
