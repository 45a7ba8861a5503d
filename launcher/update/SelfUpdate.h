// The self-update chain: the running launcher downloads a different build
// under a temporary name and starts it with "/copy <old path>"; that build
// puts its bytes in place of the old file and starts it with
// "/delete <temporary path>"; the old path, now the new build, deletes the
// temporary file and runs on. Each step reports only through the exit state
// (kExitAtOnce: this process has handed over and ends) and the log.
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "Common/Memory.h"
#include "Common/WideString.h"

namespace Nimbo
{

// What a deployment accepts as a downloaded build: filled by the launcher
// core from its deployment settings (tests set their own).
struct SelfUpdateSettings
{
    // Signer display names a downloaded build may carry (compared exactly).
    std::vector<WideString> mAcceptedSigners;
    // The running build is signed (it carries a signature, which its
    // self-check verified): a downloaded build must then be signed too, by an
    // accepted signer, before it is started. An unsigned running build starts
    // a downloaded one on the digest check alone.
    bool mRequireSignature = false;
};
const SelfUpdateSettings& GetSelfUpdateSettings();
void SetSelfUpdateSettings(const SelfUpdateSettings& settings);

// The launcher's values the chain reads, and its exit state, which the chain
// reads (the progress window closed sets it) and sets.
struct UpdateChain
{
    WideString mReportAddress;     // channel report, "" for none
    WideString mExecutableAddress; // where the current build is downloaded from
    WideString mDigestAddress;     // where its digest text is downloaded from
    WideString mPassArgs;          // put on every command line the chain builds
    WideString mAppName;           // name the temporary file
    WideString mFileName;
    // Where the chain's processes start: the folder the launcher was started
    // in, so that each finds the same config.lua there ("": the current one).
    WideString mStartFolder;
    int* mExitState = nullptr;
};

// The file operations of the copy step, in the order one attempt makes them.
enum CopyOperation : int
{
    kCopyCreate = 0, // the new file beside the old one
    kCopyWrite = 1,  // one piece of the new bytes (there may be several)
    kCopyFlush = 2,  // the new file's bytes to the disk
    kCopyRename = 3, // the new file over the old one
};

// What the chain asks of the system, replaceable by tests.
struct SelfUpdateHooks
{
    // The running executable's full path. Default: GetModulePath.
    std::function<WideString()> mSelfPath;
    // The user profile folder. Default: GetUserProfileFolder.
    std::function<WideString()> mProfileFolder;
    // Starts a command line in a folder ("": the current one). Default:
    // StartProcess.
    std::function<bool(const WideString& commandLine, const WideString& folder)> mStartProcess;
    // Milliseconds. Default: the engine clock (GetTickMs).
    std::function<DWORD()> mTick;
    // Asked before each file operation of the copy step; true makes that
    // operation fail as if the system had refused it. Default: none fail.
    std::function<bool(CopyOperation operation)> mFailFileOperation;
};
SelfUpdateHooks& GetSelfUpdateHooks();

// The update check (start-up in the normal mode). Does nothing without the
// progress window (frame 6). Sends the channel report, honours
// "noautoupgrade" on the first line of the data directory's mc.cfg, fetches
// the digest text (exactly 32 characters, else "[MC] Get mc md5 fail %ls"),
// compares it with the running executable's (case-sensitive), downloads a
// different build to "%ls\\nimbo\\%ls\\%ls[%ls].exe" (profile, application
// name, file name, remote digest text) while pumping the progress window,
// checks the file's digest (and, when the settings ask for it, its
// signature), then starts it with " /copy " and the running executable's path
// and sets the exit state to kExitAtOnce. Any other ending leaves the running
// build in charge, removes the temporary file and shows progress 0.9.
void CheckForUpdate(const UpdateChain& chain);

// The copy step (started with "/copy <old path>"): when `modePath` differs
// from the running executable, puts the running executable's bytes in its
// place — a new file beside it, flushed, then renamed over it in one step, so
// the old file stays whole until the new one is complete — retrying for
// 3000 ms while handling window messages; then starts "%ls %ls /delete %ls"
// (old path, passArgs, running executable) and sets the exit state to
// kExitAtOnce. Otherwise the process goes on as a normal launcher.
void CopyStep(const UpdateChain& chain, const WideString& modePath);

// The delete step (started with "/delete <temporary path>"): removes the file
// at `modePath`, retrying for 3000 ms while handling window messages.
void DeleteStep(const WideString& modePath);

// Replaces `target` with `bytes` through a new file beside it ("<target>.new")
// and one rename (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); a
// read-only target is made writable first. False when any operation failed:
// `target` is then unchanged and the new file removed.
bool ReplaceFileWhole(const WideString& target, const ByteBuffer& bytes);

// Whether a downloaded build at `path` may be started under `settings`:
// always when no signature is required, else only when its signature verifies
// and its signer is an accepted name. `reason` (optional) receives the log
// text of a refusal.
bool DownloadedBuildMayRun(const WideString& path, const SelfUpdateSettings& settings, WideString* reason);

} // namespace Nimbo
