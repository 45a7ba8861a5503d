#include "Common/LoaderPackage.h"

#include "Common/Compression.h"
#include "Common/Digest.h"

namespace Nimbo
{

bool UnpackLoaderPackage(ByteBuffer& buffer)
{
    CompressedHeader header;
    if (!ReadCompressedHeader(buffer.Data(), buffer.Size(), header))
        return true;

    // Decompress accepts a stream that ends before the stored size. A loader
    // cut short must not pass for a whole one, so the work is done on a
    // borrowed view and only a complete result replaces the buffer.
    ByteBuffer unpacked;
    unpacked.Assign(buffer.Data(), buffer.Size(), false);
    if (!Decompress(unpacked))
        return false;
    if (unpacked.Size() < 0 || static_cast<_dword>(unpacked.Size()) != header.mSize)
        return false;
    unpacked.SetSourceName(buffer.SourceName().Text());
    buffer = std::move(unpacked);
    return true;
}

WideString PackageDigestText(const void* data, std::size_t size)
{
    return DigestText(EngineDigest(nullptr, data, size));
}

} // namespace Nimbo
