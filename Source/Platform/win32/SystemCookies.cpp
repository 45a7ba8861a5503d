/*
 * Reads and writes the WinINet cookie store, HttpOnly cookies included. A read first tries a fixed
 * 1024-character buffer. When that is too small, it repeats once with the size the store reported,
 * and otherwise it gives up with an empty text.
 */
#include "Platform/win32/SystemCookies.h"

#include "Platform/win32/WindowsHeaders.h"

#include <wininet.h>

#include <vector>

#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

constexpr DWORD kFirstBufferChars = 1024;

} // namespace

WideString GetSystemCookies(const WideString& url, bool* neededLargerBuffer)
{
    if (neededLargerBuffer != nullptr)
        *neededLargerBuffer = false;
    if (url.IsEmpty())
        return WideString();
    DWORD size = kFirstBufferChars;
    std::vector<wchar_t> buffer(size);
    if (::InternetGetCookieExW(AsWide(url.Text()), nullptr, buffer.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr))
    {
        // The last unit is forced to zero so the text always ends inside the buffer.
        buffer.back() = 0;
        return WideString(AsUnits(buffer.data()));
    }
    // Any failure other than a too-small buffer ends the read with "".
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return WideString();
    if (neededLargerBuffer != nullptr)
        *neededLargerBuffer = true;
    // The size comes back in bytes on some systems and in characters on
    // others: room for the larger reading.
    DWORD capacity = size + 1;
    // Zero-filled, so a shorter answer is still terminated.
    buffer.assign(capacity, 0);
    if (!::InternetGetCookieExW(AsWide(url.Text()), nullptr, buffer.data(), &capacity, INTERNET_COOKIE_HTTPONLY,
                                nullptr))
        return WideString();
    buffer.back() = 0;
    return WideString(AsUnits(buffer.data()));
}

bool SetSystemCookie(const WideString& url, const WideString& setCookie)
{
    if (url.IsEmpty() || setCookie.IsEmpty())
        return false;
    const DWORD state =
        ::InternetSetCookieExW(AsWide(url.Text()), nullptr, AsWide(setCookie.Text()), INTERNET_COOKIE_HTTPONLY, 0);
    // Apart from unknown (failure) and reject, every state the store reports counts as stored.
    return state != COOKIE_STATE_UNKNOWN && state != COOKIE_STATE_REJECT;
}

} // namespace Nimbo
