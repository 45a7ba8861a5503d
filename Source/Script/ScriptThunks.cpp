#include "Script/ScriptThunks.h"

#include "Common/EngineContext.h"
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

namespace
{

int ReturnValue(IScriptManager& manager, int value)
{
    return manager.ReturnInt(value);
}

int ReturnValue(IScriptManager& manager, bool value)
{
    return manager.ReturnBool(value);
}

int ReturnValue(IScriptManager& manager, double value)
{
    return manager.ReturnDouble(value);
}

int ReturnValue(IScriptManager& manager, const WideString& value)
{
    return manager.ReturnString(value.Text());
}

template <typename T> T ArgumentValue(IScriptManager& manager);
template <> int ArgumentValue<int>(IScriptManager& manager)
{
    return manager.GetArgInt(0);
}
template <> bool ArgumentValue<bool>(IScriptManager& manager)
{
    return manager.GetArgBool(0);
}
template <> double ArgumentValue<double>(IScriptManager& manager)
{
    return manager.GetArgDouble(0);
}
template <> WideString ArgumentValue<WideString>(IScriptManager& manager)
{
    return WideString(manager.GetArgString(0));
}

} // namespace

template <typename T> int TypedGetterThunk(lua_State* state)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    if (manager == _null)
        return 0;
    auto getter = reinterpret_cast<ScriptGetter<T>>(const_cast<void*>(manager->BeginCall(state, _null)));
    ScriptObject* self = manager->GetSelf(0, false);
    if (getter == _null || self == _null)
        return manager->ReturnSelf();
    manager->ProfileEnter(reinterpret_cast<const void*>(getter));
    return ReturnValue(*manager, getter(self));
}

template <typename T> int TypedSetterThunk(lua_State* state)
{
    IScriptManager* manager = GetEngineContext().mScriptManager;
    if (manager == _null)
        return 0;
    auto setter = reinterpret_cast<ScriptSetter<T>>(const_cast<void*>(manager->BeginCall(state, _null)));
    ScriptObject* self = manager->GetSelf(0, false);
    if (setter == _null || self == _null)
        return manager->ReturnSelf();
    manager->ProfileEnter(reinterpret_cast<const void*>(setter));
    setter(self, ArgumentValue<T>(*manager));
    return manager->ReturnSelf();
}

template int TypedGetterThunk<int>(lua_State*);
template int TypedGetterThunk<bool>(lua_State*);
template int TypedGetterThunk<double>(lua_State*);
template int TypedGetterThunk<WideString>(lua_State*);
template int TypedSetterThunk<int>(lua_State*);
template int TypedSetterThunk<bool>(lua_State*);
template int TypedSetterThunk<double>(lua_State*);
template int TypedSetterThunk<WideString>(lua_State*);

ScriptAccessorKind GetterKindOf(ScriptThunk thunk)
{
    if (thunk == &MethodThunk)
        return ScriptAccessorKind::kMethod;
    if (thunk == &TypedGetterThunk<int>)
        return ScriptAccessorKind::kInt;
    if (thunk == &TypedGetterThunk<bool>)
        return ScriptAccessorKind::kBool;
    if (thunk == &TypedGetterThunk<double>)
        return ScriptAccessorKind::kDouble;
    if (thunk == &TypedGetterThunk<WideString>)
        return ScriptAccessorKind::kText;
    return ScriptAccessorKind::kOther;
}

ScriptAccessorKind SetterKindOf(ScriptThunk thunk)
{
    if (thunk == &MethodThunk)
        return ScriptAccessorKind::kMethod;
    if (thunk == &TypedSetterThunk<int>)
        return ScriptAccessorKind::kInt;
    if (thunk == &TypedSetterThunk<bool>)
        return ScriptAccessorKind::kBool;
    if (thunk == &TypedSetterThunk<double>)
        return ScriptAccessorKind::kDouble;
    if (thunk == &TypedSetterThunk<WideString>)
        return ScriptAccessorKind::kText;
    return ScriptAccessorKind::kOther;
}

} // namespace Nimbo
