// The attempt and retry driver of web transfers: one request's state, what
// each response's body is to it, the options of each request on the wire, the
// attempt with its redirects and the worker's retries. The handle, the
// response checks and the output sinks live in WebHandle, WebResponse and
// WebSink.
#include "Platform/WebTransfer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Common/Assert.h"
#include "Common/BoundaryGuard.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WideString.h"
#include "Platform/WebHandle.h"
#include "Platform/WebResponse.h"
#include "Platform/WebSink.h"
#include "Platform/WorkerThread.h"

namespace Nimbo
{
namespace Web
{

namespace
{

// libcurl's receive buffer; larger reads than its 16 KiB default mean far
// fewer system calls on fast links.
constexpr long kReceiveBufferBytes = 512L * 1024;
// "No limit" for the payload still wanted from a response.
constexpr _qword kNoLimit = ~static_cast<_qword>(0);
// What the progress routine returns to make libcurl abort the transfer.
constexpr int kAbortTransfer = 42;

} // namespace

struct TransferRequest
{
    TransferRequest() = default;
    TransferRequest(const TransferRequest&) = delete;
    TransferRequest& operator=(const TransferRequest&) = delete;
    ~TransferRequest();

    std::string mUrl;    // UTF-8
    std::string mCookie; // UTF-8
    std::unique_ptr<IWebSink> mSink;
    WorkerThread* mWorker = _null;
    int mTimeout = kWebOnWorker;
    float* mProgress = _null;
    _qword mReceived = 0; // payload held after the last response
    int mRangeStart = 0;
    int mRangeEnd = kWebRangeToEnd;
    CURL* mHandle = _null;
    bool mOwnsHandle = false;

    // The request on the wire: its first byte, and whether a Range was sent.
    _qword mAskedFrom = 0;
    bool mAskedRange = false;
    // The validator (a strong ETag, else Last-Modified) of the response the
    // held payload began with; "" when it had none. A resume sends it as
    // If-Range, so a resource that changed meanwhile comes whole.
    std::string mValidator;
    // The handle's headers with If-Range added, while a resume uses them.
    curl_slist* mResumeHeaders = _null;

