// The tray icon, the boss key and the prompts as start-up wires them: the
// main window's creation step, the main hook's tray and hotkey messages, the
// boss-key settings hook, the exit question through the prompt frame or a
// message box, and the cache cleaning behind the prompt.
//
// The boss key is pressed for real (SendInput of Ctrl+F12 reaches the
// registered hotkey under Wine as WM_HOTKEY); the tray icon's presence is
// read back from the shell (see tests/ui/TrayBossPromptTest.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/LauncherPrompts.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "core/StartupServices.h"
#include "ui/BossKey.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "web/PageBridge.h"

#include "../ui/UiTestSupport.h"
#include "Common/TestSupport.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace
{

// Presses Ctrl+F12 on the keyboard and pumps until `done` or 2 s.
void PressCtrlF12(const std::function<bool()>& done)
{
    // The four events press Ctrl, press F12, release F12 and release Ctrl, in that order, so Ctrl
    // is already down when F12 goes down and the registered combination matches.
    INPUT input[4] = {};
    for (INPUT& i : input)
        i.type = INPUT_KEYBOARD;
    input[0].ki.wVk = VK_CONTROL;
    input[1].ki.wVk = VK_F12;
    input[2].ki.wVk = VK_F12;
    input[2].ki.dwFlags = KEYEVENTF_KEYUP;
    input[3].ki.wVk = VK_CONTROL;
    input[3].ki.dwFlags = KEYEVENTF_KEYUP;
    // SendInput returns how many events it put into the input stream, so anything under 4 means
    // the press was blocked. Because this ASSERT sits in a helper, a failure leaves only the
    // helper, not the calling test.
    ASSERT_EQ(::SendInput(4, input, sizeof(INPUT)), 4u);
    // The unsigned subtraction GetTickCount() - start stays correct even if the tick count wraps
    // during the wait.
    const DWORD start = ::GetTickCount();
    // The hotkey reaches the thread as a posted WM_HOTKEY, so messages have to be pumped for the
    // window to act on it. After 2000 ms the helper gives up without failing, and the caller's
    // checks report what happened.
    while (!done() && ::GetTickCount() - start < 2000)
    {
        Testing::DrainMessages();
        ::Sleep(10);
    }
}

// Each test gets a temporary folder as its current directory, freshly reset launcher globals, a
// main window object that the launcher state points at, and a recorder in place of the prompt
// hooks' message box.
class LauncherTrayBossApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous directory is saved so TearDown can restore it. The temporary folder becomes
        // the current directory because mUseCurrentPath makes the data directory the current
        // folder, which is where the settings file is read and the cache is cleaned.
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        mPrevious = current;
        ASSERT_TRUE(::SetCurrentDirectoryW(AsWide(mFolder.Path().Text())));
        // Every global the launcher shares is reset here, so nothing a previous test set, such as
        // an exit address or a pending prompt action, carries over.
        GetLauncherState().Reset();
        GetLauncherState().mUseCurrentPath = true; // the data directory is the test's folder
        GetLauncherState().mTitle = u"Nimbo Tray";
        GetLauncherSeams() = LauncherSeams();
        GetFrameHooks() = FrameHooks();
        GetPromptHooks() = PromptHooks();
        GetPopupWindowHooks() = PopupWindowHooks();
        GetLauncherUiState() = LauncherUiState();
        GetLauncherUiState().mTitle = u"Nimbo Tray";
        GetMainWindow() = MainWindow();
        // The launcher state is pointed at the main window global only after that global has been
        // reset just above.
        GetLauncherState().mMainWindow = &GetMainWindow();
        // The seams were emptied a few lines up, so the handlers are installed after that reset.
        // The first test calls start-up's mLoadBossKey through these seams.
        InstallWindowHandlers();
        // Waited for once; the note is given once.
        static bool sLooked = false;
        // The static flag makes only the first test wait for the notification area through
        // HasNotificationArea. Later tests just look for Shell_TrayWnd, so the wait and the
        // printed note each happen once per run.
        mTray = sLooked ? ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr : Testing::HasNotificationArea();
        if (!mTray && !sLooked)
            std::printf("note: no notification area (Shell_TrayWnd) in this Wine session; the tray icon is not "
                        "checked\n");
        sLooked = true;
        // The recorder stores each box's owner and text, and takes a snapshot of the exit state
        // while the box is "open". It then runs mDuringBox, which lets a test re-enter the
        // launcher from inside the modal question, and returns mAnswer as the user's choice.
        GetPromptHooks().mMessageBox = [this](HWND owner, const _char* text, const _char*, UINT) {
            mBoxOwners.push_back(owner);
            mBoxTexts.push_back(text);
            mExitStateWhileOpen = GetLauncherState().mExitState;
            if (mDuringBox)
                mDuringBox();
            return mAnswer;
        };
        // Any quit request left over from an earlier test is discarded, so each test's TakeQuit
        // reports only what that test caused.
        Testing::TakeQuit();
    }

    void TearDown() override
    {
        // The tray icon and hotkey id 0 are removed by hand. Otherwise the next test's
        // CombinationTaken and HasTrayIcon checks could see what this test left registered with
        // the shell and the system.
        if (GetMainWindow().mWindow != nullptr)
        {
            ::Shell_NotifyIconW(NIM_DELETE, &IconOf(GetMainWindow().mWindow));
            ::UnregisterHotKey(GetMainWindow().mWindow, 0);
        }
        GetLauncherSeams() = LauncherSeams();
        // Frame windows are destroyed before the main window, and messages are then drained so a
        // quit posted during destruction is taken here rather than showing up in the next test.
        DestroyAllFrames();
        DestroyMainWindow();
        GetMainWindow() = MainWindow();
        GetFrameHooks() = FrameHooks();
        GetPromptHooks() = PromptHooks();
        GetPopupWindowHooks() = PopupWindowHooks();
        Testing::DrainMessages();
        Testing::TakeQuit();
        GetLauncherState().Reset();
        ::SetCurrentDirectoryW(mPrevious.c_str());
    }

    // The icon's presence, where the session can show it.
    void ExpectTrayIcon(HWND window, bool present)
    {
        // In a session with no notification area the icon's presence is not checked, and the rest
        // of the test still runs.
        if (mTray)
            EXPECT_EQ(Testing::HasTrayIcon(window), present);
    }

    // The icon is identified by its window and a uID of zero, which comes from value-initialising
    // mIcon. A reference to the member is returned so Shell_NotifyIconW gets a pointer that stays
    // valid; each call overwrites the previous one.
    NOTIFYICONDATAW& IconOf(HWND window)
    {
        mIcon = NOTIFYICONDATAW();
        mIcon.cbSize = NOTIFYICONDATAW_V2_SIZE;
        mIcon.hWnd = window;
        return mIcon;
    }

    // The main window is created at 640 by 480 and shown without activation. Messages are then
    // drained so creation-time work, such as registering the tray icon and the boss key, has
    // finished before the test checks it.
    HWND MakeMain()
    {
        MainWindowSettings settings;
        settings.mCaption = u"main window";
        settings.mWidth = 640;
        settings.mHeight = 480;
        EXPECT_TRUE(CreateMainWindow(settings));
        ::ShowWindow(GetMainWindow().mWindow, SW_SHOWNOACTIVATE);
        Testing::DrainMessages();
        return GetMainWindow().mWindow;
    }

    // Each slot's frame is offset 10 pixels to the right of the one before it; for example slot 3
    // sits at x = 130. If creation fails, the EXPECT records the failure and nullptr is returned
    // so the caller can go on.
    HWND MakeFrame(int slot, bool show = true)
    {
        EXPECT_TRUE(NewFrameWindow(slot, u"frame", 100 + 10 * slot, 100, 200, 100, 1));
        FrameWindow* frame = GetFrame(slot);
        if (frame == nullptr)
            return nullptr;
        if (show)
            ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        Testing::DrainMessages();
        return frame->mWindow;
    }

    // The prompt frame starts hidden, the way start-up has it before a question is asked. Its
    // caption and text labels start empty, so PromptText shows only what the prompt code wrote.
    void MakePromptFrame()
    {
        MakeFrame(kPromptFrame, false);
        AddLabel(kPromptFrame, kPromptCaptionLabel, 0, 0, 200, 20, u"", u"", 0, 12, 0);
        AddLabel(kPromptFrame, kPromptTextLabel, 0, 20, 200, 60, u"", u"", 0, 12, 0);
    }

    std::u16string PromptText()
    {
        for (const FrameLabel& label : GetFrame(kPromptFrame)->mLabels)
            if (label.mId == kPromptTextLabel)
                return label.mText.Text() != nullptr ? label.mText.Text() : u"";
        return u"<none>";
    }

    // Writes the settings file straight into the temporary folder, which is the current directory
    // and so the data directory.
    void WriteSettings(std::vector<unsigned char> bytes)
    {
        ASSERT_TRUE(Testing::WriteFileBytes(mFolder.Join(u"mcconfig.ini").Text(), bytes.data(),
                                            static_cast<int>(bytes.size())));
    }

    Testing::TempFolder mFolder;
    std::wstring mPrevious;
    bool mTray = false;
    NOTIFYICONDATAW mIcon = {};
    // IDNO is the default answer so that an unexpected question never confirms an exit.
    int mAnswer = IDNO;
    std::vector<HWND> mBoxOwners;
    std::vector<std::u16string> mBoxTexts;
    // Stays at -1 until the first box opens.
    int mExitStateWhileOpen = -1;
    // Runs inside the message box hook, while the question is still open.
    std::function<void()> mDuringBox;
};

