// The web, game-data and window-settings methods of "_Launcher" as a script
// calls them: what each stores, the frame's embedded web window, opening an
// address outside the launcher, and the preload pack. Real frame windows
// under Wine; the web windows get a recording browser instead of an engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/LauncherState.h"
#include "core/LauncherWebMethods.h"
#include "core/NimboLauncher.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "web/PageBridge.h"
#include "web/PopupWindows.h"
#include "web/WebWindow.h"

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Script/LuaScriptManager.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{
namespace
{

using Testing::ToU16;
using Testing::ToUtf8;

// A browser that records what the launcher asks of it.
class RecordingHost : public BrowserHost
{
public:
    // Keeps a pointer to the fixture's list and appends every navigated address. The other
    // overrides do nothing, and Container returns the host itself.
    explicit RecordingHost(std::vector<WideString>* navigated) : mNavigated(navigated) {}
    int Navigate(const WideString& url) override
    {
        mNavigated->push_back(url);
        return 0;
    }
    WideString GetLocationURL() override
    {
        return WideString();
    }
    bool IsDocumentComplete() override
    {
        return false;
    }
    void RefreshPage() override {}
    void Resize(int, int) override {}
    void CollectParams(const WideString&, std::vector<PageParam>&) override {}
    bool TranslateAccelerator(MSG&) override
    {
        return false;
    }
    void Close() override {}
    const void* Container() const override
    {
        return this;
    }
    IDispatch* External() override
    {
        return nullptr;
    }

private:
    // Owned by the fixture; every host the factory makes writes into the same list.
    std::vector<WideString>* mNavigated;
};

class LauncherWebMethodsApiTest : public ::testing::Test
{
protected:
    // The launcher frame is made at 800 by 600 before the script object, so addWebWindow calls
    // naming slot 0 find a frame. The browser factory and shell are saved first so TearDown can
    // put them back.
    void SetUp() override
    {
        GetLauncherState().Reset();
        GetLauncherState().mMainWindow = &GetMainWindow();
        GetPageBridge().ResetRoles();
        GetImSettings() = PopupSettings();
        GetVideoSettings() = PopupSettings();
        mSavedFactory = GetBrowserHostFactory();
        // Every web window the launcher creates gets a RecordingHost.
        GetBrowserHostFactory() = [this](HWND) { return std::make_unique<RecordingHost>(&mNavigated); };
        mSavedShell = GetBrowseShell();
        ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"", 0, 0, 800, 600, 0));
        RegisterLauncherClass(mManager);
        mManager.CreateGlobalObject("_launcher", "_Launcher");
    }

    void TearDown() override
    {
        // The page list is cleared before the frames that hold those web windows are destroyed.
        ClearPageList();
        DestroyAllFrames();
        GetBrowserHostFactory() = mSavedFactory;
        GetBrowseShell() = mSavedShell;
        GetPageBridge().ResetRoles();
        GetImSettings() = PopupSettings();
        GetVideoSettings() = PopupSettings();
        GetLauncherState().Reset();
    }

    // Runs `code`; true when it ran without a script error.
    bool Run(const std::u16string& code)
    {
        mManager.RunString(code.c_str(), u"test", kScriptDiscardResult);
        return mManager.GetLastError().IsEmpty();
    }

    // Unlike Run, the script's return value is converted, so a test can read it.
    Variable Eval(const std::u16string& code)
    {
        return mManager.RunString(code.c_str(), u"test", kScriptConvertResult);
    }

    // A path as a Lua string literal (backslashes doubled).
    static std::u16string Quoted(const WideString& path)
    {
        std::u16string text = u"'";
        for (char16_t unit : ToU16(path))
        {
            text += unit;
            if (unit == u'\\')
                text += unit;
        }
        return text + u"'";
    }

    std::vector<WideString> mNavigated;
    BrowserHostFactory mSavedFactory;
    BrowseShell mSavedShell;
    LuaScriptManager mManager;
};

// Converts to std::u16string so gtest can compare the lists and print them on failure.
std::vector<std::u16string> Texts(const std::vector<WideString>& list)
{
    std::vector<std::u16string> texts;
    for (const WideString& text : list)
        texts.push_back(ToU16(text));
    return texts;
}

// ---- URL roles ----

