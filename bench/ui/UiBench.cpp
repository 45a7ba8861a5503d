// Window-layer timings with real windows (run under Wine by bench/ui-bench.sh):
//
//   recompose  ComposeLayeredFrame of a 1200 x 780 launcher frame (background,
//              eight buttons, two labels, one progress bar), pushed to the
//              screen with UpdateLayeredWindow, as on every hover change;
//   floor      UpdateLayeredWindow alone with a pre-filled 1200 x 780 bitmap
//              (the frame's own last composition, copied) onto the same
//              window: what any full recomposition costs at the very least;
//   progress   SetFrameProgress on the same frame: the bar alone is redrawn
//              into the kept composition, which is pushed as it is (with the
//              bar as the dirty rectangle); progress_draw is the redraw alone.
//
// Each figure is the median over repetitions of the mean time per operation
// in one repetition; the two compared figures are measured in alternation so
// that drift of the machine hits both alike. Prints one JSON object.
//
//   nimbo_uibench [--repetitions N] [--iterations N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/System.h"
#include "ui/FrameWindow.h"

using namespace Nimbo;

namespace
{

constexpr int kWidth = 1200, kHeight = 780;

double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

void Drain()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message == WM_QUIT)
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// Mean microseconds per call of `step` over `iterations` calls.
template <typename Step> double TimePerCall(int iterations, Step&& step)
{
    const double start = Now();
    for (int i = 0; i < iterations; ++i)
        step(i);
    return (Now() - start) * 1e6 / iterations;
}

void PrintList(const char* name, const std::vector<double>& values, bool last = false)
{
    std::printf("  \"%s\": [", name);
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.3f", i == 0 ? "" : ", ", values[i]);
    std::printf("]%s\n", last ? "" : ",");
}

