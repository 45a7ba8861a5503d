// The loader package under Wine: where the loader comes from, the download
// with its address rotation and digest check against the loopback server,
// the checks before loading, loading and binding, and the block list.
#include "game/GameSupport.h"

#include <wintrust.h>

#include <string>
#include <vector>

#include "Common/BlockList.h"
#include "Common/Compression.h"
#include "Common/LoaderPackage.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/FileDigest.h"
#include "Platform/System.h"
#include "Platform/WebTransfer.h"
#include "Platform/win32/CodeSignature.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

WideString Joined(const _char* first, const WideString& second)
{
    WideString joined(first);
    joined += second;
    return joined;
}

class LoaderPackage : public GameTest
{
protected:
    // Polls the loader transfer on the fake clock until it reports a
    // written file (true) or `limit` real milliseconds pass.
    bool PollUntilWritten(int limit = 10000)
    {
        // Real time bounds the wait; the fake clock the loader reads stays where the test left it.
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < static_cast<DWORD>(limit))
        {
            if (PollLoaderDownload())
                return true;
            ::Sleep(10);
        }
        return false;
    }

    // A file the server serves, named for this test.
    std::string Serve(const std::string& bytes)
    {
        // The unique id keeps names apart between tests sharing one server.
        const std::string name = "loader-" + UniqueId();
        EXPECT_TRUE(mServer.PutFile(name, bytes));
        return name;
    }
};

TEST_F(LoaderPackage, ExistingLoaderWithTheGivenDigestTextInAnyCaseIsUsedWithoutTransfer)
{
    const WideString path = mFolder.Join(u"nimbo3d.lod");
    ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), path.Text()));
    // Upper-cases each hex letter in place by subtracting 32 from 'a' to 'f', so the file is found
    // only if digest texts compare without regard to case.
    WideString upper = DemoLoaderDigestText();
    for (int i = 0; i < upper.Length(); ++i)
        if (upper.Text()[i] >= u'a' && upper.Text()[i] <= u'f')
            const_cast<_char*>(upper.Text())[i] = static_cast<_char>(upper.Text()[i] - 32);
    // Proves the text had at least one letter to change.
    ASSERT_NE(upper, DemoLoaderDigestText());

    GetLoaderState().mFilePath = path;
    SetLoaderSource(mServer.WideUrl("/file/none"), upper);
    // The file on disk matches, so the loader is ready at once, with no request and full progress.
    EXPECT_TRUE(PrepareLoader(mMain));
    EXPECT_TRUE(mRequests.empty());
    EXPECT_EQ(ReadProgress(&GetLoaderState().mProgress), 1.0f);

    // Another digest text: the file is fetched again.
    SetLoaderSource(mServer.WideUrl("/file/none"), u"00000000000000000000000000000000");
    // A digest text the file does not have starts a transfer, so the loader is not ready yet.
    EXPECT_FALSE(PrepareLoader(mMain));
    ASSERT_EQ(mRequests.size(), 1u);
    // The request is the source address with "?pv=10004" appended.
    EXPECT_EQ(mRequests[0], mServer.Url("/file/none?pv=10004"));
}

TEST_F(LoaderPackage, LocalAddressUsesItsFileAndFallsBackToTheDigestAndTransfer)
{
    const WideString local = mFolder.Join(u"mine.dll");
    ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), local.Text()));
    const WideString missing = mFolder.Join(u"gone.dll");
    struct Case
    {
        WideString mAddress;
        bool mReady;
    } cases[] = {
        {Joined(u"local://", local), true},
        {Joined(u"local:\\\\", local), true},
        {Joined(u"local://", missing), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.mAddress.Text()));
        ResetLoaderState();
        mRequests.clear();
        // Set for each case, because a ready local address replaces mFilePath with the local file.
        GetLoaderState().mFilePath = mFolder.Join(u"nimbo3d.lod");
        SetLoaderSource(c.mAddress, DemoLoaderDigestText());
        EXPECT_EQ(PrepareLoader(mMain), c.mReady);
        if (c.mReady)
        {
            EXPECT_EQ(GetLoaderState().mFilePath, local);
            EXPECT_TRUE(mRequests.empty());
        }
        else
        {
            ASSERT_EQ(mRequests.size(), 1u);
            // The fallback fetches the local address exactly as given, with the same suffix.
            EXPECT_EQ(mRequests[0], ToUtf8(c.mAddress.Text()) + "?pv=10004");
        }
    }
}

