/*
 * Finds a named resource of the custom type in a module, locks it and copies its bytes into the
 * caller's buffer.
 */
#include "Platform/win32/EmbeddedResource.h"

#include <climits>

#include "Platform/win32/WindowsHeaders.h"

#include "Common/WideString.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

bool LoadEmbeddedResource(void* module, const _char* name, ByteBuffer& buffer)
{
    if (WideString::TextLength(name) == 0)
        return false;
    auto handle = static_cast<HMODULE>(module);
    HRSRC resource = ::FindResourceW(handle, AsWide(name), L"NIMBORES");
    if (resource == _null)
        return false;
    DWORD size = ::SizeofResource(handle, resource);
    // ByteBuffer::Assign takes an int count, so sizes above INT_MAX are refused rather than
    // truncated.
    if (size == 0 || size > static_cast<DWORD>(INT_MAX))
        return false;
    HGLOBAL loaded = ::LoadResource(handle, resource);
    const void* bytes = loaded != _null ? ::LockResource(loaded) : _null;
    if (bytes == _null)
        return false;
    // Resource memory belongs to the module: the buffer gets its own copy.
    ByteBuffer copy;
    if (!copy.Assign(bytes, static_cast<int>(size), true))
        return false;
    buffer = std::move(copy);
    return true;
}

} // namespace Nimbo
