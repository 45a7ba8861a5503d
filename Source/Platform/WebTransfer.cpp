#include "Platform/WebTransfer.h"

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
    WorkerThread* mWorker = _null;
    CURLM* mMulti = _null;
    TransferRequest* mCurrent = _null; // the request added to mMulti
};

// Memory output reserved ahead of the data on the word of a Content-Length
// header alone, at most: a forged length costs no more than this, and past it
// the buffer grows (doubling) only as bytes really arrive.
constexpr _qword kMemoryReserveCap = 32u << 20;
// First reservation for a body of unknown length.
constexpr _qword kMemoryFirstReserve = 64u << 10;
// File output is gathered into blocks of this size before it is written:
// libcurl hands over at most 16 KiB at a time, and one system write per piece
// costs more than the rest of the transfer on a fast link.
constexpr std::size_t kFileBlockBytes = 1u << 20;
// libcurl's receive buffer; larger reads than its 16 KiB default mean far
// fewer system calls on fast links.
constexpr long kReceiveBufferBytes = 512L * 1024;
// "No limit" for the payload still wanted from a response.
constexpr _qword kNoLimit = ~static_cast<_qword>(0);

struct TransferRequest
{
    TransferRequest() = default;
    TransferRequest(const TransferRequest&) = delete;
    TransferRequest& operator=(const TransferRequest&) = delete;
    ~TransferRequest();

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
    _qword mReceived = 0; // payload held after the last attempt
    _qword mBase = 0;     // bytes the destination held before the transfer
    int mRangeStart = 0;
    int mRangeEnd = kWebRangeToEnd;
    CURL* mHandle = _null;
    bool mOwnsHandle = false;
    // File output not written yet: a block of kFileBlockBytes, made on first
    // use. Written whenever the output is finished, so the file size is what
    // arrived whenever a resume offset is taken from it.
    _byte* mPending = _null;
    std::size_t mPendingBytes = 0;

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
    bool mHeldIsWhole = false; // a 416 to a resume from the resource's very end
    bool mWriteFailed = false;
    bool mWindowFull = false; // every wanted byte arrived; the rest was refused
    _qword mExpected = 0;     // payload the response announces, 0 when unknown
    _qword mKept = 0;         // payload of this response in the buffer or handed to the callback
    _qword mSkip = 0;         // body bytes to drop before the payload
    _qword mLeft = kNoLimit;  // payload still wanted from this response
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

// Every redirect that names a new address. 307 and 308 differ from 302 and
// 301 only for requests with a body, which the launcher never sends.
bool IsFollowedRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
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

// The first byte named by a 206 answer's Content-Range ("bytes 100-199/5000")
// is `first`. Without libcurl's header interface there is nothing to compare:
// the answer is taken as it is.
bool RangeStartsAt(CURL* handle, _qword first)
{
    curl_header* header = _null;
    CURLHcode found = curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header);
    if (found == CURLHE_NOT_BUILT_IN)
        return true;
    if (found != CURLHE_OK || header == _null || header->value == _null)
        return false;
    const char* text = header->value;
    while (*text != 0 && (*text < '0' || *text > '9') && *text != '*')
        ++text;
    if (*text < '0' || *text > '9')
        return false; // "*/size": no range at all
    _qword start = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        if (start > (kNoLimit - 9) / 10)
            return false;
        start = start * 10 + static_cast<_qword>(*text - '0');
    }
    return start == first;
}

// A 416 answer to an open-ended request whose Content-Range ("bytes */5000")
// puts the resource's end exactly where the request asked to start: the bytes
// before it are the whole resource, whether this transfer received them or the
// caller already held them (and asked from the byte after them), and asking
// again would only bring another 416.
bool HeldIsWhole(const TransferRequest& request, CURL* handle)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 416 || !request.mAskedRange || request.mRangeEnd != kWebRangeToEnd || request.mAskedFrom == 0)
        return false;
    curl_header* header = _null;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == _null ||
        header->value == _null)
        return false;
    const char* text = std::strchr(header->value, '*');
    if (text == _null || text[1] != '/' || text[2] < '0' || text[2] > '9')
        return false;
    _qword size = 0;
    for (text += 2; *text >= '0' && *text <= '9'; ++text)
    {
        if (size > (kNoLimit - 9) / 10)
            return false;
        size = size * 10 + static_cast<_qword>(*text - '0');
    }
    return size == request.mAskedFrom;
}

