// The self-update chain in process: the update check against the loopback
// server with a hidden progress window, the running executable, the profile
// folder and the process start replaced by files and records of the test;
// the copy step under fault injection at each of its file operations; the
// delete step; the signature rule for downloaded builds on copies of
// launcher.exe signed at build time (tests/launcher/sign-launcher.sh).
#include <windows.h>

#include <wintrust.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Digest.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/win32/CodeSignature.h"
#include "Web/WebTestSupport.h"
#include "ui/ExitState.h"
#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "update/RequestSlot.h"
#include "update/SelfUpdate.h"

namespace Nimbo
{
namespace Testing
{
namespace
{

// Fake clock shared by the tick hook and the tests; each read adds 100 ms, and SetUp puts it back
// to zero.
DWORD sUpdateNow = 0;
// The exit state the cancelling timer sets.
int* sCancelTarget = nullptr;

// What the launcher does when the progress window is closed: exit state 2,
// and the pump ends.
void CALLBACK CancelDownload(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    *sCancelTarget = kExitAtOnce;
    ::PostQuitMessage(0);
}

// Copies the bytes one to one, so file contents can be compared with std::string expectations; an
// empty vector gives an empty string.
std::string AsBytes(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The whole file as a byte string, compared in the tests against the expected build bytes.
std::string FileText(const WideString& path)
{
    return AsBytes(ReadFileBytes(path.Text()));
}

// The size is narrowed to int; the largest file written here is about 2 MB, so it fits.
bool PutBytes(const WideString& path, const std::string& bytes)
{
    return WriteWholeFile(path.Text(), bytes.data(), static_cast<int>(bytes.size()));
}

// The same digest text the chain compares and puts into the temporary file name, so expected paths
// and log lines can be built from it.
std::string DigestOf(const std::string& bytes)
{
    return ToUtf8(DigestText(EngineDigest(nullptr, bytes.data(), bytes.size())).Text());
}

// Folder of the test executable, where the signed launcher copies lie, with its trailing separator
// kept so names can be appended directly.
std::wstring BinFolder()
{
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    // Example: "C:\\t\\tests.exe" becomes "C:\\t\\". If GetModuleFileNameW returns 0, find_last_of
    // gives npos, npos + 1 wraps to 0, and the path ends up empty.
    path.resize(path.find_last_of(L"\\/") + 1);
    return path;
}

WideString BinFile(const wchar_t* name)
{
    // The wide path is passed as is, through a reinterpret_cast, as the text of a WideString.
    return WideString(reinterpret_cast<const _char*>((BinFolder() + name).c_str()));
}

// Fakes for everything the chain asks of the system; restored afterwards.
class ChainTest : public ::testing::Test
{
protected:
    // Replaces each system lookup of the update chain with the test's own: the running executable
    // and profile live in the temp folder, process starts are only recorded, and the clock is the
    // fake one in sUpdateNow.
    void SetUp() override
    {
        // Only the path is set here; subclasses write the running executable's bytes.
        mSelf = mFolder.Join(u"running.exe");
        mProfile = mFolder.Join(u"profile");
        CreateDirectoryTree(mProfile.Text());
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        // Kept so TearDown can move out of the temp folder again.
        mPrevious = current;
        ::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(mFolder.Path().Text()));
        sUpdateNow = 0;
        SelfUpdateHooks& hooks = GetSelfUpdateHooks();
        // The lambdas read the members when they are called, so a test that changes mSelf
        // afterwards, as the unreadable-executable test does, is seen by the chain.
        hooks.mSelfPath = [this] { return mSelf; };
        hooks.mProfileFolder = [this] { return mProfile; };
        // Records the command line and folder of each start and reports success, so the chain goes
        // on as if the hand-over worked.
        hooks.mStartProcess = [this](const WideString& line, const WideString& folder) {
            mStarted.push_back(ToUtf8(line.Text()));
            mStartedIn.push_back(ToUtf8(folder.Text()));
            return true;
        };
        // Every look at the clock moves it on, so the 3000 ms loops end after
        // a few turns.
        hooks.mTick = [] { return sUpdateNow += 100; };
        // Default settings, so settings left by an earlier test do not carry over.
        SetSelfUpdateSettings(SelfUpdateSettings());
        mChain.mAppName = u"app";
        mChain.mFileName = u"game";
        // A folder that never exists; tests check that the started process gets exactly this text
        // as its folder.
        mChain.mStartFolder = u"Z:\\where\\the\\launcher\\started";
        mChain.mExitState = &mExitState;
    }
    // Undoes all of SetUp in turn, and also the request-slot tick and the progress frame that
    // subclasses install, then moves the current directory back before the members are destroyed.
    void TearDown() override
    {
        GetSelfUpdateHooks() = SelfUpdateHooks();
        GetRequestHooks().mTick = nullptr;
        SetSelfUpdateSettings(SelfUpdateSettings());
        ReleaseRequestSlot();
        DestroyFrame(kProgressFrame);
        ::SetCurrentDirectoryW(mPrevious.c_str());
    }

    // Where the chain writes a downloaded build: profile\nimbo\<mAppName>\<mFileName>[digest].exe.
    // With the SetUp values, digest "d" gives profile\nimbo\app\game[d].exe.
    WideString TemporaryPath(const std::string& digest) const
    {
        WideString path = mProfile;
        path += u"\\nimbo\\app\\game[";
        path += WideText(digest);
        path += u"].exe";
        return path;
    }

    TempFolder mFolder;
    WideString mSelf;
    WideString mProfile;
    std::wstring mPrevious;
    // Parallel records: entry i of mStarted is the command line and entry i of mStartedIn the
    // folder of the i-th start.
    std::vector<std::string> mStarted;
    std::vector<std::string> mStartedIn;
    UpdateChain mChain;
    // Starts as kExitRunning; the chain sets kExitAtOnce only when it hands over to another
    // process.
    int mExitState = kExitRunning;
};

// ---- copy step ----

class CopyStepTest : public ChainTest
{
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        // The copy target; each test writes its contents first.
        mOld = mFolder.Join(u"launcher.exe");
        // Three pieces of the copy step's writes.
        mNewBytes = std::string(2 * (1 << 20) + 5000, 'n');
        // A size distinct from the new bytes, so Which can tell a truncated or mixed file apart in
        // failure messages.
        mOldBytes = std::string(70000, 'o');
        // The running executable is the source of the copy.
        ASSERT_TRUE(PutBytes(mSelf, mNewBytes));
    }

