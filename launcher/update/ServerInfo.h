// The "server info" request and what its replies change in the windows: the
// request address with the page's server id and signature, the cookies of
// the log-in sent along, and, when a reply arrived, the user name, the
// current server, the server list and the chat address put into the title
// bar, the server frame and the chat window. Then the plug-in installer's
// download. Windows only, UI thread only.
#pragma once

#include <functional>

#include "Common/ServerData.h"
#include "Common/WideString.h"

namespace Nimbo
{

// The plug-in installer's file name in the data directory.
extern const _char kPluginSetupFile[]; // "nimbosetup.exe"

// What the launcher script configured (setInfoServer, the custom menu
// items' keys, setupPlugin).
struct ServerInfoSettings
{
    WideString mAddressTemplate;
    WideString mSignatureTemplate;
    ServerDataKeys mKeys;
    WideString mPluginAddress;
};

// Where the server data reaches parts this library does not own.
struct ServerInfoHooks
{
    // Opens the chat window anew at `url` with `caption`. Unset: logged.
    std::function<void(const WideString& url, const WideString& caption)> mOpenChatWindow;
};
ServerInfoHooks& GetServerInfoHooks();

// The cookies the system's Internet cookie store holds for the host of
// `address` (HTTP-only ones too); "" when there are none. The cookie text is
// never logged.
WideString GetCookiesFor(const WideString& address);

// Starts the server-information request for the page at `pageAddress`
// (nothing without an address template).
void StartServerInfoRequest(const ServerInfoSettings& settings, const WideString& pageAddress);

// The form the replies are read in for these settings.
ServerDataForm ServerInfoForm(const ServerInfoSettings& settings);

// One idle turn: when the request slot finished, reads the reply, updates the
// windows and starts the plug-in download; `lastUrl` is the page the player
// is on. True when a reply was handled.
bool HandleServerData(const ServerInfoSettings& settings, const WideString& lastUrl);

} // namespace Nimbo