// ---- the main window's creation ----

TEST_F(LauncherTrayBossApiTest, SettingsFileWithCtrlF12RegistersTheBossKeyOnceTheMainWindowExists)
{
    // Eight bytes that the test expects to load as hotkey 0x27B with the boss key enabled.
    WriteSettings({0x7B, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    // This only loads the settings into the UI state. Registering the key needs a window, which is
    // why the next check finds Ctrl+F12 still free.
    GetLauncherSeams().mLoadBossKey(); // start-up's step
    EXPECT_EQ(GetLauncherUiState().mBossHotkey, 0x27Bu);
    EXPECT_TRUE(GetLauncherUiState().mBossEnabled);
    EXPECT_FALSE(Testing::CombinationTaken(MOD_CONTROL, VK_F12)); // nothing before the main window

    // Creating the main window is the step that registers the loaded key and adds the tray icon.
    HWND main = MakeMain();
    EXPECT_TRUE(Testing::CombinationTaken(MOD_CONTROL, VK_F12));
    ExpectTrayIcon(main, true);

    // The key itself hides everything, tray icon included, and brings it back.
    PressCtrlF12([&] { return !::IsWindowVisible(main); });
    EXPECT_FALSE(::IsWindowVisible(main));
    ExpectTrayIcon(main, false);
    PressCtrlF12([&] { return ::IsWindowVisible(main) != FALSE; });
    EXPECT_TRUE(::IsWindowVisible(main));
    ExpectTrayIcon(main, true);
}

// Both cases must leave Ctrl+F12 unregistered: one has the enabled byte cleared, and the other is
// one byte short of the eight-byte file the first test loads.
TEST_F(LauncherTrayBossApiTest, DisabledOrMissingSettingsRegisterNothing)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"disabled", {0x7B, 0x02, 0, 0, 0, 0, 0, 0}},
        {"seven bytes", {0x7B, 0x02, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The UI state is reset for each case so that a key loaded by an earlier case can't be the
        // one that registers.
        GetLauncherUiState() = LauncherUiState();
        WriteSettings(c.bytes);
        LoadBossKey();
        HWND main = MakeMain();
        EXPECT_FALSE(Testing::CombinationTaken(MOD_CONTROL, VK_F12));
        ExpectTrayIcon(main, true); // the tray icon is there regardless
        ::Shell_NotifyIconW(NIM_DELETE, &IconOf(main));
        DestroyMainWindow();
    }
}

// ---- hiding and showing ----

TEST_F(LauncherTrayBossApiTest, BossKeyCyclesWithTheTrayIconAndThePopups)
{
    HWND main = MakeMain();
    for (int slot = 1; slot <= 6; ++slot)
        MakeFrame(slot);
    // This visible top-level window is the chat window the popup hook hands to the boss key, so
    // its hide and restore can be checked.
    HWND im = ::CreateWindowExW(0, L"STATIC", L"im", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    int videoDestroyed = 0;
    // The container's address is the "page" value in the expected log line.
    static int container;
    // The page fields returned here (done true, ready false) are what the log line prints as
    // "pagedone 1, ready 0".
    GetPopupWindowHooks().mImWindow = [&] {
        PopupPage page;
        page.mWindow = im;
        page.mContainer = &container;
        page.mPageDone = true;
        page.mReady = false;
        return page;
    };
    // Counts destructions of the video window. The boss key destroys it on each hide and never
    // recreates it on show.
    GetPopupWindowHooks().mDestroyVideoWindow = [&] { ++videoDestroyed; };
    ExpectTrayIcon(main, true);
    // Builds the exact debug line the boss key logs. Per the checks below, hiding logs force 0 and
    // showing logs force 1. Both pointers are cut to unsigned to match the %x conversions.
    const auto line = [&](const char* verb, int force) {
        char text[160];
        std::snprintf(text, sizeof text, "[MC] %s page 0x%x in window 0x%x, pagedone 1, ready 0, force %d", verb,
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(&container)),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(im)), force);
        return std::string(text);
    };
    // Narrows each UTF-16 unit to a char, which is enough for the ASCII log text being searched.
    const auto logged = [](const Testing::LogCapture& log) {
        const std::u16string text = log.DebugText();
        return std::string(text.begin(), text.end());
    };

    // Two rounds show that the cycle repeats. The video-destroy count rises by one per hide, to 1
    // and then 2, and does not move on show.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        Testing::LogCapture log;
        ::SendMessageW(main, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_F12));
        EXPECT_FALSE(::IsWindowVisible(main));
        ExpectTrayIcon(main, false);
        EXPECT_FALSE(::IsWindowVisible(im));
        for (int slot = 1; slot <= 6; ++slot)
            EXPECT_FALSE(::IsWindowVisible(GetFrame(slot)->mWindow)) << slot;
        // Counts 1 after the first hide and 2 after the second.
        EXPECT_EQ(videoDestroyed, round + 1);
        EXPECT_NE(logged(log).find(line("Hide", 0)), std::string::npos) << logged(log);

        log.Clear();
        ::SendMessageW(main, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_F12));
        EXPECT_TRUE(::IsWindowVisible(main));
        ExpectTrayIcon(main, true);
        EXPECT_TRUE(::IsWindowVisible(im));   // it was visible before
        EXPECT_EQ(videoDestroyed, round + 1); // not brought back, not destroyed again
        // Only the main window and the chat window come back. The frames hidden by the boss key
        // stay hidden.
        for (int slot = 1; slot <= 6; ++slot)
            EXPECT_FALSE(::IsWindowVisible(GetFrame(slot)->mWindow)) << slot; // the frames stay hidden
        EXPECT_NE(logged(log).find(line("Show", 1)), std::string::npos) << logged(log);
    }

    // An IM window that was hidden stays hidden after the cycle.
    ::ShowWindow(im, SW_HIDE);
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    Testing::LogCapture log;
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_FALSE(::IsWindowVisible(im));
    EXPECT_EQ(logged(log).find("Show page"), std::string::npos);

    // Another hotkey id is not the boss key.
    ::SendMessageW(main, WM_HOTKEY, 5, 0);
    EXPECT_TRUE(::IsWindowVisible(main));
    ::DestroyWindow(im);
}

