// The "_Launcher" class as a launcher script sees it: properties with their
// write rules, and what each window-building method records. Real frame
// windows under Wine; skins from the window-layer tests' resources.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/LauncherState.h"
#include "core/NimboLauncher.h"
#include "ui/Controls.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBarItems.h"

#include "Common/TestSupport.h"
#include "Platform/System.h"
#include "Platform/win32/WindowsSystem.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptPrint.h"

namespace Nimbo
{
namespace
{

class LauncherScriptApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetLauncherState().Reset();
        GetLauncherUiState() = LauncherUiState();
        GetFrameHooks() = FrameHooks();
        // The title-bar groups are cleared, then replaced by a default object, so the items and
        // the group's own settings (gap, text colours) start over in each test.
        GetTitleBarItems().Clear();
        GetTitleBarItems() = TitleBarItems();
        // The main window object lives across tests, so its skin images, title font and colours
        // are reset one by one to the values the defaults test expects: title colour 0, border
        // width 0, border colour 0xFFFFFF.
        MainWindow& main = GetMainWindow();
        main.mTitleLeft.reset();
        main.mTitleMiddle.reset();
        main.mTitleRight.reset();
        main.mTitleIcon.reset();
        main.mLogo.reset();
        main.mTitleFont = u"";
        main.mTitleColour = 0;
        main.mBorderWidth = 0;
        main.mBorderColour = 0xFFFFFF;
        // Links the launcher state to this main window object before any script runs.
        GetLauncherState().mMainWindow = &main;
        // The launcher frame must exist because sendMsg falls back to its window when no main
        // window is shown. If it cannot be made, the ASSERT ends SetUp and the test with it.
        ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"", 0, 0, 800, 600, 0));
        // The button class is registered with _Launcher because addUserButton hands back objects
        // of it (type id 30 in the user-button test).
        RegisterLauncherButtonClass(mManager);
        RegisterLauncherClass(mManager);
        // This is the single global object that scripts reach as _launcher. _Launcher.new() makes
        // more, and all of them act on the same launcher state.
        mManager.CreateGlobalObject("_launcher", "_Launcher");
        RegisterPrintFunctions(mManager);
    }

    // The message hooks of the sendMsg test capture a local vector by reference, so they are
    // replaced here and must not outlive that test.
    void TearDown() override
    {
        DestroyAllFrames();
        DestroyMainWindow();
        // Cleared separately because the main window object itself outlives DestroyMainWindow.
        GetMainWindow().mMessageHook = nullptr;
        GetFrameHooks() = FrameHooks();
        GetLauncherUiState() = LauncherUiState();
        GetTitleBarItems().Clear();
    }

    // Runs `code`; true when it ran without a script error.
    bool Run(const char16_t* code)
    {
        // The result is thrown away; success is read back from the manager's last error, which
        // stays empty after a clean run.
        mManager.RunString(code, u"test", kScriptDiscardResult);
        return mManager.GetLastError().IsEmpty();
    }

    Variable Eval(const char16_t* code)
    {
        // Returns the value of the chunk's return statement, in the form read by AsInt, AsDouble,
        // GetBool and GetString below.
        return mManager.RunString(code, u"test", kScriptConvertResult);
    }

    std::u16string EvalText(const char16_t* code)
    {
        Variable value = Eval(code);
        const _char* text = value.GetString();
        // A result with no string gives a null pointer, which reads here as an empty text rather
        // than a string built from null.
        return text != nullptr ? std::u16string(text) : std::u16string();
    }

    LuaScriptManager mManager;
};

// The class table and an instance report the same type id and type name. A title written through a
// second object made by new() reads back through _launcher, which shows that objects share one
// launcher state.
TEST_F(LauncherScriptApiTest, ClassAnswersItsTypeOnClassAndInstance)
{
    EXPECT_EQ(Eval(u"return _launcher.typeid").AsInt(), 29);
    EXPECT_EQ(Eval(u"return _Launcher.typeid").AsInt(), 29);
    EXPECT_EQ(EvalText(u"return _launcher.typestr"), u"_Launcher");
    // Any number of objects act on the one state.
    ASSERT_TRUE(Run(u"local other = _Launcher.new() other.title = 'shared'"));
    EXPECT_EQ(EvalText(u"return _launcher.title"), u"shared");
}

