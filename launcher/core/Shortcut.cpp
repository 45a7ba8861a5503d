/*
 * Keeps a process-wide switch that decides whether desktop links may be written, builds the link
 * path from a name or the app name, and writes a link to a given target. The script method turns
 * the switch on and writes a link to the running module at once. Later calls to
 * RefreshDesktopShortcut from elsewhere write links only while the switch stays on.
 */
#include "core/Shortcut.h"

#include <atomic>

#include "core/LauncherState.h"
#include "core/StartupServices.h"

#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"
#include "Platform/win32/Shell.h"
#include "Platform/win32/WindowsSystem.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

// Atomic because it is written on the UI thread and read by the migration worker; it starts off,
// and only SetShortcutCreation changes it.
std::atomic<bool> sShortcutCreation{false};

} // namespace

void SetShortcutCreation(bool on)
{
    sShortcutCreation = on;
}

bool IsShortcutCreationOn()
{
    return sShortcutCreation;
}

WideString DesktopShortcutPath(const _char* name)
{
    // A null or empty name falls back to the app name; otherwise only the file name without folder
    // and extension is kept, e.g. "C:\games\Nimbo.exe" gives "Nimbo.lnk" on the desktop.
    WideString linkName =
        name != _null && name[0] != 0 ? StringFormatter::GetFileName(name, false, false) : GetLauncherState().mAppName;
    const WideString desktop = GetSpecialFolder(SpecialFolder::Desktop);
    if (desktop.IsEmpty())
        return WideString();
    return StringFormatter::FormatString(u"%ls\\%ls.lnk", desktop.Text(), linkName.Text());
}

bool RefreshDesktopShortcut(const _char* name, const _char* target)
{
    // With the switch off or no target, nothing is written and false is returned before any path
    // is built.
    if (!IsShortcutCreationOn() || target == _null || target[0] == 0)
        return false;
    const WideString link = DesktopShortcutPath(name);
    if (link.IsEmpty())
        return false;
    const WideString data = GetDataDirectory();
    if (CreateShortcut(target, data.Text(), link.Text(), u"", u"", target))
        return true;
    Trace(u"[MC] The shortcut %ls could not be written", link.Text());
    return false;
}

bool CreateShortcutNow(const _char* name)
{
    SetShortcutCreation(true);
    const WideString self = GetModulePath();
    return RefreshDesktopShortcut(name, self.Text());
}

int ScriptCreateShortcut(IScriptManager& manager, ScriptObject*)
{
    // The result of the write is not passed on; the script gets kNoScriptResult, and a null first
    // argument becomes an empty name, so the app name is used.
    return GuardScriptBoundary("createShortcut", kNoScriptResult, [&manager] {
        const _char* name = manager.GetArgString(0);
        CreateShortcutNow(name != _null ? name : u"");
        return kNoScriptResult;
    });
}

} // namespace Nimbo