TEST_F(LauncherTrayBossApiTest, TrayClickTogglesAndLeavesTheIconInPlace)
{
    HWND main = MakeMain();
    // Only a left-button press on icon id 0 toggles the window. Button-up, right button, double
    // click, mouse move and a press on icon id 1 change nothing.
    struct Case
    {
        WPARAM wparam;
        LPARAM lparam;
        bool toggles;
    } cases[] = {
        {0, WM_LBUTTONDOWN, true},    {0, WM_LBUTTONUP, false}, {0, WM_RBUTTONDOWN, false},
        {0, WM_LBUTTONDBLCLK, false}, {0, WM_MOUSEMOVE, false}, {1, WM_LBUTTONDOWN, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.wparam) + "," + std::to_string(c.lparam));
        // Each case runs from both a visible and a hidden window. A toggling case must flip the
        // state, and any other case must keep it, while the icon stays in the tray throughout.
        for (bool visibleBefore : {true, false})
        {
            ::ShowWindow(main, visibleBefore ? SW_SHOWNOACTIVATE : SW_HIDE);
            ::SendMessageW(main, kMsgTray, c.wparam, c.lparam);
            EXPECT_EQ(::IsWindowVisible(main) != FALSE, c.toggles ? !visibleBefore : visibleBefore);
            ExpectTrayIcon(main, true);
        }
    }

    // The title bar's tray button hides the same way; then the icon's click
    // brings the window back, and the boss key after a tray hide shows it
    // with the icon still single.
    ::ShowWindow(main, SW_SHOWNOACTIVATE);
    // The title-bar tray button hides the main window but keeps the icon, just as a tray click
    // does.
    ToggleHidden(false);
    EXPECT_FALSE(::IsWindowVisible(main));
    ExpectTrayIcon(main, true);
    ::SendMessageW(main, kMsgTray, 0, WM_LBUTTONDOWN);
    EXPECT_TRUE(::IsWindowVisible(main));
    ::SendMessageW(main, kMsgTray, 0, WM_LBUTTONDOWN);
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(main));
    ExpectTrayIcon(main, true);

    // A minimised window comes back restored.
    ::ShowWindow(main, SW_SHOWMINNOACTIVE);
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(main));
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_FALSE(::IsIconic(main));
}