// Each property is read before any write. Booleans become 1 or 0 through "and 1 or 0", and strings
// are checked by length with "#", so every case compares as a double.
TEST_F(LauncherScriptApiTest, PropertiesHaveTheirDefaultsBeforeAnyWrite)
{
    struct Case
    {
        const char16_t* mExpression;
        double mExpected;
    } cases[] = {
        {u"return _launcher.resizable and 1 or 0", 1},
        {u"return _launcher.maximAtStart and 1 or 0", 0},
        {u"return _launcher.width", 1200},
        {u"return _launcher.height", 900},
        {u"return _launcher.appSize", 900},
        {u"return _launcher.appTimeout", 3000},
        {u"return _launcher.borderColor", 0xFFFFFF},
        {u"return _launcher.borderWidth", 0},
        {u"return _launcher.titleColor", 0},
        {u"return #_launcher.titleFont", 0},
        {u"return _launcher.useCurrentPath and 1 or 0", 0},
        {u"return _launcher.appAutoStart and 1 or 0", 0},
        {u"return #_launcher.passArgs", 0},
        {u"return #_launcher.fileName", 0},
    };
    // The loop keeps going after a mismatch, and the failure message names the expression.
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.mExpression).AsDouble(), c.mExpected)
            << std::string(c.mExpression, c.mExpression + 40).c_str();
    // With the defaults the flag word is 0x71; the write-rule test measures each flag change
    // against this value.
    EXPECT_EQ(GetLauncherState().mFlags, 0x71u);
}

TEST_F(LauncherScriptApiTest, WriteRules)
{
    // appName fills an empty fileName once.
    ASSERT_TRUE(Run(u"_launcher.appName = 'x'"));
    EXPECT_EQ(EvalText(u"return _launcher.fileName"), u"x");
    ASSERT_TRUE(Run(u"_launcher.appName = 'y'"));
    // The second appName write changes appName only, because fileName was no longer empty.
    EXPECT_EQ(EvalText(u"return _launcher.fileName"), u"x");
    EXPECT_EQ(EvalText(u"return _launcher.appName"), u"y");

    // The border colour keeps only its low 24 bits: 0x12345678 reads back as 0x345678.
    ASSERT_TRUE(Run(u"_launcher.borderColor = 0x12345678"));
    EXPECT_EQ(Eval(u"return _launcher.borderColor").AsInt(), 0x345678);

    // Writing the non-default value to both properties adds 0x80 and 0x100 to 0x71, giving 0x1F1.
    // Writing the defaults back restores exactly 0x71, so these writes set and clear their bits
    // without touching the others.
    ASSERT_TRUE(Run(u"_launcher.resizable = false _launcher.maximAtStart = true"));
    EXPECT_EQ(GetLauncherState().mFlags, 0x71u | 0x80u | 0x100u);
    EXPECT_FALSE(Eval(u"return _launcher.resizable").GetBool());
    ASSERT_TRUE(Run(u"_launcher.resizable = true _launcher.maximAtStart = false"));
    EXPECT_EQ(GetLauncherState().mFlags, 0x71u);

    // Starting from 0x71, these three calls leave 0x21. Two bits, 0x40 and 0x10, are cleared (0x71
    // - 0x50 = 0x21), and enableMaxButton(true) adds no bit.
    ASSERT_TRUE(Run(u"_launcher:enableSystemButton(false) _launcher:enableMaxButton(true) "
                    u"_launcher:enableMinButton(false)"));
    EXPECT_EQ(GetLauncherState().mFlags, 0x21u);

    // Colours and ids arrive through a 64-bit integer, low 32 bits kept.
    ASSERT_TRUE(Run(u"_launcher.titleColor = 0x1FFEEDDCC"));
    // 0x1FFEEDDCC needs 33 bits; only bit 32 is dropped, leaving 0xFFEEDDCC. Unlike the border
    // colour, all 32 low bits are kept.
    EXPECT_EQ(GetMainWindow().mTitleColour, 0xFFEEDDCCu);

    // One chunk sets six properties. The title lands in both the launcher and UI state, titleFont
    // on the main window, and the rest in the launcher state. appAutoStart = 1 counts as true even
    // though it is a number.
    ASSERT_TRUE(Run(u"_launcher.title = 'Nimbo' _launcher.titleFont = 'Arial' _launcher.width = 1024 "
                    u"_launcher.passArgs = '/x' _launcher.useCurrentPath = true _launcher.appAutoStart = 1"));
    LauncherState& state = GetLauncherState();
    EXPECT_EQ(state.mTitle, u"Nimbo");
    EXPECT_EQ(GetLauncherUiState().mTitle, u"Nimbo");
    EXPECT_EQ(GetMainWindow().mTitleFont, u"Arial");
    EXPECT_EQ(state.mWidth, 1024);
    EXPECT_EQ(state.mPassArgs, u"/x");
    EXPECT_TRUE(state.mUseCurrentPath);
    EXPECT_TRUE(state.mAppAutoStart);
}