    // The files of the folder besides the two launchers.
    std::vector<std::wstring> Leftovers() const
    {
        // Any name collected here is a file the copy step left beside the launcher. A failed
        // FindFirstFileW yields an empty list.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        std::wstring pattern = reinterpret_cast<const wchar_t*>(mFolder.Path().Text());
        HANDLE find = ::FindFirstFileW((pattern + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            const std::wstring name = found.cFileName;
            // The profile folder comes from ChainTest::SetUp and is excluded along with the two
            // launchers.
            if (name != L"." && name != L".." && name != L"running.exe" && name != L"launcher.exe" &&
                name != L"profile")
                names.push_back(name);
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
        return names;
    }

    // "old", "new" or what else the file holds, in short.
    std::string Which(const std::string& bytes) const
    {
        // Compares whole contents, so a partly overwritten file shows up as "neither" together
        // with its size.
        if (bytes == mOldBytes)
            return "old";
        if (bytes == mNewBytes)
            return "new";
        return "neither: " + std::to_string(bytes.size()) + " bytes";
    }

    WideString mOld;
    std::string mNewBytes;
    std::string mOldBytes;
};

// The expected command line is the old path, the tail, then the running path. With no arguments
// the tail has two spaces, e.g. old + "  /delete " + self, because the empty argument text still
// takes its place between spaces.
TEST_F(CopyStepTest, ReplacesTheOldFileAndHandsOverWithTheDeleteCommandLine)
{
    struct Case
    {
        const char* name;
        const _char* passArgs;
        bool readOnly;
        std::string expectedTail; // after the old path
    };
    const Case cases[] = {
        {"no extra arguments", u"", false, "  /delete "},
        {"passed arguments", u"/noshortcut", false, " /noshortcut /delete "},
        {"read-only old file", u"", true, "  /delete "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mStarted.clear();
        mStartedIn.clear();
        mExitState = kExitRunning;
        ::SetFileAttributesW(reinterpret_cast<const wchar_t*>(mOld.Text()), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(PutBytes(mOld, mOldBytes));
        if (c.readOnly)
            ::SetFileAttributesW(reinterpret_cast<const wchar_t*>(mOld.Text()), FILE_ATTRIBUTE_READONLY);
        mChain.mPassArgs = c.passArgs;
        // Copies the running executable's bytes over mOld and, on success, starts mOld with the
        // delete command line.
        CopyStep(mChain, mOld);
        EXPECT_EQ(FileText(mOld), mNewBytes);
        EXPECT_EQ(mExitState, kExitAtOnce);
        ASSERT_EQ(mStarted.size(), 1u);
        EXPECT_EQ(mStarted[0], ToUtf8(mOld.Text()) + c.expectedTail + ToUtf8(mSelf.Text()));
        // Where the first process started, where its config.lua is.
        EXPECT_EQ(mStartedIn[0], "Z:\\where\\the\\launcher\\started");
        // The step leaves no temporary or backup file beside the launcher.
        EXPECT_TRUE(Leftovers().empty());
    }
}

// With the bytes already equal, the step neither writes nor hands over, and the exit state stays
// running.
TEST_F(CopyStepTest, AnIdenticalOldFileIsLeftAloneAndNothingIsStarted)
{
    ASSERT_TRUE(PutBytes(mOld, mNewBytes));
    CopyStep(mChain, mOld);
    EXPECT_TRUE(mStarted.empty());
    EXPECT_EQ(mExitState, kExitRunning);
    EXPECT_EQ(FileText(mOld), mNewBytes);
}

// Each file operation of the copy step fails in turn: failing once, the
// retry puts the new file in place; failing for good, the old file stays
// whole. Never a mix, never a missing file, never a file left beside it.
TEST_F(CopyStepTest, AFailureAtAnyFileOperationLeavesTheOldOrTheNewLauncherWhole)
{
    int operations = 0;
    // Returning false lets every operation through; this first run only counts them, to give the
    // loop below its range.
    GetSelfUpdateHooks().mFailFileOperation = [&operations](CopyOperation) {
        ++operations;
        return false;
    };
    ASSERT_TRUE(PutBytes(mOld, mOldBytes));
    CopyStep(mChain, mOld);
    ASSERT_EQ(FileText(mOld), mNewBytes);
    // Create, three writes, flush, rename.
    ASSERT_EQ(operations, 6);

    // First pass: exactly one operation fails. Second pass: every operation from the chosen one on
    // fails.
    for (const bool forGood : {false, true})
    {
        for (int failing = 1; failing <= operations; ++failing)
        {
            SCOPED_TRACE((forGood ? "failing for good from operation " : "failing once at operation ") +
                         std::to_string(failing));
            // Each case starts again from the old contents and clean records.
            ASSERT_TRUE(PutBytes(mOld, mOldBytes));
            mStarted.clear();
            mStartedIn.clear();
            mExitState = kExitRunning;
            int seen = 0;
            GetSelfUpdateHooks().mFailFileOperation = [&seen, failing, forGood](CopyOperation) {
                ++seen;
                // Example with failing = 3: once, only the third call fails, so a retry, which
                // keeps counting, gets past it; for good, calls 3, 4, 5 and so on all fail.
                return forGood ? seen >= failing : seen == failing;
            };
            CopyStep(mChain, mOld);
            const std::string now = Which(FileText(mOld));
            if (forGood)
            {
                EXPECT_EQ(now, "old");
                EXPECT_TRUE(mStarted.empty());
                EXPECT_EQ(mExitState, kExitRunning);
            }
            else
            {
                EXPECT_EQ(now, "new");
                EXPECT_EQ(mStarted.size(), 1u);
                EXPECT_EQ(mExitState, kExitAtOnce);
            }
            // Checked in both passes: no partial file is left beside the launcher.
            EXPECT_TRUE(Leftovers().empty());
        }
    }
}

TEST_F(CopyStepTest, AnUnreadableRunningExecutableNeverTouchesTheOldFile)
{
    ASSERT_TRUE(PutBytes(mOld, mOldBytes));
    // The hook reads mSelf at call time, so the copy source is now a file that does not exist.
    mSelf = mFolder.Join(u"missing.exe");
    CopyStep(mChain, mOld);
    EXPECT_EQ(FileText(mOld), mOldBytes);
    EXPECT_TRUE(mStarted.empty());
    EXPECT_EQ(mExitState, kExitRunning);
}

// ---- delete step ----

TEST_F(ChainTest, TheDeleteStepRemovesTheFileEvenWhenReadOnly)
{
    const WideString path = mFolder.Join(u"temp[x].exe");
    ASSERT_TRUE(PutBytes(path, "temporary"));
    ::SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.Text()), FILE_ATTRIBUTE_READONLY);
    const DWORD before = sUpdateNow;
    DeleteStep(path);
    EXPECT_FALSE(FileExists(path.Text()));
    EXPECT_LT(sUpdateNow - before, 1000u) << "stops as soon as the file is gone";

    // A folder at the path ends the step at once; a missing path too.
    const WideString folder = mFolder.Join(u"folder");
    ASSERT_TRUE(CreateDirectoryTree(folder.Text()));
    DeleteStep(folder);
    EXPECT_TRUE(DirectoryExists(folder.Text()));
    // Only checks that the call returns for a path that never existed.
    DeleteStep(mFolder.Join(u"never-there.exe"));
}

// ---- the downloaded build's signature ----

long sTrustAnswer = 0;
// Stands in for the system's trust verification, so each case picks the verdict without depending
// on system policy; the arguments are ignored.
long AnswerTrust(void*, void*, void*)
{
    return sTrustAnswer;
}

// With the signature required, a build runs only if it is signed by a listed signer and
// verification succeeds. "Unsigned, verification says yes" is refused even though the fake
// verifier answers 0. With the signature not required, even another signer's build runs. A reason
// is given exactly when the build is refused.
TEST(DownloadedBuildRule, ASignedLauncherStartsOnlyBuildsOfAnAcceptedSignerThatVerify)
{
    SelfUpdateSettings signedRun;
    signedRun.mRequireSignature = true;
    // The accepted signer is second in the list, so matching is not limited to the first entry.
    signedRun.mAcceptedSigners = {WideString(u"Someone Else"), WideString(u"Nimbo Test Signer")};
    SelfUpdateSettings unsignedRun = signedRun;
    unsignedRun.mRequireSignature = false;
    const WideString accepted = BinFile(L"launcher-accepted.exe");
    const WideString other = BinFile(L"launcher-other.exe");
    const WideString unsignedBuild = BinFile(L"launcher.exe");
    // Asserted before the verifier is swapped, so a missing file ends the test without leaving the
    // fake installed.
    ASSERT_TRUE(FileExists(accepted.Text())) << "signed copies missing next to the tests (sign-launcher.sh)";
    struct Case
    {
        const char* name;
        WideString build;
        long trustAnswer;
        const SelfUpdateSettings* settings;
        bool runs;
    };
    const Case cases[] = {
        {"accepted signer, verifies", accepted, 0, &signedRun, true},
        {"accepted signer, bad digest", accepted, static_cast<long>(TRUST_E_BAD_DIGEST), &signedRun, false},
        {"other signer, verifies", other, 0, &signedRun, false},
        {"unsigned, verification says yes", unsignedBuild, 0, &signedRun, false},
        {"unsigned, unsigned running build", unsignedBuild, static_cast<long>(TRUST_E_NOSIGNATURE), &unsignedRun, true},
        {"other signer, unsigned running build", other, 0, &unsignedRun, true},
    };
    // The previous function is kept and put back at the end, since the swap is process-wide.
    const VerifyTrustFunction previous = SetVerifyTrustFunction(&AnswerTrust);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sTrustAnswer = c.trustAnswer;
        WideString reason;
        EXPECT_EQ(DownloadedBuildMayRun(c.build, *c.settings, &reason), c.runs);
        EXPECT_EQ(reason.IsEmpty(), c.runs);
    }
    SetVerifyTrustFunction(previous);
}

// ---- the update check ----

class UpdateCheckTest : public ChainTest
{
protected:
    void SetUp() override
    {
        // The progress window with one bar is required: the check reads its value, and without the
        // window nothing is requested, as a later test shows.
        ChainTest::SetUp();
        NIMBO_REQUIRE_WEB_SERVER(mServer);
        ASSERT_TRUE(NewFrameWindow(kProgressFrame, u"progress", 0, 0, 200, 100, 1));
        AddProgressBar(kProgressFrame, 0, 10, 10, 100, 10, u"", 0, 12, 0, u"", u"");
        mOwnBytes = std::string(40000, 'a');
        // The new build starts with the running build's bytes but has a different digest.
        mNewBytes = mOwnBytes + "trailing bytes of the new build";
        // The running executable's bytes give the local digest the check compares against.
        ASSERT_TRUE(PutBytes(mSelf, mOwnBytes));
    }

