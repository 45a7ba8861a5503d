// The scripts' `print` and `_info`: one native function under both names.
// Every argument is read as text, the texts are joined with ", " and the
// line goes to the trace channel.
#pragma once

#include "Script/IScriptManager.h"

namespace Nimbo
{

int ScriptPrint(IScriptManager& manager, ScriptObject* self);
// Registers ScriptPrint as the globals `print` and `_info` (no class open).
void RegisterPrintFunctions(IScriptManager& manager);

} // namespace Nimbo
