#include "ui/TitleBar.h"

#include <windowsx.h>

#include <algorithm>
#include <memory>

#include "Common/Log.h"
#include "Platform/win32/WinText.h"
#include "ui/SkinDrawing.h"

namespace Nimbo
{

namespace
{

// What the last title-bar geometry added above the client area beyond the
// system's own frame and caption (reused while the system reports no caption).
int gTitleExtra = 0;

struct FlashState
{
    int mId = 0;
    int mPhase = 0;
    bool mTimerSet = false;
    DWORD mStart = 0;
};
FlashState gFlash;

// Where a point is parked once an item has reacted to it: no item is there.
constexpr POINT kNoPoint{-200, -200};
constexpr DWORD kFlashPhaseMilliseconds = 500;

bool IsMainWithTitleBar(HWND window)
{
    const MainWindow& main = GetMainWindow();
    return window != nullptr && window == main.mWindow && main.HasCustomTitleBar();
}

int TitleHeight()
{
    const MainWindow& main = GetMainWindow();
    return main.mTitleLeft ? main.mTitleLeft->Height() : 0;
}

// The height of the system's own caption and its top in window
// coordinates; false when the window has no caption the system reports.
bool SystemCaption(HWND window, int* height, int* top)
{
    TITLEBARINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetTitleBarInfo(window, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE) != 0)
        return false;
    const int h = info.rcTitleBar.bottom - info.rcTitleBar.top;
    if (h <= 0)
        return false;
    RECT outer{};
    ::GetWindowRect(window, &outer);
    *height = h;
    *top = info.rcTitleBar.top - outer.top;
    return true;
}

void FrameMetrics(HWND window, int* fx, int* fy)
{
    const bool sizing = (::GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0;
    *fx = ::GetSystemMetrics(sizing ? SM_CXFRAME : SM_CXDLGFRAME);
    *fy = ::GetSystemMetrics(sizing ? SM_CYFRAME : SM_CYDLGFRAME);
}

// The distance from the window's top to the drawn title strip: the border,
// or (maximised, with the frame off screen) the system caption's top.
int EdgeOf(HWND window)
{
    if (!::IsZoomed(window))
        return GetMainWindow().mBorderWidth;
    int height = 0, top = 0;
    if (SystemCaption(window, &height, &top))
        return top;
    int fx = 0, fy = 0;
    FrameMetrics(window, &fx, &fy);
    return fy;
}

// ---- text ----

// The menu font: its face when installed, else the family GDI maps the face
// to. The default face is a Chinese one and menu texts are mostly Chinese, so
// the mapping asks for a font with the Chinese character set: a substitute
// without those glyphs would draw boxes.
class MenuFont
{
public:
    MenuFont(const WideString& face, int size) : mSize(static_cast<Gdiplus::REAL>(size > 0 ? size : 13))
    {
        mFamily = std::make_unique<Gdiplus::FontFamily>(AsWide(face.Text() != nullptr ? face.Text() : u""));
        if (!mFamily->IsAvailable())
        {
            LOGFONTW logical{};
            logical.lfHeight = -static_cast<LONG>(mSize);
            logical.lfCharSet = GB2312_CHARSET;
            if (face.Text() != nullptr)
                ::lstrcpynW(logical.lfFaceName, AsWide(face.Text()), LF_FACESIZE);
            WindowDC screen(nullptr);
            Gdiplus::Font mapped(screen.Get(), &logical);
            mFamily = std::make_unique<Gdiplus::FontFamily>();
            if (mapped.GetFamily(mFamily.get()) != Gdiplus::Ok)
                mFamily.reset();
        }
        if (mFamily)
            mFont =
                std::make_unique<Gdiplus::Font>(mFamily.get(), mSize, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        mFormat.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsNoClip);
    }

    // The bounding box of the text's glyph outlines, in whole pixels.
    SIZE Measure(const WideString& text) const
    {
        SIZE size{0, 0};
        if (!mFamily || text.IsEmpty())
            return size;
        Gdiplus::GraphicsPath path;
        path.AddString(AsWide(text.Text()), -1, mFamily.get(), Gdiplus::FontStyleRegular, mSize, Gdiplus::PointF(0, 0),
                       &mFormat);
        Gdiplus::RectF bounds;
        if (path.GetBounds(&bounds) != Gdiplus::Ok)
            return size;
        size.cx = static_cast<LONG>(bounds.Width);
        size.cy = static_cast<LONG>(bounds.Height);
        return size;
    }

    void Draw(Gdiplus::Graphics& graphics, const WideString& text, int x, int y, int width, int height,
              _dword colour) const
    {
        if (!mFont || text.IsEmpty())
            return;
        Gdiplus::SolidBrush brush(Gdiplus::Color(ToGdiplusColour(colour)));
        graphics.DrawString(AsWide(text.Text()), -1, mFont.get(),
                            Gdiplus::RectF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y),
                                           static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height)),
                            &mFormat, &brush);
    }

