#include "Platform/WebTransfer.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Common/Array.h"
#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WideString.h"
#include "Platform/File.h"
#include "Platform/WorkerThread.h"

namespace Nimbo
{

namespace
{

struct TransferRequest;

struct RedirectEntry
{
    std::string mUrl;
    Array<std::string> mTargets;
};

// Attached to an easy handle with CURLOPT_PRIVATE.
struct HandleContext
{
    Array<RedirectEntry> mRedirects;
    curl_slist* mHeaders = _null;
    bool mHeadersApplied = false;
    WorkerThread* mWorker = _null;
    CURLM* mMulti = _null;
    TransferRequest* mCurrent = _null; // the request added to mMulti
};

// Memory output of one attempt. Writes arrive in pieces of at most 16 KiB;
// they are packed into blocks of 1 MiB so that a large download costs few
// allocations, and each block is released as soon as it has been copied into
// the destination (so memory output peaks near the payload size, not twice).
class ChunkList
{
public:
    static constexpr std::size_t kBlockBytes = 1u << 20;

    ChunkList() = default;
    ChunkList(const ChunkList&) = delete;
    ChunkList& operator=(const ChunkList&) = delete;
    ~ChunkList()
    {
        Clear();
    }

    bool Add(const void* bytes, std::size_t count)
    {
        const _byte* source = static_cast<const _byte*>(bytes);
        while (count > 0)
        {
            if (mBlocks.IsEmpty() || mBlocks.Last().mSize == kBlockBytes)
            {
                Block block;
                block.mData = static_cast<_byte*>(HeapAllocate(kBlockBytes));
                if (block.mData == _null || !mBlocks.Add(block))
                {
                    HeapRelease(block.mData);
                    return false;
                }
            }
            Block& last = mBlocks.Last();
            std::size_t room = kBlockBytes - last.mSize;
            std::size_t part = count < room ? count : room;
            std::memcpy(last.mData + last.mSize, source, part);
            last.mSize += part;
            mTotal += part;
            source += part;
            count -= part;
        }
        return true;
    }

    _qword Total() const
    {
        return mTotal;
    }

    // Copies everything to `target` in order, releasing blocks as it goes.
    void MoveTo(_byte* target)
    {
        for (Block& block : mBlocks)
        {
            std::memcpy(target, block.mData, block.mSize);
            target += block.mSize;
            HeapRelease(block.mData);
            block.mData = _null;
        }
        mBlocks.Clear();
        mTotal = 0;
    }

    void Clear()
    {
        for (Block& block : mBlocks)
            HeapRelease(block.mData);
        mBlocks.Clear();
        mTotal = 0;
    }

private:
    struct Block
    {
        _byte* mData = _null;
        std::size_t mSize = 0;
    };
    Array<Block> mBlocks;
    _qword mTotal = 0;
};

struct TransferRequest
{
    TransferRequest() = default;
    TransferRequest(const TransferRequest&) = delete;
    TransferRequest& operator=(const TransferRequest&) = delete;
    ~TransferRequest()
    {
        if (mOwnsHandle)
            FreeWebHandle(mHandle);
    }

    std::string mUrl; // UTF-8
    File* mFile = _null;
    ByteBuffer* mBuffer = _null;
    std::string mCookie; // UTF-8
    WebDataCallback mCallback = _null;
    void* mArgument1 = _null;
    void* mArgument2 = _null;
    WorkerThread* mWorker = _null;
    int mTimeout = kWebOnWorker;
    float* mProgress = _null;
    _qword mReceived = 0;  // payload held after the last attempt
    _qword mDelivered = 0; // bytes given to the callback in this attempt
    _qword mBase = 0;      // bytes the destination held before the transfer
    int mRangeStart = 0;
    int mRangeEnd = kWebRangeToEnd;
    CURL* mHandle = _null;
    bool mOwnsHandle = false;
    ChunkList mChunks;
    // Payload written straight into the buffer, which was sized for the whole
    // announced body at the response's first byte (mDirectEnd: its new size).
    _qword mDirect = 0;
    _qword mDirectEnd = 0;

