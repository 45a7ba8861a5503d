// Small helpers shared by the storage tests.
#pragma once

#include <string>
#include <vector>

#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Common/TestSupport.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{
namespace Testing
{

inline std::vector<_byte> Bytes(const std::string& text)
{
    return std::vector<_byte>(text.begin(), text.end());
}

// The test items carry the MD5 of their bytes as digest, so a reader can
// tell a complete item from torn data.
inline bool WriteItem(IDataArchive& archive, const _char* name, const std::vector<_byte>& bytes)
{
    return archive.Write(name, bytes.data(), static_cast<_dword>(bytes.size()), Md5(bytes.data(), bytes.size()));
}

// The item's bytes; false when it cannot be opened or read.
inline bool ReadItem(IDataArchive& archive, const _char* name, std::vector<_byte>& bytes, Digest128* digest = _null)
{
    IDataStream* stream = archive.OpenStream(name);
    if (stream == _null)
        return false;
    ByteBuffer buffer;
    const bool read = stream->ReadAll(buffer, false);
    if (digest)
        *digest = stream->GetDigest();
    bytes.assign(buffer.Data(), buffer.Data() + buffer.Size());
    ReleaseStream(stream);
    return read;
}

inline std::vector<_byte> Pattern(std::size_t size, unsigned seed)
{
    std::vector<_byte> bytes(size);
    unsigned state = seed * 2654435761u + 1;
    for (auto& byte : bytes)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<_byte>(state >> 16);
    }
    return bytes;
}

} // namespace Testing
} // namespace Nimbo
