#include "ui/SkinImage.h"

#include "Common/Memory.h"
#include "Platform/win32/EmbeddedResource.h"

namespace Nimbo
{

const _char kDefaultFontFace[] = u"黑体";

GdiplusSession::GdiplusSession()
{
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&mToken, &input, nullptr) != Gdiplus::Ok)
        mToken = 0;
}

GdiplusSession::~GdiplusSession()
{
    if (mToken != 0)
        Gdiplus::GdiplusShutdown(mToken);
}

int SkinImage::Width() const
{
    return mBitmap ? static_cast<int>(mBitmap->GetWidth()) : 0;
}

int SkinImage::Height() const
{
    return mBitmap ? static_cast<int>(mBitmap->GetHeight()) : 0;
}

namespace
{

// Releases a COM stream at scope end.
struct StreamOwner
{
    IStream* mStream = nullptr;
    ~StreamOwner()
    {
        if (mStream != nullptr)
            mStream->Release();
    }
};

} // namespace

SkinImagePtr DecodeSkinImage(const void* bytes, int size)
{
    if (bytes == nullptr || size <= 0)
        return nullptr;
    // The stream owns the global block (fDeleteOnRelease), so releasing the
    // stream frees the bytes; the decoded copy below no longer needs them.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (block == nullptr)
        return nullptr;
    void* target = ::GlobalLock(block);
    if (target == nullptr)
    {
        ::GlobalFree(block);
        return nullptr;
    }
    ::memcpy(target, bytes, static_cast<size_t>(size));
    ::GlobalUnlock(block);
    StreamOwner stream;
    if (::CreateStreamOnHGlobal(block, TRUE, &stream.mStream) != S_OK)
    {
        ::GlobalFree(block);
        return nullptr;
    }

    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.mStream));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok || decoded->GetWidth() == 0 || decoded->GetHeight() == 0)
        return std::make_unique<SkinImage>(nullptr);

    // GDI+ may decode lazily from the stream; drawing into a bitmap of our
    // own forces the decode now and leaves the fastest format for drawing.
    const int width = static_cast<int>(decoded->GetWidth());
    const int height = static_cast<int>(decoded->GetHeight());
    auto owned = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppPARGB);
    if (owned->GetLastStatus() != Gdiplus::Ok)
        return std::make_unique<SkinImage>(nullptr);
    {
        Gdiplus::Graphics graphics(owned.get());
        graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        graphics.DrawImage(decoded.get(), Gdiplus::Rect(0, 0, width, height), 0, 0, width, height, Gdiplus::UnitPixel);
    }
    return std::make_unique<SkinImage>(std::move(owned));
}

SkinImagePtr LoadSkinImage(const _char* name)
{
    if (name == nullptr || name[0] == 0)
        return nullptr;
    ByteBuffer bytes;
    if (!LoadEmbeddedResource(nullptr, name, bytes) || bytes.Size() == 0)
        return nullptr;
    return DecodeSkinImage(bytes.Data(), bytes.Size());
}

} // namespace Nimbo
