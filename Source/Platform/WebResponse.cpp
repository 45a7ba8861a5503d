#include "Platform/WebResponse.h"

namespace Nimbo
{
namespace Web
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits at `text` into `value`; false when there are none or they overflow.
bool ReadNumber(const char*& text, _qword& value)
{
    if (!IsDigit(*text))
        return false;
    value = 0;
    for (; IsDigit(*text); ++text)
    {
        const _qword digit = static_cast<_qword>(*text - '0');
        if (value > (~static_cast<_qword>(0) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// The value of the response header `name`.
HeaderLookup ReadHeader(CURL* handle, const char* name, const char*& value)
{
    curl_header* header = _null;
    CURLHcode found = curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header);
    if (found == CURLHE_NOT_BUILT_IN)
        return HeaderLookup::NotBuiltIn;
    if (found != CURLHE_OK || header == _null || header->value == _null)
        return HeaderLookup::Missing;
    value = header->value;
    return HeaderLookup::Found;
}

} // namespace

bool ParseContentRange(const char* text, ContentRange& range)
{
    range = ContentRange();
    if (text == _null)
        return false;
    while (*text != 0 && !IsDigit(*text) && *text != '*')
        ++text;
    if (*text == '*')
    {
        ++text;
        range.mUnsatisfied = true;
        range.mHasSize = *text == '/' && ReadNumber(++text, range.mSize);
        return range.mHasSize;
    }
    if (!ReadNumber(text, range.mFirst))
        return false;
    if (*text == '-')
    {
        ++text;
        range.mHasLast = ReadNumber(text, range.mLast);
        if (!range.mHasLast)
            return false;
    }
    if (*text == '/')
    {
        ++text;
        if (*text != '*')
        {
            range.mHasSize = ReadNumber(text, range.mSize);
            if (!range.mHasSize)
                return false;
        }
    }
    return true;
}

HeaderLookup ReadContentRange(CURL* handle, ContentRange& range)
{
    const char* value = _null;
    HeaderLookup found = ReadHeader(handle, "Content-Range", value);
    if (found != HeaderLookup::Found)
        return found;
    return ParseContentRange(value, range) ? HeaderLookup::Found : HeaderLookup::Missing;
}

long ResponseCode(CURL* handle)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool IsErrorStatus(long code)
{
    return code >= 400 && code <= 599;
}

bool IsSuccessStatus(long code)
{
    return code >= 200 && code <= 299;
}

// 307 and 308 differ from 302 and 301 only for requests with a body, which
// the launcher never sends.
bool IsFollowedRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Keeping an error page or a redirect's body would put it in front of the real
// data, and a retry would resume past it.
bool IsPayloadResponse(CURL* handle)
{
    long code = ResponseCode(handle);
    if (IsErrorStatus(code))
        return false;
    if (IsFollowedRedirect(code))
    {
        // CURLINFO_REDIRECT_URL is only filled in once the transfer is done;
        // the Location header is there as soon as the body starts.
        const char* location = _null;
        HeaderLookup found = ReadHeader(handle, "Location", location);
        if (found == HeaderLookup::NotBuiltIn)
            return false;
        return found != HeaderLookup::Found || *location == 0;
    }
    return true;
}

// A weak ETag never matches in If-Range, so a resume naming one would always
// start over: the date serves better then.
std::string ReadValidator(CURL* handle)
{
    const char* value = _null;
    if (ReadHeader(handle, "ETag", value) == HeaderLookup::Found && value[0] == '"')
        return std::string(value);
    if (ReadHeader(handle, "Last-Modified", value) == HeaderLookup::Found && *value != 0)
        return std::string(value);
    return std::string();
}

} // namespace Web
} // namespace Nimbo
