/*
 * Draws the launcher's skinned pieces with GDI and GDI+: buttons, labels, progress bars, the
 * custom title strip, the window border and the background logo, and it loads window regions from
 * embedded resources. DibSurface owns a 32-bit top-down DIB selected into its own memory DC and
 * gives direct access to its pixels. Label text on a surface and progress bars are first built in
 * such DIBs, so each pixel, alpha included, is set before being blended or copied onto the target.
 * GdiFlush comes before each point where the CPU reads or writes DIB pixels after GDI work, so
 * batched drawing has landed first.
 */
#include "ui/SkinDrawing.h"

#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

// ---- DibSurface ----

DibSurface::DibSurface(DibSurface&& other) noexcept
    : mDC(std::move(other.mDC)), mBitmap(std::move(other.mBitmap)),
      mOldBitmap(std::exchange(other.mOldBitmap, nullptr)), mPixels(std::exchange(other.mPixels, nullptr)),
      mWidth(std::exchange(other.mWidth, 0)), mHeight(std::exchange(other.mHeight, 0))
{
}

DibSurface& DibSurface::operator=(DibSurface&& other) noexcept
{
    // mOldBitmap is put back first, so this surface's bitmap is no longer selected when the
    // moved-in members replace mDC and mBitmap.
    if (this != &other)
    {
        if (mOldBitmap != nullptr)
            ::SelectObject(mDC.Get(), mOldBitmap);
        mDC = std::move(other.mDC);
        mBitmap = std::move(other.mBitmap);
        // Resetting other's fields stops its destructor from selecting a bitmap into a DC it no
        // longer owns.
        mOldBitmap = std::exchange(other.mOldBitmap, nullptr);
        mPixels = std::exchange(other.mPixels, nullptr);
        mWidth = std::exchange(other.mWidth, 0);
        mHeight = std::exchange(other.mHeight, 0);
    }
    return *this;
}

DibSurface::~DibSurface()
{
    // The bitmap must leave the DC before either is deleted.
    if (mOldBitmap != nullptr)
        ::SelectObject(mDC.Get(), mOldBitmap);
}

bool DibSurface::Create(HDC compatibleWith, int width, int height)
{
    *this = DibSurface();
    if (width <= 0 || height <= 0)
        return false;
    MemoryDC dc(compatibleWith);
    if (dc.Get() == nullptr)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down: row 0 first
    info.bmiHeader.biPlanes = 1;
    // 32 bits with BI_RGB gives one DWORD per pixel, read as 0xAARRGGBB, which the label blend
    // below relies on.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject<HBITMAP> bitmap(::CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr)
        return false;
    // The DC's previous bitmap is kept so the destructor can select it back before anything is
    // deleted.
    mOldBitmap = ::SelectObject(dc.Get(), bitmap.Get());
    mDC = std::move(dc);
    mBitmap = std::move(bitmap);
    mPixels = static_cast<DWORD*>(bits);
    mWidth = width;
    mHeight = height;
    Clear();
    return true;
}

void DibSurface::Clear()
{
    // Batched GDI drawing must finish before the memset, or pending output could land on the
    // cleared pixels.
    if (mPixels != nullptr)
    {
        ::GdiFlush();
        ::memset(mPixels, 0, static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight) * 4);
    }
}

DWORD DibSurface::PixelAt(int x, int y) const
{
    // Coordinates out of range, or an empty surface, read as 0.
    if (mPixels == nullptr || x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return 0;
    ::GdiFlush();
    // Rows are stored top-down with no padding: on a surface 100 pixels wide, (3, 2) is index
    // 2*100+3 = 203.
    return mPixels[static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)];
}

// ---- buttons ----

void DrawButtonImage(Gdiplus::Graphics& graphics, const FrameButton& button)
{
    const SkinImage* image = button.mNormal.get();
    // Hover and pressed fall back to mNormal when their own image is unset; a pressed button
    // without mPressed shows mNormal.
    if (button.mState == kButtonHover && button.mHover)
        image = button.mHover.get();
    else if (button.mState == kButtonPressed && button.mPressed)
        image = button.mPressed.get();
    if (image == nullptr || image->Bitmap() == nullptr)
        return;
    const RECT& r = button.mRect;
    // The whole image is stretched to the button rectangle, whatever its own size.
    graphics.DrawImage(image->Bitmap(), Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top), 0, 0,
                       image->Width(), image->Height(), Gdiplus::UnitPixel);
}

