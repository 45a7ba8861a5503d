// `abort` and the window-building methods of "_Launcher": frame windows and
// their controls, the main window's settings, its classic menu records and
// the custom title bar's items, the prompt texts and questions, and sendMsg.
// The window methods only record or create hidden windows;
// start-up and the stage loop show what they built.
#include <windows.h>

#include <algorithm>

#include "core/LauncherGame.h"
#include "core/LauncherRequests.h"
#include "core/LauncherServiceMethods.h"
#include "core/LauncherState.h"
#include "core/LauncherUpdate.h"
#include "core/LauncherWebMethods.h"
#include "core/NimboLauncher.h"
#include "core/Shortcut.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBarItems.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/win32/WinText.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

// Classic menu ids above this are the program's own commands.
constexpr _dword kLastUrlMenuId = kCommandGame;

// Every method here reads and writes through this one process-wide state, so the order in which a
// script calls them is the order their effects pile up.
LauncherState& State()
{
    return GetLauncherState();
}

MainWindow& Main()
{
    LauncherState& state = State();
    // Uses the main window record held in the state when it is set, and otherwise the record from
    // GetMainWindow(), so settings made while mMainWindow is null still land on a record.
    return state.mMainWindow != _null ? *state.mMainWindow : GetMainWindow();
}

const _char* Text(IScriptManager& manager, int index)
{
    // A missing or null string argument becomes an empty literal, so callers can store it or read
    // name[0] without a null check; TitleImage relies on this.
    const _char* text = manager.GetArgString(index);
    return text != _null ? text : u"";
}

// A frame slot argument, or -1 for an id beyond the table (the call then
// does nothing).
int Slot(IScriptManager& manager, int index)
{
    // The id is read unsigned and compared against kFrameSlotCount, so one bound check rejects
    // every id at or past the table's end before the cast to int.
    const _dword id = manager.GetArgUInt(index);
    return id < static_cast<_dword>(kFrameSlotCount) ? static_cast<int>(id) : -1;
}

// Images stay decoded for the life of the process; GDI+ must outlive them.
SkinImagePtr Image(const _char* name)
{
    // A function-local static, so GDI+ starts on the first image request, before the first
    // LoadSkinImage call, and not at process start.
    static GdiplusSession sSession;
    return LoadSkinImage(name);
}

SkinImagePtr ImageArg(IScriptManager& manager, int index)
{
    // Same as Image, but the name comes from a script argument, so a missing argument asks for an
    // empty name.
    return Image(Text(manager, index));
}

// True when the executable carries a "NIMBORES" resource of that name, empty
// or not.
bool HasResource(const _char* name)
{
    // A null or empty name returns false without a lookup. Only the executable's own module is
    // searched, under the custom resource type "NIMBORES".
    return name != _null && name[0] != 0 &&
           ::FindResourceW(::GetModuleHandleW(_null), AsWide(name), L"NIMBORES") != _null;
}

void QueueCommand(int id, const _char* caption, const _char* url, int bitmap, bool right, bool custom)
{
    // Appends one record to State().mCommands with no duplicate check, so two calls with the same
    // id queue two records, in call order.
    CommandRecord record;
    record.mId = id;
    record.mCaption = caption;
    record.mUrl = url;
    record.mBitmap = bitmap;
    record.mRightJustify = right;
    record.mCustom = custom;
    State().mCommands.push_back(std::move(record));
}

// ---- abort ----

int Abort(IScriptManager&, ScriptObject*)
{
    // Only sets the flag; nothing in this method closes a window or stops the script.
    State().mAbort = true;
    return kNoScriptResult;
}

// ---- frame windows ----

int NewFrameWin(IScriptManager& manager, ScriptObject*)
{
    // Arguments are slot first, then a text and five numbers. An out-of-range slot, or one that
    // already holds a frame, returns quietly, so a second newFrameWin for the same slot keeps the
    // first frame.
    const int slot = Slot(manager, 0);
    if (slot < 0 || State().Frame(static_cast<_dword>(slot)) != _null)
        return kNoScriptResult;
    // A failed creation is only logged; the script gets no result either way and cannot tell the
    // two cases apart.
    if (!NewFrameWindow(slot, Text(manager, 1), manager.GetArgInt(2), manager.GetArgInt(3), manager.GetArgInt(4),
                        manager.GetArgInt(5), static_cast<int>(manager.GetArgUInt(6))))
        Trace(u"[MC] newFrameWin: frame %d could not be created", slot);
    return kNoScriptResult;
}