TEST_F(LauncherScriptApiTest, ReadOnlyPropertiesKeepTheLauncherValue)
{
    // Set directly, as the launcher would at start-up, before any script reads them.
    GetLauncherState().mExeName = u"launcher.exe";
    GetLauncherState().mCmd = u"/noshortcut";
    // A script write only hides the getter on that one object (the binding's
    // rule); the launcher's own value is untouched.
    ASSERT_TRUE(Run(u"_launcher.exeName = 'other.exe'"));
    EXPECT_EQ(GetLauncherState().mExeName, u"launcher.exe");
    // A fresh object from new() has no field hiding the getter, so it still reads the launcher's
    // value.
    EXPECT_EQ(EvalText(u"return _Launcher.new().exeName"), u"launcher.exe");
    EXPECT_EQ(EvalText(u"return _launcher.cmd"), u"/noshortcut");
    // Screen size and tick come live from the system, so only their range is checked: a positive
    // area and a tick no lower than zero.
    EXPECT_GT(Eval(u"return _launcher.screenWidth * _launcher.screenHeight").AsDouble(), 0.0);
    EXPECT_GE(Eval(u"return _launcher.tick").AsDouble(), 0.0);
    // abort() only raises the flag in the launcher state.
    ASSERT_TRUE(Run(u"_launcher:abort()"));
    EXPECT_TRUE(GetLauncherState().mAbort);
}

// newFrameWin accepts a slot only if it is in range and empty. Slot 7 is refused, and a second
// call on slot 3 leaves the first window, its kind 1 and its hidden state as they were.
TEST_F(LauncherScriptApiTest, FrameWindowsOnlyInFreeSlotsUpToSix)
{
    ASSERT_TRUE(Run(u"_launcher:newFrameWin(7, 'seven', 0, 0, 100, 100, 0)"));
    ASSERT_TRUE(Run(u"_launcher:newFrameWin(3, 'prompt', 10, 20, 200, 100, 1)"));
    ASSERT_NE(GetFrame(3), nullptr);
    HWND first = GetFrame(3)->mWindow;
    ASSERT_TRUE(Run(u"_launcher:newFrameWin(3, 'again', 0, 0, 50, 50, 0)"));
    // The same handle and kind 1 show that the second call ('again', kind 0) changed nothing.
    EXPECT_EQ(GetFrame(3)->mWindow, first);
    EXPECT_EQ(GetFrame(3)->mKind, 1);
    EXPECT_FALSE(::IsWindowVisible(first));
    // Calls on missing or out-of-range frames do nothing (ids keep their low
    // 32 bits: 2^32 + 7 is 7).
    ASSERT_TRUE(Run(u"_launcher:addLabel(0, 1, 1, 10, 10, 'x', '', 0, 12, 0, 5) "
                    u"_launcher:addLabel(0, 1, 1, 10, 10, 'x', '', 0, 12, 0, 4294967303) "
                    u"_launcher:resize(0, 0, 10, 10, 9)"));
    // The refused calls used frame 5, which was never made, and frame 4294967303 = 2^32 + 7, which
    // truncates to 7 and is out of range; resize used frame 9. So no slot, made or not, may hold a
    // label.
    for (int slot = 0; slot < kFrameSlotCount; ++slot)
    {
        FrameWindow* frame = GetFrame(slot);
        EXPECT_TRUE(frame == nullptr || frame->mLabels.empty()) << slot;
    }
    // The id is the last argument of each adder.
    ASSERT_TRUE(Run(u"_launcher:addLabel(0, 1, 1, 10, 10, 'x', '', 0, 12, 0, 3) "
                    u"_launcher:addCheckBox(0, 1, 1, 10, 10, 3) "
                    u"_launcher:addProgressBar(0, 5, 6, 100, 10, '', 0, 12, 0, '', '', 3) "
                    u"_launcher:addComboBox(0, 1, 30, 100, 20, '', 0, 12, 0, 3) "
                    u"_launcher:addCloseButton(10, 20, 30, 40, '', '', '', 3) "
                    u"_launcher:addUserButton(10, 20, 30, 40, '', '', '', 0, 3)"));
    // Each adder got 3 as its last argument and all six landed on frame 3. The leading 0 of
    // addLabel is a control id, not a frame. Close and user buttons share one list, so it holds
    // two, and frame 0 gets nothing.
    EXPECT_EQ(GetFrame(3)->mLabels.size(), 1u);
    EXPECT_EQ(GetFrame(3)->mCheckBoxes.size(), 1u);
    EXPECT_EQ(GetFrame(3)->mProgressBars.size(), 1u);
    EXPECT_EQ(GetFrame(3)->mComboBoxes.size(), 1u);
    EXPECT_EQ(GetFrame(3)->mButtons.size(), 2u);
    EXPECT_TRUE(GetFrame(0)->mButtons.empty());
}

