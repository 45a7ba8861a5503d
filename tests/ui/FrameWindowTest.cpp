// Frame windows with real windows under the test display: composition,
// buttons, controls, showing.
#include "UiTestSupport.h"

#include <commctrl.h>

#include "Common/EngineContext.h"
#include "Common/TestSupport.h"
#include "Script/LuaScriptManager.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Screen position of every frame made by the fixture; HitTestAt and MouseAt add it so that tests
// can give points in frame pixels.
constexpr int kLeft = 100, kTop = 100;

class FrameWindowTest : public UiTest
{
protected:
    // A 200 x 100 layered launcher frame at (100, 100): background with a
    // transparent hole at (150..190, 50..90), a close button at (10, 10, 20 x 20),
    // a label and a progress bar.
    FrameWindow& MakeLayeredFrame(int slot = 0)
    {
        // EXPECT_TRUE rather than ASSERT_TRUE, because ASSERT_* macros only work in functions
        // returning void.
        EXPECT_TRUE(NewFrameWindow(slot, u"frame", kLeft, kTop, 200, 100, 0));
        SetFrameBackground(slot, u"bg.png");
        AddCloseButton(slot, 10, 10, 20, 20, u"btn_n.png", u"btn_h.png", u"btn_p.png");
        AddLabel(slot, 0, 40, 10, 100, 30, u"Nimbo", u"", 0xFFFFFF, 20, 0);
        // The bar gets id 0, the only id that SetFrameProgress feeds, as the progress test below
        // shows.
        AddProgressBar(slot, 0, 40, 60, 100, 10, u"", 0xFFFFFF, 1, 1, u"BAR_A.PNG", u"BAR_B.PNG");
        FrameWindow* frame = GetFrame(slot);
        ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        ::UpdateWindow(frame->mWindow);
        // Runs the paint and composition work queued by showing, so that mComposition is current
        // when the test reads it.
        DrainMessages();
        return *frame;
    }

    // WM_NCHITTEST is sent with an lparam of 0, so these tests rely on the cursor position set
    // just before it, not on the message's point.
    LRESULT HitTestAt(FrameWindow& frame, int x, int y)
    {
        ::SetCursorPos(kLeft + x, kTop + y);
        return ::SendMessageW(frame.mWindow, WM_NCHITTEST, 0, 0);
    }
    // The hit test comes first so that the hover or press state follows the cursor; a message of 0
    // only moves the cursor and hit-tests, which the click test uses to drag out of and back into
    // the button.
    void MouseAt(FrameWindow& frame, UINT message, int x, int y)
    {
        ::SetCursorPos(kLeft + x, kTop + y);
        ::SendMessageW(frame.mWindow, WM_NCHITTEST, 0, 0);
        if (message != 0)
            ::SendMessageW(frame.mWindow, message, 0, 0);
    }
};

TEST_F(FrameWindowTest, LayeredFrameComposesBackgroundButtonLabelAndBar)
{
    FrameWindow& frame = MakeLayeredFrame();
    ASSERT_GE(frame.mComposeCount, 1);
    const DibSurface& s = frame.mComposition;
    EXPECT_TRUE(::GetWindowLongPtrW(frame.mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);
    // PixelAt values compare as 0xAARRGGBB: 0xFF2050A0 is opaque with red 0x20, green 0x50 and
    // blue 0xA0, the same colour the screen check below expects through RGB().
    EXPECT_EQ(s.PixelAt(5, 5), 0xFF2050A0u);   // background
    EXPECT_EQ(s.PixelAt(20, 20), 0xFFC02020u); // close button, normal
    EXPECT_EQ(s.PixelAt(160, 60), 0u);         // the hole stays fully transparent
    // The bar spans x 40..140 and y 60..70; at value 0 even its first column shows the
    // remaining-part image.
    EXPECT_EQ(s.PixelAt(40, 69), 0xFF808080u); // bar at 0: only the remaining part
    // Counts opaque pixels with bright red in the label's rectangle; the background's red is only
    // 0x20, so only the white text is counted.
    int textPixels = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 40; x < 140; ++x)
            if (Red(s.PixelAt(x, y)) > 0xC0 && Alpha(s.PixelAt(x, y)) == 0xFF)
                ++textPixels;
    EXPECT_GT(textPixels, 10) << "white label text on the blue background";
    SaveSurfacePng(s, u"layered_frame_normal");

    // What the screen shows: the composed background at the frame's place.
    WindowDC screen(nullptr);
    // GetPixel returns a COLORREF in the RGB() layout; matching it shows the layered content
    // reached the screen at the frame's place.
    COLORREF onScreen = ::GetPixel(screen.Get(), kLeft + 5, kTop + 5);
    EXPECT_EQ(onScreen, RGB(0x20, 0x50, 0xA0));
    EXPECT_EQ(::GetPixel(screen.Get(), kLeft + 20, kTop + 20), RGB(0xC0, 0x20, 0x20));
}