int Resize(IScriptManager& manager, ScriptObject*)
{
    // Here the slot is the last argument (index 4), after x, y, width and height, unlike
    // newFrameWin where it comes first.
    const int slot = Slot(manager, 4);
    if (slot >= 0)
        ResizeFrame(slot, manager.GetArgInt(0), manager.GetArgInt(1), manager.GetArgInt(2), manager.GetArgInt(3));
    return kNoScriptResult;
}

int SetBackground(IScriptManager& manager, ScriptObject*)
{
    // The image name comes first and the slot second; an invalid slot drops the call.
    const int slot = Slot(manager, 1);
    if (slot >= 0)
        SetFrameBackground(slot, Text(manager, 0));
    return kNoScriptResult;
}

int SetupRegion(IScriptManager& manager, ScriptObject*)
{
    // Same argument order as setBackground: region name at 0, slot at 1.
    const int slot = Slot(manager, 1);
    if (slot >= 0)
        SetFrameRegion(slot, Text(manager, 0));
    return kNoScriptResult;
}

// x, y, width, height, normal, hover, pressed, then the slot at `slotIndex`.
template <void (*Add)(int, int, int, int, int, const _char*, const _char*, const _char*)>
int AddFrameButton(IScriptManager& manager, ScriptObject*)
{
    // One body serves both the close and the minimise button; the function pointer in the template
    // argument picks which frame helper runs.
    const int slot = Slot(manager, 7);
    if (slot >= 0)
        Add(slot, manager.GetArgInt(0), manager.GetArgInt(1), manager.GetArgInt(2), manager.GetArgInt(3),
            Text(manager, 4), Text(manager, 5), Text(manager, 6));
    return kNoScriptResult;
}

int AddUserButtonMethod(IScriptManager& manager, ScriptObject*)
{
    // The slot is at index 8, and argument 7 is collapsed to 0 or 1. With an invalid slot, button
    // stays null and that null is what goes to ReturnObject.
    const int slot = Slot(manager, 8);
    NimboLauncherButton* button = _null;
    if (slot >= 0)
        button = AddUserButton(manager, slot, manager.GetArgInt(0), manager.GetArgInt(1), manager.GetArgInt(2),
                               manager.GetArgInt(3), Text(manager, 4), Text(manager, 5), Text(manager, 6),
                               manager.GetArgUInt(7) != 0 ? 1 : 0);
    // Unlike the other control methods, this one hands an object back to the script: the button
    // that AddUserButton returned.
    return manager.ReturnObject(button);
}

int AddLabelMethod(IScriptManager& manager, ScriptObject*)
{
    // The slot is the eleventh argument (index 10); the ten arguments before it go straight to
    // AddLabel.
    const int slot = Slot(manager, 10);
    if (slot >= 0)
        AddLabel(slot, static_cast<int>(manager.GetArgUInt(0)), manager.GetArgInt(1), manager.GetArgInt(2),
                 manager.GetArgInt(3), manager.GetArgInt(4), Text(manager, 5), Text(manager, 6), manager.GetArgUInt(7),
                 static_cast<int>(manager.GetArgUInt(8)), static_cast<int>(manager.GetArgUInt(9)));
    return kNoScriptResult;
}

int AddProgressBarMethod(IScriptManager& manager, ScriptObject*)
{
    // The slot is at index 11, the highest of all the control methods here; the two trailing texts
    // are arguments 9 and 10.
    const int slot = Slot(manager, 11);
    if (slot >= 0)
        AddProgressBar(slot, static_cast<int>(manager.GetArgUInt(0)), manager.GetArgInt(1), manager.GetArgInt(2),
                       manager.GetArgInt(3), manager.GetArgInt(4), Text(manager, 5), manager.GetArgUInt(6),
                       static_cast<int>(manager.GetArgUInt(7)), static_cast<int>(manager.GetArgUInt(8)),
                       Text(manager, 9), Text(manager, 10));
    return kNoScriptResult;
}