TEST_F(LauncherWebMethodsApiTest, UrlListsTakeUpToFourNonEmptyAddressesAndGrowAcrossCalls)
{
    // The member pointer lets the same call sequence run against each list.
    struct Case
    {
        const char16_t* mMethod;
        std::vector<WideString> PageBridge::*mList;
    } cases[] = {
        {u"setFrameURLs", &PageBridge::mFrameUrls},
        {u"setQuietURLs", &PageBridge::mQuietUrls},
    };
    for (const Case& c : cases)
    {
        GetPageBridge().ResetRoles();
        const std::u16string call = std::u16string(u"_launcher:") + c.mMethod;
        // The first call takes a, c and d: the empty second argument is skipped and the fifth is
        // dropped. Later calls append e, then nothing, then f, so the list grows past four across
        // calls.
        ASSERT_TRUE(Run(call + u"('http://a/', '', 'http://c/', 'http://d/', 'http://fifth/')"));
        ASSERT_TRUE(Run(call + u"('http://e/')"));
        ASSERT_TRUE(Run(call + u"()"));
        ASSERT_TRUE(Run(call + u"('', '', '', 'http://f/')"));
        EXPECT_EQ(Texts(GetPageBridge().*c.mList),
                  (std::vector<std::u16string>{u"http://a/", u"http://c/", u"http://d/", u"http://e/", u"http://f/"}))
            << ToUtf8(c.mMethod);
    }
    // Each method fills its own list only.
    GetPageBridge().ResetRoles();
    ASSERT_TRUE(Run(u"_launcher:setFrameURLs('http://frame/')"));
    EXPECT_TRUE(GetPageBridge().mQuietUrls.empty());
}

TEST_F(LauncherWebMethodsApiTest, SingleRolesAreStoredOnlyWhenGiven)
{
    struct Case
    {
        const char16_t* mMethod;
        WideString PageBridge::*mRole;
    } cases[] = {
        {u"setExitURL", &PageBridge::mExitUrl},
        {u"setLogoffURL", &PageBridge::mLogoffUrl},
        {u"setKickFunc", &PageBridge::mKickFunction},
    };
    // An empty or missing argument keeps the last value. 'nil' is stored as text, unlike in
    // checkMC.
    for (const Case& c : cases)
    {
        const std::u16string call = std::u16string(u"_launcher:") + c.mMethod;
        ASSERT_TRUE(Run(call + u"('first')"));
        ASSERT_TRUE(Run(call + u"('')"));
        ASSERT_TRUE(Run(call + u"()"));
        EXPECT_EQ(ToU16(GetPageBridge().*c.mRole), u"first") << ToUtf8(c.mMethod) << ": an empty value keeps the last";
        // Only empty is refused: "nil" is an ordinary value here.
        ASSERT_TRUE(Run(call + u"('nil')"));
        EXPECT_EQ(ToU16(GetPageBridge().*c.mRole), u"nil") << ToUtf8(c.mMethod);
    }
}

// ---- chat and video windows ----

TEST_F(LauncherWebMethodsApiTest, ChatAndVideoSettingsLandInTheirWindowSettings)
{
    // The arguments map in order to x, y, width, height, border colour, text colour, font face and
    // caption suffix, as the checks below read them back.
    ASSERT_TRUE(Run(u"_launcher:setIMParams(10, 20, 300, 400, 0x112233, 0x445566, 'Arial', ' - VIP')"));
    ASSERT_TRUE(Run(u"_launcher:setIMTitleBg('im_title.png')"));
    ASSERT_TRUE(Run(u"_launcher:setIMCloseButton('close_n.png', 'close_h.png', 8, 3)"));
    const PopupSettings& im = GetImSettings();
    EXPECT_EQ(im.mX, 10);
    EXPECT_EQ(im.mY, 20);
    EXPECT_EQ(im.mWidth, 300);
    EXPECT_EQ(im.mHeight, 400);
    EXPECT_EQ(im.mStyle.mBorderColour, 0x112233u);
    EXPECT_EQ(im.mStyle.mTextColour, 0x445566u);
    EXPECT_EQ(ToU16(im.mStyle.mFontFace), u"Arial");
    EXPECT_EQ(ToU16(im.mStyle.mSuffix), u" - VIP");
    EXPECT_EQ(ToU16(im.mStyle.mCaptionImage), u"im_title.png");
    // The chat window loads its images when it is made: names are kept as given.
    EXPECT_EQ(ToU16(im.mStyle.mCloseNormal), u"close_n.png");
    EXPECT_EQ(ToU16(im.mStyle.mCloseHover), u"close_h.png");
    EXPECT_EQ(im.mStyle.mCloseRight, 8);
    EXPECT_EQ(im.mStyle.mCloseTop, 3);

    // A suffix is planted first to show that setVideoParams clears it.
    GetVideoSettings().mStyle.mSuffix = u"left over";
    ASSERT_TRUE(Run(u"_launcher:setVideoParams(0xABCDEF, 0x010203, 'Tahoma')"));
    ASSERT_TRUE(Run(u"_launcher:setVideoTitleBg('video_title.png')"));
    const PopupSettings& video = GetVideoSettings();
    EXPECT_EQ(video.mStyle.mBorderColour, 0xABCDEFu);
    EXPECT_EQ(video.mStyle.mTextColour, 0x010203u);
    EXPECT_EQ(ToU16(video.mStyle.mFontFace), u"Tahoma");
    EXPECT_EQ(ToU16(video.mStyle.mSuffix), u"") << "the video caption has no suffix";
    EXPECT_EQ(ToU16(video.mStyle.mCaptionImage), u"video_title.png");
    EXPECT_EQ(ToU16(im.mStyle.mFontFace), u"Arial") << "the chat window keeps its own";
}

