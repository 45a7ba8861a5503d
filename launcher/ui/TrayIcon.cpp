#include "ui/TrayIcon.h"

#include <shellapi.h>

#include "Common/Log.h"
#include "ui/LauncherMessages.h"

namespace Nimbo
{

namespace
{

// The structure as version 2 of the shell knows it (balloon fields, no GUID):
// 936 bytes in the 32-bit build.
constexpr DWORD kNotifyIconSize = NOTIFYICONDATAW_V2_SIZE;
static_assert(sizeof(void*) != 4 || kNotifyIconSize == 936, "version-2 NOTIFYICONDATAW is 936 bytes");

// Copies `tip` into the tip field, cut so that it always ends with a
// terminator and never with half a surrogate pair.
void CopyTip(WCHAR (&field)[128], const _char* tip)
{
    const int capacity = static_cast<int>(sizeof(field) / sizeof(field[0])) - 1;
    int length = 0;
    if (tip != nullptr)
        while (length < capacity && tip[length] != 0)
            ++length;
    if (length == capacity && tip[length] != 0 && tip[length - 1] >= 0xD800 && tip[length - 1] <= 0xDBFF)
        --length;
    for (int i = 0; i < length; ++i)
        field[i] = static_cast<WCHAR>(tip[i]);
    field[length] = 0;
}

NOTIFYICONDATAW IconRecord(HWND window)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = kNotifyIconSize;
    data.hWnd = window;
    data.uID = 0;
    return data;
}

} // namespace

bool AddTrayIcon(HWND window, const _char* tip)
{
    if (window == nullptr)
        return false;
    NOTIFYICONDATAW data = IconRecord(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kMsgTray;
    data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTrayIconResource));
    if (data.hIcon == nullptr)
        Trace(u"[MC] The executable has no icon %d; the tray icon has no image", kTrayIconResource);
    CopyTip(data.szTip, tip);
    return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

bool RemoveTrayIcon(HWND window)
{
    if (window == nullptr)
        return false;
    NOTIFYICONDATAW data = IconRecord(window);
    return ::Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
}

} // namespace Nimbo
