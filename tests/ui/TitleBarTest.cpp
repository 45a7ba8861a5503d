// The main window's custom title bar on a real window: geometry, the item
// groups' layout, hover, clicks, double clicks and flashing.
#include <windowsx.h>

#include <string>
#include <vector>

#include "Common/TestSupport.h"
#include "UiTestSupport.h"
#include "ui/TitleBar.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Border width given to the main window in SetUp; every expected position below adds it, e.g. the
// first left item at x = 2 + 150 + 2 = 154.
constexpr int kBorder = 2;
// Height of the title strip; with the border, the client area starts 2 + 60 = 62 pixels below the
// window's top in the normal state.
constexpr int kBarHeight = 60; // TBAR_L.PNG

// One run of the main window's command callback, copied so that a test can check id, text and
// address after the call has returned.
struct Command
{
    int mId;
    std::u16string mText;
    std::u16string mUrl;
};

// Fixture that resets the global title bar state, loads the skin for the strip and installs the
// title bar before each test. Each test then adds its items and calls Show, because the item
// rectangles are only filled in once the window exists and its title has been repainted.
class TitleBarTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Items and counters are globals that outlive a test, so both start empty here. The
        // counters are cleared a second time after StopItemFlash, so that whatever that call
        // records does not count in the test.
        GetTitleBarItems() = TitleBarItems();
        GetTitleBarCounters() = TitleBarCounters();
        StopItemFlash();
        GetTitleBarCounters() = TitleBarCounters();
        MainWindow& main = GetMainWindow();
        // The slices and the icon are set before InstallTitleBar runs; the bar height of 60 used
        // throughout comes from the left slice.
        main.mTitleLeft = LoadSkinImage(u"TBAR_L.PNG");
        main.mTitleMiddle = LoadSkinImage(u"TBAR_M.PNG");
        main.mTitleRight = LoadSkinImage(u"TBAR_R.PNG");
        main.mTitleIcon = LoadSkinImage(u"TITLE_ICON.PNG");
        main.mTitleFont = u"Liberation Sans";
        main.mTitleColour = 0xFFFFFF;
        main.mBorderWidth = kBorder;
        main.mBorderColour = 0x0000FF;
        // Records each command. A null Text becomes an empty string, because building a
        // std::u16string from a null pointer is undefined.
        main.mCommand = [this](int id, const WideString& text, const WideString& url) {
            mCommands.push_back(
                Command{id, text.Text() != nullptr ? text.Text() : u"", url.Text() != nullptr ? url.Text() : u""});
        };
        TitleBarItems& items = GetTitleBarItems();
        // Margins of the item groups: items sit 24 below the border, left items start 150 in from
        // it, right items end 97 before the right border, and neighbours are 2 apart.
        items.mTop = 24;
        items.mLeftStart = 150;
        items.mRightEnd = 97;
        items.mGap = 2;
        // Called after every setting above, so the title bar starts with the finished skin and
        // margins.
        InstallTitleBar();
        // The pointer off every window a test makes: a pointer left over the
        // title by an earlier test would send its own moves there.
        ::SetCursorPos(0, 0);
    }

    // Any flash is stopped first and the items are emptied after it, so the next test starts with
    // neither.
    void TearDown() override
    {
        StopItemFlash();
        GetTitleBarItems() = TitleBarItems();
        UiTest::TearDown();
    }

    // Creates and shows the main window, then drains the queue and repaints the title, so every
    // item's mRect holds its layout before the test reads it.
    HWND Show(int width = 900, int height = 500, const char16_t* caption = u"Nimbo Title")
    {
        MainWindowSettings settings;
        settings.mWidth = width;
        settings.mHeight = height;
        settings.mCaption = caption;
        EXPECT_TRUE(CreateMainWindow(settings));
        HWND window = GetMainWindow().mWindow;
        ::ShowWindow(window, SW_SHOWNORMAL);
        ::UpdateWindow(window);
        DrainMessages();
        RepaintTitleBar(window);
        return window;
    }

    // Builds a menu item. Every item shares MENU_H.PNG as its hover image, and the slot is
    // narrowed to _word. The default mask lays the item out in both window states.
    static TitleItem Item(int id, int slot, const char16_t* image, const char16_t* text = u"",
                          _byte mask = kTitleItemAlways)
    {
        TitleItem item;
        item.mId = id;
        item.mSlot = static_cast<_word>(slot);
        item.mNormal = LoadSkinImage(image);
        item.mHover = LoadSkinImage(u"MENU_H.PNG");
        item.mText = text;
        item.mMask = mask;
        return item;
    }

    // Builds a window button with a normal, a hover and a pressed image (mThird); the mask chooses
    // the window state in which it is laid out.
    static TitleItem Button(int id, int slot, _byte mask)
    {
        TitleItem item;
        item.mId = id;
        item.mSlot = static_cast<_word>(slot);
        item.mNormal = LoadSkinImage(u"BTN_N.PNG");
        item.mHover = LoadSkinImage(u"BTN_H.PNG");
        item.mThird = LoadSkinImage(u"BTN_P.PNG");
        item.mMask = mask;
        return item;
    }

    // The message as the system sends it: a screen position. The pointer
    // really goes there first, so that the system's own view of where it is
    // (mouse-leave tracking) agrees with the message.
    static LRESULT SendAt(HWND window, UINT message, const RECT& windowRect, int x, int y, WPARAM hit = HTCAPTION)
    {
        ::SetCursorPos(windowRect.left + x, windowRect.top + y);
        // MAKELPARAM packs x and y into 16 bits each, as WM_NC* messages carry them. The hit code
        // defaults to HTCAPTION, the answer the title band gives for its items.
        return ::SendMessageW(window, message, hit, MAKELPARAM(windowRect.left + x, windowRect.top + y));
    }

    static POINT Centre(const TitleItem& item)
    {
        // Integer halves: an item from 154 to 172 gives x = 163, well inside it and away from the
        // left edge, which does not count as inside.
        return POINT{(item.mRect.left + item.mRect.right) / 2, (item.mRect.top + item.mRect.bottom) / 2};
    }

    // What the whole window shows once its drawing has run.
    static DibSurface Capture(HWND window)
    {
        // Drains first, so that paints queued by earlier messages have run before the capture is
        // taken.
        DrainMessages();
        return CaptureWindow(window);
    }

    // The maximised state as the title bar reads it (IsZoomed is the style
    // bit); the window keeps its place, since a display without a window
    // manager does not maximise windows. The frame is computed anew.
    static void MarkMaximised(HWND window, bool maximised)
    {
        LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
        // Only WS_MAXIMIZE changes; the window keeps its position and size.
        style = maximised ? (style | WS_MAXIMIZE) : (style & ~static_cast<LONG_PTR>(WS_MAXIMIZE));
        ::SetWindowLongPtrW(window, GWL_STYLE, style);
        ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // SWP_FRAMECHANGED has the system recompute the frame. The drain and repaint then refresh
        // the item rectangles for the new state before the caller reads them, as Show does.
        DrainMessages();
        RepaintTitleBar(window);
    }

    static DWORD Rgb(DWORD pixel)
    {
        // Captures can carry alpha in the top byte, so colour checks compare only red, green and
        // blue.
        return pixel & 0xFFFFFF;
    }

    // Commands in the order the callback set in SetUp received them.
    std::vector<Command> mCommands;
};

