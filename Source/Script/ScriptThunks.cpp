#include "Script/ScriptThunks.h"

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Script/ScriptObject.h"

namespace Nimbo
{

namespace
{

int Finish(IScriptManager& manager, int results)
{
    return results == kNoScriptResult ? manager.ReturnSelf() : results;
}

} // namespace

int FunctionThunk(lua_State* state)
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
    if (self == _null)
        return manager->ReturnSelf();
    manager->ProfileEnter(reinterpret_cast<const void*>(target));
    return Finish(*manager, target(*manager, self));
}

void BeginScriptClass(IScriptManager& manager, const char* className, ScriptThunk constructor, int typeId)
{
    manager.BeginClass(className, constructor);
    if (className == _null)
        return;
    Variable id(u"", Variable::kInt);
    id.SetInteger(static_cast<_qword>(static_cast<std::int64_t>(typeId)));
    Variable text(u"", Variable::kString);
    int length = 0;
    _char* wide = StringEncoding::Utf8ToWide(_null, 0, className, -1, &length);
    text.SetString(wide != _null ? wide : u"", wide != _null ? length : 0);
    HeapRelease(wide);
    for (bool toClassTable : {true, false})
    {
        manager.RegisterValue("typeid", id, 0, toClassTable);
        manager.RegisterValue("typestr", text, 0, toClassTable);
    }
}

int RunConstructor(lua_State* state, ScriptFactory factory)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    if (manager == _null)
        return 0;
    manager->BeginCall(state, reinterpret_cast<const void*>(factory));
    ScriptObject* object = factory != _null ? factory(*manager) : _null;
    return manager->ReturnObject(object);
}

} // namespace Nimbo
