/*
 * Defines the script class "_Launcher" and its property accessors. Each getter and setter reads or
 * writes the shared LauncherState, or the main window record picked by Main(), so the object a
 * script holds carries no state of its own. RegisterLauncherClass builds the class with
 * MakeLauncher as its factory. It adds the kProperties entries first, then walks the WindowMethods
 * table from the other file up to its null-named end.
 */
#include "core/NimboLauncher.h"

#include <windows.h>

#include <cstring>

#include "core/LauncherState.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"

#include "Platform/System.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptClassBuilder.h"

namespace Nimbo
{

NimboLauncher::NimboLauncher(IScriptManager& manager)
{
    // Binds each new object under the class name as soon as it is constructed.
    manager.BindObject(kClassName, this, false);
}

NimboLauncher::~NimboLauncher() = default;

namespace
{

LauncherState& State()
{
    return GetLauncherState();
}

MainWindow& Main()
{
    LauncherState& state = State();
    // Same fallback as in the window methods: the state's main window when it is set, otherwise
    // GetMainWindow().
    return state.mMainWindow != _null ? *state.mMainWindow : GetMainWindow();
}

const _char* ArgText(IScriptManager& manager, int index)
{
    const _char* text = manager.GetArgString(index);
    // A null argument becomes an empty string, so setters store "" rather than null.
    return text != _null ? text : u"";
}

void SetFlag(_dword bit, bool on)
{
    _dword& flags = State().mFlags;
    // Changes only the given bit; the other flags keep their values.
    flags = on ? (flags | bit) : (flags & ~bit);
}

// ---- read-only ----

int GetExeName(IScriptManager& manager, ScriptObject*)
{
    // Returned as the state string's current text; there is no setter, so scripts cannot change
    // it.
    return manager.ReturnString(State().mExeName.Text());
}

int GetCmd(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(State().mCmd.Text());
}

int GetScreenWidth(IScriptManager& manager, ScriptObject*)
{
    // Asked of the system on every read, so it follows the current primary screen size and is
    // never cached.
    return manager.ReturnInt(::GetSystemMetrics(SM_CXSCREEN));
}

int GetScreenHeight(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(::GetSystemMetrics(SM_CYSCREEN));
}

int GetTick(IScriptManager& manager, ScriptObject*)
{
    // Unsigned: values from 2^31 on stay positive.
    return manager.ReturnDouble(static_cast<double>(GetTickMs()));
}

// ---- read-write ----

int GetAppName(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(State().mAppName.Text());
}

int SetAppName(IScriptManager& manager, ScriptObject*)
{
    LauncherState& state = State();
    // fileName follows appName only while fileName is still empty. For example, appName "a" fills
    // an empty fileName with "a"; a later appName "b" leaves fileName as "a".
    state.mAppName = ArgText(manager, 0);
    if (state.mFileName.IsEmpty())
        state.mFileName = state.mAppName;
    return kNoScriptResult;
}

int GetFileName(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(State().mFileName.Text());
}

int SetFileName(IScriptManager& manager, ScriptObject*)
{
    State().mFileName = ArgText(manager, 0);
    return kNoScriptResult;
}

int GetTitle(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(State().mTitle.Text());
}

int SetTitle(IScriptManager& manager, ScriptObject*)
{
    State().mTitle = ArgText(manager, 0);
    // The window layer asks its questions under the same caption.
    GetLauncherUiState().mTitle = State().mTitle;
    return kNoScriptResult;
}

int GetTitleFont(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(Main().mTitleFont.Text());
}

int SetTitleFont(IScriptManager& manager, ScriptObject*)
{
    Main().mTitleFont = ArgText(manager, 0);
    return kNoScriptResult;
}

int GetTitleColor(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnUInt(Main().mTitleColour);
}

int SetTitleColor(IScriptManager& manager, ScriptObject*)
{
    Main().mTitleColour = manager.GetArgUInt(0);
    return kNoScriptResult;
}

int GetBorderWidth(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(Main().mBorderWidth);
}

int SetBorderWidth(IScriptManager& manager, ScriptObject*)
{
    Main().mBorderWidth = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetBorderColor(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(static_cast<int>(Main().mBorderColour));
}

int SetBorderColor(IScriptManager& manager, ScriptObject*)
{
    // Only the low 24 bits are kept; for example, 0x12345678 becomes 0x345678, so the getter
    // always returns a non-negative int.
    Main().mBorderColour = static_cast<_dword>(manager.GetArgInt(0)) & 0xFFFFFFu;
    return kNoScriptResult;
}

int GetResizable(IScriptManager& manager, ScriptObject*)
{
    // Inverted storage: resizable is true while kFlagNoSizingFrame is clear, and setting it true
    // clears the bit.
    return manager.ReturnBool((State().mFlags & kFlagNoSizingFrame) == 0);
}

int SetResizable(IScriptManager& manager, ScriptObject*)
{
    SetFlag(kFlagNoSizingFrame, !manager.GetArgBool(0));
    return kNoScriptResult;
}

int GetWidth(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(State().mWidth);
}

int SetWidth(IScriptManager& manager, ScriptObject*)
{
    State().mWidth = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetHeight(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(State().mHeight);
}

int SetHeight(IScriptManager& manager, ScriptObject*)
{
    State().mHeight = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetMaximAtStart(IScriptManager& manager, ScriptObject*)
{
    // Only reports the flag; nothing here maximises a window.
    return manager.ReturnBool((State().mFlags & kFlagMaximisedAtStart) != 0);
}

int SetMaximAtStart(IScriptManager& manager, ScriptObject*)
{
    SetFlag(kFlagMaximisedAtStart, manager.GetArgBool(0));
    return kNoScriptResult;
}

int GetUseCurrentPath(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnBool(State().mUseCurrentPath);
}

int SetUseCurrentPath(IScriptManager& manager, ScriptObject*)
{
    State().mUseCurrentPath = manager.GetArgBool(0);
    return kNoScriptResult;
}

int GetAppSize(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(State().mAppSize);
}

int SetAppSize(IScriptManager& manager, ScriptObject*)
{
    State().mAppSize = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetAppTimeout(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(State().mAppTimeout);
}

int SetAppTimeout(IScriptManager& manager, ScriptObject*)
{
    State().mAppTimeout = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetAppAutoStart(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnBool(State().mAppAutoStart);
}

int SetAppAutoStart(IScriptManager& manager, ScriptObject*)
{
    State().mAppAutoStart = manager.GetArgBool(0);
    return kNoScriptResult;
}

int GetPassArgs(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(State().mPassArgs.Text());
}

int SetPassArgs(IScriptManager& manager, ScriptObject*)
{
    State().mPassArgs = ArgText(manager, 0);
    return kNoScriptResult;
}

ScriptObject* MakeLauncher(IScriptManager& manager)
{
    // The factory the builder calls for each new object, so every object is bound through the
    // constructor.
    return new NimboLauncher(manager);
}

// One row of the property table: the script name and its two targets.
struct Property
{
    const char* mName;
    LauncherApi::Target mGetter;
    LauncherApi::Target mSetter; // null: read-only
};

// Registration order is part of the script-visible contract.
const Property kProperties[] = {
    {"exeName", &GetExeName, _null},
    {"cmd", &GetCmd, _null},
    {"screenWidth", &GetScreenWidth, _null},
    {"screenHeight", &GetScreenHeight, _null},
    {"tick", &GetTick, _null},
    {"appName", &GetAppName, &SetAppName},
    {"fileName", &GetFileName, &SetFileName},
    {"title", &GetTitle, &SetTitle},
    {"titleFont", &GetTitleFont, &SetTitleFont},
    {"titleColor", &GetTitleColor, &SetTitleColor},
    {"borderWidth", &GetBorderWidth, &SetBorderWidth},
    {"borderColor", &GetBorderColor, &SetBorderColor},
    {"resizable", &GetResizable, &SetResizable},
    {"width", &GetWidth, &SetWidth},
    {"height", &GetHeight, &SetHeight},
    {"maximAtStart", &GetMaximAtStart, &SetMaximAtStart},
    {"useCurrentPath", &GetUseCurrentPath, &SetUseCurrentPath},
    {"appSize", &GetAppSize, &SetAppSize},
    {"appTimeout", &GetAppTimeout, &SetAppTimeout},
    {"appAutoStart", &GetAppAutoStart, &SetAppAutoStart},
    {"passArgs", &GetPassArgs, &SetPassArgs},
};

} // namespace

void RegisterLauncherClass(IScriptManager& manager)
{
    // Properties are registered before methods, each in its table's order.
    ScriptClassBuilder launcher(manager, NimboLauncher::kClassName, NimboLauncher::kTypeId, &MakeLauncher);
    for (const Property& property : kProperties)
        launcher.Property(property.mName, property.mGetter, property.mSetter);
    // Methods without a target yet are left out, so a script sees nil there
    // rather than a function that does nothing.
    for (const LauncherApi::Method* method = LauncherApi::WindowMethods(); method->mName != _null; ++method)
        if (method->mTarget != _null)
            launcher.Method(method->mName, method->mTarget);
}

} // namespace Nimbo
