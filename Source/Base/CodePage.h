// The system code page ("ANSI" text). Windows uses the active code page; on
// other systems the code page is UTF-8.
#pragma once

#include "Base/Types.h"

namespace Nimbo
{

// Converts `count` units (count >= 0, no terminator implied). With a null
// destination returns the bytes needed; else the bytes written, 0 when the
// destination is too small for the whole result.
int SystemWideToAnsi(const _char* source, int count, char* destination, int capacity);

// The reverse, in units.
int SystemAnsiToWide(const char* source, int count, _char* destination, int capacity);

} // namespace Nimbo
