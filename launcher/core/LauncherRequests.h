// The server-information requests as the launcher wires them: the script's
// settings, the request for a game page, and the game stage's idle turn that
// reads the replies into the launcher's server list. Windows only, UI thread
// only.
#pragma once

#include "update/ServerInfo.h"

#include "Common/WideString.h"

namespace Nimbo
{

class IScriptManager;
struct ScriptObject;

// The settings of the script so far.
ServerInfoSettings CurrentServerInfoSettings();
// The game stage's share: replies read on every idle turn while a request
// address or a plug-in address is configured.
void InstallRequestHandlers();
// Starts the server-information request for the game page at `pageAddress`.
void RequestServerInfo(const WideString& pageAddress);

// Script methods: setInfoServer(template, id name, second id name, status
// key, success value, signature template), setupPlugin(address).
int SetInfoServerMethod(IScriptManager& manager, ScriptObject* object);
int SetupPluginMethod(IScriptManager& manager, ScriptObject* object);
// download(address, arguments, registry key): the installer download at
// start, stored only while HKEY_CURRENT_USER\<key> does not open.
int DownloadMethod(IScriptManager& manager, ScriptObject* object);

} // namespace Nimbo