TEST_F(LauncherScriptApiTest, ControlsLandOnTheirFrame)
{
    // Every control names frame 0 as its last argument. The image names are mixed in case
    // (BTN_N.PNG against btn_n.png), and the label gets id 4, red text and align 1.
    ASSERT_TRUE(Run(u"_launcher:addCloseButton(10, 20, 30, 40, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG', 0) "
                    u"_launcher:addMinimizeButton(50, 20, 30, 40, 'btn_n.png', 'btn_h.png', 'btn_p.png', 0) "
                    u"_launcher:addLabel(4, 1, 2, 100, 20, 'hello', 'Arial', 0xFF0000, 14, 1, 0) "
                    u"_launcher:addProgressBar(0, 5, 6, 100, 10, '', 0, 12, 0, 'BAR_A.PNG', 'BAR_B.PNG', 0) "
                    u"_launcher:addCheckBox(0, 1, 1, 16, 16, 0) "
                    u"_launcher:addComboBox(0, 1, 30, 100, 20, 'Arial', 0, 12, 0, 0) "
                    u"_launcher:addHotkeyBox(0, 1, 60, 100, 20, 'Arial', 0, 12, 0, 0)"));
    FrameWindow* frame = GetFrame(0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->mButtons.size(), 2u);
    EXPECT_EQ(frame->mButtons[0].mKind, kCloseButton);
    EXPECT_EQ(frame->mButtons[0].mRect.left, 10);
    // The third and fourth arguments are width and height: bottom = top 20 + height 40 = 60.
    EXPECT_EQ(frame->mButtons[0].mRect.bottom, 60);
    // Image names are looked up in any letter case.
    EXPECT_NE(frame->mButtons[1].mNormal, nullptr);
    ASSERT_EQ(frame->mLabels.size(), 1u);
    EXPECT_EQ(frame->mLabels[0].mId, 4);
    EXPECT_EQ(frame->mLabels[0].mText, u"hello");
    // The label colour is stored exactly as given.
    EXPECT_EQ(frame->mLabels[0].mColour, 0xFF0000u);
    EXPECT_EQ(frame->mLabels[0].mAlign, 1);
    ASSERT_EQ(frame->mProgressBars.size(), 1u);
    // The bar's named images resolve, so its filled image is set.
    EXPECT_NE(frame->mProgressBars[0].mFilled, nullptr);
    EXPECT_EQ(frame->mCheckBoxes.size(), 1u);
    EXPECT_EQ(frame->mComboBoxes.size(), 1u);
    EXPECT_EQ(frame->mHotkeyBoxes.size(), 1u);
}

// addUserButton returns nil and records nothing when its frame, 7, is refused. On frame 0 it
// returns a script object of type id 30, and an onClick set on that object is then reported by the
// button's HasClick.
TEST_F(LauncherScriptApiTest, UserButtonIsAScriptObjectOrNil)
{
    EXPECT_TRUE(Eval(u"return _launcher:addUserButton(0, 0, 10, 10, 'BTN_N.PNG', '', '', 1, 7) == nil").GetBool());
    EXPECT_TRUE(GetFrame(0)->mButtons.empty());
    EXPECT_EQ(Eval(u"local b = _launcher:addUserButton(0, 0, 10, 10, 'BTN_N.PNG', '', '', 1, 0) "
                   u"b.onClick = function() end return b.typeid")
                  .AsInt(),
              30);
    ASSERT_EQ(GetFrame(0)->mButtons.size(), 1u);
    // The eighth argument, 1, becomes the button's cursor.
    EXPECT_EQ(GetFrame(0)->mButtons[0].mCursor, 1);
    EXPECT_TRUE(GetFrame(0)->mButtons[0].mObject->HasClick());
}

// Classic menu calls append records to the launcher's command list in call order. addURLMenu
// refuses id 1001 but accepts 1000 and 12; its optional fourth argument is the bitmap index (7
// here, 0 when left out). The game, refresh, shortcut and clean items get the fixed ids 1000,
// 1001, 1002 and 1003, and the shortcut's second argument is stored in the URL field.
TEST_F(LauncherScriptApiTest, ClassicMenuRecords)
{
    ASSERT_TRUE(Run(u"_launcher:addGameMenu('Game', 0, true) "
                    u"_launcher:addURLMenu(1001, 'refused', 'http://a/') "
                    u"_launcher:addURLMenu(1000, 'top', 'http://b/', 7) "
                    u"_launcher:addURLMenu(12, 'page', 'http://c/') "
                    u"_launcher:addRefreshMenu('Refresh') _launcher:addClearMenu('Clean', 0, false) "
                    u"_launcher:addShortcutMenu('Shortcut', 'My Game', 0, true)"));
    const std::vector<CommandRecord>& commands = GetLauncherState().mCommands;
    struct Expected
    {
        int mId;
        const char16_t* mCaption;
        const char16_t* mUrl;
        int mBitmap;
        bool mRight;
    } expected[] = {
        {1000, u"Game", u"", 0, true},         {1000, u"top", u"http://b/", 7, false},
        {12, u"page", u"http://c/", 0, false}, {1001, u"Refresh", u"", 0, false},
        {1003, u"Clean", u"", 0, false},       {1002, u"Shortcut", u"My Game", 0, true},
    };
    // The size is checked first, so a missing or extra record stops the test before the loop can
    // index past expected.
    ASSERT_EQ(commands.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < commands.size(); ++i)
    {
        EXPECT_EQ(commands[i].mId, expected[i].mId) << i;
        EXPECT_EQ(commands[i].mCaption, expected[i].mCaption) << i;
        EXPECT_EQ(commands[i].mUrl, expected[i].mUrl) << i;
        EXPECT_EQ(commands[i].mBitmap, expected[i].mBitmap) << i;
        EXPECT_EQ(commands[i].mRightJustify, expected[i].mRight) << i;
        // None of these records is marked custom; the title-bar adders in the next test set that
        // mark.
        EXPECT_FALSE(commands[i].mCustom) << i;
    }
}

