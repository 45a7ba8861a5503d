// The engine digest of a file's content.
#pragma once

#include "Common/Digest.h"
#include "Common/Types.h"

namespace Nimbo
{

// EngineDigest of the whole file, read in 64 KiB chunks. A file that cannot
// be opened or read gives the all-zero value.
Digest128 FileDigest(const _char* path);

} // namespace Nimbo
