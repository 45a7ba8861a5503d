// Skin images and the drawing primitives, on off-screen surfaces.
#include "UiTestSupport.h"

#include <vector>

#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

class SkinDrawingTest : public UiTest
{
};

TEST_F(SkinDrawingTest, SkinNamesIgnoreCaseAndMissingNamesGiveNothing)
{
    SkinImagePtr lower = LoadSkinImage(u"bg.png");
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->Width(), 200);
    EXPECT_EQ(lower->Height(), 100);
    EXPECT_EQ(LoadSkinImage(u""), nullptr);
    EXPECT_EQ(LoadSkinImage(nullptr), nullptr);
    EXPECT_EQ(LoadSkinImage(u"nothere.png"), nullptr);
    // Present but not an image: an object that draws nothing.
    SkinImagePtr broken = LoadSkinImage(u"broken.png");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->Bitmap(), nullptr);
    EXPECT_EQ(broken->Width(), 0);
}

TEST_F(SkinDrawingTest, DecodedImageKeepsItsPixelsAfterTheSourceBytesAreGone)
{
    SkinImagePtr image = LoadSkinImage(u"BTN_H.PNG");
    ASSERT_NE(image, nullptr);
    Gdiplus::Color colour;
    ASSERT_EQ(image->Bitmap()->GetPixel(5, 5, &colour), Gdiplus::Ok);
    EXPECT_EQ(colour.GetValue(), 0xFF20C020u);
}

TEST_F(SkinDrawingTest, ColoursSwapForGdiAndGainAlphaForGdiplus)
{
    COLORREF gdi = ToGdiColour(0x806142);
    EXPECT_EQ(GetRValue(gdi), 0x80);
    EXPECT_EQ(GetGValue(gdi), 0x61);
    EXPECT_EQ(GetBValue(gdi), 0x42);
    EXPECT_EQ(ToGdiplusColour(0x806142), 0xFF806142u);
    EXPECT_EQ(ToGdiplusColour(0xAB806142), 0xFF806142u);
}

TEST_F(SkinDrawingTest, ProgressTextIsAWholePercentInThreeColumns)
{
    struct Case
    {
        float value;
        const char16_t* text;
    } cases[] = {{0.0f, u"  0%"}, {0.95f, u" 95%"}, {1.0f, u"100%"}, {0.005f, u"  0%"}, {0.5f, u" 50%"}};
    for (const Case& c : cases)
        EXPECT_TRUE(FormatProgressText(c.value) == c.text) << c.value;
}

TEST_F(SkinDrawingTest, TitleStripTileCount)
{
    // (1200 - 4 - 400 - 300) / 10 + 1: the last tile runs under the right
    // slice, so no gap is left before it.
    EXPECT_EQ(TitleMiddleTileCount(1200, 2, 300, 10, 400), 50);
    EXPECT_LE(TitleMiddleTileCount(100, 2, 300, 10, 400), 0);
    EXPECT_EQ(TitleMiddleTileCount(1200, 2, 300, 0, 400), 0);
}

// The bar is split at w * p: image A left of it, image B right of it; a
// missing image leaves its part transparent.
TEST_F(SkinDrawingTest, ProgressBarSplitsAtValue)
{
    struct Case
    {
        float value;
        int split;
    } cases[] = {{0.0f, 0}, {0.5f, 50}, {0.95f, 95}, {1.0f, 100}};
    WindowDC screen(nullptr);
    for (const Case& c : cases)
    {
        DibSurface surface;
        ASSERT_TRUE(surface.Create(screen.Get(), 120, 30));
        FrameProgressBar bar;
        bar.mRect = RECT{10, 10, 110, 20};
        bar.mFilled = LoadSkinImage(u"BAR_A.PNG");
        bar.mRemaining = LoadSkinImage(u"BAR_B.PNG");
        bar.mValue = c.value;
        bar.mSize = 1; // keep the text out of the sampled pixels
        bar.mColour = 0x808080;
        DrawProgressBar(surface.DC(), bar);
        // Sample the last row, below any text.
        if (c.split > 0)
        {
            EXPECT_EQ(surface.PixelAt(10 + c.split - 1, 19), 0xFF00C000u) << c.value;
        }
        if (c.split < 100)
        {
            EXPECT_EQ(surface.PixelAt(10 + c.split, 19), 0xFF808080u) << c.value;
        }
        EXPECT_EQ(surface.PixelAt(5, 15), 0u); // outside the bar untouched
    }
}

