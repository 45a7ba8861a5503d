// Little-endian integers in byte buffers: the one reader/writer pair that
// every file and message format of the engine uses (pack headers and
// records, compressed containers, package images, compiled configuration
// buffers, digests). Byte by byte, so neither the alignment of the buffer
// nor the byte order of the host matters.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

inline _word ReadLittle16(const void* bytes)
{
    const _byte* p = static_cast<const _byte*>(bytes);
    return static_cast<_word>(p[0] | p[1] << 8);
}

inline _dword ReadLittle32(const void* bytes)
{
    const _byte* p = static_cast<const _byte*>(bytes);
    return static_cast<_dword>(p[0]) | static_cast<_dword>(p[1]) << 8 | static_cast<_dword>(p[2]) << 16 |
           static_cast<_dword>(p[3]) << 24;
}

inline _qword ReadLittle64(const void* bytes)
{
    const _byte* p = static_cast<const _byte*>(bytes);
    return static_cast<_qword>(ReadLittle32(p)) | static_cast<_qword>(ReadLittle32(p + 4)) << 32;
}

inline void WriteLittle16(void* bytes, _word value)
{
    _byte* p = static_cast<_byte*>(bytes);
    p[0] = static_cast<_byte>(value);
    p[1] = static_cast<_byte>(value >> 8);
}

inline void WriteLittle32(void* bytes, _dword value)
{
    _byte* p = static_cast<_byte*>(bytes);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<_byte>(value >> (8 * i));
}

inline void WriteLittle64(void* bytes, _qword value)
{
    _byte* p = static_cast<_byte*>(bytes);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<_byte>(value >> (8 * i));
}

} // namespace Nimbo
