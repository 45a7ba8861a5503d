// The web windows as the launcher wires them: the page bridge's connections
// to the launcher state, the game host and the exit question; the main
// window's share of the pages (sizing, the video window beside it, the
// game's commands, log-off); the launcher window's first navigation; the
// chat window's boss-key hooks. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include "Common/WideString.h"

namespace Nimbo
{

// Installs the web share of the handlers; after InstallGameHandlers, whose
// message and sizing seams it extends.
void InstallWebHandlers();

// The game parameters a game page declared, handed to the game host: the
// report or plug-in request, the loader source (the local loader when the
// launcher has one), the size hint and the param* pairs.
struct GameParamsRead;
void StartGameFromPage(const GameParamsRead& read);

// Closes every web window: the pages, the chat and video windows.
void CloseWebWindows();

// The message pump's hook for browser accelerators (the message is
// dispatched normally afterwards in any case).
bool PreTranslateBrowserKeys(MSG& message);

} // namespace Nimbo