int AddCheckBoxMethod(IScriptManager& manager, ScriptObject*)
{
    // The check box takes the fewest arguments: an unsigned value, four numbers, then the slot at
    // index 5.
    const int slot = Slot(manager, 5);
    if (slot >= 0)
        AddCheckBox(slot, static_cast<int>(manager.GetArgUInt(0)), manager.GetArgInt(1), manager.GetArgInt(2),
                    manager.GetArgInt(3), manager.GetArgInt(4));
    return kNoScriptResult;
}

template <void (*Add)(int, int, int, int, int, int, const _char*, _dword, int, _dword)>
int AddNativeField(IScriptManager& manager, ScriptObject*)
{
    // Shared by addComboBox and addHotkeyBox, which take the same ten arguments with the slot last
    // at index 9.
    const int slot = Slot(manager, 9);
    if (slot >= 0)
        Add(slot, static_cast<int>(manager.GetArgUInt(0)), manager.GetArgInt(1), manager.GetArgInt(2),
            manager.GetArgInt(3), manager.GetArgInt(4), Text(manager, 5), manager.GetArgUInt(6),
            static_cast<int>(manager.GetArgUInt(7)), manager.GetArgUInt(8));
    return kNoScriptResult;
}

// ---- main window settings ----

int SetMinSize(IScriptManager& manager, ScriptObject*)
{
    // Main() is resolved twice, but nothing between the two calls changes the state, so both
    // writes reach the same record. The values are only stored here.
    Main().mMinWidth = manager.GetArgInt(0);
    Main().mMinHeight = manager.GetArgInt(1);
    return kNoScriptResult;
}

template <_dword Bit> int EnableFlag(IScriptManager& manager, ScriptObject*)
{
    _dword& flags = State().mFlags;
    // Touches only the template's bit. For example, flags 0b101 with Bit 0b100 and false gives
    // 0b001, and true leaves 0b101.
    flags = manager.GetArgBool(0) ? (flags | Bit) : (flags & ~Bit);
    return kNoScriptResult;
}

int SetBackgroundLogo(IScriptManager& manager, ScriptObject*)
{
    SkinImagePtr logo = ImageArg(manager, 0);
    // A name that does not load leaves the previous logo in place instead of clearing it.
    if (logo)
        Main().mLogo = std::move(logo);
    return kNoScriptResult;
}

int SetCustomTitleBarBackground(IScriptManager& manager, ScriptObject*)
{
    SkinImagePtr left = ImageArg(manager, 0), middle = ImageArg(manager, 1), right = ImageArg(manager, 2);
    // All three pieces must load, or none is replaced, so the title bar never mixes new and old
    // pieces.
    if (!left || !middle || !right)
        return kNoScriptResult;
    MainWindow& main = Main();
    main.mTitleLeft = std::move(left);
    main.mTitleMiddle = std::move(middle);
    main.mTitleRight = std::move(right);
    return kNoScriptResult;
}

int SetCustomTitleBarIcon(IScriptManager& manager, ScriptObject*)
{
    const _char* name = Text(manager, 0);
    // With no such resource the current icon stays as it is.
    if (!HasResource(name))
        return kNoScriptResult;
    // Found: an empty (or undecodable) resource clears the icon.
    Main().mTitleIcon = Image(name);
    return kNoScriptResult;
}

int SetCustomMenuBarMargins(IScriptManager& manager, ScriptObject*)
{
    TitleBarItems& items = GetTitleBarItems();
    // Stored in order top, left start, right end, gap; nothing is laid out here.
    items.mTop = manager.GetArgInt(0);
    items.mLeftStart = manager.GetArgInt(1);
    items.mRightEnd = manager.GetArgInt(2);
    items.mGap = manager.GetArgInt(3);
    return kNoScriptResult;
}

int SetCustomMenuTextColor(IScriptManager& manager, ScriptObject*)
{
    TitleBarItems& items = GetTitleBarItems();
    // Both colours are stored as given, with no masking, unlike the border colour setter.
    items.mTextColour = manager.GetArgUInt(0);
    items.mTextHoverColour = manager.GetArgUInt(1);
    return kNoScriptResult;
}

// ---- classic menu records ----

