// Ready-made thunks for native functions exposed to scripts.
//
// A native target has the form
//     int Target(IScriptManager& manager, ScriptObject* self);
// It reads its arguments through the manager and ends with one Return
// operation, whose result count it returns; returning kNoScriptResult
// instead lets the thunk answer with ReturnSelf (methods without their own
// result then give back their object, so calls chain).
//
// Register targets with these thunks:
//     manager.RegisterFunction("show", AsTarget(&Show), &MethodThunk, false);
//     manager.RegisterFunction("print", AsTarget(&Print), &FunctionThunk, false);
#pragma once

#include "Script/IScriptManager.h"

namespace Nimbo
{

constexpr int kNoScriptResult = -1;

using ScriptTarget = int (*)(IScriptManager& manager, ScriptObject* self);
// Creates and returns a new bound object (the class's `new`).
using ScriptFactory = ScriptObject* (*)(IScriptManager& manager);

inline const void* AsTarget(ScriptTarget target)
{
    return reinterpret_cast<const void*>(target);
}

// Plain functions: no `self`.
int FunctionThunk(lua_State* state);
// Methods and property accessors: run only on a script object.
int MethodThunk(lua_State* state);

// Opens a script class the way every one is registered: BeginClass, then
// `typeid` (an Int) and `typestr` (a String with the class name) on the
// class table and on the class metatable, so both the class and each of its
// instances answer them. Close it with EndClass as usual.
void BeginScriptClass(IScriptManager& manager, const char* className, ScriptThunk constructor, int typeId);

// Constructor thunk for BeginClass: `Factory` makes the object.
int RunConstructor(lua_State* state, ScriptFactory factory);
template <ScriptFactory Factory> int ConstructorThunk(lua_State* state)
{
    return RunConstructor(state, Factory);
}

} // namespace Nimbo