TEST_F(LoaderPackage, AStalledTransferRotatesOverItsOwnHostAndTheAlternatives)
{
    const std::string id = UniqueId();
    const WideString address = mServer.WideUrl("/stall/100000?id=" + id);
    // The value is split on '|' with spaces and tabs trimmed, giving the two alternative hosts the
    // next line checks.
    AddGameParam(u"param1", u"cdnip= localhost |\t127.0.0.1 ");
    ASSERT_EQ(GetLoaderState().mAlternatives.size(), 2u);
    GetLoaderState().mFilePath = mFolder.Join(u"nimbo3d.lod");
    SetLoaderSource(address, DemoLoaderDigestText());
    mClock = 1000;
    EXPECT_FALSE(PrepareLoader(mMain));
    ASSERT_EQ(mRequests.size(), 1u);

    // Waits until the server has seen `count` requests of this test.
    auto seenByServer = [&](std::size_t count) {
        std::vector<LoggedRequest> seen;
        for (int wait = 0; wait < 200 && seen.size() < count; ++wait, ::Sleep(25))
            seen = mServer.Requests("/stall/100000");
        return seen;
    };
    ASSERT_EQ(seenByServer(1).size(), 1u);

    // The stall clock starts on the first poll and runs out after more than
    // 5000 ms; every rotation starts it anew.
    for (int rotation = 1; rotation <= 3; ++rotation)
    {
        EXPECT_FALSE(PollLoaderDownload());
        mClock += 5000;
        EXPECT_FALSE(PollLoaderDownload());
        EXPECT_EQ(mRequests.size(), static_cast<std::size_t>(rotation)) << "5000 ms is not yet a stall";
        mClock += 1;
        EXPECT_FALSE(PollLoaderDownload());
        EXPECT_EQ(mRequests.size(), static_cast<std::size_t>(rotation + 1));
        ASSERT_EQ(seenByServer(rotation + 1).size(), static_cast<std::size_t>(rotation + 1));
    }
    const std::string port = mServer.Url("").substr(std::string("http://127.0.0.1").size());
    ASSERT_EQ(port[0], ':');
    const std::string path = "/stall/100000?id=" + id + "?pv=10004";
    // Expected order: the source host, then each alternative in the order given, then the last
    // alternative again.
    const std::vector<std::string> expected = {"http://127.0.0.1" + port + path, "http://localhost" + port + path,
                                               "http://127.0.0.1" + port + path, "http://127.0.0.1" + port + path};
    EXPECT_EQ(mRequests, expected);

    // Every attempt names the address's own host.
    StopLoaderTransfers();
    for (const LoggedRequest& request : seenByServer(4))
        EXPECT_NE(request.mLine.find("\"host\": \"127.0.0.1\""), std::string::npos) << request.mLine;
}

