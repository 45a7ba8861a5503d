/*
 * Keeps the frame windows in a fixed table of seven slots and runs them: creation, the buttons,
 * labels, progress bars and native controls the script adds, drawing, message handling and
 * destruction. Each frame is owned by its slot's unique_ptr. GetFrame finds a frame by slot and
 * FindFrameByWindow by handle, which is how messages reach their record. Layered frames are
 * composed off-screen into mComposition and pushed with UpdateLayeredWindow, while painted frames
 * draw the same items in WM_PAINT. Button clicks go through FrameHooks before the built-in close,
 * minimise and script actions.
 */
#include "ui/FrameWindow.h"

#include <commctrl.h>

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Platform/win32/WinText.h"
#include "Script/IScriptManager.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

namespace Nimbo
{

// One window class serves every frame. RegisterFrameClass registers it on the first NewFrameWindow
// call.
const wchar_t kFrameWindowClass[] = L"Nimbo Frame Window";

namespace
{

// Each slot owns its frame, and an empty pointer means the slot has none.
std::unique_ptr<FrameWindow> gFrames[kFrameSlotCount];

const _char* OrEmpty(const _char* text)
{
    return text != nullptr ? text : u"";
}

bool RegisterFrameClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // No background brush is set: WM_ERASEBKGND is answered with 1, and every frame draws its own
    // background.
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &FrameWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = ::LoadIconW(nullptr, IDI_WINLOGO);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kFrameWindowClass;
    // A second registration fails with "class exists", which is fine.
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// WM_NCHITTEST carries screen coordinates while the mouse messages carry client ones. Reading the
// cursor here gives all three messages the same client coordinates.
POINT CursorInClient(HWND window)
{
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(window, &point);
    return point;
}

// Pushes the kept composition to the screen, shaping the window by its alpha.
// With a dirty rectangle only that part of the surface is sent again (the
// rest of the window keeps what the previous push gave it), which is what
// makes a progress update cheaper than a full recomposition.
void PushComposition(FrameWindow& frame, const RECT* dirty = nullptr)
{
    RECT rect{};
    ::GetWindowRect(frame.mWindow, &rect);
    LONG_PTR exStyle = ::GetWindowLongPtrW(frame.mWindow, GWL_EXSTYLE);
    // UpdateLayeredWindow works only on a layered window, so the style is added when it is
    // missing.
    if ((exStyle & WS_EX_LAYERED) == 0)
        ::SetWindowLongPtrW(frame.mWindow, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    POINT destination{rect.left, rect.top};
    SIZE size{frame.mComposition.Width(), frame.mComposition.Height()};
    POINT source{0, 0};
    // AC_SRC_ALPHA with a constant alpha of 255 uses each pixel's own alpha, which needs
    // premultiplied pixels. That is why ComposeLayeredFrame draws in PixelFormat32bppPARGB.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    WindowDC screen(nullptr);
    ::GdiFlush();
    if (dirty != nullptr)
    {
        UPDATELAYEREDWINDOWINFO info{};
        info.cbSize = sizeof(info);
        info.hdcDst = screen.Get();
        info.pptDst = &destination;
        info.psize = &size;
        info.hdcSrc = frame.mComposition.DC();
        info.pptSrc = &source;
        info.pblend = &blend;
        info.dwFlags = ULW_ALPHA;
        info.prcDirty = dirty;
        if (::UpdateLayeredWindowIndirect(frame.mWindow, &info))
            return;
        // Refused (for instance the window changed size since the last
        // composition): push everything.
    }
    ::UpdateLayeredWindow(frame.mWindow, screen.Get(), &destination, &size, frame.mComposition.DC(), &source, 0, &blend,
                          ULW_ALPHA);
}

// One button redrawn after a state change. Painted frames repaint the
// button's rectangle through WM_PAINT (the background under it included, so
// a partly transparent state image never shows the previous state through).
void RedrawButtons(FrameWindow& frame, const RECT* changed, int count)
{
    // A layered frame recomposes everything, so the changed rectangles matter only to painted
    // frames.
    if (frame.IsLayered())
    {
        ComposeLayeredFrame(frame);
        return;
    }
    for (int i = 0; i < count; ++i)
        ::InvalidateRect(frame.mWindow, &changed[i], FALSE);
    ::UpdateWindow(frame.mWindow);
}

void RunClickAction(int slot, size_t index)
{
    // The frame is looked up again by slot because an earlier click in the same message may
    // already have destroyed it.
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr || index >= frame->mButtons.size())
        return;
    FrameButton& button = frame->mButtons[index];
    FrameHooks& hooks = GetFrameHooks();
    // A hook that returns true takes over the click, and the built-in action is skipped.
    if (hooks.mButtonClick && hooks.mButtonClick(*frame, button))
        return;
    switch (button.mKind)
    {
    case kMinimiseButton:
        ::ShowWindow(frame->mWindow, SW_SHOWMINIMIZED);
        break;
    case kUserButton:
        if (button.mObject != nullptr)
            button.mObject->RunClick();
        break;
    case kCloseButton:
        // What close does depends on the slot. The launcher frame closes only after the confirm
        // hook agrees, or at once when there is no hook. Slots 1 to 3 only hide. Slots 4 to 6 end
        // the message loop and set the exit state to kExitAtOnce.
        if (slot == kLauncherFrame)
        {
            if (!hooks.mConfirmExit || hooks.mConfirmExit(frame->mWindow))
                ::SendMessageW(frame->mWindow, WM_CLOSE, 0, 0);
        }
        else if (slot <= kPromptFrame) // the drop-down and dialog frames only hide
            ::ShowWindow(frame->mWindow, SW_HIDE);
        else
        {
            ::PostQuitMessage(0);
            if (hooks.mSetExitState)
                hooks.mSetExitState(kExitAtOnce);
        }
        break;
    default:
        break;
    }
}

// The button behaviour of WM_NCHITTEST, WM_LBUTTONDOWN and WM_LBUTTONUP. The
// point is the cursor position now, not the message's coordinates.
LRESULT HandleButtonMessage(FrameWindow& frame, UINT message, POINT point)
{
    // Each button's state follows the message. WM_NCHITTEST sets hover or normal on every button,
    // and WM_LBUTTONDOWN presses the button under the cursor. WM_LBUTTONUP over a button sets it
    // back to hover and counts a click. A press followed by a release elsewhere leaves the button
    // pressed until the next hit test.
    std::vector<RECT> changed;
    std::vector<size_t> clicked;
    bool insideAny = false;
    for (size_t i = 0; i < frame.mButtons.size(); ++i)
    {
        FrameButton& button = frame.mButtons[i];
        const int before = button.mState;
        const bool inside = button.Contains(point);
        insideAny = insideAny || inside;
        if (message == WM_NCHITTEST)
            button.mState = inside ? kButtonHover : kButtonNormal;
        else if (message == WM_LBUTTONDOWN && inside)
            button.mState = kButtonPressed;
        else if (message == WM_LBUTTONUP && inside)
        {
            button.mState = kButtonHover;
            clicked.push_back(i);
        }
        if (button.mState != before)
            changed.push_back(button.mRect);
    }
    // Several buttons changing in one message still cost one recomposition.
    if (!changed.empty())
        RedrawButtons(frame, changed.data(), static_cast<int>(changed.size()));
    // The slot is copied before any click runs, because a click may free the frame this reference
    // points to.
    const int slot = frame.mSlot;
    for (size_t index : clicked)
        RunClickAction(slot, index); // may hide, close or destroy the frame
    if (message == WM_NCHITTEST)
        return insideAny ? HTCLIENT : HTCAPTION;
    return 0;
}

void FollowAttached(FrameWindow& frame, const RECT& rect)
{
    // The attached window keeps its offset from the frame's top-left corner. A frame at (100, 50)
    // with offsets (10, 30) puts it at (110, 80), sized by AttachWindow's width and height. An
    // mFollow of 0 turns following off.
    if (frame.mAttached == nullptr || frame.mFollow == 0)
        return;
    ::SetWindowPos(frame.mAttached, HWND_TOP, rect.left + frame.mAttachX, rect.top + frame.mAttachY, frame.mAttachWidth,
                   frame.mAttachHeight, SWP_NOSENDCHANGING);
}

} // namespace

LauncherUiState& GetLauncherUiState()
{
    // One state shared by the frames, the boss key and the prompts, created on first use.
    static LauncherUiState state;
    return state;
}

FrameHooks& GetFrameHooks()
{
    static FrameHooks hooks;
    return hooks;
}

// The window is made later by NewFrameWindow; until then mWindow is null.
FrameWindow::FrameWindow(int slot, int kind, int width, int height)
    : mKind(kind), mWidth(width), mHeight(height), mSlot(slot)
{
}

FrameWindow::~FrameWindow()
{
    // The window (and with it the native controls) goes before the fonts and
    // images they use; the GDI+ session member is the last to go.
    if (mWindow != nullptr)
    {
        // mOnDestroy sees the handle while it is still valid. mWindow is cleared before
        // DestroyWindow, so the record no longer points at the window being torn down.
        if (mOnDestroy)
            mOnDestroy(mWindow);
        HWND window = mWindow;
        mWindow = nullptr;
        ::DestroyWindow(window);
    }
    for (FrameButton& button : mButtons)
    {
        NimboLauncherButton* object = button.mObject;
        button.mObject = nullptr;
        // Only user buttons hold a script object.
        if (button.mKind != kUserButton || object == nullptr)
            continue;
        // A bound object goes with its table once nothing else reaches it.
        // One the script host has already closed on was only unbound there
        // (it was held here), so it is ours to delete.
        if (object->Binding() != nullptr && mScriptManager != nullptr)
            mScriptManager->ReleaseNativeRef(object);
        else
            delete object;
    }
}

FrameWindow* GetFrame(int slot)
{
    // Null for a slot outside 0 to 6 and for an empty slot.
    return slot >= 0 && slot < kFrameSlotCount ? gFrames[slot].get() : nullptr;
}

FrameWindow* FindFrameByWindow(HWND window)
{
    // A null handle matches nothing, including frames whose window is already gone.
    if (window == nullptr)
        return nullptr;
    for (auto& frame : gFrames)
        if (frame && frame->mWindow == window)
            return frame.get();
    return nullptr;
}

bool NewFrameWindow(int slot, const _char* title, int x, int y, int width, int height, int kind)
{
    // A taken slot fails, so a frame must be destroyed before its slot can be reused.
    if (slot < 0 || slot >= kFrameSlotCount || gFrames[slot])
        return false;
    auto frame = std::make_unique<FrameWindow>(slot, kind, width, height);
    RegisterFrameClass();
    DWORD style = 0, exStyle = 0;
    // Kinds 0 and 1 share a popup style with a system menu and a minimise box. Kind 2 is a bare
    // popup. Any other kind keeps style 0, an overlapped window. No kind is made visible here.
    if (kind == kLayeredFrame || kind == kPaintedPopupFrame)
        style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    else if (kind == kPaintedToolFrame)
    {
        style = WS_POPUP;
        exStyle = WS_EX_TOOLWINDOW; // no taskbar button
    }
    frame->mWindow = ::CreateWindowExW(exStyle, kFrameWindowClass, AsWide(OrEmpty(title)), style, x, y, width, height,
                                       nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // On failure the unique_ptr frees the record and the slot stays empty.
    if (frame->mWindow == nullptr)
    {
        Trace(u"[MC] Create frame window %d fail, error %u", slot, static_cast<unsigned>(::GetLastError()));
        return false;
    }
    FrameWindow* created = frame.get();
    // Messages sent during CreateWindowExW find no frame and go to DefWindowProc. From here on,
    // before mOnCreated runs, the record can be reached by slot and by handle.
    gFrames[slot] = std::move(frame);
    if (created->mOnCreated)
        created->mOnCreated();
    return true;
}

void DestroyFrame(int slot)
{
    if (slot >= 0 && slot < kFrameSlotCount)
    {
        // Out of the table first: messages sent while the window is torn down
        // then go to DefWindowProc instead of a half-destroyed record.
        std::unique_ptr<FrameWindow> frame = std::move(gFrames[slot]);
        frame.reset();
    }
}

void DestroyAllFrames()
{
    // Slots are destroyed in order, from 0 to 6.
    for (int slot = 0; slot < kFrameSlotCount; ++slot)
        DestroyFrame(slot);
}

bool ResizeFrame(int slot, int x, int y, int width, int height)
{
    FrameWindow* frame = GetFrame(slot);
    // A layered frame's composition is rebuilt at the new size the next time the frame is
    // composed.
    return frame != nullptr && ::MoveWindow(frame->mWindow, x, y, width, height, TRUE) != FALSE;
}

void SetFrameBackground(int slot, const _char* imageName)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    // A name that is not among the skins leaves the background as it was.
    SkinImagePtr image = LoadSkinImage(imageName);
    // Only an image that loads replaces the background; invalidating then leads to WM_PAINT, which
    // recomposes a layered frame.
    if (!image)
        return;
    frame->mBackground = std::move(image);
    ::InvalidateRect(frame->mWindow, nullptr, TRUE);
    ::UpdateWindow(frame->mWindow);
}

bool SetFrameRegion(int slot, const _char* regionName)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return false;
    GdiObject<HRGN> region = LoadWindowRegion(regionName);
    if (!region)
        return false;
    // A region and per-pixel alpha do not mix: the frame is painted from now on.
    LONG_PTR exStyle = ::GetWindowLongPtrW(frame->mWindow, GWL_EXSTYLE);
    // A region turns the frame into a painted popup for good: the layered style and the kept
    // composition are dropped before the region is set. If SetWindowRgn fails, the region stays
    // with the GdiObject and is freed with it.
    if ((exStyle & WS_EX_LAYERED) != 0)
        ::SetWindowLongPtrW(frame->mWindow, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    frame->mKind = kPaintedPopupFrame;
    frame->mComposition = DibSurface();
    if (::SetWindowRgn(frame->mWindow, region.Get(), TRUE) == 0)
        return false;
    region.Release(); // the window owns it now
    return true;
}

void AttachWindow(int slot, HWND window, int x, int y, int width, int height)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    // The values are only stored here; the attached window moves the next time the frame moves or
    // is activated.
    frame->mAttached = window;
    frame->mAttachX = x;
    frame->mAttachY = y;
    frame->mAttachWidth = width;
    frame->mAttachHeight = height;
}