// ---- labels ----

namespace
{

const _char* FaceOrDefault(const WideString& face)
{
    return face.IsEmpty() ? kDefaultFontFace : face.Text();
}

GdiObject<HFONT> MakeGdiFont(const _char* face, int height)
{
    LOGFONTW font{};
    // lfHeight is passed through unchanged: negative asks for a character height in pixels, and 0
    // lets GDI choose, as the title caption does.
    font.lfHeight = height;
    ::lstrcpynW(font.lfFaceName, AsWide(face), LF_FACESIZE);
    return GdiObject<HFONT>(::CreateFontIndirectW(&font));
}

UINT LabelFormat(int align)
{
    // align 1 centres and 2 right-aligns; any other value left-aligns. DT_WORDBREAK wraps long
    // text inside the rectangle.
    UINT format = (align == 1) ? DT_CENTER : (align == 2) ? DT_RIGHT : DT_LEFT;
    return format | DT_WORDBREAK;
}

void DrawLabelInto(HDC dc, const FrameLabel& label, COLORREF colour, RECT rect)
{
    GdiObject<HFONT> font = MakeGdiFont(FaceOrDefault(label.mFace), label.mSize);
    // selected is declared after font, so it goes out of scope before the font does.
    SelectedObject selected(dc, font.Get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colour);
    ::DrawTextW(dc, AsWide(label.mText.Text() != nullptr ? label.mText.Text() : u""), -1, &rect,
                LabelFormat(label.mAlign));
}

} // namespace

void DrawLabelText(HDC dc, const FrameLabel& label)
{
    DrawLabelInto(dc, label, ToGdiColour(label.mColour), label.mRect);
}

void DrawLabelTextOnSurface(DibSurface& surface, const FrameLabel& label)
{
    const int width = label.mRect.right - label.mRect.left;
    const int height = label.mRect.bottom - label.mRect.top;
    // The glyphs are drawn into their own label-sized surface so their coverage can be read
    // without the target's pixels mixed in. A label with an empty rectangle fails Create and draws
    // nothing.
    DibSurface coverage;
    if (!coverage.Create(surface.DC(), width, height))
        return;
    // White on black: each pixel's brightest channel is the glyph coverage.
    DrawLabelInto(coverage.DC(), label, RGB(255, 255, 255), RECT{0, 0, width, height});
    ::GdiFlush();
    // Only the low three bytes of the label colour are used, with red in bits 16 to 23.
    const DWORD red = (label.mColour >> 16) & 0xFF, green = (label.mColour >> 8) & 0xFF, blue = label.mColour & 0xFF;
    for (int y = 0; y < height; ++y)
    {
        const int ty = label.mRect.top + y;
        // Rows and columns falling outside the target are skipped, so a label partly off the
        // surface is clipped instead of written out of bounds.
        if (ty < 0 || ty >= surface.Height())
            continue;
        for (int x = 0; x < width; ++x)
        {
            const int tx = label.mRect.left + x;
            if (tx < 0 || tx >= surface.Width())
                continue;
            const DWORD c = coverage.Pixels()[y * width + x];
            // With smoothed text the three channels can differ; the largest is taken as coverage.
            // Zero coverage leaves the target pixel untouched.
            const DWORD a = std::max({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF});
            if (a == 0)
                continue;
            DWORD& d = surface.Pixels()[static_cast<size_t>(ty) * surface.Width() + tx];
            const DWORD keep = 255 - a;
            auto mix = [&](int shift, DWORD source) {
                // Each channel gets (source*a + dest*(255-a) + 127)/255, rounded. With a=128, red
                // 255 over 0 gives (32640+127)/255 = 128; alpha uses a source of 255, so it rises
                // towards opaque.
                return ((source * a + ((d >> shift) & 0xFF) * keep + 127) / 255) << shift;
            };
            d = mix(24, 255) | mix(16, red) | mix(8, green) | mix(0, blue);
        }
    }
}

// ---- progress bars ----

