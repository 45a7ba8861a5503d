// The self-update chain as the launcher wires it: the settings from the
// deployment, the mode step of the start-up sequence, and the script's
// update methods. Windows only, UI thread only.
#pragma once

namespace Nimbo
{

class IScriptManager;
struct ScriptObject;

// Installs the mode step (update check, copy step or delete step by `mode`;
// it hands the deployment's signer names to the update chain first) and the
// installer download into "hall.exe" with its poll.
void InstallUpdateHandlers();
// The mode step itself: the update check in the normal mode, the copy or
// the delete step with `modePath` in the other two.
void RunModeStep();

// Script methods: checkMC(executable address, digest address) stores both
// only when neither is empty or "nil"; copyTo(path) and deleteFile(path) set
// the mode and the path (blanks at both ends removed); reportChannel(address)
// stores the address unless it is empty or "nil".
int CheckMcMethod(IScriptManager& manager, ScriptObject* object);
int CopyToMethod(IScriptManager& manager, ScriptObject* object);
int DeleteFileMethod(IScriptManager& manager, ScriptObject* object);
int ReportChannelMethod(IScriptManager& manager, ScriptObject* object);

} // namespace Nimbo
