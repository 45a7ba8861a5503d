#include "ui/TitleBarItems.h"

namespace Nimbo
{

TitleBarItems& GetTitleBarItems()
{
    static TitleBarItems sItems;
    return sItems;
}

} // namespace Nimbo
