// The browser plug-ins as the launcher wires them: the deployment's plug-in
// names, installation at start, the offer at exit and the setup run behind
// the prompt's install button. Windows only, UI thread only.
#pragma once

namespace Nimbo
{

// Start-up: the plug-in settings, then NPAPI and ActiveX installed when absent.
void RegisterBrowserPlugins();
// Shutdown: with the exit agreed (exit state 1), a plug-in absent and the
// prompt frame (slot 4) there, shows the prompt and runs the launcher
// window's messages until a frame ends them.
void OfferMissingPlugins();
// MSG_SETUPPLUGIN: hides the prompt and starts the setup program ("-s") when
// a plug-in address is configured, else this program with "/regserver",
// elevated; then the notice frame (slot 5), or the end when there is none or
// the start failed.
void RunPluginSetup(int slot);

} // namespace Nimbo
