/*
 * Joins every script argument as text and traces the result as one line; the same function is
 * registered under two global names.
 */
#include "Script/ScriptPrint.h"

#include "Common/Log.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

int ScriptPrint(IScriptManager& manager, ScriptObject*)
{
    WideString line;
    int count = manager.GetArgCount();
    for (int i = 0; i < count; ++i)
    {
        Variable text(u"", Variable::kString);
        manager.GetArgVariable(i, text);
        // The separator goes before each argument but the first, so three arguments give a, b, c.
        if (i > 0)
            line.Append(u", ");
        line.Append(text.GetString());
    }
    Trace(u"%ls", line.Text());
    return manager.ReturnSelf();
}

void RegisterPrintFunctions(IScriptManager& manager)
{
    manager.RegisterFunction("print", AsTarget(&ScriptPrint), &FunctionThunk, false);
    manager.RegisterFunction("_info", AsTarget(&ScriptPrint), &FunctionThunk, false);
}

} // namespace Nimbo