// A bitmap resource id as the menu's resource name ("#id").
int BitmapArg(IScriptManager& manager, int index)
{
    // Just the unsigned argument cast to int; no resource lookup happens here.
    return static_cast<int>(manager.GetArgUInt(index));
}

template <int Id> int AddFixedMenu(IScriptManager& manager, ScriptObject*)
{
    // The command id is fixed by the template and the address is empty. Arguments are caption,
    // bitmap and right flag.
    QueueCommand(Id, Text(manager, 0), u"", BitmapArg(manager, 1), manager.GetArgBool(2), false);
    return kNoScriptResult;
}

int AddUrlMenu(IScriptManager& manager, ScriptObject*)
{
    const _dword id = manager.GetArgUInt(0);
    // The id is compared while still unsigned, so the check runs before the cast to int. Arguments
    // are id, caption, address, bitmap and right flag.
    if (id > kLastUrlMenuId)
    {
        Trace(u"[MC] addURLMenu: id %u is reserved", id);
        return kNoScriptResult;
    }
    QueueCommand(static_cast<int>(id), Text(manager, 1), Text(manager, 2), BitmapArg(manager, 3), manager.GetArgBool(4),
                 false);
    return kNoScriptResult;
}

int AddShortcutMenu(IScriptManager& manager, ScriptObject*)
{
    // The shortcut's name travels as the record's address.
    QueueCommand(kCommandShortcut, Text(manager, 0), Text(manager, 1), BitmapArg(manager, 2), manager.GetArgBool(3),
                 false);
    return kNoScriptResult;
}

// ---- custom title-bar items ----

// A title-bar image: a name that does not resolve leaves the image out, with
// a log line (an empty name is simply no image).
SkinImagePtr TitleImage(const _char* name)
{
    SkinImagePtr image = Image(name);
    // name must not be null because name[0] is read; every caller passes a Text() result, which
    // never is.
    if (!image && name[0] != 0)
        Trace(u"[MC] Title-bar image %ls not found", name);
    return image;
}

// A slot the group can sort by, or -1 (logged) when it does not fit.
int TitleSlot(IScriptManager& manager, int index, const _char* method)
{
    // Read signed, so negative slots are caught. Valid slots run from 0 to kLastTitleItemSlot
    // inclusive; for example, -1 is logged and returns -1, and AddCustomItem then adds nothing.
    const int slot = manager.GetArgInt(index);
    if (slot < 0 || slot > kLastTitleItemSlot)
    {
        Trace(u"[MC] %ls: slot %d is out of range, the item is not added", method, slot);
        return -1;
    }
    return slot;
}

// Defaults are empty strings and the always mask, so each method fills only what its script
// signature carries. Unset image names end as no image through TitleImage, and only the IM item
// sets mBackgroundHover.
struct ItemArgs
{
    bool mRight = false;
    int mSlot = 0;
    int mId = 0;
    const _char* mUrl = u"";
    const _char* mNormal = u"";
    const _char* mHover = u"";
    const _char* mThird = u"";
    const _char* mText = u"";
    int mOffset = 0;
    const _char* mBackground = u"";
    const _char* mBackgroundHover = u"";
    _byte mMask = kTitleItemAlways;
};

void AddCustomItem(const ItemArgs& args)
{
    // A rejected slot queues neither the command record nor the title item, so the two never get
    // out of step.
    if (args.mSlot < 0)
        return;
    // The command record has an empty caption, bitmap -1 and the custom mark; it is queued before
    // the images are loaded.
    QueueCommand(args.mId, u"", args.mUrl, -1, args.mRight, true);
    TitleItem item;
    item.mId = args.mId;
    item.mSlot = static_cast<_word>(args.mSlot);
    item.mNormal = TitleImage(args.mNormal);
    item.mHover = TitleImage(args.mHover);
    item.mThird = TitleImage(args.mThird);
    item.mUrl = args.mUrl;
    item.mMask = args.mMask;
    item.mText = args.mText;
    item.mTextOffset = args.mOffset;
    item.mTextBackground = TitleImage(args.mBackground);
    item.mTextBackgroundHover = TitleImage(args.mBackgroundHover);
    TitleBarItems& items = GetTitleBarItems();
    // mRight picks the right or the left group; InsertTitleItem decides the placement within it.
    InsertTitleItem(args.mRight ? items.mRight : items.mLeft, std::move(item));
}

