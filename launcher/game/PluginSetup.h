// The maker's browser plug-ins (an ActiveX control and an NPAPI plug-in):
// whether they are installed, installing and registering the copies the
// launcher carries, and running the setup program when the player agrees.
// Windows only, UI thread only.
#pragma once

#include <functional>

#include "Common/Memory.h"
#include "Common/WideString.h"

namespace Nimbo
{

// The setup program in the current (install) folder.
extern const _char kPluginSetupProgram[]; // "nimbosetup.exe"

// What a deployment names its plug-ins with (set by the launcher core).
struct PluginSettings
{
    WideString mClassIds[2]; // "{...}"
    WideString mTypeLibId;   // "{...}"
    WideString mPluginId;    // the NPAPI plug-in's identifier
    WideString mVendor;
};
const PluginSettings& GetPluginSettings();
void SetPluginSettings(const PluginSettings& settings);

// What the plug-in code asks of the system, replaceable by tests.
struct PluginHooks
{
    // The user's local application-data folder.
    std::function<WideString()> mLocalAppData;
    // The embedded copy `name` ("NIMBOGAMEOCX", "NIMBOGAMENPR"), unpacked;
    // false when the build carries none.
    std::function<bool(const _char* name, ByteBuffer& bytes)> mEmbeddedCopy;
};
PluginHooks& GetPluginHooks();
void ResetPluginHooks();

WideString InstalledControlPath(); // "<local app data>\Nimbo\nimbogame.ocx"
WideString InstalledNpapiPath();   // "<local app data>\Nimbo\npnimbogame.dll"

bool CheckActiveXPlugin();
bool CheckNpapiPlugin();
// Writes the embedded control and starts its registration (regsvr32, not
// waited for); nothing without an embedded copy.
void InstallActiveXPlugin();
// Writes the embedded NPAPI plug-in and its registry key.
void InstallNpapiPlugin();
// Start-up: NPAPI first, then ActiveX, each only when absent.
void InstallBrowserPlugins();

} // namespace Nimbo
