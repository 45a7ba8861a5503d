// How the launcher's script methods read their arguments.
#pragma once

#include "Common/WideString.h"
#include "Script/IScriptManager.h"

namespace Nimbo
{

// Argument `index` as text; "" when it is missing or not text.
inline WideString ArgumentText(IScriptManager& manager, int index)
{
    const _char* text = manager.GetArgString(index);
    return WideString(text != _null ? text : u"");
}

// The rule of the "settable-not-nil" methods: a value is stored only when it
// is neither empty nor the text "nil".
inline bool IsSettableNotNil(const WideString& text)
{
    return !text.IsEmpty() && text != u"nil";
}

} // namespace Nimbo