// The common head: right flag, slot, then (for URL items) id and address,
// then the three state images.
ItemArgs ReadItemHead(IScriptManager& manager, int& next, bool withIdAndUrl, const _char* method)
{
    ItemArgs args;
    args.mRight = manager.GetArgBool(0);
    // Even with a rejected slot the remaining arguments are still read, so the caller's indexes
    // stay aligned; AddCustomItem drops the item later.
    args.mSlot = TitleSlot(manager, 1, method);
    // After the images, next is 5 without id and address and 7 with them. For example, in
    // addCustomURLMenu the text is at 7, the offset at 8 and the background at 9.
    next = 2;
    if (withIdAndUrl)
    {
        args.mId = static_cast<int>(manager.GetArgUInt(next++));
        args.mUrl = Text(manager, next++);
    }
    args.mNormal = Text(manager, next++);
    args.mHover = Text(manager, next++);
    args.mThird = Text(manager, next++);
    return args;
}

int AddCustomUrlMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    // The only custom item whose id comes from the script; here it goes through no range check,
    // unlike addURLMenu.
    ItemArgs args = ReadItemHead(manager, next, true, u"addCustomURLMenu");
    args.mText = Text(manager, next++);
    args.mOffset = static_cast<int>(manager.GetArgUInt(next++));
    args.mBackground = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

int AddCustomGameMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    ItemArgs args = ReadItemHead(manager, next, false, u"addCustomGameMenu");
    // No text background is read for the game item, so its background stays empty.
    args.mId = kCommandGame;
    args.mText = Text(manager, next++);
    args.mOffset = static_cast<int>(manager.GetArgUInt(next++));
    AddCustomItem(args);
    return kNoScriptResult;
}

int AddCustomUserMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    // Layout: text at 5, two user keys at 6 and 7, offset at 8, background at 9.
    ItemArgs args = ReadItemHead(manager, next, false, u"addCustomUserMenu");
    args.mId = kCommandUser;
    args.mMask = kTitleItemHidden;
    args.mText = Text(manager, next++);
    // The keys are stored in the state even when the slot was rejected and the item is dropped.
    State().mUserKeys[0] = Text(manager, next++);
    State().mUserKeys[1] = Text(manager, next++);
    args.mOffset = static_cast<int>(manager.GetArgUInt(next++));
    args.mBackground = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

int AddCustomDropDownMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    ItemArgs args = ReadItemHead(manager, next, false, u"addCustomDropDownMenu");
    args.mId = kCommandDropDown;
    args.mMask = kTitleItemHidden;
    // Reads one argument per entry of mServerKeys, starting at index 5. No text or offset is read,
    // so this item has no text.
    for (WideString& key : State().mServerKeys)
        key = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

int AddCustomImMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    // Layout: text at 5, two IM keys at 6 and 7, offset at 8, background at 9 and hover background
    // at 10.
    ItemArgs args = ReadItemHead(manager, next, false, u"addCustomIMMenu");
    args.mId = kCommandIm;
    args.mMask = kTitleItemHidden;
    args.mText = Text(manager, next++);
    State().mImKeys[0] = Text(manager, next++);
    State().mImKeys[1] = Text(manager, next++);
    args.mOffset = static_cast<int>(manager.GetArgUInt(next++));
    args.mBackground = Text(manager, next++);
    args.mBackgroundHover = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

// Boss-key and refresh items: text, offset, text background.
template <int Id> int AddCustomTextMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    // The method name is used only in the log; any Id other than kCommandBoss logs as the refresh
    // menu.
    ItemArgs args =
        ReadItemHead(manager, next, false, Id == kCommandBoss ? u"addCustomBossMenu" : u"addCustomRefreshMenu");
    args.mId = Id;
    args.mText = Text(manager, next++);
    args.mOffset = static_cast<int>(manager.GetArgUInt(next++));
    args.mBackground = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

int AddCustomCleanMenu(IScriptManager& manager, ScriptObject*)
{
    int next = 0;
    // Only a text follows the images; offset and background keep their defaults.
    ItemArgs args = ReadItemHead(manager, next, false, u"addCustomCleanMenu");
    args.mId = kCommandCleanCache;
    args.mText = Text(manager, next++);
    AddCustomItem(args);
    return kNoScriptResult;
}