// The video setter applies the close button only when both images are usable. Otherwise all four
// fields keep their reset values: empty names and a zero offset. The chat setter, by contrast,
// keeps names as given.
TEST_F(LauncherWebMethodsApiTest, VideoCloseButtonNeedsBothImages)
{
    struct Case
    {
        const char16_t* mCall;
        bool mApplied;
    } cases[] = {
        {u"_launcher:setVideoCloseButton('btn_n.png', 'missing.png', 5, 6)", false},
        {u"_launcher:setVideoCloseButton('missing.png', 'btn_h.png', 5, 6)", false},
        {u"_launcher:setVideoCloseButton('', '', 5, 6)", false},
        {u"_launcher:setVideoCloseButton('btn_n.png', 'btn_h.png', 5, 6)", true},
    };
    for (const Case& c : cases)
    {
        // The settings are reset for each case so a case that applies the button can't hide a
        // following refusal.
        GetVideoSettings() = PopupSettings();
        ASSERT_TRUE(Run(c.mCall));
        const CaptionStyle& style = GetVideoSettings().mStyle;
        EXPECT_EQ(ToU16(style.mCloseNormal), c.mApplied ? u"btn_n.png" : u"") << ToUtf8(c.mCall);
        EXPECT_EQ(ToU16(style.mCloseHover), c.mApplied ? u"btn_h.png" : u"") << ToUtf8(c.mCall);
        EXPECT_EQ(style.mCloseRight, c.mApplied ? 5 : 0) << ToUtf8(c.mCall);
        EXPECT_EQ(style.mCloseTop, c.mApplied ? 6 : 0) << ToUtf8(c.mCall);
    }
}

// ---- startGame ----

TEST_F(LauncherWebMethodsApiTest, StartGameMakesTheLauncherAWebPageLauncher)
{
    // startGame turns a local loader into a web-page launcher and stores the start address without
    // creating any page.
    GetLauncherState().mMcType = kLauncherLocalLoader;
    ASSERT_TRUE(Run(u"_launcher:startGame('http://game.test/start?x=1')"));
    EXPECT_EQ(GetLauncherState().mMcType, kLauncherWebPage);
    EXPECT_EQ(ToU16(GetLauncherState().mStartUrl), u"http://game.test/start?x=1");
    EXPECT_TRUE(GetPageList().empty()) << "no page is made before the web stage";
}

// ---- addWebWindow ----

TEST_F(LauncherWebMethodsApiTest, WebWindowInAMissingFrameChangesNothing)
{
    // Only the launcher frame from SetUp exists, so these slot numbers name no frame. Each call
    // then leaves the launcher type, the page list and the page address untouched.
    for (const char16_t* frame : {u"7", u"3", u"-1"})
    {
        GetLauncherState().mMcType = kLauncherLocalLoader;
        ASSERT_TRUE(Run(std::u16string(u"_launcher:addWebWindow(1, 2, 3, 4, 'http://p/', 2, true, ") + frame + u")"));
        EXPECT_EQ(GetLauncherState().mMcType, kLauncherLocalLoader) << ToUtf8(frame);
        EXPECT_TRUE(GetPageList().empty()) << ToUtf8(frame);
        EXPECT_TRUE(GetLauncherState().mPageUrl.IsEmpty()) << ToUtf8(frame);
    }
}

