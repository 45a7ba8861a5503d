// Compressed containers (Common/Compression.h) as files. Any thread.
#pragma once

#include "Common/Compression.h"
#include "Common/Types.h"

namespace Nimbo
{

// The first 20 bytes of the file are a container header. False for files of
// 19 bytes or less and for files that cannot be read.
bool IsCompressedFile(const _char* path);

// Unpacks a container file where it lies: "<path>.tmp" receives the content
// and then replaces the file. A file that is not a container needs nothing:
// true. Files of 2^31 bytes or more are refused. On failure the file is left
// as it was and the temporary file is removed.
bool DecompressFileInPlace(const _char* path);

} // namespace Nimbo
