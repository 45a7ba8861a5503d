/*
 * Bridges Lua calls to native targets: each thunk finds the manager through the engine context,
 * gets the pointer stored at registration back from BeginCall, records it with ProfileEnter and
 * runs it. MethodThunk first needs an object from GetSelf, and ConstructorThunk hands the
 * factory's object to ReturnObject.
 */
#include "Script/ScriptThunks.h"

#include "Common/EngineContext.h"
#include "Script/ScriptObject.h"

namespace Nimbo
{

namespace
{

int Finish(IScriptManager& manager, int results)
{
    // A target returning -1 gets ReturnSelf's count; any other value, such as 2, is passed on as
    // the count.
    return results == kNoScriptResult ? manager.ReturnSelf() : results;
}

} // namespace

int FunctionThunk(lua_State* state)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    // Without a manager the call yields zero results.
    if (manager == _null)
        return 0;
    // The cast is only right when the pointer was registered with this thunk.
    auto target = reinterpret_cast<ScriptTarget>(const_cast<void*>(manager->BeginCall(state, _null)));
    if (target == _null)
    {
        manager->RaiseError(u"Internal Error : function empty");
        return manager->ReturnSelf();
    }
    manager->ProfileEnter(reinterpret_cast<const void*>(target));
    return Finish(*manager, target(*manager, _null));
}

int MethodThunk(lua_State* state)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    if (manager == _null)
        return 0;
    auto target = reinterpret_cast<ScriptTarget>(const_cast<void*>(manager->BeginCall(state, _null)));
    if (target == _null)
    {
        manager->RaiseError(u"Internal Error : function empty");
        return manager->ReturnSelf();
    }
    ScriptObject* self = manager->GetSelf(0, false);
    // Without an object the target is not run.
    if (self == _null)
        return manager->ReturnSelf();
    manager->ProfileEnter(reinterpret_cast<const void*>(target));
    return Finish(*manager, target(*manager, self));
}

int ConstructorThunk(lua_State* state)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    if (manager == _null)
        return 0;
    auto factory = reinterpret_cast<ScriptFactory>(const_cast<void*>(manager->BeginCall(state, _null)));
    if (factory == _null)
    {
        manager->RaiseError(u"Internal Error : function empty");
        return manager->ReturnObject(_null);
    }
    manager->ProfileEnter(reinterpret_cast<const void*>(factory));
    return manager->ReturnObject(factory(*manager));
}

} // namespace Nimbo