TEST_F(FrameWindowTest, EmptyLayeredFrameIsFullyTransparent)
{
    // No background and never shown, so the composition is triggered by hand and must stay all
    // zero, fully transparent.
    ASSERT_TRUE(NewFrameWindow(0, u"empty", kLeft, kTop, 50, 40, 0));
    FrameWindow* frame = GetFrame(0);
    ComposeLayeredFrame(*frame);
    // Samples every seventh pixel across both axes instead of all 2000.
    for (int y = 0; y < 40; y += 7)
        for (int x = 0; x < 50; x += 7)
            EXPECT_EQ(frame->mComposition.PixelAt(x, y), 0u);
}

// The close button covers 10..30: points on either edge (10 or 30) hit as HTCAPTION, the
// background answer, and only 11..29 hit as HTCLIENT, so both edges lie outside the button.
TEST_F(FrameWindowTest, HitTestIsStrictOnEveryEdge)
{
    FrameWindow& frame = MakeLayeredFrame();
    struct Case
    {
        int x, y;
        LRESULT hit;
    } cases[] = {{10, 15, HTCAPTION}, {30, 15, HTCAPTION}, {11, 15, HTCLIENT}, {29, 15, HTCLIENT},
                 {15, 10, HTCAPTION}, {15, 30, HTCAPTION}, {15, 11, HTCLIENT}, {15, 29, HTCLIENT}};
    for (const Case& c : cases)
        EXPECT_EQ(HitTestAt(frame, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(FrameWindowTest, HoverRecomposesOncePerStateChange)
{
    FrameWindow& frame = MakeLayeredFrame();
    // Starts on the background so that the button begins in its normal state.
    HitTestAt(frame, 100, 90);
    const int start = frame.mComposeCount;
    // Three points inside the button but only one state change, so exactly one recomposition is
    // expected.
    HitTestAt(frame, 15, 15);
    HitTestAt(frame, 16, 15);
    HitTestAt(frame, 20, 20);
    EXPECT_EQ(frame.mComposeCount, start + 1);
    EXPECT_EQ(frame.mButtons[0].mState, kButtonHover);
    EXPECT_EQ(frame.mComposition.PixelAt(20, 20), 0xFF20C020u);
    SaveSurfacePng(frame.mComposition, u"layered_frame_hover");
    // Two background points, one change back to normal, one more composition.
    HitTestAt(frame, 100, 90);
    HitTestAt(frame, 110, 90);
    EXPECT_EQ(frame.mComposeCount, start + 2);
    EXPECT_EQ(frame.mButtons[0].mState, kButtonNormal);
}

TEST_F(FrameWindowTest, ClickNeedsTheReleaseInside)
{
    // The click hook returns true.
    FrameWindow& frame = MakeLayeredFrame(1); // slot 1: close hides
    int clicks = 0;
    GetFrameHooks().mButtonClick = [&](FrameWindow&, FrameButton&) {
        ++clicks;
        return true;
    };
    MouseAt(frame, WM_LBUTTONDOWN, 20, 20);
    EXPECT_EQ(frame.mButtons[0].mState, kButtonPressed);
    EXPECT_EQ(frame.mComposition.PixelAt(20, 20), 0xFFE0E020u);
    SaveSurfacePng(frame.mComposition, u"layered_frame_pressed");
    // Leaving the button with the mouse still down drops it to normal, and the release outside
    // then counts no click.
    MouseAt(frame, 0, 100, 50);
    EXPECT_EQ(frame.mButtons[0].mState, kButtonNormal);
    MouseAt(frame, WM_LBUTTONUP, 100, 50);
    EXPECT_EQ(clicks, 0);

    // A press outside followed by a release inside counts one click, and the cursor left over the
    // button leaves it in hover.
    MouseAt(frame, WM_LBUTTONDOWN, 100, 50);
    MouseAt(frame, 0, 20, 20);
    MouseAt(frame, WM_LBUTTONUP, 20, 20);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(frame.mButtons[0].mState, kButtonHover);
}

TEST_F(FrameWindowTest, CloseButtonActionsBySlot)
{
    FrameWindow& dialog = MakeLayeredFrame(2);
    // A release alone on the close button is enough to trigger its action.
    MouseAt(dialog, WM_LBUTTONUP, 20, 20);
    EXPECT_FALSE(::IsWindowVisible(dialog.mWindow));
    MSG quit;
    // Slot 2's close hides the frame without posting WM_QUIT.
    EXPECT_FALSE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));

    int exitState = 0;
    GetFrameHooks().mSetExitState = [&](int state) { exitState = state; };
    FrameWindow& notice = MakeLayeredFrame(5);
    MouseAt(notice, WM_LBUTTONUP, 20, 20);
    EXPECT_EQ(exitState, 2);
    // Slot 5's close sets exit state 2 and posts WM_QUIT; PM_REMOVE takes the quit message off the
    // queue so later pumping in this process is not ended by it.
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(FrameWindowTest, UserButtonRunsOnClickWithItsObject)
{
    // No global script manager may be installed; the test makes its own and hands it to each call
    // explicitly.
    ASSERT_EQ(GetEngineContext().mScriptManager, nullptr);
    auto* manager = new LuaScriptManager();
    RegisterLauncherButtonClass(*manager);
    ASSERT_TRUE(NewFrameWindow(0, u"user", kLeft, kTop, 200, 100, 1));
    NimboLauncherButton* button = AddUserButton(*manager, 0, 10, 10, 20, 20, u"btn_n.png", u"", u"", 1);
    ASSERT_NE(button, nullptr);
    // The immediately invoked lambda wraps the button in an object Variable, stored as the global
    // b.
    manager->SetField(nullptr, "b", [&] {
        Variable v(u"", Variable::kObject);
        v.SetObject(static_cast<ScriptObject*>(button));
        return v;
    }());
    manager->RunString(u"seen = nil b.onClick = function(self) seen = self end", u"=t", kScriptConvertResult);
    // Reading onClick back from the script gives 0, not the function assigned to it.
    EXPECT_TRUE(manager->RunString(u"return b.onClick == 0", u"=t", kScriptConvertResult).GetBool());
    // The type id 30 and type name are checked both on the instance and on the _LauncherButton
    // class table.
    EXPECT_TRUE(manager
                    ->RunString(u"return b.typeid == 30 and _LauncherButton.typeid == 30 and "
                                u"_LauncherButton.typestr == '_LauncherButton'",
                                u"=t", kScriptConvertResult)
                    .GetBool());
    // A release at the button's centre, (20, 20), runs onClick with the button object itself
    // passed as self.
    FrameWindow* frame = GetFrame(0);
    ::SetCursorPos(kLeft + 20, kTop + 20);
    ::SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, 0);
    EXPECT_TRUE(manager->RunString(u"return seen == b", u"=t", kScriptConvertResult).GetBool());

    // A button whose onClick was never set does nothing.
    NimboLauncherButton* quiet = AddUserButton(*manager, 0, 50, 10, 20, 20, u"", u"", u"", 0);
    ASSERT_NE(quiet, nullptr);
    ::SetCursorPos(kLeft + 60, kTop + 20);
    ::SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, 0);
    // Here the frames go before the script manager is deleted.
    DestroyAllFrames();
    delete manager;
}

