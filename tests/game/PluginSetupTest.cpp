// The browser plug-ins under Wine: the presence checks against files and
// the registry, installation with a real regsvr32 registration of the
// fixture control, the NPAPI registry key, and the offer at exit that runs
// the setup program (tests/fixtures/plugins).
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LauncherPlugins.h"
#include "core/LauncherSeams.h"
#include "core/LauncherStartup.h"
#include "core/LauncherState.h"
#include "game/PluginSetup.h"
#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "ui/LauncherMessages.h"
#include "update/SelfUpdate.h"

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/System.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Names the NPAPI registry key under MozillaPlugins that RemoveRegistration deletes and
// RegistryText reads.
const _char kTestPluginId[] = u"nimbo.test/PluginSetupTest,version=1.0.0.1";

class PluginSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixtures are looked up in the plugin-fixtures folder beside the test program.
        mFixtures = StringFormatter::FormatString(u"%ls\\plugin-fixtures",
                                                  StringFormatter::GetDirectory(GetModulePath().Text(), true).Text());
        ASSERT_TRUE(FileExists(Fixture(u"nimbogame.ocx").Text()));
        mStartFolder = GetCurrentFolder();
        // The current folder becomes the temp folder; a setup program copied there is what the
        // presence checks find.
        ASSERT_TRUE(SetCurrentFolder(mFolder.Path().Text()));
        // Clears keys an earlier run may have left, since the registry outlives the process.
        RemoveRegistration();
        PluginSettings settings;
        settings.mClassIds[0] = u"{00000000-0000-0000-0000-000000000000}";
        settings.mClassIds[1] = NIMBO_TEST_PLUGIN_CLSID;
        settings.mTypeLibId = NIMBO_TEST_PLUGIN_TYPELIB;
        settings.mPluginId = kTestPluginId;
        settings.mVendor = u"Nimbo Test";
        SetPluginSettings(settings);
        // Installed copies go under the temp folder instead of the user's local application data.
        GetPluginHooks().mLocalAppData = [this] { return mFolder.Join(u"appdata"); };
        // Embedded copies come from mEmbedded by name; an unknown name gives none, so with an
        // empty map there is nothing to install.
        GetPluginHooks().mEmbeddedCopy = [this](const _char* name, ByteBuffer& bytes) {
            const auto found = mEmbedded.find(name);
            if (found == mEmbedded.end())
                return false;
            bytes.Resize(static_cast<int>(found->second.size()));
            ::memcpy(bytes.Data(), found->second.data(), found->second.size());
            return true;
        };
    }

    void TearDown() override
    {
        RemoveRegistration();
        ResetPluginHooks();
        SetPluginSettings(PluginSettings());
        if (!mStartFolder.IsEmpty())
            SetCurrentFolder(mStartFolder.Text());
    }

    WideString Fixture(const _char* name) const
    {
        return StringFormatter::FormatString(u"%ls\\%ls", mFixtures.Text(), name);
    }

    std::string Bytes(const WideString& path) const
    {
        const std::vector<unsigned char> bytes = ReadFileBytes(path.Text());
        return std::string(bytes.begin(), bytes.end());
    }

    // Results are ignored, so this works whether or not the keys exist.
    static void RemoveRegistration()
    {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, AsWide((std::u16string(u"CLSID\\") + NIMBO_TEST_PLUGIN_CLSID).c_str()));
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, AsWide((std::u16string(u"TypeLib\\") + NIMBO_TEST_PLUGIN_TYPELIB).c_str()));
        ::RegDeleteTreeW(HKEY_CURRENT_USER,
                         AsWide((std::u16string(u"SOFTWARE\\MozillaPlugins\\") + kTestPluginId).c_str()));
    }

    static std::wstring RegistryText(const wchar_t* name)
    {
        const std::wstring key = L"SOFTWARE\\MozillaPlugins\\" + std::wstring(AsWide(kTestPluginId));
        wchar_t value[512] = {};
        DWORD bytes = sizeof value;
        DWORD type = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, value, &bytes) != ERROR_SUCCESS ||
            type != REG_SZ)
            return L"(missing)";
        return std::wstring(value) + L" [" + std::to_wstring(bytes) + L"]";
    }

    TempFolder mFolder;
    WideString mFixtures;
    WideString mStartFolder;
    std::map<std::u16string, std::string> mEmbedded;
};

TEST_F(PluginSetup, WithNothingToInstallBothCountAsPresent)
{
    // With no embedded copies and no setup program, both checks pass.
    EXPECT_TRUE(CheckActiveXPlugin());
    EXPECT_TRUE(CheckNpapiPlugin());

    // The setup program makes a missing plug-in count.
    ASSERT_TRUE(CopyFile(Fixture(u"nimbosetup.exe").Text(), mFolder.Join(u"nimbosetup.exe").Text()));
    EXPECT_FALSE(CheckNpapiPlugin()) << "no installed file";
    ASSERT_TRUE(CreateDirectoryTree(mFolder.Join(u"appdata\\Nimbo").Text()));
    ASSERT_TRUE(WriteWholeFile(InstalledNpapiPath().Text(), "dll", 3));
    EXPECT_FALSE(CheckNpapiPlugin()) << "no registry key";
}