    // Per response: whether its body is payload. Decided at its first byte.
    CURL* mActive = _null;
    bool mBodyChecked = false;
    bool mDiscardBody = false;
    bool mWriteFailed = false;
};

CURL* CreateHandle(bool withMulti);

void EnsureCurlReady()
{
    // curl_global_init is not thread-safe in every libcurl we build with, so it
    // runs once, whichever thread makes the first handle.
    static const CURLcode sInit = curl_global_init(CURL_GLOBAL_ALL);
    (void)sInit;
}

HandleContext* ContextOf(CURL* handle)
{
    char* pointer = _null;
    if (handle == _null || curl_easy_getinfo(handle, CURLINFO_PRIVATE, &pointer) != CURLE_OK)
        return _null;
    return reinterpret_cast<HandleContext*>(pointer);
}

HandleContext* EnsureContext(CURL* handle)
{
    HandleContext* context = ContextOf(handle);
    if (context == _null)
    {
        context = new HandleContext();
        curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    }
    return context;
}

std::string ToUtf8(const _char* text)
{
    if (text == _null || *text == 0)
        return std::string();
    int length = 0;
    char* bytes = StringEncoding::WideToUtf8(_null, 0, text, -1, &length);
    std::string result(bytes != _null ? bytes : "", bytes != _null ? static_cast<std::size_t>(length) : 0);
    HeapRelease(bytes);
    return result;
}

WideString ToWide(const char* text)
{
    _char* units = StringEncoding::Utf8ToWide(_null, 0, text != _null ? text : "");
    WideString result(units != _null ? units : u"");
    HeapRelease(units);
    return result;
}

RedirectEntry* FindRedirects(HandleContext* context, const std::string& url)
{
    if (context == _null)
        return _null;
    for (RedirectEntry& entry : context->mRedirects)
        if (entry.mUrl == url)
            return &entry;
    return _null;
}

// False when the URL already holds the most targets it may.
bool RecordRedirect(HandleContext* context, const std::string& url, const char* target)
{
    RedirectEntry* entry = FindRedirects(context, url);
    if (entry == _null)
    {
        RedirectEntry fresh;
        fresh.mUrl = url;
        context->mRedirects.Add(std::move(fresh));
        entry = &context->mRedirects.Last();
    }
    if (entry->mTargets.Length() >= kWebMaxRedirects)
        return false;
    entry->mTargets.Add(std::string(target));
    return true;
}

bool IsErrorStatus(long code)
{
    return code >= 400 && code <= 599;
}

bool IsFollowedRedirect(long code)
{
    return code == 301 || code == 302 || code == 303;
}

// A response body is payload unless it is an error page or the body of a
// redirect that will be followed (or refused): keeping those would put them in
// front of the real data, and a retry would resume past them.
bool IsPayloadResponse(CURL* handle)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (IsErrorStatus(code))
        return false;
    if (IsFollowedRedirect(code))
    {
        // CURLINFO_REDIRECT_URL is only filled in once the transfer is done;
        // the Location header is there as soon as the body starts.
        curl_header* location = _null;
        CURLHcode found = curl_easy_header(handle, "Location", 0, CURLH_HEADER, -1, &location);
        if (found == CURLHE_NOT_BUILT_IN)
            return false;
        return found != CURLHE_OK || location == _null || location->value == _null || *location->value == 0;
    }
    return true;
}

// Memory output. When the response announces its length, the buffer is sized
// once for all of it and written in place: fresh memory is touched once
// instead of twice (chunks, then the copy), which halves the cost of a large
// download and its peak memory. Without a length (or past it) bytes go to
// chunks that FinishOutput appends.
bool KeepInMemory(TransferRequest& request, const char* data, size_t bytes)
{
    ByteBuffer& buffer = *request.mBuffer;
    _qword held = request.mBase + request.mReceived;
    if (request.mDirectEnd == 0 && request.mChunks.Total() == 0)
    {
        curl_off_t length = -1;
        curl_easy_getinfo(request.mActive, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && held + static_cast<_qword>(length) <= kMaxAllocation &&
            static_cast<_qword>(buffer.Size()) == held && buffer.Resize(static_cast<int>(held + length)))
            request.mDirectEnd = held + static_cast<_qword>(length);
    }
    if (request.mDirectEnd != 0)
    {
        _qword at = held + request.mDirect;
        _qword room = request.mDirectEnd - at;
        size_t part = bytes < room ? bytes : static_cast<size_t>(room);
        std::memcpy(buffer.Data() + at, data, part);
        request.mDirect += part;
        data += part;
        bytes -= part;
        if (bytes == 0)
            return true;
    }
    if (held + request.mDirect + request.mChunks.Total() + bytes > kMaxAllocation)
        return false;
    return request.mChunks.Add(data, bytes);
}

size_t WriteRoutine(char* data, size_t size, size_t count, void* userData)
{
    TransferRequest& request = *static_cast<TransferRequest*>(userData);
    size_t bytes = size * count;
    if (!request.mBodyChecked)
    {
        request.mBodyChecked = true;
        request.mDiscardBody = !IsPayloadResponse(request.mActive);
    }
    if (request.mDiscardBody || bytes == 0)
        return bytes;
    if (request.mFile != _null)
    {
        // A lost write would leave a hole that a later resume skips over: fail
        // the attempt instead, the retry resumes from what reached the file.
        if (!request.mFile->Write(data, static_cast<int>(bytes)))
        {
            request.mWriteFailed = true;
            return 0;
        }
    }
    else if (request.mBuffer != _null)
    {
        if (!KeepInMemory(request, data, bytes))
        {
            request.mWriteFailed = true;
            return 0;
        }
    }
    else if (request.mCallback != _null)
    {
        request.mCallback(data, static_cast<int>(bytes), static_cast<int>(request.mDelivered), request.mArgument1,
                          request.mArgument2);
        request.mDelivered += bytes;
    }
    return bytes;
}

int ProgressRoutine(void* userData, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    TransferRequest& request = *static_cast<TransferRequest*>(userData);
    if (total != 0 && request.mProgress != _null && !request.mDiscardBody)
    {
        double value = (static_cast<double>(request.mReceived) + static_cast<double>(now)) /
                       (static_cast<double>(total) + static_cast<double>(request.mReceived));
        StoreProgress(request.mProgress, value > 0.9999 ? 0.9999f : static_cast<float>(value));
    }
    if (request.mWorker != _null && request.mWorker->StopRequested())
    {
        Trace(u"[WS] Web download aborted at thread 0x%p", request.mWorker->ThreadId());
        return 42;
    }
    return 0;
}

void ResetResponse(TransferRequest& request);

// Places the output at the end of what the transfer holds.
void BeginResponse(TransferRequest& request, CURL* handle)
{
    request.mActive = handle;
    request.mBodyChecked = false;
    request.mDiscardBody = false;
    request.mWriteFailed = false;
    request.mDelivered = 0;
    ResetResponse(request);
}

// Forgets what the current response added (its body is not payload).
void ResetResponse(TransferRequest& request)
{
    request.mChunks.Clear();
    request.mDirect = 0;
    request.mDirectEnd = 0;
    _qword held = request.mBase + request.mReceived;
    if (request.mBuffer != _null && static_cast<_qword>(request.mBuffer->Size()) != held)
        request.mBuffer->Resize(static_cast<int>(held));
    if (request.mFile != _null)
    {
        request.mFile->SetSize(held);
        request.mFile->Seek(held);
    }
}

// Moves an attempt's output into the destination and counts what is held.
void FinishOutput(TransferRequest& request)
{
    if (request.mBuffer != _null)
    {
        ByteBuffer& buffer = *request.mBuffer;
        if (request.mDirectEnd != 0)
        {
            // Drop the part of the announced body that never came.
            _qword kept = request.mBase + request.mReceived + request.mDirect;
            if (kept != request.mDirectEnd)
                buffer.Resize(static_cast<int>(kept));
            request.mDirect = 0;
            request.mDirectEnd = 0;
        }
        _qword total = request.mChunks.Total();
        if (total > 0)
        {
            int oldSize = buffer.Size();
            // WriteRoutine keeps the total below kMaxAllocation.
            if (buffer.Resize(oldSize + static_cast<int>(total)))
                request.mChunks.MoveTo(buffer.Data() + oldSize);
            else
                Trace(u"[WS] Web download cannot keep %d bytes", static_cast<int>(total));
            request.mChunks.Clear();
        }
        request.mReceived = static_cast<_qword>(buffer.Size()) - request.mBase;
    }
    else if (request.mFile != _null)
    {
        _qword size = request.mFile->Size();
        request.mReceived = size > request.mBase ? size - request.mBase : 0;
    }
}

// Starts the transfer over at a new address: what is held came from the old
// one.
void ResetOutput(TransferRequest& request)
{
    request.mChunks.Clear();
    request.mReceived = 0;
    request.mDelivered = 0;
    request.mDirect = 0;
    request.mDirectEnd = 0;
    if (request.mBuffer != _null)
        request.mBuffer->Resize(static_cast<int>(request.mBase));
    if (request.mFile != _null)
    {
        request.mFile->SetSize(request.mBase);
        request.mFile->Seek(request.mBase);
    }
}

WideString EndpointText(CURL* handle, CURLINFO ipInfo, CURLINFO portInfo)
{
    char* ip = _null;
    long port = 0;
    if (curl_easy_getinfo(handle, ipInfo, &ip) != CURLE_OK || ip == _null || *ip == 0 ||
        curl_easy_getinfo(handle, portInfo, &port) != CURLE_OK)
        return WideString(u"NA");
    WideString text = ToWide(ip);
    return StringFormatter::FormatString(u"%ls:%d", text.Text(), static_cast<int>(port));
}

void LogFinish(CURL* handle, long code)
{
    WideString local = EndpointText(handle, CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
    WideString remote = EndpointText(handle, CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
    Trace(u"[WS] Web download finish : %ls <-> %ls (%d)", local.Text(), remote.Text(), static_cast<int>(code));
}

// Options of one request on the handle. Every option an earlier request on a
// reused handle may have set is set again, so nothing carries over.
void SetRequestOptions(CURL* handle, TransferRequest& request, const std::string& url, _qword firstByte)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_COOKIE, request.mCookie.empty() ? _null : request.mCookie.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteRoutine);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kWebLowSpeedTime));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Larger reads than libcurl's 16 KiB default: far fewer system calls and
    // file writes on fast links.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (request.mProgress != _null || request.mWorker != _null)
    {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ProgressRoutine);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request);
    }
    else
    {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    }

    curl_easy_setopt(handle, CURLOPT_RANGE, static_cast<const char*>(_null));
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    if (firstByte != 0 || request.mRangeEnd != kWebRangeToEnd)
    {
        if (request.mRangeEnd == kWebRangeToEnd)
        {
            curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(firstByte));
        }
        else
        {
            char range[64];
            std::snprintf(range, sizeof(range), "%llu-%d", static_cast<unsigned long long>(firstByte),
                          request.mRangeEnd - 1);
            curl_easy_setopt(handle, CURLOPT_RANGE, range); // libcurl copies the text
        }
    }

    long seconds = 0;
    if (request.mTimeout != kWebOnWorker && request.mTimeout != kWebNoTimeout)
    {
        seconds = request.mTimeout / 1000;
        if (seconds < 1)
            seconds = 1;
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, seconds);
}