TEST_F(LauncherScriptApiTest, CustomItemsAreRecordedWithTheirCommand)
{
    // The first argument picks the group: false is left, true is right. The URL item keeps its own
    // id argument, 5. The others get fixed ids: clean 1003, IM 1012, drop-down 1014, user 1015 and
    // boss 1017.
    ASSERT_TRUE(
        Run(u"_launcher:addCustomURLMenu(false, 2, 5, 'http://news/', 'BTN_N.PNG', 'BTN_H.PNG', "
            u"'BTN_P.PNG', 'News', 3, 'TITLE_ICON.PNG') "
            u"_launcher:addCustomDropDownMenu(true, 1, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG', 'k1', 'k2', 'k3') "
            u"_launcher:addCustomUserMenu(true, 0, 'BTN_N.PNG', '', '', 'User', 'u1', 'u2', 4, '') "
            u"_launcher:addCustomIMMenu(false, 9, 'BTN_N.PNG', '', '', 'IM', 'i1', 'i2', 1, 'BTN_H.PNG', "
            u"'BTN_P.PNG') "
            u"_launcher:addCustomBossMenu(true, 3, 'BTN_N.PNG', '', '', 'Boss', 2, '') "
            u"_launcher:addCustomCleanMenu(false, 4, 'BTN_N.PNG', '', '', 'Clean')"));
    // Each group is sorted by slot: left URL (2), clean (4), IM (9); right
    // user (0), drop-down (1), boss (3).
    TitleBarItems& items = GetTitleBarItems();
    // Three items fall on each side, and both sides are checked before they are indexed.
    ASSERT_EQ(items.mLeft.size(), 3u);
    ASSERT_EQ(items.mRight.size(), 3u);
    const TitleItem& url = items.mLeft[0];
    EXPECT_EQ(url.mId, 5);
    EXPECT_EQ(url.mSlot, 2);
    EXPECT_EQ(url.mUrl, u"http://news/");
    EXPECT_EQ(url.mText, u"News");
    EXPECT_EQ(url.mTextOffset, 3);
    EXPECT_EQ(url.mMask, kTitleItemAlways);
    EXPECT_NE(url.mTextBackground, nullptr);
    // A new item starts with its rect at kTitleItemNowhere.
    EXPECT_EQ(url.mRect.left, kTitleItemNowhere);
    const TitleItem& dropDown = items.mRight[1];
    EXPECT_EQ(dropDown.mId, 1014);
    // The drop-down item starts hidden and has no text. Its three key strings fill mServerKeys in
    // order, so 'k3' is at index 2 and index 3 stays empty.
    EXPECT_EQ(dropDown.mMask, kTitleItemHidden);
    EXPECT_TRUE(dropDown.mText.IsEmpty());
    LauncherState& state = GetLauncherState();
    EXPECT_EQ(state.mServerKeys[2], u"k3");
    EXPECT_TRUE(state.mServerKeys[3].IsEmpty());
    // The user menu's 'u1' and 'u2' go to mUserKeys in order, and the IM menu's 'i1' starts
    // mImKeys.
    EXPECT_EQ(state.mUserKeys[1], u"u2");
    EXPECT_EQ(state.mImKeys[0], u"i1");
    EXPECT_EQ(items.mRight[0].mId, 1015);
    // The user menu's 4 becomes its text offset, as the URL item's 3 did.
    EXPECT_EQ(items.mRight[0].mTextOffset, 4);
    EXPECT_EQ(items.mLeft[2].mId, 1012);
    EXPECT_NE(items.mLeft[2].mTextBackgroundHover, nullptr);
    EXPECT_EQ(items.mRight[2].mId, 1017);
    EXPECT_EQ(items.mLeft[1].mId, 1003);
    // Each item also queued a custom command record with its id and address.
    ASSERT_EQ(state.mCommands.size(), 6u);
    // There are six items and six command records in call order. The URL record comes first, with
    // id 5 and its address, and every record has bitmap -1 and no caption.
    EXPECT_EQ(state.mCommands[0].mId, 5);
    EXPECT_EQ(state.mCommands[0].mUrl, u"http://news/");
    for (const CommandRecord& record : state.mCommands)
    {
        EXPECT_TRUE(record.mCustom);
        EXPECT_EQ(record.mBitmap, -1);
        EXPECT_TRUE(record.mCaption.IsEmpty());
    }
}

