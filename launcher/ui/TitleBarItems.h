// The custom title bar's items as the launcher script records them: menu
// items on the left and on the right, and the window buttons at the right
// end, with the menu bar's margins, font and colours. TitleBar.h draws and
// hit-tests them. Windows only, UI thread only.
#pragma once

#include <vector>

#include "ui/SkinImage.h"

#include "Common/WideString.h"

namespace Nimbo
{

// When an item is shown: bit 0 while the main window is maximised, bit 1
// while it is not.
enum TitleBarMask : _byte
{
    kTitleItemHidden = 0,          // until the program shows it
    kTitleItemWhenMaximised = 253, // restore button
    kTitleItemWhenNormal = 254,    // maximise button
    kTitleItemAlways = 255,
};

// The layout modes an item's mask is tested against.
enum TitleBarMode : _byte
{
    kTitleModeMaximised = 1,
    kTitleModeNormal = 2,
};

// An item's look (the low four bits of its state).
enum TitleItemState : _byte
{
    kTitleItemNormal = 0,
    kTitleItemHover = 1,
};

// Where an item that is not drawn is kept: no point is ever inside it.
constexpr int kTitleItemNowhere = -100;

struct TitleItem
{
    int mId = 0;
    // Ordering key: smaller slots sit nearer the group's starting edge.
    _word mSlot = 0;
    _byte mState = kTitleItemNormal;
    // Normal, hover and a third image (kept for the script, never shown).
    SkinImagePtr mNormal, mHover, mThird;
    _byte mMask = kTitleItemAlways;
    WideString mUrl;
    WideString mText;
    // The text's distance from the item's top, in pixels.
    int mTextOffset = 0;
    // Stretched behind the text: normal and hover.
    SkinImagePtr mTextBackground, mTextBackgroundHover;
    // The last drawn rectangle in window coordinates.
    RECT mRect{kTitleItemNowhere, kTitleItemNowhere, kTitleItemNowhere, kTitleItemNowhere};

    bool ShownIn(_byte mode) const
    {
        return (mMask & mode) != 0;
    }
};

using TitleItemGroup = std::vector<TitleItem>;

// Adds `item` and keeps the group sorted by slot (an equal slot goes after
// the items already there).
void InsertTitleItem(TitleItemGroup& group, TitleItem item);

// The largest slot an item can have.
constexpr int kLastTitleItemSlot = 0xFFFF;

struct TitleBarItems
{
    TitleItemGroup mLeft;
    TitleItemGroup mRight;
    TitleItemGroup mButtons;

    // Measured inside the border: the items' top offset T, the left items'
    // start L, the right items' inset R, the gap G before every item.
    int mTop = 0, mLeftStart = 0, mRightEnd = 0, mGap = 0;
    WideString mFontFace = u"黑体";
    int mFontSize = 13;
    _dword mTextColour = 0xC6AA66;
    _dword mTextHoverColour = 0xE8B978;

    void Clear()
    {
        mLeft.clear();
        mRight.clear();
        mButtons.clear();
    }
};

TitleBarItems& GetTitleBarItems();

} // namespace Nimbo