private:
    Gdiplus::REAL mSize;
    std::unique_ptr<Gdiplus::FontFamily> mFamily;
    std::unique_ptr<Gdiplus::Font> mFont;
    Gdiplus::StringFormat mFormat;
};

// ---- items ----

enum class ItemLook
{
    kNormal,  // normal image, normal background and colour
    kHover,   // hover image, hover background and colour
    kCurrent, // the look of the item's state
    kCovered, // only the normal text background, stretched over the item
};

int WidthOf(const SkinImagePtr& image)
{
    return image ? image->Width() : 0;
}
int HeightOf(const SkinImagePtr& image)
{
    return image ? image->Height() : 0;
}

void DrawStretched(Gdiplus::Graphics& graphics, const SkinImage* image, int x, int y, int width, int height)
{
    if (image == nullptr || image->Bitmap() == nullptr || width <= 0 || height <= 0)
        return;
    // Edge pixels repeat instead of fading into transparency.
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(image->Bitmap(), Gdiplus::Rect(x, y, width, height), 0, 0, image->Width(), image->Height(),
                       Gdiplus::UnitPixel, &attributes);
}

// Draws `item` at its rectangle in `look`. The text part is m pixels wide
// (the rectangle less the image) and th high.
void DrawItem(Gdiplus::Graphics& graphics, const MenuFont& font, const TitleItem& item, ItemLook look, int textHeight)
{
    const TitleBarItems& items = GetTitleBarItems();
    const RECT& r = item.mRect;
    if (look == ItemLook::kCurrent)
        look = item.mState == kTitleItemHover ? ItemLook::kHover : ItemLook::kNormal;
    if (look == ItemLook::kCovered)
    {
        DrawStretched(graphics, item.mTextBackground.get(), r.left, r.top, r.right - r.left, r.bottom - r.top);
        return;
    }
    const bool hover = look == ItemLook::kHover;
    const SkinImage* image = hover && item.mHover ? item.mHover.get() : item.mNormal.get();
    const int w = WidthOf(item.mNormal), h = HeightOf(item.mNormal);
    if (image != nullptr && image->Bitmap() != nullptr)
        graphics.DrawImage(image->Bitmap(), r.left, r.top, image->Width(), image->Height());
    if (item.mText.IsEmpty())
        return;
    const int m = static_cast<int>(r.right - r.left) - w;
    const SkinImage* background =
        hover && item.mTextBackgroundHover ? item.mTextBackgroundHover.get() : item.mTextBackground.get();
    const int backgroundHeight = item.mNormal ? h : (background != nullptr ? background->Height() : 0);
    DrawStretched(graphics, background, r.left + w, r.top, m, backgroundHeight);
    font.Draw(graphics, item.mText, r.left + w, r.top + item.mTextOffset, m, textHeight,
              hover ? items.mTextHoverColour : items.mTextColour);
}

int TextHeightOf(const MenuFont& font, const TitleItem& item)
{
    return item.mText.IsEmpty() ? 0 : static_cast<int>(font.Measure(item.mText).cy);
}

