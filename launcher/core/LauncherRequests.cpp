/*
 * Turns the script-set server-information fields in LauncherState into a ServerInfoSettings value
 * and registers the game host's request hook. On each call, the hook handles the server data for
 * the page bridge's last address and copies the resulting server names, addresses and current
 * server back into LauncherState. The three script methods only store their arguments in
 * LauncherState and return no script value. Their values take effect when
 * CurrentServerInfoSettings, the hook or the start-up sequence read them later.
 */
#include "core/LauncherRequests.h"
#include "web/PageBridge.h"

#include "Platform/win32/WindowsHeaders.h"

#include "core/LauncherState.h"
#include "core/ScriptArguments.h"
#include "game/GameHost.h"
#include "update/RequestSlot.h"

#include "Common/BoundaryGuard.h"
#include "Platform/win32/WinText.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

} // namespace

ServerInfoSettings CurrentServerInfoSettings()
{
    const LauncherState& state = State();
    ServerInfoSettings settings;
    // mInfoServer is read by position, matching setInfoServer's argument order: 0 address
    // template, 1 and 2 id names, 3 status key, 4 success value, 5 signature template.
    settings.mAddressTemplate = state.mInfoServer[0];
    settings.mKeys.mIdNames[0] = state.mInfoServer[1];
    settings.mKeys.mIdNames[1] = state.mInfoServer[2];
    settings.mKeys.mStatusKey = state.mInfoServer[3];
    settings.mKeys.mSuccessValue = state.mInfoServer[4];
    settings.mSignatureTemplate = state.mInfoServer[5];
    for (int i = 0; i < 2; ++i)
    {
        settings.mKeys.mImKeys[i] = state.mImKeys[i];
        settings.mKeys.mUserKeys[i] = state.mUserKeys[i];
    }
    for (int i = 0; i < 4; ++i)
        settings.mKeys.mServerKeys[i] = state.mServerKeys[i];
    settings.mPluginAddress = state.mPluginUrl;
    return settings;
}

void InstallRequestHandlers()
{
    GetGameHostHooks().mRequests = [] {
        GuardBoundary("server data", [] {
            LauncherState& state = State();
            // With neither an info address nor a plug-in address configured, the hook returns at
            // once and makes no request.
            if (state.mInfoServer[0].IsEmpty() && state.mPluginUrl.IsEmpty())
                return;
            // A false result leaves the launcher's current server list and selection untouched.
            if (!HandleServerData(CurrentServerInfoSettings(), GetPageBridge().mLastUrl))
                return;
            // The server change reads the list from here.
            const ServerData& data = GetRequestSlot().mData;
            state.mServerNames = data.mServerNames;
            state.mServerUrls = data.mServerUrls;
            // The three fields are copied together, so the names, the addresses and the selected
            // index come from the same reply.
            state.mCurrentServer = data.mCurrentServer;
        });
    };
}

void RequestServerInfo(const WideString& pageAddress)
{
    StartServerInfoRequest(CurrentServerInfoSettings(), pageAddress);
}

int SetInfoServerMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = ArgumentText(manager, 0);
    // The first argument gates the whole call. When it cannot be set, none of the six fields
    // change.
    if (!IsSettableNotNil(address))
        return kNoScriptResult;
    for (int i = 0; i < 6; ++i)
        State().mInfoServer[i] = ArgumentText(manager, i);
    return kNoScriptResult;
}

int DownloadMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = ArgumentText(manager, 0);
    if (!IsSettableNotNil(address))
        return kNoScriptResult;
    // The installer is fetched only where it left no trace yet (an empty
    // key names HKEY_CURRENT_USER itself, which always opens).
    const WideString key = ArgumentText(manager, 2);
    HKEY opened = _null;
    // A key that opens means the installer already ran, so the method returns and any earlier
    // mHallUrl stays as it was.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, AsWide(key.Text()), 0, KEY_READ, &opened) == ERROR_SUCCESS)
    {
        ::RegCloseKey(opened);
        return kNoScriptResult;
    }
    // PrepareLauncherWindow starts the hall download with these two values, and only when mHallUrl
    // is not empty.
    State().mHallUrl = address;
    State().mHallArgs = ArgumentText(manager, 1);
    return kNoScriptResult;
}

int SetupPluginMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = ArgumentText(manager, 0);
    // An address that cannot be set leaves any earlier plug-in address in place.
    if (IsSettableNotNil(address))
        State().mPluginUrl = address;
    return kNoScriptResult;
}

} // namespace Nimbo
