// The binding's costs against plain Lua doing the same thing in the same
// interpreted state (each case runs a 1000-iteration Lua loop; ns per op =
// time / 1000 is what scripts/bench pairs):
//   script.property_get   obj.value through the native getter
//                         vs @plain_table_field  t.value
//   script.property_set   obj.value = i through the native setter
//                         vs @plain_table_field  t.value = i
//   script.method_call    obj:add(i, 2) (two arguments, one result)
//                         vs @plain_lua_function  add(t, i, 2)
//   The floor of any native property: the same loops on a table whose
//   __index / __newindex is a C function that does nothing but answer
//   (the interpreter's fixed cost of entering a C metamethod):
//                         @empty_c_index      x = f.value
//                         @empty_c_newindex   f.value = i
//                         @empty_c_method     f:add(i, 2): the C __index
//                         hands back a C function that answers at once
//   script.variable_round_trip  a 1000-element table read into a Variable
//                         and pushed back (no reference: absolute time)
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptClassBuilder.h"
#include "Script/ScriptObject.h"

using namespace Nimbo;

namespace
{

class Counter : public ScriptObject
{
public:
    explicit Counter(IScriptManager& manager)
    {
        manager.BindObject("Counter", this, false);
    }
    int mValue = 0;
};

ScriptObject* MakeCounter(IScriptManager& manager)
{
    return new Counter(manager);
}

int GetValue(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnInt(static_cast<Counter*>(self)->mValue);
}

int SetValue(IScriptManager& manager, ScriptObject* self)
{
    static_cast<Counter*>(self)->mValue = manager.GetArgInt(0);
    return kNoScriptResult;
}

int Add(IScriptManager& manager, ScriptObject* self)
{
    auto* counter = static_cast<Counter*>(self);
    counter->mValue += manager.GetArgInt(0) + manager.GetArgInt(1);
    return manager.ReturnInt(counter->mValue);
}

// The least a C metamethod can do.
int EmptyIndex(lua_State* state)
{
    lua_pushinteger(state, 0);
    return 1;
}

int EmptyNewIndex(lua_State*)
{
    return 0;
}

int EmptyMethodIndex(lua_State* state)
{
    lua_pushvalue(state, lua_upvalueindex(1));
    return 1;
}

// One manager for the whole run: a bound Counter `obj` and a plain table `t`
// with the same field and an equivalent Lua function, `f` whose
// metamethods are the empty C functions above, and `fm` whose methods are.
LuaScriptManager& Manager()
{
    static LuaScriptManager* manager = [] {
        auto* m = new LuaScriptManager();
        ScriptClassBuilder(*m, "Counter", 1, &MakeCounter).Method("add", &Add).Property("value", &GetValue, &SetValue);
        m->RunString(u"obj = Counter.new() t = { value = 0 } "
                     u"function plainAdd(self, a, b) self.value = self.value + a + b return self.value end",
                     u"=bench", kScriptDiscardResult);
        lua_State* state = m->GetLuaState();
        lua_newtable(state);          // f
        lua_createtable(state, 0, 2); // f mt
        lua_pushcfunction(state, EmptyIndex);
        lua_setfield(state, -2, "__index");
        lua_pushcfunction(state, EmptyNewIndex);
        lua_setfield(state, -2, "__newindex");
        lua_setmetatable(state, -2); // f
        lua_setfield(state, LUA_GLOBALSINDEX, "f");
        lua_newtable(state);          // fm
        lua_createtable(state, 0, 1); // fm mt
        lua_pushcfunction(state, EmptyIndex);
        lua_pushcclosure(state, EmptyMethodIndex, 1);
        lua_setfield(state, -2, "__index");
        lua_setmetatable(state, -2); // fm
        lua_setfield(state, LUA_GLOBALSINDEX, "fm");
        return m;
    }();
    return *manager;
}

void RunLoop(benchmark::State& state, const char16_t* code)
{
    LuaScriptManager& manager = Manager();
    int loop = manager.CompileString(code);
    for (auto _ : state)
        manager.CallFunction0(nullptr, loop);
    manager.Unref(&loop);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void PropertyGet(benchmark::State& s)
{
    RunLoop(s, u"local o, x = obj, 0 for i = 1, 1000 do x = o.value end");
}
void PropertyGetPlain(benchmark::State& s)
{
    RunLoop(s, u"local o, x = t, 0 for i = 1, 1000 do x = o.value end");
}
void PropertyGetFloor(benchmark::State& s)
{
    RunLoop(s, u"local o, x = f, 0 for i = 1, 1000 do x = o.value end");
}
void PropertySet(benchmark::State& s)
{
    RunLoop(s, u"local o = obj for i = 1, 1000 do o.value = i end");
}
void PropertySetPlain(benchmark::State& s)
{
    RunLoop(s, u"local o = t for i = 1, 1000 do o.value = i end");
}
void PropertySetFloor(benchmark::State& s)
{
    RunLoop(s, u"local o = f for i = 1, 1000 do o.value = i end");
}
void MethodCall(benchmark::State& s)
{
    RunLoop(s, u"local o = obj for i = 1, 1000 do o:add(i, 2) end");
}
void MethodCallPlain(benchmark::State& s)
{
    RunLoop(s, u"local o, f = t, plainAdd for i = 1, 1000 do f(o, i, 2) end");
}

void MethodCallFloor(benchmark::State& s)
{
    RunLoop(s, u"local o = fm for i = 1, 1000 do o:add(i, 2) end");
}

void VariableRoundTrip(benchmark::State& state)
{
    LuaScriptManager& manager = Manager();
    manager.RunString(u"big = {} for i = 1, 1000 do big[i] = i * 0.5 end", u"=bench", kScriptDiscardResult);
    for (auto _ : state)
    {
        Variable value = manager.GetField(nullptr, "big");
        manager.SetField(nullptr, "copy", value);
        benchmark::DoNotOptimize(value.ChildCount());
    }
}

} // namespace

BENCHMARK(PropertyGet)->Name("script.property_get");
BENCHMARK(PropertyGetPlain)->Name("script.property_get@plain_table_field");
BENCHMARK(PropertyGetFloor)->Name("script.property_get@empty_c_index");
BENCHMARK(PropertySet)->Name("script.property_set");
BENCHMARK(PropertySetPlain)->Name("script.property_set@plain_table_field");
BENCHMARK(PropertySetFloor)->Name("script.property_set@empty_c_newindex");
BENCHMARK(MethodCall)->Name("script.method_call");
BENCHMARK(MethodCallPlain)->Name("script.method_call@plain_lua_function");
BENCHMARK(MethodCallFloor)->Name("script.method_call@empty_c_method");
BENCHMARK(VariableRoundTrip)->Name("script.variable_round_trip");
