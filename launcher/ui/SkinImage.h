// Skin images: decoded once from the executable's "NIMBORES" resources and
// owned by the record that asked for them (frame background, button states,
// progress-bar halves, title-bar slices). Windows only, UI thread only.
#pragma once

#include "ui/UiHandles.h"

#include <memory>

#include "Common/Types.h"

// GDI+'s C++ headers use min/max unqualified, which NOMINMAX hides.
#include <algorithm>
namespace Gdiplus
{
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

namespace Nimbo
{

// One nested GdiplusStartup/GdiplusShutdown pair. Every frame record holds
// one, so GDI+ stays up while any frame exists.
class GdiplusSession
{
public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    bool IsStarted() const
    {
        return mToken != 0;
    }

private:
    ULONG_PTR mToken = 0;
};

// A decoded image. Its pixels live in memory of its own (a 32-bit
// premultiplied bitmap), never in the resource copy it was decoded from, so
// it cannot outlive the bytes it reads. An image whose bytes did not decode
// has no bitmap: it exists, draws nothing and measures 0 by 0.
class SkinImage
{
public:
    explicit SkinImage(std::unique_ptr<Gdiplus::Bitmap> bitmap) : mBitmap(std::move(bitmap)) {}
    Gdiplus::Bitmap* Bitmap() const
    {
        return mBitmap.get();
    }
    int Width() const;
    int Height() const;

private:
    std::unique_ptr<Gdiplus::Bitmap> mBitmap;
};

using SkinImagePtr = std::unique_ptr<SkinImage>;

// Looks `name` up among the program's "NIMBORES" resources (any letter case)
// and decodes it. Null for an empty name, a missing or empty resource or no
// memory; nothing is logged, a missing skin is never an error. Needs a live
// GdiplusSession.
SkinImagePtr LoadSkinImage(const _char* name);

// Decodes image bytes (PNG, GIF, BMP...) the same way; exposed for tests.
SkinImagePtr DecodeSkinImage(const void* bytes, int size);

// Script colours are 0xRRGGBB (only the low 24 bits count).
inline COLORREF ToGdiColour(_dword rgb)
{
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
inline Gdiplus::ARGB ToGdiplusColour(_dword rgb)
{
    return 0xFF000000u | (rgb & 0xFFFFFFu);
}

// The face used when a script gives none.
extern const _char kDefaultFontFace[];

} // namespace Nimbo
