// Resources embedded in a Windows module under the custom type "NIMBORES":
// skins, default scripts, the loader package, the loading animation.
// Windows only.
#pragma once

#include "Common/Memory.h"
#include "Common/Types.h"

namespace Nimbo
{

// Copies the resource `name` (any letter case, as the resource compiler
// stores names upper-cased) of `module` (an HMODULE; null is the program)
// into `buffer`, which then owns the copy. False for an empty name, a missing
// or empty resource; the buffer is then left as it was.
bool LoadEmbeddedResource(void* module, const _char* name, ByteBuffer& buffer);

} // namespace Nimbo
