// The main window's command callback and the server change, on real windows
// under Wine: title-bar clicks reach the commands, the window commands act on
// the main window and the frames, the rest goes to the page seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LauncherCommands.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/TitleBar.h"

#include "../ui/UiTestSupport.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

// True only when the slot holds a frame and that frame's window is visible, so an empty slot reads
// as hidden instead of dereferencing null.
bool Visible(int slot)
{
    FrameWindow* frame = GetFrame(slot);
    return frame != nullptr && ::IsWindowVisible(frame->mWindow);
}

// One recorded call to the page seam. The text and address are copied into owned strings, so the
// record outlives the WideString arguments; a null text is stored as an empty string.
struct PageCommand
{
    int mId;
    std::u16string mText, mUrl;
};

class LauncherCommandsApiTest : public ::testing::Test
{
protected:
    // Every global the commands read is reset first. The launcher state is then pointed at the
    // shared main window and the handlers are installed. Only then are the message box, page and
    // location seams replaced with recorders that the tests read back.
    void SetUp() override
    {
        GetLauncherState().Reset();
        GetLauncherSeams() = LauncherSeams();
        GetFrameHooks() = FrameHooks();
        GetLauncherUiState() = LauncherUiState();
        GetMainWindow() = MainWindow();
        GetTitleBarItems() = TitleBarItems();
        GetLauncherState().mMainWindow = &GetMainWindow();
        InstallWindowHandlers();
        // Stores the box text, with null as empty, and answers with mAnswer, so a test picks Yes
        // or No before it sends the message that asks.
        GetPromptHooks().mMessageBox = [this](HWND, const _char* text, const _char*, UINT) {
            mBoxTexts.push_back(text != nullptr ? text : u"");
            return mAnswer;
        };
        GetLauncherSeams().mPageCommand = [this](int id, const WideString& text, const WideString& url) {
            mPageCommands.push_back(
                PageCommand{id, text.Text() != nullptr ? text.Text() : u"", url.Text() != nullptr ? url.Text() : u""});
        };
        GetLauncherSeams().mSwitchLocation = [this](const WideString& url, bool restart) {
            mSwitches.push_back(std::u16string(url.Text()) + (restart ? u" restart" : u""));
        };
        // Takes any quit request left from earlier, so a later TakeQuit reports only what this
        // test caused.
        Testing::TakeQuit();
    }

    // Frames are destroyed before the main window and the globals are reset afterwards. Draining
    // then lets messages queued by the destruction run before the quit flag and the launcher state
    // are cleared.
    void TearDown() override
    {
        DestroyAllFrames();
        DestroyMainWindow();
        GetMainWindow() = MainWindow();
        GetTitleBarItems() = TitleBarItems();
        GetLauncherSeams() = LauncherSeams();
        GetFrameHooks() = FrameHooks();
        GetPromptHooks() = PromptHooks();
        Testing::DrainMessages();
        Testing::TakeQuit();
        GetLauncherState().Reset();
    }

    // With titleBar set, the left, middle and right title images are loaded into the main window
    // before it is created, for the tests that place and click title-bar items.
    HWND MakeMain(bool titleBar = false)
    {
        MainWindow& main = GetMainWindow();
        if (titleBar)
        {
            main.mTitleLeft = LoadSkinImage(u"TITLE_L.PNG");
            main.mTitleMiddle = LoadSkinImage(u"TITLE_M.PNG");
            main.mTitleRight = LoadSkinImage(u"TITLE_R.PNG");
        }
        MainWindowSettings settings;
        settings.mCaption = u"main window";
        settings.mWidth = 640;
        settings.mHeight = 480;
        EXPECT_TRUE(CreateMainWindow(settings));
        ::ShowWindow(main.mWindow, SW_SHOWNOACTIVATE);
        // Draining after the show lets the window finish its pending messages before the test
        // sends its own.
        Testing::DrainMessages();
        return main.mWindow;
    }

    FrameWindow* MakeFrame(int slot, int width = 200, int height = 100)
    {
        EXPECT_TRUE(NewFrameWindow(slot, u"frame", 100, 100, width, height, 1));
        return GetFrame(slot);
    }