TEST_F(PluginSetup, InstallationWritesTheCopiesRegistersTheControlAndRewritesADifferingOne)
{
    mEmbedded[u"NIMBOGAMEOCX"] = Bytes(Fixture(u"nimbogame.ocx"));
    mEmbedded[u"NIMBOGAMENPR"] = Bytes(Fixture(u"npnimbogame.dll"));
    ASSERT_FALSE(mEmbedded[u"NIMBOGAMEOCX"].empty());

    // An installed control one byte off the embedded copy.
    std::string changed = mEmbedded[u"NIMBOGAMEOCX"];
    // Flips the low bit of the middle byte, so the size matches and only the content differs.
    changed[changed.size() / 2] ^= 1;
    ASSERT_TRUE(CreateDirectoryTree(mFolder.Join(u"appdata\\Nimbo").Text()));
    ASSERT_TRUE(WriteWholeFile(InstalledControlPath().Text(), changed.data(), static_cast<int>(changed.size())));
    EXPECT_FALSE(CheckActiveXPlugin());
    EXPECT_FALSE(CheckNpapiPlugin());

    InstallBrowserPlugins();
    EXPECT_EQ(Bytes(InstalledControlPath()), mEmbedded[u"NIMBOGAMEOCX"]);
    EXPECT_EQ(Bytes(InstalledNpapiPath()), mEmbedded[u"NIMBOGAMENPR"]);

    // The NPAPI key with its values, terminators included.
    EXPECT_TRUE(CheckNpapiPlugin());
    EXPECT_EQ(RegistryText(L"Description"), L"Nimbo Game 1.0.0.1 [38]");
    EXPECT_EQ(RegistryText(L"ProductName"), L"Nimbo Game [22]");
    EXPECT_EQ(RegistryText(L"Version"), L"1.0.0.1 [16]");
    EXPECT_EQ(RegistryText(L"Vendor"), L"Nimbo Test [22]");
    const std::wstring path(AsWide(InstalledNpapiPath().Text()));
    // The same rule for the path: its length plus one, times two.
    EXPECT_EQ(RegistryText(L"Path"), path + L" [" + std::to_wstring((path.size() + 1) * 2) + L"]");
    HKEY mime = nullptr;
    const std::wstring mimeKey = L"SOFTWARE\\MozillaPlugins\\" + std::wstring(AsWide(kTestPluginId)) +
                                 L"\\MimeTypes\\application/nimbo-npruntime-nimbo3d-plugin";
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, mimeKey.c_str(), 0, KEY_READ, &mime), ERROR_SUCCESS);
    if (mime != nullptr)
        ::RegCloseKey(mime);

    // regsvr32 runs the control's own registration (not waited for).
    bool registered = false;
    // regsvr32 runs apart from the install, so the check is polled up to 300 times, 50 ms apart.
    for (int wait = 0; wait < 300 && !registered; ++wait, ::Sleep(50))
        registered = CheckActiveXPlugin();
    EXPECT_TRUE(registered) << "the class and type-library keys appear";

    // Registered, but the file differs by one byte: absent, and rewritten.
    ASSERT_TRUE(WriteWholeFile(InstalledControlPath().Text(), changed.data(), static_cast<int>(changed.size())));
    EXPECT_FALSE(CheckActiveXPlugin());
    InstallBrowserPlugins();
    EXPECT_EQ(Bytes(InstalledControlPath()), mEmbedded[u"NIMBOGAMEOCX"]);
    EXPECT_TRUE(CheckActiveXPlugin());
}

