// The "_Launcher" methods that set up the web side and the game's data: the
// web-page start (startGame), the embedded web window of a frame
// (addWebWindow), the preloaded data pack, the page URL roles, opening an
// address outside the launcher (browse) and the chat and video window
// settings. Windows only, UI thread only.
#pragma once

#include <functional>

#include "Common/Types.h"

namespace Nimbo
{

class IScriptManager;
struct ScriptObject;
struct WebWindow;

// startGame(address): launcher mode 0; the main web stage opens the address.
int StartGameMethod(IScriptManager& manager, ScriptObject* object);
// addWebWindow(x, y, width, height, address, kind, force, frame): launcher
// mode 1 and a hidden web window in frame `frame` (0..6); the page is not
// navigated here.
int AddWebWindowMethod(IScriptManager& manager, ScriptObject* object);
// installPreloadPack(name) -> bool: copies or merges the pack folder `name`
// (relative to the current folder) into the data directory.
int InstallPreloadPackMethod(IScriptManager& manager, ScriptObject* object);

// setFrameURLs / setQuietURLs (up to four addresses; empty ones ignored).
int SetFrameUrlsMethod(IScriptManager& manager, ScriptObject* object);
int SetQuietUrlsMethod(IScriptManager& manager, ScriptObject* object);
// setExitURL / setLogoffURL / setKickFunc: stored only when not empty.
int SetExitUrlMethod(IScriptManager& manager, ScriptObject* object);
int SetLogoffUrlMethod(IScriptManager& manager, ScriptObject* object);
int SetKickFuncMethod(IScriptManager& manager, ScriptObject* object);
// browse(address): opens the address outside the launcher.
int BrowseMethod(IScriptManager& manager, ScriptObject* object);

// The chat (IM) and video window settings.
int SetImParamsMethod(IScriptManager& manager, ScriptObject* object);
int SetImTitleBgMethod(IScriptManager& manager, ScriptObject* object);
int SetImCloseButtonMethod(IScriptManager& manager, ScriptObject* object);
int SetVideoParamsMethod(IScriptManager& manager, ScriptObject* object);
int SetVideoTitleBgMethod(IScriptManager& manager, ScriptObject* object);
int SetVideoCloseButtonMethod(IScriptManager& manager, ScriptObject* object);

// Enters `window` in the main window's page list as the launcher's page (id
// -1): an entry that already holds the window takes that id, otherwise a
// new entry is appended.
void EnterLauncherPage(WebWindow* window);

// How browse reaches the shell; tests replace these. Defaults: OpenWithShell
// and ShellOpen of the platform layer.
struct BrowseShell
{
    std::function<bool(const _char* commandLine)> mOpenWithShell;
    std::function<bool(const _char* file, const _char* parameters)> mShellOpen;
};
BrowseShell& GetBrowseShell();

} // namespace Nimbo