TEST_F(SkinDrawingTest, ButtonFallsBackToNormalImage)
{
    WindowDC screen(nullptr);
    DibSurface surface;
    ASSERT_TRUE(surface.Create(screen.Get(), 40, 40));
    FrameButton button;
    button.mRect = RECT{10, 10, 30, 30};
    button.mNormal = LoadSkinImage(u"BTN_N.PNG");
    button.mPressed = LoadSkinImage(u"BTN_P.PNG");
    struct Case
    {
        int state;
        DWORD pixel;
    } cases[] = {{kButtonNormal, 0xFFC02020u}, {kButtonHover, 0xFFC02020u}, {kButtonPressed, 0xFFE0E020u}};
    for (const Case& c : cases)
    {
        surface.Clear();
        button.mState = c.state;
        Gdiplus::Bitmap target(40, 40, 160, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(surface.Pixels()));
        Gdiplus::Graphics graphics(&target);
        DrawButtonImage(graphics, button);
        graphics.Flush(Gdiplus::FlushIntentionSync);
        EXPECT_EQ(surface.PixelAt(20, 20), c.pixel) << c.state;
    }
    button.mNormal.reset();
    button.mState = kButtonHover;
    surface.Clear();
    {
        Gdiplus::Bitmap target(40, 40, 160, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(surface.Pixels()));
        Gdiplus::Graphics graphics(&target);
        DrawButtonImage(graphics, button);
    }
    EXPECT_EQ(surface.PixelAt(20, 20), 0u);
}

TEST_F(SkinDrawingTest, BorderBandsAndLabelTextOnAlphaSurface)
{
    WindowDC screen(nullptr);
    DibSurface surface;
    ASSERT_TRUE(surface.Create(screen.Get(), 60, 40));
    FillBorder(surface.DC(), 60, 40, 3, 0x806142);
    ::GdiFlush();
    EXPECT_EQ(surface.PixelAt(1, 20) & 0xFFFFFF, 0x806142u);
    EXPECT_EQ(surface.PixelAt(58, 38) & 0xFFFFFF, 0x806142u);
    EXPECT_EQ(surface.PixelAt(30, 20), 0u);

    // The label text on a layered surface, for three alignments. "WW" is
    // narrower than the 80-pixel label, so where it sits shows the alignment.
    struct Drawn
    {
        std::vector<int> alpha; // per pixel, row by row
        int opaque = 0;
        int rightEdge = 0; // opaque pixels in the ten right-most columns
    };
    auto draw = [&](int align, const char16_t* name) {
        Drawn drawn;
        DibSurface text;
        EXPECT_TRUE(text.Create(screen.Get(), 80, 30));
        FrameLabel label;
        label.mRect = RECT{0, 0, 80, 30};
        label.mText = u"WW";
        label.mColour = 0xFFFFFF;
        label.mSize = 24;
        label.mAlign = align;
        DrawLabelTextOnSurface(text, label);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
            {
                const int alpha = Alpha(text.PixelAt(x, y));
                drawn.alpha.push_back(alpha);
                if (alpha > 128)
                {
                    ++drawn.opaque;
                    if (x >= 70)
                        ++drawn.rightEdge;
                }
            }
        SaveSurfacePng(text, name);
        return drawn;
    };
    const Drawn unknown = draw(7, u"label_on_alpha");
    const Drawn left = draw(0, u"label_on_alpha_left");
    const Drawn right = draw(2, u"label_on_alpha_right");
    EXPECT_GT(unknown.opaque, 20) << "label text must be visible (non-zero alpha) on a layered surface";
    // An unknown alignment lays the text out as left alignment does: nothing
    // reaches the right edge, where right alignment puts the text's end.
    EXPECT_EQ(unknown.rightEdge, 0);
    EXPECT_EQ(unknown.alpha, left.alpha);
    EXPECT_GT(right.rightEdge, 0);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