void ReleaseRequest(TransferRequest* request)
{
    delete request;
}

// Hands the request to the context's multi handle; the caller drives it.
void AddToMulti(HandleContext* context, CURL* handle, TransferRequest* request)
{
    curl_multi_remove_handle(context->mMulti, handle);
    if (context->mCurrent != request)
    {
        ReleaseRequest(context->mCurrent);
        context->mCurrent = request;
    }
    BeginResponse(*request, handle);
    curl_multi_add_handle(context->mMulti, handle);
}

enum class AttemptResult
{
    Failed,
    Succeeded,
    HandedToMulti, // the request now belongs to the handle's context
};

// One attempt, following recorded and newly met redirects.
AttemptResult RunAttempt(TransferRequest& request)
{
    _qword firstByte = static_cast<_qword>(request.mRangeStart) + request.mReceived;
    if (request.mRangeEnd != kWebRangeToEnd && firstByte >= static_cast<_qword>(request.mRangeEnd))
    {
        // Every wanted byte is held already; asking for more would fetch the
        // whole resource.
        StoreProgress(request.mProgress, 1.0f);
        return AttemptResult::Succeeded;
    }

    CURL* handle = request.mHandle;
    bool madeHere = false;
    if (handle == _null)
    {
        handle = CreateHandle(false);
        if (handle == _null)
        {
            Trace(u"[WS] Web download cannot create a handle");
            return AttemptResult::Failed;
        }
        madeHere = true;
    }

    for (;;)
    {
        HandleContext* context = ContextOf(handle);
        std::string url = request.mUrl;
        if (context != _null)
        {
            if (!context->mHeadersApplied)
            {
                curl_easy_setopt(handle, CURLOPT_HTTPHEADER, context->mHeaders);
                context->mHeadersApplied = true;
            }
            RedirectEntry* redirects = FindRedirects(context, request.mUrl);
            if (redirects != _null && !redirects->mTargets.IsEmpty())
                url = redirects->mTargets.Last();
            if (request.mWorker == _null)
                request.mWorker = context->mWorker;
        }
        if (url.size() > static_cast<std::size_t>(kWebMaxUrlBytes))
        {
            // Cutting it would ask for some other address.
            Trace(u"[WS] Web download refused, URL longer than %d bytes", kWebMaxUrlBytes);
            if (madeHere)
                FreeWebHandle(handle);
            return AttemptResult::Failed;
        }

        firstByte = static_cast<_qword>(request.mRangeStart) + request.mReceived;
        SetRequestOptions(handle, request, url, firstByte);

        if (context != _null && context->mMulti != _null)
        {
            AddToMulti(context, handle, &request);
            return AttemptResult::HandedToMulti;
        }

        BeginResponse(request, handle);
        CURLcode result = curl_easy_perform(handle);
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);

        char* target = _null;
        if (result == CURLE_OK && IsFollowedRedirect(code) &&
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != _null && *target != 0)
        {
            if (RecordRedirect(EnsureContext(handle), request.mUrl, target))
            {
                ResetOutput(request);
                if (madeHere)
                {
                    // The handle keeps the redirect map for later attempts.
                    request.mHandle = handle;
                    request.mOwnsHandle = true;
                    madeHere = false;
                }
                continue;
            }
            // The chain is longer than we follow: nothing arrived.
            ResetResponse(request);
            Trace(u"[WS] Web download gave up after %d redirects", kWebMaxRedirects);
            StoreProgress(request.mProgress, 0.0f);
            if (madeHere)
            {
                LogFinish(handle, code);
                FreeWebHandle(handle);
            }
            return AttemptResult::Failed;
        }

        FinishOutput(request);
        if (result == CURLE_OK)
            StoreProgress(request.mProgress, IsErrorStatus(code) ? 0.0f : 1.0f);
        if (madeHere)
        {
            LogFinish(handle, code);
            FreeWebHandle(handle);
        }
        return result == CURLE_OK && !IsErrorStatus(code) ? AttemptResult::Succeeded : AttemptResult::Failed;
    }
}