TEST_F(TitleBarTest, ClientAreaStartsBelowTheTitleAndInsideTheBorder)
{
    HWND window = Show();
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    // Normal state: the client area is inset by the border on the left, right and bottom, and by
    // border plus bar (2 + 60 = 62) at the top.
    EXPECT_EQ(origin.x - outer.left, kBorder);
    EXPECT_EQ(origin.y - outer.top, kBorder + kBarHeight);
    EXPECT_EQ(outer.right - (origin.x + client.right), kBorder);
    EXPECT_EQ(outer.bottom - (origin.y + client.bottom), kBorder);

    // Maximised, the frame hangs off screen and the title is H high below it.
    MarkMaximised(window, true);
    ASSERT_TRUE(::IsZoomed(window));
    ::GetWindowRect(window, &outer);
    origin = POINT{0, 0};
    ::ClientToScreen(window, &origin);
    // The top inset is now the system frame height plus the bar; the window's own border no longer
    // counts.
    EXPECT_EQ(origin.y - outer.top, ::GetSystemMetrics(SM_CYFRAME) + kBarHeight);
    EXPECT_EQ(origin.x - outer.left, ::GetSystemMetrics(SM_CXFRAME));
}

TEST_F(TitleBarTest, PaintDrawsBorderStripIconAndFirstLeftItemWhereTheMarginsSay)
{
    // Slot 1 in the left group with no text, so its rect is just the 18 by 18 image.
    InsertTitleItem(GetTitleBarItems().mLeft, Item(5, 1, u"MENU_N.PNG"));
    HWND window = Show();
    const TitleItem& first = GetTitleBarItems().mLeft[0];
    // Margins (24, 150, 97, 2) with a border of 2: x = 2 + 150 + 2, y = 2 + 24.
    EXPECT_EQ(first.mRect.left, 154);
    EXPECT_EQ(first.mRect.top, 26);
    // The image is 18 pixels square, so right = 172 and bottom = 44.
    EXPECT_EQ(first.mRect.right, 154 + 18);
    EXPECT_EQ(first.mRect.bottom, 26 + 18);

    const DibSurface shot = Capture(window);
    EXPECT_EQ(Rgb(shot.PixelAt(0, 0)), 0x0000FFu) << "border";
    EXPECT_EQ(Rgb(shot.PixelAt(1, 100)), 0x0000FFu) << "left border";
    EXPECT_EQ(Rgb(shot.PixelAt(shot.Width() - 1, 100)), 0x0000FFu) << "right border";
    EXPECT_EQ(Rgb(shot.PixelAt(kBorder + 20, kBorder + 20)), 0xB03030u) << "left slice";
    // Sampled at 2 + 4 + 5 = 11 on both axes, a point the test expects inside the icon.
    EXPECT_EQ(Rgb(shot.PixelAt(kBorder + 4 + 5, kBorder + 4 + 5)), 0xF0F000u) << "icon";
    EXPECT_EQ(Rgb(shot.PixelAt(shot.Width() - kBorder - 5, kBorder + 3)), 0x3030B0u) << "right slice";
    // (160, 30) lies inside the first item, whose rect runs from (154, 26) to (172, 44).
    EXPECT_EQ(Rgb(shot.PixelAt(160, 30)), 0xC08020u) << "item image";
    // mPaints counts whole-title paints; Show causes at least one.
    EXPECT_GE(GetTitleBarCounters().mPaints, 1);
}