// The frame keeps a user button's object alive while it shows the button:
// a script that drops every reference of its own, followed by a full
// collection, still leaves a button whose click runs its handler. Once the
// frame is gone the object goes with the next collection.
TEST_F(FrameWindowTest, UserButtonOutlivesTheScriptsReferences)
{
    ASSERT_EQ(GetEngineContext().mScriptManager, nullptr);
    auto* manager = new LuaScriptManager();
    RegisterLauncherButtonClass(*manager);
    ASSERT_TRUE(NewFrameWindow(0, u"user", kLeft, kTop, 200, 100, 1));
    NimboLauncherButton* button = AddUserButton(*manager, 0, 10, 10, 20, 20, u"btn_n.png", u"", u"", 1);
    ASSERT_NE(button, nullptr);
    Variable object(u"", Variable::kObject);
    object.SetObject(static_cast<ScriptObject*>(button));
    manager->SetField(nullptr, "b", object);
    // watch is a weak-valued table, so watch[1] tells whether the object is still alive without
    // keeping it alive itself; b = nil drops the script's last reference.
    manager->RunString(u"clicks = 0 b.onClick = function() clicks = clicks + 1 end "
                       u"watch = setmetatable({ b }, { __mode = 'v' }) b = nil",
                       u"=t", kScriptDiscardResult);
    // An empty last error confirms the chunk ran to its end.
    ASSERT_TRUE(manager->GetLastError().IsEmpty()) << ToUtf8(manager->GetLastError().Text());
    // Two full collections; after them, only the frame's hold can still keep the object alive.
    manager->CollectGarbage();
    manager->CollectGarbage();
    EXPECT_TRUE(manager->RunString(u"return watch[1] ~= nil", u"=t", kScriptConvertResult).GetBool());

    FrameWindow* frame = GetFrame(0);
    ::SetCursorPos(kLeft + 20, kTop + 20);
    ::SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, 0);
    ::SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, 0);
    // Two releases mean two handler runs; clicks is a Lua number, so it is read back as a double.
    EXPECT_DOUBLE_EQ(manager->RunString(u"return clicks", u"=t", kScriptConvertResult).AsDouble(), 2.0);

    // Destroying the frames releases their hold, so a single collection clears the weak entry.
    DestroyAllFrames();
    manager->CollectGarbage();
    EXPECT_TRUE(manager->RunString(u"return watch[1] == nil", u"=t", kScriptConvertResult).GetBool());

    // A frame that outlives the script host still lets go of its button.
    ASSERT_TRUE(NewFrameWindow(1, u"late", kLeft, kTop, 200, 100, 1));
    ASSERT_NE(AddUserButton(*manager, 1, 10, 10, 20, 20, u"", u"", u"", 0), nullptr);
    delete manager;
    DestroyAllFrames();
}

