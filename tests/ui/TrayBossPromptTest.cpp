// The tray icon, the boss key's registration and settings file, the
// prompts and the cache cleaning, against the real shell, hotkeys and file
// system under Wine.
//
// What Wine shows here: Shell_NotifyIconW keeps a real icon list for the
// display (NIM_ADD of an icon that exists and NIM_MODIFY or NIM_DELETE of one
// that does not all fail), so the presence of the icon is read back with a
// NIM_MODIFY that changes nothing. The icon's image and tip are not visible
// to a program. RegisterHotKey refuses a combination another window holds,
// which shows what the boss key registered.
#include "UiTestSupport.h"

#include <shellapi.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/BossKey.h"
#include "ui/CleanCache.h"
#include "ui/Prompts.h"
#include "ui/TrayIcon.h"

#include "Common/TestSupport.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// A hidden 10 by 10 popup of the system's STATIC class, which can own a tray icon, a hotkey or a
// message box without a window class of the test's own.
HWND MakePlainWindow()
{
    return ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

std::string Narrow(const std::u16string& text)
{
    // Copies each UTF-16 unit into one char, truncating it; only ASCII comes through unchanged,
    // which is enough for trace messages.
    return std::string(text.begin(), text.end());
}

// ---- tray icon ----

class TrayIconTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // GTEST_SKIP still runs TearDown, which disposes of the window made below.
        if (!HasNotificationArea())
            GTEST_SKIP() << "the Wine session has no notification area (Shell_TrayWnd)";
    }
    void TearDown() override
    {
        // The window may be null if creation failed. Any icon a test left behind is removed before
        // the window is destroyed.
        if (mWindow != nullptr)
        {
            RemoveTrayIcon(mWindow);
            ::DestroyWindow(mWindow);
        }
        UiTest::TearDown();
    }
    // Created when the fixture is constructed, before SetUp, so it exists even in a skipped test.
    HWND mWindow = MakePlainWindow();
};

TEST_F(TrayIconTest, OneIconPerWindowAddedAndRemovedOnce)
{
    ASSERT_NE(mWindow, nullptr);
    // HasTrayIcon reads presence back with a NIM_MODIFY that changes nothing, which fails for an
    // icon that does not exist.
    EXPECT_FALSE(HasTrayIcon(mWindow));
    EXPECT_TRUE(AddTrayIcon(mWindow, u"Nimbo"));
    EXPECT_TRUE(HasTrayIcon(mWindow));
    // Each window has one icon, with id 0, so a second add for the same window fails.
    EXPECT_FALSE(AddTrayIcon(mWindow, u"Nimbo")); // id 0 exists already
    EXPECT_TRUE(RemoveTrayIcon(mWindow));
    EXPECT_FALSE(HasTrayIcon(mWindow));
    // Removing a second time fails, and a null window is refused by both calls.
    EXPECT_FALSE(RemoveTrayIcon(mWindow));
    EXPECT_FALSE(AddTrayIcon(nullptr, u"Nimbo"));
    EXPECT_FALSE(RemoveTrayIcon(nullptr));
}

TEST_F(TrayIconTest, LongTipsAreCutToTheField)
{
    // 200 units, and one whose cut would split a surrogate pair.
    std::u16string longTip(200, u'x');
    // 126 units followed by two surrogate pairs makes 130 units. The tip field of NOTIFYICONDATAW
    // holds 127 characters plus the terminator, so a cut at 127 would keep only the high half of
    // the first pair.
    std::u16string pairTip(126, u'y');
    pairTip += u"\U0001F600\U0001F600";
    for (const std::u16string& tip : {longTip, pairTip})
    {
        EXPECT_TRUE(AddTrayIcon(mWindow, tip.c_str()));
        EXPECT_TRUE(HasTrayIcon(mWindow));
        EXPECT_TRUE(RemoveTrayIcon(mWindow));
    }
    // A null tip is accepted as well.
    EXPECT_TRUE(AddTrayIcon(mWindow, nullptr));
}

// ---- boss key registration ----

class BossKeyTest : public UiTest
{
protected:
    // Hotkey id 0 on the window is unregistered, so a combination a test registered does not stay
    // taken for the next test.
    void TearDown() override
    {
        ::UnregisterHotKey(mWindow, 0);
        ::DestroyWindow(mWindow);
        UiTest::TearDown();
    }
    HWND mWindow = MakePlainWindow();
};

