/*
 * Keeps the launcher's executable current through a chain of processes. CheckForUpdate compares
 * the running file's digest with a fetched digest text; when they differ, it downloads the new
 * build to a profile path named after that digest. It checks the build's digest and, when the
 * settings require it, its signer, then starts it with "/copy <own path>" and marks the chain to
 * exit at once. The new build's CopyStep overwrites the old path with its own bytes and starts it
 * with "/delete <new build path>", and DeleteStep then removes the temporary build. The settings
 * and hooks are shared statics; the hooks let tests replace the clock, the paths, process starts
 * and file failures.
 */
#include "update/SelfUpdate.h"

#include "ui/ExitState.h"
#include "ui/FrameSlots.h"
#include "ui/FrameWindow.h"
#include "ui/MainWindow.h"
#include "update/RequestSlot.h"

#include "Base/Clock.h"
#include "Common/Digest.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/FileDigest.h"
#include "Platform/Process.h"
#include "Platform/System.h"
#include "Platform/WebTransfer.h"
#include "Platform/win32/CodeSignature.h"
#include "Platform/win32/HandleOwners.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

// A digest text: four groups of eight hexadecimal digits.
constexpr int kDigestTextLength = 32;
// How long the copy and delete steps keep trying.
constexpr DWORD kStepRetryMs = 3000;
// Progress shown on the progress window.
constexpr float kDownloadStartProgress = 0.1f;
// Every exit from CheckForUpdate shows this value; during the download the bar shows it scaled by
// the transfer's progress, so 0.5 shows 0.45.
constexpr float kCheckEndProgress = 0.9f;
// The copy step writes the new file in pieces of this size.
constexpr int kWritePiece = 1 << 20;

SelfUpdateSettings& Settings()
{
    static SelfUpdateSettings sSettings;
    return sSettings;
}

// The file whose digest is compared and whose bytes CopyStep writes over the old path; a test hook
// can replace the module path.
WideString SelfPath()
{
    const SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    return hooks.mSelfPath ? hooks.mSelfPath() : GetModulePath();
}

WideString ProfileFolder()
{
    const SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    return hooks.mProfileFolder ? hooks.mProfileFolder() : GetUserProfileFolder();
}

// The next process of the chain starts in the folder the first one started
// in: the data directory, current by now, holds no config.lua.
void Start(const WideString& commandLine, const WideString& folder)
{
    const SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    if (hooks.mStartProcess)
        hooks.mStartProcess(commandLine, folder);
    else
        StartProcess(commandLine.Text(), folder.IsEmpty() ? nullptr : folder.Text());
}

// Callers take unsigned differences of two readings, so a tick count that wraps between them still
// gives the elapsed time.
DWORD Now()
{
    const SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    return hooks.mTick ? hooks.mTick() : static_cast<DWORD>(GetTickMs());
}

// True only when a test hook is installed and asks this operation to fail; otherwise the real file
// call runs.
bool Fails(CopyOperation operation)
{
    const SelfUpdateHooks& hooks = GetSelfUpdateHooks();
    return hooks.mFailFileOperation && hooks.mFailFileOperation(operation);
}

// Does nothing while the progress frame or its window is absent.
void ShowProgress(float value)
{
    FrameWindow* frame = GetFrame(kProgressFrame);
    if (frame != nullptr && frame->mWindow != nullptr)
        SetFrameProgress(frame, value);
}

void SetExitState(const UpdateChain& chain, int state)
{
    if (chain.mExitState != nullptr)
        *chain.mExitState = state;
}

WideString FileDigestText(const WideString& path)
{
    return DigestText(FileDigest(path.Text()));
}

// "noautoupgrade" anywhere in the first line of mc.cfg (current folder: the
// data directory) switches the check off.
bool UpgradeDisabledLocally()
{
    ByteBuffer bytes;
    if (!ReadWholeFile(u"mc.cfg", bytes))
        return false;
    TextReader reader(bytes);
    bool found = false;
    // Only the first line is read; an empty file yields found == false and leaves the check on.
    const WideString line = reader.ReadLine(&found);
    return found && line.Find(u"noautoupgrade") >= 0;
}

