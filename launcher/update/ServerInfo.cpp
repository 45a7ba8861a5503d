/*
 * Turns the launcher script's server-info settings into a request, and its reply into changes in
 * the windows. StartServerInfoRequest builds the address from the templates, attaches the system
 * cookies for the template's host and starts the shared request slot. HandleServerData is polled
 * on idle turns. When the slot has finished, it parses the reply into the slot's own ServerData,
 * in the form the settings select. It then fills the title bar, the server frame and the chat
 * window from that data and starts the plug-in installer download. The slot and its parsed data
 * are the state these two calls share.
 */
#include "update/ServerInfo.h"

#include "Platform/win32/WindowsHeaders.h"

#include <string>

#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/PromptTexts.h"
#include "ui/TitleBar.h"
#include "update/RequestSlot.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/win32/SystemCookies.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

const _char kPluginSetupFile[] = u"nimbosetup.exe";

namespace
{

// Title-bar items the server data fills.
constexpr int kItemChat = 1012;
constexpr int kItemServerName = 1013;
constexpr int kItemServerList = 1014;
constexpr int kItemUser = 1015;
constexpr int kShown = 255;

// The host of an address: its first piece, split at "/", blanks and tabs,
// that does not begin with "http".
WideString CookieHost(const WideString& address)
{
    const _char* text = address.Text();
    int position = 0;
    for (;;)
    {
        while (text[position] == u'/' || text[position] == u' ' || text[position] == u'\t')
            ++position;
        if (text[position] == 0)
            return WideString();
        int end = position;
        while (text[end] != 0 && text[end] != u'/' && text[end] != u' ' && text[end] != u'\t')
            ++end;
        WideString piece(text + position, end - position);
        if (!piece.StartsWith(u"http"))
            return piece;
        position = end;
    }
}

// The caption comes from the launcher's prompt texts. Without a hook, the address is only logged.
void OpenChatWindow(const WideString& url)
{
    ServerInfoHooks& hooks = GetServerInfoHooks();
    const WideString& caption = GetLauncherUiState().mPrompts.mChatCaption;
    if (hooks.mOpenChatWindow)
        hooks.mOpenChatWindow(url, caption);
    else
        Trace(u"[MC] No chat window to open at %ls", url.Text());
}

void RedrawMainFrame()
{
    // WM_NCACTIVATE with TRUE makes the window draw its non-client area, the title bar, as active
    // again, which shows the items just set. Nothing happens before the main window exists.
    HWND main = GetMainWindow().mWindow;
    if (main != nullptr)
        ::SendMessageW(main, WM_NCACTIVATE, TRUE, 0);
}

// Drop-down 0 of the server frame: the names in order, the current one
// selected (the first when none is).
void FillServerList(const ServerData& data)
{
    FrameComboBox* box = FindComboBox(GetFrame(kServerSwitchFrame), 0);
    if (box == nullptr || box->mControl == nullptr)
        return;
    ::SendMessageW(box->mControl, CB_RESETCONTENT, 0, 0);
    // The first match wins: names {A, B, B} with current server B select index 1, and no match
    // selects index 0. An empty list gets no selection call.
    int selected = -1;
    for (std::size_t i = 0; i < data.mServerNames.size(); ++i)
    {
        ::SendMessageW(box->mControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(AsWide(data.mServerNames[i].Text())));
        if (selected < 0 && data.mServerNames[i] == data.mCurrentServer)
            selected = static_cast<int>(i);
    }
    if (!data.mServerNames.empty())
        ::SendMessageW(box->mControl, CB_SETCURSEL, static_cast<WPARAM>(selected < 0 ? 0 : selected), 0);
}

void ApplyServerData(const ServerData& data)
{
    // The chat item and the chat window are touched only when the flag is exactly "1" and an
    // address came with it.
    if (data.mImFlag == u"1" && !data.mImAddress.IsEmpty())
    {
        SetTitleItem(kItemChat, data.mImAddress.Text(), u"", 0);
        OpenChatWindow(data.mImAddress);
    }
    SetTitleItem(kItemUser, u"", data.mUserName.Text(), kShown);
    SetLabelText(GetFrame(kServerSwitchFrame), 0, data.mCurrentServer.Text());
    SetTitleItem(kItemServerList, u"", u"", kShown);
    // The server-name item keeps its old text when the reply names no current server.
    if (!data.mCurrentServer.IsEmpty())
        SetTitleItem(kItemServerName, u"", data.mCurrentServer.Text(), kShown);
    FillServerList(data);
    RedrawMainFrame();
}

} // namespace

