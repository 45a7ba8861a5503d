#include "Storage/ChunkArchive.h"

#include "Common/Compression.h"
#include "Common/Memory.h"

namespace Nimbo
{

bool ChunkArchive::Write(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    if (length == 0)
        return HashArchive::Write(name, data, length, digest);
    if (data == _null || length > kMaxAllocation)
        return false;
    if (IsCompressed(data, static_cast<int>(length)))
        return HashArchive::Write(name, data, length, digest);
    // Compressed outside the storage lock: it only touches the caller's bytes
    // and our copy; the pack write below takes the lock.
    ByteBuffer packed;
    if (!packed.Assign(data, static_cast<int>(length), true) || !Compress(packed, false))
        return false;
    return HashArchive::Write(name, packed.Data(), static_cast<_dword>(packed.Size()), digest);
}

} // namespace Nimbo