// ---- controls ----

namespace
{

FrameButton MakeButton(int kind, int x, int y, int w, int h, const _char* normal, const _char* hover,
                       const _char* pressed)
{
    FrameButton button;
    button.mKind = kind;
    // x, y, w and h become a rectangle: (10, 20, 30, 15) gives {10, 20, 40, 35}, which Contains
    // treats as exclusive on every side.
    button.mRect = RECT{x, y, x + w, y + h};
    button.mNormal = LoadSkinImage(normal);
    button.mHover = LoadSkinImage(hover);
    button.mPressed = LoadSkinImage(pressed);
    return button;
}

FrameNativeField MakeField(int id, int x, int y, int w, int h, const _char* face, _dword colour1, int size,
                           _dword colour2)
{
    FrameNativeField field;
    field.mId = id;
    field.mRect = RECT{x, y, x + w, y + h};
    field.mFace = OrEmpty(face);
    field.mColour1 = colour1;
    field.mSize = size;
    field.mColour2 = colour2;
    return field;
}

template <typename T> T* FindById(std::vector<T>& list, int id)
{
    // The first item with the id wins; later items with the same id are never found.
    for (T& item : list)
        if (item.mId == id)
            return &item;
    return nullptr;
}

} // namespace

void AddCloseButton(int slot, int x, int y, int w, int h, const _char* normal, const _char* hover, const _char* pressed)
{
    if (FrameWindow* frame = GetFrame(slot))
        frame->mButtons.push_back(MakeButton(kCloseButton, x, y, w, h, normal, hover, pressed));
}