TEST_F(BossKeyTest, ModifierBitsTranslateAndTheRestIsDropped)
{
    // Each word holds the virtual key in its low byte and HOTKEYF_ flags in the next byte: 0x027B
    // is HOTKEYF_CONTROL with VK_F12, and 0x0743 sets Shift, Ctrl and Alt (1 + 2 + 4). HOTKEYF_EXT
    // (8), other flags in that byte and any bits above it are dropped and logged.
    struct Case
    {
        _dword word;
        UINT modifiers; // what must be taken afterwards
        UINT key;
        bool registered;
        bool logged;
    } cases[] = {
        {0x027B, MOD_CONTROL, VK_F12, true, false},    {0x0141, MOD_SHIFT, 'A', true, false},
        {0x0442, MOD_ALT, 'B', true, false},           {0x0743, MOD_SHIFT | MOD_CONTROL | MOD_ALT, 'C', true, false},
        {0x0A44, MOD_CONTROL, 'D', true, true},        // HOTKEYF_EXT dropped
        {0xF245, MOD_CONTROL, 'E', true, true},        // unknown high modifier bits dropped
        {0x8001027B, MOD_CONTROL, VK_F12, true, true}, // bits above the second byte dropped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        LogCapture log;
        EXPECT_EQ(RegisterBossKey(mWindow, c.word), c.registered);
        EXPECT_TRUE(CombinationTaken(c.modifiers, c.key));
        // Exactly these modifiers: one more and the combination is free.
        const UINT extra = (c.modifiers & MOD_SHIFT) ? MOD_WIN : MOD_SHIFT;
        EXPECT_FALSE(CombinationTaken(c.modifiers | extra, c.key));
        EXPECT_EQ(log.DebugText().find(u"are not Shift, Ctrl or Alt") != std::u16string::npos, c.logged);
    }
    // The next registration replaces the previous one.
    EXPECT_TRUE(RegisterBossKey(mWindow, 0x0246));
    EXPECT_FALSE(CombinationTaken(MOD_CONTROL, VK_F12));
    EXPECT_TRUE(CombinationTaken(MOD_CONTROL, 'F'));
    // A word of 0 only unregisters.
    EXPECT_FALSE(RegisterBossKey(mWindow, 0));
    EXPECT_FALSE(CombinationTaken(MOD_CONTROL, 'F'));
    // No window, no registration (it would belong to the thread).
    EXPECT_FALSE(RegisterBossKey(nullptr, 0x027B));
    EXPECT_FALSE(CombinationTaken(MOD_CONTROL, VK_F12));
}

TEST_F(BossKeyTest, ATakenCombinationIsRefusedQuietly)
{
    HWND other = MakePlainWindow();
    // Another window holds Ctrl+F11 under its own id.
    ASSERT_TRUE(::RegisterHotKey(other, 3, MOD_CONTROL, VK_F11));
    LogCapture log;
    // 0x027A asks for the same Ctrl+F11, so registration fails. The log shows the word in
    // lower-case hex without leading zeros.
    EXPECT_FALSE(RegisterBossKey(mWindow, 0x027A));
    EXPECT_NE(log.DebugText().find(u"[MC] Register boss key 0x27a fail"), std::u16string::npos);
    ::UnregisterHotKey(other, 3);
    ::DestroyWindow(other);
}

// ---- the settings file ----

class BossKeySettingsFileTest : public UiTest
{
protected:
    WideString Path() const
    {
        // The settings file sits in the fixture's temporary folder.
        return mFolder.Join(u"mcconfig.ini");
    }
    TempFolder mFolder;
};