bool RetryTask(WorkerThread* worker, void* userData, int)
{
    TransferRequest* request = static_cast<TransferRequest*>(userData);
    request->mWorker = worker;
    while (!worker->StopRequested())
    {
        AttemptResult result = RunAttempt(*request);
        if (result == AttemptResult::HandedToMulti)
            return false;
        if (result == AttemptResult::Succeeded || worker->StopRequested())
            break;
        worker->AlertableSleep(kWebRetryInterval);
    }
    ReleaseRequest(request);
    return false;
}

WorkerThread* StartTransfer(TransferRequest* request)
{
    StoreProgress(request->mProgress, 0.0f);
    HandleContext* context = ContextOf(request->mHandle);
    if (request->mTimeout != kWebOnWorker || (context != _null && context->mMulti != _null))
    {
        if (RunAttempt(*request) != AttemptResult::HandedToMulti)
            ReleaseRequest(request);
        return _null;
    }
    WorkerThread* worker = WorkerThread::StartWorker(&RetryTask, request);
    if (worker == _null)
    {
        Trace(u"[WS] Web download cannot start a worker");
        ReleaseRequest(request);
    }
    return worker;
}

TransferRequest* NewRequest(const _char* url, int timeout, int rangeStart, int rangeEnd, CURL* handle,
                            const _char* cookie, float* progress)
{
    EnsureCurlReady();
    TransferRequest* request = new TransferRequest();
    request->mUrl = ToUtf8(url);
    request->mCookie = ToUtf8(cookie);
    request->mTimeout = timeout;
    request->mRangeStart = rangeStart > 0 ? rangeStart : 0;
    request->mRangeEnd = rangeEnd;
    request->mHandle = handle;
    request->mProgress = progress;
    return request;
}

