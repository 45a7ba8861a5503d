// What an HTTP response is to a transfer: its status class, its
// Content-Range, whether its body is payload, and the validator a resume
// names. Read from the response headers libcurl holds; used by the transfer
// driver (WebTransfer.cpp).
#pragma once

#include <curl/curl.h>

#include <string>

#include "Common/Types.h"

namespace Nimbo
{
namespace Web
{

// A Content-Range header: "bytes FIRST-LAST/SIZE", "bytes FIRST-LAST/*" or,
// on a 416 answer, "bytes */SIZE".
struct ContentRange
{
    bool mUnsatisfied = false; // "*/SIZE": no range, only the resource's size
    bool mHasLast = false;
    bool mHasSize = false; // false for "/*"
    _qword mFirst = 0;
    _qword mLast = 0;
    _qword mSize = 0;
};

// Reads a Content-Range value. Anything before the first digit or '*' (the
// unit) is passed over. False when there is no first byte (nor "*/SIZE") or
// a number does not fit.
bool ParseContentRange(const char* text, ContentRange& range);

enum class HeaderLookup
{
    Found,
    Missing,
    NotBuiltIn, // this libcurl has no header interface: nothing can be read
};

// The response's Content-Range; Missing also when it cannot be read.
HeaderLookup ReadContentRange(CURL* handle, ContentRange& range);

long ResponseCode(CURL* handle);
bool IsErrorStatus(long code);
bool IsSuccessStatus(long code);
// Every redirect that names a new address.
bool IsFollowedRedirect(long code);

// A response body is payload unless it is an error page or the body of a
// redirect that will be followed (or refused).
bool IsPayloadResponse(CURL* handle);

// The response's validator for If-Range: its ETag when that is strong, else
// its Last-Modified date, else "".
std::string ReadValidator(CURL* handle);

} // namespace Web
} // namespace Nimbo