ServerInfoHooks& GetServerInfoHooks()
{
    static ServerInfoHooks hooks;
    return hooks;
}

WideString GetCookiesFor(const WideString& address)
{
    const WideString host = CookieHost(address);
    if (host.IsEmpty())
        return WideString();
    WideString url(u"http://");
    url += host;
    bool larger = false;
    WideString cookies = GetSystemCookies(url, &larger);
    // Only the address is logged here, never the cookie text.
    if (larger)
        Trace(u"[MC] Cookies of %ls need a larger buffer", address.Text());
    return cookies;
}

ServerDataForm ServerInfoForm(const ServerInfoSettings& settings)
{
    // With no signature template, replies are read unsigned. With one, an empty first user key
    // means only the chat address is read; otherwise the signed form is used.
    if (settings.mSignatureTemplate.IsEmpty())
        return ServerDataForm::Unsigned;
    return settings.mKeys.mUserKeys[0].IsEmpty() ? ServerDataForm::ChatOnly : ServerDataForm::Signed;
}

void StartServerInfoRequest(const ServerInfoSettings& settings, const WideString& pageAddress)
{
    if (settings.mAddressTemplate.IsEmpty())
        return;
    // The cookies are taken for the template's host, before the page's ids are filled in.
    const WideString cookie = GetCookiesFor(settings.mAddressTemplate);
    const WideString url = ServerInfoAddress(settings.mAddressTemplate, settings.mKeys.mIdNames[0],
                                             settings.mKeys.mIdNames[1], pageAddress, settings.mSignatureTemplate);
    Trace(u"[MC] Start download server info from %ls", url.Text());
    StartSlotRequest(url, kRequestServerInfo, cookie);
}

bool HandleServerData(const ServerInfoSettings& settings, const WideString& lastUrl)
{
    // Nothing is read while the slot's request is still running; the caller tries again on a later
    // idle turn.
    if (!PollRequestSlot())
        return false;
    Trace(u"[MC] Server data done");
    RequestSlot& slot = GetRequestSlot();
    // The reply bytes may carry no terminator, so the string is built from the size. A slot
    // without data gives an empty reply.
    const std::string reply(reinterpret_cast<const char*>(slot.mReply.Data()),
                            slot.mReply.Data() != nullptr ? static_cast<std::size_t>(slot.mReply.Size()) : 0);
    Trace(u"[MC] Server data: %ls", Utf8ToWideString(reply).Text());

    const ServerDataForm form = ServerInfoForm(settings);
    // The parse result is kept in the slot, so later readers of the slot see the data of the last
    // reply.
    ParseServerData(reply, form, settings.mKeys, lastUrl, slot.mData);
    const ServerData& data = slot.mData;

    if (form == ServerDataForm::ChatOnly)
    {
        if (!data.mImAddress.IsEmpty())
        {
            SetTitleItem(kItemChat, data.mImAddress.Text(), u"", 0);
            OpenChatWindow(data.mImAddress);
            RedrawMainFrame();
        }
    }
    else if (data.mStatus == settings.mKeys.mSuccessValue)
    {
        ApplyServerData(data);
    }
    else if (!data.mServerNames.empty())
    {
        SetTitleItem(kItemUser, u"", u"", kShown);
        SetTitleItem(kItemServerList, u"", u"", kShown);
    }
    // The plug-in download starts after every handled reply, whatever its form or status.
    StartPluginDownload(settings.mPluginAddress, kPluginSetupFile);
    return true;
}

} // namespace Nimbo