TEST_F(LoaderPackage, ADigestMismatchMovesToTheNextAddressAndAContainerIsUnpacked)
{
    const std::string loader = DemoLoaderBytes();
    // The demo loader's bytes are compressed into a container; both the plain bytes and the
    // container must end up on disk as the plain loader.
    ByteBuffer packed;
    packed.Resize(static_cast<int>(loader.size()));
    ::memcpy(packed.Data(), loader.data(), loader.size());
    ASSERT_TRUE(Compress(packed, false));
    const std::string container(reinterpret_cast<const char*>(packed.Data()), static_cast<std::size_t>(packed.Size()));

    for (const std::string& served : {loader, container})
    {
        SCOPED_TRACE(served.size());
        ResetLoaderState();
        mRequests.clear();
        const std::string id = UniqueId();
        const std::string name = Serve(served);
        // One alternative host gives the transfer somewhere to go after the first answer is
        // rejected.
        AddGameParam(u"param1", u"cdnip=localhost");
        const WideString target = mFolder.Join(u"nimbo3d.lod");
        // Removes what the previous case wrote, so each case must download.
        DeleteFile(target.Text());
        GetLoaderState().mFilePath = target;
        // With corrupt=1 in the address the first answer fails the digest check, and the second
        // request goes to the localhost alternative.
        SetLoaderSource(mServer.WideUrl("/file/" + name + "?corrupt=1&id=" + id), DemoLoaderDigestText());
        EXPECT_FALSE(PrepareLoader(mMain));
        ASSERT_TRUE(PollUntilWritten());
        ASSERT_EQ(mRequests.size(), 2u) << "the corrupted first answer moves on";
        EXPECT_NE(mRequests[1].find("http://localhost:"), std::string::npos) << mRequests[1];
        EXPECT_EQ(ReadFileBytesAsString(target), loader);
        EXPECT_FALSE(GetLoaderState().mSideFile);
    }
}