TEST_F(TitleBarTest, WindowButtonsRunRightToLeftWithMaximiseOrRestoreByState)
{
    TitleItemGroup& buttons = GetTitleBarItems().mButtons;
    // Inserted out of order: the group sorts by slot.
    InsertTitleItem(buttons, Button(1011, 4, kTitleItemAlways));
    InsertTitleItem(buttons, Button(1009, 2, kTitleItemWhenMaximised));
    InsertTitleItem(buttons, Button(1007, 1, kTitleItemAlways));
    InsertTitleItem(buttons, Button(1010, 3, kTitleItemAlways));
    InsertTitleItem(buttons, Button(1008, 2, kTitleItemWhenNormal));
    HWND window = Show();

    // Looks a button up by id. A missing id returns a static default item, so the reference stays
    // valid and the checks fail instead of crashing.
    auto find = [&](int id) -> const TitleItem& {
        for (const TitleItem& item : buttons)
            if (item.mId == id)
                return item;
        static TitleItem none;
        return none;
    };
    RECT outer{};
    ::GetWindowRect(window, &outer);
    const int width = outer.right - outer.left;
    // Normal: close at the right edge (inside the border, after the gap),
    // then maximise, minimise, tray; restore not drawn.
    EXPECT_EQ(find(1007).mRect.right, width - kBorder - 2);
    EXPECT_EQ(find(1007).mRect.top, kBorder);
    // Each later slot ends one gap left of the previous button's left edge: 1008 in slot 2, then
    // 1010, then 1011.
    EXPECT_EQ(find(1008).mRect.right, find(1007).mRect.left - 2);
    EXPECT_EQ(find(1010).mRect.right, find(1008).mRect.left - 2);
    EXPECT_EQ(find(1011).mRect.right, find(1010).mRect.left - 2);
    // kTitleItemNowhere marks a button that was not laid out; 1009 shows only when maximised.
    EXPECT_EQ(find(1009).mRect.left, kTitleItemNowhere);

    MarkMaximised(window, true);
    // Maximised, the roles swap: 1008 is gone, 1009 takes slot 2, and 1010 lines up against it.
    EXPECT_EQ(find(1008).mRect.left, kTitleItemNowhere);
    EXPECT_EQ(find(1009).mRect.right, find(1007).mRect.left - 2);
    EXPECT_EQ(find(1010).mRect.right, find(1009).mRect.left - 2);
    // Maximised, the strip starts at the system caption's top, with no border.
    TITLEBARINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(::GetTitleBarInfo(window, &info));
    ::GetWindowRect(window, &outer);
    // edge is the distance from the window's top to the system caption. Maximised, it replaces the
    // border as the inset from the top and, below, from the right.
    const int edge = info.rcTitleBar.top - outer.top;
    EXPECT_EQ(find(1007).mRect.top, edge);
    // The same edge is used horizontally: right = width - edge - 2.
    EXPECT_EQ(find(1007).mRect.right, outer.right - outer.left - edge - 2);
}

