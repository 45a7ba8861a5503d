// The custom title bar's items as the launcher script records them: menu
// items on the left and on the right, and the window buttons at the right
// end. The title bar draws and hit-tests them; the script API only records.
// Windows only, UI thread only.
#pragma once

#include <vector>

#include "ui/SkinImage.h"

#include "Common/WideString.h"

namespace Nimbo
{

// When an item is shown.
enum TitleBarMask : _byte
{
    kTitleItemHidden = 0,          // until the program shows it
    kTitleItemWhenMaximised = 253, // restore button
    kTitleItemWhenNormal = 254,    // maximise button
    kTitleItemAlways = 255,
};

struct TitleBarItem
{
    int mId = 0;
    int mOrder = 0;
    SkinImagePtr mNormal, mHover, mPressed;
    WideString mUrl;
    _byte mMask = kTitleItemAlways;
    WideString mCaption;
    int mCaptionOffset = 0;
    // Drawn while the item flashes.
    SkinImagePtr mHighlight, mHighlight2;
};

struct TitleBarItems
{
    std::vector<TitleBarItem> mLeft;
    std::vector<TitleBarItem> mRight;
    // Sorted by order key, ascending.
    std::vector<TitleBarItem> mButtons;

    // Measured inside the border: the items' top offset, the left items'
    // starting x, the right items' distance from the right edge, the gap.
    int mTop = 0, mLeftStart = 0, mRightEnd = 0, mGap = 0;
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