// A window button needs all three of its images, so the first close button, whose pressed image is
// missing, is refused. The other four sort by their first argument, 1 to 3. Max and restore share
// order 2 and stay in call order, told apart by their masks.
TEST_F(LauncherScriptApiTest, WindowButtonsNeedAllThreeImagesAndSortByOrder)
{
    ASSERT_TRUE(Run(u"_launcher:addCustomCloseButton(3, 'BTN_N.PNG', 'BTN_H.PNG', 'missing.png', 'x') "
                    u"_launcher:addCustomCloseButton(3, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG', 'Close') "
                    u"_launcher:addCustomMinButton(1, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG') "
                    u"_launcher:addCustomMaxButton(2, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG') "
                    u"_launcher:addCustomRestoreButton(2, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG')"));
    const TitleItemGroup& buttons = GetTitleBarItems().mButtons;
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].mId, 1010);
    EXPECT_EQ(buttons[1].mId, 1008);
    // The max button is shown when the window is normal, the restore button when it is maximised.
    EXPECT_EQ(buttons[1].mMask, kTitleItemWhenNormal);
    EXPECT_EQ(buttons[2].mId, 1009);
    EXPECT_EQ(buttons[2].mMask, kTitleItemWhenMaximised);
    EXPECT_EQ(buttons[3].mId, 1007);
    EXPECT_EQ(buttons[3].mText, u"Close");
    // The refused button queued no command record either.
    EXPECT_EQ(GetLauncherState().mCommands.size(), 4u);
}

TEST_F(LauncherScriptApiTest, TitleItemsWithBadSlotsOrImagesAreRefusedOrLoggedOut)
{
    // Collects the debug text the refusals write; it is searched at the end.
    Testing::LogCapture log;
    // Slots must lie in 0..65535, so -1, 65536 and 70000 are refused with one log line each. Slot
    // 65535 is kept even though 'nosuch.png' does not resolve. That image is only logged and left
    // null, while the hover image loads.
    ASSERT_TRUE(Run(u"_launcher:addCustomGameMenu(false, -1, 'BTN_N.PNG', '', '', 'Game', 0) "
                    u"_launcher:addCustomGameMenu(true, 65536, 'BTN_N.PNG', '', '', 'Game', 0) "
                    u"_launcher:addCustomMinButton(70000, 'BTN_N.PNG', 'BTN_H.PNG', 'BTN_P.PNG') "
                    u"_launcher:addCustomGameMenu(false, 65535, 'nosuch.png', 'BTN_H.PNG', '', 'Game', 0)"));
    const TitleBarItems& items = GetTitleBarItems();
    EXPECT_TRUE(items.mRight.empty());
    EXPECT_TRUE(items.mButtons.empty());
    // The last one is kept, without the image that does not resolve.
    ASSERT_EQ(items.mLeft.size(), 1u);
    EXPECT_EQ(items.mLeft[0].mSlot, 65535);
    EXPECT_EQ(items.mLeft[0].mNormal, nullptr);
    EXPECT_NE(items.mLeft[0].mHover, nullptr);
    // Only the kept item queued a command record.
    EXPECT_EQ(GetLauncherState().mCommands.size(), 1u);
    const std::u16string text = log.DebugText();
    EXPECT_NE(text.find(u"slot -1 is out of range"), std::u16string::npos);
    EXPECT_NE(text.find(u"slot 65536 is out of range"), std::u16string::npos);
    EXPECT_NE(text.find(u"slot 70000 is out of range"), std::u16string::npos);
    EXPECT_NE(text.find(u"Title-bar image nosuch.png not found"), std::u16string::npos);
}

TEST_F(LauncherScriptApiTest, SendMsgGoesToTheVisibleMainWindowElseTheLauncherWindow)
{
    // Each hook claims only message 2000 and packs both parameters into one number, wparam +
    // lparam * 1000000, so one entry records the window and both values.
    std::vector<std::pair<HWND, WPARAM>> received;
    GetFrameHooks().mFrameHook = [&](FrameWindow& frame, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == 2000)
            received.emplace_back(frame.mWindow, wparam + lparam * 1000000);
        return message == 2000;
    };
    GetMainWindow().mMessageHook = [&](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == 2000)
            received.emplace_back(window, wparam + lparam * 1000000);
        return message == 2000;
    };
    // No main window yet, then a hidden one: the launcher window hears it.
    ASSERT_TRUE(Run(u"_launcher:sendMsg(2000, 65541, 7)"));
    MainWindowSettings settings;
    // CreateMainWindow leaves the window hidden, so this send still reaches the launcher frame.
    ASSERT_TRUE(CreateMainWindow(settings));
    ASSERT_TRUE(Run(u"_launcher:sendMsg(2000, 3, 0)"));
    ::ShowWindow(GetMainWindow().mWindow, SW_SHOWNOACTIVATE);
    // Once shown, the main window receives the message, and -1 arrives as its low 16 bits, 0xFFFF.
    ASSERT_TRUE(Run(u"_launcher:sendMsg(2000, -1, 0)"));
    // Destroyed before the checks; received already holds all three entries.
    DestroyMainWindow();
    HWND launcher = GetFrame(kLauncherFrame)->mWindow;
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].first, launcher);
    EXPECT_EQ(received[0].second, 5u + 7000000u) << "wparam keeps its low 16 bits";
    EXPECT_EQ(received[1].first, launcher);
    EXPECT_NE(received[2].first, launcher);
    EXPECT_EQ(received[2].second, 0xFFFFu);
}

