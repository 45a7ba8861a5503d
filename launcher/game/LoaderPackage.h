// The game loader: where the module comes from (an embedded package, a file
// already on disk, a download named by the game page), where it is kept, how
// a download survives slow or wrong servers (address rotation, digest
// check), the checks before loading (signature or accepted digest), loading
// and binding its seven exports, and the block list that can stop a loader
// known to be bad. Windows only, UI thread only; transfers run on workers
// and are read here only once complete.
#pragma once

#include <windows.h>

#include <curl/curl.h>

#include <functional>
#include <vector>

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/WideString.h"

namespace Nimbo
{

class WorkerThread;

extern const _char kLoaderFileName[];     // "nimbo3d.lod"
extern const _char kLoaderAddressQuery[]; // "?pv=10004"
// Milliseconds a loader transfer may show no progress before the next
// address is tried.
constexpr DWORD kLoaderStallMilliseconds = 5000;

// The loader's exports (plain C calls).
using LoaderCreateFunction = int(__cdecl*)(HWND host, const wchar_t*, const wchar_t*, const wchar_t*, int);
using LoaderDeleteFunction = void(__cdecl*)(HWND host);
using LoaderSetupFunction = void(__cdecl*)(const wchar_t* key, const wchar_t* value);
using LoaderUpdateFunction = int(__cdecl*)(HWND host, DWORD elapsed);
using LoaderRenderFunction = void(__cdecl*)(HWND host);
using LoaderMessageFunction = int(__cdecl*)(HWND host, UINT message, WPARAM wparam, LPARAM lparam);
using LoaderProgressFunction = int(__cdecl*)();

struct LoaderExports
{
    LoaderCreateFunction mCreate = nullptr;
    LoaderDeleteFunction mDelete = nullptr;
    LoaderSetupFunction mSetup = nullptr;
    LoaderUpdateFunction mUpdate = nullptr;
    LoaderRenderFunction mRender = nullptr;
    LoaderMessageFunction mMessage = nullptr;
    LoaderProgressFunction mProgress = nullptr; // optional, never called
};

struct LoaderState
{
    // Where the loader comes from: a URL, or "local:\" / "local://" and a
    // path; the digest text the game page gave for it.
    WideString mAddress;
    WideString mDigestText;
    // "<install folder>\nimbo3d.lod", or the side path when the old file
    // was locked (then mSideFile: removed at tear-down).
    WideString mFilePath;
    bool mSideFile = false;
    // The file at mFilePath came from this run's download and has not yet
    // passed the checks before loading.
    bool mDownloaded = false;

    // The loader transfer.
    float mProgress = 0.0f;
    ByteBuffer mBuffer;
    WorkerThread* mTransfer = nullptr;
    CURL* mClient = nullptr;
    bool mClientMade = false;
    bool mRetryTiming = false;
    DWORD mRetryStart = 0;
    int mAddressIndex = 0;
    // The page's "cdnip" addresses, tried in turn after the address's own host.
    std::vector<WideString> mAlternatives;

    // The last file digest computed, with the file's size and write time
    // then (LoaderFileDigest).
    bool mDigestKnown = false;
    WideString mDigestPath;
    unsigned long long mDigestSize = 0;
    unsigned long long mDigestWritten = 0;
    Digest128 mDigest;

    // Shown on the loading screen.
    WideString mStatus;

    HMODULE mModule = nullptr;
    LoaderExports mExports;
    bool mCreated = false; // _NimboCreate was called on this module
    bool mStopped = false; // the block list stopped this loader

    float mBlockProgress = 0.0f;
    ByteBuffer mBlockBuffer;
    WorkerThread* mBlockTransfer = nullptr;

    HWND mHostWindow = nullptr;
    HWND mTopWindow = nullptr;
};

LoaderState& GetLoaderState();

// What the loader code asks of the system, replaceable by tests.
struct LoaderHooks
{
    // Milliseconds, as GetTickCount.
    std::function<DWORD()> mTick;
    // Free megabytes of a drive root ("D:\"), -1 when it cannot be read.
    std::function<long long(const WideString& root)> mFreeMegabytes;
    // The user's profile folder.
    std::function<WideString()> mProfileFolder;
    // Told of every loader request URL as it starts.
    std::function<void(const WideString& url)> mRequestStarted;
};

LoaderHooks& GetLoaderHooks();
// Back to the system's own answers.
void ResetLoaderHooks();

// The launcher's own loader chosen by the script (setLoader with use,
// startLoader): preferred over a page's remote loader. Empty: none.
WideString& LocalLoaderPath();

// Sets where the loader comes from (page parameters or the local loader).
void SetLoaderSource(const WideString& address, const WideString& digestText);

// The install folder for `appName` against `sizeMegabytes`, or the current
// folder with an empty name or `useCurrentPath`; writes install.inf, creates
// and enters the folder and sets the loader file path. False (logged) when
// the folder cannot be made or entered.
bool ChooseInstallFolder(const WideString& appName, int sizeMegabytes, bool useCurrentPath);

// Writes the embedded package `name` to `folder` under the name's last
// component when that file is missing or with `force`; with `unpack` a
// container is unpacked first. `target` receives the file's path. False
// (logged) when nothing could be written.
bool WriteEmbeddedLoader(const WideString& name, bool force, const WideString& folder, bool unpack, WideString* target);

// Starts preparing the loader for the game host window `host`; true when a
// loader file is ready now.
bool PrepareLoader(HWND host);
// (Re)starts the loader transfer at the current address index.
void StartLoaderDownload();
// One poll of the transfer; true once the file has been written.
bool PollLoaderDownload();
// The checks before loading, then loading, binding and creating the game;
// true when the game was created.
bool StartLoader();
// The file digest of `path`, computed again only when the file's size or
// last write time changed since the last one.
Digest128 LoaderFileDigest(const WideString& path);
// The checks alone (signature and signer, or accepted digest); sets the
// status text on a rejection.
bool CheckLoaderFile(const WideString& path);
// Loads and binds the module; false (nothing loaded) on any failure.
bool LoadLoaderModule(const WideString& path);
void UnloadLoader();

// The block list after a successful start, and its check on every update.
void StartBlockList();
void PollBlockList();

// Stops both transfers and forgets the web client.
void StopLoaderTransfers();
// Everything back to the start (the side file is the caller's business).
void ResetLoaderState();

// The host name of a loader address (the authority of a URL without its
// port, else its first segment that does not begin with "http"); "" when
// there is none.
WideString LoaderAddressHost(const WideString& address);
// The request URL for `index` (0: the address itself; 1..n: the host
// replaced by that alternative), with the pv query appended.
WideString LoaderRequestUrl(const WideString& address, const std::vector<WideString>& alternatives, int index);

} // namespace Nimbo
