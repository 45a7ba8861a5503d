// HTTP transfers on libcurl's easy interface: everything the launcher fetches
// goes through here.
//
// A transfer writes to a byte buffer, a file or a data callback and reports a
// shared progress value (0 .. 1, written atomically: read it with
// ReadProgress). With a time-out other than kWebOnWorker it makes one attempt
// on the calling thread (redirects followed) and returns null. With a
// caller-supplied handle that owns a multi handle, the request is added to
// that multi handle for the caller to drive and null is returned. Otherwise a
// worker thread retries every second, resuming after the bytes already held,
// until an attempt succeeds or the caller stops the worker; the worker is
// returned and the caller stops and deletes it.
//
// The destination belongs to the transfer until the progress reaches 1.0 or
// the worker is stopped. Bytes the destination held before the transfer are
// kept and never counted as received.
//
// Only payload reaches the destination: the body of an HTTP error response
// (400-599) and of a redirect (301, 302, 303, 307 and 308, all followed) is
// dropped. A redirect chain longer than kWebMaxRedirects fails the attempt.
//
// Ranges and resumes are checked against the answer: a 206 that does not
// start at the byte asked for fails the attempt and keeps nothing; a server
// that ignores the range and sends the whole resource (200) makes the
// transfer start over: what it held is dropped and the wanted range is taken
// from the whole body, so the output is the same as from a server that
// honours ranges. A resume names the version its bytes came from (If-Range
// with the first answer's strong ETag, else its Last-Modified date), so a
// resource that changed between attempts comes whole and the output starts
// over rather than joining two versions.
#pragma once

#include <curl/curl.h>

#include <string>

#include "Common/Types.h"

namespace Nimbo
{

class ByteBuffer;
class File;
class WorkerThread;

// Time-out values: run on a worker thread with retries, or one synchronous
// attempt without a time-out. Any other value is a synchronous time-out in
// milliseconds (libcurl counts whole seconds, at least 1).
constexpr int kWebOnWorker = 0;
constexpr int kWebNoTimeout = -1;
// Range end meaning "to the end of the resource".
constexpr int kWebRangeToEnd = -1;
// Redirect targets remembered per requested URL.
constexpr int kWebMaxRedirects = 8;
// Milliseconds a connection may take to be established; past it the attempt
// fails (a synchronous request to a host that never answers returns then).
constexpr int kWebConnectTimeout = 5000;
// Seconds of less than one byte per second after which a transfer fails.
constexpr int kWebLowSpeedTime = 10;
// Interval between the attempts of a worker transfer.
constexpr int kWebRetryInterval = 1000;
// Longest URL passed to libcurl, in UTF-8 bytes; longer ones are refused.
constexpr int kWebMaxUrlBytes = 1023;

// Gets (data, byte count, offset of the data within the payload, argument 1,
// argument 2). A retry resumes after the bytes handed over before, so the
// offsets go on from there; they start again at 0 only when the transfer
// starts over (the server sent the whole resource, or a changed one), and the
// callback then drops what it was given before.
using WebDataCallback = void (*)(const void* data, int count, int offset, void* argument1, void* argument2);

// `rangeStart`: first byte wanted; `rangeEnd`: one past the last one, or
// kWebRangeToEnd. `handle`: a handle from CreateWebHandle to reuse, or null
// for a fresh one per attempt. `cookie`: sent as the Cookie text when not
// empty. `progress`: the shared progress value, or null.
WorkerThread* DownloadToBuffer(const _char* url, ByteBuffer* buffer, int timeout, int rangeStart, int rangeEnd,
                               CURL* handle, const _char* cookie, float* progress);
WorkerThread* DownloadToFile(const _char* url, File* file, int timeout, int rangeStart, int rangeEnd, CURL* handle,
                             const _char* cookie, float* progress);
WorkerThread* DownloadWithCallback(const _char* url, WebDataCallback callback, void* argument1, void* argument2,
                                   int timeout, int rangeStart, int rangeEnd, CURL* handle, const _char* cookie,
                                   float* progress);

// Gets each header line of every response to a request on the handle,
// redirect hops included: the address the response answers (UTF-8), the line
// without its line break (the status line too), and the argument.
using WebHeaderCallback = void (*)(const char* url, const char* line, int length, void* argument);
// Gives the Cookie text (UTF-8, "" for none) to send with a request to `url`
// (UTF-8); asked again for every redirect hop.
using WebCookieSource = void (*)(const char* url, std::string& cookie, void* argument);

// A handle with the launcher's user agent, default headers and a context for
// extra headers, redirects and the owning worker; with `withMulti` the context
// also owns a multi handle. Null when libcurl fails.
CURL* CreateWebHandle(bool withMulti);
// Frees the handle, its context, its multi handle and a request still added
// to it, which ends as an aborted transfer: its destination (which must still
// exist) keeps exactly the bytes that arrived. Null is ignored.
void FreeWebHandle(CURL* handle);
// Adds one request header ("Name: value"); ignored for an empty text or a
// handle without context.
void AddHeader(CURL* handle, const _char* text);
// The worker whose stop request aborts transfers made on this handle.
void SetHandleWorker(CURL* handle, WorkerThread* worker);
// Reports the response headers of the handle's transfers to `callback`
// (null: no longer). Attaches a context to a handle without one.
void SetHeaderCallback(CURL* handle, WebHeaderCallback callback, void* argument);
// Takes the Cookie text of every request on the handle, each redirect hop
// asked for its own address, from `source` instead of the transfer's
// `cookie` argument (null: the argument again). A cookie then follows the
// host it belongs to across redirects, and one set by a redirect hop goes
// with the next request.
void SetCookieSource(CURL* handle, WebCookieSource source, void* argument);
// The context's multi handle, null when it has none.
CURLM* GetWebMultiHandle(CURL* handle);
// The newest redirect target recorded on the handle for `url` (UTF-8), or ""
// (also for a handle without context).
const char* GetRedirectTarget(CURL* handle, const char* url);

// For caller-driven (multi) transfers: call once libcurl reports the handle's
// transfer as done (curl_multi_info_read). Finishes the output as a
// synchronous attempt would and releases the request. True when the transfer
// succeeded; a redirect is not followed on this path and fails.
bool FinishWebTransfer(CURL* handle, CURLcode result);

// The shared progress value, read and written atomically.
float ReadProgress(const float* progress);
void StoreProgress(float* progress, float value);

} // namespace Nimbo