CURL* CreateHandle(bool withMulti)
{
    EnsureCurlReady();
    CURL* handle = curl_easy_init();
    if (handle == _null)
        return _null;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5000L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    HandleContext* context = new HandleContext();
    context->mHeaders = curl_slist_append(_null, "Accept: */*");
    context->mHeaders = curl_slist_append(context->mHeaders, "Connection: Keep-Alive");
    if (withMulti)
        context->mMulti = curl_multi_init();
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    return handle;
}

} // namespace

float ReadProgress(const float* progress)
{
    if (progress == _null)
        return 0.0f;
    _dword bits = __atomic_load_n(reinterpret_cast<const _dword*>(progress), __ATOMIC_SEQ_CST);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void StoreProgress(float* progress, float value)
{
    if (progress == _null)
        return;
    _dword bits;
    std::memcpy(&bits, &value, sizeof(bits));
    __atomic_exchange_n(reinterpret_cast<_dword*>(progress), bits, __ATOMIC_SEQ_CST);
}

WorkerThread* DownloadToBuffer(const _char* url, ByteBuffer* buffer, int timeout, int rangeStart, int rangeEnd,
                               CURL* handle, const _char* cookie, float* progress)
{
    if (!NIMBO_ASSERT(buffer != _null))
        return _null;
    TransferRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mBuffer = buffer;
    request->mBase = static_cast<_qword>(buffer->Size());
    return StartTransfer(request);
}

WorkerThread* DownloadToFile(const _char* url, File* file, int timeout, int rangeStart, int rangeEnd, CURL* handle,
                             const _char* cookie, float* progress)
{
    if (!NIMBO_ASSERT(file != _null))
        return _null;
    TransferRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mFile = file;
    request->mBase = file->Size();
    return StartTransfer(request);
}

WorkerThread* DownloadWithCallback(const _char* url, WebDataCallback callback, void* argument1, void* argument2,
                                   int timeout, int rangeStart, int rangeEnd, CURL* handle, const _char* cookie,
                                   float* progress)
{
    if (!NIMBO_ASSERT(callback != _null))
        return _null;
    TransferRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mCallback = callback;
    request->mArgument1 = argument1;
    request->mArgument2 = argument2;
    return StartTransfer(request);
}

CURL* CreateWebHandle(bool withMulti)
{
    return CreateHandle(withMulti);
}

void FreeWebHandle(CURL* handle)
{
    if (handle == _null)
        return;
    HandleContext* context = ContextOf(handle);
    if (context != _null)
    {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(_null));
        curl_slist_free_all(context->mHeaders);
        if (context->mMulti != _null)
        {
            curl_multi_remove_handle(context->mMulti, handle);
            curl_multi_cleanup(context->mMulti);
        }
        TransferRequest* current = context->mCurrent;
        context->mCurrent = _null;
        if (current != _null && current->mHandle == handle)
            current->mOwnsHandle = false;
        ReleaseRequest(current);
        delete context;
        curl_easy_setopt(handle, CURLOPT_PRIVATE, static_cast<void*>(_null));
    }
    curl_easy_cleanup(handle);
}