WideString FormatProgressText(float value)
{
    _char text[32];
    // value is a fraction from 0 to 1: 0.456 gives 45.6, printed " 46%" (width 3, no decimals).
    StringFormatter::Format(text, 32, u"%3.0f%%", static_cast<double>(value) * 100.0);
    return WideString(text);
}

void DrawProgressBar(HDC dc, const FrameProgressBar& bar)
{
    const int width = bar.mRect.right - bar.mRect.left;
    const int height = bar.mRect.bottom - bar.mRect.top;
    DibSurface surface;
    // The bar is built off-screen, so its pixels, alpha included, reach dc in one BitBlt.
    if (!surface.Create(dc, width, height))
        return;
    {
        // The GDI+ bitmap wraps the DIB's own pixels (stride width*4, premultiplied ARGB), so
        // drawing lands in surface. The scope ends this bitmap and its Graphics object before the
        // flush and copy.
        Gdiplus::Bitmap target(width, height, width * 4, PixelFormat32bppPARGB,
                               reinterpret_cast<BYTE*>(surface.Pixels()));
        Gdiplus::Graphics graphics(&target);
        // split is the filled width: 200 pixels at 0.25 gives 50. The filled image supplies
        // columns 0 to 50, and the remaining image is drawn from its own column 50 at x 50, so
        // both images line up with the bar.
        const int split = static_cast<int>(static_cast<float>(width) * bar.mValue);
        if (bar.mFilled && bar.mFilled->Bitmap() != nullptr && split > 0)
            graphics.DrawImage(bar.mFilled->Bitmap(), 0, 0, 0, 0, split, height, Gdiplus::UnitPixel);
        if (bar.mRemaining && bar.mRemaining->Bitmap() != nullptr && split < width)
            graphics.DrawImage(bar.mRemaining->Bitmap(), split, 0, split, 0, width, height, Gdiplus::UnitPixel);

        WideString text = FormatProgressText(bar.mValue);
        Gdiplus::FontFamily family(AsWide(FaceOrDefault(bar.mFace)));
        // The wrapper's GenericSansSerif() is a null cache in this toolchain's
        // headers; without the face, the font comes from GDI's own mapping of
        // a pixel-height logical font with no face, which is the system's
        // default sans-serif.
        LOGFONTW fallbackFont{};
        // A negative height asks for a character height of mSize pixels, matching the pixel size
        // of the face font.
        fallbackFont.lfHeight = -bar.mSize;
        std::unique_ptr<Gdiplus::Font> font =
            family.IsAvailable() ? std::make_unique<Gdiplus::Font>(&family, static_cast<Gdiplus::REAL>(bar.mSize),
                                                                   Gdiplus::FontStyleRegular, Gdiplus::UnitPixel)
                                 : std::make_unique<Gdiplus::Font>(surface.DC(), &fallbackFont);
        Gdiplus::SolidBrush brush(Gdiplus::Color(ToGdiplusColour(bar.mColour)));
        Gdiplus::StringFormat format;
        // 0, 1 and 2 are the GDI+ near, centre and far alignments; other values keep the default
        // near alignment.
        if (bar.mAlign >= 0 && bar.mAlign <= 2)
            format.SetAlignment(static_cast<Gdiplus::StringAlignment>(bar.mAlign));
        format.SetLineAlignment(Gdiplus::StringAlignmentNear);
        // Grey-scale smoothing keeps the text's alpha meaningful on layered frames.
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        graphics.DrawString(AsWide(text.Text()), -1, font.get(),
                            Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height)),
                            &format, &brush);
    }
    ::GdiFlush();
    ::BitBlt(dc, bar.mRect.left, bar.mRect.top, width, height, surface.DC(), 0, 0, SRCCOPY);
}

// ---- main window pieces ----

int TitleMiddleTileCount(int width, int border, int leftWidth, int middleWidth, int rightWidth)
{
    // A middle image with no width would divide by zero, so no tiles are drawn.
    if (middleWidth <= 0)
        return 0;
    // The span between the left and right images inside the border is divided by the tile width,
    // plus one to cover the remainder. Width 800, border 2, left 100, right 100, middle 50 gives
    // (800-4-200)/50+1 = 12.
    return (width - 2 * border - rightWidth - leftWidth) / middleWidth + 1;
}

