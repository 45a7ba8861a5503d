// The controls a frame window carries, kept in per-frame lists in the order
// the script added them. Image buttons, labels and progress bars are drawn by
// the program (SkinDrawing.h); check boxes, drop-down lists and hotkey fields
// are native child controls. Windows only, UI thread only.
#pragma once

#include "ui/SkinImage.h"

#include "Common/WideString.h"
#include "Script/ScriptObject.h"

namespace Nimbo
{

class IScriptManager;

enum ButtonKind : int
{
    kCloseButton = 0,
    kMinimiseButton = 1,
    kUserButton = 2,
};

enum ButtonState : int
{
    kButtonNormal = 0,
    kButtonHover = 1,
    kButtonPressed = 2,
};

// The script object of a user button ("_LauncherButton", typeid 30). Its one
// property, onClick, keeps a reference to the script function in the
// object's own table; reading it back gives 0.
class NimboLauncherButton : public ScriptObject
{
public:
    static constexpr int kTypeId = 30;
    static constexpr int kClickKey = 1;
    static constexpr const char* kClassName = "_LauncherButton";

    explicit NimboLauncherButton(IScriptManager& manager);
    ~NimboLauncherButton() override;

    bool HasClick() const
    {
        return mClickKey != 0;
    }
    // Calls onClick with the object as its one argument; the result is
    // dropped. Nothing happens when no function was stored.
    void RunClick();

    int mClickKey = 0;

private:
    IScriptManager* mManager;
};

// Registers "_LauncherButton" with the script host.
void RegisterLauncherButtonClass(IScriptManager& manager);

struct FrameButton
{
    int mKind = kCloseButton;
    NimboLauncherButton* mObject = nullptr;
    int mState = kButtonNormal;
    RECT mRect{};
    SkinImagePtr mNormal, mHover, mPressed;
    int mCursor = 0; // 0 arrow, anything else the hand

    // Strict on all four sides: the outermost rows and columns are outside.
    bool Contains(POINT point) const
    {
        return mRect.left < point.x && point.x < mRect.right && mRect.top < point.y && point.y < mRect.bottom;
    }
};

struct FrameLabel
{
    int mId = 0;
    RECT mRect{};
    WideString mText;
    WideString mFace; // empty: kDefaultFontFace
    _dword mColour = 0;
    int mSize = 12;
    int mAlign = 0;
};

struct FrameProgressBar
{
    int mId = 0;
    RECT mRect{};
    WideString mFace;
    _dword mColour = 0;
    int mSize = 12;
    int mAlign = 0;
    SkinImagePtr mFilled, mRemaining;
    float mValue = 0.0f;
};

struct FrameCheckBox
{
    int mId = 0;
    RECT mRect{};
    _byte mChecked = 0;
    HWND mParent = nullptr;
    HWND mControl = nullptr;
};

// Drop-down lists and hotkey fields share one layout. The two colours are
// kept but do not change how the native controls look.
struct FrameNativeField
{
    int mId = 0;
    RECT mRect{};
    WideString mFace;
    _dword mColour1 = 0;
    int mSize = 0;
    _dword mColour2 = 0;
    HWND mParent = nullptr;
    HWND mControl = nullptr;
    GdiObject<HFONT> mFont; // set on the control with WM_SETFONT, lives as long as it
};
using FrameComboBox = FrameNativeField;
using FrameHotkeyBox = FrameNativeField;

// Native control creation (the frame window is the parent). Null on failure.
HWND CreateCheckBoxControl(HWND parent, FrameCheckBox& box);
HWND CreateComboBoxControl(HWND parent, FrameComboBox& box);
HWND CreateHotkeyControl(HWND parent, FrameHotkeyBox& box, _word hotkey);

} // namespace Nimbo
