// The transfer layer's easy handles (see WebTransfer.h for the interface
// callers use): the context attached to each handle, holding its extra
// headers, its redirect map, its owning worker and an optional multi handle.
// Used by the transfer driver only.
#pragma once

#include <curl/curl.h>

#include <string>

#include "Common/Array.h"
#include "Common/Types.h"
#include "Platform/WebTransfer.h"

namespace Nimbo
{

class WorkerThread;

namespace Web
{

struct TransferRequest;

// The redirect targets met for one requested URL, oldest first.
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
    // Optional: every response header line, and the Cookie text of each
    // request (see SetHeaderCallback and SetCookieSource).
    WebHeaderCallback mHeaderCallback = _null;
    void* mHeaderArgument = _null;
    WebCookieSource mCookieSource = _null;
    void* mCookieArgument = _null;
};

// Sets libcurl up once, whichever thread comes first.
void EnsureCurlReady();

// The handle's context; null for a null handle or one without context.
HandleContext* ContextOf(CURL* handle);
// The handle's context, attached first when it has none.
HandleContext* EnsureContext(CURL* handle);

// The newest redirect target recorded for `url`, or null.
const std::string* NewestRedirect(HandleContext* context, const std::string& url);
// Records `target` for `url`; false when the URL already holds
// kWebMaxRedirects targets (nothing is recorded then).
bool RecordRedirect(HandleContext* context, const std::string& url, const char* target);

// UTF-8 of a wide text ("" for null).
std::string ToUtf8(const _char* text);

// Defined by the transfer driver: a caller-driven request whose handle is
// being freed ends as an aborted transfer, holding exactly what arrived.
void AbandonRequest(TransferRequest* request, CURL* freedHandle);

} // namespace Web
} // namespace Nimbo