void AddMinimiseButton(int slot, int x, int y, int w, int h, const _char* normal, const _char* hover,
                       const _char* pressed)
{
    if (FrameWindow* frame = GetFrame(slot))
        frame->mButtons.push_back(MakeButton(kMinimiseButton, x, y, w, h, normal, hover, pressed));
}

NimboLauncherButton* AddUserButton(IScriptManager& manager, int slot, int x, int y, int w, int h, const _char* normal,
                                   const _char* hover, const _char* pressed, int cursor)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return nullptr;
    FrameButton button = MakeButton(kUserButton, x, y, w, h, normal, hover, pressed);
    button.mCursor = cursor;
    button.mObject = new NimboLauncherButton(manager);
    // The host is given a native reference to the object, and the frame remembers the manager so
    // its destructor can release that reference.
    manager.AddNativeRef(button.mObject);
    frame->mScriptManager = &manager;
    frame->mButtons.push_back(std::move(button));
    // The object pointer stays valid when the vector grows; only the button record moves.
    return frame->mButtons.back().mObject;
}

void AddLabel(int slot, int id, int x, int y, int w, int h, const _char* text, const _char* face, _dword colour,
              int size, int align)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    FrameLabel label;
    label.mId = id;
    label.mRect = RECT{x, y, x + w, y + h};
    label.mText = OrEmpty(text);
    label.mFace = OrEmpty(face);
    // Only the low 24 bits of the colour are kept: 0xFF123456 becomes 0x123456.
    label.mColour = colour & 0xFFFFFF;
    label.mSize = size;
    label.mAlign = align;
    frame->mLabels.push_back(std::move(label));
}

