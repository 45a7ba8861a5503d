// Where the script manager reads script files from. The storage layer
// installs its resource-manager reader here; until one is installed and a
// resource manager is active, files come straight from disk.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

class ByteBuffer;

// Fills `buffer` (owned bytes, source name = path) and returns true.
using ScriptFileLoader = bool (*)(const _char* path, ByteBuffer& buffer);

// Null restores the disk reader.
void SetScriptFileLoader(ScriptFileLoader loader);
// The installed loader while the engine context has a resource manager,
// else the disk.
bool LoadScriptFile(const _char* path, ByteBuffer& buffer);
bool LoadScriptFileFromDisk(const _char* path, ByteBuffer& buffer);

} // namespace Nimbo