TEST_F(TitleBarTest, RightItemsRunRightToLeftBySlotAndTextWidensAnItem)
{
    TitleItemGroup& right = GetTitleBarItems().mRight;
    // Five items inserted out of slot order; the group keeps them sorted by slot, as expectedIds
    // shows.
    for (int slot : {6, 2, 7, 1, 3})
        InsertTitleItem(right, Item(100 + slot, slot, u"MENU_N.PNG"));
    // Slot 9 puts the text item last, which makes it the leftmost of the right group.
    TitleItem withText = Item(200, 9, u"MENU_N.PNG", u"Server");
    withText.mTextBackground = LoadSkinImage(u"TEXT_BG.PNG");
    InsertTitleItem(right, std::move(withText));
    HWND window = Show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    const int width = outer.right - outer.left;

    ASSERT_EQ(right.size(), 6u);
    const int expectedIds[] = {101, 102, 103, 106, 107, 200};
    // Right items start at the right margin: the first ends at width - 97 - 2 - 2, and each later
    // one ends a gap left of the one before.
    int previousLeft = width - 97 - kBorder;
    for (size_t i = 0; i < right.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(right[i].mId, expectedIds[i]);
        EXPECT_EQ(right[i].mRect.right, previousLeft - 2);
        // All right items share the top margin, 2 + 24 = 26.
        EXPECT_EQ(right[i].mRect.top, kBorder + 24);
        previousLeft = right[i].mRect.left;
    }
    // The text part is its measured width plus 15; the background shows there.
    const TitleItem& text = right[5];
    // Text widens the item beyond its 18-pixel image by at least 15 plus the measured text.
    EXPECT_GT(text.mRect.right - text.mRect.left, 18 + 15);
    const DibSurface shot = Capture(window);
    // One pixel right of the image and one below the top lies the text background, not the item
    // image.
    EXPECT_EQ(Rgb(shot.PixelAt(text.mRect.left + 18 + 1, text.mRect.top + 1)), 0x402060u);
}