TEST_F(FrameWindowTest, ProgressUpdatesOnlyBarZeroAndRedrawsOnlyTheBar)
{
    // Bar id 1 is added first and id 0 second, so mProgressBars[0] has id 1 and mProgressBars[1]
    // has id 0.
    ASSERT_TRUE(NewFrameWindow(6, u"copy", kLeft, kTop, 200, 100, 0));
    AddProgressBar(6, 1, 10, 10, 100, 10, u"", 0, 1, 0, u"BAR_A.PNG", u"BAR_B.PNG");
    AddProgressBar(6, 0, 10, 40, 100, 10, u"", 0, 1, 0, u"BAR_A.PNG", u"BAR_B.PNG");
    FrameWindow* frame = GetFrame(6);
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    ::UpdateWindow(frame->mWindow);
    DrainMessages();
    const int composed = frame->mComposeCount;
    EXPECT_TRUE(SetFrameProgress(frame, 0.95f));
    // An unchanged composition count shows that progress redraws only the bar's area, not the
    // whole frame.
    EXPECT_EQ(frame->mComposeCount, composed);
    EXPECT_FLOAT_EQ(frame->mProgressBars[1].mValue, 0.95f);
    EXPECT_FLOAT_EQ(frame->mProgressBars[0].mValue, 0.0f);
    // Bar id 0 spans x 10..110 at y 40..50; 0.95 of its 100 px width fills 95 columns, x 10..104,
    // so x 104 is green and x 105 still gray.
    EXPECT_EQ(frame->mComposition.PixelAt(10 + 94, 49), 0xFF00C000u);
    EXPECT_EQ(frame->mComposition.PixelAt(10 + 95, 49), 0xFF808080u);
    // Row 19 lies in bar id 1 (y 10..20), which keeps its value of 0.
    EXPECT_EQ(frame->mComposition.PixelAt(10 + 94, 19), 0xFF808080u); // bar id 1 untouched
    WindowDC screen(nullptr);
    EXPECT_EQ(::GetPixel(screen.Get(), kLeft + 10 + 94, kTop + 49), RGB(0, 0xC0, 0));
    SaveSurfacePng(frame->mComposition, u"progress_frame");

    // Recreated with a different last argument and with no bar id 0, SetFrameProgress now reports
    // false.
    DestroyFrame(6);
    ASSERT_TRUE(NewFrameWindow(6, u"copy", kLeft, kTop, 200, 100, 1));
    AddProgressBar(6, 1, 10, 10, 100, 10, u"", 0, 1, 0, u"BAR_A.PNG", u"BAR_B.PNG");
    EXPECT_FALSE(SetFrameProgress(GetFrame(6), 0.5f));
}