// The response's validator for If-Range: its ETag when that is strong (a weak
// one never matches, so a resume with it would always start over), else its
// Last-Modified date, else "".
std::string ReadValidator(CURL* handle)
{
    curl_header* header = _null;
    if (curl_easy_header(handle, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header != _null &&
        header->value != _null && header->value[0] == '"')
        return std::string(header->value);
    header = _null;
    if (curl_easy_header(handle, "Last-Modified", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header != _null &&
        header->value != _null)
        return std::string(header->value);
    return std::string();
}

// A response status that fails the attempt.
bool FailedStatus(const TransferRequest& request, long code)
{
    return IsErrorStatus(code) && !request.mHeldIsWhole;
}

void ResetOutput(TransferRequest& request);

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
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code == 206)
    {
        // Bytes from anywhere else would land at the wrong offset.
        if (!RangeStartsAt(handle, request.mAskedFrom))
        {
            Trace(u"[WS] Web download asked for bytes from %llu, the answer starts elsewhere",
                  static_cast<unsigned long long>(request.mAskedFrom));
            request.mDiscardBody = true;
            request.mWrongRange = true;
            return;
        }
    }
    else if (request.mAskedRange && code >= 200 && code <= 299)
    {
        // The server ignored the range and sends the whole resource. What is
        // held may be from another version of it, so the output starts over
        // with this body, of which the wanted part is kept.
        if (request.mReceived != 0)
            Trace(u"[WS] Web download restarts from byte 0: the server does not resume (%d)", static_cast<int>(code));
        ResetOutput(request);
        request.mSkip = static_cast<_qword>(request.mRangeStart);
        if (request.mRangeEnd != kWebRangeToEnd)
            request.mLeft = static_cast<_qword>(request.mRangeEnd - request.mRangeStart);
    }
    if (code >= 200 && code <= 299 && request.mReceived == 0)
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

// Room to reserve after what is held, for a response that needs `wanted`
// bytes there and has `room` so far.
_qword GrowTarget(const TransferRequest& request, _qword held, _qword room, _qword wanted)
{
    _qword target = room * 2;
    if (room == 0)
    {
        target = kMemoryFirstReserve;
        if (request.mExpected > 0)
            target = request.mExpected < kMemoryReserveCap ? request.mExpected : kMemoryReserveCap;
    }
    if (request.mExpected >= wanted && target > request.mExpected)
        target = request.mExpected;
    if (target < wanted)
        target = wanted;
    if (held + target > kMaxAllocation)
        target = kMaxAllocation - held;
    return target;
}

// Memory output goes straight into the destination buffer, which is kept
// ahead of the data: sized for the announced body (up to kMemoryReserveCap),
// then doubled as bytes arrive, and cut to what arrived when the response
// ends. The buffer grows where it lies (ResizeForFill), so a large download
// touches its memory once and peaks near its own size.
bool KeepInMemory(TransferRequest& request, const char* data, std::size_t bytes)
{
    ByteBuffer& buffer = *request.mBuffer;
    const _qword held = request.mBase + request.mReceived;
    const _qword at = held + request.mKept;
    if (at + bytes > static_cast<_qword>(buffer.Size()))
    {
        if (at + bytes > kMaxAllocation)
            return false;
        _qword room = static_cast<_qword>(buffer.Size()) - held;
        _qword target = GrowTarget(request, held, room, request.mKept + bytes);
        if (!buffer.ResizeForFill(static_cast<int>(held + target)))
            return false;
    }
    std::memcpy(buffer.Data() + at, data, bytes);
    request.mKept += bytes;
    return true;
}

// A lost write would leave a hole that a later resume skips over: a failure
// fails the attempt, and the retry resumes from what reached the file.
bool FlushFile(TransferRequest& request)
{
    if (request.mPendingBytes == 0)
        return true;
    int count = static_cast<int>(request.mPendingBytes);
    request.mPendingBytes = 0;
    return request.mFile->Write(request.mPending, count);
}

bool KeepInFile(TransferRequest& request, const char* data, std::size_t bytes)
{
    while (bytes > 0)
    {
        if (request.mPending == _null)
        {
            request.mPending = static_cast<_byte*>(HeapAllocate(kFileBlockBytes));
            if (request.mPending == _null)
                return request.mFile->Write(data, static_cast<int>(bytes));
        }
        std::size_t room = kFileBlockBytes - request.mPendingBytes;
        std::size_t part = bytes < room ? bytes : room;
        std::memcpy(request.mPending + request.mPendingBytes, data, part);
        request.mPendingBytes += part;
        data += part;
        bytes -= part;
        if (request.mPendingBytes == kFileBlockBytes && !FlushFile(request))
            return false;
    }
    return true;
}

bool KeepPayload(TransferRequest& request, const char* data, std::size_t bytes)
{
    if (request.mFile != _null)
        return KeepInFile(request, data, bytes);
    if (request.mBuffer != _null)
        return KeepInMemory(request, data, bytes);
    if (request.mCallback != _null)
    {
        // The offset within the payload: a resume goes on from what was
        // handed over before, a transfer that starts over begins at 0 again.
        request.mCallback(data, static_cast<int>(bytes), static_cast<int>(request.mReceived + request.mKept),
                          request.mArgument1, request.mArgument2);
        request.mKept += bytes;
    }
    return true;
}

size_t WriteRoutine(char* data, size_t size, size_t count, void* userData)
{
    TransferRequest& request = *static_cast<TransferRequest*>(userData);
    const size_t given = size * count;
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
    if (!KeepPayload(request, data, bytes))
    {
        request.mWriteFailed = true;
        return 0;
    }
    if (last)
    {
        // The rest of the body is not wanted; RunAttempt counts this as done.
        request.mWindowFull = true;
        return 0;
    }
    return given;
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

// Forgets what the current response added (its body is not payload).
void ResetResponse(TransferRequest& request)
{
    request.mKept = 0;
    request.mPendingBytes = 0;
    _qword held = request.mBase + request.mReceived;
    if (request.mBuffer != _null && static_cast<_qword>(request.mBuffer->Size()) != held)
        request.mBuffer->ResizeForFill(static_cast<int>(held));
    if (request.mFile != _null)
    {
        request.mFile->SetSize(held);
        request.mFile->Seek(held);
    }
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

// Starts the output over: what is held came from another address, or from a
// resource the server now sends whole.
void ResetOutput(TransferRequest& request)
{
    request.mReceived = 0;
    request.mValidator.clear();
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
    bool kept = !request.mWriteFailed;
    if (request.mBuffer != _null)
    {
        ByteBuffer& buffer = *request.mBuffer;
        _qword size = request.mBase + request.mReceived + request.mKept;
        if (static_cast<_qword>(buffer.Size()) != size && !buffer.ResizeForFill(static_cast<int>(size)))
        {
            // Cutting the reserve cannot really fail; keep only what is known.
            buffer.Resize(static_cast<int>(request.mBase + request.mReceived));
            kept = false;
        }
        request.mKept = 0;
        request.mReceived = static_cast<_qword>(buffer.Size()) - request.mBase;
    }
    else if (request.mFile != _null)
    {
        if (!FlushFile(request))
            kept = false;
        _qword size = request.mFile->Size();
        request.mReceived = size > request.mBase ? size - request.mBase : 0;
    }
    else
    {
        // Handed over is held: the callback cannot take bytes back.
        request.mReceived += request.mKept;
        request.mKept = 0;
    }
    return kept;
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
    curl_easy_setopt(handle, CURLOPT_COOKIE, request.mCookie.empty() ? _null : request.mCookie.c_str());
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

TransferRequest::~TransferRequest()
{
    HeapRelease(mPending);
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

void ReleaseRequest(TransferRequest* request)
{
    delete request;
}

// A caller-driven request dropped before FinishWebTransfer: it ends as an
// aborted transfer would, holding exactly what arrived.
void AbandonRequest(TransferRequest* request)
{
    if (request == _null)
        return;
    FinishOutput(*request);
    ReleaseRequest(request);
}

// Hands the request to the context's multi handle; the caller drives it.
void AddToMulti(HandleContext* context, CURL* handle, TransferRequest* request)
{
    curl_multi_remove_handle(context->mMulti, handle);
    if (context->mCurrent != request)
    {
        AbandonRequest(context->mCurrent);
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

        SetRequestOptions(handle, request, url);

        if (context != _null && context->mMulti != _null)
        {
            AddToMulti(context, handle, &request);
            return AttemptResult::HandedToMulti;
        }

        BeginResponse(request, handle);
        CURLcode result = JudgeResponse(request, curl_easy_perform(handle));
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

        if (!FinishOutput(request) && result == CURLE_OK)
            result = CURLE_WRITE_ERROR;
        if (result == CURLE_OK)
            StoreProgress(request.mProgress, FailedStatus(request, code) ? 0.0f : 1.0f);
        if (madeHere)
        {
            LogFinish(handle, code);
            FreeWebHandle(handle);
        }
        return result == CURLE_OK && !FailedStatus(request, code) ? AttemptResult::Succeeded : AttemptResult::Failed;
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
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kWebConnectTimeout));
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
        context->mHeaders = _null;
        if (context->mMulti != _null)
        {
            curl_multi_remove_handle(context->mMulti, handle);
            curl_multi_cleanup(context->mMulti);
        }
        TransferRequest* current = context->mCurrent;
        context->mCurrent = _null;
        if (current != _null && current->mHandle == handle)
            current->mOwnsHandle = false;
        AbandonRequest(current);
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
    result = JudgeResponse(*request, result);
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
        if (!FinishOutput(*request) && result == CURLE_OK)
            result = CURLE_WRITE_ERROR;
        if (result == CURLE_OK)
            StoreProgress(request->mProgress, FailedStatus(*request, code) ? 0.0f : 1.0f);
        succeeded = result == CURLE_OK && !FailedStatus(*request, code);
    }
    curl_multi_remove_handle(context->mMulti, handle);
    context->mCurrent = _null;
    ReleaseRequest(request);
    return succeeded;
}

} // namespace Nimbo
