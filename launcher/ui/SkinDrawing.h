// The drawing primitives every skinned surface is made of. Images go through
// GDI+, label and caption text through GDI, progress-bar text through GDI+.
// Drawing failures are ignored step by step: one failed step never stops the
// next. Windows only, UI thread only, with a live GdiplusSession.
#pragma once

#include "ui/Controls.h"

namespace Nimbo
{

// The state image of a button (hover in state 1, pressed in state 2, else
// normal; a missing one falls back to normal, a missing normal draws
// nothing), stretched to the button rectangle.
void DrawButtonImage(Gdiplus::Graphics& graphics, const FrameButton& button);

// Label text with a GDI font (default face when none), transparent
// background, word-wrapped in the label rectangle; alignment 0/1/2, any
// other value left. For ordinary (non-alpha) targets.
void DrawLabelText(HDC dc, const FrameLabel& label);

// The same text onto a premultiplied-alpha surface. GDI leaves the alpha byte
// of the pixels it writes at 0, which would make text on a layered window
// transparent (and click-through); this renders the glyph coverage off to the
// side and blends the colour in with a real alpha instead.
void DrawLabelTextOnSurface(DibSurface& surface, const FrameLabel& label);

// "%3.0f%%" of value * 100: " 95%", "  0%", "100%".
WideString FormatProgressText(float value);

// The bar drawn into a bar-sized 32-bit surface (filled image A left of the
// split w * p, remaining image B right of it, both unscaled; the percentage
// text on top) and copied to the target at the bar's position. The copy
// replaces the pixels under the bar, alpha included.
void DrawProgressBar(HDC dc, const FrameProgressBar& bar);

// The title-bar slices of the main window's custom title bar.
struct TitleStrip
{
    int mWidth = 0;     // window width W
    int mBorder = 0;    // border width b
    int mBarHeight = 0; // title-bar height t
    const SkinImage* mLeft = nullptr;
    const SkinImage* mMiddle = nullptr;
    const SkinImage* mRight = nullptr;
    const SkinImage* mIcon = nullptr;
    WideString mCaption;
    WideString mCaptionFace; // no caption is drawn without a face
    _dword mCaptionColour = 0;
};

// How many middle tiles fill the strip between the end slices.
int TitleMiddleTileCount(int width, int border, int leftWidth, int middleWidth, int rightWidth);
void DrawTitleStrip(HDC dc, const TitleStrip& strip);

// The four border bands of a width x height window, b pixels wide.
void FillBorder(HDC dc, int width, int height, int border, _dword colour);

// White client area with the logo centred on the window rectangle.
void DrawBackgroundLogo(HDC dc, HWND window, const SkinImage& logo);

// A region from an embedded RGNDATA resource; null when the resource is
// missing, empty or malformed.
GdiObject<HRGN> LoadWindowRegion(const _char* name);

} // namespace Nimbo