TEST_F(LauncherWebMethodsApiTest, WebWindowBecomesTheFramesHiddenLauncherPage)
{
    struct Case
    {
        int mKind;
        bool mForce;
        bool mAttached;
    } cases[] = {{kWebFramePage, true, true}, {kWebChild, false, false}};
    for (const Case& c : cases)
    {
        ClearPageList();
        FrameWindow* frame = GetFrame(kLauncherFrame);
        // The attachment is cleared and follow set to 1 so the checks can see addWebWindow change
        // them.
        frame->mAttached = nullptr;
        frame->mFollow = 1;
        GetLauncherState().mMcType = kLauncherLocalLoader;
        Testing::LogCapture log;
        const std::u16string call = u"_launcher:addWebWindow(12, 34, 560, 420, 'http://launcher.test/page', " +
                                    ToU16(StringFormatter::FormatString(u"%d", c.mKind)) +
                                    (c.mForce ? u", true" : u", false") + u", 0)";
        ASSERT_TRUE(Run(call)) << ToUtf8(call.c_str());

        // A local loader that gets a web window becomes a launcher with a web view, and the page
        // becomes the one list entry with the main page id.
        EXPECT_EQ(GetLauncherState().mMcType, kLauncherWithWebView);
        EXPECT_EQ(ToU16(GetLauncherState().mPageUrl), u"http://launcher.test/page");
        ASSERT_EQ(GetPageList().size(), 1u);
        EXPECT_EQ(GetPageList()[0].mId, kMainPageId);
        WebWindow* page = GetPageList()[0].mWindow;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->mKind, c.mKind);
        EXPECT_EQ(page->mForce, c.mForce);
        // The page is created hidden, and mShow stays false, so the page itself can't show it.
        // Navigation is left for start-up.
        EXPECT_FALSE(::IsWindowVisible(page->mWindow));
        EXPECT_FALSE(page->mShow) << "hidden on purpose, so its page does not show it";
        EXPECT_TRUE(mNavigated.empty()) << "start-up navigates it";
        EXPECT_TRUE(page->mBeforeNavigate && page->mNavigateComplete && page->mDocumentComplete);
        const SiteOptions& options = page->mHost->Options();
        // Scroll bars, ActiveX, messages and the context menu are all turned off for the
        // launcher's page.
        EXPECT_FALSE(options.mScrollBars || options.mActiveX || options.mMessages || options.mContextMenu);

        EXPECT_EQ(frame->mAttached, c.mAttached ? page->mWindow : nullptr);
        EXPECT_EQ(frame->mAttachX, 12);
        EXPECT_EQ(frame->mAttachY, 34);
        EXPECT_EQ(frame->mAttachWidth, 560);
        EXPECT_EQ(frame->mAttachHeight, 420);
        // Follow is cleared whether or not the page is attached.
        EXPECT_EQ(frame->mFollow, 0);

        const std::u16string text = log.DebugText();
        // The "Hide" is searched for only after the add line, so the hide must come after the page
        // is added.
        const std::size_t added = text.find(u"[MC] Add page at: http://launcher.test/page");
        ASSERT_NE(added, std::u16string::npos) << ToUtf8(text.c_str());
        EXPECT_NE(text.find(u"Hide", added), std::u16string::npos);
    }
}

TEST_F(LauncherWebMethodsApiTest, UnknownWindowKindMakesNoPageAndLeavesTheFrameAlone)
{
    FrameWindow* frame = GetFrame(kLauncherFrame);
    // Kind 9 is unknown. No page is made, the frame keeps its attachment, geometry and follow, and
    // no page address is stored.
    ASSERT_TRUE(Run(u"_launcher:addWebWindow(1, 2, 3, 4, 'http://p/', 9, true, 0)"));
    EXPECT_TRUE(GetPageList().empty());
    EXPECT_EQ(frame->mAttached, nullptr);
    EXPECT_EQ(frame->mAttachWidth, 0);
    EXPECT_EQ(frame->mFollow, 1);
    EXPECT_TRUE(GetLauncherState().mPageUrl.IsEmpty());
}

