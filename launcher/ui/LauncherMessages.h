// The launcher's own window messages. Their numbers are fixed: pages, the
// game module and the launcher core all send them by number. Private messages
// added later must avoid these and the browser event numbers 1274, 1276,
// 1283, 1295 and 1314.
#pragma once

namespace Nimbo
{

enum LauncherMessage : unsigned
{
    kMsgInvoke = 1086,         // _WM_INVOKE: command text, argument list
    kMsgTray = 1090,           // tray icon callback
    kMsgGameRefresh = 1091,    // asks the running game to refresh itself
    kMsgNotifyClose = 1092,    // ends the launcher
    kMsgChangeServer = 1124,   // MSG_CS: frame slot, drop-down id
    kMsgLogoff = 1125,         // MSG_LOGOFF
    kMsgSetBoss = 1126,        // MSG_SETBOSS: frame slot, control id
    kMsgConfirm = 1127,        // MSG_CONFIRM: frame slot
    kMsgCloseFrame = 1128,     // MSG_CLOSEFRM: frame slot
    kMsgSetupPlugin = 1129,    // MSG_SETUPPLUGIN: frame slot
    kMsgNewIm = 1224,          // MSG_NEW_IM
    kMsgGameServerName = 1225, // MSG_GS_NAME: name text
    kMsgWebLog = 1226,         // MSG_WEB_LOG: text
    kMsgClearBlur = 1227,      // MSG_CLEAR_BLUR
    kMsgTencentSend = 1281,    // MSG_TENCENT_SEND: client record
};

} // namespace Nimbo