    // Per response, decided at its first body byte (or at its end when it
    // has no body): whether the body is payload and which part of it.
    CURL* mActive = _null;
    bool mBodyChecked = false;
    bool mDiscardBody = false;
    bool mWrongRange = false;  // a 206 that does not start at the byte asked for
    bool mHeldIsWhole = false; // a 416 to a request from the resource's very end
    bool mWriteFailed = false;
    bool mWindowFull = false; // every wanted byte arrived; the rest was refused
    _qword mExpected = 0;     // payload the response announces, 0 when unknown
    _qword mSkip = 0;         // body bytes to drop before the payload
    _qword mLeft = kNoLimit;  // payload still wanted from this response
};

namespace
{

WideString ToWide(const char* text)
{
    _char* units = StringEncoding::Utf8ToWide(_null, 0, text != _null ? text : "");
    WideString result(units != _null ? units : u"");
    HeapRelease(units);
    return result;
}

// A 416 answer to an open-ended request whose Content-Range ("bytes */5000")
// puts the resource's end exactly where the request asked to start: the bytes
// before it are the whole resource, whether this transfer received them or the
// caller already held them (and asked from the byte after them), and asking
// again would only bring another 416.
bool HeldIsWhole(const TransferRequest& request, CURL* handle)
{
    if (ResponseCode(handle) != 416 || !request.mAskedRange || request.mRangeEnd != kWebRangeToEnd ||
        request.mAskedFrom == 0)
        return false;
    ContentRange range;
    return ReadContentRange(handle, range) == HeaderLookup::Found && range.mUnsatisfied && range.mHasSize &&
           range.mSize == request.mAskedFrom;
}

// Whether a 206 answer starts at the byte asked for: bytes from anywhere else
// would land at the wrong offset. Without libcurl's header interface there is
// nothing to compare: the answer is taken as it is.
bool RangeStartsAt(CURL* handle, _qword first)
{
    ContentRange range;
    HeaderLookup found = ReadContentRange(handle, range);
    if (found == HeaderLookup::NotBuiltIn)
        return true;
    return found == HeaderLookup::Found && !range.mUnsatisfied && range.mFirst == first;
}

// A response status that fails the attempt.
bool FailedStatus(const TransferRequest& request, long code)
{
    return IsErrorStatus(code) && !request.mHeldIsWhole;
}

// Forgets what the current response added (its body is not payload).
void ResetResponse(TransferRequest& request)
{
    request.mSink->Rewind(request.mReceived);
}

// Starts the output over: what is held came from another address, or from a
// resource the server now sends whole.
void ResetOutput(TransferRequest& request)
{
    request.mReceived = 0;
    request.mValidator.clear();
    ResetResponse(request);
}

// Decides what the current response's body is to the transfer.
void CheckResponse(TransferRequest& request)
{
    request.mBodyChecked = true;
    CURL* handle = request.mActive;
    if (HeldIsWhole(request, handle))
    {
        Trace(u"[WS] Web download already holds all %llu bytes", static_cast<unsigned long long>(request.mAskedFrom));
        request.mHeldIsWhole = true;
    }
    if (!IsPayloadResponse(handle))
    {
        request.mDiscardBody = true;
        return;
    }
    const long code = ResponseCode(handle);
    if (code == 206)
    {
        if (!RangeStartsAt(handle, request.mAskedFrom))
        {
            Trace(u"[WS] Web download asked for bytes from %llu, the answer starts elsewhere",
                  static_cast<unsigned long long>(request.mAskedFrom));
            request.mDiscardBody = true;
            request.mWrongRange = true;
            return;
        }
    }
    else if (request.mAskedRange && IsSuccessStatus(code))
    {
        // The server ignored the range and sends the whole resource (or a
        // changed one). What is held may be from another version of it, so
        // the output starts over with this body, of which the wanted part is
        // kept.
        if (request.mReceived != 0)
            Trace(u"[WS] Web download restarts from byte 0: the server does not resume (%d)", static_cast<int>(code));
        ResetOutput(request);
        request.mSkip = static_cast<_qword>(request.mRangeStart);
        if (request.mRangeEnd != kWebRangeToEnd)
            request.mLeft = static_cast<_qword>(request.mRangeEnd - request.mRangeStart);
    }
    if (IsSuccessStatus(code) && request.mReceived == 0)
        request.mValidator = ReadValidator(handle); // the version the payload begins with
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<_qword>(length) > request.mSkip)
    {
        request.mExpected = static_cast<_qword>(length) - request.mSkip;
        if (request.mExpected > request.mLeft)
            request.mExpected = request.mLeft;
    }
}

size_t KeepResponseBytes(TransferRequest& request, char* data, size_t given)
{
    if (!request.mBodyChecked)
        CheckResponse(request);
    if (request.mWrongRange)
        return 0; // nothing of it is wanted: end the transfer now
    if (request.mDiscardBody || given == 0)
        return given;
    std::size_t bytes = given;
    if (request.mSkip > 0)
    {
        std::size_t drop = request.mSkip < bytes ? static_cast<std::size_t>(request.mSkip) : bytes;
        request.mSkip -= drop;
        data += drop;
        bytes -= drop;
        if (bytes == 0)
            return given;
    }
    bool last = false;
    if (request.mLeft != kNoLimit)
    {
        if (bytes >= request.mLeft)
        {
            bytes = static_cast<std::size_t>(request.mLeft);
            last = true;
        }
        request.mLeft -= bytes;
    }
    if (!request.mSink->Keep(data, bytes, request.mExpected))
    {
        request.mWriteFailed = true;
        return 0;
    }
    if (last)
    {
        // The rest of the body is not wanted; JudgeResponse counts this as done.
        request.mWindowFull = true;
        return 0;
    }
    return given;
}

// libcurl's output callback. An exception from the output (the caller's
// callback, a buffer that cannot grow) ends the attempt as a failed write.
size_t WriteRoutine(char* data, size_t size, size_t count, void* userData)
{
    TransferRequest& request = *static_cast<TransferRequest*>(userData);
    bool threw = true;
    const size_t kept = GuardBoundary("web transfer output", static_cast<size_t>(0), [&] {
        const size_t result = KeepResponseBytes(request, data, size * count);
        threw = false;
        return result;
    });
    if (threw)
        request.mWriteFailed = true;
    return kept;
}

// libcurl's header callback: one line of a response, handed on without its
// line break together with the address it answers.
size_t HeaderRoutine(char* data, size_t size, size_t count, void* userData)
{
    const size_t given = size * count;
    CURL* handle = static_cast<CURL*>(userData);
    HandleContext* context = ContextOf(handle);
    if (context == _null || context->mHeaderCallback == _null)
        return given;
    std::size_t length = given;
    while (length > 0 && (data[length - 1] == '\r' || data[length - 1] == '\n'))
        --length;
    char* url = _null;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    GuardBoundary("web transfer headers", 0, [&] {
        const std::string line(data, length); // terminated for the callback
        context->mHeaderCallback(url != _null ? url : "", line.c_str(), static_cast<int>(length),
                                 context->mHeaderArgument);
        return 0;
    });
    return given;
}

int ReportProgress(void* userData, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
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
        return kAbortTransfer;
    }
    return 0;
}

// libcurl's progress callback; an exception aborts the transfer.
int ProgressRoutine(void* userData, curl_off_t total, curl_off_t now, curl_off_t dlnow, curl_off_t ulnow)
{
    return GuardBoundary("web transfer progress", kAbortTransfer,
                         [&] { return ReportProgress(userData, total, now, dlnow, ulnow); });
}

// Places the output at the end of what the transfer holds.
void BeginResponse(TransferRequest& request, CURL* handle)
{
    request.mActive = handle;
    request.mBodyChecked = false;
    request.mDiscardBody = false;
    request.mWrongRange = false;
    request.mHeldIsWhole = false;
    request.mWriteFailed = false;
    request.mWindowFull = false;
    request.mExpected = 0;
    request.mSkip = 0;
    request.mLeft = kNoLimit;
    ResetResponse(request);
}

// What libcurl's result for the response means to the attempt.
CURLcode JudgeResponse(TransferRequest& request, CURLcode result)
{
    if (result == CURLE_OK && !request.mBodyChecked)
        CheckResponse(request); // a response without a body
    if (result == CURLE_WRITE_ERROR && request.mWindowFull && !request.mWriteFailed)
        result = CURLE_OK; // ended here: everything wanted had arrived
    if (request.mWrongRange)
        result = CURLE_RANGE_ERROR;
    return result;
}

// Moves the response's output into place and counts what is held. False when
// bytes that arrived could not be kept.
bool FinishOutput(TransferRequest& request)
{
    bool kept = request.mSink->Finish(request.mReceived);
    return kept && !request.mWriteFailed;
}

// The redirect target of a followed redirect that libcurl completed, or null.
const char* FollowedTarget(CURL* handle, CURLcode result, long code)
{
    char* target = _null;
    if (result != CURLE_OK || !IsFollowedRedirect(code) ||
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == _null || *target == 0)
        return _null;
    return target;
}

// Ends a response that brought what the attempt gets: finishes the output and
// sets the progress. True when the attempt succeeded.
bool CompleteResponse(TransferRequest& request, CURLcode result, long code)
{
    if (!FinishOutput(request) && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK)
        StoreProgress(request.mProgress, FailedStatus(request, code) ? 0.0f : 1.0f);
    return result == CURLE_OK && !FailedStatus(request, code);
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

// The handle's own headers, and for a resume after payload with a validator
// also If-Range: a server whose resource no longer matches it answers with the
// whole new version (200), and the output starts over instead of joining two
// versions. False when the list with If-Range could not be made.
bool SetRequestHeaders(CURL* handle, TransferRequest& request)
{
    HandleContext* context = ContextOf(handle);
    curl_slist* headers = context != _null ? context->mHeaders : _null;
    curl_slist* previous = request.mResumeHeaders;
    request.mResumeHeaders = _null;
    bool made = true;
    if (request.mReceived > 0 && !request.mValidator.empty())
    {
        curl_slist* list = _null;
        for (curl_slist* item = headers; item != _null && made; item = item->next)
        {
            curl_slist* longer = curl_slist_append(list, item->data);
            made = longer != _null;
            list = made ? longer : list;
        }
        std::string condition = "If-Range: " + request.mValidator;
        curl_slist* longer = made ? curl_slist_append(list, condition.c_str()) : _null;
        made = longer != _null;
        if (made)
            headers = request.mResumeHeaders = longer;
        else
            curl_slist_free_all(list);
    }
    if (context != _null || request.mResumeHeaders != _null || previous != _null)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(previous);
    return made;
}

// Options of one request on the handle. Every option an earlier request on a
// reused handle may have set is set again, so nothing carries over.
void SetRequestOptions(CURL* handle, TransferRequest& request, const std::string& url)
{
    if (!SetRequestHeaders(handle, request))
    {
        // Without the condition a changed resource could be joined to the
        // bytes held: start over instead.
        Trace(u"[WS] Web download restarts from byte 0: no memory for its headers");
        ResetOutput(request);
        SetRequestHeaders(handle, request);
    }
    const _qword firstByte = static_cast<_qword>(request.mRangeStart) + request.mReceived;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    HandleContext* context = ContextOf(handle);
    std::string cookie = request.mCookie;
    if (context != _null && context->mCookieSource != _null)
    {
        cookie.clear();
        GuardBoundary("web transfer cookies", 0, [&] {
            context->mCookieSource(url.c_str(), cookie, context->mCookieArgument);
            return 0;
        });
    }
    curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.empty() ? _null : cookie.c_str()); // libcurl copies it
    if (context != _null && context->mHeaderCallback != _null)
    {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderRoutine);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, handle);
    }
    else
    {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(_null));
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(_null));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteRoutine);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kWebLowSpeedTime));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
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

    // A resume asks for the open range "N-" itself rather than through
    // CURLOPT_RESUME_FROM: the request is the same, but libcurl then leaves the
    // answer to CheckResponse, which restarts the output when a server that
    // ignores ranges sends the whole resource (libcurl would fail every retry).
    curl_easy_setopt(handle, CURLOPT_RANGE, static_cast<const char*>(_null));
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    request.mAskedFrom = firstByte;
    request.mAskedRange = firstByte != 0 || request.mRangeEnd != kWebRangeToEnd;
    if (request.mAskedRange)
    {
        char range[64];
        if (request.mRangeEnd == kWebRangeToEnd)
            std::snprintf(range, sizeof(range), "%llu-", static_cast<unsigned long long>(firstByte));
        else
            std::snprintf(range, sizeof(range), "%llu-%d", static_cast<unsigned long long>(firstByte),
                          request.mRangeEnd - 1);
        curl_easy_setopt(handle, CURLOPT_RANGE, range); // libcurl copies the text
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
        AbandonRequest(context->mCurrent, _null);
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
    const _qword firstByte = static_cast<_qword>(request.mRangeStart) + request.mReceived;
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
        handle = CreateWebHandle(false);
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
            if (const std::string* target = NewestRedirect(context, request.mUrl))
                url = *target;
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

        SetRequestOptions(handle, request, url);

        if (context != _null && context->mMulti != _null)
        {
            AddToMulti(context, handle, &request);
            return AttemptResult::HandedToMulti;
        }

        BeginResponse(request, handle);
        CURLcode result = JudgeResponse(request, curl_easy_perform(handle));
        const long code = ResponseCode(handle);
        if (const char* target = FollowedTarget(handle, result, code))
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

        const bool succeeded = CompleteResponse(request, result, code);
        if (madeHere)
        {
            LogFinish(handle, code);
            FreeWebHandle(handle);
        }
        return succeeded ? AttemptResult::Succeeded : AttemptResult::Failed;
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

} // namespace