TEST_F(BossKeySettingsFileTest, LoadThenSaveWritesBackWhatWasRead)
{
    // The file's first four bytes are the hotkey word, least significant byte first, and the fifth
    // is the enabled flag; any later bytes are ignored. A save always writes eight bytes: the
    // word, 1 or 0, then three zeros.
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool loaded;
        _dword hotkey;
        bool enabled;
        std::vector<unsigned char> saved; // after loading, then saving
    } cases[] = {
        {"Ctrl+F12 enabled", {0x7B, 0x02, 0, 0, 1, 0, 0, 0}, true, 0x27B, true, {0x7B, 0x02, 0, 0, 1, 0, 0, 0}},
        {"all 32 bits kept",
         {0x7B, 0x02, 0x01, 0x80, 0, 9, 9, 9},
         true,
         0x8001027B,
         false,
         {0x7B, 0x02, 0x01, 0x80, 0, 0, 0, 0}},
        {"longer file, non-zero enabled byte",
         {0x41, 0x03, 0, 0, 7, 1, 2, 3, 4},
         true,
         0x341,
         true,
         {0x41, 0x03, 0, 0, 1, 0, 0, 0}},
        {"seven bytes", {0x7B, 0x02, 0, 0, 1, 0, 0}, false, 0x111, false, {0x11, 0x01, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The state is preset to 0x111 and disabled before each load, so a failed load shows up as
        // these values: the seven-byte file is refused and saved back as 11 01 00 00 00 00 00 00.
        GetLauncherUiState().mBossHotkey = 0x111;
        GetLauncherUiState().mBossEnabled = false;
        ASSERT_TRUE(WriteFileBytes(Path().Text(), c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(LoadBossKeySettings(Path().Text()), c.loaded);
        EXPECT_EQ(GetLauncherUiState().mBossHotkey, c.hotkey);
        EXPECT_EQ(GetLauncherUiState().mBossEnabled, c.enabled);
        // The save writes whatever state the load left, so the bytes show both what was read and
        // how it is normalised, e.g. an enabled byte of 7 saved as 1.
        EXPECT_TRUE(SaveBossKeySettings(Path().Text()));
        EXPECT_EQ(ReadFileBytes(Path().Text()), c.saved);
    }
    ::DeleteFileW(AsWide(Path().Text()));
    GetLauncherUiState().mBossHotkey = 0x222;
    // A missing file fails to load and leaves the hotkey at 0x222.
    EXPECT_FALSE(LoadBossKeySettings(Path().Text())); // missing
    EXPECT_EQ(GetLauncherUiState().mBossHotkey, 0x222u);
}

TEST_F(BossKeySettingsFileTest, SavingReplacesAReadOnlyHiddenFileButNeverAFolder)
{
    const unsigned char old[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(WriteFileBytes(Path().Text(), old, sizeof(old)));
    // Read-only and hidden do not stop the save: the file is replaced by the eight bytes of word
    // 0x0643, enabled, and both attributes are gone afterwards.
    ASSERT_TRUE(::SetFileAttributesW(AsWide(Path().Text()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    GetLauncherUiState().mBossHotkey = 0x0643;
    GetLauncherUiState().mBossEnabled = true;
    EXPECT_TRUE(SaveBossKeySettings(Path().Text()));
    EXPECT_EQ(ReadFileBytes(Path().Text()), (std::vector<unsigned char>{0x43, 0x06, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(::GetFileAttributesW(AsWide(Path().Text())) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);

    const WideString folder = mFolder.Join(u"taken");
    ASSERT_TRUE(::CreateDirectoryW(AsWide(folder.Text()), nullptr));
    LogCapture log;
    // A folder at the path is never replaced: the save fails, the folder is still a folder, and
    // the log gives the reason.
    EXPECT_FALSE(SaveBossKeySettings(folder.Text()));
    EXPECT_NE(::GetFileAttributesW(AsWide(folder.Text())) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(log.DebugText().find(u"cannot replace the folder"), std::u16string::npos);
}

// ---- prompts ----

struct Box
{
    // One call of the message box hook, with the arguments the prompt passed.
    HWND owner = nullptr;
    std::u16string text, caption;
    UINT type = 0;
};

class PromptTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        GetLauncherUiState().mTitle = u"Nimbo Title";
        // Replaces the message box call: records each call, notes the pending action while the box
        // is open, runs mDuringBox as code acting during the box, and returns mAnswer.
        GetPromptHooks().mMessageBox = [this](HWND owner, const _char* text, const _char* caption, UINT type) {
            Box box;
            box.owner = owner;
            box.text = text;
            box.caption = caption;
            box.type = type;
            mBoxes.push_back(box);
            mPendingWhileOpen = GetLauncherUiState().mPendingAction;
            if (mDuringBox)
                mDuringBox();
            return mAnswer;
        };
        // Counts cache cleans and records each exit state the prompts set, instead of performing
        // either.
        GetPromptHooks().mCleanCache = [this] { ++mCleans; };
        GetFrameHooks().mSetExitState = [this](int state) { mExitStates.push_back(state); };
    }
    void TearDown() override
    {
        if (mOwner != nullptr)
            ::DestroyWindow(mOwner);
        UiTest::TearDown();
    }

    // Builds a prompt frame with caption and text labels; once it exists, the prompts show in it
    // rather than in a message box. The caption starts as "old caption" so that clearing it can be
    // seen.
    void MakePromptFrame()
    {
        ASSERT_TRUE(NewFrameWindow(kPromptFrame, u"prompt", 100, 100, 200, 100, 1));
        AddLabel(kPromptFrame, kPromptCaptionLabel, 0, 0, 200, 20, u"old caption", u"", 0, 12, 0);
        AddLabel(kPromptFrame, kPromptTextLabel, 0, 20, 200, 60, u"", u"", 0, 12, 0);
    }
    std::u16string PromptLabel(int id)
    {
        for (const FrameLabel& label : GetFrame(kPromptFrame)->mLabels)
            if (label.mId == id)
                return label.mText.Text() != nullptr ? label.mText.Text() : u"";
        return u"<none>";
    }
    bool PromptVisible()
    {
        return ::IsWindowVisible(GetFrame(kPromptFrame)->mWindow) != FALSE;
    }

    std::vector<Box> mBoxes;
    // The answer the hook returns: IDYES unless a test changes it.
    int mAnswer = IDYES;
    // Stays -1 until a box is shown, so a check can tell whether the hook ran.
    int mPendingWhileOpen = -1;
    // Runs inside the hook, i.e. while the box is open, to look at state or to ask again.
    std::function<void()> mDuringBox;
    int mCleans = 0;
    std::vector<int> mExitStates;
    // Owner passed to prompts that take one; destroyed in TearDown.
    HWND mOwner = MakePlainWindow();
};

TEST_F(PromptTest, TextsStartWithTheirDefaultsAndEmptyTextsKeepThem)
{
    const PromptTexts& texts = GetLauncherUiState().mPrompts;
    EXPECT_EQ(texts.mCleanCacheCaption, u"提示");
    EXPECT_EQ(texts.mCleanCacheQuestion, u"确定清理游戏缓存数据吗？");
    EXPECT_EQ(texts.mExitQuestion, u"是否确定退出微端？");
    EXPECT_EQ(texts.mChatCaption, u"VIP专线");
    EXPECT_EQ(texts.mBossTooSimple, u"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键");
    EXPECT_EQ(texts.mSameServer, u"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？");

    // The arguments in order: exit question, chat caption, boss-too-simple text, same-server text.
    // An empty or null text keeps the current one.
    SetPrompts(u"", u"Chat", nullptr, u"Same?");
    // Caption, then question; the empty question here keeps its default.
    SetCleanCachePrompt(u"Cache", u"");
    EXPECT_EQ(texts.mExitQuestion, u"是否确定退出微端？");
    EXPECT_EQ(texts.mChatCaption, u"Chat");
    EXPECT_EQ(texts.mBossTooSimple, u"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键");
    EXPECT_EQ(texts.mSameServer, u"Same?");
    EXPECT_EQ(texts.mCleanCacheCaption, u"Cache");
    EXPECT_EQ(texts.mCleanCacheQuestion, u"确定清理游戏缓存数据吗？");
    SetPrompts(u"Leave?", u"", u"Too simple", u"");
    SetCleanCachePrompt(nullptr, u"Clean?");
    EXPECT_EQ(texts.mExitQuestion, u"Leave?");
    EXPECT_EQ(texts.mChatCaption, u"Chat");
    EXPECT_EQ(texts.mBossTooSimple, u"Too simple");
    EXPECT_EQ(texts.mSameServer, u"Same?");
    EXPECT_EQ(texts.mCleanCacheCaption, u"Cache");
    EXPECT_EQ(texts.mCleanCacheQuestion, u"Clean?");
}

TEST_F(PromptTest, EachUseAsksInAMessageBoxWithoutThePromptFrame)
{
    // A launcher frame and the main window both exist, so each case shows which one a prompt uses
    // as owner.
    ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"launcher", 0, 0, 100, 100, 1));
    HWND launcher = GetFrame(kLauncherFrame)->mWindow;
    MainWindowSettings settings;
    ASSERT_TRUE(CreateMainWindow(settings));
    HWND main = GetMainWindow().mWindow;
    const PromptTexts& texts = GetLauncherUiState().mPrompts;

    struct Case
    {
        const char* name;
        std::function<void()> ask;
        HWND owner;
        std::u16string text, caption;
        UINT type;
    };
    // Questions ask Yes or No; only the boss-key notice uses OK and Cancel.
    const UINT question = MB_ICONQUESTION | MB_YESNO;
    // A given owner is used as passed. The same-server question and the cleaning asked by a
    // command go to the main window; the one asked by the script goes to the launcher frame.
    // Captions are the title set in SetUp, except for the clean-cache caption.
    const std::vector<Case> cases = {
        {"exit", [&] { AskExitQuestion(mOwner); }, mOwner, texts.mExitQuestion.Text(), u"Nimbo Title", question},
        {"same server", [] { AskSameServer(); }, main, texts.mSameServer.Text(), u"Nimbo Title", question},
        {"clean cache, command", [] { AskCleanCache(nullptr, false); }, main, texts.mCleanCacheQuestion.Text(), u"提示",
         question},
        {"clean cache, script", [] { AskCleanCache(nullptr, true); }, launcher, texts.mCleanCacheQuestion.Text(),
         u"提示", question},
        {"boss key too simple", [&] { ShowBossKeyTooSimple(mOwner); }, mOwner, texts.mBossTooSimple.Text(),
         u"Nimbo Title", MB_OKCANCEL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mBoxes.clear();
        c.ask();
        ASSERT_EQ(mBoxes.size(), 1u);
        EXPECT_EQ(mBoxes[0].owner, c.owner);
        EXPECT_EQ(mBoxes[0].text, c.text);
        EXPECT_EQ(mBoxes[0].caption, c.caption);
        EXPECT_EQ(mBoxes[0].type, c.type);
    }

    // The script's question belongs to the launcher window's browser window
    // when it has one; so does the exit question asked for the launcher window.
    AttachWindow(kLauncherFrame, mOwner, 0, 0, 10, 10);
    // With mOwner attached to the launcher frame, both the script's question and the exit question
    // for the launcher window go to mOwner.
    mBoxes.clear();
    AskCleanCache(nullptr, true);
    AskExitQuestion(launcher);
    ASSERT_EQ(mBoxes.size(), 2u);
    EXPECT_EQ(mBoxes[0].owner, mOwner);
    EXPECT_EQ(mBoxes[1].owner, mOwner);
}

TEST_F(PromptTest, ExitQuestionSetsTheExitStateByTheAnswer)
{
    struct Case
    {
        int answer;
        bool yes;
        std::vector<int> states;
    } cases[] = {
        {IDYES, true, {kExitAsking, kExitConfirmed}},
        {IDNO, false, {kExitAsking, kExitRunning}},
        {0, true, {kExitAsking, kExitConfirmed}}, // the box could not be shown
    };
    // An answer of 0 (no box shown) counts as yes, so the exit goes on; IDNO returns the state to
    // running.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        mExitStates.clear();
        mAnswer = c.answer;
        std::vector<int> whileOpen;
        // Copies the exit states while the box is open; by then only kExitAsking has been set.
        mDuringBox = [&] { whileOpen = mExitStates; };
        EXPECT_EQ(AskExitQuestion(mOwner), c.yes);
        EXPECT_EQ(mExitStates, c.states);
        EXPECT_EQ(whileOpen, std::vector<int>{kExitAsking});
    }
}

TEST_F(PromptTest, AnswersOfTheMessageBoxes)
{
    struct Case
    {
        int answer;
        bool sameServer;
        int cleans;
    } cases[] = {{IDYES, true, 1}, {IDNO, false, 0}, {0, false, 0}};
    // Only IDYES agrees: the same-server question returns true and the cache is cleaned once. IDNO
    // and 0 do neither.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        mAnswer = c.answer;
        mCleans = 0;
        EXPECT_EQ(AskSameServer(), c.sameServer);
        // Another pending action is set before the question: kPromptCleanCache holds while the box
        // is open, and the earlier action comes back afterwards.
        GetLauncherUiState().mPendingAction = kPromptNotice;
        AskCleanCache(mOwner, false);
        EXPECT_EQ(mCleans, c.cleans);
        EXPECT_EQ(mPendingWhileOpen, kPromptCleanCache);
        EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptNotice);
    }
    // Without a clean-cache action a Yes is only logged.
    GetPromptHooks().mCleanCache = nullptr;
    mAnswer = IDYES;
    LogCapture log;
    AskCleanCache(mOwner, false);
    EXPECT_NE(log.DebugText().find(u"Cache cleaning is not available"), std::u16string::npos);
}

TEST_F(PromptTest, ASecondCleanCacheFromTheScriptWhileItsQuestionIsOpenDoesNothing)
{
    // nested makes the inner call happen once, inside the first box.
    int nested = 0;
    mDuringBox = [&] {
        if (nested++ == 0)
            AskCleanCache(mOwner, true);
    };
    // The inner call finds the script's question still open and shows no box; only the outer Yes
    // cleans, once.
    AskCleanCache(mOwner, true);
    EXPECT_EQ(mBoxes.size(), 1u);
    EXPECT_EQ(mCleans, 1);
    // Once answered, the script may ask again.
    mDuringBox = nullptr;
    // Once the first question is answered the guard is released, and a new box appears.
    AskCleanCache(mOwner, true);
    EXPECT_EQ(mBoxes.size(), 2u);
}

TEST_F(PromptTest, WithThePromptFrameEachUseWaitsForItsConfirmButton)
{
    MakePromptFrame();
    const PromptTexts& texts = GetLauncherUiState().mPrompts;
    struct Case
    {
        const char* name;
        std::function<bool()> ask; // gives the immediate answer
        int pending;
        std::u16string text;
    };
    // Each prompt shows the frame instead of a box, sets the pending action that the frame's
    // confirm button runs, writes its text into the text label and clears the caption label.
    const std::vector<Case> cases = {
        {"exit", [&] { return AskExitQuestion(mOwner); }, kPromptExit, texts.mExitQuestion.Text()},
        {"same server", [] { return AskSameServer(); }, kPromptRefresh, texts.mSameServer.Text()},
        {"clean cache",
         [] {
             AskCleanCache(nullptr, true);
             return false;
         },
         kPromptCleanCache, texts.mCleanCacheQuestion.Text()},
        {"boss key too simple",
         [&] {
             ShowBossKeyTooSimple(mOwner);
             return false;
         },
         kPromptNotice, texts.mBossTooSimple.Text()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::ShowWindow(GetFrame(kPromptFrame)->mWindow, SW_HIDE);
        // The frame is hidden before each call, so its visibility shows this call's effect. The
        // immediate answer is always no.
        EXPECT_FALSE(c.ask());
        EXPECT_TRUE(PromptVisible());
        EXPECT_EQ(GetLauncherUiState().mPendingAction, c.pending);
        EXPECT_EQ(PromptLabel(kPromptTextLabel), c.text);
        EXPECT_EQ(PromptLabel(kPromptCaptionLabel), u"");
    }
    // No message box, exit state or cleaning happens until the frame's button is pressed.
    EXPECT_TRUE(mBoxes.empty());
    EXPECT_TRUE(mExitStates.empty()); // the exit state waits for the confirm button
    EXPECT_EQ(mCleans, 0);
    // Asked again while shown, the frame stays up.
    AskExitQuestion(mOwner);
    // A second ask while the frame is shown keeps it up.
    AskExitQuestion(mOwner);
    EXPECT_TRUE(PromptVisible());
    // Prompt itself reports kPromptInFrame when the frame takes the question.
    EXPECT_EQ(Prompt(u"text", kPromptNotice, mOwner, u"c", MB_OK), kPromptInFrame);
}

// ---- cache cleaning ----

class CleanCacheTest : public UiTest
{
protected:
    // Restores the current folder, which one test changes in order to check that cleaning never
    // reaches it.
    void TearDown() override
    {
        ::SetCurrentDirectoryW(mPrevious.c_str());
        UiTest::TearDown();
    }

    WideString In(const WideString& folder, const _char* name) const
    {
        // Adds a backslash whatever the folder ends with.
        WideString path(folder);
        path.Append(u"\\");
        path.Append(name);
        return path;
    }
    void Make(const WideString& path)
    {
        // A one-byte file; its content does not matter.
        ASSERT_TRUE(WriteFileBytes(path.Text(), "x", 1)) << Narrow(path.Text());
    }
    bool Exists(const WideString& path) const
    {
        // Any attributes mean something is there, whether file or folder.
        return ::GetFileAttributesW(AsWide(path.Text())) != INVALID_FILE_ATTRIBUTES;
    }
    void MakeFolder(const WideString& path)
    {
        ASSERT_TRUE(::CreateDirectoryW(AsWide(path.Text()), nullptr));
    }

    TempFolder mRoot;
    // The current folder at the time the fixture is built, before any test changes it.
    std::wstring mPrevious = [] {
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        return std::wstring(current);
    }();
};

TEST_F(CleanCacheTest, DeletesTheListedFilesOnly)
{
    // The entries show what goes: a fixed set of the launcher's names; the application name with
    // .fob, .foc and .shr, plus @Game.fob; and names starting with the application name in any
    // case whose last extension is lod in any case or contains fod as written (Game.xfodz goes,
    // Game.FODZ stays). Names with no extension, a later extension or another prefix stay.
    const WideString folder = In(mRoot.Path(), u"launcher");
    MakeFolder(folder);
    struct Entry
    {
        const _char* name;
        bool deleted;
    } entries[] = {
        // the launcher's own files
        {u"nimbo3d.lod", true},
        {u"nimbo3d.fob", true},
        {u"nimbomclient.tmp", true},
        {u"nimbonotifier.exe", true},
        {u"nimbosetup.exe", true},
        {u"loading.swf", true},
        {u"nimbo3d.tmp", false},
        {u"launcher.exe", false},
        // the application's named files
        {u"Game.fob", true},
        {u"@Game.fob", true},
        {u"Game.foc", true},
        {u"Game.shr", true},
        {u"@Game.foc", false},
        {u"Game.fob.bak", false},
        // its cache files by prefix and extension
        {u"Game.lod", true},
        {u"game.LOD", true},
        {u"GAMEworld.Lod", true},
        {u"Game2.fod", true},
        {u"Game.xfodz", true},
        {u"Game.part.fod", true},
        {u"Game.lodx", false},
        {u"Game.lo", false},
        {u"Gamefodz", false}, // no extension
        {u"Game.fod.old", false},
        {u"Game.FODZ", false}, // "fod" is matched as written
        {u"xGame.lod", false},
        {u"Gam.lod", false},
        {u"other.fod", false},
        {u"readonly-Game.lod", false},
        {u"Game-readonly.lod", true},
    };
    for (const Entry& e : entries)
        Make(In(folder, e.name));
    // Read-only, hidden and system together do not save a matching file.
    ASSERT_TRUE(::SetFileAttributesW(AsWide(In(folder, u"Game-readonly.lod").Text()),
                                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // Folders with matching names, and matching files inside them, stay.
    const WideString sub = In(folder, u"GameDir.lod");
    // A folder with a matching name and the matching file inside it both stay: only files directly
    // in the folder are deleted.
    MakeFolder(sub);
    Make(In(sub, u"Game.fod"));
    MakeFolder(In(folder, u"nimbo3d.fob.d"));
    const WideString nested = In(folder, u"cache");
    MakeFolder(nested);
    for (const _char* name : {u"nimbo3d.lod", u"Game.fob", u"Game.lod", u"loading.swf"})
        Make(In(nested, name));
    // The same names next to the folder stay too.
    for (const _char* name : {u"nimbo3d.lod", u"Game.fob", u"Game.lod"})
        Make(In(mRoot.Path(), name));

    // false marks the loader as not local, so nimbo3d.lod is deleted as well.
    CleanCache(folder.Text(), u"Game", false);

    for (const Entry& e : entries)
        EXPECT_EQ(Exists(In(folder, e.name)), !e.deleted) << Narrow(e.name);
    EXPECT_TRUE(Exists(sub));
    EXPECT_TRUE(Exists(In(sub, u"Game.fod")));
    for (const _char* name : {u"nimbo3d.lod", u"Game.fob", u"Game.lod", u"loading.swf"})
        EXPECT_TRUE(Exists(In(nested, name))) << Narrow(name);
    for (const _char* name : {u"nimbo3d.lod", u"Game.fob", u"Game.lod"})
        EXPECT_TRUE(Exists(In(mRoot.Path(), name))) << Narrow(name);
}

TEST_F(CleanCacheTest, ALocalLoaderKeepsItsPackageAndATrailingSeparatorIsTheSameFolder)
{
    const WideString folder = In(mRoot.Path(), u"launcher");
    MakeFolder(folder);
    for (const _char* name : {u"nimbo3d.lod", u"nimbo3d.fob", u"X.lod", u"x.LOD", u"xfodz", u"x.fod"})
        Make(In(folder, name));
    WideString withSeparator(folder);
    withSeparator.Append(u"\\");
    // A trailing backslash names the same folder. With the third argument true, nimbo3d.lod stays
    // while nimbo3d.fob goes.
    CleanCache(withSeparator.Text(), u"x", true);
    EXPECT_TRUE(Exists(In(folder, u"nimbo3d.lod")));
    EXPECT_FALSE(Exists(In(folder, u"nimbo3d.fob")));
    EXPECT_FALSE(Exists(In(folder, u"X.lod")));
    EXPECT_FALSE(Exists(In(folder, u"x.LOD")));
    // xfodz has no extension and stays; X.lod shows that the prefix matches in any case.
    EXPECT_TRUE(Exists(In(folder, u"xfodz")));
    EXPECT_FALSE(Exists(In(folder, u"x.fod")));
}

TEST_F(CleanCacheTest, AnApplicationNameThatIsNotAFileNameCleansOnlyTheLaunchersFiles)
{
    // root\launcher is the launcher folder; root\a, root itself and the
    // current folder hold what a path in the name would reach.
    const WideString folder = In(mRoot.Path(), u"launcher");
    MakeFolder(folder);
    MakeFolder(In(folder, u"a"));
    MakeFolder(In(mRoot.Path(), u"cwd"));
    ASSERT_TRUE(::SetCurrentDirectoryW(AsWide(In(mRoot.Path(), u"cwd").Text())));
    const _char* const outside[] = {u"x.fob", u"x.lod", u"x.fod", u"@x.fob"};
    // Names with a separator or a drive colon, or that are ".", ".." or empty, could each point
    // outside the folder.
    const _char* const badNames[] = {u"..\\x", u"../x", u"a/b", u"a\\b", u"C:x", u"..", u".", u""};
    // Files are made again each round, because the launcher's files are deleted every time.
    for (const _char* bad : badNames)
    {
        SCOPED_TRACE(Narrow(bad));
        for (const _char* name : outside)
        {
            Make(In(mRoot.Path(), name));
            Make(In(In(mRoot.Path(), u"cwd"), name));
        }
        for (const _char* name : {u"b.fob", u"b.lod", u"b.fod"})
            Make(In(In(folder, u"a"), name));
        // any.lod, .lod and ..lod are what an empty or dotted name used as a prefix would reach;
        // they must stay.
        for (const _char* name : {u"nimbo3d.fob", u"loading.swf", u"any.lod", u"any.fod", u".lod", u"..lod"})
            Make(In(folder, name));
        LogCapture log;
        CleanCache(folder.Text(), bad, false);
        EXPECT_NE(log.DebugText().find(u"is not a file name"), std::u16string::npos);
        // The launcher's own files go; the rest stays, wherever it is.
        EXPECT_FALSE(Exists(In(folder, u"nimbo3d.fob")));
        EXPECT_FALSE(Exists(In(folder, u"loading.swf")));
        for (const _char* name : {u"any.lod", u"any.fod", u".lod", u"..lod"})
            EXPECT_TRUE(Exists(In(folder, name))) << Narrow(name);
        for (const _char* name : outside)
        {
            EXPECT_TRUE(Exists(In(mRoot.Path(), name))) << Narrow(name);
            EXPECT_TRUE(Exists(In(In(mRoot.Path(), u"cwd"), name))) << Narrow(name);
        }
        for (const _char* name : {u"b.fob", u"b.lod", u"b.fod"})
            EXPECT_TRUE(Exists(In(In(folder, u"a"), name))) << Narrow(name);
    }
    // No folder at all: nothing, not the current folder.
    Make(In(In(mRoot.Path(), u"cwd"), u"nimbo3d.fob"));
    LogCapture log;
    // Neither an empty nor a null folder cleans anything, not even the launcher file in the
    // current folder; a log line reports the folder as unknown.
    CleanCache(u"", u"x", false);
    CleanCache(nullptr, u"x", false);
    EXPECT_TRUE(Exists(In(In(mRoot.Path(), u"cwd"), u"nimbo3d.fob")));
    EXPECT_NE(log.DebugText().find(u"The launcher folder is unknown"), std::u16string::npos);
}

TEST_F(CleanCacheTest, PlainFileNames)
{
    // Plain means not null or empty, not "." or "..", and free of backslash, slash and colon;
    // other dot runs such as "..." and "..x" count as plain.
    struct Case
    {
        const _char* name;
        bool plain;
    } cases[] = {
        {u"Game", true},  {u"a.b", true}, {u"...", true}, {u"..x", true},   {u"", false},
        {nullptr, false}, {u".", false},  {u"..", false}, {u"a\\b", false}, {u"a/b", false},
        {u"C:x", false},  {u"x:", false}, {u"\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << (c.name != nullptr ? Narrow(c.name) : "null");
}

} // namespace
} // namespace Testing
} // namespace Nimbo
