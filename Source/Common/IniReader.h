// Reading one value from an INI text, the way launcher scripts ask for it:
// the first value of a key in the first section of that name. Portable; any
// bytes are safe input.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

// The value of `key` in `section` (both compared ignoring letter case) of the
// INI text in `bytes` (encoding detected from its first bytes), or "" when
// the section or key is missing. Lines are trimmed of blanks, tabs and line
// breaks; empty lines and lines beginning with ";" are skipped. A second
// header after the wanted section, or a line without "=" inside it, ends the
// search. A key may be quoted with " or '; the value is the text after "="
// with further leading "=" and surrounding white space removed (quotes
// around the value stay).
WideString ReadIniValue(const void* bytes, int size, const WideString& section, const WideString& key);

} // namespace Nimbo