    std::string Serve(const std::string& bytes)
    {
        // A unique name per call, so files served by earlier cases cannot be confused with this
        // one.
        const std::string name = "update-" + UniqueId();
        EXPECT_TRUE(mServer.PutFile(name, bytes));
        return "/file/" + name;
    }

    // Serves the executable and the digest text and points the chain at them.
    void Publish(const std::string& executable, const std::string& digestText)
    {
        // The executable is a path already served; only the digest text is served here.
        mChain.mExecutableAddress = mServer.WideUrl(executable);
        mChain.mDigestAddress = mServer.WideUrl(Serve(digestText));
    }

    float Progress() const
    {
        const FrameWindow* frame = GetFrame(kProgressFrame);
        // -1 when the frame or its bar is missing, so the 0.9 comparisons fail visibly instead of
        // reading a missing bar.
        return frame != nullptr && !frame->mProgressBars.empty() ? frame->mProgressBars[0].mValue : -1.0f;
    }

    WebServer mServer;
    std::string mOwnBytes;
    std::string mNewBytes;
};

// The downloaded bytes land in the temporary file under their digest and are started with the copy
// command line: temporary path, middle, running path. The container case checks that a compressed
// download is stored unpacked.
TEST_F(UpdateCheckTest, ADifferentBuildIsDownloadedCheckedAndStartedWithTheCopyCommandLine)
{
    struct Case
    {
        const char* name;
        bool container;
        const _char* passArgs;
        std::string expectedMiddle;
    };
    const Case cases[] = {
        {"plain", false, u"", " /copy "},
        {"container, passed arguments", true, u"/noshortcut", " /noshortcut /copy "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mStarted.clear();
        mStartedIn.clear();
        mExitState = kExitRunning;
        std::string served = mNewBytes;
        if (c.container)
        {
            ByteBuffer packed;
            packed.Assign(mNewBytes.data(), static_cast<int>(mNewBytes.size()), true);
            ASSERT_TRUE(Compress(packed, false));
            served.assign(reinterpret_cast<const char*>(packed.Data()), static_cast<std::size_t>(packed.Size()));
        }
        // The digest is taken from the unpacked build, not from the compressed bytes on the wire.
        const std::string digest = DigestOf(mNewBytes);
        Publish(Serve(served), digest);
        mChain.mPassArgs = c.passArgs;
        LogCapture capture;
        CheckForUpdate(mChain);
        const WideString temporary = TemporaryPath(digest);
        EXPECT_EQ(FileText(temporary), mNewBytes);
        EXPECT_EQ(mExitState, kExitAtOnce);
        ASSERT_EQ(mStarted.size(), 1u);
        EXPECT_EQ(mStarted[0], ToUtf8(temporary.Text()) + c.expectedMiddle + ToUtf8(mSelf.Text()));
        EXPECT_EQ(mStartedIn[0], "Z:\\where\\the\\launcher\\started");
        // The log line names the local digest first, then the remote one.
        EXPECT_NE(capture.DebugText().find(u"[MC] Local mc md5 " + ToU16(WideText(DigestOf(mOwnBytes))) +
                                           u", remote mc md5 " + ToU16(WideText(digest))),
                  std::u16string::npos);
        EXPECT_FLOAT_EQ(Progress(), 0.9f);
        // Removed so the next case starts without a temporary file.
        DeleteFile(temporary.Text());
    }
}

// Every ending other than the hand-over: the running build stays in charge,
// nothing is started, no temporary file is left, the progress shows 0.9.
TEST_F(UpdateCheckTest, EveryOtherEndingKeepsTheRunningBuildAndLeavesNoTemporaryFile)
{
    // The digests of the running build and the new build.
    const std::string own = DigestOf(mOwnBytes);
    const std::string fresh = DigestOf(mNewBytes);
    std::string upper = own;
    // The upper-case case shows that digest text is compared with case: the check treats it as
    // different from the local digest and downloads, then the download's lower-case digest does
    // not match it.
    for (char& unit : upper)
        unit = static_cast<char>(::toupper(static_cast<unsigned char>(unit)));
    struct Case
    {
        const char* name;
        std::string mcCfg;      // "" for none
        std::string served;     // the executable
        std::string digestText; // as served
        std::u16string logLine; // expected in the log
        bool downloads;         // the executable was requested
    };
    // Cases: an mc.cfg whose first line contains "noautoupgrade" stops the check before any
    // download; digest text with a trailing line break, or one character short, is rejected
    // without a download; the running build's own digest means no download; bytes whose digest
    // differs from the served text are refused after the download.
    const Case cases[] = {
        {"upgrade disabled on the first line", "log noautoupgrade here\r\nx", mNewBytes, fresh,
         u"[MC] Upgrade disabled by local config", false},
        {"digest text with a line break", "", mNewBytes, fresh + "\n",
         u"[MC] Get mc md5 fail " + ToU16(WideText(fresh + "\n")), false},
        {"digest text too short", "", mNewBytes, fresh.substr(1),
         u"[MC] Get mc md5 fail " + ToU16(WideText(fresh.substr(1))), false},
        {"same build", "", mNewBytes, own, u"[MC] Local mc md5 " + ToU16(WideText(own)), false},
        {"upper-case digest of the same build", "", mOwnBytes, upper,
         u"[MC] MC download fail, md5 " + ToU16(WideText(own)) + u" mismatch " + ToU16(WideText(upper)), true},
        {"wrong bytes served", "", mNewBytes + "x", fresh,
         u"[MC] MC download fail, md5 " + ToU16(WideText(DigestOf(mNewBytes + "x"))) + u" mismatch " +
             ToU16(WideText(fresh)),
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Relative to the current directory, which SetUp set to the temp folder.
        DeleteFile(u"mc.cfg");
        if (!c.mcCfg.empty())
            ASSERT_TRUE(PutBytes(WideString(u"mc.cfg"), c.mcCfg));
        const std::string executable = Serve(c.served);
        Publish(executable, c.digestText);
        mServer.Reset();
        LogCapture capture;
        CheckForUpdate(mChain);
        EXPECT_NE(capture.DebugText().find(c.logLine), std::u16string::npos) << ToUtf8(capture.DebugText().c_str());
        EXPECT_EQ(mServer.Requests(executable).size(), c.downloads ? 1u : 0u);
        EXPECT_TRUE(mStarted.empty());
        EXPECT_EQ(mExitState, kExitRunning);
        // Whatever the ending, no file is left under the name the digest text would give.
        EXPECT_FALSE(FileExists(TemporaryPath(c.digestText).Text()));
        EXPECT_FLOAT_EQ(Progress(), 0.9f);
    }

    // "noautoupgrade" on the second line does not stop the check.
    ASSERT_TRUE(PutBytes(WideString(u"mc.cfg"), "mclog\r\nnoautoupgrade\r\n"));
    // The same mc.cfg pattern moved to the second line no longer applies, so the check downloads
    // and hands over.
    Publish(Serve(mNewBytes), fresh);
    CheckForUpdate(mChain);
    EXPECT_EQ(mExitState, kExitAtOnce);
}

TEST_F(UpdateCheckTest, WithoutTheProgressWindowNothingIsAsked)
{
    // The fixture's progress window is removed before the check runs.
    DestroyFrame(kProgressFrame);
    mChain.mReportAddress = mServer.WideUrl("/fixed/report");
    Publish(Serve(mNewBytes), DigestOf(mNewBytes));
    mServer.Reset();
    CheckForUpdate(mChain);
    // No request reaches the server, not even to the report address.
    EXPECT_TRUE(mServer.Requests("/").empty());
    EXPECT_TRUE(mStarted.empty());
}

TEST_F(UpdateCheckTest, AStalledDownloadEndsAfterTheStallTimeAndACancelledOneLeavesNoFile)
{
    const std::string fresh = DigestOf(mNewBytes);
    // Stalled: the request slot's clock moves 1000 ms per look.
    DWORD slotClock = 0;
    // Each look at the request slot's clock adds 1000 ms, so the stall limit passes after a few
    // turns without real waiting.
    GetRequestHooks().mTick = [&slotClock] { return slotClock += 1000; };
    Publish("/stall/100000?after=0", fresh);
    LogCapture capture;
    CheckForUpdate(mChain);
    // A stalled download ends through the same digest-mismatch path.
    EXPECT_NE(capture.DebugText().find(u"[MC] MC download fail, md5 "), std::u16string::npos);
    EXPECT_EQ(mExitState, kExitRunning);
    EXPECT_FALSE(FileExists(TemporaryPath(fresh).Text()));
    GetRequestHooks().mTick = nullptr;

    // Cancelled: the progress window closes while bytes trickle in (the
    // launcher then sets the exit state to 2 and quits the pump).
    ASSERT_TRUE(PutBytes(TemporaryPath(fresh), "left from before"));
    Publish("/trickle/100000?delay=50", fresh);
    sCancelTarget = &mExitState;
    // A thread timer with no window: its callback runs only if CheckForUpdate dispatches messages
    // on this thread, which is what lets it cancel mid-download after 500 ms.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 500, &CancelDownload);
    ASSERT_NE(timer, 0u);
    CheckForUpdate(mChain);
    EXPECT_EQ(mExitState, kExitAtOnce);
    EXPECT_TRUE(mStarted.empty());
    EXPECT_FALSE(FileExists(TemporaryPath(fresh).Text()));
    // The cancel also releases the transfer held by the request slot.
    EXPECT_EQ(GetRequestSlot().mTransfer, nullptr) << "the transfer was stopped";
}

TEST_F(UpdateCheckTest, ASignedLauncherRefusesADownloadedBuildOfAnotherSigner)
{
    // A real build of another signer, checked by the actual verification since no fake verifier is
    // installed here.
    const std::string other = AsBytes(ReadFileBytes(BinFile(L"launcher-other.exe").Text()));
    ASSERT_FALSE(other.empty()) << "signed copies missing next to the tests (sign-launcher.sh)";
    SelfUpdateSettings settings;
    settings.mRequireSignature = true;
    settings.mAcceptedSigners = {WideString(u"Nimbo Test Signer")};
    // TearDown puts the default settings back.
    SetSelfUpdateSettings(settings);
    const std::string digest = DigestOf(other);
    Publish(Serve(other), digest);
    LogCapture capture;
    CheckForUpdate(mChain);
    // The refusal is logged, the file is removed, and the running build stays in charge.
    EXPECT_NE(capture.DebugText().find(u"[MC] Downloaded build refused, it is not started: "), std::u16string::npos);
    EXPECT_TRUE(mStarted.empty());
    EXPECT_EQ(mExitState, kExitRunning);
    EXPECT_FALSE(FileExists(TemporaryPath(digest).Text()));
    EXPECT_FLOAT_EQ(Progress(), 0.9f);
}

} // namespace
} // namespace Testing
} // namespace Nimbo
