// The game start as the launcher wires it: the loader settings from the
// deployment settings, the game host's idle work and messages, the game
// window's place inside the main window, and the script's loader methods.
// Windows only, UI thread only.
#pragma once

#include <windows.h>

namespace Nimbo
{

class IScriptManager;
struct ScriptObject;

// Hands the deployment's loader settings to the game host and installs the
// game's share of the main window's handlers (idle step, messages, sizing).
void InstallGameHandlers();

// The game window's rectangle inside `parent`'s client area, less the game
// margins.
RECT GameWindowRect(HWND parent);
// Creates (or re-prepares) the game window in `parent` at that rectangle.
HWND OpenGameWindow(HWND parent);
// Releases the game and destroys the game window.
void CloseGameWindow();

// The local loader's stage: the loader source from the local loader path,
// the install folder, and the texts startLoader stored as game parameters.
void PrepareLocalLoader();

// Refresh of a running game (the game window shown, the loader loaded): a
// local loader is torn down and started again, a logged-in page game is
// asked to refresh itself (message 1091). Carried out once until the next
// idle step. True when the game took the refresh.
bool RefreshRunningGame(bool loggedIn);

// MSG_TENCENT_SEND: `wparam` points to the game's record (two integers, two
// texts), passed to the platform client when both integers are non-zero.
void HandleTencentSend(WPARAM wparam);

// Script methods: setLoader(name, use), startLoader(name, p1 .. p9),
// setGameMargins(left, top, right, bottom).
int SetLoaderMethod(IScriptManager& manager, ScriptObject* object);
int StartLoaderMethod(IScriptManager& manager, ScriptObject* object);
int SetGameMarginsMethod(IScriptManager& manager, ScriptObject* object);
// createTencentClient(text) -> bool: the game platform's client.
int CreateTencentClientMethod(IScriptManager& manager, ScriptObject* object);

} // namespace Nimbo