    // Frame 1 with its drop-down (id 0, `entries` rows) and label 0.
    FrameWindow* MakeServerFrame(int entries)
    {
        // The combo box and the label both get id 0. Every row reads "server" because the handler
        // takes names and addresses from the launcher state by row index, not from the row text.
        FrameWindow* frame = MakeFrame(kServerSwitchFrame);
        AddComboBox(kServerSwitchFrame, 0, 10, 10, 150, 200, u"", 0, 12, 0);
        AddLabel(kServerSwitchFrame, 0, 10, 50, 150, 20, u"", u"", 0, 12, 0);
        FrameComboBox* list = FindComboBox(frame, 0);
        for (int i = 0; i < entries; ++i)
            ::SendMessageW(list->mControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"server"));
        return frame;
    }

    // An index of -1 clears the selection through CB_SETCURSEL.
    void Select(FrameWindow* frame, int index)
    {
        ::SendMessageW(FindComboBox(frame, 0)->mControl, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }

    // Defaults to No, so a question the test did not expect never leads to a switch.
    int mAnswer = IDNO;
    std::vector<std::u16string> mBoxTexts;
    std::vector<PageCommand> mPageCommands;
    std::vector<std::u16string> mSwitches;
};

TEST_F(LauncherCommandsApiTest, TitleBarClickRunsTheTrayCommandAndTheTrayClickBringsTheWindowBack)
{
    // The tray item gets its normal-state image before it is inserted; after the repaint its
    // rectangle is read back for the click.
    TitleItem tray;
    tray.mId = kCommandTray;
    tray.mSlot = 1;
    tray.mNormal = LoadSkinImage(u"BTN_N.PNG");
    InsertTitleItem(GetTitleBarItems().mButtons, std::move(tray));
    HWND window = MakeMain(true);
    RepaintTitleBar(window);
    const RECT item = GetTitleBarItems().mButtons[0].mRect;
    // kTitleItemNowhere means the repaint did not place the item, and a click at that rectangle
    // would then miss it.
    ASSERT_NE(item.left, kTitleItemNowhere);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    // The item rectangle is relative to the window's top-left corner, while WM_NCLBUTTONDOWN takes
    // screen coordinates. The outer rectangle's corner is therefore added, plus 5 pixels to land
    // inside the item.
    const LPARAM at = MAKELPARAM(outer.left + item.left + 5, outer.top + item.top + 5);
    // The press arrives as a caption hit. The tray command hides the main window, and the handler
    // answers 0.
    EXPECT_EQ(::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, at), 0);
    EXPECT_FALSE(::IsWindowVisible(window));
    // The tray icon's click shows it again.
    ::SendMessageW(window, kMsgTray, 0, WM_LBUTTONDOWN);
    EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(LauncherCommandsApiTest, WindowCommandsActOnFramesAndTheRestGoesToThePages)
{
    HWND window = MakeMain();
    // Three dialog frames that the window commands show and hide; the minimise step below checks
    // all three.
    MakeFrame(kServerSwitchFrame);
    MakeFrame(kBossKeyFrame);
    MakeFrame(kPromptFrame);

    // The boss-key settings frame toggles, filled from the stored settings.
    GetLauncherUiState().mBossEnabled = true;
    // A check box with id 0 for the toggle to fill. Because mBossEnabled is true, it must read
    // checked once the frame shows.
    AddCheckBox(kBossKeyFrame, 0, 10, 10, 15, 15);
    RunMenuCommand(kCommandBoss, u"", u"");
    EXPECT_TRUE(Visible(kBossKeyFrame));
    EXPECT_TRUE(IsCheckBoxChecked(GetFrame(kBossKeyFrame), 0));
    // A second run of the same command hides the frame again.
    RunMenuCommand(kCommandBoss, u"", u"");
    EXPECT_FALSE(Visible(kBossKeyFrame));

    // The user item toggles the server frame too.
    RunMenuCommand(kCommandUser, u"", u"");
    EXPECT_TRUE(Visible(kServerSwitchFrame));
    // The drop-down command closes the frame that the user item opened, so both commands share one
    // toggle on that slot.
    RunMenuCommand(kCommandDropDown, u"", u"");
    EXPECT_FALSE(Visible(kServerSwitchFrame));

    // Minimise takes the dialogs along.
    for (int slot : {kServerSwitchFrame, kBossKeyFrame, kPromptFrame})
        ::ShowWindow(GetFrame(slot)->mWindow, SW_SHOWNOACTIVATE);
    // Every dialog was shown just before, so each of them must be hidden by the minimise alone.
    RunMenuCommand(kCommandMinimise, u"", u"");
    for (int slot : {kServerSwitchFrame, kBossKeyFrame, kPromptFrame})
        EXPECT_FALSE(Visible(slot)) << slot;

    // Page commands keep their text and address.
    RunMenuCommand(0, u"Home", u"http://home/");
    RunMenuCommand(kCommandRefresh, u"", u"");
    RunMenuCommand(4242, u"", u"http://page/");
    ASSERT_EQ(mPageCommands.size(), 3u);
    EXPECT_EQ(mPageCommands[0].mId, 0);
    EXPECT_EQ(mPageCommands[0].mText, u"Home");
    EXPECT_EQ(mPageCommands[0].mUrl, u"http://home/");
    EXPECT_EQ(mPageCommands[1].mId, kCommandRefresh);
    EXPECT_EQ(mPageCommands[2].mId, 4242);
    (void)window;

    // Without a page layer the command is logged, not lost silently.
    GetLauncherSeams().mPageCommand = nullptr;
    // Capture starts before the run, so the debug line that names the id is caught.
    Testing::LogCapture log;
    RunMenuCommand(4242, u"", u"http://page/");
    EXPECT_NE(log.DebugText().find(u"Command 4242"), std::u16string::npos);
}

