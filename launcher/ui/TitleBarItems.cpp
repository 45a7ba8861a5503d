/*
 * Keeps one shared set of title-bar item groups for the program's lifetime and inserts items into
 * a group in slot order.
 */
#include "ui/TitleBarItems.h"

#include <algorithm>

namespace Nimbo
{

TitleBarItems& GetTitleBarItems()
{
    static TitleBarItems sItems;
    return sItems;
}

void InsertTitleItem(TitleItemGroup& group, TitleItem item)
{
    // upper_bound gives the first item with a larger slot, so slot 3 added to slots 1, 3, 5 lands
    // after the existing 3.
    const auto place = std::upper_bound(group.begin(), group.end(), item.mSlot,
                                        [](_word slot, const TitleItem& other) { return slot < other.mSlot; });
    group.insert(place, std::move(item));
}

} // namespace Nimbo