TEST_F(LauncherTrayBossApiTest, NothingHappensWhileTheLauncherWindowIsVisible)
{
    HWND main = MakeMain();
    HWND launcher = MakeFrame(kLauncherFrame);
    // Both messages are cast to UINT so the braced list deduces a single element type.
    for (UINT message : {static_cast<UINT>(WM_HOTKEY), static_cast<UINT>(kMsgTray)})
    {
        SCOPED_TRACE(message);
        // While the launcher frame is visible, neither the boss key nor a tray click changes the
        // main window, whether it was shown or hidden, and the launcher frame and the icon stay
        // put.
        for (bool mainVisible : {true, false})
        {
            ::ShowWindow(main, mainVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
            ::SendMessageW(main, message, 0, message == kMsgTray ? WM_LBUTTONDOWN : 0);
            EXPECT_EQ(::IsWindowVisible(main) != FALSE, mainVisible);
            EXPECT_TRUE(::IsWindowVisible(launcher));
            ExpectTrayIcon(main, true);
        }
    }
    // Once the launcher window is gone from the screen the key works.
    ::ShowWindow(launcher, SW_HIDE);
    ::ShowWindow(main, SW_SHOWNOACTIVATE);
    ::SendMessageW(main, WM_HOTKEY, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(main));
    ExpectTrayIcon(main, false);
}

// ---- the boss-key settings frame ----

TEST_F(LauncherTrayBossApiTest, AcceptedSettingsRegisterAndAreSaved)
{
    HWND main = MakeMain();
    MakeFrame(kBossKeyFrame);
    // The boss-key frame is given a check box and a hotkey field, from which kMsgSetBoss reads the
    // enable flag and the key.
    AddCheckBox(kBossKeyFrame, 0, 10, 10, 20, 20);
    AddHotkeyField(kBossKeyFrame, 0, 40, 10, 100, 20, u"", 0, 12, 0);
    FrameWindow* frame = GetFrame(kBossKeyFrame);
    const WideString file = mFolder.Join(u"mcconfig.ini");
    struct Case
    {
        _word field;
        bool checked;
        bool registered; // Ctrl+Alt+B afterwards
        std::vector<unsigned char> saved;
    } cases[] = {
        {(HOTKEYF_CONTROL | HOTKEYF_ALT) << 8 | 'B', true, true, {'B', 0x06, 0, 0, 1, 0, 0, 0}},
        {(HOTKEYF_CONTROL | HOTKEYF_ALT) << 8 | 'B', false, false, {'B', 0x06, 0, 0, 0, 0, 0, 0}},
        {'B', false, false, {0, 0, 0, 0, 0, 0, 0, 0}}, // no modifier, not enabled: no key
    };
    for (const Case& c : cases)
    {
        // Gives each case a distinct trace number.
        SCOPED_TRACE(c.field * 2 + c.checked);
        ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        SetHotkeyField(frame, c.field);
        SetCheckBox(frame, c.checked);
        ::SendMessageW(main, kMsgSetBoss, kBossKeyFrame, 0);
        EXPECT_FALSE(::IsWindowVisible(frame->mWindow));
        // The field holds HOTKEYF_ flags in its high byte, while registration is checked with MOD_
        // flags. The two sets use different bit values, so the code must translate between them.
        EXPECT_EQ(Testing::CombinationTaken(MOD_CONTROL | MOD_ALT, 'B'), c.registered);
        EXPECT_EQ(Testing::ReadFileBytes(file.Text()), c.saved);
    }

    // A refused setting (no modifier, enabled) changes nothing: the notice
    // shows and the file stays.
    GetLauncherUiState().mPrompts.mBossTooSimple = u"too simple";
    ::ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    SetHotkeyField(frame, 'B');
    SetCheckBox(frame, true);
    ::SendMessageW(main, kMsgSetBoss, kBossKeyFrame, 0);
    EXPECT_TRUE(::IsWindowVisible(frame->mWindow));
    ASSERT_EQ(mBoxTexts.size(), 1u);
    EXPECT_EQ(mBoxTexts[0], u"too simple");
    EXPECT_EQ(mBoxOwners[0], frame->mWindow);
    EXPECT_EQ(Testing::ReadFileBytes(file.Text()), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- the exit question ----

TEST_F(LauncherTrayBossApiTest, ExitThroughThePromptFrame)
{
    HWND main = MakeMain();
    MakePromptFrame();
    // An earlier question's action is left pending to show that a new close replaces it with the
    // exit action.
    GetLauncherUiState().mPendingAction = kPromptCleanCache; // an earlier question, closed
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Testing::TakeQuit()); // still running
    EXPECT_TRUE(::IsWindowVisible(GetFrame(kPromptFrame)->mWindow));
    // The text label shows the built-in exit question, since the prompt frame exists and no
    // message box is used.
    EXPECT_EQ(PromptText(), u"是否确定退出微端？");
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptExit);
    // While the frame asks, the exit state stays running. The message-box path, by contrast,
    // switches to kExitAsking while its box is open.
    EXPECT_EQ(GetLauncherState().mExitState, kExitRunning);
    EXPECT_TRUE(mBoxTexts.empty());

    // Its close button only hides it; the next close asks again.
    ::SendMessageW(GetFrame(kPromptFrame)->mWindow, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(kPromptFrame)->mWindow));
    EXPECT_FALSE(Testing::TakeQuit());
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(GetFrame(kPromptFrame)->mWindow));

    // The confirm button ends the stage with exit state 1.
    ::SendMessageW(GetFrame(kPromptFrame)->mWindow, kMsgConfirm, kPromptFrame, 0);
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_EQ(GetLauncherState().mExitState, kExitConfirmed);
    EXPECT_FALSE(::IsWindowVisible(GetFrame(kPromptFrame)->mWindow));
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptNotice);
}

