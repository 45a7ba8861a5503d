// The loader package: the game loader module as it is embedded or
// downloaded. It is either the module's bytes as they are or a compressed
// container of them (Compression.h); the digest text the game pages carry is
// taken over the unpacked bytes. Any thread may call these functions.
#pragma once

#include <cstddef>

#include "Common/Memory.h"
#include "Common/WideString.h"

namespace Nimbo
{

// A container (Compression.h, IsCompressed) is unpacked in place; anything
// else is used as it is. False (buffer unchanged) when a container is
// malformed or its body does not unpack to its stated size.
bool UnpackLoaderPackage(ByteBuffer& buffer);

// DigestText(EngineDigest(nullptr, data, size)) — the "digest text" game
// pages carry.
WideString PackageDigestText(const void* data, std::size_t size);

} // namespace Nimbo
