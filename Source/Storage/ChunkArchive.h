// Chunk archives: the chunk cache file of a resource downloader. The file is
// a hash-archive pack (same layout, same key index); what differs is what an
// item holds: the downloaded data in the engine's compressed container, so
// the cache stays small on disk.
//
// - Write stores the data compressed (zlib) unless it already is a container;
//   an empty item is stored as it is.
// - OpenStream gives the PackStream of the stored bytes: IsCompressed is true
//   and ReadAll with decompression yields the original bytes.
// - The resource manager decompresses items copied or moved out of a chunk
//   archive, skips copying into one, and never puts loose writes into one.
#pragma once

#include "Storage/HashArchive.h"

namespace Nimbo
{

class ChunkArchive : public HashArchive
{
public:
    using HashArchive::HashArchive;

    int GetType() const override
    {
        return kChunkArchive;
    }
    // False when the data cannot be compressed or the pack write fails; the
    // digest is stored as handed in (it describes the original bytes).
    bool Write(const _char* name, const void* data, _dword length, const Digest128& digest) override;
};

} // namespace Nimbo
