// Desktop shortcuts to the launcher. Shortcut creation is off until a script
// calls `createShortcut`; from then on the refreshes of the start-up services
// and the shortcut menu command write links too. Windows only; the switch is
// set on the UI thread and read by the migration worker while the UI thread
// waits for it.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

class IScriptManager;
class ScriptObject;

void SetShortcutCreation(bool on);
bool IsShortcutCreationOn();

// <desktop>\<link name>.lnk, the link name being `name` without folder and
// extension, or `appName` when `name` is empty. "" when the desktop folder is
// unknown.
WideString DesktopShortcutPath(const _char* name);

// When shortcut creation is on: the desktop link `name` (see above) to
// `target`, with the data directory as working folder, no arguments, no
// description and the target's icon. True when the link was written.
bool RefreshDesktopShortcut(const _char* name, const _char* target);

// `createShortcut`: switches shortcut creation on and writes the link `name`
// to the running executable now.
bool CreateShortcutNow(const _char* name);

// The script method "createShortcut"(name).
int ScriptCreateShortcut(IScriptManager& manager, ScriptObject* self);

} // namespace Nimbo
