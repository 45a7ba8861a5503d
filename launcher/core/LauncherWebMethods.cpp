/*
 * Implements the script methods that set up the web side. Each reads its arguments through
 * ArgumentText or the manager's typed getters and writes them into LauncherState, the page bridge,
 * or the chat and video settings. Each returns kNoScriptResult unless it returns a bool.
 * AddWebWindowMethod creates the hidden launcher page and enters it in the page list through
 * EnterLauncherPage, and BrowseMethod reaches the shell through the replaceable BrowseShell.
 * Nothing here navigates a page.
 */
#include "core/LauncherWebMethods.h"

#include "Platform/win32/WindowsHeaders.h"

#include <vector>

#include "core/LauncherState.h"
#include "core/ScriptArguments.h"
#include "core/StartupServices.h"
#include "ui/FrameWindow.h"
#include "ui/SkinImage.h"
#include "web/PageBridge.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/System.h"
#include "Platform/win32/Shell.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"
#include "Storage/PreloadPack.h"

namespace Nimbo
{

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

// The four addresses of a URL-role setter, empty ones included.
std::vector<WideString> UrlArguments(IScriptManager& manager)
{
    std::vector<WideString> urls;
    for (int i = 0; i < 4; ++i)
        urls.push_back(ArgumentText(manager, i));
    return urls;
}

// Stores the first argument in `target` unless it is empty.
int SetIfGiven(IScriptManager& manager, WideString& target)
{
    const WideString text = ArgumentText(manager, 0);
    // An empty argument leaves the earlier value, so these setters cannot clear their target.
    if (!text.IsEmpty())
        target = text;
    return kNoScriptResult;
}

// The running program's file name: the one start-up recorded, else the
// module's own.
WideString RunningProgramName()
{
    const WideString& recorded = State().mExeName;
    if (!recorded.IsEmpty())
        return recorded;
    return StringFormatter::GetFileName(GetModulePath().Text(), false, true);
}

// The browsers that run the launcher as their own program pass addresses to
// a new instance of themselves.
bool RunsAsBrowser()
{
    const WideString name = RunningProgramName();
    // Only these two program names count; any other name, the launcher's own included, opens
    // addresses through OpenWithShell.
    return name.Compare(u"360se.exe", false) == 0 || name.Compare(u"iexplore.exe", false) == 0;
}

} // namespace

BrowseShell& GetBrowseShell()
{
    // Built on the first call; tests swap the two members in place, and every later browse call
    // uses whatever they hold.
    static BrowseShell sShell{
        [](const _char* commandLine) { return OpenWithShell(commandLine); },
        [](const _char* file, const _char* parameters) { return ShellOpen(file, parameters); },
    };
    return sShell;
}

void EnterLauncherPage(WebWindow* window)
{
    std::vector<PageEntry>& pages = GetPageList();
    // For example, a list holding the window under id 3 ends with it under kMainPageId and no new
    // entry, while a window not listed is appended with kMainPageId. Only the first match is
    // changed.
    for (PageEntry& entry : pages)
        if (entry.mWindow == window)
        {
            entry.mId = kMainPageId;
            return;
        }
    pages.push_back(PageEntry{kMainPageId, window});
}

int StartGameMethod(IScriptManager& manager, ScriptObject*)
{
    LauncherState& state = State();
    state.mMcType = kLauncherWebPage;
    // The address is stored as given, empty included, and the mode switches to the web page
    // whatever the address.
    state.mStartUrl = ArgumentText(manager, 0);
    return kNoScriptResult;
}

int AddWebWindowMethod(IScriptManager& manager, ScriptObject*)
{
    // The frame slot is the eighth argument. A slot outside the slot range, or a frame without a
    // window, returns before anything changes, mMcType included.
    const _dword slot = manager.GetArgUInt(7);
    FrameWindow* frame = slot < static_cast<_dword>(kFrameSlotCount) ? GetFrame(static_cast<int>(slot)) : _null;
    if (frame == _null || frame->mWindow == _null)
        return kNoScriptResult;
    const int x = manager.GetArgInt(0);
    const int y = manager.GetArgInt(1);
    const int width = manager.GetArgInt(2);
    const int height = manager.GetArgInt(3);
    const WideString address = ArgumentText(manager, 4);
    const int kind = static_cast<int>(manager.GetArgUInt(5));
    const bool force = manager.GetArgBool(6);

    LauncherState& state = State();
    // The mode is set before creation, so a failed CreateWebWindow still leaves mode 1 with the
    // earlier page and frame values.
    state.mMcType = kLauncherWithWebView;
    WebWindow* window = CreateWebWindow(kind, frame->mWindow, x, y, width, height);
    if (window == _null)
    {
        Trace(u"[MC] Failed to create the web window for %ls", address.Text());
        return kNoScriptResult;
    }
    // Only a kWebFramePage window is attached; any other kind clears mAttached, so
    // FollowLauncherFrame leaves the frame alone.
    frame->mAttached = kind == kWebFramePage ? window->mWindow : _null;
    // Offsets and size change only when a pair is not all zero: x=0, y=30 sets both offsets, while
    // 0, 0 keeps the previous ones.
    if (x != 0 || y != 0)
    {
        frame->mAttachX = x;
        frame->mAttachY = y;
    }
    if (width != 0 || height != 0)
    {
        frame->mAttachWidth = width;
        frame->mAttachHeight = height;
    }
    InstallMainPageCallbacks(*window);
    for (wchar_t letter : {L's', L'a', L'm', L'c'})
        SetSiteOption(window, letter);
    Trace(u"[MC] Add page at: %ls", address.Text());
    HideBrowserWindow(*window);
    // The window is created hidden with following off; FollowLauncherFrame sets mFollow again once
    // the frame is shown.
    frame->mFollow = 0;
    window->mForce = force;
    state.mPageUrl = address;
    EnterLauncherPage(window);
    return kNoScriptResult;
}

int InstallPreloadPackMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString name = ArgumentText(manager, 0);
    const WideString data = GetDataDirectory();
    // Without a data directory there is nowhere to install to; the pack's
    // files are left alone rather than copied to the drive's root.
    if (data.IsEmpty())
    {
        Trace(u"[MC] No data directory for the preload pack %ls", name.Text());
        return manager.ReturnBool(false);
    }
    // The script receives InstallPreloadPack's success as a bool.
    return manager.ReturnBool(InstallPreloadPack(name.Text(), data.Text(), name.Text()));
}

int SetFrameUrlsMethod(IScriptManager& manager, ScriptObject*)
{
    AddUrls(GetPageBridge().mFrameUrls, UrlArguments(manager));
    return kNoScriptResult;
}

int SetQuietUrlsMethod(IScriptManager& manager, ScriptObject*)
{
    AddUrls(GetPageBridge().mQuietUrls, UrlArguments(manager));
    return kNoScriptResult;
}

int SetExitUrlMethod(IScriptManager& manager, ScriptObject*)
{
    return SetIfGiven(manager, GetPageBridge().mExitUrl);
}

int SetLogoffUrlMethod(IScriptManager& manager, ScriptObject*)
{
    return SetIfGiven(manager, GetPageBridge().mLogoffUrl);
}

int SetKickFuncMethod(IScriptManager& manager, ScriptObject*)
{
    return SetIfGiven(manager, GetPageBridge().mKickFunction);
}

int BrowseMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString address = ArgumentText(manager, 0);
    if (address.IsEmpty())
        return kNoScriptResult;
    BrowseShell& shell = GetBrowseShell();
    if (!RunsAsBrowser())
    {
        shell.mOpenWithShell(address.Text());
        return kNoScriptResult;
    }
    // The new instance must not take itself for a launcher; the variable is
    // put back for the programs started later.
    static const _char kVariable[] = u"[NIMBO-3D]";
    // An absent variable reads as 0, so it is put back as 0 rather than removed.
    _dword previous = 0;
    if (!GetEnvironmentInt(kVariable, previous))
        previous = 0;
    SetEnvironmentInt(kVariable, 0);
    // The module is started with the address as its parameters while the variable is 0; the old
    // value is restored right after ShellOpen returns, whatever its result.
    shell.mShellOpen(GetModulePath().Text(), address.Text());
    SetEnvironmentInt(kVariable, previous);
    return kNoScriptResult;
}

int SetImParamsMethod(IScriptManager& manager, ScriptObject*)
{
    PopupSettings& settings = GetImSettings();
    settings.mX = manager.GetArgInt(0);
    settings.mY = manager.GetArgInt(1);
    settings.mWidth = manager.GetArgInt(2);
    settings.mHeight = manager.GetArgInt(3);
    settings.mStyle.mBorderColour = manager.GetArgUInt(4);
    settings.mStyle.mTextColour = manager.GetArgUInt(5);
    settings.mStyle.mFontFace = ArgumentText(manager, 6);
    settings.mStyle.mSuffix = ArgumentText(manager, 7);
    return kNoScriptResult;
}

int SetImTitleBgMethod(IScriptManager& manager, ScriptObject*)
{
    GetImSettings().mStyle.mCaptionImage = ArgumentText(manager, 0);
    return kNoScriptResult;
}

int SetImCloseButtonMethod(IScriptManager& manager, ScriptObject*)
{
    CaptionStyle& style = GetImSettings().mStyle;
    style.mCloseNormal = ArgumentText(manager, 0);
    style.mCloseHover = ArgumentText(manager, 1);
    // The image names are stored without trying to load them, unlike in SetVideoCloseButtonMethod.
    style.mCloseRight = static_cast<int>(manager.GetArgUInt(2));
    style.mCloseTop = static_cast<int>(manager.GetArgUInt(3));
    return kNoScriptResult;
}

int SetVideoParamsMethod(IScriptManager& manager, ScriptObject*)
{
    CaptionStyle& style = GetVideoSettings().mStyle;
    style.mBorderColour = manager.GetArgUInt(0);
    style.mTextColour = manager.GetArgUInt(1);
    style.mFontFace = ArgumentText(manager, 2);
    // The video caption takes no suffix, so each call clears whatever was set before.
    style.mSuffix = u"";
    return kNoScriptResult;
}

int SetVideoTitleBgMethod(IScriptManager& manager, ScriptObject*)
{
    GetVideoSettings().mStyle.mCaptionImage = ArgumentText(manager, 0);
    return kNoScriptResult;
}

int SetVideoCloseButtonMethod(IScriptManager& manager, ScriptObject*)
{
    const WideString normal = ArgumentText(manager, 0);
    const WideString hover = ArgumentText(manager, 1);
    {
        // The GDI+ session lives only for the two loads and ends at the closing brace, before any
        // field is written.
        GdiplusSession session;
        // If either image fails to load, nothing changes, offsets included; the hover image is not
        // tried when the normal one fails.
        if (!LoadSkinImage(normal.Text()) || !LoadSkinImage(hover.Text()))
            return kNoScriptResult;
    }
    CaptionStyle& style = GetVideoSettings().mStyle;
    style.mCloseNormal = normal;
    style.mCloseHover = hover;
    style.mCloseRight = static_cast<int>(manager.GetArgUInt(2));
    style.mCloseTop = static_cast<int>(manager.GetArgUInt(3));
    return kNoScriptResult;
}

} // namespace Nimbo