namespace
{

void DrawNatural(Gdiplus::Graphics& graphics, const SkinImage* image, int x, int y)
{
    if (image != nullptr && image->Bitmap() != nullptr)
        graphics.DrawImage(image->Bitmap(), Gdiplus::Rect(x, y, image->Width(), image->Height()), 0, 0, image->Width(),
                           image->Height(), Gdiplus::UnitPixel);
}

int WidthOf(const SkinImage* image)
{
    return image != nullptr ? image->Width() : 0;
}

} // namespace

void DrawTitleStrip(HDC dc, const TitleStrip& strip)
{
    const int b = strip.mBorder;
    {
        Gdiplus::Graphics graphics(dc);
        // Images keep their natural size. Left starts at the inner corner, tiles follow it, right
        // is flush with the right border, and the icon is drawn last, 4 pixels in from the corner.
        DrawNatural(graphics, strip.mLeft, b, b);
        const int leftWidth = WidthOf(strip.mLeft), middleWidth = WidthOf(strip.mMiddle),
                  rightWidth = WidthOf(strip.mRight);
        const int tiles = TitleMiddleTileCount(strip.mWidth, b, leftWidth, middleWidth, rightWidth);
        for (int i = 0; i < tiles; ++i)
            DrawNatural(graphics, strip.mMiddle, b + leftWidth + i * middleWidth, b);
        // Drawn after the tiles, so it covers the last tile's overhang.
        DrawNatural(graphics, strip.mRight, strip.mWidth - rightWidth - b, b);
        DrawNatural(graphics, strip.mIcon, b + 4, b + 4);
    }
    // Without a caption face no caption is drawn, even when mCaption has text.
    if (strip.mCaptionFace.IsEmpty())
        return;
    GdiObject<HFONT> font = MakeGdiFont(strip.mCaptionFace.Text(), 0);
    SelectedObject selected(dc, font.Get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ToGdiColour(strip.mCaptionColour));
    // The caption starts 8 pixels past the icon and is clipped to the bar height below the top
    // border.
    RECT rect{WidthOf(strip.mIcon) + b + 8, b + 4, strip.mWidth - 2 * b, b + strip.mBarHeight};
    ::DrawTextW(dc, AsWide(strip.mCaption.Text() != nullptr ? strip.mCaption.Text() : u""), -1, &rect, 0);
}

void FillBorder(HDC dc, int width, int height, int border, _dword colour)
{
    GdiObject<HBRUSH> brush(::CreateSolidBrush(ToGdiColour(colour)));
    // These are the top, left, right and bottom bands, each border pixels thick; the corners are
    // filled twice.
    const RECT bands[4] = {{0, 0, width, border},
                           {0, 0, border, height},
                           {width - border, 0, width, height},
                           {0, height - border, width, height}};
    for (const RECT& band : bands)
        ::FillRect(dc, &band, brush.Get());
}

void DrawBackgroundLogo(HDC dc, HWND window, const SkinImage& logo)
{
    RECT client{}, outer{};
    ::GetClientRect(window, &client);
    ::GetWindowRect(window, &outer);
    ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    Gdiplus::Graphics graphics(dc);
    // The logo is centred on the outer window size, not the client size, so any non-client frame
    // shifts it within the client area.
    DrawNatural(graphics, &logo, width / 2 - logo.Width() / 2, height / 2 - logo.Height() / 2);
}

GdiObject<HRGN> LoadWindowRegion(const _char* name)
{
    ByteBuffer bytes;
    if (!LoadEmbeddedResource(nullptr, name, bytes))
        return {};
    // Never trust the header's counts beyond the bytes really there.
    const auto size = static_cast<DWORD>(bytes.Size());
    if (size < sizeof(RGNDATAHEADER))
        return {};
    RGNDATAHEADER header;
    ::memcpy(&header, bytes.Data(), sizeof(header));
    // The header must have RGNDATAHEADER's own size and the rectangle type, and nCount must fit in
    // the bytes after it. For example, 100 bytes leave room for (100-32)/16 = 4 rectangles.
    if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES || header.nCount == 0 ||
        header.nCount > (size - sizeof(RGNDATAHEADER)) / sizeof(RECT))
        return {};
    return GdiObject<HRGN>(::ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(bytes.Data())));
}

} // namespace Nimbo