TEST_F(PluginSetup, AMissingPluginIsOfferedAtAConfirmedExitAndTheSetupRuns)
{
    const WideString setupLog = mFolder.Join(u"setup.log");
    ::SetEnvironmentVariableW(L"NIMBO_SETUP_LOG", AsWide(setupLog.Text()));
    // Launcher state and seams are global, so they are reset here and again at the end.
    LauncherState& state = GetLauncherState();
    state.Reset();
    state.mPluginUrl = u"http://plugins.example/nimbosetup.exe";
    GetLauncherSeams() = LauncherSeams();
    InstallWindowHandlers();
    // Both frames must exist before OfferMissingPlugins, which shows and hides the prompt frame.
    ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"", 0, 0, 200, 100, 0));
    ASSERT_TRUE(NewFrameWindow(kPluginPromptFrame, u"", 0, 0, 200, 100, 0));

    // Nothing to install: no prompt, even at a confirmed exit.
    state.mExitState = kExitConfirmed;
    OfferMissingPlugins();
    EXPECT_FALSE(::IsWindowVisible(GetFrame(kPluginPromptFrame)->mWindow));

    // Not at an exit the player did not confirm.
    ASSERT_TRUE(CopyFile(Fixture(u"nimbosetup.exe").Text(), mFolder.Join(u"nimbosetup.exe").Text()));
    // A setup program is now present, yet a running exit state still shows no prompt.
    state.mExitState = kExitRunning;
    OfferMissingPlugins();
    EXPECT_FALSE(::IsWindowVisible(GetFrame(kPluginPromptFrame)->mWindow));

    // The install button's message, already waiting when the prompt's pump
    // starts: the prompt goes, the setup program runs with "-s", and without
    // a notice frame the pump ends.
    state.mExitState = kExitConfirmed;
    ::PostMessageW(GetFrame(kPluginPromptFrame)->mWindow, kMsgSetupPlugin, kPluginPromptFrame, 0);
    OfferMissingPlugins();
    EXPECT_FALSE(::IsWindowVisible(GetFrame(kPluginPromptFrame)->mWindow));
    std::string line;
    // The setup program is not waited for; its log is polled up to 200 times, 50 ms apart.
    for (int wait = 0; wait < 200 && line.empty(); ++wait, ::Sleep(50))
        line = Bytes(setupLog);
    EXPECT_NE(line.find("nimbosetup.exe"), std::string::npos) << line;
    EXPECT_NE(line.find("-s"), std::string::npos) << line;

    // Frames, seams, the log variable and state are cleared so the next test starts bare.
    DestroyAllFrames();
    GetLauncherSeams() = LauncherSeams();
    ::SetEnvironmentVariableW(L"NIMBO_SETUP_LOG", nullptr);
    state.Reset();
}

// A signed launcher starts a downloaded setup program only when that is
// signed by an accepted signer; a refused one is removed and never runs.
TEST_F(PluginSetup, ASignedLauncherRunsOnlyASetupProgramFromAnAcceptedSigner)
{
    const WideString setupLog = mFolder.Join(u"setup.log");
    ::SetEnvironmentVariableW(L"NIMBO_SETUP_LOG", AsWide(setupLog.Text()));
    const WideString signedFile = FindFixture(u"signing\\signed.dll");
    ASSERT_FALSE(signedFile.IsEmpty()) << "tests/fixtures/signing not found above the test program";
    LauncherState& state = GetLauncherState();
    state.Reset();
    state.mPluginUrl = u"http://plugins.example/nimbosetup.exe";
    GetLauncherSeams() = LauncherSeams();
    InstallWindowHandlers();
    ASSERT_TRUE(NewFrameWindow(kLauncherFrame, u"", 0, 0, 200, 100, 0));
    ASSERT_TRUE(NewFrameWindow(kPluginPromptFrame, u"", 0, 0, 200, 100, 0));
    const WideString setup = mFolder.Join(u"nimbosetup.exe");

    struct Case
    {
        const char* name;
        WideString program;
        std::vector<WideString> signers;
    };
    // When a signature is required, neither an unsigned program nor one from an unlisted signer
    // may run.
    const Case cases[] = {
        {"unsigned setup program", Fixture(u"nimbosetup.exe"), {u"Nimbo Test Signer"}},
        {"signed by another signer", signedFile, {u"Someone Else"}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        SelfUpdateSettings rule;
        rule.mRequireSignature = true;
        rule.mAcceptedSigners = test.signers;
        SetSelfUpdateSettings(rule);
        // Each case copies its program again, since a refused one was removed.
        ASSERT_TRUE(CopyFile(test.program.Text(), setup.Text()));
        state.mExitState = kExitConfirmed;
        ::PostMessageW(GetFrame(kPluginPromptFrame)->mWindow, kMsgSetupPlugin, kPluginPromptFrame, 0);
        OfferMissingPlugins();
        EXPECT_FALSE(FileExists(setup.Text())) << "a refused setup program is removed";
        ::Sleep(300);
        EXPECT_EQ(Bytes(setupLog), "") << "and it never ran";
    }

    // The same program from an unsigned launcher runs, as before.
    SetSelfUpdateSettings(SelfUpdateSettings());
    // With default settings the same unsigned program is copied back and must run.
    ASSERT_TRUE(CopyFile(Fixture(u"nimbosetup.exe").Text(), setup.Text()));
    state.mExitState = kExitConfirmed;
    ::PostMessageW(GetFrame(kPluginPromptFrame)->mWindow, kMsgSetupPlugin, kPluginPromptFrame, 0);
    OfferMissingPlugins();
    std::string line;
    for (int wait = 0; wait < 200 && line.empty(); ++wait, ::Sleep(50))
        line = Bytes(setupLog);
    EXPECT_NE(line.find("-s"), std::string::npos) << line;

    // Clean-up as in the previous test, so later tests start with no frames and no log variable.
    DestroyAllFrames();
    GetLauncherSeams() = LauncherSeams();
    ::SetEnvironmentVariableW(L"NIMBO_SETUP_LOG", nullptr);
    state.Reset();
}

} // namespace
} // namespace Testing
} // namespace Nimbo