TEST_F(LauncherWebMethodsApiTest, ZeroPositionOrSizeKeepsTheFramesAttachment)
{
    FrameWindow* frame = GetFrame(kLauncherFrame);
    frame->mAttachX = 5;
    frame->mAttachY = 6;
    frame->mAttachWidth = 70;
    frame->mAttachHeight = 80;
    // An all-zero position and size leave the frame's stored attachment as it was.
    ASSERT_TRUE(Run(u"_launcher:addWebWindow(0, 0, 0, 0, 'http://p/', 2, false, 0)"));
    EXPECT_EQ(frame->mAttachX, 5);
    EXPECT_EQ(frame->mAttachY, 6);
    EXPECT_EQ(frame->mAttachWidth, 70);
    EXPECT_EQ(frame->mAttachHeight, 80);
    // One of the pair set is enough to take both.
    ASSERT_TRUE(Run(u"_launcher:addWebWindow(0, 9, 100, 0, 'http://p/', 2, false, 0)"));
    EXPECT_EQ(frame->mAttachX, 0);
    EXPECT_EQ(frame->mAttachY, 9);
    EXPECT_EQ(frame->mAttachWidth, 100);
    EXPECT_EQ(frame->mAttachHeight, 0);
}

TEST_F(LauncherWebMethodsApiTest, LauncherPageEntryIsReusedForTheSameWindow)
{
    WebWindow* first = CreateWebWindow(kWebChild, GetFrame(kLauncherFrame)->mWindow, 0, 0, 10, 10);
    WebWindow* second = CreateWebWindow(kWebChild, GetFrame(kLauncherFrame)->mWindow, 0, 0, 10, 10);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // The entry ids here are arbitrary non-main ids. Only the id of the entered window's entry is
    // expected to change.
    GetPageList().push_back(PageEntry{1005, first});
    GetPageList().push_back(PageEntry{1006, second});

    // The existing entry for the window keeps its place in the list and only takes the main page
    // id. The other entry stays as it was.
    EnterLauncherPage(second);
    ASSERT_EQ(GetPageList().size(), 2u);
    EXPECT_EQ(GetPageList()[0].mId, 1005);
    EXPECT_EQ(GetPageList()[1].mId, kMainPageId);

    // A window the list does not hold is appended.
    WebWindow* third = CreateWebWindow(kWebChild, GetFrame(kLauncherFrame)->mWindow, 0, 0, 10, 10);
    ASSERT_NE(third, nullptr);
    // A window with no entry is appended as a new entry with the main page id.
    EnterLauncherPage(third);
    ASSERT_EQ(GetPageList().size(), 3u);
    EXPECT_EQ(GetPageList()[2].mWindow, third);
    EXPECT_EQ(GetPageList()[2].mId, kMainPageId);
}

// ---- browse ----

class LauncherWebMethodsBrowseTest : public LauncherWebMethodsApiTest
{
protected:
    void SetUp() override
    {
        LauncherWebMethodsApiTest::SetUp();
        // Addresses opened through the shell are recorded.
        GetBrowseShell().mOpenWithShell = [this](const _char* line) {
            mOpened.push_back(ToU16(WideString(line)));
            return true;
        };
        // Program starts are recorded, along with the variable's value at the moment of the call,
        // or "<unset>" if it has none.
        GetBrowseShell().mShellOpen = [this](const _char* file, const _char* parameters) {
            mStarted.emplace_back(ToU16(WideString(file)), ToU16(WideString(parameters)));
            WideString value;
            mVariableDuringCall = GetEnvironmentString(kVariable, value) ? ToU16(value) : u"<unset>";
            return true;
        };
        WideString saved;
        // Whatever the session had for the variable is saved so TearDown can restore it or remove
        // it.
        mHadVariable = GetEnvironmentString(kVariable, saved);
        mSavedVariable = saved;
    }
    void TearDown() override
    {
        if (mHadVariable)
            SetEnvironmentString(kVariable, mSavedVariable.Text());
        else
            ::SetEnvironmentVariableW(L"[NIMBO-3D]", nullptr);
        LauncherWebMethodsApiTest::TearDown();
    }

    static constexpr const _char* kVariable = u"[NIMBO-3D]";
    std::vector<std::u16string> mOpened;
    std::vector<std::pair<std::u16string, std::u16string>> mStarted;
    std::u16string mVariableDuringCall;
    bool mHadVariable = false;
    WideString mSavedVariable;
};

