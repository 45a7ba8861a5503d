// The main window's command callback (native menu items and title-bar
// items: id, text, address) and the server change the server-switch frame
// asks for. Commands that belong to the web pages and the game go through
// LauncherSeams::mPageCommand. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include "Common/WideString.h"

namespace Nimbo
{

void RunMenuCommand(int id, const WideString& text, const WideString& url);

// MSG_CS: the server chosen in drop-down `listId` of frame `slot`. Another
// server than the current one is switched to at once; the current one only
// after the same-server question.
void ChangeServer(int slot, int listId);

// The exit request the core decides (frame 0, the main window, command 1007).
bool RequestExit(HWND owner, const WideString& exitUrl);

} // namespace Nimbo