TransferRequest::~TransferRequest()
{
    if (mResumeHeaders != _null)
    {
        // The handle outlives the request: it must not keep pointing at them.
        if (mHandle != _null)
        {
            HandleContext* context = ContextOf(mHandle);
            curl_easy_setopt(mHandle, CURLOPT_HTTPHEADER, context != _null ? context->mHeaders : _null);
        }
        curl_slist_free_all(mResumeHeaders);
    }
    if (mOwnsHandle)
        FreeWebHandle(mHandle);
}

// A caller-driven request dropped before FinishWebTransfer: it ends as an
// aborted transfer would, holding exactly what arrived.
void AbandonRequest(TransferRequest* request, CURL* freedHandle)
{
    if (request == _null)
        return;
    if (request->mHandle == freedHandle)
        request->mOwnsHandle = false; // being freed by its owner already
    FinishOutput(*request);
    ReleaseRequest(request);
}

} // namespace Web

using namespace Web;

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
    request->mSink.reset(new WebMemorySink(*buffer));
    return StartTransfer(request);
}

WorkerThread* DownloadToFile(const _char* url, File* file, int timeout, int rangeStart, int rangeEnd, CURL* handle,
                             const _char* cookie, float* progress)
{
    if (!NIMBO_ASSERT(file != _null))
        return _null;
    TransferRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mSink.reset(new WebFileSink(*file));
    return StartTransfer(request);
}