// No prompt frame is made here, so closing either the main window or the launcher frame asks
// through the message box hook, owned by the window being closed.
TEST_F(LauncherTrayBossApiTest, ExitThroughAMessageBox)
{
    HWND main = MakeMain();
    HWND launcher = MakeFrame(kLauncherFrame);
    struct Case
    {
        HWND target;
        int answer;
        bool quit;
        int exitState;
    } cases[] = {
        {main, IDNO, false, kExitRunning},
        {main, IDYES, true, kExitConfirmed},
        {launcher, IDNO, false, kExitRunning},
        {launcher, IDYES, true, kExitConfirmed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.target == main ? "main" : "launcher") + (c.answer == IDYES ? " yes" : " no"));
        GetLauncherState().mExitState = kExitRunning;
        mBoxOwners.clear();
        mAnswer = c.answer;
        // A second close while the question is open is refused at once.
        int nested = 0;
        // Re-entering close while the box is open must not open a second box. The nested close
        // still runs once, but only one owner is recorded.
        mDuringBox = [&] {
            ++nested;
            ::SendMessageW(c.target, WM_CLOSE, 0, 0);
        };
        ::SendMessageW(c.target, WM_CLOSE, 0, 0);
        EXPECT_EQ(nested, 1);
        ASSERT_EQ(mBoxOwners.size(), 1u);
        EXPECT_EQ(mBoxOwners[0], c.target);
        // During the question the state is kExitAsking. That is the value that turns away the
        // nested close.
        EXPECT_EQ(mExitStateWhileOpen, kExitAsking);
        EXPECT_EQ(Testing::TakeQuit(), c.quit);
        EXPECT_EQ(GetLauncherState().mExitState, c.exitState);
        // WM_CLOSE never destroys the window itself. A yes answer only posts the quit and sets
        // kExitConfirmed.
        EXPECT_TRUE(::IsWindow(c.target));
    }
}