TEST_F(LoaderPackage, ALockedOldLoaderGivesTheSidePathWhichTearDownRemoves)
{
    const WideString old = mFolder.Join(u"nimbo3d.lod");
    ASSERT_TRUE(WriteWholeFile(old.Text(), "old loader", 10));
    // Share mode 0 keeps the old file open with no sharing, so the new loader cannot be written
    // over it.
    HANDLE lock = ::CreateFileW(AsWide(old.Text()), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    GetLoaderState().mFilePath = old;
    SetLoaderSource(mServer.WideUrl("/file/" + Serve(DemoLoaderBytes())), DemoLoaderDigestText());
    EXPECT_FALSE(PrepareLoader(mMain));
    ASSERT_TRUE(PollUntilWritten());
    // The side path adds the current thread id as eight hex digits, e.g. thread 0x1a4 gives
    // nimbo3d-000001a4.lod.
    const WideString side = StringFormatter::FormatString(u"%ls-%.8x.lod", mFolder.Join(u"nimbo3d").Text(),
                                                          static_cast<unsigned>(::GetCurrentThreadId()));
    EXPECT_TRUE(GetLoaderState().mSideFile);
    EXPECT_EQ(GetLoaderState().mFilePath, side);
    EXPECT_EQ(ReadFileBytesAsString(side), DemoLoaderBytes());

    ::CloseHandle(lock);
    // Only the side file is deleted; the old loader keeps its own name and stays.
    TearDownGame();
    EXPECT_FALSE(FileExists(side.Text()));
    EXPECT_TRUE(FileExists(old.Text())) << "the old loader is not the side file";
}

TEST_F(LoaderPackage, TheEnvironmentGuardRefusesALoaderAlreadyRunningInTheProcess)
{
    const WideString path = mFolder.Join(u"nimbo3d.lod");
    ASSERT_TRUE(CopyFile(DemoLoaderPath().Text(), path.Text()));
    HMODULE held = ::LoadLibraryW(AsWide(path.Text()));
    ASSERT_NE(held, nullptr);
    // The guard variable's name holds the module handle in lower-case hex, e.g. handle 0x10000000
    // gives "[NimboLoader-10000000]".
    const std::wstring guard =
        L"[NimboLoader-" +
        std::wstring(AsWide(StringFormatter::FormatString(
                                u"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(held)))
                                .Text())) +
        L"]";
    // While that variable names another file, the module already in the process is refused.
    ASSERT_TRUE(::SetEnvironmentVariableW(guard.c_str(), L"C:\\inherited\\nimbo3d.lod"));
    EXPECT_FALSE(LoadLoaderModule(path));
    EXPECT_EQ(GetLoaderState().mModule, nullptr);

    ASSERT_TRUE(::SetEnvironmentVariableW(guard.c_str(), nullptr));
    // With the guard cleared the load succeeds with the handle LoadLibraryW gave, and sets the
    // guard to this path; unloading clears it again.
    ASSERT_TRUE(LoadLoaderModule(path));
    EXPECT_EQ(GetLoaderState().mModule, held);
    EXPECT_EQ(EnvironmentText(guard), std::wstring(AsWide(path.Text())));
    UnloadLoader();
    EXPECT_EQ(GetLoaderState().mModule, nullptr);
    EXPECT_EQ(EnvironmentText(guard), L"");
    ::FreeLibrary(held);
}

TEST_F(LoaderPackage, AMissingRequiredExportUnloadsTheModule)
{
    const WideString path = mFolder.Join(u"nimbo3d.lod");
    // This build lacks _NimboRender, which the debug log must then name.
    ASSERT_TRUE(CopyFile(DemoLoaderPath(u"nimbo-demo-loader-norender.dll").Text(), path.Text()));
    LogCapture capture;
    EXPECT_FALSE(LoadLoaderModule(path));
    EXPECT_EQ(GetLoaderState().mModule, nullptr);
    EXPECT_EQ(::GetModuleHandleW(AsWide(path.Text())), nullptr) << "the module was freed";
    EXPECT_NE(capture.DebugText().find(u"_NimboRender"), std::u16string::npos);
    EXPECT_EQ(ReadCallLog(), std::vector<std::string>()) << "nothing was called in a half-bound loader";
}

// What a trust call that fails answers.
long RejectTrust(void*, void*, void*)
{
    return static_cast<long>(TRUST_E_BAD_DIGEST);
}

TEST_F(LoaderPackage, TheChecksBeforeLoadingWantAnAcceptedSignerOrAnAcceptedDigest)
{
    const WideString signedFile = FindFixture(u"signing\\signed.dll");
    ASSERT_FALSE(signedFile.IsEmpty());
    const WideString signer = GetSignerName(signedFile.Text());
    ASSERT_FALSE(signer.IsEmpty());
    const WideString demo = DemoLoaderPath();
    const Digest128 demoDigest = FileDigest(demo.Text());

    // An unsigned file passes only by an accepted digest; a signed file passes only by an accepted
    // signer whose signature verifies, even when its digest is listed.
    struct Case
    {
        const char* mName;
        WideString mFile;
        std::vector<WideString> mSigners;
        std::vector<Digest128> mDigests;
        bool mRejectTrust;
        const _char* mStatus; // "" when accepted
    } cases[] = {
        {"unsigned, accepted digest", demo, {}, {Digest128(), demoDigest}, false, u""},
        {"unsigned, other digest", demo, {signer}, {Digest128()}, false, u"Invalid loader, contact help@nimbo.test"},
        {"signed by an accepted signer", signedFile, {u"Someone", signer}, {}, false, u""},
        {"signed by another signer",
         signedFile,
         {u"Someone"},
         {FileDigest(signedFile.Text())},
         false,
         u"Invalid signature of loader, contact help@nimbo.test"},
        {"signature that does not verify",
         signedFile,
         {signer},
         {},
         true,
         u"Invalid signature of loader, contact help@nimbo.test"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // Starts from the settings SetUp made, so the messages keep the support address.
        LoaderSettings settings = GetLoaderSettings();
        settings.mSigners = c.mSigners;
        settings.mDigests = c.mDigests;
        SetLoaderSettings(settings);
        // Cleared so each case sees only the status its own check sets.
        GetLoaderState().mStatus = WideString();
        // The previous function is put back right after the check, so later cases and tests are
        // not affected.
        const VerifyTrustFunction previous = SetVerifyTrustFunction(c.mRejectTrust ? &RejectTrust : nullptr);
        EXPECT_EQ(CheckLoaderFile(c.mFile), c.mStatus[0] == 0);
        SetVerifyTrustFunction(previous);
        EXPECT_EQ(GetLoaderState().mStatus, WideString(c.mStatus));
    }
}

TEST_F(LoaderPackage, ADownloadedLoaderThatFailsTheChecksIsNeitherLoadedNorKept)
{
    LoaderSettings settings = GetLoaderSettings();
    // With no accepted digest the downloaded, unsigned loader must fail the checks when it starts.
    settings.mDigests.clear();
    SetLoaderSettings(settings);
    const WideString target = mFolder.Join(u"nimbo3d.lod");
    GetLoaderState().mFilePath = target;
    SetLoaderSource(mServer.WideUrl("/file/" + Serve(DemoLoaderBytes())), DemoLoaderDigestText());
    EXPECT_FALSE(PrepareLoader(mMain));
    ASSERT_TRUE(PollUntilWritten());
    ASSERT_TRUE(FileExists(target.Text()));
    EXPECT_FALSE(StartLoader());
    EXPECT_EQ(GetLoaderState().mModule, nullptr);
    EXPECT_FALSE(FileExists(target.Text())) << "the next start would take it without a transfer";
    EXPECT_EQ(GetLoaderState().mStatus, u"Invalid loader, contact help@nimbo.test");
    EXPECT_EQ(ReadCallLog(), std::vector<std::string>());
}

TEST_F(LoaderPackage, TheBlockListStopsAListedLoaderWithItsMessage)
{
    const Digest128 demoDigest = FileDigest(DemoLoaderPath().Text());
    Digest128 other = demoDigest;
    // Flipping one bit gives a digest that differs from the demo loader's.
    other.mWords[3] ^= 1;
    struct Case
    {
        const char* mName;
        std::vector<BlockListRecord> mRecords;
        const _char* mStatus; // null: not stopped
    } cases[] = {
        {"listed without a message",
         {{other, u"not this one"}, {demoDigest, u""}, {demoDigest, u"later"}},
         u"Illegle loader, contact help@nimbo.test"},
        {"listed with a message", {{demoDigest, u"This loader is withdrawn."}}, u"This loader is withdrawn."},
        {"not listed", {{other, u"not this one"}}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // No list while the game starts: the one of the case is fetched below.
        LoaderSettings settings = GetLoaderSettings();
        settings.mBlockListUrl = WideString();
        SetLoaderSettings(settings);
        StartDemoGame(); // includes the first update
        settings.mBlockListUrl = mServer.WideUrl("/file/" + Serve(WriteBlockList(c.mRecords)));
        SetLoaderSettings(settings);
        StartBlockList();
        // Waits up to 500 times 10 ms of real time for the list download to finish.
        for (int wait = 0; wait < 500 && ReadProgress(&GetLoaderState().mBlockProgress) != 1.0f; ++wait)
            ::Sleep(10);
        ASSERT_EQ(ReadProgress(&GetLoaderState().mBlockProgress), 1.0f);
        // The list is acted on at the next update.
        mClock += 20;
        GameUpdate();
        if (c.mStatus == nullptr)
        {
            EXPECT_FALSE(GetLoaderState().mStopped);
            EXPECT_NE(GetLoaderState().mModule, nullptr);
        }
        else
        {
            EXPECT_TRUE(GetLoaderState().mStopped);
            EXPECT_EQ(GetLoaderState().mModule, nullptr);
            EXPECT_EQ(GetLoaderState().mStatus, WideString(c.mStatus));
            const std::vector<std::string> calls = ReadCallLog();
            ASSERT_FALSE(calls.empty());
            // The last logged call starts with "delete ", so the stopped game was destroyed.
            EXPECT_EQ(calls.back().rfind("delete ", 0), 0u) << calls.back();
            // No further calls reach the stopped game.
            EXPECT_FALSE(ForwardToGame(WM_KEYDOWN, 'A', 0));
            mClock += 20;
            GameUpdate();
            EXPECT_EQ(ReadCallLog().size(), calls.size());
        }
        // Each case starts a new game, so the previous one and its call log go first.
        TearDownGame();
        ClearCallLog();
    }
}

} // namespace
} // namespace Testing
} // namespace Nimbo