TEST_F(TitleBarTest, HiddenItemIsNeitherDrawnNorClickableUntilShown)
{
    TitleBarItems& items = GetTitleBarItems();
    // Slot 1 but hidden: the item stays in the group but gets no rect, so the visible slot-2 item
    // is laid out first, at x = 154.
    InsertTitleItem(items.mLeft, Item(1012, 1, u"MENU_N.PNG", u"", kTitleItemHidden));
    InsertTitleItem(items.mLeft, Item(7, 2, u"MENU_N.PNG"));
    HWND window = Show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_EQ(items.mLeft[0].mRect.left, kTitleItemNowhere);
    // The visible item takes the first place.
    EXPECT_EQ(items.mLeft[1].mRect.left, 154);
    // (160, 30) is inside the slot-2 item, so the press reports id 7 and not the hidden item.
    SendAt(window, WM_NCLBUTTONDOWN, outer, 160, 30);
    ASSERT_EQ(mCommands.size(), 1u);
    EXPECT_EQ(mCommands[0].mId, 7);

    // The arguments are id, address, text and mask. Showing the item with kTitleItemAlways and
    // repainting puts it back at x = 154, ahead of item 7.
    EXPECT_TRUE(SetTitleItem(1012, u"http://chat/", u"", kTitleItemAlways));
    RepaintTitleBar(window);
    EXPECT_EQ(items.mLeft[0].mRect.left, 154);
    SendAt(window, WM_NCLBUTTONDOWN, outer, 160, 30);
    ASSERT_EQ(mCommands.size(), 2u);
    EXPECT_EQ(mCommands[1].mId, 1012);
    EXPECT_EQ(mCommands[1].mUrl, u"http://chat/");
    EXPECT_TRUE(mCommands[1].mText.empty());

    RECT screen{};
    // GetTitleItemRect answers in screen coordinates: the window origin plus the layout rect, e.g.
    // outer.left + 154.
    ASSERT_TRUE(GetTitleItemRect(1012, &screen));
    EXPECT_EQ(screen.left, outer.left + 154);
    EXPECT_EQ(screen.top, outer.top + 26);
    // An unknown id gives false.
    EXPECT_FALSE(GetTitleItemRect(4242, &screen));
}

TEST_F(TitleBarTest, SetTitleItemChangesTextAddressAndMaskAndRefusesBadMasks)
{
    TitleBarItems& items = GetTitleBarItems();
    InsertTitleItem(items.mLeft, Item(1015, 1, u"MENU_N.PNG", u"old", kTitleItemHidden));
    // The same id in all three groups, all hidden, to see which groups SetTitleItem changes.
    InsertTitleItem(items.mRight, Item(1015, 1, u"MENU_N.PNG", u"old", kTitleItemHidden));
    InsertTitleItem(items.mButtons, Button(1015, 1, kTitleItemHidden));
    items.mLeft[0].mUrl = u"keep";

    // An empty address leaves the earlier one, as the mUrl check below shows, while text and mask
    // change in both menu groups.
    EXPECT_TRUE(SetTitleItem(1015, u"", u"Player", kTitleItemAlways));
    for (const TitleItem* item : {&items.mLeft[0], &items.mRight[0]})
    {
        EXPECT_EQ(item->mText, u"Player");
        EXPECT_EQ(item->mMask, kTitleItemAlways);
    }
    EXPECT_EQ(items.mLeft[0].mUrl, u"keep");
    // Window buttons are not menu items.
    EXPECT_EQ(items.mButtons[0].mMask, kTitleItemHidden);

    LogCapture log;
    // Masks outside 0 to 255 (the item stores a _byte) are refused and change nothing, the text
    // included; the log names the value, e.g. 256.
    for (int bad : {-1, 256, 100000})
        EXPECT_FALSE(SetTitleItem(1015, u"x", u"y", bad)) << bad;
    EXPECT_EQ(items.mLeft[0].mText, u"Player");
    EXPECT_NE(log.DebugText().find(u"mask 256 is out of range"), std::u16string::npos);
    // No item has id 999, so nothing changes and the call fails.
    EXPECT_FALSE(SetTitleItem(999, u"", u"", kTitleItemAlways));
}