// Lays one group out from `x` (rightwards or leftwards) at `y`, recording
// every item's rectangle, and draws the shown items in their normal look.
void LayoutGroup(Gdiplus::Graphics& graphics, const MenuFont& font, TitleItemGroup& group, bool leftToRight, int x,
                 int y, _byte mode)
{
    const int gap = GetTitleBarItems().mGap;
    for (TitleItem& item : group)
    {
        if (!item.mNormal && item.mText.IsEmpty())
            continue;
        if (!item.ShownIn(mode))
        {
            item.mRect = RECT{kTitleItemNowhere, kTitleItemNowhere, kTitleItemNowhere, kTitleItemNowhere};
            continue;
        }
        const int w = WidthOf(item.mNormal), h = HeightOf(item.mNormal);
        const SIZE text = font.Measure(item.mText);
        const int m = item.mText.IsEmpty() ? 0 : static_cast<int>(text.cx) + 15;
        int left = 0;
        if (leftToRight)
        {
            x += gap;
            left = x;
            x += w + m;
        }
        else
        {
            x -= gap;
            x -= m;
            x -= w;
            left = x;
        }
        item.mRect = RECT{left, y, left + w + m, y + std::max(h, static_cast<int>(text.cy))};
        DrawItem(graphics, font, item, ItemLook::kNormal, static_cast<int>(text.cy));
    }
}

// The strip alone (slices, icon, caption) at the window's width and edge.
void DrawStrip(HWND window, HDC dc, int width, int edge)
{
    const MainWindow& main = GetMainWindow();
    wchar_t caption[1025] = {};
    ::GetWindowTextW(window, caption, 1025);
    TitleStrip strip;
    strip.mWidth = width;
    strip.mBorder = edge;
    strip.mBarHeight = GetTitleBarItems().mTop;
    strip.mLeft = main.mTitleLeft.get();
    strip.mMiddle = main.mTitleMiddle.get();
    strip.mRight = main.mTitleRight.get();
    strip.mIcon = main.mTitleIcon.get();
    strip.mCaption = AsUnits(caption);
    strip.mCaptionFace = main.mTitleFont;
    strip.mCaptionColour = main.mTitleColour;
    DrawTitleStrip(dc, strip);
}

int WindowWidth(HWND window, RECT* outer)
{
    ::GetWindowRect(window, outer);
    return outer->right - outer->left;
}

} // namespace

void DrawTitleBarInto(HWND window, HDC dc, int width, int edge, _byte mode)
{
    TitleBarItems& items = GetTitleBarItems();
    DrawStrip(window, dc, width, edge);
    const MenuFont font(items.mFontFace, items.mFontSize);
    Gdiplus::Graphics graphics(dc);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    LayoutGroup(graphics, font, items.mButtons, false, width - edge, edge, mode);
    LayoutGroup(graphics, font, items.mLeft, true, edge + items.mLeftStart, edge + items.mTop, mode);
    LayoutGroup(graphics, font, items.mRight, false, width - items.mRightEnd - edge, edge + items.mTop, mode);
}