TEST_F(LauncherCommandsApiTest, ServerFrameOpensBelowTheServerItemOrCentredWithoutIt)
{
    TitleItem server;
    // The server item sits in the right-hand group under the drop-down command's id, so the toggle
    // can look up its rectangle.
    server.mId = kCommandDropDown;
    server.mSlot = 1;
    server.mNormal = LoadSkinImage(u"BTN_N.PNG");
    InsertTitleItem(GetTitleBarItems().mRight, std::move(server));
    GetTitleBarItems().mTop = 2;
    HWND window = MakeMain(true);
    // A 180 by 90 frame, so the width check below can tell placement from resizing.
    FrameWindow* frame = MakeFrame(kServerSwitchFrame, 180, 90);

    // Not drawn yet: centred on the main window.
    GetTitleBarItems().mRight[0].mMask = kTitleItemHidden;
    RepaintTitleBar(window);
    RunMenuCommand(kCommandDropDown, u"", u"");
    RECT own{}, outer{};
    ::GetWindowRect(frame->mWindow, &own);
    ::GetWindowRect(window, &outer);
    // Centred horizontally. With the main window from 100 to 740, the left edge is (100 + 740 -
    // 180) / 2 = 330, which puts the frame's middle at 420, the window's middle.
    EXPECT_EQ(own.left, (outer.left + outer.right - 180) / 2);
    // The same command toggles the frame off before the placed case.
    RunMenuCommand(kCommandDropDown, u"", u"");
    EXPECT_FALSE(Visible(kServerSwitchFrame));

    GetTitleBarItems().mRight[0].mMask = kTitleItemAlways;
    RepaintTitleBar(window);
    RECT item{};
    // Once drawn, the item has a rectangle in the same screen coordinates that GetWindowRect uses.
    ASSERT_TRUE(GetTitleItemRect(kCommandDropDown, &item));
    RunMenuCommand(kCommandDropDown, u"", u"");
    ::GetWindowRect(frame->mWindow, &own);
    // The frame hangs below the item with the right edges aligned. Its right edge equals the
    // item's right, its top equals the item's bottom, and its width is unchanged.
    EXPECT_EQ(own.right, item.right);
    EXPECT_EQ(own.top, item.bottom);
    EXPECT_EQ(own.right - own.left, 180);
}

TEST_F(LauncherCommandsApiTest, ServerChangeSwitchesToAnotherServerAtOnce)
{
    MakeMain();
    // Three rows against two known servers, so row 2 exists in the list but has no address behind
    // it.
    FrameWindow* frame = MakeServerFrame(3);
    LauncherState& state = GetLauncherState();
    state.mServerNames = {u"一区", u"二区"};
    state.mServerUrls = {u"http://s1/", u"http://s2/"};
    state.mCurrentServer = u"一区";

    Testing::LogCapture log;
    // Row 1 is a different server from the current one, so no question is asked.
    Select(frame, 1);
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 0);
    // The switch happens at once with restart. It records the new current server, writes the name
    // into label 0, requests quit and logs the change. The empty box list shows that nothing was
    // asked.
    ASSERT_EQ(mSwitches.size(), 1u);
    EXPECT_EQ(mSwitches[0], u"http://s2/ restart");
    EXPECT_EQ(state.mCurrentServer, u"二区");
    EXPECT_EQ(frame->mLabels[0].mText, u"二区");
    EXPECT_TRUE(Testing::TakeQuit());
    EXPECT_NE(log.DebugText().find(u"[MC] Change server to 二区"), std::u16string::npos);
    EXPECT_TRUE(mBoxTexts.empty());

    // A row beyond the known servers, no selection, or another list: nothing.
    for (int index : {2, -1})
    {
        Select(frame, index);
        ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 0);
    }
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 7);
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, 99, 0);
    // Only the first switch counts, and none of the four later messages requests quit.
    EXPECT_EQ(mSwitches.size(), 1u);
    EXPECT_FALSE(Testing::TakeQuit());
}