TEST_F(TitleBarTest, HoverRedrawsOneItemPerChangeAndClicksActOnPress)
{
    TitleBarItems& items = GetTitleBarItems();
    TitleItem a = Item(11, 1, u"MENU_N.PNG");
    a.mUrl = u"http://a/";
    InsertTitleItem(items.mLeft, std::move(a));
    InsertTitleItem(items.mLeft, Item(12, 2, u"MENU_N.PNG"));
    HWND window = Show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    TitleItem& first = items.mLeft[0];
    TitleItem& second = items.mLeft[1];
    TitleBarCounters& counters = GetTitleBarCounters();
    // Centres of both items, computed once from the layout made in Show.
    const POINT p1 = Centre(first), p2 = Centre(second);

    // mItemRedraws counts single-item redraws: entering an item draws it once, in hover.
    SendAt(window, WM_NCMOUSEMOVE, outer, p1.x, p1.y);
    EXPECT_EQ(counters.mItemRedraws, 1);
    EXPECT_EQ(first.mState, kTitleItemHover);
    EXPECT_EQ(Rgb(Capture(window).PixelAt(p1.x, p1.y)), 0x20C0C0u) << "hover image";
    // A move inside the same item changes no state, so nothing is redrawn.
    SendAt(window, WM_NCMOUSEMOVE, outer, p1.x + 1, p1.y);
    EXPECT_EQ(counters.mItemRedraws, 1) << "no redraw while on the same item";
    // To the next item: the first back to normal, the second in hover, in one message.
    SendAt(window, WM_NCMOUSEMOVE, outer, p2.x, p2.y);
    // Moving straight to the second item redraws two items, 1 + 2 = 3: the first back to normal
    // and the second in hover.
    EXPECT_EQ(counters.mItemRedraws, 3);
    EXPECT_EQ(first.mState, kTitleItemNormal);
    EXPECT_EQ(second.mState, kTitleItemHover);
    const DibSurface shot = Capture(window);
    EXPECT_EQ(Rgb(shot.PixelAt(p1.x, p1.y)), 0xC08020u);
    EXPECT_EQ(Rgb(shot.PixelAt(p2.x, p2.y)), 0x20C0C0u);
    ::SetCursorPos(0, 0);
    ::SendMessageW(window, WM_NCMOUSELEAVE, 0, 0);
    // The pointer is moved off first so the system's tracking agrees. Leaving redraws the hovered
    // item back to normal, 3 + 1 = 4.
    EXPECT_EQ(counters.mItemRedraws, 4);
    EXPECT_EQ(second.mState, kTitleItemNormal);

    // The press runs the command (once); the release does not.
    EXPECT_EQ(SendAt(window, WM_NCLBUTTONDOWN, outer, p1.x, p1.y), 0);
    // The release at the same point adds nothing; only the press ran item 11, with its address.
    SendAt(window, WM_NCLBUTTONUP, outer, p1.x, p1.y);
    ASSERT_EQ(mCommands.size(), 1u);
    EXPECT_EQ(mCommands[0].mId, 11);
    EXPECT_EQ(mCommands[0].mUrl, u"http://a/");
    // The edge of an item is not inside it. (HTNOWHERE: on the caption the
    // system would start dragging the window.)
    SendAt(window, WM_NCLBUTTONDOWN, outer, first.mRect.left, p1.y, HTNOWHERE);
    // A press at x = mRect.left counts as outside the item, so there is no second command.
    EXPECT_EQ(mCommands.size(), 1u);
}

TEST_F(TitleBarTest, TheWholeTitleBandAnswersAsTitleSoPressesOnItemsArrive)
{
    TitleBarItems& items = GetTitleBarItems();
    InsertTitleItem(items.mLeft, Item(11, 1, u"MENU_N.PNG"));
    HWND window = Show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    const POINT centre = Centre(items.mLeft[0]);
    // Sends the hit test the way the system would, turning window-relative points into screen
    // coordinates.
    const auto hitAt = [&](int x, int y) {
        return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(outer.left + x, outer.top + y));
    };
    // Items lie below the system's own caption height; the system passes a
    // press on to the window only where the hit test finds something.
    EXPECT_EQ(hitAt(centre.x, centre.y), HTCAPTION);
    // origin.y - outer.top - 1 is row 61, the last row of the 62-pixel band of border and bar.
    EXPECT_EQ(hitAt(outer.right - outer.left - 60, origin.y - outer.top - 1), HTCAPTION) << "last row of the band";
    // Five rows into the client area, the answer is the client's.
    EXPECT_EQ(hitAt(centre.x, origin.y - outer.top + 5), HTCLIENT);
    // The window's own border keeps its answer.
    EXPECT_NE(hitAt(0, outer.bottom - outer.top - 1), HTCAPTION);
}