// Window buttons: slot, three images, text. Added only when all three
// images are found.
template <int Id, _byte Mask> int AddCustomWindowButton(IScriptManager& manager, ScriptObject*)
{
    // Window buttons have no right flag: the slot is argument 0 and the item goes to the mButtons
    // group, not the left or right groups.
    const int slot = TitleSlot(manager, 0, u"window button");
    if (slot < 0)
        return kNoScriptResult;
    TitleItem item;
    item.mNormal = TitleImage(Text(manager, 1));
    item.mHover = TitleImage(Text(manager, 2));
    item.mThird = TitleImage(Text(manager, 3));
    if (!item.mNormal || !item.mHover || !item.mThird)
    {
        Trace(u"[MC] Window button %d needs all three images; it is not added", Id);
        return kNoScriptResult;
    }
    // Queued only after the slot and all three images pass, and always right-justified.
    QueueCommand(Id, u"", u"", -1, true, true);
    item.mId = Id;
    item.mSlot = static_cast<_word>(slot);
    item.mMask = Mask;
    item.mText = Text(manager, 4);
    InsertTitleItem(GetTitleBarItems().mButtons, std::move(item));
    return kNoScriptResult;
}

// ---- prompts and messages ----

int CleanCacheMethod(IScriptManager&, ScriptObject*)
{
    // The answer to the question is not passed back to the script.
    AskCleanCache(_null, true);
    return kNoScriptResult;
}

// Sent at once to the main window while it shows, else to the launcher
// window; the wparam keeps its low 16 bits, the answer is not used.
int SendMsg(IScriptManager& manager, ScriptObject*)
{
    const UINT message = manager.GetArgUInt(0);
    // Only the low 16 bits survive; for example, 0x12345 becomes 0x2345. The lparam is read
    // unsigned.
    const WPARAM wparam = static_cast<WPARAM>(manager.GetArgInt(1)) & 0xFFFF;
    const LPARAM lparam = static_cast<LPARAM>(manager.GetArgUInt(2));
    HWND target = Main().mWindow;
    if (target == _null || !::IsWindowVisible(target))
    {
        FrameWindow* launcher = GetFrame(kLauncherFrame);
        target = launcher != _null ? launcher->mWindow : _null;
    }
    // With neither window present the message is dropped silently. SendMessageW waits until the
    // target has handled it.
    if (target != _null)
        ::SendMessageW(target, message, wparam, lparam);
    return kNoScriptResult;
}

int SetCleanCachePromptMethod(IScriptManager& manager, ScriptObject*)
{
    // Missing texts arrive as empty strings; the method only passes them on.
    SetCleanCachePrompt(Text(manager, 0), Text(manager, 1));
    return kNoScriptResult;
}

int SetPromptsMethod(IScriptManager& manager, ScriptObject*)
{
    // Four texts in argument order; any that is missing is passed on as an empty string.
    SetPrompts(Text(manager, 0), Text(manager, 1), Text(manager, 2), Text(manager, 3));
    return kNoScriptResult;
}