TEST_F(LauncherTrayBossApiTest, AnExitAddressLeavesWithoutAQuestion)
{
    HWND main = MakeMain();
    // With an exit address set, a close asks nothing. It ends the stage, leaves the exit state at
    // running, and logs a switch to that address with restart 0.
    GetPageBridge().mExitUrl = u"http://127.0.0.1/bye";
    Testing::LogCapture log;
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    // The stage ends and the launcher goes on at the exit address.
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_EQ(GetLauncherState().mExitState, kExitRunning);
    EXPECT_TRUE(mBoxTexts.empty());
    EXPECT_NE(log.DebugText().find(u"[MC] Switch location to: http://127.0.0.1/bye, restart 0"), std::u16string::npos);
}

// ---- cleaning the cache behind the prompt ----

TEST_F(LauncherTrayBossApiTest, CleanCacheQuestionCleansTheDataDirectory)
{
    // The app name "Demo" decides which files count as cache. The cleaned names show that the
    // match ignores case for both the name and the extension, and the kept "Other.lod" shows that
    // not every .lod file goes.
    GetLauncherState().mAppName = u"Demo";
    const _char* const cleaned[] = {u"nimbo3d.lod", u"Demo.fob", u"demo.LOD"};
    const _char* const kept[] = {u"mcconfig.ini", u"Other.lod"};
    // All five files are rewritten before each round, so the Yes round starts with the cache files
    // present again after the No round.
    const auto prepare = [&] {
        for (const _char* name : cleaned)
            Testing::WriteFileBytes(mFolder.Join(name).Text(), "x", 1);
        for (const _char* name : kept)
            Testing::WriteFileBytes(mFolder.Join(name).Text(), "x", 1);
    };
    const auto exists = [&](const _char* name) {
        return ::GetFileAttributesW(AsWide(mFolder.Join(name).Text())) != INVALID_FILE_ATTRIBUTES;
    };
    HWND main = MakeMain();

    // The menu command's message box: No keeps, Yes cleans.
    for (int answer : {IDNO, IDYES})
    {
        SCOPED_TRACE(answer);
        prepare();
        mAnswer = answer;
        // A null owner with false asks through the message box. The box ends up owned by the main
        // window, as the check after the loop shows.
        AskCleanCache(nullptr, false);
        for (const _char* name : cleaned)
            EXPECT_EQ(exists(name), answer == IDNO);
        for (const _char* name : kept)
            EXPECT_TRUE(exists(name));
    }
    EXPECT_EQ(mBoxOwners.back(), main);

    // The prompt frame: the question waits for its confirm button.
    prepare();
    MakePromptFrame();
    // With true the question goes to the prompt frame. Nothing is deleted until the confirm
    // arrives, and the pending action records what the confirm will do.
    AskCleanCache(nullptr, true);
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptCleanCache);
    EXPECT_TRUE(exists(u"Demo.fob"));
    ::SendMessageW(main, kMsgConfirm, kPromptFrame, 0);
    for (const _char* name : cleaned)
        EXPECT_FALSE(exists(name));
    for (const _char* name : kept)
        EXPECT_TRUE(exists(name));
    EXPECT_FALSE(Testing::TakeQuit());
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptNotice);
}

} // namespace
} // namespace Nimbo
