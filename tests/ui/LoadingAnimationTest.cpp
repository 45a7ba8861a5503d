// The loading animation "IDR_LOADING" as the game host reads it: embedded
// under NIMBORES, decoded by GDI+ from memory, 56 x 56 with 24 frames in the
// time dimension. All frames are drawn side by side and saved as
// "loading-frames.png" in the screenshot folder.
#include "UiTestSupport.h"

#include <cmath>
#include <objidl.h>

#include "Common/Memory.h"
#include "Platform/win32/EmbeddedResource.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

constexpr int kSize = 56;
constexpr int kFrames = 24;

class LoadingAnimationTest : public UiTest
{
};

// A GDI+ image read from a copy of the bytes; the stream stays alive as long
// as the image, which keeps reading frames from it.
struct StreamImage
{
    IStream* mStream = nullptr;
    std::unique_ptr<Gdiplus::Bitmap> mImage;
    ~StreamImage()
    {
        mImage.reset();
        if (mStream != nullptr)
            mStream->Release();
    }
    bool Open(const ByteBuffer& bytes)
    {
        HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes.Size()));
        if (block == nullptr)
            return false;
        void* target = ::GlobalLock(block);
        ::memcpy(target, bytes.Data(), static_cast<size_t>(bytes.Size()));
        ::GlobalUnlock(block);
        if (::CreateStreamOnHGlobal(block, TRUE, &mStream) != S_OK)
        {
            ::GlobalFree(block);
            return false;
        }
        mImage.reset(Gdiplus::Bitmap::FromStream(mStream));
        return mImage && mImage->GetLastStatus() == Gdiplus::Ok;
    }
};

int Brightest(DWORD pixel)
{
    return std::max(Red(pixel), std::max(Green(pixel), Blue(pixel)));
}

TEST_F(LoadingAnimationTest, GdiplusReadsTwentyFourFramesOfAMovingDot)
{
    ByteBuffer bytes;
    ASSERT_TRUE(LoadEmbeddedResource(nullptr, u"IDR_LOADING", bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), 6), "GIF89a");

    StreamImage gif;
    ASSERT_TRUE(gif.Open(bytes));
    EXPECT_EQ(gif.mImage->GetWidth(), static_cast<UINT>(kSize));
    EXPECT_EQ(gif.mImage->GetHeight(), static_cast<UINT>(kSize));
    ASSERT_EQ(gif.mImage->GetFrameCount(&Gdiplus::FrameDimensionTime), static_cast<UINT>(kFrames));

    // Every frame side by side, in order.
    DibSurface strip;
    ASSERT_TRUE(strip.Create(nullptr, kSize * kFrames, kSize));
    {
        Gdiplus::Bitmap target(strip.Width(), strip.Height(), strip.Width() * 4, PixelFormat32bppPARGB,
                               reinterpret_cast<BYTE*>(strip.Pixels()));
        Gdiplus::Graphics graphics(&target);
        for (int frame = 0; frame < kFrames; ++frame)
        {
            ASSERT_EQ(gif.mImage->SelectActiveFrame(&Gdiplus::FrameDimensionTime, static_cast<UINT>(frame)),
                      Gdiplus::Ok);
            graphics.DrawImage(gif.mImage.get(), frame * kSize, 0, kSize, kSize);
        }
    }
    EXPECT_TRUE(SaveSurfacePng(strip, u"loading-frames"));

    for (int frame = 0; frame < kFrames; ++frame)
    {
        SCOPED_TRACE(frame);
        const int left = frame * kSize;
        // Opaque 0x111111 in the corners and in the middle, where the
        // percentage is drawn.
        for (const POINT& at : {POINT{0, 0}, POINT{kSize - 1, kSize - 1}, POINT{27, 27}, POINT{24, 30}})
            EXPECT_EQ(strip.PixelAt(left + at.x, at.y), 0xFF111111u) << at.x << "," << at.y;
        // The bright dot sits at step `frame` of 24 (15 degrees each,
        // clockwise from the top) on a circle of radius 20, and nowhere else
        // is as bright: the frames come in order and each one moves it on.
        const double angle = frame * 15.0 * 3.14159265358979 / 180.0;
        const int headX = static_cast<int>(std::lround(27.5 + 20 * std::sin(angle) - 0.5));
        const int headY = static_cast<int>(std::lround(27.5 - 20 * std::cos(angle) - 0.5));
        EXPECT_GT(Red(strip.PixelAt(left + headX, headY)), 200);
        int brightAway = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (Red(strip.PixelAt(left + x, y)) > 200 && std::abs(x - headX) + std::abs(y - headY) > 6)
                    ++brightAway;
        EXPECT_EQ(brightAway, 0);
        // The ring itself: a dim dot where the dot passed longest ago.
        const double farAngle = ((frame / 2 + 6) % 12) * 30.0 * 3.14159265358979 / 180.0;
        const int farX = static_cast<int>(std::lround(27.5 + 20 * std::sin(farAngle) - 0.5));
        const int farY = static_cast<int>(std::lround(27.5 - 20 * std::cos(farAngle) - 0.5));
        const int dim = Brightest(strip.PixelAt(left + farX, farY));
        EXPECT_GT(dim, 0x28);
        EXPECT_LT(dim, 0x80);
    }
}

} // namespace
} // namespace Testing
} // namespace Nimbo
