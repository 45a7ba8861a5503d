/*
 * Picks where script bytes come from. An installed loader is used while the engine context has a
 * resource manager; otherwise the whole file is read from disk into a ByteBuffer, named after its
 * path.
 */
#include "Platform/ScriptFileSource.h"

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "Platform/File.h"

namespace Nimbo
{

namespace
{
ScriptFileLoader sLoader = _null;
}

void SetScriptFileLoader(ScriptFileLoader loader)
{
    sLoader = loader;
}

bool LoadScriptFile(const _char* path, ByteBuffer& buffer)
{
    // Both conditions are checked on every call, so a loader installed before a resource manager
    // exists is bypassed until one appears.
    if (sLoader != _null && GetEngineContext().mResourceManager != _null)
        return sLoader(path, buffer);
    return LoadScriptFileFromDisk(path, buffer);
}

bool LoadScriptFileFromDisk(const _char* path, ByteBuffer& buffer)
{
    buffer.Reset();
    File file;
    if (path == _null || !file.OpenRead(path))
        return false;
    _qword size = file.Size();
    // Oversized files are refused before the size is narrowed to int for Allocate and Read.
    if (size >= static_cast<_qword>(kMaxAllocation))
        return false;
    // An empty file succeeds with an empty buffer that still carries its source name.
    if (size == 0)
    {
        buffer.SetSourceName(path);
        return true;
    }
    if (!buffer.Allocate(static_cast<int>(size)))
        return false;
    if (!file.Read(buffer.Data(), static_cast<int>(size)))
    {
        // A failed read empties the buffer, so a false result never leaves partial bytes behind.
        buffer.Reset();
        return false;
    }
    buffer.SetSourceName(path);
    return true;
}

} // namespace Nimbo
