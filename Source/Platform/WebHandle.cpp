/*
 * Manages libcurl easy handles for the transfer layer. Each handle carries a heap HandleContext
 * attached through CURLOPT_PRIVATE. The context holds the default and extra request headers, an
 * optional multi handle, the owning worker, the current request and the redirect history per URL.
 * CreateWebHandle builds the context. The setters and the redirect helpers reach it through
 * ContextOf. FreeWebHandle tears it down in a fixed order before cleaning up the easy handle.
 */
#include "Platform/WebHandle.h"

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Platform/WebTransfer.h"

namespace Nimbo
{
namespace Web
{

namespace
{

// A linear search that compares the requested URL exactly; a null context finds nothing.
RedirectEntry* FindRedirects(HandleContext* context, const std::string& url)
{
    if (context == _null)
        return _null;
    for (RedirectEntry& entry : context->mRedirects)
        if (entry.mUrl == url)
            return &entry;
    return _null;
}

} // namespace

void EnsureCurlReady()
{
    // curl_global_init is not thread-safe in every libcurl we build with, so it
    // runs once, whichever thread makes the first handle.
    static const CURLcode sInit = curl_global_init(CURL_GLOBAL_ALL);
    (void)sInit;
}

// CURLINFO_PRIVATE returns the pointer stored with CURLOPT_PRIVATE. No stored pointer or a failing
// query both yield null.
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
        // A context made here starts empty, without the default headers or multi handle that
        // CreateWebHandle adds.
        context = new HandleContext();
        curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    }
    return context;
}

const std::string* NewestRedirect(HandleContext* context, const std::string& url)
{
    RedirectEntry* entry = FindRedirects(context, url);
    // Targets are appended in order, so Last() is the newest.
    return entry != _null && !entry->mTargets.IsEmpty() ? &entry->mTargets.Last() : _null;
}

// The context must be non-null; unlike FindRedirects, a new entry is added through it.
bool RecordRedirect(HandleContext* context, const std::string& url, const char* target)
{
    RedirectEntry* entry = FindRedirects(context, url);
    if (entry == _null)
    {
        RedirectEntry fresh;
        fresh.mUrl = url;
        context->mRedirects.Add(std::move(fresh));
        // The pointer is taken from the array, since `fresh` has been moved from.
        entry = &context->mRedirects.Last();
    }
    // At the cap, nothing is added and the caller learns the redirect is refused.
    if (entry->mTargets.Length() >= kWebMaxRedirects)
        return false;
    entry->mTargets.Add(std::string(target));
    return true;
}

std::string ToUtf8(const _char* text)
{
    if (text == _null || *text == 0)
        return std::string();
    int length = 0;
    // The converter is given no destination, so it returns its own heap block, released below,
    // with the byte count in `length`. A null result becomes "".
    char* bytes = StringEncoding::WideToUtf8(_null, 0, text, -1, &length);
    std::string result(bytes != _null ? bytes : "", bytes != _null ? static_cast<std::size_t>(length) : 0);
    HeapRelease(bytes);
    return result;
}

} // namespace Web

using namespace Web;

CURL* CreateWebHandle(bool withMulti)
{
    EnsureCurlReady();
    CURL* handle = curl_easy_init();
    if (handle == _null)
        return _null;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kWebConnectTimeout));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    HandleContext* context = new HandleContext();
    // This list stays in the context; FreeWebHandle detaches CURLOPT_HTTPHEADER before it frees
    // the list.
    context->mHeaders = curl_slist_append(_null, "Accept: */*");
    context->mHeaders = curl_slist_append(context->mHeaders, "Connection: Keep-Alive");
    // curl_multi_init can return null, in which case GetWebMultiHandle reports null too.
    if (withMulti)
        context->mMulti = curl_multi_init();
    curl_easy_setopt(handle, CURLOPT_PRIVATE, context);
    return handle;
}

void FreeWebHandle(CURL* handle)
{
    if (handle == _null)
        return;
    HandleContext* context = ContextOf(handle);
    if (context != _null)
    {
        // The header option is cleared before its list is freed. The easy handle leaves the multi
        // before the multi is cleaned up. The private pointer is cleared after the context is
        // deleted, and curl_easy_cleanup comes last.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(_null));
        curl_slist_free_all(context->mHeaders);
        context->mHeaders = _null;
        if (context->mMulti != _null)
        {
            curl_multi_remove_handle(context->mMulti, handle);
            curl_multi_cleanup(context->mMulti);
        }
        TransferRequest* current = context->mCurrent;
        // The request is detached from the context before AbandonRequest ends it.
        context->mCurrent = _null;
        AbandonRequest(current, handle);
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
    // On failure curl_slist_append returns null and the old list stays intact, so only this header
    // is dropped.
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
    // A null URL is looked up as "". The result is never null: "" when nothing was recorded.
    const std::string* target = NewestRedirect(ContextOf(handle), std::string(url != _null ? url : ""));
    return target != _null ? target->c_str() : "";
}

} // namespace Nimbo