namespace
{

void PaintTitleBar(HWND window)
{
    MainWindow& main = GetMainWindow();
    RECT outer{};
    const int width = WindowWidth(window, &outer), height = outer.bottom - outer.top;
    const bool maximised = ::IsZoomed(window) != FALSE;
    const int edge = EdgeOf(window);
    const int bar = TitleHeight();
    WindowDC dc(window, true);
    if (dc.Get() == nullptr)
        return;
    if (!maximised)
        FillBorder(dc.Get(), width, height, main.mBorderWidth, main.mBorderColour);
    DibSurface surface;
    if (!surface.Create(dc.Get(), width, bar + edge))
        return;
    DrawTitleBarInto(window, surface.DC(), width, edge, maximised ? kTitleModeMaximised : kTitleModeNormal);
    ::GdiFlush();
    // The title area below the border: everything the bitmap holds under it.
    const int f = maximised ? 0 : main.mBorderWidth;
    const int copyHeight = std::min(edge + bar, surface.Height() - f);
    if (copyHeight > 0 && width - 2 * f > 0)
        ::BitBlt(dc.Get(), f, f, width - 2 * f, copyHeight, surface.DC(), f, f, SRCCOPY);
    ++GetTitleBarCounters().mPaints;
}

// Redraws one item on the window in `look`, over a fresh strip (so a hover
// image with transparent pixels never shows the normal one through it).
void RedrawItem(HWND window, const TitleItem& item, ItemLook look)
{
    if (item.mRect.right <= item.mRect.left || item.mRect.left == kTitleItemNowhere)
        return;
    RECT outer{};
    const int width = WindowWidth(window, &outer);
    const int edge = EdgeOf(window);
    WindowDC dc(window, true);
    DibSurface surface;
    if (dc.Get() == nullptr || !surface.Create(dc.Get(), width, TitleHeight() + edge))
        return;
    DrawStrip(window, surface.DC(), width, edge);
    {
        const TitleBarItems& items = GetTitleBarItems();
        const MenuFont font(items.mFontFace, items.mFontSize);
        Gdiplus::Graphics graphics(surface.DC());
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        DrawItem(graphics, font, item, look, TextHeightOf(font, item));
    }
    ::GdiFlush();
    const RECT& r = item.mRect;
    const int bottom = std::min(static_cast<int>(r.bottom), surface.Height());
    if (bottom > r.top)
        ::BitBlt(dc.Get(), r.left, r.top, r.right - r.left, bottom - r.top, surface.DC(), r.left, r.top, SRCCOPY);
    ++GetTitleBarCounters().mItemRedraws;
}

bool StrictlyInside(const RECT& r, POINT p)
{
    return p.x > r.left && p.x < r.right && p.y > r.top && p.y < r.bottom;
}

// ---- messages ----

LRESULT CalcSize(HWND window, WPARAM wparam, LPARAM lparam)
{
    RECT* proposed =
        wparam != 0 ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
    if (proposed != nullptr)
    {
        const int border = GetMainWindow().mBorderWidth;
        int fx = 0, fy = 0;
        FrameMetrics(window, &fx, &fy);
        int caption = 0, captionTop = 0;
        if (SystemCaption(window, &caption, &captionTop))
            gTitleExtra = border + TitleHeight() - fy - caption;
        const int extra = gTitleExtra;
        if (::IsZoomed(window))
        {
            proposed->top += (fy - border) + extra;
        }
        else
        {
            proposed->top += extra;
            proposed->left -= fx - border;
            proposed->right += fx - border;
            proposed->bottom += fx - border;
        }
    }
    return ::DefWindowProcW(window, WM_NCCALCSIZE, wparam, lparam);
}

bool HandleMouse(HWND window, UINT message, LPARAM lparam, LRESULT* result)
{
    RECT outer{};
    ::GetWindowRect(window, &outer);
    POINT point = kNoPoint;
    if (message != WM_NCMOUSELEAVE)
        point = POINT{GET_X_LPARAM(lparam) - outer.left, GET_Y_LPARAM(lparam) - outer.top};
    if (message == WM_NCMOUSEMOVE)
    {
        // Ask for the leave message, so an item under a pointer that leaves
        // the window does not stay in its hover look.
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE | TME_NONCLIENT;
        track.hwndTrack = window;
        ::TrackMouseEvent(&track);
    }
    const _byte mode = TitleBarMode(window);
    TitleBarItems& items = GetTitleBarItems();
    bool pressed = false;
    int command = 0;
    WideString url;
    for (TitleItemGroup* group : {&items.mButtons, &items.mLeft, &items.mRight})
    {
        for (TitleItem& item : *group)
        {
            if (StrictlyInside(item.mRect, point))
            {
                if (message == WM_NCLBUTTONDOWN)
                {
                    pressed = true;
                    command = item.mId;
                    url = item.mUrl;
                }
                else if (message == WM_NCMOUSEMOVE && item.mState == kTitleItemNormal)
                {
                    item.mState = kTitleItemHover;
                    RedrawItem(window, item, ItemLook::kHover);
                }
                point = kNoPoint;
            }
            else if (item.mState != kTitleItemNormal)
            {
                item.mState = kTitleItemNormal;
                if (item.ShownIn(mode))
                    RedrawItem(window, item, ItemLook::kNormal);
            }
        }
    }
    if (!pressed)
        return false;
    // The command runs after the pass: it may change the items or close
    // the window.
    *result = 0;
    MainWindow& main = GetMainWindow();
    if (main.mCommand)
        main.mCommand(command, WideString(), url);
    return true;
}

// A double click on the title area maximises a normal window and restores a
// maximised one; anywhere else in the frame it does nothing.
LRESULT DoubleClick(HWND window, LPARAM lparam)
{
    RECT outer{};
    ::GetWindowRect(window, &outer);
    if (GET_Y_LPARAM(lparam) > outer.top + EdgeOf(window) + GetTitleBarItems().mTop)
        return 0;
    // The system's own double-click handling restores only windows with a
    // maximise box, which a window with this title bar never has: the
    // restore is asked for here, like the maximise.
    ::SendMessageW(window, WM_SYSCOMMAND, ::IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE, lparam);
    return 0;
}

} // namespace

