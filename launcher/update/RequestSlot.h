// The launcher's download requests: one shared request slot (executable,
// plug-in installer, server information: starting one abandons the one
// before) and a separate slot for the hall installer. Transfers run on
// workers and write only their progress and reply; everything else happens
// on the UI thread when it polls. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "Common/Memory.h"
#include "Common/ServerData.h"
#include "Common/WideString.h"

namespace Nimbo
{

class WorkerThread;

// What the shared slot is fetching.
enum RequestKind : int
{
    kRequestNone = 0,
    kRequestPlugin = 2,
    kRequestServerInfo = 3,
    kRequestExecutable = 5,
};

// Milliseconds a slot request may sit at progress 0 or 0.5.
constexpr DWORD kRequestStallMilliseconds = 5000;

struct RequestSlot
{
    WorkerThread* mTransfer = nullptr;
    float mProgress = 0.0f;
    ByteBuffer mReply;
    WideString mTargetPath; // where a finished download is saved; empty: kept in memory
    int mKind = kRequestNone;
    DWORD mStallStart = 0;
    bool mStalling = false;
    // Server data of the last replies of this cycle.
    ServerData mData;
};

struct HallSlot
{
    WorkerThread* mTransfer = nullptr;
    float mProgress = 0.0f;
    ByteBuffer mReply;
    WideString mTargetPath;
};

RequestSlot& GetRequestSlot();
HallSlot& GetHallSlot();

// What the requests ask of the system, replaceable by tests.
struct RequestHooks
{
    // Milliseconds, as GetTickCount.
    std::function<DWORD()> mTick;
};
RequestHooks& GetRequestHooks();

// Stops the slot's transfer (its reply is then the caller's again).
void AbandonRequest(RequestSlot& slot);
// The end of a stage cycle: the transfer stopped, every field emptied.
void ReleaseRequestSlot();

// A GET whose reply is never read (synchronous, 3000 ms at most).
void SendChannelReport(const WideString& address);
// The digest text at `address` (synchronous, 3000 ms at most; system code
// page, at most 1023 units); "" or whatever arrived on failure.
WideString FetchDigestText(const WideString& address);
// Starts the executable download into memory, saved to `targetPath` when done.
void StartExecutableDownload(const WideString& address, const WideString& targetPath);
// Starts the plug-in installer download unless `fileName` exists already.
void StartPluginDownload(const WideString& address, const WideString& fileName);
// Starts a GET of `url` into the slot for `kind` with `cookie` as its
// cookies (the server-information request).
void StartSlotRequest(const WideString& url, int kind, const WideString& cookie);
// One poll: true when the request finished (or, for the executable, stalled).
bool PollRequestSlot();

void StartHallDownload(const WideString& address, const WideString& fileName);
bool PollHallDownload();
// Stops the hall slot's transfer and empties the slot (shutdown, tests).
void ReleaseHallSlot();

} // namespace Nimbo