// The launcher window as a script builds it: close and minimise buttons in
// the corner, six user-style buttons along the bottom, a title and a status
// label, and the download bar.
FrameWindow* BuildFrame()
{
    if (!NewFrameWindow(0, u"bench", 20, 20, kWidth, kHeight, 0))
        return nullptr;
    SetFrameBackground(0, u"bench_bg.png");
    AddCloseButton(0, kWidth - 140, 10, 120, 40, u"BENCH_BTN_N.PNG", u"BENCH_BTN_H.PNG", u"BENCH_BTN_P.PNG");
    AddMinimiseButton(0, kWidth - 270, 10, 120, 40, u"BENCH_BTN_N.PNG", u"BENCH_BTN_H.PNG", u"BENCH_BTN_P.PNG");
    // User buttons need a script host only for their click; kind and images
    // are what the drawing sees, so close buttons stand in for them here.
    for (int i = 0; i < 6; ++i)
        AddCloseButton(0, 60 + i * 180, kHeight - 80, 150, 50, u"BENCH_BTN_N.PNG", u"BENCH_BTN_H.PNG",
                       u"BENCH_BTN_P.PNG");
    AddLabel(0, 0, 60, 60, 600, 40, u"Nimbo Launcher", u"", 0xFFFFFF, 32, 0);
    AddLabel(0, 1, 60, kHeight - 170, 800, 60,
             u"Checking game files... 1234 of 5678 files, 512.0 MiB of 2048.0 MiB, 12.5 MiB/s", u"", 0xE0E0E0, 16, 0);
    AddProgressBar(0, 0, 200, kHeight - 120, 800, 24, u"", 0xFFFFFF, 16, 1, u"BENCH_BAR_A.PNG", u"BENCH_BAR_B.PNG");
    FrameWindow* frame = GetFrame(0);
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    ::UpdateWindow(frame->mWindow);
    Drain();
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 9, iterations = 30;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], "--repetitions") == 0)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--iterations") == 0)
            iterations = std::max(1, std::atoi(argv[++i]));
    }
    SetMainThread();
    GdiplusSession gdiplus;
    if (!gdiplus.IsStarted())
    {
        std::fprintf(stderr, "nimbo_uibench: GDI+ did not start\n");
        return 1;
    }
    FrameWindow* frame = BuildFrame();
    if (frame == nullptr || frame->mComposition.Width() != kWidth || frame->mComposition.Height() != kHeight)
    {
        std::fprintf(stderr, "nimbo_uibench: the %dx%d layered frame was not composed\n", kWidth, kHeight);
        DestroyAllFrames();
        return 1;
    }

    // The floor's bitmap: the same pixels, filled in once.
    DibSurface prefilled;
    WindowDC screen(nullptr);
    if (!prefilled.Create(screen.Get(), kWidth, kHeight))
    {
        std::fprintf(stderr, "nimbo_uibench: no %dx%d bitmap\n", kWidth, kHeight);
        DestroyAllFrames();
        return 1;
    }
    ::GdiFlush();
    std::memcpy(prefilled.Pixels(), frame->mComposition.Pixels(), static_cast<size_t>(kWidth) * kHeight * 4);
    RECT rect{};
    ::GetWindowRect(frame->mWindow, &rect);
    POINT destination{rect.left, rect.top}, source{0, 0};
    SIZE size{kWidth, kHeight};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    bool pushed = true;
    auto push = [&](int) {
        pushed = ::UpdateLayeredWindow(frame->mWindow, screen.Get(), &destination, &size, prefilled.DC(), &source, 0,
                                       &blend, ULW_ALPHA) != FALSE &&
                 pushed;
    };
    // Hover changes, as the mouse crosses the buttons.
    auto recompose = [&](int i) {
        frame->mButtons[i % frame->mButtons.size()].mState = (i & 1) ? kButtonHover : kButtonNormal;
        ComposeLayeredFrame(*frame);
    };
    auto progress = [&](int i) { SetFrameProgress(frame, static_cast<float>(i % 101) / 100.0f); };
    // The drawing half of a progress update, without the push: how much of
    // an update is the bar itself.
    FrameProgressBar& bar0 = frame->mProgressBars[0];
    auto barDraw = [&](int i) {
        bar0.mValue = static_cast<float>(i % 101) / 100.0f;
        DrawProgressBar(frame->mComposition.DC(), bar0);
    };

    // Warm-up: caches, the X server's first uploads.
    TimePerCall(3, push);
    TimePerCall(3, recompose);
    TimePerCall(3, progress);
    TimePerCall(3, barDraw);
    Drain();

    std::vector<double> floorTimes, recomposeTimes, progressTimes, barDrawTimes;
    const int composedBefore = frame->mComposeCount;
    for (int r = 0; r < repetitions; ++r)
    {
        floorTimes.push_back(TimePerCall(iterations, push));
        Drain();
        recomposeTimes.push_back(TimePerCall(iterations, recompose));
        Drain();
        progressTimes.push_back(TimePerCall(iterations * 4, progress));
        Drain();
        barDrawTimes.push_back(TimePerCall(iterations * 4, barDraw));
    }
    const int composed = frame->mComposeCount - composedBefore;
    const int expected = repetitions * iterations;
    DestroyAllFrames();
    if (!pushed || composed != expected)
    {
        std::fprintf(stderr, "nimbo_uibench: UpdateLayeredWindow failed or compositions went missing (%d of %d)\n",
                     composed, expected);
        return 1;
    }

    const double floor = Median(floorTimes), full = Median(recomposeTimes), bar = Median(progressTimes),
                 barOnly = Median(barDrawTimes);
    std::printf("{\n");
    std::printf("  \"width\": %d,\n  \"height\": %d,\n  \"repetitions\": %d,\n  \"iterations\": %d,\n", kWidth, kHeight,
                repetitions, iterations);
    std::printf("  \"unit\": \"us\",\n");
    std::printf("  \"recompose_us\": %.3f,\n  \"floor_us\": %.3f,\n  \"progress_us\": %.3f,\n", full, floor, bar);
    std::printf("  \"progress_draw_us\": %.3f,\n", barOnly);
    std::printf("  \"ratio\": %.3f,\n", floor > 0 ? full / floor : 0.0);
    PrintList("recompose_runs_us", recomposeTimes);
    PrintList("floor_runs_us", floorTimes);
    PrintList("progress_runs_us", progressTimes);
    PrintList("progress_draw_runs_us", barDrawTimes, true);
    std::printf("}\n");
    return 0;
}