TitleBarCounters& GetTitleBarCounters()
{
    static TitleBarCounters sCounters;
    return sCounters;
}

_byte TitleBarMode(HWND window)
{
    return ::IsZoomed(window) ? kTitleModeMaximised : kTitleModeNormal;
}

bool HandleTitleBarMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    if (!IsMainWithTitleBar(window))
        return false;
    switch (message)
    {
    case WM_NCCALCSIZE:
        *result = CalcSize(window, wparam, lparam);
        return true;
    case WM_NCPAINT:
        PaintTitleBar(window);
        *result = 0;
        return true;
    case WM_NCACTIVATE:
        if (wparam != 0)
            PaintTitleBar(window);
        *result = 1;
        return true;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCMOUSELEAVE:
        return HandleMouse(window, message, lparam, result);
    case WM_NCLBUTTONDBLCLK:
        *result = DoubleClick(window, lparam);
        return true;
    default:
        return false;
    }
}

void InstallTitleBar()
{
    GetMainWindow().mTitleBar = &HandleTitleBarMessage;
}

bool SetTitleItem(int id, const _char* url, const _char* text, int mask)
{
    if (mask < 0 || mask > 255)
    {
        Trace(u"[MC] Title item %d: mask %d is out of range, nothing changes", id, mask);
        return false;
    }
    bool found = false;
    TitleBarItems& items = GetTitleBarItems();
    for (TitleItemGroup* group : {&items.mLeft, &items.mRight})
    {
        for (TitleItem& item : *group)
        {
            if (item.mId != id)
                continue;
            found = true;
            if (text != nullptr && text[0] != 0)
                item.mText = text;
            if (url != nullptr && url[0] != 0)
                item.mUrl = url;
            item.mMask = static_cast<_byte>(mask);
        }
    }
    return found;
}

bool GetTitleItemRect(int id, RECT* rect)
{
    const MainWindow& main = GetMainWindow();
    TitleBarItems& items = GetTitleBarItems();
    for (const TitleItemGroup* group : {&items.mLeft, &items.mRight})
    {
        for (const TitleItem& item : *group)
        {
            if (item.mId != id)
                continue;
            RECT outer{};
            if (main.mWindow != nullptr)
                ::GetWindowRect(main.mWindow, &outer);
            *rect = item.mRect;
            ::OffsetRect(rect, outer.left, outer.top);
            return true;
        }
    }
    return false;
}

void RepaintTitleBar(HWND window)
{
    if (IsMainWithTitleBar(window))
        PaintTitleBar(window);
}

namespace
{

TitleItem* FlashItem()
{
    for (TitleItem& item : GetTitleBarItems().mRight)
        if (item.mId == gFlash.mId)
            return &item;
    return nullptr;
}

bool CanFlash()
{
    const MainWindow& main = GetMainWindow();
    return gFlash.mId != 0 && main.mWindow != nullptr && main.HasCustomTitleBar() && !GetTitleBarItems().mRight.empty();
}

} // namespace

void StartItemFlash(int id)
{
    TitleBarCounters& counters = GetTitleBarCounters();
    if (counters.mFlashCovered && CanFlash())
    {
        if (const TitleItem* item = FlashItem())
            RedrawItem(GetMainWindow().mWindow, *item, ItemLook::kCurrent);
    }
    counters.mFlashCovered = false;
    gFlash = FlashState();
    gFlash.mId = id;
}

void StopItemFlash()
{
    StartItemFlash(0);
}

void StepItemFlash(DWORD now)
{
    if (!CanFlash())
        return;
    if (!gFlash.mTimerSet)
    {
        gFlash.mTimerSet = true;
        gFlash.mStart = now;
        return;
    }
    if (now - gFlash.mStart < kFlashPhaseMilliseconds)
        return;
    gFlash.mTimerSet = false;
    TitleBarCounters& counters = GetTitleBarCounters();
    if (const TitleItem* item = FlashItem())
    {
        const bool covered = gFlash.mPhase % 2 == 0;
        RedrawItem(GetMainWindow().mWindow, *item, covered ? ItemLook::kCovered : ItemLook::kCurrent);
        counters.mFlashCovered = covered;
        ++counters.mFlashPhases;
    }
    ++gFlash.mPhase;
}

} // namespace Nimbo
