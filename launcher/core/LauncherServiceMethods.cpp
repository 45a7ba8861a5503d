/*
 * Script methods that read from or write to the system for the script, taking their arguments by
 * position. Each one either returns a string or returns no result.
 */
#include "core/LauncherServiceMethods.h"

#include "core/ScriptArguments.h"

#include "Common/IniReader.h"
#include "Common/Memory.h"
#include "Common/WideString.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/WindowsSystem.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

int GetIniValueMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString file = ArgumentText(manager, 0);
    ByteBuffer bytes;
    // An empty file name or an unreadable file returns an empty string instead of failing the
    // call.
    if (file.IsEmpty() || !ReadWholeFile(file.Text(), bytes))
        return manager.ReturnString(u"");
    const WideString value =
        ReadIniValue(bytes.Data(), bytes.Size(), ArgumentText(manager, 1), ArgumentText(manager, 2));
    return manager.ReturnString(value.Text());
}

int SetEnvironmentMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString name = ArgumentText(manager, 0);
    // An empty name is ignored. The value is passed on unchecked, so it may be empty.
    if (!name.IsEmpty())
        SetEnvironmentString(name.Text(), ArgumentText(manager, 1).Text());
    return kNoScriptResult;
}

int GetMacAddressMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = GetMACAddress();
    return manager.ReturnString(address.Text());
}

} // namespace Nimbo
