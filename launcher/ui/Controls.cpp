/*
 * Implements the script class behind user buttons and creates a frame's native check box,
 * drop-down list and hotkey field. RegisterLauncherButtonClass gives the script host a factory and
 * the onClick property. SetClick stores the script function, and RunClick calls it later. The
 * Create functions fill in the record's parent and control handles, and for the fields they keep
 * the control's font in the record.
 */
#include "ui/Controls.h"

#include <commctrl.h>

#include "Common/Variable.h"
#include "Platform/win32/WinText.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptClassBuilder.h"

namespace Nimbo
{

NimboLauncherButton::NimboLauncherButton(IScriptManager& manager) : mManager(&manager)
{
    // The object is bound to the script host under the class name as soon as it is made.
    manager.BindObject(kClassName, this, false);
}

NimboLauncherButton::~NimboLauncherButton() = default;

void NimboLauncherButton::RunClick()
{
    // mClickKey stays 0 until SetClick stores a function.
    if (mClickKey == 0 || mManager == nullptr)
        return;
    Variable self(u"", Variable::kObject);
    self.SetObject(static_cast<ScriptObject*>(this));
    mManager->CallFunction1(this, mClickKey, self);
}

namespace
{

// Factory for the objects the script itself creates from "_LauncherButton".
ScriptObject* MakeLauncherButton(IScriptManager& manager)
{
    return new NimboLauncherButton(manager);
}

int GetClick(IScriptManager& manager, ScriptObject*)
{
    // The stored function stays private to the program.
    return manager.ReturnInt(0);
}

int SetClick(IScriptManager& manager, ScriptObject* self)
{
    auto* button = static_cast<NimboLauncherButton*>(self);
    // Argument 0 is stored in the object's table under kClickKey. The key the host returns is what
    // RunClick calls later.
    button->mClickKey = manager.StoreArgFunction(self, NimboLauncherButton::kClickKey, 0);
    return kNoScriptResult;
}

// Native controls take the frame's font size as the logical font height.
HFONT MakeControlFont(const WideString& face, int size)
{
    LOGFONTW font{};
    // The other LOGFONTW fields stay zero. lstrcpynW cuts a longer face name to LF_FACESIZE - 1
    // characters.
    font.lfHeight = size;
    ::lstrcpynW(font.lfFaceName, AsWide(face.Text() != nullptr ? face.Text() : u""), LF_FACESIZE);
    return ::CreateFontIndirectW(&font);
}

HWND CreateChild(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, HWND parent,
                 const RECT& rect)
{
    // The rectangle's corners become a position and a size: {10, 20, 110, 45} gives a 100 by 25
    // child at (10, 20).
    return ::CreateWindowExW(exStyle, className, text, style, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

void EnsureCommonControls()
{
    static bool done = false;
    if (done)
        return;
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_HOTKEY_CLASS | ICC_STANDARD_CLASSES};
    // done is set only after a successful call, so a failed initialisation is tried again on the
    // next call.
    done = ::InitCommonControlsEx(&init) != FALSE;
}

} // namespace

void RegisterLauncherButtonClass(IScriptManager& manager)
{
    ScriptClassBuilder button(manager, NimboLauncherButton::kClassName, NimboLauncherButton::kTypeId,
                              &MakeLauncherButton);
    button.Property("onClick", &GetClick, &SetClick);
}

HWND CreateCheckBoxControl(HWND parent, FrameCheckBox& box)
{
    box.mParent = parent;
    box.mControl = CreateChild(WS_EX_LEFT, L"Button", L"NIMBOCHECKBOX",
                               WS_CHILD | WS_VISIBLE | BS_FLAT | BS_AUTOCHECKBOX, parent, box.mRect);
    if (box.mControl != nullptr)
        ::SendMessageW(box.mControl, BM_SETCHECK, box.mChecked ? BST_CHECKED : BST_UNCHECKED, 0);
    return box.mControl;
}

HWND CreateComboBoxControl(HWND parent, FrameComboBox& box)
{
    box.mParent = parent;
    box.mControl = CreateChild(WS_EX_LEFT, L"ComboBox", L"NIMBOCOMBOBOX",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, parent, box.mRect);
    if (box.mControl == nullptr)
        return nullptr;
    box.mFont.Reset(MakeControlFont(box.mFace, box.mSize));
    ::SendMessageW(box.mControl, WM_SETFONT, reinterpret_cast<WPARAM>(box.mFont.Get()), TRUE);
    ::SendMessageW(box.mControl, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), box.mSize);
    ::SendMessageW(box.mControl, CB_SETITEMHEIGHT, 0, box.mSize);
    return box.mControl;
}

HWND CreateHotkeyControl(HWND parent, FrameHotkeyBox& box, _word hotkey)
{
    EnsureCommonControls();
    box.mParent = parent;
    box.mControl =
        CreateChild(WS_EX_CLIENTEDGE, HOTKEY_CLASSW, L"NIMBOHOTKEYBOX", WS_CHILD | WS_VISIBLE, parent, box.mRect);
    if (box.mControl == nullptr)
        return nullptr;
    box.mFont.Reset(MakeControlFont(box.mFace, box.mSize));
    ::SendMessageW(box.mControl, WM_SETFONT, reinterpret_cast<WPARAM>(box.mFont.Get()), TRUE);
    ::SendMessageW(box.mControl, HKM_SETHOTKEY, hotkey, 0);
    return box.mControl;
}

} // namespace Nimbo