TEST_F(LauncherScriptApiTest, PromptTextsChangeOnlyWhereGivenAndCleanCacheAsksInThePromptFrame)
{
    // Empty arguments leave their text alone. The second and fourth texts of setPrompts and the
    // first of setCleanCachePrompt were '', so those keep the defaults checked below.
    ASSERT_TRUE(Run(u"_launcher:setPrompts('Leave?', '', 'Too simple', '') "
                    u"_launcher:setCleanCachePrompt('', 'Clean it?')"));
    const PromptTexts& texts = GetLauncherUiState().mPrompts;
    EXPECT_EQ(texts.mExitQuestion, u"Leave?");
    EXPECT_EQ(texts.mChatCaption, u"VIP专线");
    EXPECT_EQ(texts.mBossTooSimple, u"Too simple");
    EXPECT_EQ(texts.mSameServer, u"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？");
    EXPECT_EQ(texts.mCleanCacheCaption, u"提示");
    EXPECT_EQ(texts.mCleanCacheQuestion, u"Clean it?");

    // cleanCache shows the prompt frame, sets kPromptCleanCache as the pending action and writes
    // the question into the frame's first label. That is why the test makes the frame and the
    // label first.
    ASSERT_TRUE(NewFrameWindow(kPromptFrame, u"", 0, 0, 300, 200, 1));
    AddLabel(kPromptFrame, 1, 0, 0, 300, 40, u"", u"", 0, 12, 0);
    ASSERT_TRUE(Run(u"_launcher:cleanCache()"));
    FrameWindow* prompt = GetFrame(kPromptFrame);
    EXPECT_TRUE(::IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptCleanCache);
    EXPECT_EQ(prompt->mLabels[0].mText, u"Clean it?");
}

TEST_F(LauncherScriptApiTest, MainWindowSkinsChangeOnlyWhenFound)
{
    ASSERT_TRUE(Run(u"_launcher:setCustomTitleBarBackground('TITLE_L.PNG', 'TITLE_M.PNG', 'TITLE_R.PNG')"));
    SkinImage* left = GetMainWindow().mTitleLeft.get();
    ASSERT_NE(left, nullptr);
    // Left 'TITLE_R.PNG' resolves but the middle image does not, and the left pointer is
    // unchanged, so the whole set is kept when any one of the three is missing.
    ASSERT_TRUE(Run(u"_launcher:setCustomTitleBarBackground('TITLE_R.PNG', 'missing.png', 'TITLE_L.PNG')"));
    EXPECT_EQ(GetMainWindow().mTitleLeft.get(), left);

    ASSERT_TRUE(Run(u"_launcher:setCustomTitleBarIcon('TITLE_ICON.PNG')"));
    ASSERT_NE(GetMainWindow().mTitleIcon, nullptr);
    ASSERT_TRUE(Run(u"_launcher:setCustomTitleBarIcon('missing.png')"));
    // A missing icon keeps the earlier one.
    EXPECT_NE(GetMainWindow().mTitleIcon, nullptr);

    // 'nothing' does not resolve, so the BIGBG.PNG logo stays.
    ASSERT_TRUE(Run(u"_launcher:setBackgroundLogo('BIGBG.PNG') _launcher:setBackgroundLogo('nothing')"));
    EXPECT_NE(GetMainWindow().mLogo, nullptr);

    // The second argument of setBackground is the frame, here 0.
    ASSERT_TRUE(Run(u"_launcher:setBackground('BG.PNG', 0)"));
    SkinImage* background = GetFrame(0)->mBackground.get();
    ASSERT_NE(background, nullptr);
    ASSERT_TRUE(Run(u"_launcher:setBackground('nothing.png', 0)"));
    EXPECT_EQ(GetFrame(0)->mBackground.get(), background);

    // setMinSize's first value becomes the minimum width. The fourth margin becomes the title-bar
    // gap, and the second text colour becomes the hover colour.
    ASSERT_TRUE(Run(u"_launcher:setMinSize(640, 480) _launcher:setCustomMenuBarMargins(1, 2, 3, 4) "
                    u"_launcher:setCustomMenuTextColor(0x112233, 0x445566)"));
    EXPECT_EQ(GetMainWindow().mMinWidth, 640);
    EXPECT_EQ(GetTitleBarItems().mGap, 4);
    EXPECT_EQ(GetTitleBarItems().mTextHoverColour, 0x445566u);
}