// The whole method list in registration order; the web, game and service
// methods come from their own files.
const LauncherApi::Method kMethods[] = {
    {"abort", &Abort},
    {"startGame", &StartGameMethod},
    {"setLoader", &SetLoaderMethod},
    {"startLoader", &StartLoaderMethod},
    {"setMinSize", &SetMinSize},
    {"newFrameWin", &NewFrameWin},
    {"resize", &Resize},
    {"setBackground", &SetBackground},
    {"setBackgroundLogo", &SetBackgroundLogo},
    {"setCustomTitleBarBackground", &SetCustomTitleBarBackground},
    {"setCustomTitleBarIcon", &SetCustomTitleBarIcon},
    {"setCustomMenuBarMargins", &SetCustomMenuBarMargins},
    {"setCustomMenuTextColor", &SetCustomMenuTextColor},
    {"setupRegion", &SetupRegion},
    {"createShortcut", &ScriptCreateShortcut},
    {"browse", &BrowseMethod},
    {"cleanCache", &CleanCacheMethod},
    {"sendMsg", &SendMsg},
    {"setCleanCachePrompt", &SetCleanCachePromptMethod},
    {"setPrompts", &SetPromptsMethod},
    {"getIniValue", &GetIniValueMethod},
    {"createTencentClient", &CreateTencentClientMethod},
    {"installPreloadPack", &InstallPreloadPackMethod},
    {"enableMaxButton", &EnableFlag<kFlagMaximiseBox>},
    {"enableMinButton", &EnableFlag<kFlagMinimiseBox>},
    {"enableSystemButton", &EnableFlag<kFlagSystemMenu>},
    {"addCloseButton", &AddFrameButton<&AddCloseButton>},
    {"addMinimizeButton", &AddFrameButton<&AddMinimiseButton>},
    {"addComboBox", &AddNativeField<&AddComboBox>},
    {"addLabel", &AddLabelMethod},
    {"addCheckBox", &AddCheckBoxMethod},
    {"addHotkeyBox", &AddNativeField<&AddHotkeyField>},
    {"addProgressBar", &AddProgressBarMethod},
    {"addUserButton", &AddUserButtonMethod},
    {"addWebWindow", &AddWebWindowMethod},
    {"addGameMenu", &AddFixedMenu<kCommandGame>},
    {"addURLMenu", &AddUrlMenu},
    {"addRefreshMenu", &AddFixedMenu<kCommandRefresh>},
    {"addClearMenu", &AddFixedMenu<kCommandCleanCache>},
    {"addShortcutMenu", &AddShortcutMenu},
    {"addCustomURLMenu", &AddCustomUrlMenu},
    {"addCustomGameMenu", &AddCustomGameMenu},
    {"addCustomUserMenu", &AddCustomUserMenu},
    {"addCustomDropDownMenu", &AddCustomDropDownMenu},
    {"addCustomIMMenu", &AddCustomImMenu},
    {"addCustomBossMenu", &AddCustomTextMenu<kCommandBoss>},
    {"addCustomRefreshMenu", &AddCustomTextMenu<kCommandRefresh>},
    {"addCustomCleanMenu", &AddCustomCleanMenu},
    {"addCustomCloseButton", &AddCustomWindowButton<kCommandClose, kTitleItemAlways>},
    {"addCustomMaxButton", &AddCustomWindowButton<kCommandMaximise, kTitleItemWhenNormal>},
    {"addCustomRestoreButton", &AddCustomWindowButton<kCommandRestore, kTitleItemWhenMaximised>},
    {"addCustomMinButton", &AddCustomWindowButton<kCommandMinimise, kTitleItemAlways>},
    {"addCustomTrayButton", &AddCustomWindowButton<kCommandTray, kTitleItemAlways>},
    {"setEnvironment", &SetEnvironmentMethod},
    {"setFrameURLs", &SetFrameUrlsMethod},
    {"setExitURL", &SetExitUrlMethod},
    {"setLogoffURL", &SetLogoffUrlMethod},
    {"setKickFunc", &SetKickFuncMethod},
    {"setQuietURLs", &SetQuietUrlsMethod},
    {"setupPlugin", &SetupPluginMethod},
    {"setIMParams", &SetImParamsMethod},
    {"setIMTitleBg", &SetImTitleBgMethod},
    {"setIMCloseButton", &SetImCloseButtonMethod},
    {"setVideoParams", &SetVideoParamsMethod},
    {"setVideoTitleBg", &SetVideoTitleBgMethod},
    {"setVideoCloseButton", &SetVideoCloseButtonMethod},
    {"setInfoServer", &SetInfoServerMethod},
    {"checkMC", &CheckMcMethod},
    {"copyTo", &CopyToMethod},
    {"deleteFile", &DeleteFileMethod},
    {"getMACAddress", &GetMacAddressMethod},
    {"reportChannel", &ReportChannelMethod},
    {"download", &DownloadMethod},
    {"setGameMargins", &SetGameMarginsMethod},
    {_null, _null},
};

} // namespace

const LauncherApi::Method* LauncherApi::WindowMethods()
{
    // Callers must stop at the entry whose name is null; RegisterLauncherClass also skips entries
    // that have a null target.
    return kMethods;
}

} // namespace Nimbo