// Takes one waiting window message, if any, and hands it on.
void HandleOneMessage()
{
    // Called between retries so the window keeps handling input; at most one message per attempt.
    MSG message;
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool SameBytes(const ByteBuffer& first, const ByteBuffer& second)
{
    // The zero-size case skips memcmp, so empty buffers compare equal whatever their data pointers
    // are.
    return first.Size() == second.Size() &&
           (first.Size() == 0 || ::memcmp(first.Data(), second.Data(), static_cast<std::size_t>(first.Size())) == 0);
}

// Writes `bytes` to a new file at `path`, flushed to the disk.
bool WriteNewFile(const WideString& path, const ByteBuffer& bytes)
{
    if (Fails(kCopyCreate))
        return false;
    // CREATE_ALWAYS truncates a ".new" file left by an earlier attempt; share mode 0 keeps others
    // out while it is written.
    KernelHandle file(
        ::CreateFileW(AsWide(path.Text()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // A 2,621,440-byte buffer is written as 1,048,576 + 1,048,576 + 524,288 bytes.
    for (int offset = 0; offset < bytes.Size(); offset += kWritePiece)
    {
        const int count = bytes.Size() - offset < kWritePiece ? bytes.Size() - offset : kWritePiece;
        DWORD written = 0;
        // A short write counts as failure; ReplaceFileWhole then deletes the partial file.
        if (Fails(kCopyWrite) ||
            !::WriteFile(file.Get(), bytes.Data() + offset, static_cast<DWORD>(count), &written, nullptr) ||
            written != static_cast<DWORD>(count))
            return false;
    }
    // Flushing before the rename puts the new contents on disk before the target is replaced.
    return !Fails(kCopyFlush) && ::FlushFileBuffers(file.Get());
}

} // namespace

const SelfUpdateSettings& GetSelfUpdateSettings()
{
    return Settings();
}

void SetSelfUpdateSettings(const SelfUpdateSettings& settings)
{
    Settings() = settings;
}

SelfUpdateHooks& GetSelfUpdateHooks()
{
    static SelfUpdateHooks sHooks;
    return sHooks;
}

bool DownloadedBuildMayRun(const WideString& path, const SelfUpdateSettings& settings, WideString* reason)
{
    auto refuse = [reason](WideString text) {
        if (reason != nullptr)
            *reason = std::move(text);
        return false;
    };
    // With no signature required, every file may run.
    if (!settings.mRequireSignature)
        return true;
    if (!HasValidSignature(path.Text()))
        return refuse(StringFormatter::FormatString(u"the signature of %ls does not verify", path.Text()));
    const WideString signer = GetSignerName(path.Text());
    // Only an exact, non-empty signer name matches, so an empty entry in the accepted list never
    // admits an unsigned file.
    for (const WideString& accepted : settings.mAcceptedSigners)
        if (!signer.IsEmpty() && signer == accepted)
            return true;
    if (signer.IsEmpty())
        return refuse(StringFormatter::FormatString(u"%ls carries no signature", path.Text()));
    return refuse(StringFormatter::FormatString(u"%ls is signed by \"%ls\", which is not an accepted signer",
                                                path.Text(), signer.Text()));
}

// The target changes only through the final rename; when writing or the rename fails, the ".new"
// file is deleted and the target keeps its old contents.
bool ReplaceFileWhole(const WideString& target, const ByteBuffer& bytes)
{
    const WideString fresh = StringFormatter::FormatString(u"%ls.new", target.Text());
    if (!WriteNewFile(fresh, bytes))
    {
        ::DeleteFileW(AsWide(fresh.Text()));
        return false;
    }
    // A read-only old file would refuse the rename.
    const DWORD attributes = ::GetFileAttributesW(AsWide(target.Text()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(AsWide(target.Text()), attributes & ~FILE_ATTRIBUTE_READONLY);
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk.
    if (Fails(kCopyRename) ||
        !::MoveFileExW(AsWide(fresh.Text()), AsWide(target.Text()), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        ::DeleteFileW(AsWide(fresh.Text()));
        return false;
    }
    return true;
}

void CheckForUpdate(const UpdateChain& chain)
{
    // Without the progress window, nothing runs, not even the channel report.
    FrameWindow* frame = GetFrame(kProgressFrame);
    if (frame == nullptr || frame->mWindow == nullptr)
        return;
    // The report goes out before the local opt-out is read, so it is sent even when upgrades are
    // disabled.
    SendChannelReport(chain.mReportAddress);
    if (UpgradeDisabledLocally())
    {
        Trace(u"[MC] Upgrade disabled by local config");
        ShowProgress(kCheckEndProgress);
        return;
    }
    const WideString remote = FetchDigestText(chain.mDigestAddress);
    // This rejects an empty reply and any text that is not exactly 32 units, so no download starts
    // on a failed fetch.
    if (remote.Length() != kDigestTextLength)
    {
        Trace(u"[MC] Get mc md5 fail %ls", remote.Text());
        ShowProgress(kCheckEndProgress);
        return;
    }
    const WideString self = SelfPath();
    const WideString local = FileDigestText(self);
    Trace(u"[MC] Local mc md5 %ls, remote mc md5 %ls", local.Text(), remote.Text());
    if (local == remote)
    {
        ShowProgress(kCheckEndProgress);
        return;
    }

    ShowProgress(kDownloadStartProgress);
    // For example, app "Game", file "mc" and remote digest D give <profile>\nimbo\Game\mc[D].exe,
    // so each remote version has its own file name.
    const WideString temporary =
        StringFormatter::FormatString(u"%ls\\nimbo\\%ls\\%ls[%ls].exe", ProfileFolder().Text(), chain.mAppName.Text(),
                                      chain.mFileName.Text(), remote.Text());
    CreateDirectoryTree(StringFormatter::GetDirectory(temporary.Text()).Text());
    StartExecutableDownload(chain.mExecutableAddress, temporary);
    RequestSlot& slot = GetRequestSlot();
    // The callback returns false to end the wait: when no transfer could start, or when
    // PollRequestSlot reports the download finished or, for the executable, stalled.
    PumpMessages(
        frame->mWindow,
        [&slot](DWORD) {
            // Without a transfer (none could be started) there is nothing to
            // wait for.
            if (slot.mTransfer == nullptr)
                return false;
            ShowProgress(kCheckEndProgress * ReadProgress(&slot.mProgress));
            return !PollRequestSlot();
        },
        true);
    // A stalled or cancelled transfer stops here, before its file is looked at.
    AbandonRequest(slot);

    // An exit requested during the wait discards whatever was saved instead of checking it.
    if (chain.mExitState != nullptr && *chain.mExitState == kExitAtOnce)
    {
        ShowProgress(kCheckEndProgress);
        DeleteFile(temporary.Text());
        return;
    }
    const WideString downloaded = FileDigestText(temporary);
    if (downloaded != remote)
    {
        Trace(u"[MC] MC download fail, md5 %ls mismatch %ls", downloaded.Text(), remote.Text());
        DeleteFile(temporary.Text());
        ShowProgress(kCheckEndProgress);
        return;
    }
    // Code from the network runs only with the same standing as the build
    // that fetched it: a signed launcher starts only a build signed by an
    // accepted signer.
    WideString reason;
    // The signature check runs only after the digest matched, and a refused build is deleted, not
    // started.
    if (!DownloadedBuildMayRun(temporary, Settings(), &reason))
    {
        Trace(u"[MC] Downloaded build refused, it is not started: %ls", reason.Text());
        DeleteFile(temporary.Text());
        ShowProgress(kCheckEndProgress);
        return;
    }
    // For example, "<temp>.exe -a /copy <self>" when mPassArgs is "-a"; with no pass args it is
    // "<temp>.exe /copy <self>".
    WideString commandLine = temporary;
    if (!chain.mPassArgs.IsEmpty())
    {
        commandLine.AppendChar(u' ');
        commandLine += chain.mPassArgs;
    }
    commandLine += u" /copy ";
    commandLine += self;
    Start(commandLine, chain.mStartFolder);
    // The new build now carries the chain, so this process is marked to end at once.
    SetExitState(chain, kExitAtOnce);
    ShowProgress(kCheckEndProgress);
}

// Runs in the downloaded build; modePath is the old launcher path that followed "/copy".
void CopyStep(const UpdateChain& chain, const WideString& modePath)
{
    if (modePath.IsEmpty())
        return;
    const WideString self = SelfPath();
    ByteBuffer own;
    ByteBuffer old;
    if (!ReadWholeFile(self.Text(), own))
    {
        // Without its own bytes the step could only damage the old file.
        Trace(u"[MC] Copy step: %ls cannot be read; %ls stays as it is", self.Text(), modePath.Text());
        return;
    }
    // Identical contents mean nothing to replace, and no "/delete" process is started either.
    if (ReadWholeFile(modePath.Text(), old) && SameBytes(own, old))
        return;
    // Replacement is retried for up to kStepRetryMs, handling one message between attempts; when
    // time runs out, the old file is left as it was.
    const DWORD start = Now();
    while (Now() - start < kStepRetryMs)
    {
        if (ReplaceFileWhole(modePath, own))
        {
            // The replaced launcher is started with "/delete" and this build's path, so it removes
            // the temporary build; pass args go between the path and "/delete".
            Start(StringFormatter::FormatString(u"%ls %ls /delete %ls", modePath.Text(), chain.mPassArgs.Text(),
                                                self.Text()),
                  chain.mStartFolder);
            SetExitState(chain, kExitAtOnce);
            return;
        }
        HandleOneMessage();
    }
    Trace(u"[MC] Copy step: %ls could not be replaced; it stays as it is", modePath.Text());
}

void DeleteStep(const WideString& modePath)
{
    if (modePath.IsEmpty())
        return;
    const DWORD start = Now();
    // The do-while makes at least one attempt, even when the clock hook never advances.
    do
    {
        ::SetFileAttributesW(AsWide(modePath.Text()), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(AsWide(modePath.Text()));
        const DWORD attributes = ::GetFileAttributesW(AsWide(modePath.Text()));
        // The loop ends when the path no longer exists; it also ends when the path is a directory,
        // which DeleteFileW does not remove.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        HandleOneMessage();
    } while (Now() - start < kStepRetryMs);
    Trace(u"[MC] Delete step: %ls could not be removed", modePath.Text());
}

} // namespace Nimbo