void AddHeader(CURL* handle, const _char* text)
{
    HandleContext* context = ContextOf(handle);
    if (context == _null || text == _null || *text == 0)
        return;
    std::string header = ToUtf8(text);
    curl_slist* list = curl_slist_append(context->mHeaders, header.c_str());
    if (list != _null)
        context->mHeaders = list;
    // A list applied before this header was added may have a new head now.
    context->mHeadersApplied = false;
}

void SetHandleWorker(CURL* handle, WorkerThread* worker)
{
    HandleContext* context = ContextOf(handle);
    if (context != _null)
        context->mWorker = worker;
}

CURLM* GetWebMultiHandle(CURL* handle)
{
    HandleContext* context = ContextOf(handle);
    return context != _null ? context->mMulti : _null;
}

const char* GetRedirectTarget(CURL* handle, const char* url)
{
    RedirectEntry* entry = FindRedirects(ContextOf(handle), std::string(url != _null ? url : ""));
    return entry != _null && !entry->mTargets.IsEmpty() ? entry->mTargets.Last().c_str() : "";
}

bool FinishWebTransfer(CURL* handle, CURLcode result)
{
    HandleContext* context = ContextOf(handle);
    if (context == _null || context->mCurrent == _null)
        return false;
    TransferRequest* request = context->mCurrent;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    bool succeeded = false;
    char* target = _null;
    if (result == CURLE_OK && IsFollowedRedirect(code) &&
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != _null && *target != 0)
    {
        // Remembered for the next request on this handle, which goes straight
        // to the target; this one brought no payload.
        RecordRedirect(context, request->mUrl, target);
        StoreProgress(request->mProgress, 0.0f);
    }
    else
    {
        FinishOutput(*request);
        if (result == CURLE_OK)
            StoreProgress(request->mProgress, IsErrorStatus(code) ? 0.0f : 1.0f);
        succeeded = result == CURLE_OK && !IsErrorStatus(code);
    }
    curl_multi_remove_handle(context->mMulti, handle);
    context->mCurrent = _null;
    ReleaseRequest(request);
    return succeeded;
}

} // namespace Nimbo
