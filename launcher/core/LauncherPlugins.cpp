/*
 * Links the deployment's plug-in identifiers to the plug-in installer and handles the three points
 * where the plug-ins matter: registration at start, the offer at exit and the setup run behind the
 * prompt. RegisterBrowserPlugins and OfferMissingPlugins both push the deployment's settings
 * through ApplyPluginSettings first, so the install and check calls use the current class ids,
 * type library, plug-in id and vendor. OfferMissingPlugins shows the prompt frame and pumps
 * messages. RunPluginSetup then either shows the notice frame or posts the quit message that ends
 * that message loop.
 */
#include "core/LauncherPlugins.h"

#include "Platform/win32/WindowsHeaders.h"

#include "core/DeploymentSettings.h"
#include "core/LauncherState.h"
#include "game/PluginSetup.h"
#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "update/SelfUpdate.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/win32/Shell.h"

namespace Nimbo
{

namespace
{

void ApplyPluginSettings()
{
    const DeploymentSettings& deployment = GetDeploymentSettings();
    PluginSettings settings;
    // Copies at most two class ids. With one id in the deployment, only mClassIds[0] is set and
    // mClassIds[1] keeps the value PluginSettings starts with.
    for (std::size_t i = 0; i < 2 && i < deployment.mPluginClassIds.size(); ++i)
        settings.mClassIds[i] = deployment.mPluginClassIds[i];
    settings.mTypeLibId = deployment.mPluginTypeLib;
    settings.mPluginId = deployment.mPluginId;
    settings.mVendor = deployment.mPluginVendor;
    SetPluginSettings(settings);
}

} // namespace

void RegisterBrowserPlugins()
{
    ApplyPluginSettings();
    InstallBrowserPlugins();
}

void OfferMissingPlugins()
{
    // Only an agreed exit leads to the offer. Any other exit state returns before any plug-in
    // check.
    if (GetLauncherState().mExitState != kExitConfirmed)
        return;
    FrameWindow* prompt = GetFrame(kPluginPromptFrame);
    if (prompt == _null)
        return;
    // The settings are applied again so the checks test the deployment's identifiers and not stale
    // ones.
    ApplyPluginSettings();
    // When both plug-ins are present there is nothing to offer and no frame is shown.
    if (CheckNpapiPlugin() && CheckActiveXPlugin())
        return;
    Trace(u"[MC] A browser plug-in is missing; offering its setup");
    ShowFrame(kPluginPromptFrame, 0, 0, true, u"", u"", 0);
    FrameWindow* launcher = GetFrame(kLauncherFrame);
    // Pumps the launcher frame's window when that frame still exists, else the prompt's own
    // window, until something ends the loop, such as the quit posted by RunPluginSetup.
    PumpMessages(launcher != _null ? launcher->mWindow : prompt->mWindow, {}, true);
}

void RunPluginSetup(int)
{
    FrameWindow* prompt = GetFrame(kPluginPromptFrame);
    if (prompt != _null)
        ::ShowWindow(prompt->mWindow, SW_HIDE);
    bool started = false;
    // A configured plug-in address selects the downloaded setup program. Without one, this
    // executable registers itself instead.
    if (!GetLauncherState().mPluginUrl.IsEmpty())
    {
        // The setup program came from the network and runs elevated: it gets
        // the same test as a downloaded launcher build. A refused one is
        // removed, so the next start fetches it anew.
        const WideString setup =
            StringFormatter::FormatString(u"%ls\\%ls", GetCurrentFolder().Text(), kPluginSetupProgram);
        WideString reason;
        if (DownloadedBuildMayRun(setup, GetSelfUpdateSettings(), &reason))
            started = RunElevated(kPluginSetupProgram, u"-s");
        else
        {
            Trace(u"[MC] Plug-in setup refused, it is not started: %ls", reason.Text());
            DeleteFile(setup.Text());
        }
    }
    else
    {
        const WideString self = GetModulePath();
        // An empty module path counts as a failed start, and RunElevated is never called.
        started = !self.IsEmpty() && RunElevated(self.Text(), u"/regserver");
    }
    FrameWindow* notice = GetFrame(kPluginNoticeFrame);
    // A started setup with a notice frame shows that frame and returns without quitting, so the
    // message loop keeps running.
    if (started && notice != _null)
    {
        ::ShowWindow(notice->mWindow, SW_SHOW);
        ::UpdateWindow(notice->mWindow);
        return;
    }
    if (!started)
        Trace(u"[MC] The plug-in setup could not be started");
    ::PostQuitMessage(0);
}

} // namespace Nimbo