TEST_F(LauncherCommandsApiTest, ChoosingTheCurrentServerAsksFirst)
{
    MakeMain();
    FrameWindow* frame = MakeServerFrame(2);
    LauncherState& state = GetLauncherState();
    state.mServerNames = {u"一区", u"二区"};
    state.mServerUrls = {u"http://s1/", u"http://s2/"};
    state.mCurrentServer = u"一区";
    // Row 0 is the current server, which turns the change into a question.
    Select(frame, 0);

    // A message box: No keeps the server, Yes switches.
    mAnswer = IDNO;
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 0);
    // With no prompt frame present, the question goes to the message box with the fixed text
    // below.
    ASSERT_EQ(mBoxTexts.size(), 1u);
    EXPECT_EQ(mBoxTexts[0], u"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？");
    EXPECT_TRUE(mSwitches.empty());
    // Yes switches to the same address with restart and requests quit.
    mAnswer = IDYES;
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 0);
    ASSERT_EQ(mSwitches.size(), 1u);
    EXPECT_EQ(mSwitches[0], u"http://s1/ restart");
    EXPECT_TRUE(Testing::TakeQuit());

    // With the prompt frame: it asks, and its confirm button refreshes.
    MakeFrame(kPromptFrame);
    // Labels 0 and 1 on the prompt frame. Once this frame exists, the question goes to it instead
    // of the message box, so there is no switch and no second box yet.
    AddLabel(kPromptFrame, 0, 0, 0, 100, 20, u"", u"", 0, 12, 0);
    AddLabel(kPromptFrame, 1, 0, 20, 100, 20, u"", u"", 0, 12, 0);
    ::SendMessageW(GetMainWindow().mWindow, kMsgChangeServer, kServerSwitchFrame, 0);
    EXPECT_TRUE(Visible(kPromptFrame));
    // The prompt keeps refresh as its pending action. Confirming it hides the prompt and sends
    // kCommandRefresh to the page seam, with no server switch.
    EXPECT_EQ(GetLauncherUiState().mPendingAction, kPromptRefresh);
    EXPECT_EQ(mSwitches.size(), 1u);
    ::SendMessageW(GetMainWindow().mWindow, kMsgConfirm, kPromptFrame, 0);
    EXPECT_FALSE(Visible(kPromptFrame));
    ASSERT_EQ(mPageCommands.size(), 1u);
    EXPECT_EQ(mPageCommands[0].mId, kCommandRefresh);
}

TEST_F(LauncherCommandsApiTest, ChatMessagesFlashNameAndStopTheChatItem)
{
    TitleItem im;
    im.mId = kCommandIm;
    im.mSlot = 1;
    im.mNormal = LoadSkinImage(u"BTN_N.PNG");
    // Hidden at the start, so the test can check that the server-name message changes the text
    // without showing the item.
    im.mMask = kTitleItemHidden;
    InsertTitleItem(GetTitleBarItems().mRight, std::move(im));
    HWND window = MakeMain(true);
    TitleBarCounters& counters = GetTitleBarCounters();
    // The counters are reset so the flash phase count starts from zero.
    counters = TitleBarCounters();

    ::SendMessageW(window, kMsgGameServerName, reinterpret_cast<WPARAM>(u"二区"), 0);
    // The name arrives as a pointer in wparam. It becomes the chat item's text while the item's
    // mask stays hidden.
    const TitleItem& item = GetTitleBarItems().mRight[0];
    EXPECT_EQ(item.mText, u"二区");
    EXPECT_EQ(item.mMask, kTitleItemHidden);

    // Made always visible and repainted, so the item can flash.
    SetTitleItem(kCommandIm, u"", u"", kTitleItemAlways);
    RepaintTitleBar(window);
    ::SendMessageW(window, kMsgNewIm, 0, 0);
    // After a new chat message, two steps 500 apart give one flash phase.
    StepItemFlash(1000);
    StepItemFlash(1500);
    EXPECT_EQ(counters.mFlashPhases, 1);
    ::SendMessageW(window, kMsgClearBlur, 0, 0);
    // After the blur is cleared, steps at 3000 and 4000 add no phase, because the flashing has
    // stopped.
    StepItemFlash(3000);
    StepItemFlash(4000);
    EXPECT_EQ(counters.mFlashPhases, 1);
}

} // namespace
} // namespace Nimbo
