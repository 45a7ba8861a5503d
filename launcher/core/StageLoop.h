// The launcher's cycles after start-up: one stage for the launcher mode (the
// launcher window with its embedded page, a web page in the main window, or
// a local loader), then the game stage, then the clean-up that lets the next
// cycle start from a known state; and the commands behind the main window's
// menu and title-bar items that belong to the pages and the game. Each
// stage is one run of the message pump, ended by a quit message. Windows
// only, UI thread only.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

// Installs the loop as start-up's last step and the page commands.
void InstallStageLoop();

// Runs cycles until the exit state is non-zero.
void RunStageLoop();

// The stages, one call each per cycle.
void LauncherWindowStage();
void MainWebStage();
void LoaderStage();
void GameStage();
void EndCycle();

// Creates the main window from the launcher's settings (once; later calls
// return whether it exists).
bool EnsureMainWindow();

// Menu and title-bar commands of the pages and the game: 0 the system
// browser, 1000 the game, 1001 refresh, 1002 the shortcut, 1012 the chat
// window, any other id a web page.
void RunPageCommand(int id, const WideString& text, const WideString& url);

} // namespace Nimbo