TEST_F(FrameWindowTest, NativeControlsReportAndAcceptState)
{
    // Launcher UI state seeds the checkbox and hotkey field as the slot 2 controls are created.
    GetLauncherUiState().mBossEnabled = true;
    GetLauncherUiState().mBossHotkey = 0x27B;
    ASSERT_TRUE(NewFrameWindow(2, u"boss", kLeft, kTop, 200, 100, 1));
    AddCheckBox(2, 0, 10, 10, 20, 20);
    AddHotkeyField(2, 0, 10, 40, 100, 20, u"", 0, 12, 0);
    AddComboBox(2, 3, 10, 70, 100, 20, u"", 0, 12, 0);
    FrameWindow* frame = GetFrame(2);
    EXPECT_TRUE(IsCheckBoxChecked(frame, 0));
    EXPECT_EQ(GetHotkeyField(frame, 0), 0x27B);
    EXPECT_TRUE(SetCheckBox(frame, false));
    EXPECT_FALSE(IsCheckBoxChecked(frame, 0));
    EXPECT_TRUE(SetHotkeyField(frame, (HOTKEYF_CONTROL << 8) | VK_F12));
    EXPECT_EQ(GetHotkeyField(frame, 0), (HOTKEYF_CONTROL << 8) | VK_F12);
    // Lookups go by control id: the combo box has id 3, so id 0 finds nothing, and unknown ids
    // read as 0 or unchecked.
    EXPECT_NE(FindComboBox(frame, 3), nullptr);
    EXPECT_EQ(FindComboBox(frame, 0), nullptr);
    EXPECT_EQ(GetHotkeyField(frame, 5), 0);
    EXPECT_FALSE(IsCheckBoxChecked(frame, 5));

    // ShowFrame of slot 2 with no stored hotkey shows Ctrl with no key.
    GetLauncherUiState().mBossHotkey = 0;
    // Showing slot 2 reloads the controls from launcher UI state: a stored hotkey of 0 becomes
    // Ctrl with no key, and the checkbox stays checked because mBossEnabled is still true.
    ShowFrame(2, 0, 0, true, u"", u"", 0);
    EXPECT_EQ(GetHotkeyField(frame, 0), HOTKEYF_CONTROL << 8);
    EXPECT_TRUE(IsCheckBoxChecked(frame, 0));
}

TEST_F(FrameWindowTest, BossKeySettingsNeedAModifierWhenEnabled)
{
    ASSERT_TRUE(NewFrameWindow(2, u"boss", kLeft, kTop, 200, 100, 1));
    AddCheckBox(2, 0, 10, 10, 20, 20);
    AddHotkeyField(2, 0, 10, 40, 100, 20, u"", 0, 12, 0);
    // Slot 3 with two labels is the prompt that must become visible when a setting is rejected.
    ASSERT_TRUE(NewFrameWindow(3, u"prompt", kLeft, kTop, 200, 100, 1));
    AddLabel(3, 0, 0, 0, 100, 20, u"", u"", 0, 12, 0);
    AddLabel(3, 1, 0, 20, 100, 20, u"", u"", 0, 12, 0);
    // 0xFFFF is a sentinel, reset before each case, that shows whether the apply hook ran at all.
    _word applied = 0xFFFF;
    bool enabled = false;
    GetFrameHooks().mApplyBossKey = [&](_word hotkey, bool on) {
        applied = hotkey;
        enabled = on;
    };
    FrameWindow* frame = GetFrame(2);
    struct Case
    {
        _word hotkey;
        bool checked;
        bool accepted;
        _word stored;
    } cases[] = {{(HOTKEYF_CONTROL << 8) | VK_F12, true, true, (HOTKEYF_CONTROL << 8) | VK_F12},
                 {VK_F12, true, false, 0xFFFF},
                 {VK_F12, false, true, 0}};
    for (const Case& c : cases)
    {
        applied = 0xFFFF;
        SetHotkeyField(frame, c.hotkey);
        SetCheckBox(frame, c.checked);
        EXPECT_EQ(CheckBossKeySettings(2, 0), c.accepted) << c.hotkey;
        EXPECT_EQ(applied, c.stored) << c.hotkey;
        if (c.accepted)
            EXPECT_EQ(enabled, c.checked);
        else
            EXPECT_TRUE(::IsWindowVisible(GetFrame(3)->mWindow));
    }
}