void AddProgressBar(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour, int size, int align,
                    const _char* filled, const _char* remaining)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    FrameProgressBar bar;
    bar.mId = id;
    bar.mRect = RECT{x, y, x + w, y + h};
    bar.mFace = OrEmpty(face);
    bar.mColour = colour & 0xFFFFFF;
    bar.mSize = size;
    bar.mAlign = align;
    bar.mFilled = LoadSkinImage(filled);
    bar.mRemaining = LoadSkinImage(remaining);
    frame->mProgressBars.push_back(std::move(bar));
}

void AddCheckBox(int slot, int id, int x, int y, int w, int h)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    FrameCheckBox box;
    box.mId = id;
    box.mRect = RECT{x, y, x + w, y + h};
    // The boss-key frame's box always starts from the stored setting.
    box.mChecked = GetLauncherUiState().mBossEnabled ? 1 : 0;
    // If the control cannot be made, the record keeps a null mControl, and the set and get
    // functions then report false or 0.
    CreateCheckBoxControl(frame->mWindow, box);
    frame->mCheckBoxes.push_back(box);
}

void AddComboBox(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour1, int size,
                 _dword colour2)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    FrameComboBox box = MakeField(id, x, y, w, h, face, colour1, size, colour2);
    CreateComboBoxControl(frame->mWindow, box);
    frame->mComboBoxes.push_back(std::move(box));
}