TEST_F(LauncherWebMethodsBrowseTest, AddressesOpenThroughTheShell)
{
    // For any other program name, the address opens through the shell. An empty or missing address
    // opens nothing.
    GetLauncherState().mExeName = u"launcher.exe";
    ASSERT_TRUE(Run(u"_launcher:browse('http://site.test/pay?a=1&b=2')"));
    ASSERT_TRUE(Run(u"_launcher:browse('')"));
    ASSERT_TRUE(Run(u"_launcher:browse()"));
    EXPECT_EQ(mOpened, (std::vector<std::u16string>{u"http://site.test/pay?a=1&b=2"}));
    EXPECT_TRUE(mStarted.empty());
}

TEST_F(LauncherWebMethodsBrowseTest, BrowserProgramsStartThemselvesWithTheVariableClearedForTheCall)
{
    struct Case
    {
        const char16_t* mExeName;
        const char16_t* mVariableBefore; // null: not set
        const char16_t* mVariableAfter;
    } cases[] = {
        {u"360se.exe", u"0000002a", u"0000002a"},
        {u"IEXPLORE.EXE", nullptr, u"00000000"},
        {u"iExplore.exe", u"ff", u"000000ff"},
    };
    for (const Case& c : cases)
    {
        mStarted.clear();
        GetLauncherState().mExeName = c.mExeName;
        if (c.mVariableBefore != nullptr)
            SetEnvironmentString(kVariable, c.mVariableBefore);
        else
            ::SetEnvironmentVariableW(L"[NIMBO-3D]", nullptr);
        ASSERT_TRUE(Run(u"_launcher:browse('http://site.test/')"));
        ASSERT_EQ(mStarted.size(), 1u) << ToUtf8(c.mExeName);
        EXPECT_EQ(mStarted[0].first, ToU16(GetModulePath())) << "the running program itself";
        EXPECT_EQ(mStarted[0].second, u"http://site.test/");
        EXPECT_EQ(mVariableDuringCall, u"00000000") << ToUtf8(c.mExeName);
        WideString after;
        ASSERT_TRUE(GetEnvironmentString(kVariable, after));
        EXPECT_EQ(ToU16(after), c.mVariableAfter) << ToUtf8(c.mExeName);
    }
    EXPECT_TRUE(mOpened.empty());
}

// ---- installPreloadPack ----

class LauncherWebMethodsPreloadPackTest : public LauncherWebMethodsApiTest
{
protected:
    void SetUp() override
    {
        LauncherWebMethodsApiTest::SetUp();
        // The current folder becomes the temporary folder, so the data directory is that folder
        // and the pack named 'game' is its "game" subfolder.
        mSavedFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
        // The data directory is then the current folder, the pack a folder in it.
        GetLauncherState().mUseCurrentPath = true;
        ASSERT_TRUE(CreateDirectoryTree(mFolder.Join(u"game").Text()));
    }
    void TearDown() override
    {
        SetCurrentFolder(mSavedFolder.Text());
        LauncherWebMethodsApiTest::TearDown();
    }

    // Fills deterministic bytes that differ by size and seed. For example, i = 1 with seed 1 gives
    // (31 + 7) >> 1 = 19.
    static std::vector<_byte> Pattern(std::size_t size, unsigned seed)
    {
        std::vector<_byte> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<_byte>((i * 31 + seed * 7) >> 1);
        return bytes;
    }

    void WriteBytes(const _char* name, const std::vector<_byte>& bytes)
    {
        ASSERT_TRUE(Testing::WriteFileBytes(mFolder.Join(name).Text(), bytes.data(), static_cast<int>(bytes.size())));
    }

    // Builds a hash archive at the given name, storing each item with the MD5 of its bytes.
    void MakePack(const _char* name, const std::vector<std::pair<const _char*, std::vector<_byte>>>& items)
    {
        StorageCore core;
        HashArchive archive(&core, u"");
        ASSERT_TRUE(archive.Create(mFolder.Join(name).Text(), 64));
        for (const auto& item : items)
            ASSERT_TRUE(archive.Write(item.first, item.second.data(), static_cast<_dword>(item.second.size()),
                                      Md5(item.second.data(), item.second.size())));
    }

