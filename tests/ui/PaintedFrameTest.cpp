// Painted frames (WM_PAINT, kinds 1 and 2 and frames with a region) read back
// from the screen, the title strip's pixels, window regions from embedded
// RGNDATA, and the percentage text of progress bars in composed pixels.
#include "UiTestSupport.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

constexpr int kLeft = 120, kTop = 140;

// Pixels of the rectangle whose red channel is above `red`: white text over
// the test skins, none of which has that much red except the button images.
int BrightPixels(const DibSurface& s, RECT r, int red = 0xC0)
{
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (Red(s.PixelAt(x, y)) > red && Green(s.PixelAt(x, y)) > red)
                ++count;
    return count;
}

// Mean x of those pixels, -1 when there are none.
int BrightCentre(const DibSurface& s, RECT r)
{
    long sum = 0, count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (Red(s.PixelAt(x, y)) > 0xC0 && Green(s.PixelAt(x, y)) > 0xC0)
            {
                sum += x;
                ++count;
            }
    return count == 0 ? -1 : static_cast<int>(sum / count);
}

class PaintedFrameTest : public UiTest
{
protected:
    // A 200 x 100 painted frame at (kLeft, kTop): background, a close button
    // at (10, 10, 20 x 20), a white label and a 100 x 16 progress bar at 0.5
    // with readable white text.
    FrameWindow& MakePaintedFrame(int kind)
    {
        EXPECT_TRUE(NewFrameWindow(1, u"painted", kLeft, kTop, 200, 100, kind));
        SetFrameBackground(1, u"bg.png");
        AddCloseButton(1, 10, 10, 20, 20, u"btn_n.png", u"btn_h.png", u"btn_p.png");
        AddLabel(1, 0, 40, 10, 100, 30, u"Nimbo", u"", 0xFFFFFF, 20, 0);
        AddProgressBar(1, 0, 40, 60, 100, 16, u"", 0xFFFFFF, 12, 1, u"BAR_A.PNG", u"BAR_B.PNG");
        FrameWindow* frame = GetFrame(1);
        frame->mProgressBars[0].mValue = 0.5f;
        ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        ::SetWindowPos(frame->mWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::UpdateWindow(frame->mWindow);
        DrainMessages();
        return *frame;
    }
    void HitTestAt(FrameWindow& frame, int x, int y)
    {
        ::SetCursorPos(kLeft + x, kTop + y);
        ::SendMessageW(frame.mWindow, WM_NCHITTEST, 0, 0);
        DrainMessages();
    }
};

TEST_F(PaintedFrameTest, PaintShowsBackgroundButtonLabelAndBarOnScreen)
{
    for (int kind : {1, 2})
    {
        FrameWindow& frame = MakePaintedFrame(kind);
        EXPECT_FALSE(::GetWindowLongPtrW(frame.mWindow, GWL_EXSTYLE) & WS_EX_LAYERED) << kind;
        EXPECT_EQ(frame.mComposeCount, 0) << kind;
        DibSurface shot = CaptureScreen(kLeft, kTop, 200, 100);
        EXPECT_EQ(Rgb(shot, 5, 5), 0x2050A0u) << kind; // background, stretched from (0, 0)
        EXPECT_EQ(Rgb(shot, 195, 95), 0x2050A0u) << kind;
        EXPECT_EQ(Rgb(shot, 20, 20), 0xC02020u) << kind;                  // button, normal
        EXPECT_GT(BrightPixels(shot, RECT{40, 10, 140, 40}), 10) << kind; // label text
        // The bar at 0.5, images unscaled (10 rows of the 16): filled part
        // left of the split, remaining part right of it, away from the text.
        EXPECT_EQ(Rgb(shot, 41, 69), 0x00C000u) << kind;
        EXPECT_EQ(Rgb(shot, 60, 69), 0x00C000u) << kind;
        EXPECT_EQ(Rgb(shot, 120, 69), 0x808080u) << kind;
        EXPECT_EQ(Rgb(shot, 138, 69), 0x808080u) << kind;
        EXPECT_GT(BrightPixels(shot, RECT{40, 60, 140, 76}), 10) << kind << ": the bar's \" 50%\" text";
        if (kind == 1)
            SaveSurfacePng(shot, u"painted_frame");
        DestroyFrame(1);
    }
}

TEST_F(PaintedFrameTest, ButtonStatesRepaintOnScreen)
{
    FrameWindow& frame = MakePaintedFrame(1);
    GetFrameHooks().mButtonClick = [](FrameWindow&, FrameButton&) { return true; };
    struct Step
    {
        int x, y;
        UINT message;
        int state;
        DWORD pixel;
    } steps[] = {{15, 15, 0, kButtonHover, 0x20C020u},
                 {15, 15, WM_LBUTTONDOWN, kButtonPressed, 0xE0E020u},
                 {15, 15, WM_LBUTTONUP, kButtonHover, 0x20C020u},
                 {100, 50, 0, kButtonNormal, 0xC02020u}};
    for (const Step& s : steps)
    {
        HitTestAt(frame, s.x, s.y);
        if (s.message != 0)
        {
            ::SendMessageW(frame.mWindow, s.message, 0, 0);
            DrainMessages();
        }
        EXPECT_EQ(frame.mButtons[0].mState, s.state) << s.message;
        DibSurface shot = CaptureScreen(kLeft, kTop, 200, 100);
        EXPECT_EQ(Rgb(shot, 20, 20), s.pixel) << "state " << s.state;
        // The repaint of the button leaves everything around it as it was.
        EXPECT_EQ(Rgb(shot, 5, 5), 0x2050A0u);
        EXPECT_EQ(Rgb(shot, 41, 69), 0x00C000u);
        if (s.state == kButtonPressed)
            SaveSurfacePng(shot, u"painted_frame_pressed");
    }
    EXPECT_EQ(frame.mComposeCount, 0);
}

TEST_F(PaintedFrameTest, ProgressUpdateOnAPaintedFrameDrawsTheBarOnScreen)
{
    FrameWindow& frame = MakePaintedFrame(1);
    EXPECT_TRUE(SetFrameProgress(&frame, 0.95f));
    DrainMessages(); // Wine shows window-DC drawing once the thread goes idle
    DibSurface shot = CaptureScreen(kLeft, kTop, 200, 100);
    EXPECT_EQ(Rgb(shot, 40 + 94, 69), 0x00C000u);
    EXPECT_EQ(Rgb(shot, 40 + 95, 69), 0x808080u);
    EXPECT_GT(BrightPixels(shot, RECT{40, 60, 140, 76}), 10);
}

// The percentage text really shows in the composed pixels of a layered
// frame, for the edge values, and sits where its alignment puts it.
TEST_F(PaintedFrameTest, ProgressTextShowsInCompositionWhereAligned)
{
    struct Case
    {
        float value;
        int align;
        int minCentre, maxCentre; // text centre, in bar coordinates (bar is 120 wide)
    } cases[] = {{0.0f, 0, 0, 40}, {0.95f, 1, 40, 80}, {1.0f, 2, 80, 120},
                 {0.5f, 7, 0, 40}, {1.0f, 0, 0, 40},   {0.0f, 2, 80, 120}};
    ASSERT_TRUE(NewFrameWindow(0, u"bar", kLeft, kTop, 160, 40, 0));
    AddProgressBar(0, 0, 20, 10, 120, 20, u"", 0xFFFFFF, 14, 0, u"BAR_A.PNG", u"BAR_B.PNG");
    FrameWindow* frame = GetFrame(0);
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    ::UpdateWindow(frame->mWindow);
    DrainMessages();
    int shot = 0;
    for (const Case& c : cases)
    {
        frame->mProgressBars[0].mAlign = c.align;
        EXPECT_TRUE(SetFrameProgress(frame, c.value));
        const DibSurface& s = frame->mComposition;
        const RECT bar{20, 10, 140, 30};
        EXPECT_GT(BrightPixels(s, bar), 15) << c.value << " align " << c.align;
        const int centre = BrightCentre(s, bar) - 20;
        EXPECT_GE(centre, c.minCentre) << c.value << " align " << c.align;
        EXPECT_LT(centre, c.maxCentre) << c.value << " align " << c.align;
        // Where the (100 x 10, unscaled) images lie the bar stays opaque,
        // text included: a layered window shows all of it.
        for (int y = bar.top; y < bar.top + 10; ++y)
            for (int x = bar.left; x < bar.left + 100; ++x)
                ASSERT_EQ(Alpha(s.PixelAt(x, y)), 0xFF) << x << "," << y;
        if (shot++ == 1)
            SaveSurfacePng(s, u"progress_text_95");
    }
}

TEST_F(PaintedFrameTest, TitleStripPixels)
{
    SkinImagePtr left = LoadSkinImage(u"title_l.png"), middle = LoadSkinImage(u"title_m.png"),
                 right = LoadSkinImage(u"title_r.png"), icon = LoadSkinImage(u"title_icon.png");
    ASSERT_TRUE(left && middle && right && icon);
    WindowDC screen(nullptr);
    for (bool withCaption : {false, true})
    {
        DibSurface s;
        ASSERT_TRUE(s.Create(screen.Get(), 300, 40));
        TitleStrip strip;
        strip.mWidth = 300;
        strip.mBorder = 2;
        strip.mBarHeight = 24;
        strip.mLeft = left.get();
        strip.mMiddle = middle.get();
        strip.mRight = right.get();
        strip.mIcon = icon.get();
        strip.mCaption = u"Nimbo Launcher";
        strip.mCaptionFace = withCaption ? u"Tahoma" : u"";
        strip.mCaptionColour = 0xFFFFFF;
        DrawTitleStrip(s.DC(), strip);
        ::GdiFlush();
        EXPECT_EQ(Rgb(s, 1, 10), 0u);       // the border band is left alone
        EXPECT_EQ(Rgb(s, 2, 2), 0xB03030u); // left slice at (b, b)
        EXPECT_EQ(Rgb(s, 31, 25), 0xB03030u);
        EXPECT_EQ(Rgb(s, 2, 26), 0u); // natural height: 24 rows from y = b
        // (300 - 4 - 40 - 30) / 10 + 1 = 23 middle tiles from x = 32, each
        // starting with its dark column; the last ones run under the right slice.
        const int tiles = TitleMiddleTileCount(300, 2, 30, 10, 40);
        EXPECT_EQ(tiles, 23);
        for (int i = 0; i < tiles; ++i)
        {
            const int x = 32 + i * 10;
            if (x >= 300 - 40 - 2)
                break;
            EXPECT_EQ(Rgb(s, x, 20), 0x104010u) << "tile " << i;
            EXPECT_EQ(Rgb(s, x + 1, 20), 0x30B030u) << "tile " << i;
        }
        EXPECT_EQ(Rgb(s, 258, 20), 0x3030B0u); // right slice at W - 40 - b
        EXPECT_EQ(Rgb(s, 297, 20), 0x3030B0u);
        EXPECT_EQ(Rgb(s, 298, 20), 0u);
        EXPECT_EQ(Rgb(s, 6, 6), 0xF0F000u); // icon at (b + 4, b + 4)
        EXPECT_EQ(Rgb(s, 17, 17), 0xF0F000u);
        EXPECT_EQ(Rgb(s, 18, 18), 0xB03030u);
        // Caption from x = 12 + 2 + 8 = 22: only with a face.
        const int text = BrightPixels(s, RECT{22, 4, 296, 26});
        if (withCaption)
        {
            EXPECT_GT(text, 10);
            EXPECT_EQ(BrightPixels(s, RECT{0, 0, 22, 40}, 0xF0), 0) << "caption starts right of the icon";
            SaveSurfacePng(s, u"title_strip");
        }
        else
            EXPECT_EQ(text, 0);
    }
}

TEST_F(PaintedFrameTest, RegionFromEmbeddedRgnDataShapesAndPaintsTheFrame)
{
    ASSERT_TRUE(NewFrameWindow(0, u"shaped", kLeft, kTop, 200, 100, 0));
    SetFrameBackground(0, u"bg.png");
    FrameWindow* frame = GetFrame(0);
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    ::UpdateWindow(frame->mWindow);
    DrainMessages();
    ASSERT_TRUE(frame->IsLayered());

    // Nothing changes for an empty or a missing region.
    EXPECT_FALSE(SetFrameRegion(0, u"region_empty.rgn"));
    EXPECT_FALSE(SetFrameRegion(0, u"nothere.rgn"));
    EXPECT_TRUE(frame->IsLayered());
    EXPECT_TRUE(::GetWindowLongPtrW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);

    ASSERT_TRUE(SetFrameRegion(0, u"region_l.rgn"));
    EXPECT_FALSE(frame->IsLayered());
    EXPECT_FALSE(::GetWindowLongPtrW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);
    GdiObject<HRGN> region(::CreateRectRgn(0, 0, 0, 0));
    ASSERT_EQ(::GetWindowRgn(frame->mWindow, region.Get()), COMPLEXREGION);
    struct Case
    {
        int x, y;
        bool inside;
    } cases[] = {{5, 5, true}, {195, 45, true}, {50, 95, true}, {99, 60, true}, {100, 60, false}, {150, 80, false}};
    for (const Case& c : cases)
        EXPECT_EQ(::PtInRegion(region.Get(), c.x, c.y) != FALSE, c.inside) << c.x << "," << c.y;

    // Painted from now on: what WM_PAINT draws is on the screen.
    const int composed = frame->mComposeCount;
    ::InvalidateRect(frame->mWindow, nullptr, TRUE);
    ::UpdateWindow(frame->mWindow);
    DrainMessages();
    EXPECT_EQ(frame->mComposeCount, composed);
    DibSurface shot = CaptureScreen(kLeft, kTop, 200, 100);
    EXPECT_EQ(Rgb(shot, 5, 5), 0x2050A0u);
    EXPECT_EQ(Rgb(shot, 50, 90), 0x2050A0u);
    SaveSurfacePng(shot, u"region_frame");
}

} // namespace
} // namespace Testing
} // namespace Nimbo