TEST_F(LauncherScriptApiTest, WrongArgumentsAreReadAsEmptyNeverACrash)
{
    // Tables, functions and missing arguments where numbers and strings are
    // expected: each reads as 0 or "", so these record nothing harmful.
    EXPECT_TRUE(Run(u"_launcher:newFrameWin({}, function() end)"));
    EXPECT_TRUE(Run(u"_launcher:addLabel()"));
    EXPECT_TRUE(Run(u"_launcher:addCustomCloseButton()"));
    EXPECT_TRUE(Run(u"_launcher:addURLMenu(-1, {}, {})"));
    EXPECT_TRUE(Run(u"_launcher:setupRegion(nil, 0)"));
    // The refused addCustomCloseButton left no title-bar button behind.
    EXPECT_TRUE(GetTitleBarItems().mButtons.empty());
}

TEST_F(LauncherScriptApiTest, RequestSettingsAreStoredOnlyWhenGiven)
{
    LauncherState& state = GetLauncherState();
    // setInfoServer: all six only when the address template is given.
    for (const char16_t* code : {u"_launcher:setInfoServer('', 'sid', '', 'ret', '0', '')",
                                 u"_launcher:setInfoServer('nil', 'sid', '', 'ret', '0', '')"})
    {
        // Neither '' nor the text 'nil' counts as a given template, so nothing is stored.
        ASSERT_TRUE(Run(code));
        EXPECT_EQ(state.mInfoServer[1], u"");
    }
    // With a template given, all six arguments are stored in order.
    ASSERT_TRUE(Run(u"_launcher:setInfoServer('http://info/?sid={sid}', 'sid', 'serverid', 'ret', '0', 'k={sid}')"));
    const WideString expected[6] = {u"http://info/?sid={sid}", u"sid", u"serverid", u"ret", u"0", u"k={sid}"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(state.mInfoServer[i], expected[i]) << i;

    // setupPlugin: settable-not-nil.
    ASSERT_TRUE(Run(u"_launcher:setupPlugin('nil')"));
    EXPECT_EQ(state.mPluginUrl, u"");
    ASSERT_TRUE(Run(u"_launcher:setupPlugin('http://plugins/nimbosetup.exe')"));
    EXPECT_EQ(state.mPluginUrl, u"http://plugins/nimbosetup.exe");

    // download: only while the registry key does not open; an empty key is
    // HKEY_CURRENT_USER itself.
    ASSERT_TRUE(Run(u"_launcher:download('http://hall/setup.exe', '/quiet', '')"));
    // 'Software' opens under HKEY_CURRENT_USER, as the empty key does, so neither call stores the
    // URL. The made-up key fails to open, so the URL and arguments are stored.
    ASSERT_TRUE(Run(u"_launcher:download('http://hall/setup.exe', '/quiet', 'Software')"));
    EXPECT_EQ(state.mHallUrl, u"");
    ASSERT_TRUE(Run(u"_launcher:download('http://hall/setup.exe', '/quiet', 'NimboNoSuchKeyForTests')"));
    EXPECT_EQ(state.mHallUrl, u"http://hall/setup.exe");
    EXPECT_EQ(state.mHallArgs, u"/quiet");
}

// The INI lookup matches section and key in any letter case ('game'/'server' against [Game] and
// "Server = one") and drops the spaces around '='. A missing key or file gives "".
TEST_F(LauncherScriptApiTest, IniValuesEnvironmentAndAdapterAddressComeFromTheSystem)
{
    Testing::TempFolder folder;
    const WideString ini = folder.Join(u"game.ini");
    const std::string text = "[Game]\r\nServer = one\r\n";
    ASSERT_TRUE(Testing::WriteFileBytes(ini.Text(), text.data(), static_cast<int>(text.size())));
    const std::string path = Testing::ToUtf8(ini.Text());
    // Each backslash of the path is doubled so the Lua string literal reads back the same path.
    std::u16string code = u"return _launcher:getIniValue('";
    for (char c : path)
        code += c == '\\' ? std::u16string(u"\\\\") : std::u16string(1, static_cast<char16_t>(c));
    EXPECT_EQ(EvalText((code + u"', 'game', 'server')").c_str()), u"one");
    EXPECT_EQ(EvalText((code + u"', 'game', 'nothing')").c_str()), u"");
    EXPECT_EQ(EvalText(u"return _launcher:getIniValue('Z:\\\\no\\\\such.ini', 'a', 'b')"), u"");

    // setEnvironment changes this process's environment; the value is emptied again afterwards.
    ASSERT_TRUE(Run(u"_launcher:setEnvironment('NIMBO_SCRIPT_VALUE', 'set by script')"));
    WideString value;
    EXPECT_TRUE(GetEnvironmentString(u"NIMBO_SCRIPT_VALUE", value));
    EXPECT_EQ(value, u"set by script");
    SetEnvironmentString(u"NIMBO_SCRIPT_VALUE", u"");

    // The script's answer must match the platform call's text.
    EXPECT_EQ(EvalText(u"return _launcher:getMACAddress()"), Testing::ToU16(GetMACAddress()));
}

} // namespace
} // namespace Nimbo
