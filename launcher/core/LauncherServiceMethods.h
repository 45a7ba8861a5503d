// Script methods that answer from the system: INI values, the process
// environment and the network adapter's address. Windows only.
#pragma once

namespace Nimbo
{

class IScriptManager;
struct ScriptObject;

// getIniValue(file, section, key) -> string ("" when missing).
int GetIniValueMethod(IScriptManager& manager, ScriptObject* object);
// setEnvironment(name, value): inherited by every process started later.
int SetEnvironmentMethod(IScriptManager& manager, ScriptObject* object);
// getMACAddress() -> string.
int GetMacAddressMethod(IScriptManager& manager, ScriptObject* object);

} // namespace Nimbo
