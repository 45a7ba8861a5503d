// The system's cookie store (WinINet): what the launcher's own requests and
// the built-in page engine share with the system's browser control, so a
// log-in made in a page is seen by later requests. Windows only. Cookie text
// is never written to the log.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

// The cookies the store holds for `url` (HttpOnly ones included) as a Cookie
// header value ("a=1; b=2"); "" when there are none or the store cannot be
// read. `neededLargerBuffer` (optional) tells whether the first buffer was too
// small and the read was repeated with the size the store asked for.
WideString GetSystemCookies(const WideString& url, bool* neededLargerBuffer = nullptr);

// Stores one Set-Cookie header value ("name=value; path=/; ...") as the
// answer of `url` would set it, HttpOnly cookies included. False when the
// store refuses it.
bool SetSystemCookie(const WideString& url, const WideString& setCookie);

} // namespace Nimbo