TEST_F(FrameWindowTest, KindsGetTheirStylesAndSlotsAreGuarded)
{
    ASSERT_TRUE(NewFrameWindow(1, u"a", 0, 0, 50, 50, 1));
    ASSERT_TRUE(NewFrameWindow(2, u"b", 0, 0, 50, 50, 2));
    ASSERT_TRUE(NewFrameWindow(4, u"c", 0, 0, 50, 50, 9));
    // Slot 7 is refused, and so is slot 1 because it is already taken.
    EXPECT_FALSE(NewFrameWindow(7, u"x", 0, 0, 50, 50, 0));
    EXPECT_FALSE(NewFrameWindow(1, u"x", 0, 0, 50, 50, 0));
    auto ex = [](int slot) { return ::GetWindowLongPtrW(GetFrame(slot)->mWindow, GWL_EXSTYLE); };
    auto st = [](int slot) { return ::GetWindowLongPtrW(GetFrame(slot)->mWindow, GWL_STYLE); };
    // Kind 1 gives a popup with a minimize box and no tool-window style, kind 2 a tool-window
    // popup, kind 9 no popup style; frames start hidden.
    EXPECT_FALSE(ex(1) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(st(1) & WS_POPUP);
    EXPECT_TRUE(st(1) & WS_MINIMIZEBOX);
    EXPECT_TRUE(ex(2) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(st(2) & WS_POPUP);
    EXPECT_FALSE(st(4) & WS_POPUP);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(1)->mWindow));
    wchar_t name[64];
    ::GetClassNameW(GetFrame(1)->mWindow, name, 64);
    EXPECT_STREQ(name, L"Nimbo Frame Window");
}

TEST_F(FrameWindowTest, ShowFrameCentresOnMainWindowAndTogglesOff)
{
    MainWindowSettings settings;
    settings.mFlags = kMainDefaultFlags;
    settings.mWidth = 600;
    settings.mHeight = 400;
    ASSERT_TRUE(CreateMainWindow(settings));
    RECT main{};
    ::GetWindowRect(GetMainWindow().mWindow, &main);
    ASSERT_TRUE(NewFrameWindow(1, u"servers", 0, 0, 120, 80, 1));
    ShowFrame(1, 0, 0, false, u"", u"", 0);
    RECT r{};
    ::GetWindowRect(GetFrame(1)->mWindow, &r);
    // Centred on the main window's rectangle: for a main window spanning 0..600, left = (0 + 600 -
    // 120) / 2 = 240.
    EXPECT_EQ(r.left, (main.left + main.right - 120) / 2);
    EXPECT_EQ(r.top, (main.top + main.bottom - 80) / 2);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_TRUE(::IsWindowVisible(GetFrame(1)->mWindow));
    // The same call on a visible frame hides it again.
    ShowFrame(1, 0, 0, false, u"", u"", 0);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(1)->mWindow));
    // With the fourth argument true and a position given, the frame is placed at (33, 44).
    ShowFrame(1, 33, 44, true, u"", u"", 0);
    ::GetWindowRect(GetFrame(1)->mWindow, &r);
    EXPECT_EQ(r.left, 33);
    EXPECT_EQ(r.top, 44);
}

TEST_F(FrameWindowTest, AttachedWindowFollowsTheFrame)
{
    ASSERT_TRUE(NewFrameWindow(0, u"host", 50, 50, 200, 100, 1));
    HWND attached =
        ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The attached window sits at the frame's origin plus (10, 20) and is sized 30 x 40.
    AttachWindow(0, attached, 10, 20, 30, 40);
    ::MoveWindow(GetFrame(0)->mWindow, 70, 80, 200, 100, FALSE);
    RECT r{};
    ::GetWindowRect(attached, &r);
    // The frame moved to (70, 80), so the attached window follows to (80, 100).
    EXPECT_EQ(r.left, 80);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right - r.left, 30);
    // With mFollow cleared, moving the frame leaves the attached window where it was.
    GetFrame(0)->mFollow = 0;
    ::MoveWindow(GetFrame(0)->mWindow, 0, 0, 200, 100, FALSE);
    ::GetWindowRect(attached, &r);
    EXPECT_EQ(r.left, 80);
    ::DestroyWindow(attached);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