TEST_F(TitleBarTest, InactiveNcActivateAnswersWithoutPainting)
{
    HWND window = Show();
    TitleBarCounters& counters = GetTitleBarCounters();
    const int before = counters.mPaints;
    // Going inactive answers 1 and does not repaint the title.
    EXPECT_EQ(::SendMessageW(window, WM_NCACTIVATE, FALSE, 0), 1);
    EXPECT_EQ(counters.mPaints, before);
    // Going active answers 1 and repaints once; WM_NCPAINT answers 0 and repaints again, so the
    // count rises by one per message.
    EXPECT_EQ(::SendMessageW(window, WM_NCACTIVATE, TRUE, 0), 1);
    EXPECT_EQ(counters.mPaints, before + 1);
    EXPECT_EQ(::SendMessageW(window, WM_NCPAINT, 1, 0), 0);
    EXPECT_EQ(counters.mPaints, before + 2);
}

TEST_F(TitleBarTest, DoubleClickMaximisesFromTheTitleAndRestoresButNotFromBelow)
{
    std::vector<WPARAM> asked;
    // Records each system command, keeping only the command bits, because the low four bits of
    // wParam are for the system's own use. The hook returns false for every message.
    GetMainWindow().mMessageHook = [&](HWND, UINT message, WPARAM wparam, LPARAM) {
        if (message == WM_SYSCOMMAND)
            asked.push_back(wparam & 0xFFF0);
        return false;
    };
    HWND window = Show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    // The bottom border and the client-side part of the title: nothing happens.
    EXPECT_EQ(SendAt(window, WM_NCLBUTTONDBLCLK, outer, 100, outer.bottom - outer.top - 1, HTBOTTOM), 0);
    // Row 27 is one below the title line (border 2 + offset 24) and lies on the item row, so no
    // command is asked for.
    EXPECT_EQ(SendAt(window, WM_NCLBUTTONDBLCLK, outer, 100, kBorder + 24 + 1), 0);
    EXPECT_TRUE(asked.empty());
    // The title line is at most the border plus the top offset (2 + 24).
    EXPECT_EQ(SendAt(window, WM_NCLBUTTONDBLCLK, outer, 100, kBorder + 24), 0);
    ASSERT_EQ(asked.size(), 1u);
    // Row 26 still belongs to the title line: in the normal state a double click asks for
    // SC_MAXIMIZE.
    EXPECT_EQ(asked[0], static_cast<WPARAM>(SC_MAXIMIZE));

    MarkMaximised(window, true);
    ::GetWindowRect(window, &outer);
    // Maximised, a double click at row 5 asks for SC_RESTORE instead.
    SendAt(window, WM_NCLBUTTONDBLCLK, outer, 100, 5);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], static_cast<WPARAM>(SC_RESTORE));
}