void AddHotkeyField(int slot, int id, int x, int y, int w, int h, const _char* face, _dword colour1, int size,
                    _dword colour2)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    FrameHotkeyBox box = MakeField(id, x, y, w, h, face, colour1, size, colour2);
    // The stored hotkey word is cut to 16 bits, its key byte and its modifier byte.
    CreateHotkeyControl(frame->mWindow, box, static_cast<_word>(GetLauncherUiState().mBossHotkey));
    frame->mHotkeyBoxes.push_back(std::move(box));
}

bool SetLabelText(FrameWindow* frame, int id, const _char* text)
{
    FrameLabel* label = frame != nullptr ? FindById(frame->mLabels, id) : nullptr;
    if (label == nullptr)
        return false;
    // Only the text changes; redrawing the frame is left to the caller.
    label->mText = OrEmpty(text);
    return true;
}

bool SetCheckBox(FrameWindow* frame, bool checked)
{
    // This always works on the check box with id 0.
    FrameCheckBox* box = frame != nullptr ? FindById(frame->mCheckBoxes, 0) : nullptr;
    if (box == nullptr || box->mControl == nullptr)
        return false;
    ::SendMessageW(box->mControl, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    return true;
}

bool IsCheckBoxChecked(FrameWindow* frame, int id)
{
    FrameCheckBox* box = frame != nullptr ? FindById(frame->mCheckBoxes, id) : nullptr;
    // Reads the live control, not mChecked, which only sets the control's state when it is made.
    return box != nullptr && box->mControl != nullptr &&
           ::SendMessageW(box->mControl, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool SetHotkeyField(FrameWindow* frame, _word hotkey)
{
    FrameHotkeyBox* box = frame != nullptr ? FindById(frame->mHotkeyBoxes, 0) : nullptr;
    if (box == nullptr || box->mControl == nullptr)
        return false;
    ::SendMessageW(box->mControl, HKM_SETHOTKEY, hotkey, 0);
    return true;
}

_word GetHotkeyField(FrameWindow* frame, int id)
{
    FrameHotkeyBox* box = frame != nullptr ? FindById(frame->mHotkeyBoxes, id) : nullptr;
    if (box == nullptr || box->mControl == nullptr)
        return 0;
    // HKM_GETHOTKEY gives the key in the low byte and the modifiers in the high byte. The result
    // is 0 when there is no such field.
    return static_cast<_word>(::SendMessageW(box->mControl, HKM_GETHOTKEY, 0, 0));
}

FrameComboBox* FindComboBox(FrameWindow* frame, int id)
{
    return frame != nullptr ? FindById(frame->mComboBoxes, id) : nullptr;
}

bool SetFrameProgress(FrameWindow* frame, float value)
{
    // The progress bar with id 0 is the one updated.
    FrameProgressBar* bar = frame != nullptr ? FindById(frame->mProgressBars, 0) : nullptr;
    if (bar == nullptr)
        return false;
    bar->mValue = value;
    // mBarRedrawCount counts these updates whether or not anything gets drawn.
    ++frame->mBarRedrawCount;
    // A layered window shows only what UpdateLayeredWindow pushes, so GDI
    // drawing on its window DC would never appear: the bar goes into the kept
    // composition instead and that is pushed as it is.
    if (frame->IsLayered() && frame->mComposition.DC() != nullptr)
    {
        DrawProgressBar(frame->mComposition.DC(), *bar);
        PushComposition(*frame, &bar->mRect);
        return true;
    }
    // A painted frame, or a layered one that has not been composed yet, gets the bar drawn
    // straight on its window DC without waiting for WM_PAINT.
    WindowDC dc(frame->mWindow);
    if (dc.Get() != nullptr)
        DrawProgressBar(dc.Get(), *bar);
    return true;
}

// ---- drawing ----

void ComposeLayeredFrame(FrameWindow& frame)
{
    // Rebuilds the whole picture of a layered frame off-screen and then pushes it to the screen.
    // The order is background stretched to the window, then buttons, then labels, then bars.
    RECT rect{};
    ::GetWindowRect(frame.mWindow, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // A window with no area is not composed.
    if (width <= 0 || height <= 0)
        return;
    ++frame.mComposeCount;
    // The surface is made anew only when the window size changes. A 400 by 300 frame resized to
    // 420 by 300 gets a new surface; otherwise the old one is cleared and reused.
    if (frame.mComposition.Width() != width || frame.mComposition.Height() != height)
    {
        WindowDC windowDC(frame.mWindow);
        if (!frame.mComposition.Create(windowDC.Get(), width, height))
            return;
    }
    else
        frame.mComposition.Clear();
    {
        // The GDI+ bitmap draws straight into the DIB's premultiplied pixels, 4 bytes each. The
        // inner scope ends the Graphics before GDI draws the labels and bars on the same surface.
        Gdiplus::Bitmap target(width, height, width * 4, PixelFormat32bppPARGB,
                               reinterpret_cast<BYTE*>(frame.mComposition.Pixels()));
        Gdiplus::Graphics graphics(&target);
        if (frame.mBackground && frame.mBackground->Bitmap() != nullptr)
            graphics.DrawImage(frame.mBackground->Bitmap(), Gdiplus::Rect(0, 0, width, height), 0, 0,
                               frame.mBackground->Width(), frame.mBackground->Height(), Gdiplus::UnitPixel);
        for (const FrameButton& button : frame.mButtons)
            DrawButtonImage(graphics, button);
    }
    for (const FrameLabel& label : frame.mLabels)
        DrawLabelTextOnSurface(frame.mComposition, label);
    for (const FrameProgressBar& bar : frame.mProgressBars)
        DrawProgressBar(frame.mComposition.DC(), bar);
    PushComposition(frame);
}

void PaintFrame(FrameWindow& frame, HDC dc)
{
    // Painted frames stretch the background over the window's size and draw in the same order as
    // the layered path.
    RECT rect{};
    ::GetWindowRect(frame.mWindow, &rect);
    {
        Gdiplus::Graphics graphics(dc);
        if (frame.mBackground && frame.mBackground->Bitmap() != nullptr)
            graphics.DrawImage(frame.mBackground->Bitmap(),
                               Gdiplus::Rect(0, 0, rect.right - rect.left, rect.bottom - rect.top), 0, 0,
                               frame.mBackground->Width(), frame.mBackground->Height(), Gdiplus::UnitPixel);
        for (const FrameButton& button : frame.mButtons)
            DrawButtonImage(graphics, button);
    }
    for (const FrameLabel& label : frame.mLabels)
        DrawLabelText(dc, label);
    for (const FrameProgressBar& bar : frame.mProgressBars)
        DrawProgressBar(dc, bar);
}

void ShowFrame(int slot, int x, int y, bool toggle, const _char* caption, const _char* text, int pendingAction)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return;
    // Without toggle a visible frame is hidden; with toggle it is positioned and shown again.
    if (::IsWindowVisible(frame->mWindow) && !toggle)
    {
        ::ShowWindow(frame->mWindow, SW_HIDE);
        return;
    }
    RECT own{};
    ::GetWindowRect(frame->mWindow, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    // (0, 0) centres the frame on the main window. With the main window at (100, 100)-(900, 700),
    // a 400 by 200 frame goes to (300, 300).
    if (x == 0 && y == 0)
    {
        RECT around{};
        HWND main = GetMainWindow().mWindow;
        // Without a main window the screen stands in for it.
        if (main == nullptr || !::GetWindowRect(main, &around))
            around = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        x = (around.left + around.right - width) / 2;
        y = (around.top + around.bottom - height) / 2;
    }
    ::SetWindowPos(frame->mWindow, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LauncherUiState& state = GetLauncherUiState();
    if (slot == kPromptFrame)
    {
        // A different pending action hides the prompt before it is refilled and shown again.
        if (pendingAction != state.mPendingAction)
            ::ShowWindow(frame->mWindow, SW_HIDE);
        state.mPendingAction = pendingAction;
        SetLabelText(frame, kPromptCaptionLabel, caption);
        SetLabelText(frame, kPromptTextLabel, text);
        // A visible layered prompt is recomposed at once; otherwise WM_PAINT redraws it once it is
        // shown.
        if (frame->IsLayered() && ::IsWindowVisible(frame->mWindow))
            ComposeLayeredFrame(*frame);
        else
            ::InvalidateRect(frame->mWindow, nullptr, TRUE);
    }
    else if (slot == kBossKeyFrame)
    {
        SetCheckBox(frame, state.mBossEnabled);
        // With no stored hotkey the field starts as Ctrl alone, 0x0200.
        SetHotkeyField(frame, state.mBossHotkey != 0 ? static_cast<_word>(state.mBossHotkey)
                                                     : static_cast<_word>(HOTKEYF_CONTROL << 8));
    }
    ::ShowWindow(frame->mWindow, SW_SHOW);
    ::UpdateWindow(frame->mWindow);
    ::SetFocus(frame->mWindow);
}

bool CheckBossKeySettings(int slot, int id)
{
    FrameWindow* frame = GetFrame(slot);
    if (frame == nullptr)
        return false;
    const _word hotkey = GetHotkeyField(frame, id);
    const bool checked = IsCheckBoxChecked(frame, id);
    // Any bit in the high byte counts as a modifier. A field of 0x0041 with the box checked shows
    // the too-simple prompt and keeps the frame open. The same field unchecked stores hotkey 0,
    // disabled. A field of 0x0241 is stored as it is.
    const bool hasModifier = (hotkey >> 8) != 0;
    LauncherUiState& state = GetLauncherUiState();
    if (!hasModifier && checked)
    {
        ShowBossKeyTooSimple(frame->mWindow);
        return false;
    }
    state.mBossHotkey = hasModifier ? hotkey : 0;
    state.mBossEnabled = checked;
    // The apply hook receives the values just stored, before the frame is hidden.
    if (GetFrameHooks().mApplyBossKey)
        GetFrameHooks().mApplyBossKey(state.mBossHotkey, state.mBossEnabled);
    ::ShowWindow(frame->mWindow, SW_HIDE);
    return true;
}

namespace
{

LRESULT HandleFrameMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    FrameWindow* frame = FindFrameByWindow(window);
    // Messages for windows not in the table get default handling, including those sent while a
    // frame is being created or torn down.
    if (frame == nullptr)
        return ::DefWindowProcW(window, message, wparam, lparam);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const POINT cursor = CursorInClient(window);

    FrameHooks& hooks = GetFrameHooks();
    // A frame hook that returns true consumes the message, and 0 is returned.
    if (hooks.mFrameHook && hooks.mFrameHook(*frame, message, wparam, lparam))
        return 0;
    switch (message)
    {
    // Ends the message loop, then falls through to DefWindowProc, which destroys the window.
    case WM_CLOSE:
        ::PostQuitMessage(0);
        break;
    case WM_NCDESTROY:
        frame->mWindow = nullptr; // closed by DefWindowProc: the record stays, empty
        return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_NCPAINT:
        // Nothing is drawn in the non-client area.
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        // A layered frame's update region is validated so WM_PAINT is not sent again, and the
        // frame is then recomposed and pushed.
        if (frame->IsLayered())
        {
            ::ValidateRect(window, nullptr);
            ComposeLayeredFrame(*frame);
        }
        else
        {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(window, &paint);
            if (dc != nullptr)
                PaintFrame(*frame, dc);
            ::EndPaint(window, &paint);
        }
        break;
    case WM_NCHITTEST:
        return HandleButtonMessage(*frame, message, cursor);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        HandleButtonMessage(*frame, message, cursor);
        break;
    case WM_SETCURSOR:
        for (const FrameButton& button : frame->mButtons)
        {
            if (button.Contains(cursor))
            {
                ::SetCursor(::LoadCursorW(nullptr, button.mCursor != 0 ? IDC_HAND : IDC_ARROW));
                return TRUE;
            }
        }
        break;
    // Moving the frame or clicking into it brings the attached window along and to the top.
    // WM_ACTIVATE does the same only on activation, when wparam is nonzero.
    case WM_MOVE:
    case WM_MOUSEACTIVATE:
        FollowAttached(*frame, rect);
        break;
    case WM_ACTIVATE:
        if (wparam != 0)
            FollowAttached(*frame, rect);
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Every message is handled inside GuardBoundary, which is given the procedure's name and an
    // LRESULT of 0.
    return GuardBoundary("frame window procedure", static_cast<LRESULT>(0),
                         [&] { return HandleFrameMessage(window, message, wparam, lparam); });
}

} // namespace Nimbo