    // The item of the installed pack; empty when it is missing.
    std::vector<_byte> Installed(const _char* item)
    {
        StorageCore core;
        HashArchive archive(&core, u"");
        EXPECT_TRUE(archive.Open(mFolder.Join(u"game.fod").Text(), false, 0, 0));
        std::vector<_byte> bytes;
        if (IDataStream* stream = archive.OpenStream(item))
        {
            ByteBuffer buffer;
            EXPECT_TRUE(stream->ReadAll(buffer, false));
            bytes.assign(buffer.Data(), buffer.Data() + buffer.Size());
            ReleaseStream(stream);
        }
        return bytes;
    }

    bool Install()
    {
        // The script maps the method's truthy or falsy result to 1 or 0, so it can be read as an
        // integer.
        return Eval(u"return _launcher:installPreloadPack('game') and 1 or 0").AsInt() == 1;
    }

    Testing::TempFolder mFolder;
    WideString mSavedFolder;
};

TEST_F(LauncherWebMethodsPreloadPackTest, PackFilesAreCopiedAndMissingOnesSkipped)
{
    WriteBytes(u"game\\nimbo3d.lod", Pattern(100, 1));
    WriteBytes(u"game\\game.foc", Pattern(200, 2));
    WriteBytes(u"game\\game.fod", Pattern(300, 3));
    // The three files are copied from the pack folder into the data directory. No game.fob
    // appears, because the folder has none.
    EXPECT_TRUE(Install());
    EXPECT_EQ(Testing::ReadFileBytes(mFolder.Join(u"nimbo3d.lod").Text()), Pattern(100, 1));
    EXPECT_EQ(Testing::ReadFileBytes(mFolder.Join(u"game.foc").Text()), Pattern(200, 2));
    EXPECT_EQ(Testing::ReadFileBytes(mFolder.Join(u"game.fod").Text()), Pattern(300, 3))
        << "a pack with nothing installed is copied as it is";
    EXPECT_FALSE(FileExists(mFolder.Join(u"game.fob").Text()));
}

TEST_F(LauncherWebMethodsPreloadPackTest, AnInstalledPackTakesThePacksItems)
{
    // One archive is already installed and another is in the pack. Installing merges them: the
    // old-only item stays, the new item is added, and the shared item takes the pack's bytes.
    MakePack(u"game.fod", {{u"old.bin", Pattern(50, 4)}, {u"both.bin", Pattern(60, 5)}});
    MakePack(u"game\\game.fod", {{u"new.bin", Pattern(70, 6)}, {u"both.bin", Pattern(80, 7)}});
    EXPECT_TRUE(Install());
    EXPECT_EQ(Installed(u"old.bin"), Pattern(50, 4));
    EXPECT_EQ(Installed(u"new.bin"), Pattern(70, 6));
    EXPECT_EQ(Installed(u"both.bin"), Pattern(80, 7)) << "the pack's copy wins";
}

TEST_F(LauncherWebMethodsPreloadPackTest, APackThatCannotBeOpenedFailsTheInstallation)
{
    struct Case
    {
        const char16_t* mBroken; // the file that is no pack
        const char16_t* mPack;
    } cases[] = {{u"game.fod", u"game\\game.fod"}, {u"game\\game.fod", u"game.fod"}};
    for (const Case& c : cases)
    {
        // In each case one of the two game.fod files is plain bytes rather than an archive, which
        // fails the install. Both files are deleted afterwards so the next case starts clean.
        MakePack(c.mPack, {{u"a.bin", Pattern(40, 8)}});
        WriteBytes(c.mBroken, Pattern(500, 9));
        EXPECT_FALSE(Install()) << ToUtf8(c.mBroken);
        DeleteFile(mFolder.Join(u"game.fod").Text());
        DeleteFile(mFolder.Join(u"game\\game.fod").Text());
    }
}

TEST_F(LauncherWebMethodsPreloadPackTest, NothingToInstallIsNoFailure)
{
    // An empty pack folder and a pack name with no folder both succeed, and no game.fod is
    // created.
    EXPECT_TRUE(Install());
    EXPECT_EQ(Eval(u"return _launcher:installPreloadPack('no such pack') and 1 or 0").AsInt(), 1);
    EXPECT_FALSE(FileExists(mFolder.Join(u"game.fod").Text()));
}

} // namespace
} // namespace Nimbo