WorkerThread* DownloadWithCallback(const _char* url, WebDataCallback callback, void* argument1, void* argument2,
                                   int timeout, int rangeStart, int rangeEnd, CURL* handle, const _char* cookie,
                                   float* progress)
{
    if (!NIMBO_ASSERT(callback != _null))
        return _null;
    TransferRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mSink.reset(new WebCallbackSink(callback, argument1, argument2));
    return StartTransfer(request);
}

void SetHeaderCallback(CURL* handle, WebHeaderCallback callback, void* argument)
{
    HandleContext* context = handle != _null ? EnsureContext(handle) : _null;
    if (context == _null)
        return;
    context->mHeaderCallback = callback;
    context->mHeaderArgument = argument;
}

void SetCookieSource(CURL* handle, WebCookieSource source, void* argument)
{
    HandleContext* context = handle != _null ? EnsureContext(handle) : _null;
    if (context == _null)
        return;
    context->mCookieSource = source;
    context->mCookieArgument = argument;
}

bool FinishWebTransfer(CURL* handle, CURLcode result)
{
    HandleContext* context = ContextOf(handle);
    if (context == _null || context->mCurrent == _null)
        return false;
    TransferRequest* request = context->mCurrent;
    result = JudgeResponse(*request, result);
    const long code = ResponseCode(handle);
    bool succeeded = false;
    if (const char* target = FollowedTarget(handle, result, code))
    {
        // Remembered for the next request on this handle, which goes straight
        // to the target; this one brought no payload.
        RecordRedirect(context, request->mUrl, target);
        StoreProgress(request->mProgress, 0.0f);
    }
    else
    {
        succeeded = CompleteResponse(*request, result, code);
    }
    curl_multi_remove_handle(context->mMulti, handle);
    context->mCurrent = _null;
    ReleaseRequest(request);
    return succeeded;
}

} // namespace Nimbo
