#include "update/RequestSlot.h"

#include "Common/LoaderPackage.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"

namespace Nimbo
{

namespace
{

// The report and the digest text wait at most this long for their answer.
constexpr int kSynchronousTimeoutMs = 3000;
// The digest text holds at most this many units.
constexpr int kDigestTextUnits = 1023;

DWORD Now()
{
    const RequestHooks& hooks = GetRequestHooks();
    return hooks.mTick ? hooks.mTick() : ::GetTickCount();
}

// A synchronous GET into the slot's reply; the worker-less call returns when
// the attempt has ended (at most the time-out).
void FetchIntoReply(RequestSlot& slot, const WideString& address)
{
    StoreProgress(&slot.mProgress, 0.0f);
    DownloadToBuffer(address.Text(), &slot.mReply, kSynchronousTimeoutMs, 0, kWebRangeToEnd, nullptr, u"",
                     &slot.mProgress);
}

// Writes a finished download to `path` and logs the outcome.
void SaveReply(const WideString& path, const ByteBuffer& reply)
{
    const bool saved = WriteWholeFile(path.Text(), reply.Data(), reply.Size());
    Trace(u"[MC] Save file to %ls, %d", path.Text(), saved ? 1 : 0);
}

} // namespace

RequestSlot& GetRequestSlot()
{
    static RequestSlot sSlot;
    return sSlot;
}

HallSlot& GetHallSlot()
{
    static HallSlot sSlot;
    return sSlot;
}

RequestHooks& GetRequestHooks()
{
    static RequestHooks sHooks;
    return sHooks;
}

void AbandonRequest(RequestSlot& slot)
{
    ReleaseWorker(slot.mTransfer);
}

void ReleaseRequestSlot()
{
    RequestSlot& slot = GetRequestSlot();
    AbandonRequest(slot);
    slot = RequestSlot();
}

void SendChannelReport(const WideString& address)
{
    if (address.IsEmpty())
        return;
    RequestSlot& slot = GetRequestSlot();
    AbandonRequest(slot);
    slot.mReply.Reset();
    Trace(u"[MC] Report to url %ls", address.Text());
    FetchIntoReply(slot, address);
    StoreProgress(&slot.mProgress, 0.0f);
    slot.mReply.Reset();
}

WideString FetchDigestText(const WideString& address)
{
    if (address.IsEmpty())
        return WideString();
    RequestSlot& slot = GetRequestSlot();
    AbandonRequest(slot);
    slot.mReply.Reset();
    Trace(u"[MC] Start download mc md5 from %ls", address.Text());
    FetchIntoReply(slot, address);
    const char terminator = 0;
    slot.mReply.Append(&terminator, 1);
    _char text[kDigestTextUnits + 1] = {};
    if (slot.mReply.Data() != nullptr)
        StringEncoding::AnsiToWide(text, kDigestTextUnits + 1, reinterpret_cast<const char*>(slot.mReply.Data()), -1);
    StoreProgress(&slot.mProgress, 0.0f);
    slot.mReply.Reset();
    return WideString(text);
}

void StartSlotRequest(const WideString& url, int kind, const WideString& cookie)
{
    RequestSlot& slot = GetRequestSlot();
    AbandonRequest(slot);
    StoreProgress(&slot.mProgress, 0.0f);
    slot.mStallStart = 0;
    slot.mStalling = false;
    slot.mReply.Reset();
    slot.mKind = kind;
    slot.mTransfer = DownloadToBuffer(url.Text(), &slot.mReply, kWebOnWorker, 0, kWebRangeToEnd, nullptr,
                                      cookie.Text() != nullptr ? cookie.Text() : u"", &slot.mProgress);
}

void StartExecutableDownload(const WideString& address, const WideString& targetPath)
{
    if (address.IsEmpty())
        return;
    GetRequestSlot().mTargetPath = targetPath;
    Trace(u"[MC] Start download mc from %ls", address.Text());
    StartSlotRequest(address, kRequestExecutable, WideString());
}

void StartPluginDownload(const WideString& address, const WideString& fileName)
{
    if (address.IsEmpty())
        return;
    // Relative to the current folder, which is the data directory by now.
    if (FileExists(fileName.Text()))
    {
        Trace(u"[MC] Plugin file exists %ls", fileName.Text());
        return;
    }
    GetRequestSlot().mTargetPath = fileName;
    Trace(u"[MC] Start download plugin from %ls", address.Text());
    StartSlotRequest(address, kRequestPlugin, WideString());
}

bool PollRequestSlot()
{
    RequestSlot& slot = GetRequestSlot();
    if (slot.mTransfer == nullptr)
        return false;
    const float progress = ReadProgress(&slot.mProgress);
    // A transfer whose progress sits at exactly 0 or 0.5 counts as stalled
    // once that lasts too long: only the executable download gives up
    // waiting, the others stay open until the cycle ends.
    if (progress == 0.0f || progress == 0.5f)
    {
        const DWORD now = Now();
        if (!slot.mStalling)
        {
            slot.mStalling = true;
            slot.mStallStart = now;
        }
        if (now - slot.mStallStart > kRequestStallMilliseconds)
            return slot.mKind == kRequestExecutable;
        return false;
    }
    slot.mStalling = false;
    slot.mStallStart = 0;
    if (progress < 1.0f)
        return false;

    AbandonRequest(slot);
    StoreProgress(&slot.mProgress, 0.0f);
    if (slot.mKind != kRequestPlugin && slot.mKind != kRequestExecutable)
        return true;
    if (!slot.mTargetPath.IsEmpty())
    {
        // A compressed container is saved unpacked; a malformed one as it came
        // (the caller's digest check then rejects it).
        UnpackLoaderPackage(slot.mReply);
        SaveReply(slot.mTargetPath, slot.mReply);
        slot.mTargetPath = WideString();
    }
    return slot.mKind == kRequestExecutable;
}

void StartHallDownload(const WideString& address, const WideString& fileName)
{
    if (address.IsEmpty())
        return;
    HallSlot& slot = GetHallSlot();
    DeleteFile(fileName.Text());
    slot.mTargetPath = fileName;
    ReleaseWorker(slot.mTransfer);
    StoreProgress(&slot.mProgress, 0.0f);
    slot.mReply.Reset();
    Trace(u"[MC] Start download hall from %ls", address.Text());
    slot.mTransfer =
        DownloadToBuffer(address.Text(), &slot.mReply, kWebOnWorker, 0, kWebRangeToEnd, nullptr, u"", &slot.mProgress);
}

bool PollHallDownload()
{
    HallSlot& slot = GetHallSlot();
    if (slot.mTransfer == nullptr || ReadProgress(&slot.mProgress) < 1.0f)
        return false;
    ReleaseWorker(slot.mTransfer);
    StoreProgress(&slot.mProgress, 0.0f);
    if (!slot.mTargetPath.IsEmpty())
    {
        // The installer is saved exactly as served.
        SaveReply(slot.mTargetPath, slot.mReply);
        slot.mTargetPath = WideString();
    }
    return true;
}

void ReleaseHallSlot()
{
    HallSlot& slot = GetHallSlot();
    ReleaseWorker(slot.mTransfer);
    slot = HallSlot();
}

} // namespace Nimbo
