// UTF-16 program text seen as the wchar_t text of the W functions: on Windows
// both are 16-bit units, so this is a view, not a conversion.
#pragma once

#include "Base/Types.h"

namespace Nimbo
{

static_assert(sizeof(wchar_t) == sizeof(_char), "wchar_t must be UTF-16 on Windows");

inline const wchar_t* AsWide(const _char* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

inline wchar_t* AsWide(_char* text)
{
    return reinterpret_cast<wchar_t*>(text);
}

inline const _char* AsUnits(const wchar_t* text)
{
    return reinterpret_cast<const _char*>(text);
}

} // namespace Nimbo