TEST_F(TitleBarTest, FlashingAlternatesEveryHalfSecondAndStopRestoresTheItem)
{
    TitleItem im = Item(1012, 1, u"MENU_N.PNG", u"VIP");
    im.mTextBackground = LoadSkinImage(u"TEXT_BG.PNG");
    InsertTitleItem(GetTitleBarItems().mRight, std::move(im));
    HWND window = Show();
    const TitleItem& item = GetTitleBarItems().mRight[0];
    // A point 9 pixels into the item's 18-pixel image, which the text background covers during a
    // covered phase.
    const POINT image = POINT{item.mRect.left + 9, item.mRect.top + 9};
    TitleBarCounters& counters = GetTitleBarCounters();

    StartItemFlash(1012);
    // StepItemFlash takes the time as an argument, so a fixed start time lets the test run without
    // real waiting.
    const DWORD t0 = 100000;
    StepItemFlash(t0); // starts the phase clock
    // 499 ms after the clock started is still inside the first phase.
    StepItemFlash(t0 + 499);
    EXPECT_EQ(counters.mFlashPhases, 0);
    // At 500 ms the phase turns, and this first change covers the item.
    StepItemFlash(t0 + 500);
    EXPECT_EQ(counters.mFlashPhases, 1);
    EXPECT_TRUE(counters.mFlashCovered);
    EXPECT_EQ(Rgb(Capture(window).PixelAt(image.x, image.y)), 0x402060u) << "covered by the text background";
    StepItemFlash(t0 + 600); // the clock starts again
    StepItemFlash(t0 + 1099);
    EXPECT_EQ(counters.mFlashPhases, 1);
    // 1100 is 500 ms after the restart at 600. This second change shows the image again.
    StepItemFlash(t0 + 1100);
    EXPECT_EQ(counters.mFlashPhases, 2);
    EXPECT_FALSE(counters.mFlashCovered);
    EXPECT_EQ(Rgb(Capture(window).PixelAt(image.x, image.y)), 0xC08020u) << "shown";
    StepItemFlash(t0 + 1200);
    // The clock restarts at 1200 and the phase changes at 1700; this third phase covers the item
    // again.
    StepItemFlash(t0 + 1700);
    ASSERT_TRUE(counters.mFlashCovered);
    // Stopping while covered draws the item once more.
    const int redraws = counters.mItemRedraws;
    // Stopping while covered redraws the item once, so its image is visible again.
    StopItemFlash();
    EXPECT_EQ(counters.mItemRedraws, redraws + 1);
    EXPECT_EQ(Rgb(Capture(window).PixelAt(image.x, image.y)), 0xC08020u);
    StepItemFlash(t0 + 5000);
    StepItemFlash(t0 + 9000);
    // Steps after the stop change no phase, so the count stays at 3.
    EXPECT_EQ(counters.mFlashPhases, 3) << "stopped";
}

TEST_F(TitleBarTest, ScreenshotsOfBothModes)
{
    TitleBarItems& items = GetTitleBarItems();
    // CJK and Latin text with text backgrounds in both item groups, plus buttons that swap between
    // states, so the saved images show the layout in both modes.
    TitleItem game = Item(1000, 1, u"MENU_N.PNG", u"开始游戏");
    game.mTextBackground = LoadSkinImage(u"TEXT_BG.PNG");
    InsertTitleItem(items.mLeft, std::move(game));
    TitleItem home = Item(3, 2, u"MENU_N.PNG", u"Home");
    home.mTextBackground = LoadSkinImage(u"TEXT_BG.PNG");
    InsertTitleItem(items.mLeft, std::move(home));
    TitleItem server = Item(1014, 1, u"MENU_N.PNG", u"双线一区");
    server.mTextBackground = LoadSkinImage(u"TEXT_BG.PNG");
    InsertTitleItem(items.mRight, std::move(server));
    InsertTitleItem(items.mButtons, Button(1007, 1, kTitleItemAlways));
    InsertTitleItem(items.mButtons, Button(1008, 2, kTitleItemWhenNormal));
    InsertTitleItem(items.mButtons, Button(1009, 2, kTitleItemWhenMaximised));
    InsertTitleItem(items.mButtons, Button(1010, 3, kTitleItemAlways));
    HWND window = Show(900, 300);
    // Saves the normal state and then the maximised one, for a person to look at.
    EXPECT_TRUE(SaveSurfacePng(Capture(window), u"titlebar-normal"));
    MarkMaximised(window, true);
    EXPECT_TRUE(SaveSurfacePng(Capture(window), u"titlebar-maximised"));
}

} // namespace
} // namespace Testing
} // namespace Nimbo
