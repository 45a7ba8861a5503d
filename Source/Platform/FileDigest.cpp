#include "Platform/FileDigest.h"

#include "Common/Memory.h"
#include "Platform/File.h"

namespace Nimbo
{

Digest128 FileDigest(const _char* path)
{
    constexpr int kChunk = 65536;
    File file;
    if (!file.OpenRead(path))
        return Digest128();
    const _qword size = file.Size();
    if (size == 0)
        return EngineDigest(_null, _null, 0, 0);

    HeapBlock chunk(kChunk);
    if (chunk.mData == _null)
        return Digest128();
    // Every chunk but the last is a multiple of 64 bytes, so chaining the
    // calls gives the digest of the whole content.
    Digest128 digest;
    const Digest128* state = _null;
    for (_qword done = 0; done < size;)
    {
        int count = size - done < static_cast<_qword>(kChunk) ? static_cast<int>(size - done) : kChunk;
        if (!file.Read(chunk.mData, count))
            return Digest128();
        digest = EngineDigest(state, chunk.mData, static_cast<std::size_t>(count), static_cast<std::int64_t>(size));
        state = &digest;
        done += static_cast<_qword>(count);
    }
    return digest;
}

} // namespace Nimbo
